// The call's conference control and media: the participation record, the
// conference-control requests, the media session and its events, and the
// participation this client publishes.
#include <cstring>
#include <map>

#include "client_core/models/call.h"
#include "client_core/models/invitation.h"
#include "client_core/models/local_video_source.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_conference_messages/participant_messages.h"

namespace ClientCore {
namespace Models {

namespace {

// A static inside the function is built at first use, so it is ready even for callers that run
// during static initialisation.
VnStdMutex& contextMutex() {
    static VnStdMutex mutex;
    return mutex;
}
// Reach this map only with contextMutex held; both accessors below take it first.
std::map<UserModels*, CallMediaContext>& contexts() {
    static std::map<UserModels*, CallMediaContext> byTree;
    return byTree;
}

// Paired with kNothing below: a request names an action for one medium and kNothing for the other,
// so muting audio leaves video as it is.
uint32_t blockAction(bool mute) {
    return mute ? VnManagementClientMessages::MEDIA_BLOCK_MUTE
                : VnManagementClientMessages::MEDIA_BLOCK_UNMUTE;
}

constexpr uint32_t kNothing = VnManagementClientMessages::MEDIA_BLOCK_NOTHING;
// Media-session codes the call acts on.
constexpr int32_t kNoAnswerInTime = 1;
constexpr int32_t kRefusedRequest = 24;

}  // namespace

// Stores a copy, so the caller's object may go afterwards; null removes the entry. The key is the
// bare pointer, so an entry that outlived its tree would be found by a later tree at the same
// address.
void setCallMediaContext(UserModels* user, const CallMediaContext* context) {
    VnStdLock hold(contextMutex());
    if (context)
        contexts()[user] = *context;
    else
        contexts().erase(user);
}

// Hands out a copy made under the lock, which stays valid if the entry is replaced or removed.
// When there is no entry, out is left untouched.
bool getCallMediaContext(UserModels* user, CallMediaContext* out) {
    VnStdLock hold(contextMutex());
    auto found = contexts().find(user);
    if (found == contexts().end()) return false;
    *out = found->second;
    return true;
}

// --- conference information ------------------------------------------------------

VnManagementClientMessages::ConferenceInfo Call::clearedInfo() {
    VnManagementClientMessages::ConferenceInfo info{};
    info.clear();
    return info;
}

void Call::conferenceInfoReceived(const VnManagementClientMessages::ConferenceInfo& info) {
    TreeLock tree(*m_user);
    // One record is pushed for one event, under the same lock, and applyMediaEvent pops one for
    // one event. That keeps records and events in step and in order.
    m_pendingInfo.push_back(info);
    queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_CONFERENCE_INFO_CHANGED));
}

VnManagementClientMessages::ConferenceInfo Call::getConferenceInfo() {
    TreeLock tree(*m_user);
    const VnManagementClientMessages::ConferenceInfo info = m_conferenceInfo;
    return info;
}

void Call::refreshConferenceBinding() {
    // Participants and board are rebound first; both calls come before the lock is taken here, and
    // refreshBoardBinding takes it itself.
    refreshParticipantBinding();
    refreshBoardBinding();
    TreeLock tree(*m_user);
    // Copies made under the lock, because the receiver is destroyed and created after the unlock.
    const vn_guid instance = m_instanceGuid;
    const vn_guid* configuredGuid = getConfiguredGuid();
    const vn_guid configured = configuredGuid ? *configuredGuid : vn_guid{};
    const std::string server = m_pubSubServer;
    tree.unlock();
    // A receiver is dropped when the guid it was made for has become null.
    // m_infoReceiverConfigured remembers which of the two guids that was, so a receiver made for
    // the configured guid survives the end of the instance.
    if (m_infoReceiver &&
        (m_infoReceiverConfigured ? vn_guid_null(&configured) : vn_guid_null(&instance))) {
        m_user->session().destroyConferenceInfoReceiver(m_infoReceiver);
        m_infoReceiver = nullptr;
    }
    // A receiver that is still there is kept as it is, and without a server none can be made.
    if (m_infoReceiver || server.empty()) return;
    const bool configuredOne = !vn_guid_null(&configured);
    if (!configuredOne && vn_guid_null(&instance)) return;
    // The configured guid is preferred to the running instance, so the receiver can exist before
    // the conference runs.
    m_infoReceiver = m_user->session().createConferenceInfoReceiver(
        configuredOne ? configured : instance, configuredOne, this, m_user->getXmppClient(),
        server.c_str(), false);
    m_infoReceiverConfigured = configuredOne;
}

// --- names and pictures -----------------------------------------------------------

void avatarOfName(const char* name, uint32_t* colour, char (&initials)[8]) {
    static const uint32_t kColours[8] = {0xdebb31, 0xd98763, 0x5ab9ac, 0x9c71ae,
                                         0x4f92c8, 0x50949a, 0xa6a16f, 0xeeac4b};
    *colour = 0xffb2b2b2u;
    // Zeroing all 8 bytes also provides the terminator, as at most 7 are copied below. An empty
    // name returns with these zeros and the grey set above.
    memset(initials, 0, sizeof initials);
    if (!name || !name[0]) return;
    uint32_t sum = 0;
    // The cast to int8_t makes bytes from 0x80 up count as negative on every platform, whether
    // plain char is signed or not, so the same name gets the same colour everywhere. The unsigned
    // sum may wrap.
    for (const char* c = name; *c; ++c) sum += static_cast<uint32_t>(static_cast<int8_t>(*c));
    // Folds the sum to 16 bits, then to 3 for the table. "Bob" is 66 + 111 + 98 = 275 = 0x113;
    // 0x113 ^ 0x01 = 0x112, whose low three bits are 2, so the colour is 0xff5ab9ac.
    const uint32_t h = (sum ^ (sum >> 16)) & 0xffff;
    *colour = 0xff000000u | kColours[(h ^ (h >> 8)) & 7];
    // The first UTF-8 character, whole (at most 7 bytes), ASCII upper-cased.
    size_t length = 1;
    const unsigned char lead = static_cast<unsigned char>(name[0]);
    // Continuation bytes have the form 10xxxxxx, and the terminator does not, so the loop cannot
    // run past the end of the name. "é" is C3 A9 and gives length 2.
    if (lead >= 0x80) {
        while (length < 7 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) ++length;
    }
    memcpy(initials, name, length);
    if (lead >= 'a' && lead <= 'z') initials[0] = static_cast<char>(lead - 'a' + 'A');
}

// True means that the text is the call's own name, false that it is a substitute or that there was
// no room to write.
bool Call::getName(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    TreeLock tree(*m_user);
    const bool own = nameLocked(buffer, size);
    return own;
}

// Leaves locking to its caller, as getName does it, and works down a chain of substitutes: own
// name, then a text for the call type, then the inviter, then "Empty call".
bool Call::nameLocked(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    const std::string own = ServerObjectBase::getName();
    // strnlen bounds the read to the array, in case the inviter's name fills it without a
    // terminator.
    const std::string inviter(m_conferenceParticipation.inviterName,
                              strnlen(m_conferenceParticipation.inviterName,
                                      sizeof m_conferenceParticipation.inviterName));
    std::string text;
    bool isOwn = false;
    if (!own.empty()) {
        text = own;
        isOwn = true;
    } else if (m_callType == 1) {
        text = "Jingle call";
    } else if (m_callType != 0) {
        text = "Defunct call";
    } else if (!inviter.empty()) {
        text = "Invitation from " + inviter;
    } else {
        text = "Empty call";
    }
    // One byte is held back for the terminator, which the copy of size() + 1 bytes then includes.
    // A buffer of 1 gets an empty string.
    const std::string cut = cutUtf8(text.c_str(), size - 1);
    memcpy(buffer, cut.c_str(), cut.size() + 1);
    return isOwn;
}

void Call::setAvatarContacts(Contact* first, Contact* second, Contact* third) {
    if (!checkLockHeld()) return;
    // A call with a huddlet guid is drawn from its name in getAvatar, so contacts would not be
    // shown.
    if (m_hasHuddletGuid) return;
    m_avatarContacts[0] = first;
    m_avatarContacts[1] = second;
    m_avatarContacts[2] = third;
}

CallAvatar Call::getAvatar() {
    CallAvatar avatar;
    TreeLock tree(*m_user);
    avatar.initials = m_hasHuddletGuid;
    // Colour and initials come from the name for a huddlet's call; other calls hand out the three
    // contacts, where null entries are possible.
    if (avatar.initials) {
        avatarOfName(ServerObjectBase::getName().c_str(), &avatar.colour, avatar.text);
    } else {
        for (int i = 0; i < 3; ++i) avatar.contacts[i] = m_avatarContacts[i];
    }
    return avatar;
}

// --- the participation record ------------------------------------------------

bool Call::canAudioMuteOthers() {
    // This getter and those after it copy the value under the tree lock, because applyMediaEvent
    // replaces the whole record when a new one arrives.
    TreeLock tree(*m_user);
    const bool can = m_conferenceParticipation.canAudioMuteOthers;
    return can;
}

bool Call::canVideoMuteOthers() {
    TreeLock tree(*m_user);
    const bool can = m_conferenceParticipation.canVideoMuteOthers;
    return can;
}

bool Call::canAudioMuteSelf() {
    TreeLock tree(*m_user);
    const bool can = m_conferenceParticipation.canAudioMuteSelf;
    return can;
}

bool Call::canVideoMuteSelf() {
    TreeLock tree(*m_user);
    const bool can = m_conferenceParticipation.canVideoMuteSelf;
    return can;
}

bool Call::canAddRemoveParticipants() {
    TreeLock tree(*m_user);
    const bool can = m_conferenceParticipation.canAddRemoveParticipants;
    return can;
}

bool Call::canEndConference() {
    TreeLock tree(*m_user);
    // The right alone is not enough: the state must lie beyond INVITED, which relies on the order
    // of the CALL_STATE values.
    const bool can = m_state > CALL_STATE_INVITED && m_conferenceParticipation.canEndConference;
    return can;
}

bool Call::getDisconnectWillEndConference() {
    TreeLock tree(*m_user);
    const bool ends = m_conferenceParticipation.disconnectWillEndConference;
    return ends;
}

uint32_t Call::getParticipationCallType() {
    TreeLock tree(*m_user);
    const uint32_t type = m_conferenceParticipation.callType;
    return type;
}

bool Call::isAudioRxMuted(uint64_t* changedAt) {
    TreeLock tree(*m_user);
    const bool muted = m_conferenceParticipation.mutedAudioRx;
    // Milliseconds on the clock that counts from its start, not wall time. Zero means that the
    // call's first record came unmuted and nothing has changed since.
    if (changedAt) *changedAt = m_mutedAudioRxChanged;
    return muted;
}

bool Call::isVideoRxMuted(uint64_t* changedAt) {
    TreeLock tree(*m_user);
    const bool muted = m_conferenceParticipation.mutedVideoRx;
    if (changedAt) *changedAt = m_mutedVideoRxChanged;
    return muted;
}

bool Call::isRinging() {
    TreeLock tree(*m_user);
    const bool ringing = m_conferenceParticipation.ringing;
    return ringing;
}

bool Call::getShowEncryption() {
    TreeLock tree(*m_user);
    const bool show = m_conferenceParticipation.showEncryption;
    return show;
}

std::string Call::getInviterName() {
    TreeLock tree(*m_user);
    const std::string name(m_conferenceParticipation.inviterName,
                           strnlen(m_conferenceParticipation.inviterName,
                                   sizeof m_conferenceParticipation.inviterName));
    return name;
}

// --- conference control ----------------------------------------------------------

void Call::setConferenceAudioMuted(bool mute) {
    // The conference-wide request leaves this client out, as the scope says; muting oneself takes
    // the SELF scope used further down.
    if (CallServices* send = services())
        send->sendRxMediaBlock(RX_MEDIA_BLOCK_ALL_EXCEPT_SELF, m_instanceGuid, blockAction(mute),
                               kNothing, nullptr);
}

void Call::setConferenceVideoMuted(bool mute) {
    if (CallServices* send = services())
        send->sendRxMediaBlock(RX_MEDIA_BLOCK_ALL_EXCEPT_SELF, m_instanceGuid, kNothing,
                               blockAction(mute), nullptr);
}

// Only the OTHER scope carries a participation guid, since the remaining scopes need no target.
void Call::setParticipantAudioMuted(const vn_guid& participation, bool mute) {
    if (CallServices* send = services())
        send->sendRxMediaBlock(RX_MEDIA_BLOCK_OTHER, m_instanceGuid, blockAction(mute), kNothing,
                               &participation);
}

void Call::setParticipantVideoMuted(const vn_guid& participation, bool mute) {
    if (CallServices* send = services())
        send->sendRxMediaBlock(RX_MEDIA_BLOCK_OTHER, m_instanceGuid, kNothing, blockAction(mute),
                               &participation);
}

void Call::setSelfAudioMuted(bool mute) {
    if (CallServices* send = services())
        send->sendRxMediaBlock(RX_MEDIA_BLOCK_SELF, m_instanceGuid, blockAction(mute), kNothing,
                               nullptr);
}

void Call::setSelfVideoMuted(bool mute) {
    if (CallServices* send = services())
        send->sendRxMediaBlock(RX_MEDIA_BLOCK_SELF, m_instanceGuid, kNothing, blockAction(mute),
                               nullptr);
}

void Call::removeParticipant(const vn_guid& participation) {
    if (CallServices* send = services()) send->sendRemoveConferenceParticipant(participation);
}

void Call::focusParticipant(const vn_guid& participation) {
    vn_guid active{};
    // Focus is addressed to the active guid, so without one nothing is sent.
    if (!getActiveGuid(&active)) return;
    if (CallServices* send = services()) send->sendResourceSetFocus(active, &participation);
}

void Call::clearFocus() {
    vn_guid active{};
    if (!getActiveGuid(&active)) return;
    // The null participation is what separates clearing the focus from setting it.
    if (CallServices* send = services()) send->sendResourceSetFocus(active, nullptr);
}

void Call::sendDtmf(const char* digits) {
    if (m_mediaSession && digits) m_mediaSession->sendDtmf(digits);
}

// --- media ---------------------------------------------------------------------

VnControl::MediaSessionInterface* Call::findOrCreateMediaSession(uintptr_t value, bool* created) {
    if (created) *created = false;
    // An existing session is returned with created left false, so the caller can tell whether it
    // has a new one to set up.
    if (m_mediaSession) return m_mediaSession;
    CallMediaContext context;
    if (!getCallMediaContext(m_user, &context)) return nullptr;
    vn_guid active{};
    if (!getActiveGuid(&active)) return nullptr;
    VnControl::MediaSessionParameters parameters;
    // Values given to setBandwidth, possibly before a session existed, go before the context's
    // defaults.
    parameters.transmitBandwidth = m_hasBandwidth ? m_transmitBandwidth : context.transmitBandwidth;
    parameters.receiveBandwidth = m_hasBandwidth ? m_receiveBandwidth : context.receiveBandwidth;
    parameters.clientName = context.clientName.c_str();
    parameters.clientVersion = context.clientVersion.c_str();
    parameters.contentSound = true;
    std::string bridge = context.bridgeJid;
    // Without a bridge address in the context, the management server's text takes its place.
    if (bridge.empty()) {
        char server[UserModels::kServerTextSize];
        m_user->getManagementServer(server, sizeof server);
        bridge = server;
    }
    VnControl::MediaSessionInterface* session = m_user->session().findOrCreateMediaSession(
        context.module, parameters, active, context.xmpp, bridge.c_str(), context.directory, this,
        context.factory, value);
    if (!session) return nullptr;
    // The lock covers just the store of the pointer; the session was obtained without it.
    TreeLock tree(*m_user);
    m_mediaSession = session;
    tree.unlock();
    if (created) *created = true;
    return session;
}

void Call::setSendMedia(bool audio, bool video) {
    m_sendMainAudio = audio;
    m_sendMainVideo = video;
    // Choosing what to send ends the hold, after which releaseKeptMedia does nothing. The new
    // choice reaches other devices with the next publishOwnParticipation.
    m_maintainingOnHold = false;
}

bool Call::isSessionConnected() {
    return m_sessionConnected;
}

bool Call::isSessionFailed() {
    return m_sessionFailed;
}

bool Call::isMaintainingOnHold() {
    return m_maintainingOnHold;
}

LocalVideoSource* Call::getPresentedLocalSource() {
    TreeLock tree(*m_user);
    LocalVideoSource* source = m_presentedSource;
    return source;
}

bool Call::isPresentedWithSound() {
    TreeLock tree(*m_user);
    return m_presentedWithSound;
}

void Call::presentLocalSource(LocalVideoSource* source, bool withSound) {
    TreeLock tree(*m_user);
    // Sound without a source is reduced to false, so that withdrawing the source twice compares as
    // unchanged and returns below.
    withSound = withSound && source;
    if (source == m_presentedSource && withSound == m_presentedWithSound) {
        return;
    }
    m_presentedSource = source;
    m_presentedWithSound = withSound;
    // Chosen but not yet running: the flag turns true when streamsSelected reports extended video.
    m_presentationActive = false;
    tree.unlock();
    // Without a session the choice is merely remembered.
    if (!m_mediaSession) return;
    publishOwnParticipation();
    // The screen grab shares the chosen window or monitor from the next
    // start of the presentation stream on.
    if (source) {
        // The grab has to point at the new source before the stream is renewed, or the restarted
        // stream would begin with the former one.
        grabScreenOf(getResourceServices(m_user), source, withSound);
        m_mediaSession->renewPresentationStream();
    }
    // Also reached with a null source, where the last argument withdraws the presentation.
    m_mediaSession->advertiseStreams(true, true, source != nullptr);
}

void Call::stopMedia() {
    if (m_mediaSession) {
        // A failed session is left in place here; releaseMediaSession is the method that ends it.
        // After a normal end the pointer is null, so the publish that follows retracts the record.
        if (m_sessionConnected) m_mediaSession->clearStreamSelection();
        if (!m_sessionFailed) endMediaSession();
        publishOwnParticipation();
    }
    TreeLock tree(*m_user);
    // Listeners hear of the end just when something was presented. The event is queued under the
    // same lock as the reset of the fields.
    if (m_presentedSource) m_user->queueEvent(UserModels::Event::localSourcePresented(nullptr));
    m_presentedSource = nullptr;
    m_presentedWithSound = false;
    m_presentationActive = false;
}

void Call::holdMedia() {
    // The session is kept and just its stream selection cleared, so the call can resume.
    // setSendMedia or releaseKeptMedia ends this condition.
    m_maintainingOnHold = true;
    if (!m_mediaSession) return;
    m_mediaSession->clearStreamSelection();
    publishOwnParticipation();
}

void Call::releaseMediaSession() {
    // Ends failed sessions only; one that still works is left to stopMedia or releaseKeptMedia.
    if (!m_mediaSession || !m_sessionFailed) return;
    endMediaSession();
    m_sessionFailed = false;
}

void Call::releaseKeptMedia() {
    // Does nothing once the call has been resumed, as setSendMedia has cleared the flag by then.
    if (!m_maintainingOnHold) return;
    m_maintainingOnHold = false;
    if (!m_mediaSession) return;
    endMediaSession();
    m_sessionFailed = false;
    // With no session left this retracts the held participation.
    publishOwnParticipation();
}

void Call::endMediaSession() {
    // Callers must have checked that there is a session. The pointer is cleared under the lock
    // before destroy runs outside it, so others no longer find a session that is going away.
    VnControl::MediaSessionInterface* session = m_mediaSession;
    TreeLock tree(*m_user);
    m_mediaSession = nullptr;
    tree.unlock();
    // destroy needs to know whether the session was connected, so the flag is reset after it.
    session->destroy(m_sessionConnected);
    m_sessionConnected = false;
}

void Call::publishOwnParticipation() {
    CallServices* send = services();
    // Retracting comes first, because a call that lost its session would otherwise return at the
    // next test with its record still published.
    if (m_published && !m_mediaSession) {
        if (send) send->publishOwnParticipation(nullptr);
        m_published = false;
        return;
    }
    // Nothing is published before the session is connected; the SESSION_CONNECTED event calls this
    // again.
    if (!m_mediaSession || !m_sessionConnected) return;
    OwnParticipation record;
    // The other devices of the account tell this one by it.
    record.address = ownAddress();
    record.phone = m_user->isPhone();
    m_mediaSession->getGuid(&record.mediaSession);
    record.audio = m_sendMainAudio;
    record.video = m_sendMainVideo;
    record.videoLayout = m_videoLayout;
    record.receivingPresentation = m_receivingPresentation;
    // The presented source and the instance can change on other threads, so they are read under
    // the lock, which is released before sending.
    TreeLock tree(*m_user);
    record.presenting = m_presentedSource != nullptr;
    record.conference = m_instanceGuid;
    tree.unlock();
    // An unchanged record is not sent again. A field added to the record has to be compared here
    // too, or a change in it alone would go unsent.
    const OwnParticipation& last = m_publishedCopy;
    if (m_published && last.phone == record.phone && last.audio == record.audio &&
        last.video == record.video && last.videoLayout == record.videoLayout &&
        last.presenting == record.presenting &&
        last.receivingPresentation == record.receivingPresentation)
        return;
    if (send) send->publishOwnParticipation(&record);
    m_published = true;
    m_publishedCopy = record;
}

// --- media-session events (worker thread) -------------------------------------------

void Call::sessionConnected() {
    // The worker thread just queues; the connected flag is set in applyMediaEvent when the event
    // is popped.
    TreeLock tree(*m_user);
    queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_SESSION_CONNECTED));
}

bool Call::streamsSelected(bool, bool, bool extendedVideo) {
    TreeLock tree(*m_user);
    // Starting and stopping are told apart by m_presentationActive. A source that was chosen but
    // has not started survives a selection without extended video; once it has run, such a
    // selection drops it and reports null.
    if (extendedVideo) {
        m_presentationActive = true;
        m_user->queueEvent(UserModels::Event::localSourcePresented(m_presentedSource));
    } else if (m_presentationActive) {
        m_presentationActive = false;
        m_presentedSource = nullptr;
        m_presentedWithSound = false;
        m_user->queueEvent(UserModels::Event::localSourcePresented(nullptr));
    }
    return true;
}

void Call::sessionFailed(int32_t code) {
    auto event = std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_SESSION_FAILED);
    // Stored unsigned in the event and cast back in applyMediaEvent, so negative codes survive.
    event->code = static_cast<uint32_t>(code);
    TreeLock tree(*m_user);
    queueEvent(std::move(event));
}

void Call::mediaFailed(bool failed) {
    auto event = std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_MEDIA_FAILED);
    // The event's connected field carries the failed flag here, which is why applyMediaEvent
    // negates it.
    event->connected = failed;
    TreeLock tree(*m_user);
    queueEvent(std::move(event));
}

// Kinds 5, 6, 11, 12 and 13, popped on the GUI thread.
bool Call::applyMediaEvent(ServerObjectEvent* event) {
    switch (event->kind) {
        case SERVER_OBJECT_EVENT_CONFERENCE_INFO_CHANGED: {
            TreeLock tree(*m_user);
            // With nothing pending the current information stands.
            if (!m_pendingInfo.empty()) {
                m_conferenceInfo = m_pendingInfo.front();
                m_pendingInfo.pop_front();
            }
            // Released first, because refreshBoardBinding takes the tree lock itself and calls the
            // board without it.
            tree.unlock();
            // The board follows messageBoardEnabled.
            refreshBoardBinding();
            return true;
        }
        case SERVER_OBJECT_EVENT_PARTICIPATION_CHANGED: {
            TreeLock tree(*m_user);
            // Unlike the conference information, an empty queue here applies the zeroed record,
            // which clears rights and mute flags.
            VnControlMessages::ConferenceParticipationParameters record{};
            if (!m_pendingParticipations.empty()) {
                record = m_pendingParticipations.front();
                m_pendingParticipations.pop_front();
            }
            const uint64_t now = m_user->clock().msSinceStart();
            // The times move only when a flag flips, and the comparison must come before the
            // record is overwritten.
            if (record.mutedAudioRx != m_conferenceParticipation.mutedAudioRx)
                m_mutedAudioRxChanged = now;
            if (record.mutedVideoRx != m_conferenceParticipation.mutedVideoRx)
                m_mutedVideoRxChanged = now;
            m_conferenceParticipation = record;
            tree.unlock();
            m_user->updateMuteStates(true);
            return true;
        }
        case SERVER_OBJECT_EVENT_SESSION_CONNECTED:
            // Must be set before publishing, as publishOwnParticipation returns early on an
            // unconnected session.
            m_sessionConnected = true;
            publishOwnParticipation();
            // Invitations made before the conference ran leave now.
            if (m_invitations) m_invitations->flushQueue();
            return true;
        case SERVER_OBJECT_EVENT_SESSION_FAILED:
            // A refused request keeps the session and makes a new offer. No answer in time marks
            // it failed, which leaves it for releaseMediaSession to end. Other codes change
            // neither, but the published record is withdrawn in each case.
            if (m_mediaSession) {
                if (static_cast<int32_t>(event->code) == kRefusedRequest) {
                    m_mediaSession->reoffer();
                } else if (static_cast<int32_t>(event->code) == kNoAnswerInTime &&
                           !m_sessionFailed) {
                    m_sessionFailed = true;
                }
            }
            retractOwnParticipation();
            return true;
        case SERVER_OBJECT_EVENT_MEDIA_FAILED:
            m_sessionFailed = true;
            // mediaFailed(true) arrives as connected == true and so leaves the session
            // unconnected.
            m_sessionConnected = !event->connected;
            retractOwnParticipation();
            return true;
        default:
            return true;
    }
}

void Call::retractOwnParticipation() {
    // Withdraws the record even while the session exists, which publishOwnParticipation does not
    // do. With the flag down, the next publish skips the comparison and sends the record in full.
    if (!m_published) return;
    if (CallServices* send = services()) send->publishOwnParticipation(nullptr);
    m_published = false;
}

// Tree lock held: a device-list participation record for this call.
void Call::takeParticipation(const VnControlMessages::ConferenceParticipationParameters& record,
                             bool existing) {
    // A known call gets the record through the queue, so the change is applied with its event; a
    // new call takes it at once, having no earlier state to compare.
    if (existing) {
        m_pendingParticipations.push_back(record);
        return;  // the caller queues the participation event
    }
    m_conferenceParticipation = record;
    const uint64_t now = m_user->clock().msSinceStart();
    // A call first seen muted counts as muted from now; zero marks one that came unmuted.
    m_mutedAudioRxChanged = record.mutedAudioRx ? now : 0;
    m_mutedVideoRxChanged = record.mutedVideoRx ? now : 0;
}

}  // namespace Models
}  // namespace ClientCore
