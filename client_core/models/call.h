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
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/participant_call.h"
#include "client_core/models/server_object.h"
#include "client_core/session_api/conference_info_interface.h"
#include "client_core/session_api/media_session_interface.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

namespace ClientCore {
namespace Models {

class LocalVideoSource;
class Contact;
class ActivityListItem;
class MessageBoard;
class CallInvitations;
struct InvitationItem;
class Huddlet;

// What the interface draws for a call: for a huddlet's call (initials) two
// letters on a colour; for another call the first three remote contacts.
struct CallAvatar {
    bool initials = false;
    char text[8] = {};    // UTF-8, NUL-terminated: the name's first character
    uint32_t colour = 0;  // ARGB
    int32_t fourth = -1;
    Contact* contacts[3] = {};  // not referenced; valid while the tree lock is held
};

// The colour and initials of a name (shared with contacts and huddlets).
void avatarOfName(const char* name, uint32_t* colour, char (&initials)[8]);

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

// What this client publishes of its own part in a call while its media
// session is connected (one record per address of the account's clients).
struct OwnParticipation {
    std::string address;   // this client's full XMPP address
    vn_guid conference{};  // the conference instance
    bool phone = false;
    vn_guid mediaSession{};
    bool audio = false;
    bool video = false;
    uint32_t videoLayout = 0;  // VnMessages::Layout
    bool receivingPresentation = false;
    bool presenting = false;
};

class AddressParticipationEnumerator {
public:
    virtual ~AddressParticipationEnumerator() = default;
    virtual void visit(const AddressParticipation& participation) = 0;
};

// What the connections of a call to an endpoint carry (the active call and
// the active endpoint both set).
struct EndpointLayoutRequest {
    uint32_t layout = 0;  // VnMessages::Layout
    bool mainVideo = false;
    bool presentation = false;
    bool combined = false;
};

// Which participants a media block concerns.
enum RX_MEDIA_BLOCK : uint32_t {
    RX_MEDIA_BLOCK_ALL_EXCEPT_SELF = 0,
    RX_MEDIA_BLOCK_OTHER = 1,
    RX_MEDIA_BLOCK_SELF = 2,
};

// The requests calls send; implemented by the session layer, called without
// the tree lock. A send that answers false reports nothing afterwards.
// The conference-control sends and the participation publisher default to
// doing nothing, so that a session layer without them still builds.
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
    // "participantRxMediaBlockAllExceptSelf", "...Other" (participant given)
    // or "...Self" for the conference; audio and video are
    // VnManagementClientMessages::MediaBlockAction values.
    virtual bool sendRxMediaBlock(RX_MEDIA_BLOCK kind, const vn_guid& conference, uint32_t audio,
                                  uint32_t video, const vn_guid* participant) {
        (void)kind, (void)conference, (void)audio, (void)video, (void)participant;
        return false;
    }
    virtual bool sendRemoveConferenceParticipant(const vn_guid& participation) {
        (void)participation;
        return false;
    }
    // "resourceSetFocus" for activeGuid; participant null: automatic focus.
    virtual bool sendResourceSetFocus(const vn_guid& activeGuid, const vn_guid* participant) {
        (void)activeGuid, (void)participant;
        return false;
    }
    // Publishes (or, with null, retracts) this client's participation.
    virtual void publishOwnParticipation(const OwnParticipation* participation) {
        (void)participation;
    }
    // The requests of the calls' participant lists and invitations; null:
    // calls follow no participants. Outlives the calls made while it is set.
    virtual ParticipantServices* participantServices() { return nullptr; }
    // Whether the roster reports that full address of the account online;
    // without a roster every reported participation counts as online.
    virtual bool isOwnAddressOnline(const char* address) {
        (void)address;
        return true;
    }
};

// The media side of one tree's calls: where media sessions are made and
// with what. Copied by setCallMediaContext.
struct CallMediaContext {
    VnControl::MediaSessionModule* module = nullptr;        // null: the process's module
    ::Xmpp::CommonInterface* xmpp = nullptr;                // outlives the tree
    std::string bridgeJid;                                  // the control server
    VnControl::FarEndStreamDirectory* directory = nullptr;  // may be null; outlives the tree
    Media::MediaFactoryInterface* factory = nullptr;        // outlives the tree
    uint32_t transmitBandwidth = 0;
    uint32_t receiveBandwidth = 0;
    std::string clientName;
    std::string clientVersion;
    std::string ownAddress;  // this client's full XMPP address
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
    bool hasParticipation = false;                    // the entry carried the participation record
    VnControlMessages::ConferenceParticipationParameters participation{};
};
// A point-to-point session negotiated with the peer directly, as its call
// drives it. Implemented by the session layer over the Jingle layer's call;
// owned by the call from createJingleCall until hangUp.
class JingleSession {
public:
    virtual ~JingleSession() = default;
    // Answers an incoming session.
    virtual void accept() = 0;
    // Ends the session and deletes this object.
    virtual void hangUp() = 0;
};

struct CallCreation {
    // Set only for the Jingle layer's calls (the call's type becomes 1).
    JingleSession* jingleSession = nullptr;
    const CallParameters* parameters = nullptr;
    const ConferenceEntryData* conferenceEntry = nullptr;
    const DeviceParticipationData* deviceEntry = nullptr;
};

class Call : public ServerObjectBase,
             public VnControl::MediaSessionEventHandler,
             public VnControl::ConferenceInfoEventHandler {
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
    // Cancelling the creation, leaving and ending the conference also tell
    // that the user is done with the call: a conference of this client's
    // making that the conference list has not reported is then let go once
    // nothing of the service holds the call any more (see lettingGo); an
    // activation or a join takes the call up again. A creation or a join
    // answered after the cancel is not taken (a conference made meanwhile is
    // destroyed again, a participation cancelled).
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
    // The call stops standing for its conference: the conference list
    // removed it, or the call let it go (no state evaluation queued).
    void detachConference() VN_REQUIRES(modelTree);

    // Also held while the participant list still follows the conference:
    // it is let go on the GUI thread first (see unbindParticipants).
    bool possiblyDestroy() override;
    void signalDestroy() override;
    void dump(TextWriter* writer) override;

    // Called by the request handlers (any thread; take the tree lock).
    void createAnswered(bool succeeded, const vn_guid& configuredGuid);
    void joinAnswered(bool succeeded, const vn_guid& activeGuid, uint32_t code);

    // --- conference control (GUI thread, no lock held; nothing awaits an
    // answer; participants are named by their participation GUID) -----------
    void setConferenceAudioMuted(bool mute);
    void setConferenceVideoMuted(bool mute);
    void setParticipantAudioMuted(const vn_guid& participation, bool mute);
    void setParticipantVideoMuted(const vn_guid& participation, bool mute);
    void setSelfAudioMuted(bool mute);
    void setSelfVideoMuted(bool mute);
    void removeParticipant(const vn_guid& participation);
    // Nothing without an active GUID.
    void focusParticipant(const vn_guid& participation);
    void clearFocus();
    // Passed to the media session when there is one.
    void sendDtmf(const char* digits);

    // --- the participation record (queries take the tree lock) -----------------
    bool canAudioMuteOthers();
    bool canVideoMuteOthers();
    bool canAudioMuteSelf();
    bool canVideoMuteSelf();
    bool canAddRemoveParticipants();
    bool canEndConference();
    bool getDisconnectWillEndConference();
    uint32_t getParticipationCallType();
    // changedAt (may be null): the time (ms, common time base) of the last
    // change of the flag.
    bool isAudioRxMuted(uint64_t* changedAt = nullptr);
    bool isVideoRxMuted(uint64_t* changedAt = nullptr);
    bool isRinging();
    bool getShowEncryption();
    std::string getInviterName();

    // --- conference information -------------------------------------------
    // The receiver's report (XMPP receive thread; takes the tree lock): the
    // record is stored when the event is popped.
    void conferenceInfoReceived(const VnManagementClientMessages::ConferenceInfo& info) override;
    // Takes the tree lock.
    VnManagementClientMessages::ConferenceInfo getConferenceInfo();
    // GUI thread, no lock held: follows the conference's information node
    // of the configured conference, else of the running instance (after
    // the info and state events; done by applyEvent).
    void refreshConferenceBinding();
    bool hasConferenceInfoReceiver() const { return m_infoReceiver != nullptr; }

    // --- the activity list -------------------------------------------------
    // Tree lock held: an item shows (or stops showing) this call; the call
    // is kept while any item shows it.
    void addActivityListItem(ActivityListItem* item);
    void removeActivityListItem(ActivityListItem* item);
    size_t activityListItemCount() const VN_REQUIRES(modelTree) {
        return m_activityListItems.size();
    }

    // --- the account's own participations (GUI thread; the map changes
    // when the participation events are popped) --------------------------------
    // Visits the records whose address is online; answers their number.
    uint32_t enumerateOnlineParticipations(AddressParticipationEnumerator* visitor);
    // The record of address (ASCII case ignored); online (may be null) tells
    // whether the address is online. False when none.
    bool findParticipation(const char* address, AddressParticipation* out, bool* online);
    // The same for this client's full address.
    bool findOwnParticipation(AddressParticipation* out, bool* online);
    bool hasOnlinePhoneAudioParticipation();
    bool hasOtherOnlineParticipation();
    size_t participationCount() const { return m_addressParticipations.size(); }

    // --- streams and connections -------------------------------------------
    // Two different video streams, one offering a main layout (1 to 4), the
    // other presentation (5). Takes the tree lock.
    bool hasSeparatePresentationStream();
    // GUI thread: the endpoint layout request; when it changed, every
    // connection of the call is configured again.
    void setCallLayout(bool mainVideo, uint32_t layout, bool presentation);
    EndpointLayoutRequest getCallLayout() const { return m_endpointLayout; }
    // A call connects only to SIP endpoints.
    bool canConnectTo(const ServerObject* peer) const;
    // The endpoint layout request, shaped by the endpoint's screen count.
    void getConnectionParameters(VnManagementClientMessages::ResourceConnectionParameters* out,
                                 const ServerObject* peer) const VN_REQUIRES(modelTree);

    // GUI thread, no lock held: the video streams whose display size or
    // layout changed are configured through the media session (at most
    // kMaxConfiguredStreams); a portrait display asking for "Overlaid" of a
    // stream that offers "Stacked" gets "Stacked". Nothing without a session.
    // Answers the number of streams sent.
    uint32_t configureVideoStreams();
    // GUI thread: the media session's bandwidth pair (bits per second),
    // passed on to the session when there is one.
    void setBandwidth(uint32_t transmit, uint32_t receive);

    // --- the call's kind ---------------------------------------------------
    // CALL_TYPE_SERVER, CALL_TYPE_JINGLE; other values: defunct.
    uint32_t getCallType() const { return m_callType; }
    bool isJingleCall() const { return m_callType == 1; }
    // The Jingle layer's reports (its worker thread; take the tree lock): the
    // peer took the session (the call is in call), or the session ended (the
    // call becomes defunct, ends and goes once nothing shows it).
    void jingleAccepted();
    void jingleEnded();
    // GUI thread: answers an incoming Jingle session.
    void acceptJingle();

    // --- the message board ---------------------------------------------------
    // The huddlet's board while the call belongs to a huddlet, else the
    // call's own (null when the tree has no board factory).
    MessageBoard* getMessageBoard();
    MessageBoard* getOwnMessageBoard() const { return m_messageBoard; }

    // The single remote participant's contact of a call without a huddlet
    // (null otherwise). Tree lock held.
    Contact* getRemoteContact() VN_REQUIRES(modelTree);
    // Tree lock held: the huddlet, the remote contact or the name matches.
    bool matchesSearch(const char* text) VN_REQUIRES(modelTree);
    // Tree lock held: the conference's start time (seconds), 0 unknown.
    int64_t getConferenceStartTime() const VN_REQUIRES(modelTree);

    // --- participants (GUI thread, no lock held) ---------------------------------
    // The call's participant list and invitations; null when the tree has
    // no participant services or once the call has let them go.
    ParticipantList* getParticipantList() const { return m_participantList; }
    CallInvitations* getInvitations() const { return m_invitations; }
    // Invites the contacts (see CallInvitations::inviteParticipants); out may
    // be null. Nothing without invitations.
    void inviteParticipants(const InvitationItem* items, CallParticipation** out, uint32_t count);
    // The huddlet the call belongs to (in its set of calls), or null when the
    // call names none or the tree does not know it. Tree lock held.
    Huddlet* getHuddlet() const VN_REQUIRES(modelTree) { return m_huddlet; }
    // Tree lock held: the call enters the huddlet of its huddlet GUID (when
    // the tree holds it) and leaves any other. Answers whether the huddlet
    // changed.
    bool bindHuddlet();
    // Tree lock held: a huddlet was newly listed; a call of it links to it
    // and announces its changed information.
    void huddletListed();
    // The user models' low-traffic mode reaches the participant list.
    void setLowTraffic(bool lowTraffic);
    // Tells the participant list the conference (m_instanceGuid on
    // m_pubSubServer) and whether this is the active call; done by
    // refreshConferenceBinding.
    void refreshParticipantBinding();

    // --- names and pictures ------------------------------------------------
    // True with the own name; otherwise (false) "Invitation from <inviter>"
    // or "Empty call". The text is cut at size (always terminated).
    bool getName(char* buffer, size_t size);
    // The same with the tree lock held (the dump).
    bool nameLocked(char* buffer, size_t size);
    using ServerObjectBase::getName;
    // Tree lock held: the remote contacts the participant list names (each
    // may be null); ignored for a huddlet's call.
    void setAvatarContacts(Contact* first, Contact* second, Contact* third);
    // Takes the tree lock.
    CallAvatar getAvatar();

    // --- media (GUI thread, no lock held) -----------------------------------
    // The session of this call's active GUID, made when needed (tree lock not
    // held). Null without an active GUID or a media context.
    VnControl::MediaSessionInterface* findOrCreateMediaSession(uintptr_t value, bool* created);
    VnControl::MediaSessionInterface* getMediaSession() const { return m_mediaSession; }
    // The source this client presents (null: none); the session advertises
    // presentation while one is presented. withSound: the machine's sound
    // goes with it on the session's content sound stream. Presenting the
    // same source again with another choice applies the choice.
    void presentLocalSource(LocalVideoSource* source, bool withSound = false);
    LocalVideoSource* getPresentedLocalSource();
    bool isPresentedWithSound();
    // The user stops taking part: streams withdrawn, the session ended
    // unless it failed (a failed one waits for releaseMediaSession).
    void stopMedia();
    // Kept on hold: streams withdrawn, the session kept.
    void holdMedia();
    // Ends a failed media session.
    void releaseMediaSession();
    // A participation starts anew (the call is entered again): the session
    // kept on hold for the earlier one is ended and forgotten, so that the
    // new participation makes its own and nothing reaches the old one.
    // Nothing without a kept session.
    void releaseKeptMedia();
    bool isSessionConnected();
    bool isSessionFailed();
    bool isMaintainingOnHold();
    // What participateWithMedia records (tree lock not needed: GUI thread).
    void setSendMedia(bool audio, bool video);
    void setVideoLayout(uint32_t layout) { m_videoLayout = layout; }
    void setReceivingPresentation(bool receiving) { m_receivingPresentation = receiving; }
    // Publishes (or updates, or retracts) this client's participation.
    void publishOwnParticipation();

    // --- media-session events (media-session worker; take the tree lock) -----
    void sessionConnected() override;
    bool streamsSelected(bool audio, bool mainVideo, bool extendedVideo) override;
    void sessionFailed(int32_t code) override;
    void mediaFailed(bool failed) override;

protected:
    bool applyEvent(ServerObjectEvent* event) override;

private:
    class Creator;
    class Joiner;
    class Participants;
    // Tree lock held (constructor): the participant list and invitations.
    void makeParticipantModels(ParticipantServices* services);
    void deleteParticipantModels();
    // Drops the media session (tree lock for the pointer) and destroys it,
    // telling the bridge when it was connected.
    void endMediaSession();
    // GUI thread, no lock: the participant list stops following the call.
    void unbindParticipants();
    // Tree lock held (state evaluation): the user is done with the call and
    // nothing holds it for the service: no request out, no active GUID, and
    // no conference-list entry, whose removal alone would otherwise end a
    // conference this client made (the list need not be followed).
    bool lettingGo() VN_REQUIRES(modelTree);
    bool applyMediaEvent(ServerObjectEvent* event);
    // GUI thread: kinds 8 to 10 change the per-address map.
    bool applyParticipationEvent(ServerObjectEvent* event);
    // One line of dump for one of the account's participations.
    void dumpParticipation(TextWriter* writer, const AddressParticipation& record);
    // GUI thread: kind 16.
    bool evaluateOutgoingState(ServerObjectEvent* event);
    // Tree lock held (state evaluation): the in-call states were entered or
    // left.
    void inCallStatesChanged(CALL_STATE old, CALL_STATE state) VN_REQUIRES(modelTree);
    // GUI thread, no lock: the board follows the conference's wall.
    void refreshBoardBinding();
    // GUI thread, no lock: the Jingle session is hung up and the call ends.
    void endJingleSession();
    // GUI thread, no lock: a Jingle call that ended becomes defunct.
    void jingleStateEvaluated(CALL_STATE state);
    // Tree lock held: an invitation goes on the activity list when made.
    void attachInvitation() VN_REQUIRES(modelTree);
    void makeMessageBoard();
    void releaseMessageBoard();
    bool isOnline(const std::string& address);
    // This client's full address: the media context's, else the stream's
    // now (empty before it is bound).
    std::string ownAddress();
    void retractOwnParticipation();
    void takeParticipation(const VnControlMessages::ConferenceParticipationParameters& record,
                           bool existing);
    CallServices* services() const;
    bool makeJoinObject();
    void sendToActiveGuid(bool (CallServices::*send)(const vn_guid&));

    CALL_STATE m_state = CALL_STATE_CREATING;  // written on the popping thread
    uint32_t m_callType = 0;                   // 0 server call, 1 Jingle call, 2 defunct
    JingleSession* m_jingleSession = nullptr;  // owned until hangUp; GUI thread
    bool m_jingleAccepted VN_GUARDED_BY(modelTree) = false;
    bool m_jingleEnded VN_GUARDED_BY(modelTree) = false;
    std::set<ActivityListItem*> m_activityListItems VN_GUARDED_BY(modelTree);
    // The own account's participations by address (GUI thread).
    std::map<std::string, AddressParticipation> m_addressParticipations;
    EndpointLayoutRequest m_endpointLayout;  // GUI thread
    // The session's bandwidth pair once setBandwidth ran (GUI thread).
    bool m_hasBandwidth = false;
    uint32_t m_transmitBandwidth = 1000000;
    uint32_t m_receiveBandwidth = 1000000;
    MessageBoard* m_messageBoard = nullptr;  // a model; given up with the call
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
    bool m_joinAnswered = false;  // a join answered with this call's active GUID
    // Left while its join was out: the join's answer is cancelled, not taken.
    bool m_leftWhileJoining = false;
    // The user cancelled, left or ended the call (cleared by an activation
    // or a join): see lettingGo.
    bool m_letGo VN_GUARDED_BY(modelTree) = false;
    // The conference list reported the configured conference.
    bool m_conferenceListed VN_GUARDED_BY(modelTree) = false;

    // The participation record and when its receive blocks last changed
    // (tree lock); records of queued participation events wait in order.
    VnControlMessages::ConferenceParticipationParameters m_conferenceParticipation{};
    uint64_t m_mutedAudioRxChanged = 0;
    uint64_t m_mutedVideoRxChanged = 0;
    std::deque<VnControlMessages::ConferenceParticipationParameters> m_pendingParticipations;

    // Media (GUI thread; the flags the worker's events set go through events).
    VnControl::MediaSessionInterface* m_mediaSession = nullptr;
    bool m_sessionConnected = false;
    bool m_sessionFailed = false;
    bool m_maintainingOnHold = false;
    LocalVideoSource* m_presentedSource VN_GUARDED_BY(modelTree) = nullptr;  // not owned
    bool m_presentedWithSound VN_GUARDED_BY(modelTree) = false;
    bool m_presentationActive VN_GUARDED_BY(modelTree) = false;
    bool m_sendMainAudio = false;
    bool m_sendMainVideo = false;
    uint32_t m_videoLayout = 0;
    bool m_receivingPresentation = false;
    bool m_published = false;
    OwnParticipation m_publishedCopy;
    Contact* m_avatarContacts[3] = {};  // tree lock
    VnManagementClientMessages::ConferenceInfo m_conferenceInfo VN_GUARDED_BY(modelTree) =
        clearedInfo();
    std::deque<VnManagementClientMessages::ConferenceInfo> m_pendingInfo VN_GUARDED_BY(modelTree);
    // The information receiver (GUI thread) and what it follows.
    VnControl::ConferenceInfoReceiverInterface* m_infoReceiver = nullptr;
    bool m_infoReceiverConfigured = false;
    // The participant models (made in the constructor; let go on the GUI
    // thread by unbindParticipants, after which the list gives itself up
    // once its removals are popped). m_participants outlives the binding.
    Participants* m_participants = nullptr;        // owned
    ParticipantList* m_participantList = nullptr;  // not owned (a model)
    CallInvitations* m_invitations = nullptr;      // owned; GUI thread
    bool m_participantsActiveCall = false;         // GUI thread
    bool m_unbindWanted VN_GUARDED_BY(modelTree) = false;
    bool m_evaluatingState VN_GUARDED_BY(modelTree) = false;
    Huddlet* m_huddlet VN_GUARDED_BY(modelTree) = nullptr;  // a huddlet is kept by its calls
    static VnManagementClientMessages::ConferenceInfo clearedInfo();
};

class VideoStream;

// The most streams one configuration carries.
constexpr uint32_t kMaxConfiguredStreams = 8;

// --- the active call's media ---------------------------------------------------
// The stream selection of the active call holds this many entries, the
// audio entry included.
constexpr uint32_t kMaxStreamSelection = 8;

// The selection that participateWithMedia asks for: one entry per given
// video stream, in order, then the audio entry (audioStream not nil and
// receive audio asked). Video streams beyond what fits (the audio entry
// keeps its place) get no entry: streams[i] is then not in `selected`.
// Records on each selected stream what will be configured. Answers the
// number of entries (at most kMaxStreamSelection).
struct StreamSelectionTable {
    uint32_t count = 0;
    VnControl::StreamRequest entries[kMaxStreamSelection];
    VideoStream* streams[kMaxStreamSelection] = {};  // null for the audio entry
    uint32_t videoLayout = 0;                        // the last stream's layout
    bool receivingPresentation = false;              // the last stream offers 5 or 6
    bool audio = false;
};
uint32_t buildStreamSelection(VideoStream* const* streams, uint32_t count, bool receiveAudio,
                              const vn_guid& audioStream, StreamSelectionTable* table);

// The active call's media participation (GUI thread, no lock held): the
// call sends audio and video as asked, selects the given streams (and the
// call's audio) from its media session, made here when needed (created
// tells), and publishes its participation again. Without an active GUID
// the call stops its media instead. False when call is not the user's
// active call in state In call (reported as an error) or no session could
// be made.
bool participateWithMedia(UserModels* user, Call* call, VideoStream* const* streams, uint32_t count,
                          bool transmitVideo, bool receiveAudio, bool transmitAudio,
                          uintptr_t value, bool* created, uint32_t statusFlag);

// The tree's media context (copied); null to stop. Any thread.
void setCallMediaContext(UserModels* user, const CallMediaContext* context);
// False when the tree has none.
bool getCallMediaContext(UserModels* user, CallMediaContext* out);

// Makes the interface-side object that embeds a Call (tree lock held).
using CallFactory = Call* (*)(UserModels* user, const CallCreation& creation);
// Process-wide, registered at start-up like the model factories.
void registerCallFactory(CallFactory factory);
// The requests of one tree's calls; null to stop. Not owned.
void setCallServices(UserModels* user, CallServices* services);

// --- the tree's call operations -------------------------------------------------
// Each takes the tree lock itself unless said.
// The call of a Jingle session the Jingle layer made (it takes session);
// null, the session hung up, when no factory is registered.
Call* createJingleCall(UserModels* user, JingleSession* session);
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
