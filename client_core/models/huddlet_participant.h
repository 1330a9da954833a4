// One member of one huddlet: the member's contact, the name and flags the
// huddlet's member list reports, and the references the huddlet holds for
// the reports and invitations that keep the member alive.
//
// Threads and locks: fields are guarded by the tree lock; the huddlet queues
// updates and holds references with the lock held (any thread); nextEvent
// and the queries run on the GUI thread.
//
// Lifetime: made by the huddlet through the huddlet model factories; when
// the huddlet's references reach zero it is signalled destroyed and leaves
// the huddlet, and the twin deletes it.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/models/client_core_models.h"

namespace ClientCore {
namespace Models {

class Contact;
class Huddlet;

class HuddletParticipant : public Model {
public:
    // An information update from the member list; the popped update is the
    // event.
    class Event {
    public:
        uint32_t getKind() const { return m_kind; }
        bool isMember() const { return m_member; }
        bool isAdministrator() const { return m_administrator; }
        const char* getName() const { return m_name; }

    private:
        friend class HuddletParticipant;
        uint32_t m_kind = 0;  // always 0: information changed
        bool m_member = false;
        bool m_administrator = false;
        char m_name[256] = {};
    };

    // Tree lock held; the contact records the membership.
    HuddletParticipant(UserModels* user, Huddlet* huddlet, Contact* contact);
    ~HuddletParticipant() override;

    Contact* getContact() const { return m_contact; }
    Huddlet* getHuddlet() const { return m_huddlet; }
    bool isMember() const { return m_member; }
    bool isAdministrator() const { return m_administrator; }
    bool isSelf() const;
    // The reported name, else the contact's name; cut and terminated.
    void getName(char* buffer, size_t size) const;
    // Sends removeMember for the contact's first XMPP address (none: nothing
    // is sent). GUI thread.
    void removeFromHuddlet();
    // GUI thread; takes the lock. Null when nothing new is left.
    std::unique_ptr<Event> nextEvent();
    void dump(TextWriter* writer) override;

    // --- for the huddlet (tree lock held) ----------------------------------
    void queueUpdate(bool member, bool administrator, const char* name) VN_REQUIRES(modelTree);
    void addReference() { ++m_refCount; }
    // Answers the count left.
    uint32_t dropReference() { return m_refCount ? --m_refCount : 0; }
    uint32_t referenceCount() const { return m_refCount; }
    bool isInvitationAccepted() const { return m_invitationAccepted; }
    void setInvitationAccepted(bool accepted) { m_invitationAccepted = accepted; }
    // Only the member list's first report of a member created the record.
    void setInitialInformation(bool member, bool administrator, const char* name);

private:
    Contact* const m_contact;
    char m_name[256] = {};
    bool m_member = false;
    bool m_administrator = false;
    ModelEventQueue<Event> m_events;
    bool m_invitationAccepted = false;
    uint32_t m_refCount = 0;
    Huddlet* const m_huddlet;
};

}  // namespace Models
}  // namespace ClientCore
