// The call as the rest of the tree sees it: the activity-list items that
// show it (and keep it), its outgoing state, the account's own
// participations by address, its video streams and connections to
// endpoints, its message board and what the activity list asks of it.
#include <strings.h>

#include <cstring>
#include <memory>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/message_board.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "client_core/models/video_stream.h"

namespace ClientCore {
namespace Models {

namespace {

// Layout bits a stream offers: the main layouts 1 to 4, and presentation.
constexpr uint32_t kMainLayoutBits = 0x1e;
// Bit n stands for layout n, the same scheme as the shift by LAYOUT_STACKED in
// configureVideoStreams: 0x1e is 2 + 4 + 8 + 16, and 0x20 is 1 << 5.
constexpr uint32_t kPresentationLayoutBit = 0x20;

// The tree's activity list when it can show calls (a tree built without
// activity items, as some tests build it, shows none).
ActivityList* activityListOf(UserModels* user) {
    // A null result tells the caller to leave the list alone, so each use tests it before
    // attaching or detaching.
    const ActivityModelFactories* factories = getActivityModelFactories();
    if (!factories || !factories->newActivityListItem) return nullptr;
    return user->getActivityList();
}

// inCallStatesChanged compares this answer for the old and the new state, so adding or dropping a
// state here moves the point at which a call enters or leaves the activity list.
bool inCallState(CALL_STATE state) {
    return state == CALL_STATE_INVITED || state == CALL_STATE_IN_CALL ||
           state == CALL_STATE_ON_HOLD;
}

}  // namespace

// --- the activity list -----------------------------------------------------------

void Call::addActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld() || !item) return;
    m_activityListItems.insert(item);
}

void Call::removeActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld()) return;
    // An item that was not added fails the check and returns here, before the erase and before the
    // call is considered for destruction.
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath,
                        m_activityListItems.find(item) != m_activityListItems.end()))
        return;
    m_activityListItems.erase(item);
    // The erased item may have been the last thing holding the call, so this must follow the
    // erase, and nothing of the call is touched after it.
    checkDestroy();
}

// Acts on crossings into or out of the in-call states, not on moves among them. INVITED to IN_CALL
// compares true with true and returns; IN_CALL to ENDED compares true with false and goes on to
// the detach.
void Call::inCallStatesChanged(CALL_STATE old, CALL_STATE state) {
    const bool was = inCallState(old);
    const bool is = inCallState(state);
    if (was == is) return;
    ActivityList* list = activityListOf(m_user);
    if (!list) return;
    if (is) {
        // Sign-out tears the list down; a call seen meanwhile stays off it.
        if (!m_user->isDestroying()) list->attachCall(this);
        return;
    }
    // A call whose participants are still active keeps its item.
    if (!m_participantList || m_participantList->enumerateActiveParticipants(nullptr) == 0)
        list->detachCall(this);
}

// --- the outgoing state -------------------------------------------------------------

bool Call::evaluateOutgoingState(ServerObjectEvent* event) {
    // NONE stands unless the call is IN_CALL. There the result starts as CONNECTED and is replaced
    // by RINGING or CALLING just while fewer than two participants are active. Without a
    // participant list it stays CONNECTED.
    OUTGOING_CALL_STATE state = OUTGOING_CALL_STATE_NONE;
    if (m_state == CALL_STATE_IN_CALL) {
        state = OUTGOING_CALL_STATE_CONNECTED;
        ParticipantList* list = m_participantList;
        if (list && list->enumerateActiveParticipants(nullptr) < 2) {
            // Alone in the call: what the invitations this client made do.
            struct Ringing : ParticipantListEnumerator {
                void visit(CallParticipation* participation) override {
                    if (participation->isRinging()) ringing = true;
                }
                bool ringing = false;
            } ringing;
            // One pass gives the count and, through the visitor, whether somebody invited is
            // ringing. Two invited with one ringing gives RINGING, two with none ringing gives
            // CALLING, and zero invited leaves CONNECTED.
            const uint32_t invited = list->enumerateLocallyInvitedParticipants(&ringing);
            if (invited > 0)
                state = ringing.ringing ? OUTGOING_CALL_STATE_RINGING : OUTGOING_CALL_STATE_CALLING;
        }
    }
    // The event gets both states even when they are equal; the return value is what tells the
    // caller of a change. The old state has to be copied before the member is overwritten.
    event->newState = state;
    event->oldState = m_outgoingState;
    const bool changed = state != m_outgoingState;
    m_outgoingState = state;
    return changed;
}

// --- the account's own participations -------------------------------------------------

bool Call::applyParticipationEvent(ServerObjectEvent* event) {
    const AddressParticipation& record = event->participation;
    bool evaluate = false;
    switch (event->kind) {
        case SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED:
            m_addressParticipations[record.address] = record;
            // The size is read after the insert: the first address makes it 1 and asks for a state
            // evaluation, a second makes it 2 and does not. A repeated add for a sole address
            // gives 1 again and asks once more.
            evaluate = m_addressParticipations.size() == 1;
            break;
        case SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED:
            // Nothing to remove: the leave of the in-call states already did.
            if (m_addressParticipations.erase(record.address) == 0) return false;
            // Counterpart of the add: evaluation is asked for when the last address goes, while
            // removing one of two leaves an entry and queues nothing.
            evaluate = m_addressParticipations.empty();
            break;
        default:
            // Other kinds count as updates. The record replaces the stored one, or is stored if
            // the address is new, and no evaluation is asked for.
            m_addressParticipations[record.address] = record;
            break;
    }
    if (evaluate) {
        // The lock covers just the queueing; its block ends before the mute states are updated.
        TreeLock tree(*m_user);
        queueStateEvaluation();
    }
    m_user->updateMuteStates(true);
    return true;
}

bool Call::isOnline(const std::string& address) {
    CallServices* send = services();
    // With no services to ask, an address counts as online, so the enumerations still report
    // stored records.
    return !send || send->isOwnAddressOnline(address.c_str());
}

// A null visitor turns this into a plain count. The visitor runs while the map is being walked, so
// it must not add or remove participations.
uint32_t Call::enumerateOnlineParticipations(AddressParticipationEnumerator* visitor) {
    uint32_t count = 0;
    for (const auto& entry : m_addressParticipations) {
        if (!isOnline(entry.first)) continue;
        ++count;
        if (visitor) visitor->visit(entry.second);
    }
    return count;
}

bool Call::findParticipation(const char* address, AddressParticipation* out, bool* online) {
    if (!address) return false;
    // Scanned with strcasecmp so that letter case in the address does not matter; the first match
    // wins. On failure out and online keep the values the caller gave them.
    for (const auto& entry : m_addressParticipations) {
        if (strcasecmp(entry.first.c_str(), address) != 0) continue;
        if (out) *out = entry.second;
        if (online) *online = isOnline(entry.first);
        return true;
    }
    return false;
}

std::string Call::ownAddress() {
    CallMediaContext context;
    std::string own;
    // The context's address takes precedence. The XMPP client's full JID is asked for when there
    // is no context or its address is empty, and an empty result means that neither knew one.
    if (getCallMediaContext(m_user, &context)) own = context.ownAddress;
    if (own.empty()) {
        if (::Xmpp::CommonInterface* xmpp = m_user->getXmppClient()) {
            char buffer[322];
            const size_t length = xmpp->getFullJid(buffer, sizeof buffer);
            // A length that reaches the buffer's size is refused, so no cut address is used: 321
            // is accepted, 322 is not.
            if (length > 0 && length < sizeof buffer) own.assign(buffer, length);
        }
    }
    return own;
}

bool Call::findOwnParticipation(AddressParticipation* out, bool* online) {
    const std::string own = ownAddress();
    // An unknown own address is reported as no participation, without searching.
    return !own.empty() && findParticipation(own.c_str(), out, online);
}

// Another device of the account: this client's own record (a client
// running as a phone publishes one) carries no audio for it.
bool Call::hasOnlinePhoneAudioParticipation() {
    const std::string own = ownAddress();
    for (const auto& entry : m_addressParticipations) {
        // While the own address is unknown nothing can be skipped, and an online phone record with
        // audio counts whichever device published it.
        if (!own.empty() && strcasecmp(entry.first.c_str(), own.c_str()) == 0) continue;
        if (entry.second.phone && entry.second.audio && isOnline(entry.first)) return true;
    }
    return false;
}

bool Call::hasOtherOnlineParticipation() {
    AddressParticipation own;
    // The own record is left out just when it was found. Otherwise one online record of the
    // account is enough for true.
    const bool hasOwn = findOwnParticipation(&own, nullptr);
    for (const auto& entry : m_addressParticipations) {
        if (hasOwn && strcasecmp(entry.first.c_str(), own.address.c_str()) == 0) continue;
        if (isOnline(entry.first)) return true;
    }
    return false;
}

// --- streams and connections ----------------------------------------------------------

bool Call::hasSeparatePresentationStream() {
    TreeLock tree(*m_user);
    const std::vector<MediaStreamDescriptor> streams = videoStreamDescriptors();
    for (const MediaStreamDescriptor& main : streams) {
        if (!(main.layouts & kMainLayoutBits)) continue;
        for (const MediaStreamDescriptor& presentation : streams) {
            // The two roles must fall to different elements of the vector, hence the comparison of
            // addresses. A single stream with layouts 0x22 offers both and gives false; streams
            // with 0x02 and 0x20 give true.
            if (&presentation != &main && (presentation.layouts & kPresentationLayoutBit))
                return true;
        }
    }
    return false;
}

bool Call::canConnectTo(const ServerObject* peer) const {
    return peer && peer->getKind() == KIND_RESOURCE &&
           peer->getResourceKind() == RESOURCE_KIND_SIP_ENDPOINT;
}

// Starts from the layout stored by setCallLayout and then bends it to the number of screens of the
// peer. A null peer, or one that is not a resource, gets the stored layout unchanged.
void Call::getConnectionParameters(VnManagementClientMessages::ResourceConnectionParameters* out,
                                   const ServerObject* peer) const {
    if (!out) return;
    *out = VnManagementClientMessages::ResourceConnectionParameters{};
    out->layout = static_cast<VnMessages::Layout>(m_endpointLayout.layout);
    out->main = m_endpointLayout.mainVideo;
    out->presentation = m_endpointLayout.presentation;
    out->alwaysCombineStreams = m_endpointLayout.combined;
    // The kind has to be tested first, since the static_cast to Resource below does no check of
    // its own.
    if (!peer || peer->getKind() != KIND_RESOURCE) return;
    uint32_t screens = 0;
    // The text is never read; the buffer is small because only the screen count is wanted from the
    // call.
    char uri[8];
    static_cast<const Resource*>(peer)->getUri(uri, sizeof uri, &screens);
    switch (screens) {
        // No screens: both video parts are switched off, whatever layout was chosen.
        case 0:
            out->main = false;
            out->presentation = false;
            break;
        // One screen has to carry everything, so the streams are combined; main and presentation
        // stay as chosen.
        case 1:
            out->alwaysCombineStreams = true;
            break;
        // Two screens take one stream each, which needs both parts on and combining off, even if
        // the stored layout says otherwise.
        case 2:
            out->main = true;
            out->presentation = true;
            out->alwaysCombineStreams = false;
            break;
        // Three or more screens keep the stored choice.
        default:
            break;
    }
}

// Repeating the current layout sends nothing. A real change is stored first, because
// getConnectionParameters reads it back for each connection.
void Call::setCallLayout(bool mainVideo, uint32_t layout, bool presentation) {
    if (m_endpointLayout.mainVideo == mainVideo && m_endpointLayout.layout == layout &&
        m_endpointLayout.presentation == presentation)
        return;
    m_endpointLayout.mainVideo = mainVideo;
    m_endpointLayout.layout = layout;
    m_endpointLayout.presentation = presentation;
    // Parameters are collected under the tree lock and sent after it is released, so no send runs
    // with this lock held. They differ per connection, since peers may have different numbers of
    // screens.
    std::vector<std::pair<vn_guid, VnManagementClientMessages::ResourceConnectionParameters>> sends;
    TreeLock tree(*m_user);
    for (const ConnectionEntry& connection : connectionEntries()) {
        VnManagementClientMessages::ResourceConnectionParameters parameters;
        getConnectionParameters(&parameters, connection.peer);
        sends.emplace_back(connection.guid, parameters);
    }
    tree.unlock();
    ConnectionServices* send = connectionServices(m_user);
    if (!send) return;
    for (const auto& configure : sends)
        send->sendConnectionConfigure(configure.first, configure.second);
}

uint32_t Call::configureVideoStreams() {
    VnControl::MediaSessionInterface* session = m_mediaSession;
    if (!session) return 0;
    struct Collect : VideoStreamListEnumerator {
        void visit(VideoStream* stream) override { streams.push_back(stream); }
        std::vector<VideoStream*> streams;
    } collect;
    // Streams are gathered first and altered after the enumeration has ended.
    enumerateVideoStreams(&collect);
    VnControl::StreamRequest requests[kMaxConfiguredStreams];
    uint32_t count = 0;
    for (VideoStream* stream : collect.streams) {
        // Streams beyond the limit are not recorded as configured, so a later call can still ask
        // for them.
        if (count == kMaxConfiguredStreams) break;
        if (!stream->needsSizeConfiguration() && !stream->needsLayoutConfiguration()) continue;
        uint32_t layout = stream->layout;
        // An overlaid layout in a display taller than wide is requested as stacked, if the stream
        // offers that. At 600 by 900 the request changes; at 900 by 600, or at equal sides, it
        // stays overlaid.
        if (layout == VnMessages::LAYOUT_OVERLAID && stream->displayWidth < stream->displayHeight &&
            (stream->getLayouts() & (1u << VnMessages::LAYOUT_STACKED)))
            layout = VnMessages::LAYOUT_STACKED;
        VnControl::StreamRequest& request = requests[count++];
        request.streamGuid = stream->getMediaStreamGuid();
        request.displayWidth = stream->displayWidth;
        request.displayHeight = stream->displayHeight;
        request.layout = layout;
        stream->setConfiguredSize(stream->displayWidth, stream->displayHeight);
        // Recorded as asked, so that an unchanged wish is not sent again.
        stream->setConfiguredLayout(stream->layout);
    }
    if (count > 0) session->configureStreams(requests, count);
    return count;
}

void Call::setBandwidth(uint32_t transmit, uint32_t receive) {
    // Stored even without a session, because findOrCreateMediaSession prefers these values to the
    // context's once the flag is set.
    m_hasBandwidth = true;
    m_transmitBandwidth = transmit;
    m_receiveBandwidth = receive;
    if (!m_mediaSession) return;
    CallMediaContext context;
    getCallMediaContext(m_user, &context);
    VnControl::MediaSessionParameters parameters;
    parameters.transmitBandwidth = transmit;
    parameters.receiveBandwidth = receive;
    // The parameters hold bare pointers into context, which therefore has to live until
    // updateParameters has returned.
    parameters.clientName = context.clientName.c_str();
    parameters.clientVersion = context.clientVersion.c_str();
    m_mediaSession->updateParameters(parameters);
}

// --- the message board ----------------------------------------------------------------

void Call::attachInvitation() {
    // Lists the call directly, without the change of state that inCallStatesChanged waits for.
    if (ActivityList* list = activityListOf(m_user)) list->attachCall(this);
}

void Call::makeMessageBoard() {
    // Without a factory the call simply has no board, which is why the other board methods test
    // for null.
    if (huddletModelFactories().newMessageBoard)
        m_messageBoard = huddletModelFactories().newMessageBoard(m_user, this, nullptr);
}

void Call::releaseMessageBoard() {
    if (!m_messageBoard) return;
    // Destruction is signalled at most once, then the board loses its link to the call, and last
    // the call drops its pointer. The pointer must go last, as both steps before it use it.
    if (!m_messageBoard->isDestroySignalled()) m_messageBoard->signalDestroy();
    m_messageBoard->clearCall();
    m_messageBoard = nullptr;
}

MessageBoard* Call::getMessageBoard() {
    TreeLock tree(*m_user);
    // A huddlet's board wins over the call's own, even if the huddlet returns null.
    if (m_huddlet) return m_huddlet->getMessageBoard();
    return m_messageBoard;
}

void Call::refreshBoardBinding() {
    if (!m_messageBoard) return;
    TreeLock tree(*m_user);
    // Everything the choice depends on is copied under one lock, so the values belong together;
    // the board is then called with the lock released.
    const bool inHuddlet = m_huddlet != nullptr;
    const bool enabled = m_conferenceInfo.messageBoardEnabled;
    const vn_guid instance = m_instanceGuid;
    const vn_guid huddlet = m_huddletGuid;
    const std::string server = m_pubSubServer;
    const bool going = isDestroySignalled();
    tree.unlock();
    // A call's own board may be posted to while its conference allows it.
    m_messageBoard->setCallPostingEnabled(enabled);
    if (inHuddlet || going) {
        // The huddlet's board serves a huddlet's call.
        m_messageBoard->detachWalls();
    } else if (!enabled) {
        // Null arguments leave the board without a conference to follow.
        m_messageBoard->attachConferenceWall(nullptr, nullptr);
    } else if (vn_guid_null(&huddlet)) {
        // No huddlet guid: the wall follows the running conference instance, and gets nulls until
        // there is one.
        const bool running = !vn_guid_null(&instance);
        m_messageBoard->attachConferenceWall(running ? &instance : nullptr,
                                             running ? server.c_str() : nullptr);
    } else if (!vn_guid_null(&instance)) {
        // A huddlet guid is known although no huddlet object is attached, so the call's own board
        // takes the huddlet's wall, but not before the conference runs.
        m_messageBoard->attachHuddletWall(&huddlet, server.c_str());
    } else {
        m_messageBoard->attachConferenceWall(nullptr, nullptr);
    }
}

// --- Jingle calls ------------------------------------------------------------------------

void Call::jingleAccepted() {
    TreeLock tree(*m_user);
    // Type 1 is a Jingle call, as nameLocked shows; for other types the notice is dropped. The
    // flag is just recorded here, and the queued evaluation is what turns it into a state.
    if (m_callType != 1) return;
    m_jingleAccepted = true;
    queueStateEvaluation();
}

void Call::jingleEnded() {
    TreeLock tree(*m_user);
    if (m_callType != 1) return;
    m_jingleEnded = true;
    queueStateEvaluation();
}

void Call::acceptJingle() {
    // Does not mark the call accepted; that flag is set in jingleAccepted.
    if (m_jingleSession) m_jingleSession->accept();
}

void Call::endJingleSession() {
    JingleSession* session = m_jingleSession;
    // Cleared before the hang-up, so code that hangUp calls back into finds no session to end
    // twice.
    m_jingleSession = nullptr;
    if (session) session->hangUp();
    TreeLock tree(*m_user);
    m_jingleEnded = true;
    queueStateEvaluation();
}

void Call::jingleStateEvaluated(CALL_STATE state) {
    if (m_callType != 1 || state != CALL_STATE_ENDED) return;
    // The session is over: the call is defunct and goes once nothing holds
    // it. The session object goes with its hang-up.
    JingleSession* session = m_jingleSession;
    m_jingleSession = nullptr;
    if (session) session->hangUp();
    TreeLock tree(*m_user);
    // From type 2 on, jingleAccepted, jingleEnded and this method ignore the call. It is set
    // before checkDestroy, which may let the call go.
    m_callType = 2;
    checkDestroy();
}

// --- what the activity list asks ----------------------------------------------------------

Contact* Call::getRemoteContact() {
    // Huddlet calls have no single remote contact, whoever takes part.
    if (m_hasHuddletGuid || !m_participantList) return nullptr;
    struct Remote : ParticipantListEnumerator {
        void visit(CallParticipation* participation) override {
            if (participation->isLocal()) return;
            ++count;
            contact = participation->getContact();
        }
        uint32_t count = 0;
        Contact* contact = nullptr;
    } remote;
    m_participantList->enumerateActiveParticipants(&remote);
    // The visitor keeps the last contact seen, so it means something just when one remote
    // participant was counted. With none or with two the result is null.
    return remote.count == 1 ? remote.contact : nullptr;
}

bool Call::matchesSearch(const char* text) {
    if (!text) return false;
    if (m_huddlet && m_huddlet->matchesSearch(text)) return true;
    if (Contact* contact = getRemoteContact()) {
        if (contact->matchesSearch(text)) return true;
    }
    char name[kNameSize];
    nameLocked(name, sizeof name);
    // The name must match as a whole, ignoring letter case: "weekly sync" finds "Weekly Sync",
    // "weekly" does not. Texts that nameLocked makes up, such as "Empty call", match too.
    return strcasecmp(name, text) == 0;
}

int64_t Call::getConferenceStartTime() const {
    // Zero stands for a start time that is not known.
    return m_conferenceInfo.hasStartTime ? m_conferenceInfo.startTime.timeValue : 0;
}

}  // namespace Models
}  // namespace ClientCore
