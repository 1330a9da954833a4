// ParticipantList: the participants of one call: who is in it (active), who
// is invited or ringing or has left but is still listed (invited), and every
// CallParticipation it knows (known), from the conference's participant-list
// node and from the user's own invitations. It keeps the session layer's
// subscription for the call's conference instance, turns entries into
// participations and contacts, and queues nine kinds of model events.
//
// Input from the service never trips a fatal check: an entry without a
// participation GUID, a participant listed again while already in the call,
// and an XMPP address with a resource (the entry then falls back to its
// URI) are logged on the model log.
//
// Threads: entryAdded/entryRemoved/entryChanged run on the XMPP receive
// thread and take the tree lock; addInvitedParticipant and the invitations'
// direct queuers run with it held; setInstance, setLowTraffic, setActiveCall
// and callDestroyed are called WITHOUT it (they reach the stream) and take
// it themselves; nextEvent and the enumerations run on the GUI thread (the
// active and invited sets change only in nextEvent).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "client_core/models/client_core_models.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/participant_call.h"
#include "client_core/models/participant_call_participation.h"
#include "client_core/session_api/participant_list_interface.h"

namespace ClientCore {
namespace Models {

class ParticipantListEnumerator {
public:
    virtual ~ParticipantListEnumerator() = default;
    virtual void visit(CallParticipation* participation) = 0;
};

class ParticipantList : public Model, public VnControl::ParticipantListEventHandler {
public:
    enum KIND : uint32_t {
        KIND_PARTICIPANT_ADDED = 0,
        KIND_PARTICIPANT_REMOVED = 1,
        KIND_INVITED_PARTICIPANT_ADDED = 2,
        KIND_INVITED_PARTICIPANT_REMOVED = 3,
        KIND_PARTICIPANT_JOINED = 4,
        KIND_PARTICIPANT_LEFT = 5,
        KIND_PARTICIPANT_DUPLICATE = 6,
        KIND_PARTICIPANT_INVITED_LOCALLY = 7,
        KIND_FOCUS_CHANGED = 8,
    };

    class Event {
    public:
        Event(uint32_t kind, CallParticipation* participation,
              CallParticipation* existing = nullptr)
            : m_kind(kind), m_participation(participation), m_existing(existing) {}
        uint32_t getKind() const { return m_kind; }
        CallParticipation* getParticipant() const { return m_participation; }
        CallParticipation* getExistingParticipant() const { return m_existing; }

    private:
        uint32_t m_kind;
        CallParticipation* m_participation;  // models of the same tree
        CallParticipation* m_existing;       // kind 6
    };

    // Tree lock held. call and services may be null (a list that follows
    // nothing); services outlives the list, call until callDestroyed.
    ParticipantList(UserModels* user, ParticipantCall* call, ParticipantServices* services,
                    bool lowTraffic);
    // Tree lock held; requires the destroy signalled and no known participant.
    ~ParticipantList() override;

    void dump(TextWriter* writer) override;

    // --- GUI thread, no lock ----------------------------------------------
    uint32_t enumerateActiveParticipants(ParticipantListEnumerator* visitor = nullptr);
    uint32_t enumerateInvitedParticipants(ParticipantListEnumerator* visitor = nullptr);
    // Known participations the user invited that have not been in the call.
    uint32_t enumerateLocallyInvitedParticipants(ParticipantListEnumerator* visitor = nullptr);
    bool isActiveParticipant(CallParticipation* participation) const;
    bool isInvitedParticipant(CallParticipation* participation) const;
    bool hasActiveParticipantWithContact(Contact* contact) const;
    CallParticipation* findActiveParticipantByUid(uint32_t uid) const;
    std::unique_ptr<Event> nextEvent();

    // --- tree lock held -----------------------------------------------------
    // The known participation with that GUID, or null.
    CallParticipation* findParticipantByGuid(const vn_guid& guid) const VN_REQUIRES(modelTree);
    // An invited participation for contact (required) and method (may be
    // null), with a nil GUID unless given; queues kind 2. Null when it
    // cannot be made.
    CallParticipation* addInvitedParticipant(Contact* contact, const ContactMethod* method,
                                             const vn_guid* participationGuid)
        VN_REQUIRES(modelTree);
    // Queues an event of the given kind (7, 3 or 6 from the invitations).
    void queueEvent(uint32_t kind, CallParticipation* participation,
                    CallParticipation* existing = nullptr) VN_REQUIRES(modelTree);
    // kind 1 or 3 by the participation's last in-call state.
    void queueRemoval(CallParticipation* participation) VN_REQUIRES(modelTree);
    bool isKnown(CallParticipation* participation) const VN_REQUIRES(modelTree) {
        return m_participants.count(participation) != 0;
    }
    uint32_t knownCount() const VN_REQUIRES(modelTree) {
        return static_cast<uint32_t>(m_participants.size());
    }
    uint32_t pendingEventCount() const VN_REQUIRES(modelTree) {
        return static_cast<uint32_t>(m_events.size());
    }
    const vn_guid& getInstanceGuid() const VN_REQUIRES(modelTree) { return m_instanceGuid; }

    // --- models' thread, WITHOUT the tree lock -----------------------------------
    // Follows another conference instance (nil: none): the old session-layer
    // list is released and every participant it fed (the user's own
    // invitations included) is removed; the new one is subscribed.
    void setInstance(const vn_guid* instanceGuid, const char* pubsubServer);
    void setLowTraffic(bool lowTraffic);
    // The call became (or stopped being) the active call: the speakers,
    // presenters and focus are followed only then.
    void setActiveCall(bool activeCall);
    // The call is going: every known participant is removed; the list gives
    // itself up once their removals have been popped. The session-layer list
    // is released first.
    void callDestroyed();

    // --- VnControl::ParticipantListEventHandler (XMPP receive thread) ---------------
    void entryAdded(const VnControl::ParticipantListEntryInterface* entry) override;
    void entryRemoved(const VnControl::ParticipantListEntryInterface* entry) override;
    void entryChanged(const VnControl::ParticipantListEntryInterface* entry) override;

    ParticipantCall* getCall() const { return m_call; }
    ParticipantServices* getServices() const { return m_services; }

private:
    Contact* entryContact(const VnControl::ParticipantListEntryInterface* entry, bool create,
                          const ContactMethod** method) VN_REQUIRES(modelTree);
    Contact* contactFor(uint32_t type, const std::string& address, const char* name, bool create,
                        bool guest, bool markGuest, const ContactMethod** method)
        VN_REQUIRES(modelTree);
    void releaseParticipation(CallParticipation* participation) VN_REQUIRES(modelTree);
    void removeAllKnown() VN_REQUIRES(modelTree);
    void checkListDestroy() VN_REQUIRES(modelTree);
    // GUI thread.
    void updateAvatarContacts() VN_REQUIRES(modelTree);
    void attachIfFirst() VN_REQUIRES(modelTree);
    void tellRemoteContact(size_t wanted) VN_REQUIRES(modelTree);

    ParticipantCall* m_call;  // cleared by callDestroyed (tree lock)
    ParticipantServices* const m_services;
    VnControl::ParticipantListInterface* m_participantList = nullptr;  // owned; models' thread
    bool m_lowTraffic VN_GUARDED_BY(modelTree);
    bool m_activeCall VN_GUARDED_BY(modelTree) = false;
    vn_guid m_instanceGuid VN_GUARDED_BY(modelTree){};
    std::string m_pubsubServer VN_GUARDED_BY(modelTree);
    ModelEventQueue<Event> m_events;
    std::set<CallParticipation*> m_participants VN_GUARDED_BY(modelTree);  // known
    std::set<CallParticipation*> m_activeParticipants;                     // changed in the pop
    std::set<CallParticipation*> m_invitedParticipants;                    // changed in the pop
    ContactHandlers m_contacts;  // finds and makes contacts
};

// Invitation types of "addConferenceParticipant": 0 unknown, 1 xmpp, 2 sip,
// 3 phone, 4 email.
enum INVITATION_TYPE : uint32_t {
    INVITATION_TYPE_UNKNOWN = 0,
    INVITATION_TYPE_XMPP = 1,
    INVITATION_TYPE_SIP = 2,
    INVITATION_TYPE_PHONE = 3,
    INVITATION_TYPE_EMAIL = 4,
};

}  // namespace Models
}  // namespace ClientCore
