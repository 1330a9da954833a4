// What the participant models (ParticipantList, CallParticipation,
// CallInvitations) need of their call and of the session layer, as two small
// interfaces, so that they work without the Call class itself, and the
// factories through which they make their twins.
//
// ParticipantCall is implemented for each Call by its owner (one object per
// call that outlives the call's participant list or is cleared from it with
// ParticipantList::callDestroyed). ParticipantServices is implemented by the
// session layer; it outlives the tree.
#pragma once

#include <cstdint>

#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {
class ParticipantListInterface;
class ParticipantListEventHandler;
class ParticipantInviteResponseHandler;
class DisconnectInfoResponseHandler;
}  // namespace VnControl

namespace Models {

class UserModels;
class Contact;
struct ContactMethod;
class CallParticipation;
class ParticipantList;

class ParticipantCall {
public:
    virtual ~ParticipantCall() = default;

    // --- tree lock held ---------------------------------------------------
    // Whether guid is in one of the call's two active-GUID slots (whatever
    // their flags): a participant with it is the signed-in user.
    virtual bool holdsOwnParticipation(const vn_guid& guid) = 0;
    // Whether the call has a name of its own (else it is named after its
    // participants and redrawn when they change).
    virtual bool hasOwnName() = 0;
    // Server-object event kind 4 (information changed) on the call.
    virtual void queueInformationChanged() = 0;
    // Server-object event kind 16: the outgoing-call progress is evaluated
    // again when popped.
    virtual void queueOutgoingStateEvaluation() = 0;
    // An invitation of the local contact failed: the call stops wanting to
    // be the active call and queues kind 15 (activate failed).
    virtual void invitationOfSelfFailed() = 0;
    // CALL_STATE.
    virtual uint32_t getCallState() = 0;
    // Whether one of the call's active GUIDs is on the device list.
    virtual bool hasDeviceListActiveGuid() = 0;
    // Whether the call belongs to a huddlet.
    virtual bool hasHuddlet() = 0;
    // Whether the call is a server call (invitations go only to those).
    virtual bool isServerCall() = 0;
    // The conference instance; nil while the conference is not running.
    virtual vn_guid getInstanceGuid() = 0;

    // --- GUI thread, tree lock held -------------------------------------------
    // The first, second and third avatar contacts (each may be null).
    virtual void setAvatarContacts(Contact* first, Contact* second, Contact* third) = 0;
    virtual void attachToActivityList() = 0;
    virtual void detachFromActivityList() = 0;
    virtual void remoteContactMayHaveChanged() = 0;

    // --- GUI thread, no lock: the participants' commands --------------------------
    virtual void setParticipantAudioMuted(CallParticipation* participation, bool mute) {
        (void)participation;
        (void)mute;
    }
    virtual void setParticipantVideoMuted(CallParticipation* participation, bool mute) {
        (void)participation;
        (void)mute;
    }
    virtual void removeParticipant(CallParticipation* participation) { (void)participation; }
    virtual void focusParticipant(CallParticipation* participation) { (void)participation; }
};

// The session-layer requests of the participant models; each is called
// WITHOUT the tree lock. A send that answers false reports nothing.
class ParticipantServices {
public:
    virtual ~ParticipantServices() = default;
    // ClientCore::VnControl::createParticipantList over the account's stream.
    virtual VnControl::ParticipantListInterface* createParticipantList(
        VnControl::ParticipantListEventHandler* handler, const vn_guid& instanceGuid,
        const char* pubsubServer, bool lowTraffic) = 0;
    // "addConferenceParticipant" to the management server.
    virtual bool sendAddConferenceParticipant(
        const vn_guid& instanceGuid, uint32_t invitationType, const char* address,
        VnControl::ParticipantInviteResponseHandler* handler) = 0;
    // "disconnectedCallInfo" to the management server.
    virtual bool requestDisconnectInfo(const vn_guid& participationGuid,
                                       VnControl::DisconnectInfoResponseHandler* handler) = 0;
};

// What a call participation is made from.
struct CallParticipationCreation {
    ParticipantList* list = nullptr;  // the list that knows it
    ParticipantCall* call = nullptr;
    Contact* contact = nullptr;
    const ContactMethod* method = nullptr;  // copied
    vn_guid participationGuid{};            // nil: an invitation not yet answered
};

// Make the twins (tree lock held); registered at start-up like the other
// model factories. Null when unregistered or the model cannot be made.
struct ParticipantFactories {
    ParticipantList* (*newParticipantList)(UserModels* user, ParticipantCall* call,
                                           ParticipantServices* services,
                                           bool lowTraffic) = nullptr;
    CallParticipation* (*newCallParticipation)(UserModels* user,
                                               const CallParticipationCreation& creation) = nullptr;
};
void registerParticipantFactories(const ParticipantFactories& factories);
const ParticipantFactories& getParticipantFactories();

}  // namespace Models
}  // namespace ClientCore
