// Call: one conference call as the signed-in user sees it: a call being
// placed (created on the service with "conferenceCreate"), a configured
// conference being joined ("callConference" by the configured GUID, a URI or
// a numeric id with a passcode), a conference of the conference list, or an
// invitation the device list delivers. Its CALL_STATE is found by a state
// evaluation on the GUI thread from the GUIDs and flags that the writers
// change.
//
// Ownership: made through the registered call factory (the program's adapter
// or the tests' twin) under the tree lock; given up with signalDestroy once
// nothing holds it (checkDestroy).
//
// Threads: writers (the XMPP receive threads through the list handlers and
// request answers, the GUI thread through the user operations) change the
// call under the tree lock; requests are prepared under the lock and sent
// after releasing it through the CallServices of the tree. getState reads
// without the lock on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/models/server_object.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

namespace ClientCore {
namespace Models {

enum CALL_STATE : uint32_t {
    CALL_STATE_CREATING = 0,
    CALL_STATE_FAILED_TO_CREATE = 1,
    CALL_STATE_INACTIVE = 2,
    CALL_STATE_ACTIVE = 3,
    CALL_STATE_INVITED = 4,
    CALL_STATE_IN_CALL = 5,
    CALL_STATE_ON_HOLD = 6,
    CALL_STATE_ENDED = 7,
};

enum OUTGOING_CALL_STATE : uint32_t {
    OUTGOING_CALL_STATE_NONE = 0,
    OUTGOING_CALL_STATE_CALLING = 1,
    OUTGOING_CALL_STATE_RINGING = 2,
    OUTGOING_CALL_STATE_CONNECTED = 3,
};

// Join-answer code of a wrong passcode: the call keeps its state and may be
// joined again.
constexpr uint32_t kJoinAuthenticationFailure = 13;
// Longest passcode, URI or numeric id a join request carries (bytes).
constexpr size_t kJoinTextMax = 199;

// Answer of "conferenceCreate", reported once (any thread).
class CallCreationHandler {
public:
    virtual ~CallCreationHandler() = default;
    virtual void createSucceeded(const vn_guid& configuredGuid) = 0;
    virtual void createFailed(uint32_t code) = 0;
};

// Answer of "callConference", reported once (any thread).
class JoinConferenceResponseHandler {
public:
    virtual ~JoinConferenceResponseHandler() = default;
    virtual void joinSucceeded(const vn_guid& participantGuid) = 0;
    virtual void joinFailed(uint32_t code) = 0;
};

// The requests calls send; implemented by the session layer, called without
// the tree lock. A send that answers false reports nothing afterwards.
class CallServices {
public:
    virtual ~CallServices() = default;
    virtual bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters& p,
                                      CallCreationHandler* handler) = 0;
    // uri, numericId and passcode may be null or empty; at most one of uri and
    // numericId is given.
    virtual bool sendCallConference(const vn_guid& configuredGuid, const char* uri,
                                    const char* numericId, const char* passcode,
                                    JoinConferenceResponseHandler* handler) = 0;
    virtual bool sendResourceIgnore(const vn_guid& activeGuid) = 0;
    virtual bool sendResourceRinging(const vn_guid& activeGuid) = 0;
    virtual bool sendResourceCancel(const vn_guid& activeGuid) = 0;
    virtual bool sendDeinstantiate(const vn_guid& instanceGuid) = 0;
    virtual bool sendConferenceDestroy(const vn_guid& configuredGuid) = 0;
};

// What a call is made from: exactly one of the pointers, or none.
struct CallParameters {
    bool pointToPoint = false;
    std::string name;
};
struct ConferenceEntryData {
    vn_guid configuredGuid{};  // nil: refused
    vn_guid instanceGuid{};    // nil: not running
    vn_guid huddletGuid{};
    std::string name;
    std::string pubSubServer;
};
struct DeviceParticipationData {
    vn_guid activeGuid{};    // the resource GUID of the device-list entry
    vn_guid instanceGuid{};  // the conference the participation is in
    vn_guid huddletGuid{};
    std::string name;
    std::string pubSubServer;
    MediaStreamDescriptor audio;                      // nil GUID: none
    std::vector<MediaStreamDescriptor> video;         // at most two count
    std::vector<DeviceConnectionRecord> connections;  // from this participation
};
struct CallCreation {
    const CallParameters* parameters = nullptr;
    const ConferenceEntryData* conferenceEntry = nullptr;
    const DeviceParticipationData* deviceEntry = nullptr;
};

class Call : public ServerObjectBase {
public:
    // Tree lock held.
    Call(UserModels* user, const CallCreation& creation);
    ~Call() override;

    uint32_t getKind() const override { return KIND_CALL; }
    const vn_guid* getInstanceGuid() const override;

    // --- user operations (GUI thread, no lock held) ---------------------------
    // State 0: "conferenceCreate"; states 2 and 3: joins the configured
    // conference; nothing while a join or a create is outstanding.
    void activate();
    // Joins m_joiningGuid by numeric id (when set) else by URI with passcode
    // (null: none). False, sending nothing, when a join is outstanding, the
    // state is neither 0 nor 2, or a text is longer than kJoinTextMax bytes.
    bool joinConference(const char* passcode);
    void cancelCreation();
    void leave();
    void endConference();
    void destroyConference();
    void ignore();
    void sendRinging();
    void sendCancel();

    // --- readers ----------------------------------------------------------------
    CALL_STATE getState() const { return m_state; }
    OUTGOING_CALL_STATE getOutgoingState() const { return m_outgoingState; }
    bool isCreatedLocally() const { return m_createdLocally; }
    // Tree lock held (or taken): any counted active GUID.
    bool getActiveGuid(vn_guid* out);
    // Tree lock held.
    bool isJoining() const { return m_joiningConference; }
    bool hasJoinObject() const { return m_joinObject != nullptr; }
    bool hasCreateFailed() const { return m_createFailed; }

    // --- writers (tree lock held) -----------------------------------------------
    void setInstanceGuid(const vn_guid* guid);
    void setJoinTarget(const vn_guid& conference, const char* uri, const char* numericId);
    void setShouldBeActiveCall(bool on) { m_shouldBeActiveCall = on; }
    // A device-list participation names this call (existing: the call was
    // shown already, so changes are queued rather than applied).
    void updateFromDeviceParticipation(const DeviceParticipationData& entry, bool existing);
    void deviceParticipationRemoved(const vn_guid& activeGuid);
    void updateFromConferenceEntry(const ConferenceEntryData& entry);

    bool possiblyDestroy() override;
    void signalDestroy() override;
    void dump(TextWriter* writer) override;

    // Called by the request handlers (any thread; take the tree lock).
    void createAnswered(bool succeeded, const vn_guid& configuredGuid);
    void joinAnswered(bool succeeded, const vn_guid& activeGuid, uint32_t code);

protected:
    bool applyEvent(ServerObjectEvent* event) override;

private:
    class Creator;
    class Joiner;
    CallServices* services() const;
    bool makeJoinObject();
    void sendToActiveGuid(bool (CallServices::*send)(const vn_guid&));

    CALL_STATE m_state = CALL_STATE_CREATING;  // written on the popping thread
    OUTGOING_CALL_STATE m_outgoingState = OUTGOING_CALL_STATE_NONE;
    VnManagementClientMessages::ConferenceParameters m_conferenceParameters{};
    vn_guid m_instanceGuid{};
    vn_guid m_huddletGuid{};
    bool m_hasHuddletGuid = false;
    std::string m_pubSubServer;
    vn_guid m_joiningGuid{};
    std::string m_joinUri, m_joinNumericId;
    bool m_joiningConference = false;
    Joiner* m_joinObject = nullptr;  // owned until its answer
    bool m_attemptingToCreate = false;
    bool m_createdLocally = false;
    bool m_createFailed = false;
    bool m_shouldBeActiveCall = false;
};

// Makes the interface-side object that embeds a Call (tree lock held).
using CallFactory = Call* (*)(UserModels* user, const CallCreation& creation);
// Process-wide, registered at start-up like the model factories.
void registerCallFactory(CallFactory factory);
// The requests of one tree's calls; null to stop. Not owned.
void setCallServices(UserModels* user, CallServices* services);

// --- the tree's call operations -------------------------------------------------
// Each takes the tree lock itself unless said.
// A call to place (state 0); null when no factory is registered.
Call* createCall(UserModels* user, const CallParameters& parameters);
// The call that already has conferenceGuid as configured GUID (nothing sent),
// else a new call that joins it. Null, sending nothing, for a text longer
// than kJoinTextMax bytes.
Call* joinConferenceByUri(UserModels* user, const vn_guid& conferenceGuid, const char* uri,
                          const char* passcode);
Call* joinConferenceByNumericId(UserModels* user, const vn_guid& conferenceGuid,
                                const char* numericId, const char* passcode);

// The conference list's changes. An entry without a configured GUID, and a
// removal or change for a conference no call holds, are logged and dropped.
void conferenceEntryAdded(UserModels* user, const ConferenceEntryData& entry);
void conferenceEntryRemoved(UserModels* user, const vn_guid& configuredGuid);
void conferenceEntryChanged(UserModels* user, const ConferenceEntryData& entry);
// The device list's conference participations; a removal for a GUID no call
// holds is logged and dropped.
void deviceParticipationAdded(UserModels* user, const DeviceParticipationData& entry);
void deviceParticipationChanged(UserModels* user, const DeviceParticipationData& entry);
void deviceParticipationRemoved(UserModels* user, const vn_guid& activeGuid);

}  // namespace Models
}  // namespace ClientCore
