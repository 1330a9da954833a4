// Server objects as the model tree sees them, and ServerObjectList, the model
// that holds a set of them for the user interface (the call list, the
// resource list and the endpoint list of the user models).
//
// Threads: add and remove run on any writer thread with the tree lock held;
// the member set changes only on the GUI thread inside nextEvent (under the
// lock), so the interface's enumerations and the added/removed signals agree.
// enumerate runs on the GUI thread without the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "client_core/models/client_core_models.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/call_messages.h"

namespace ClientCore {
namespace Models {

// What the tree needs of a call or a resource (calls and resources derive
// from it). Every operation runs with the tree lock held.
class ServerObject : public Model {
public:
    enum KIND : uint32_t { KIND_CALL = 0, KIND_RESOURCE = 1 };
    // What a resource is; the service says, so any other value can arrive.
    enum RESOURCE_KIND : uint32_t { RESOURCE_KIND_SIP_ENDPOINT = 0, RESOURCE_KIND_RDP = 1 };

    using Model::Model;
    // Tree lock held: leaves the registries of the user models.
    ~ServerObject() override;

    // KIND_CALL or KIND_RESOURCE.
    virtual uint32_t getKind() const = 0;
    // A resource's RESOURCE_KIND (calls answer 0).
    virtual uint32_t getResourceKind() const { return 0; }
    // The configured GUID, or null when the object has none.
    virtual const vn_guid* getConfiguredGuid() const { return nullptr; }
    // A call's instance GUID, or null.
    virtual const vn_guid* getInstanceGuid() const { return nullptr; }
    // Whether one of the object's active-GUID slots holds guid and that slot
    // counts (on the device list, on the management list or from a
    // conference join).
    virtual bool holdsActiveGuid(const vn_guid& guid) const {
        (void)guid;
        return false;
    }
    // Whether any active-GUID slot holds a GUID.
    virtual bool hasActiveGuid() const { return false; }
    // Re-evaluates the object's state later through its own queue.
    virtual void queueStateEvaluation() = 0;
    // A connection from this object (the source) to peer now exists.
    virtual void addConnection(
        const vn_guid& connection, ServerObject* peer,
        const VnManagementClientMessages::ResourceConnectionParameters& parameters) = 0;
    virtual void removeConnection(const vn_guid& connection, ServerObject* peer) = 0;
    // The peer's incoming request from source has been answered.
    virtual void forgetIncomingRequest(ServerObject* source) = 0;
    // Gives the object up when nothing holds it any more. The base holds it
    // only while it is on a list; subclasses add their own holds and call it.
    virtual void checkDestroy();

    bool isOnList() const VN_REQUIRES(modelTree) { return m_onList; }
    void setOnList(bool onList) VN_REQUIRES(modelTree) { m_onList = onList; }

private:
    bool m_onList VN_GUARDED_BY(modelTree) = false;
};

class ServerObjectListEnumerator {
public:
    virtual ~ServerObjectListEnumerator() = default;
    virtual void visit(ServerObject* object) = 0;
};

class ServerObjectList : public Model {
public:
    enum EVENT : uint32_t { EVENT_ADDED = 0, EVENT_REMOVED = 1 };

    class Event {
    public:
        Event(uint32_t kind, ServerObject* object) : m_kind(kind), m_object(object) {}
        uint32_t getKind() const { return m_kind; }
        ServerObject* getObject() const { return m_object; }

    private:
        uint32_t m_kind;
        ServerObject* m_object;  // a model of the same tree
    };

    // Tree lock held.
    explicit ServerObjectList(UserModels* user);
    ~ServerObjectList() override;

    // Tree lock held: sets the object's on-a-list flag at once and queues an
    // added event.
    void add(ServerObject* object);
    // Tree lock held: queues a removed event.
    void remove(ServerObject* object);
    // GUI thread: the next event to deliver, or null. An added event for a
    // member is dropped; a removed event takes the member out (clearing its
    // flag and letting it destroy itself) and is delivered in any case.
    std::unique_ptr<Event> nextEvent();
    // GUI thread, no lock: visits every member in set order (visitor may be
    // null); answers the number of members.
    uint32_t enumerate(ServerObjectListEnumerator* visitor);
    // Tree lock held: the number of members.
    uint32_t memberCount() const { return static_cast<uint32_t>(m_members.size()); }
    // Tree lock held.
    bool isMember(ServerObject* object) const { return m_members.count(object) != 0; }

    void dump(TextWriter* writer) override;

private:
    std::set<ServerObject*> m_members;  // changed on the GUI thread under the lock
    ModelEventQueue<Event> m_events VN_GUARDED_BY(modelTree);
};

}  // namespace Models
}  // namespace ClientCore
