// The user's huddlet list as the home screen's groups view shows it, and
// what the huddlet models share for one tree: the factories of their twins,
// the huddlet-wide settings (low traffic, the huddlet list's publisher) and
// the services they reach outside themselves (activity list, message-board
// read positions).
//
// Threads and locks: every field is guarded by the tree lock
// (UserModels::m_eventsMutex) unless said otherwise. addHuddlet and
// removeHuddlet run on the huddlet-list receiver's thread with the lock held;
// nextEvent and enumerate on the GUI thread; the set of huddlets changes only
// there.
//
// Lifetime: a permanent model of the user models (made through
// ModelFactories::newHuddletList); the services and factories outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "client_core/models/client_core_models.h"
#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace Models {

class Call;
class Contact;
class Huddlet;
class HuddletParticipant;
class MessageBoard;

// The twins of the huddlet models, made on the thread that makes the model,
// tree lock held; each starts with one reference (the core's). The program
// registers its Qt adapters, tests their twins; null entries make the plain
// core classes unusable (the operations that need them do nothing).
struct HuddletModelFactories {
    // entry: the huddlet list entry (ClientCore::VnControl::
    // HuddletListEntryInterface), or null for a huddlet being created.
    Huddlet* (*newHuddlet)(UserModels* user, const void* entry) = nullptr;
    HuddletParticipant* (*newHuddletMember)(UserModels* user, Huddlet* huddlet,
                                            Contact* contact) = nullptr;
    // Exactly one of call and huddlet is set.
    MessageBoard* (*newMessageBoard)(UserModels* user, Call* call, Huddlet* huddlet) = nullptr;
};
void registerHuddletModelFactories(const HuddletModelFactories& factories);
const HuddletModelFactories& huddletModelFactories();

// What the huddlet models reach outside their own classes. Set on the
// huddlet list by the user models; each operation is called with the tree
// lock held unless said otherwise. The defaults do nothing.
class HuddletModelServices {
public:
    virtual ~HuddletModelServices() = default;
    // The activity list (ActivityList::touchHuddlet, touchCall,
    // mergeHuddletItems, detachHuddlet).
    virtual void touchHuddlet(Huddlet* huddlet) { (void)huddlet; }
    virtual void touchCall(Call* call) { (void)call; }
    virtual void mergeHuddletItems(Huddlet* huddlet, Call* call) {
        (void)huddlet;
        (void)call;
    }
    virtual void detachHuddlet(Huddlet* huddlet) { (void)huddlet; }
    // The client state's stored read position of a board (0 when none); GUI
    // thread, lock not held.
    virtual int64_t messageBoardTimestamp(const vn_guid& guid) {
        (void)guid;
        return 0;
    }
    // Publishes the read positions of every board; GUI thread, lock not held.
    virtual void publishMessageBoardReadPositions() {}
};

// Tree lock held: the contact with the address among its methods of that
// type (the user's own contact included), else a new contact made for the
// huddlet models with name; null for an address that cannot be a contact
// (an invalid JID).
Contact* findOrCreateHuddletContact(UserModels* user, uint32_t type, const char* address,
                                    const char* name);

class HuddletListEnumerator {
public:
    virtual ~HuddletListEnumerator() = default;
    virtual void visit(Huddlet* huddlet) = 0;
};

class HuddletList : public Model {
public:
    class Event {
    public:
        enum KIND : uint32_t { KIND_ADDED = 0, KIND_REMOVED = 1 };
        Event(uint32_t kind, Huddlet* huddlet) : m_kind(kind), m_huddlet(huddlet) {}
        uint32_t getKind() const { return m_kind; }
        Huddlet* getHuddlet() const { return m_huddlet; }

    private:
        uint32_t m_kind;
        Huddlet* m_huddlet;
    };

    explicit HuddletList(UserModels* user);
    ~HuddletList() override;

    // Tree lock held: huddlets on the list (those whose add was popped).
    virtual uint32_t memberCount() const { return static_cast<uint32_t>(m_huddlets.size()); }

    // Tree lock held: the huddlet is on the list from now on (its flag at
    // once, the set when the event is popped).
    void addHuddlet(Huddlet* huddlet);
    // Tree lock held: the huddlet leaves when the event is popped.
    void removeHuddlet(Huddlet* huddlet);
    // GUI thread.
    uint32_t enumerate(HuddletListEnumerator* enumerator);
    bool contains(Huddlet* huddlet) const { return m_huddlets.count(huddlet) != 0; }
    std::unique_ptr<Event> nextEvent();
    void dump(TextWriter* writer) override;

    // --- shared by the huddlet models of this tree -------------------------
    // Not owned; null: the defaults. Takes the tree lock.
    void setServices(HuddletModelServices* services);
    HuddletModelServices* services() const { return m_services ? m_services : &m_noServices; }
    // Low-traffic mode and the huddlet list's publisher (where the boards'
    // requests go); written by the user models with the tree lock held.
    void setLowTraffic(bool lowTraffic) { m_lowTraffic = lowTraffic; }
    bool isLowTraffic() const { return m_lowTraffic; }
    void setHuddletListServer(const char* server);
    std::string getHuddletListServer() const { return m_huddletListServer; }

private:
    std::set<Huddlet*> m_huddlets;  // GUI thread
    ModelEventQueue<Event> m_events;
    HuddletModelServices* m_services = nullptr;  // not owned
    mutable HuddletModelServices m_noServices;
    bool m_lowTraffic = false;
    std::string m_huddletListServer;
};

}  // namespace Models
}  // namespace ClientCore
