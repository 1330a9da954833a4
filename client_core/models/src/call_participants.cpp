// The call's participants: the ParticipantCall the participant list and the
// invitations see of a Call, the binding of the list to the call's
// conference, and the list's release before the call goes.
#include <memory>

#include "client_core/models/activity_list.h"
#include "client_core/models/call.h"
#include "client_core/models/invitation.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace Models {

// Answers for the call; the list reaches it only while bound (callDestroyed
// clears the list's pointer before the call is deleted).
class Call::Participants : public ParticipantCall {
public:
    explicit Participants(Call* call) : m_call(call) {}
    // Tree lock held: the call is deleted while the list still holds this
    // (only when the call was given up without letting the list go).
    void forgetCall() { m_call = nullptr; }

    bool holdsOwnParticipation(const vn_guid& guid) override {
        if (!m_call || vn_guid_null(&guid)) return false;
        for (const ActiveGuidSlot& slot : m_call->m_activeGuids) {
            if (vn_guid_equal(&slot.guid, &guid)) return true;
        }
        return false;
    }
    bool hasOwnName() override { return m_call && !m_call->ServerObjectBase::getName().empty(); }
    void queueInformationChanged() override {
        if (m_call)
            m_call->queueEvent(
                std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_INFO_CHANGED));
    }
    void queueOutgoingStateEvaluation() override {
        if (!m_call) return;
        m_call->queueEvent(
            std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_OUTGOING_STATE_CHANGED));
    }
    void invitationOfSelfFailed() override {
        if (!m_call) return;
        m_call->m_shouldBeActiveCall = false;
        m_call->queueEvent(
            std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_ACTIVATE_FAILED));
    }
    uint32_t getCallState() override { return m_call ? m_call->m_state : CALL_STATE_ENDED; }
    bool hasDeviceListActiveGuid() override {
        return m_call && m_call->findActiveGuid(nullptr, true);
    }
    bool hasHuddlet() override { return m_call && m_call->m_hasHuddletGuid; }
    bool isServerCall() override { return true; }
    vn_guid getInstanceGuid() override { return m_call ? m_call->m_instanceGuid : vn_guid{}; }

    void setAvatarContacts(Contact* first, Contact* second, Contact* third) override {
        if (m_call) m_call->setAvatarContacts(first, second, third);
    }
    // An ended call's participants leave one by one; that must not put the
    // call back on the list, where nothing would take it off again.
    void attachToActivityList() override {
        ActivityList* list = activityList();
        if (list && m_call->m_state != CALL_STATE_ENDED) list->attachCall(m_call);
    }
    void detachFromActivityList() override {
        if (ActivityList* list = activityList()) list->detachCall(m_call);
    }
    void remoteContactMayHaveChanged() override {
        ActivityList* list = activityList();
        if (list && m_call->m_state != CALL_STATE_ENDED) list->callRemoteContactChanged(m_call);
    }

    void setParticipantAudioMuted(CallParticipation* participation, bool mute) override {
        if (m_call && participation)
            m_call->setParticipantAudioMuted(participation->getParticipationGuid(), mute);
    }
    void setParticipantVideoMuted(CallParticipation* participation, bool mute) override {
        if (m_call && participation)
            m_call->setParticipantVideoMuted(participation->getParticipationGuid(), mute);
    }
    void removeParticipant(CallParticipation* participation) override {
        if (m_call && participation)
            m_call->removeParticipant(participation->getParticipationGuid());
    }
    void focusParticipant(CallParticipation* participation) override {
        if (m_call && participation)
            m_call->focusParticipant(participation->getParticipationGuid());
    }

private:
    ActivityList* activityList() const {
        return m_call ? m_call->m_user->getActivityList() : nullptr;
    }
    Call* m_call;  // tree lock
};

// Tree lock held (the constructor).
void Call::makeParticipantModels(ParticipantServices* services) {
    m_participants = new Participants(this);
    // Without the session layer's requests there is nothing to follow.
    if (!services) return;
    const ParticipantFactories& factories = getParticipantFactories();
    if (!factories.newParticipantList) return;
    m_participantList = factories.newParticipantList(m_user, m_participants, services, false);
    if (m_participantList)
        m_invitations = new CallInvitations(m_user, m_participants, m_participantList, services);
}

// Tree lock held (the destructor).
void Call::deleteParticipantModels() {
    if (m_participantList) {
        // Given up without letting its list go (possiblyDestroy bypassed):
        // the list keeps the call-less answers of m_participants.
        m_user->logRefusedInput("Call %p deleted while its participant list follows it\n",
                                static_cast<void*>(this));
        m_participants->forgetCall();
        return;
    }
    delete m_invitations;
    delete m_participants;
}

void Call::inviteParticipants(const InvitationItem* items, CallParticipation** out,
                              uint32_t count) {
    if (m_invitations) {
        m_invitations->inviteParticipants(items, out, count);
        return;
    }
    if (out) {
        for (uint32_t i = 0; i < count; ++i) out[i] = nullptr;
    }
}

void Call::setLowTraffic(bool lowTraffic) {
    if (m_participantList) m_participantList->setLowTraffic(lowTraffic);
}

void Call::refreshParticipantBinding() {
    if (!m_participantList) return;
    TreeLock tree(*m_user);
    const vn_guid instance = m_instanceGuid;
    const std::string server = m_pubSubServer;
    const bool activeCall = m_user->activeCallLocked() == this;
    const bool going = m_unbindWanted;
    tree.unlock();
    if (going) return;
    m_participantList->setInstance(vn_guid_null(&instance) ? nullptr : &instance, server.c_str());
    if (activeCall != m_participantsActiveCall) {
        m_participantsActiveCall = activeCall;
        m_participantList->setActiveCall(activeCall);
    }
}

void Call::unbindParticipants() {
    TreeLock tree(*m_user);
    // Taken back meanwhile (listed again, joined again): the list stays.
    if (m_unbindWanted && !ServerObjectBase::possiblyDestroy()) m_unbindWanted = false;
    const bool wanted = m_unbindWanted && m_participantList;
    tree.unlock();
    if (!wanted) return;
    delete m_invitations;
    m_invitations = nullptr;
    ParticipantList* list = m_participantList;
    list->callDestroyed();
    tree.lock();
    m_participantList = nullptr;
    // The hold is gone: the call may go now.
    checkDestroy();
}

}  // namespace Models
}  // namespace ClientCore
