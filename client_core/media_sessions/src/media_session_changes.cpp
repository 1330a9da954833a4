/*
 * Gathers what happens to one media session so that a worker can apply it later in one pass. Media
 * threads, the bridge's requests and response handlers write into the session's RecordedChanges
 * under the module's changesMutex, then ModuleState::queue puts the object in the pending set and
 * releases the semaphore. takeRecorded hands the record over and leaves an empty one behind.
 * Response handlers also count down m_awaitedResponses; once destruction is scheduled, the last
 * awaited response deletes the object.
 */
#include "client_core/media_sessions/src/media_session_changes.h"

#include "common/text_utils/vn_printf.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace VnControl {

ModuleState::ModuleState(bool mediaInfoSwitch, bool bitmapRenderingSwitch)
    : mediaInfo(mediaInfoSwitch), bitmapRendering(bitmapRenderingSwitch) {
    wake = vn_semaphore_create(0);
}

ModuleState::~ModuleState() {
    if (wake) vn_semaphore_destroy(wake);
}

// The set holds an object once however often it is queued, while the semaphore is released on each
// call: three events before a pass give one pending entry and three releases.
void ModuleState::queue(MediaSessionChanges* changes) {
    pending.insert(changes);
    vn_semaphore_release(wake);
}

MediaSessionChanges::MediaSessionChanges(std::shared_ptr<ModuleState> module, const SessionKey& key,
                                         const char* bridgeJid)
    : m_module(std::move(module)), m_key(key), m_bridgeJid(bridgeJid ? bridgeJid : "") {}

MediaSessionChanges::~MediaSessionChanges() {
    SessionDescription::destroy(m_recorded.answerDescription);
}

// The struct copy is memberwise, so both records briefly point at the same answer description.
// Nulling the member before clearRecorded keeps that call from destroying what the caller now owns
// and must destroy.
RecordedChanges MediaSessionChanges::takeRecorded() {
    RecordedChanges taken = m_recorded;
    m_recorded.answerDescription = nullptr;  // moved to the copy
    clearRecorded();
    return taken;
}

void MediaSessionChanges::clearRecorded() {
    SessionDescription::destroy(m_recorded.answerDescription);
    m_recorded = RecordedChanges{};
}

// The list and count must be a matching pair from m_recorded; they are read only under the lock.
// With two sessions recorded, a repeat of either returns without queueing, a third goes to list[2]
// and makes the count 3, and a fourth is dropped.
void MediaSessionChanges::recordSession(Media::RtpSessionInterface* session,
                                        Media::RtpSessionInterface** list, uint32_t* count) {
    VnNamedMutexLock hold(m_module->changesMutex);
    if (m_destroyScheduled) {
        vn_stdout_printf("Media session event after destruction dropped\n");
        return;
    }
    for (uint32_t i = 0; i < *count; ++i) {
        if (list[i] == session) return;  // recorded already: no new pass needed
    }
    if (*count >= kMaxSessionRtpSessions) {
        vn_stdout_printf("Media session event for one RTP session too many dropped\n");
        return;
    }
    list[(*count)++] = session;
    m_module->queue(this);
}

void MediaSessionChanges::candidateGatheringRestart(Media::RtpSessionInterface* session) {
    recordSession(session, m_recorded.gatheringRestart,
                  &m_recorded.numSessionsCandidateGatheringRestart);
}

void MediaSessionChanges::candidateGatheringComplete(Media::RtpSessionInterface* session) {
    recordSession(session, m_recorded.gatheringComplete,
                  &m_recorded.numSessionsCandidateGatheringComplete);
}

void MediaSessionChanges::iceComplete(Media::RtpSessionInterface* session) {
    recordSession(session, m_recorded.iceComplete, &m_recorded.numSessionsIceComplete);
}

void MediaSessionChanges::lipSyncData(Media::RtpSessionInterface* session, const uint8_t* data,
                                      uint32_t length) {
    VnNamedMutexLock hold(m_module->changesMutex);
    if (m_destroyScheduled) return;
    RecordedChanges::LipSync* entries = m_recorded.lipSyncDataBuffer;
    // The strict comparison with the 64-byte array lets at most 63 bytes through, and two entries
    // fit between passes. Anything else is not stored, yet the object is still queued.
    if (data && length < sizeof entries[0].data && m_recorded.numLipSyncData < 2) {
        RecordedChanges::LipSync& entry = entries[m_recorded.numLipSyncData++];
        entry.source = session;
        memcpy(entry.data, data, length);
        entry.length = length;
    }
    m_module->queue(this);
}

// The last value before a pass wins: mute then unmute leaves videoMuted false with
// videoMutedChanged true, which the worker can tell from no event at all.
void MediaSessionChanges::cameraMuted(bool muted) {
    VnNamedMutexLock hold(m_module->changesMutex);
    if (m_destroyScheduled) return;
    m_recorded.videoMuted = muted;
    m_recorded.videoMutedChanged = true;
    m_module->queue(this);
}

void MediaSessionChanges::microphoneMuted(bool muted) {
    VnNamedMutexLock hold(m_module->changesMutex);
    if (m_destroyScheduled) return;
    m_recorded.audioMuted = muted;
    m_recorded.audioMutedChanged = true;
    m_module->queue(this);
}

void MediaSessionChanges::audioEcho(bool echo) {
    VnNamedMutexLock hold(m_module->changesMutex);
    if (m_destroyScheduled) return;
    m_recorded.audioEcho = echo;
    m_recorded.audioEchoChanged = true;
    m_module->queue(this);
}

bool MediaSessionChanges::fromBridge(const char* from, size_t fromLength) const {
    return ::Xmpp::isExpectedSender(from, fromLength, m_bridgeJid.data(), m_bridgeJid.size());
}

// Takes ownership of the description; an earlier answer not yet taken by the worker is destroyed
// and replaced.
void MediaSessionChanges::recordAnswer(SessionDescription* description) {
    SessionDescription::destroy(m_recorded.answerDescription);
    m_recorded.answerDescription = description;
    m_recorded.answer = true;
    m_recorded.offerResultCode = 0;
    m_module->queue(this);
}

void MediaSessionChanges::recordMediaFailure() {
    m_recorded.mediaFailure = true;
    m_recorded.offerResultCode = 0;
    m_module->queue(this);
}

void MediaSessionChanges::recordBridgeSelection(const VnMediaMessages::StreamSelectionList& list) {
    m_recorded.selection = list;
    if (m_recorded.selection.count > VnMediaMessages::kMaxStreams)
        m_recorded.selection.count = VnMediaMessages::kMaxStreams;
    m_recorded.bridgeSelection = true;
    m_module->queue(this);
}

void MediaSessionChanges::recordOfferResult(int32_t code) {
    m_recorded.offerResult = true;
    m_recorded.offerResultCode = code;
    m_module->queue(this);
}

// True means destruction is scheduled, even if more responses are awaited. With two awaited, the
// first leaves the count at 1 and the object alive; the second reaches 0 and deletes it. After
// true, callers must not touch members.
bool MediaSessionChanges::responseArrived() {
    --m_awaitedResponses;
    if (!m_destroyScheduled) return false;
    if (m_awaitedResponses <= 0) delete this;
    return true;
}

void MediaSessionChanges::offerAnswered(uint32_t code) {
    // The object may end inside; the module state must outlive the lock.
    const std::shared_ptr<ModuleState> module = m_module;
    VnNamedMutexLock hold(module->changesMutex);
    // A time-out counts as an answer too: the next offer may go out.
    ++m_recorded.offerResponses;
    if (responseArrived()) return;
    m_recorded.offerResult = true;
    m_recorded.offerResultCode = static_cast<int32_t>(code);
    m_module->queue(this);
}

// The local shared_ptr is declared before the lock and so is released after it: if responseArrived
// deletes this object, the mutex still exists when it is unlocked. The counters are updated first
// because the members may be gone afterwards.
void MediaSessionChanges::requestAnswered(KIND kind, uint32_t code) {
    const std::shared_ptr<ModuleState> module = m_module;
    VnNamedMutexLock hold(module->changesMutex);
    const bool timedOut = code == ::Xmpp::STANZA_ERROR_NO_RESPONSE;
    switch (kind) {
        case KIND_ADVERTISEMENT:
            ++m_recorded.advertisementResponses;
            if (timedOut) m_recorded.advertisementTimedOut = true;
            break;
        case KIND_SELECTION:
            ++m_recorded.selectionResponses;
            if (timedOut) m_recorded.selectionTimedOut = true;
            break;
        case KIND_CONFIGURATION:
            ++m_recorded.configureResponses;
            if (timedOut) m_recorded.configurationTimedOut = true;
            break;
    }
    if (responseArrived()) return;
    if (code == static_cast<uint32_t>(kRequestRefused)) m_recorded.failure24 = true;
    m_module->queue(this);
}

void MediaSessionChanges::OfferResponseHandler::success() {
    m_owner->offerAnswered(0);
}

void MediaSessionChanges::OfferResponseHandler::failure(uint32_t code) {
    m_owner->offerAnswered(code);
}

}  // namespace VnControl
}  // namespace ClientCore
