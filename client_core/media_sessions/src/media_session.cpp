/*
 * Runs the media sessions between this client and its bridge, one per pair of GUID and stream.
 * Media objects and request responses only record what happened in a session's
 * MediaSessionChanges; the worker later takes each record in runPass and applies it to the
 * session. Offers, advertisements, selections and configurations each have at most one request
 * awaiting its response, and newer content waits behind a pending flag. The last three also wait
 * for the bridge's first answer. sessionsMutex guards the sessions and is taken before
 * changesMutex, which guards the records; the device directory is read before either.
 */
#include "client_core/media_sessions/media_session.h"

#include <cstring>

#include "client_core/media_sessions/media_requesters.h"
#include "client_core/media_sessions/src/media_session_changes.h"
#include "common/session_description/sdp.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace VnControl {

namespace {

constexpr uint8_t kLayoutVersion = 4;
// Stands in the advertisement while controlMuxIdPresent is false.
constexpr uint32_t kNoControlMuxId = 255;
constexpr size_t kSdpDumpSize = 4096;

// Tries again until creation succeeds with a GUID that is not null. A null GUID means "not
// advertised" in this code, so it must not become the name of a stream.
vn_guid freshGuid() {
    vn_guid guid{};
    while (vn_guid_create(&guid) != 0 || vn_guid_null(&guid)) {
    }
    return guid;
}

bool sameGuid(const vn_guid& a, const vn_guid& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Null gives an empty text, and the result is always terminated. A text of 300 characters keeps
// its first 255, and the terminator goes to field[255].
void copyText(char (&field)[256], const char* text) {
    const size_t n = text ? strnlen(text, sizeof field - 1) : 0;
    if (n) memcpy(field, text, n);
    field[n] = 0;
}

// Leaves out mediaInfoFlags and layoutVersion: listOf fills them from the module and a constant,
// so they say nothing about what was requested.
bool sameConfiguration(const VnMediaMessages::SelectedStreamConfiguration& a,
                       const VnMediaMessages::SelectedStreamConfiguration& b) {
    return a.displayWidth == b.displayWidth && a.displayHeight == b.displayHeight &&
           a.aspectWidth == b.aspectWidth && a.aspectHeight == b.aspectHeight &&
           a.layout == b.layout;
}

}  // namespace

// Sessions are made with new, kept as plain pointers in ModuleState::sessions and ended through
// destroyLocked. The public overrides, getGuid aside, take sessionsMutex themselves; the private
// methods rely on their caller holding it, except farEndInfo, which must run before it is taken.
class MediaSession : public MediaSessionInterface {
public:
    MediaSession(const std::shared_ptr<ModuleState>& module, const SessionKey& key,
                 const MediaSessionParameters& parameters, const char* serverJid,
                 FarEndStreamDirectory* directory, MediaSessionEventHandler* handler,
                 Media::MediaFactoryInterface* factory);
    ~MediaSession() override;
    // sessionsMutex held: makes the media objects; false when one failed.
    bool construct(uintptr_t creationValue);

    void getGuid(vn_guid* out) override { *out = m_guid; }
    void reoffer() override;
    void updateParameters(const MediaSessionParameters& parameters) override;
    void setStatusFlags(uint32_t type) override;
    void renewPresentationStream() override;
    bool advertiseStreams(bool audio, bool mainVideo, bool extendedVideo) override;
    bool isKnownStream(const vn_guid& stream) override;
    void getStreamsPresent(bool* audio, bool* mainVideo, bool* extendedVideo) override;
    bool selectStreams(const StreamRequest* requests, uint32_t* handles, uint32_t count) override;
    bool selectDeviceStreams() override;
    bool configureStreams(const StreamRequest* requests, uint32_t count) override;
    void clearStreamSelection() override;
    void sendDtmf(const char* digits) override;
    bool isIdle() override;
    void destroy(bool sendClose) override;
    void dump(TextWriter* writer) override;

    // ---- sessionsMutex held ----
    void applyChanges(RecordedChanges& changes);
    void withdrawLocked();
    void destroyLocked(bool sendClose);

private:
    // The values index the three-element arrays of selected and received streams. The multiplex
    // IDs that updateSelection gives out are one higher: audio 1, main video 2, extended video 3.
    enum STREAM : uint32_t { STREAM_AUDIO = 0, STREAM_MAIN_VIDEO = 1, STREAM_EXTENDED_VIDEO = 2 };

    // Advertisements, selections and configurations are held back until this is true.
    bool answered() const { return m_remote != nullptr; }
    // Every RTP session has its candidates (an offer can be made).
    bool allGathered() const {
        return m_audioGathered && m_videoGathered && (!m_contentAudioRtp || m_contentAudioGathered);
    }
    // The RTP sessions in the order descriptions are applied to them: audio,
    // video, then the content's audio when there is one. Answers the count.
    uint32_t rtpSessions(Media::RtpSessionInterface* (&out)[3]) const;
    bool constructContentSound(uintptr_t creationValue);
    // The content's sound goes out while the presentation is selected.
    void setContentSoundTransmit(bool selected);
    // Before the first offer both counts are 0 and equal, so the first test is what keeps a status
    // from going out ahead of any offer.
    bool offersSettled() const { return m_offersSent > 0 && m_offersSent == m_offerResponses; }
    // Raises the awaited responses and *sent, runs send; gives both back when
    // nothing was sent.
    template <class Send>
    bool sendCounted(uint32_t* sent, bool awaited, Send send);
    void makeOffer();
    VnMediaMessages::SessionOffer offerData(SessionDescription* description) const;
    void sendStatusIfSettled();
    void sendAdvertisement();
    void sendSelection();
    void sendConfiguration();
    bool updateAdvertisement(bool audio, bool mainVideo, bool extendedVideo);
    bool updateSelection(const VnMediaMessages::StreamSelectionList& list, uint32_t* handles,
                         const VnControlMessages::ResourceInfo* farEnd);
    void configureLocked(const StreamRequest* requests, uint32_t count);
    VnMediaMessages::StreamSelectionList listOf(const StreamRequest* requests,
                                                uint32_t count) const;
    bool farEndInfo(VnControlMessages::ResourceInfo* out, bool* hasEntry);
    void programReceiver(STREAM stream, uint32_t multiplexId,
                         const VnMediaMessages::AdvertisedMedia& far);
    void setTransmit(STREAM stream, bool selected, uint32_t multiplexId);
    void applyBridgeSelection(const VnMediaMessages::StreamSelectionList& list);
    void applyAnswer(SessionDescription* description);
    void applyResponses(const RecordedChanges& changes);
    void applyStatus(const RecordedChanges& changes);
    void recordOutcome(int32_t code);
    void writeDescription(TextWriter* writer, const SessionDescription* description);
    void writeStatistics(TextWriter* writer, Media::AudioSessionInterface* audio,
                         Media::VideoSessionInterface* video);

    // Shared, so the mutexes and maps used by the destructor exist for as long as the session
    // does.
    const std::shared_ptr<ModuleState> m_module;
    const SessionKey m_key;
    SessionDescription* m_local = nullptr;
    const vn_guid m_guid;
    Media::RtpSessionInterface* m_audioRtp = nullptr;
    Media::RtpSessionInterface* m_videoRtp = nullptr;
    Media::AudioSessionInterface* m_audio = nullptr;
    // The name under which this client advertises its audio. The bridge uses the same GUID to
    // select it, and the two video GUIDs work alike.
    vn_guid m_audioStream{};
    Media::VideoSessionInterface* m_mainVideo = nullptr;
    vn_guid m_mainVideoStream{};
    Media::VideoSessionInterface* m_extendedVideo = nullptr;  // null when content only
    vn_guid m_extendedVideoStream{};
    // The content's sound (null unless asked for and not content only).
    Media::RtpSessionInterface* m_contentAudioRtp = nullptr;
    Media::AudioSessionInterface* m_contentAudio = nullptr;
    bool m_contentAudioGathered = false;
    char m_clientName[256] = {};
    char m_clientVersion[256] = {};
    ::Xmpp::CommonInterface* const m_stream;  // not owned
    char m_serverJid[256] = {};
    FarEndStreamDirectory* const m_directory;  // not owned; may be null
    MediaSessionChanges* m_changes = nullptr;  // lives on after the session while awaited
    // What is wanted from the far end now, whether or not the bridge has been told. The flag below
    // is set while it still has to be sent.
    VnMediaMessages::StreamSelectionList m_selection{};
    bool m_selectionPending = false;
    VnMediaMessages::ClientStreamAdvertisement m_advertisement{};
    bool m_advertisementPending = false;
    VnMediaMessages::StreamConfigurationList m_configuration{};
    bool m_configurationPending = false;
    bool m_offerPending = false;
    SessionDescription* m_remote = nullptr;
    bool m_audioGathered = false, m_audioIceComplete = false;
    bool m_videoGathered = false, m_videoIceComplete = false;
    uint32_t m_transmitBandwidth;
    uint32_t m_receiveBandwidth;
    const bool m_contentOnly;
    const bool m_contentSound;
    VnMediaMessages::MediaSessionStatus m_status{};
    // For these kinds, sent equal to responses means that no request is in flight. A request that
    // could not be sent is taken off the sent count again.
    uint32_t m_offersSent = 0, m_offerResponses = 0, m_answersReceived = 0;
    uint32_t m_selectionsSent = 0, m_selectionResponses = 0, m_selectionsReceived = 0;
    uint32_t m_advertisementsSent = 0, m_advertisementResponses = 0;
    uint32_t m_configuresSent = 0, m_configureResponses = 0, m_configuresReceived = 0;
    // Time-outs in a row per kind (advertisement, selection, configuration).
    uint32_t m_timeoutRetries[3] = {};
    MediaSessionEventHandler* const m_handler;      // not owned; may be null
    Media::MediaFactoryInterface* const m_factory;  // not owned
};

// ---- construction and destruction -----------------------------------------

MediaSession::MediaSession(const std::shared_ptr<ModuleState>& module, const SessionKey& key,
                           const MediaSessionParameters& parameters, const char* serverJid,
                           FarEndStreamDirectory* directory, MediaSessionEventHandler* handler,
                           Media::MediaFactoryInterface* factory)
    : m_module(module),
      m_key(key),
      m_guid(key.guid),
      m_stream(key.stream),
      m_directory(directory),
      m_transmitBandwidth(parameters.transmitBandwidth),
      m_receiveBandwidth(parameters.receiveBandwidth),
      m_contentOnly(parameters.contentOnly),
      m_contentSound(parameters.contentSound && !parameters.contentOnly),
      m_handler(handler),
      m_factory(factory) {
    // Counted here and taken back in destroyLocked, which compares the count with the size of the
    // session map.
    ++m_module->numExistingSessions;
    copyText(m_clientName, parameters.clientName);
    copyText(m_clientVersion, parameters.clientVersion);
    copyText(m_serverJid, serverJid);
    // Made before the media objects, because construct passes it to them as their event handler.
    // It also owns the response handlers for the requests.
    m_changes = new MediaSessionChanges(m_module, key, m_serverJid);
    m_changes->m_session = this;
    {
        // From here on a bridge request with this key finds the change object, even though the
        // media objects do not exist yet.
        VnNamedMutexLock hold(m_module->changesMutex);
        m_module->changes[key] = m_changes;
    }
    m_selection.clear();
    m_selection.source = m_guid;
    m_advertisement.destination = m_guid;
    m_advertisement.extendedVideo.controlMuxId = kNoControlMuxId;
    m_configuration.clear();
    m_configuration.source = m_guid;
}

// Stops at the first object that cannot be made and leaves the earlier ones in their members. The
// caller then destroys the session, and the destructor frees those that are not null. Each RTP
// session comes before the audio or video session that runs on it.
bool MediaSession::construct(uintptr_t creationValue) {
    if (!m_factory) return false;
    Media::RtpSessionParameters audioParameters;
    m_audioRtp = m_factory->createRtpSession(audioParameters, m_changes, creationValue);
    if (!m_audioRtp) return false;
    m_audioStream = freshGuid();
    m_audio = m_factory->createAudioSession(m_audioRtp, m_changes, creationValue);
    if (!m_audio) return false;
    Media::RtpSessionParameters videoParameters;
    videoParameters.video = true;
    // The video session probes the path's bandwidth ("X-BW") and announces
    // what it can receive in its description.
    videoParameters.estimateBandwidth = true;
    videoParameters.transmitBandwidth = m_transmitBandwidth;
    videoParameters.receiveBandwidth = m_receiveBandwidth;
    m_videoRtp = m_factory->createRtpSession(videoParameters, m_changes, creationValue);
    if (!m_videoRtp) return false;
    m_mainVideoStream = freshGuid();
    Media::VideoSessionParameters main;
    main.rtpSession = m_videoRtp;
    // In a content-only session the main video itself carries the content, and no extended video
    // is made.
    main.sendContent = m_contentOnly;
    main.directOutput = !m_module->bitmapRendering;
    m_mainVideo = m_factory->createVideoSession(main, m_changes, creationValue);
    if (!m_mainVideo) return false;
    if (!m_contentOnly) {
        m_extendedVideoStream = freshGuid();
        // Copied from main, so both videos run over the same RTP session, m_videoRtp. Multiplex
        // IDs tell them apart.
        Media::VideoSessionParameters extended = main;
        extended.sendContent = true;
        // Without an event handler, so nothing from the extended video session is recorded as a
        // change.
        m_extendedVideo = m_factory->createVideoSession(extended, nullptr, creationValue);
        if (!m_extendedVideo) return false;
    }
    if (m_contentSound && !constructContentSound(creationValue)) return false;
    m_status.session = m_guid;
    m_status.type = VnMediaMessages::SESSION_STATUS_FULL;
    // The starting values only; later mute changes arrive as recorded changes and go through
    // applyStatus.
    m_status.audioMuted = m_factory->isMicrophoneMuted();
    m_status.videoMuted = m_factory->isCameraMuted();
    return true;
}

// Counts as made only when the transmitter could also be switched to the shared sound; otherwise
// the whole session fails.
bool MediaSession::constructContentSound(uintptr_t creationValue) {
    Media::RtpSessionParameters parameters;
    m_contentAudioRtp = m_factory->createRtpSession(parameters, m_changes, creationValue);
    if (!m_contentAudioRtp) return false;
    // No event handler: the microphone's mute and volume are not its own.
    m_contentAudio = m_factory->createAudioSession(m_contentAudioRtp, nullptr, creationValue);
    if (!m_contentAudio) return false;
    bool switched = false;
    // The pattern used throughout: a lock call that returns an object must be followed by
    // unlockMedia, and one that returns null must not.
    if (Media::TxAudioInterface* tx = m_factory->lockAudioTx(m_contentAudio)) {
        switched = tx->sendShareSound();
        m_factory->unlockMedia();
    }
    return switched;
}

uint32_t MediaSession::rtpSessions(Media::RtpSessionInterface* (&out)[3]) const {
    // The third place is filled even when it is null, so callers have to go by the returned count.
    out[0] = m_audioRtp;
    out[1] = m_videoRtp;
    out[2] = m_contentAudioRtp;
    return m_contentAudioRtp ? 3 : 2;
}

// Runs with sessionsMutex held. Audio and video sessions go first, because they use the RTP
// sessions destroyed after them. Each pointer is tested since construct may have stopped halfway.
MediaSession::~MediaSession() {
    SessionDescription::destroy(m_local);
    SessionDescription::destroy(m_remote);
    if (m_factory) {
        if (m_audio) m_factory->destroyAudioSession(m_audio);
        if (m_mainVideo) m_factory->destroyVideoSession(m_mainVideo);
        if (m_extendedVideo) m_factory->destroyVideoSession(m_extendedVideo);
        if (m_contentAudio) m_factory->destroyAudioSession(m_contentAudio);
        if (m_audioRtp) m_factory->destroyRtpSession(m_audioRtp);
        if (m_videoRtp) m_factory->destroyRtpSession(m_videoRtp);
        if (m_contentAudioRtp) m_factory->destroyRtpSession(m_contentAudioRtp);
    }
    // The media objects are gone, so no producer can reach the change object
    // any more; it stays only for the responses it still awaits.
    VnNamedMutexLock hold(m_module->changesMutex);
    // The entry goes only if it still points to this change object, because the constructor
    // overwrites whatever stands under its key.
    auto entry = m_module->changes.find(m_key);
    if (entry != m_module->changes.end() && entry->second == m_changes)
        m_module->changes.erase(entry);
    // Cleared and taken out of pending under the same lock, so runPass cannot pick up the object
    // and reach a session that is going away.
    m_changes->m_session = nullptr;
    m_module->pending.erase(m_changes);
    // Requests in flight still point to handlers inside the change object, so it may be deleted
    // only when none is awaited. With two responses outstanding it stays, marked for destruction,
    // and just drops what it had recorded.
    if (m_changes->m_awaitedResponses <= 0) {
        delete m_changes;
    } else {
        m_changes->m_destroyScheduled = true;
        m_changes->clearRecorded();
    }
    m_changes = nullptr;
}

void MediaSession::destroy(bool sendClose) {
    // The session is gone when destroyLocked returns, so no member may be used after it. The lock
    // itself refers to a mutex in ModuleState, which the module still holds.
    VnNamedMutexLock hold(m_module->sessionsMutex);
    destroyLocked(sendClose);
}

void MediaSession::destroyLocked(bool sendClose) {
    // A session offer without a description tells the bridge that the session is closing. It has
    // no handler, so the change object awaits nothing for it.
    if (sendClose) {
        VnMediaMessages::SessionOffer close = offerData(nullptr);
        ++m_offersSent;
        sendSessionOffer(close, nullptr, m_stream, m_serverJid);
    }
    --m_module->numExistingSessions;
    // Erased while m_key still exists, and before the check below compares the two counts. A
    // mismatch is only logged.
    m_module->sessions.erase(m_key);
    if (m_module->numExistingSessions != m_module->sessions.size())
        vn_stdout_printf("Assertion failed: numExistingSessions == mediaSessions.size()\n");
    delete this;
}

// ---- sending ---------------------------------------------------------------

template <class Send>
bool MediaSession::sendCounted(uint32_t* sent, bool awaited, Send send) {
    // Counted before sending, so that a response arriving before send returns already finds itself
    // expected. With 3 sent and 3 answered, success leaves 4 and 3, which holds back the next
    // request of that kind; failure returns to 3 and 3.
    if (awaited) {
        VnNamedMutexLock hold(m_module->changesMutex);
        ++m_changes->m_awaitedResponses;
    }
    ++*sent;
    if (send()) return true;
    // Nothing went out, so nothing will answer: the kind stays usable.
    --*sent;
    if (awaited) {
        VnNamedMutexLock hold(m_module->changesMutex);
        --m_changes->m_awaitedResponses;
    }
    return false;
}

// The offer only borrows the description, which the session goes on owning. A null one makes the
// closing offer of destroyLocked.
VnMediaMessages::SessionOffer MediaSession::offerData(SessionDescription* description) const {
    VnMediaMessages::SessionOffer offer{};
    offer.resource = m_guid;
    memcpy(offer.clientName, m_clientName, sizeof offer.clientName);
    memcpy(offer.clientVersion, m_clientVersion, sizeof offer.clientVersion);
    if (m_factory) m_factory->getOfferOptions(&offer.latchVideoStreams, &offer.disableDtlsAes);
    offer.description = description;
    return offer;
}

// A failure found here is recorded like a response from the bridge, so the event handler hears of
// it from applyChanges and not from inside the call that made the offer.
void MediaSession::recordOutcome(int32_t code) {
    VnNamedMutexLock hold(m_module->changesMutex);
    m_changes->recordOfferResult(code);
}

void MediaSession::makeOffer() {
    // Only one offer is open at a time. With 2 sent and 1 answered the wish is just noted, and
    // applyResponses makes the offer when the second response is in; several such wishes end in
    // one offer.
    if (m_offersSent != m_offerResponses) {
        m_offerPending = true;
        return;
    }
    m_offerPending = false;
    // The content's sound is offered after the main audio.
    Media::AudioSessionInterface* audio[2] = {m_audio, m_contentAudio};
    // The extended video is not listed, as it shares the main video's RTP session.
    Media::VideoSessionInterface* video[1] = {m_mainVideo};
    SessionDescription* description =
        m_factory->createSessionDescription(audio, m_contentAudio ? 2 : 1, video, 1);
    // m_local has not been touched yet, so a failure here keeps the previous description.
    if (!description) {
        recordOutcome(kOfferNotSent);
        return;
    }
    description->bandwidth = m_receiveBandwidth;
    SessionDescription::destroy(m_local);
    m_local = description;
    Media::RtpSessionInterface* rtp[3];
    const uint32_t count = rtpSessions(rtp);
    // The local side takes up the description before the offer goes out, and so before an answer
    // to it can come.
    m_factory->applyLocalSessionDescription(m_local, rtp, count);
    const VnMediaMessages::SessionOffer offer = offerData(m_local);
    if (!sendCounted(&m_offersSent, true, [&] {
            return sendSessionOffer(offer, &m_changes->m_offerHandler, m_stream, m_serverJid);
        })) {
        // Refused by the stream or too long for its buffer: never sent cut.
        vn_stdout_printf("Session offer for %G not sent\n", &m_guid);
        recordOutcome(kOfferNotSent);
    }
}

// A status that cannot go out now is not lost: m_status keeps the newest values, and
// applyResponses calls this again once the last open offer is answered.
void MediaSession::sendStatusIfSettled() {
    if (offersSettled()) sendSessionStatus(m_status, m_stream, m_serverJid);
}

// Sends the advertisement as it stands now, so several changes made while an earlier one was in
// flight leave as one message.
void MediaSession::sendAdvertisement() {
    m_advertisementPending = false;
    sendCounted(&m_advertisementsSent, true, [&] {
        return sendStreamAdvertisement(m_advertisement, &m_changes->m_advertiseHandler, m_stream,
                                       m_serverJid);
    });
}

void MediaSession::sendSelection() {
    m_selectionPending = false;
    sendCounted(&m_selectionsSent, true, [&] {
        return sendStreamSelection(m_selection, &m_changes->m_requestHandler, m_stream,
                                   m_serverJid);
    });
}

// Sends the list that configureLocked has gathered, including entries merged while an earlier
// configuration was awaited.
void MediaSession::sendConfiguration() {
    m_configurationPending = false;
    sendCounted(&m_configuresSent, true, [&] {
        return sendStreamConfiguration(m_configuration, &m_changes->m_configureHandler, m_stream,
                                       m_serverJid);
    });
}

// ---- the interface ---------------------------------------------------------

void MediaSession::reoffer() {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    // The RTP sessions are restarted first, so the offer is made from their new state.
    m_factory->restartRtpSession(m_audioRtp);
    m_factory->restartRtpSession(m_videoRtp);
    if (m_contentAudioRtp) m_factory->restartRtpSession(m_contentAudioRtp);
    makeOffer();
    // The bridge is told both again, by whichever of applyResponses and applyAnswer first finds
    // the earlier ones answered. No configuration is needed, because the selection entries carry
    // it.
    m_advertisementPending = true;
    m_selectionPending = true;
}

void MediaSession::updateParameters(const MediaSessionParameters& parameters) {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    copyText(m_clientName, parameters.clientName);
    copyText(m_clientVersion, parameters.clientVersion);
    // The receive bandwidth is part of the description, so a change needs a new offer. While
    // candidates are still being gathered the first offer will pick up the new value by itself.
    if (parameters.receiveBandwidth != m_receiveBandwidth) {
        m_receiveBandwidth = parameters.receiveBandwidth;
        if (allGathered()) makeOffer();
    }
    // The transmit bandwidth concerns only the local video RTP session, and no offer is needed.
    if (parameters.transmitBandwidth != m_transmitBandwidth) {
        m_transmitBandwidth = parameters.transmitBandwidth;
        m_factory->setTransmitBandwidth(m_videoRtp, m_transmitBandwidth);
    }
}

void MediaSession::setStatusFlags(uint32_t type) {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    // Kept even when it cannot be sent yet, so that the next status carries it.
    m_status.type = type;
    sendStatusIfSettled();
}

void MediaSession::renewPresentationStream() {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    // A selection of the old GUID no longer matches the presentation. The advertisement still
    // holds the old one, so the next advertiseStreams that includes the presentation sees a change
    // and sends the new one.
    m_extendedVideoStream = freshGuid();
    if (!m_extendedVideo) return;
    // The presentation and its sound stop until the bridge selects the new stream.
    setContentSoundTransmit(false);
    if (Media::TxVideoInterface* tx = m_factory->lockVideoTx(m_extendedVideo)) {
        tx->setSend(false);
        m_factory->unlockMedia();
    }
}

bool MediaSession::updateAdvertisement(bool audio, bool mainVideo, bool extendedVideo) {
    // Starts with null GUIDs, so a stream that is not asked for counts as not advertised. The
    // extended video also needs its session to exist.
    VnMediaMessages::ClientStreamAdvertisement next{};
    next.destination = m_guid;
    if (audio) next.mainAudio.streamGuid = m_audioStream;
    if (mainVideo) next.mainVideo.streamGuid = m_mainVideoStream;
    if (extendedVideo && m_extendedVideo) next.extendedVideo.streamGuid = m_extendedVideoStream;
    next.extendedVideo.controlMuxIdPresent = false;
    next.extendedVideo.controlMuxId = kNoControlMuxId;
    // Compared by GUID, so repeating the same flags is no change, while a renewed presentation
    // stream is one.
    const bool changed =
        !sameGuid(next.mainAudio.streamGuid, m_advertisement.mainAudio.streamGuid) ||
        !sameGuid(next.mainVideo.streamGuid, m_advertisement.mainVideo.streamGuid) ||
        !sameGuid(next.extendedVideo.streamGuid, m_advertisement.extendedVideo.streamGuid);
    m_advertisement = next;
    if (m_extendedVideo) {
        if (Media::TxVideoInterface* tx = m_factory->lockVideoTx(m_extendedVideo)) {
            if (next.extendedVideo.controlMuxIdPresent)
                tx->setControlMuxId(next.extendedVideo.controlMuxId);
            else
                tx->clearControlMuxId();
            m_factory->unlockMedia();
        }
    }
    // A withdrawn stream stops at once, without waiting for the bridge to deselect it.
    if (vn_guid_null(&next.mainAudio.streamGuid)) setTransmit(STREAM_AUDIO, false, 0);
    if (vn_guid_null(&next.mainVideo.streamGuid)) setTransmit(STREAM_MAIN_VIDEO, false, 0);
    if (vn_guid_null(&next.extendedVideo.streamGuid)) setTransmit(STREAM_EXTENDED_VIDEO, false, 0);
    // New content gets its full number of retries after a time-out.
    if (changed) m_timeoutRetries[0] = 0;
    return changed;
}

bool MediaSession::advertiseStreams(bool audio, bool mainVideo, bool extendedVideo) {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    if (updateAdvertisement(audio, mainVideo, extendedVideo)) {
        // Sent at once only if the bridge has answered the session and no advertisement is in
        // flight; otherwise the flag leaves it to the worker's pass.
        if (answered() && m_advertisementResponses == m_advertisementsSent)
            sendAdvertisement();
        else
            m_advertisementPending = true;
    }
    return true;
}

// Known means selected from the far end at the moment; the client's own streams are not looked at.
bool MediaSession::isKnownStream(const vn_guid& stream) {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    for (uint32_t i = 0; i < m_selection.count; ++i) {
        if (sameGuid(m_selection.streams[i].streamGuid, stream)) return true;
    }
    return false;
}

void MediaSession::getStreamsPresent(bool* audio, bool* mainVideo, bool* extendedVideo) {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    *audio = !vn_guid_null(&m_advertisement.mainAudio.streamGuid);
    *mainVideo = !vn_guid_null(&m_advertisement.mainVideo.streamGuid);
    *extendedVideo = !vn_guid_null(&m_advertisement.extendedVideo.streamGuid);
}

VnMediaMessages::StreamSelectionList MediaSession::listOf(const StreamRequest* requests,
                                                          uint32_t count) const {
    // Keeps the first request for each stream and drops those past kMaxStreams. Requests for A, B
    // and A give A and B, with A in the size of its first display. Multiplex IDs stay 0 until
    // updateSelection gives them out.
    VnMediaMessages::StreamSelectionList list;
    list.clear();
    list.source = m_guid;
    for (uint32_t i = 0; i < count && list.count < VnMediaMessages::kMaxStreams; ++i) {
        // One stream is selected once, however many displays show it.
        bool duplicate = false;
        for (uint32_t j = 0; j < list.count; ++j)
            duplicate = duplicate || sameGuid(list.streams[j].streamGuid, requests[i].streamGuid);
        if (duplicate) continue;
        VnMediaMessages::StreamSelectionEntry& entry = list.streams[list.count++];
        entry.streamGuid = requests[i].streamGuid;
        entry.multiplexId = 0;
        entry.configuration.displayWidth = requests[i].displayWidth;
        entry.configuration.displayHeight = requests[i].displayHeight;
        // The display size also serves as the aspect ratio.
        entry.configuration.aspectWidth = requests[i].displayWidth;
        entry.configuration.aspectHeight = requests[i].displayHeight;
        entry.configuration.layout = requests[i].layout;
        entry.configuration.mediaInfoFlags = m_module->mediaInfo ? 1 : 0;
        entry.configuration.layoutVersion = kLayoutVersion;
    }
    return list;
}

bool MediaSession::farEndInfo(VnControlMessages::ResourceInfo* out, bool* hasEntry) {
    // hasEntry tells whether the directory has this session's device, and the result whether its
    // streams are known as well. Only a true result makes *out usable.
    bool hasInfo = false;
    *hasEntry = m_directory && m_directory->findResourceInfo(m_guid, &hasInfo, out);
    return *hasEntry && hasInfo;
}

void MediaSession::programReceiver(STREAM stream, uint32_t multiplexId,
                                   const VnMediaMessages::AdvertisedMedia& far) {
    // Multiplex ID 0 stops the receiver, and far is then not read. Callers pass
    // STREAM_EXTENDED_VIDEO only while that session exists.
    Media::RxMediaInterface* rx = nullptr;
    if (stream == STREAM_AUDIO)
        rx = m_factory->lockAudioRx(m_audio);
    else
        rx = m_factory->lockVideoRx(stream == STREAM_MAIN_VIDEO ? m_mainVideo : m_extendedVideo);
    if (!rx) return;
    if (multiplexId == 0) {
        rx->stopReceiving();
    } else {
        rx->setMultiplexId(multiplexId);
        if (far.controlMuxIdPresent)
            rx->setControlMuxId(far.controlMuxId);
        else
            rx->clearControlMuxId();
    }
    m_factory->unlockMedia();
}

bool MediaSession::updateSelection(const VnMediaMessages::StreamSelectionList& list,
                                   uint32_t* handles,
                                   const VnControlMessages::ResourceInfo* farEnd) {
    VnMediaMessages::StreamSelectionList next = list;
    // The order of streams does not matter: A, B against B, A is no change. Equal counts plus each
    // new stream found are enough, because listOf leaves no duplicates.
    bool changed = next.count != m_selection.count;
    for (uint32_t i = 0; i < next.count && !changed; ++i) {
        bool found = false;
        for (uint32_t j = 0; j < m_selection.count; ++j) {
            if (!sameGuid(next.streams[i].streamGuid, m_selection.streams[j].streamGuid)) continue;
            found = true;
            if (!sameConfiguration(next.streams[i].configuration,
                                   m_selection.streams[j].configuration))
                changed = true;
        }
        if (!found) changed = true;
    }
    bool received[3] = {false, false, false};
    // Each stream is matched with what the far end advertises, which fixes its multiplex ID and
    // its receiver. Audio gets no media handle, so its handle stays 0. A stream that matches
    // nothing remains in the list with ID 0; if farEnd is null, that goes for the whole list.
    for (uint32_t i = 0; i < next.count; ++i) {
        VnMediaMessages::StreamSelectionEntry& entry = next.streams[i];
        uint32_t handle = 0;
        if (farEnd) {
            if (!vn_guid_null(&farEnd->mainVideo.streamGuid) &&
                sameGuid(entry.streamGuid, farEnd->mainVideo.streamGuid)) {
                entry.multiplexId = 2;
                handle = m_factory->getMediaHandle(m_mainVideo);
                programReceiver(STREAM_MAIN_VIDEO, 2, farEnd->mainVideo);
                received[STREAM_MAIN_VIDEO] = true;
            } else if (m_extendedVideo && !vn_guid_null(&farEnd->extendedVideo.streamGuid) &&
                       sameGuid(entry.streamGuid, farEnd->extendedVideo.streamGuid)) {
                entry.multiplexId = 3;
                handle = m_factory->getMediaHandle(m_extendedVideo);
                programReceiver(STREAM_EXTENDED_VIDEO, 3, farEnd->extendedVideo);
                received[STREAM_EXTENDED_VIDEO] = true;
            } else if (!vn_guid_null(&farEnd->mainAudio.streamGuid) &&
                       sameGuid(entry.streamGuid, farEnd->mainAudio.streamGuid)) {
                entry.multiplexId = 1;
                programReceiver(STREAM_AUDIO, 1, farEnd->mainAudio);
                received[STREAM_AUDIO] = true;
            } else {
                vn_stdout_printf("Requesting a stream with unknown guid\n");
            }
        }
        if (handles) handles[i] = handle;
    }
    // Receivers without a matching stream are stopped, which is how an empty list ends reception
    // altogether.
    const VnMediaMessages::AdvertisedMedia none{};
    if (!received[STREAM_AUDIO]) programReceiver(STREAM_AUDIO, 0, none);
    if (!received[STREAM_MAIN_VIDEO]) programReceiver(STREAM_MAIN_VIDEO, 0, none);
    if (m_extendedVideo && !received[STREAM_EXTENDED_VIDEO])
        programReceiver(STREAM_EXTENDED_VIDEO, 0, none);
    // Stored even without a change, since the multiplex IDs may differ now that the far end's
    // streams are known. IDs alone do not count as a change.
    m_selection = next;
    if (changed) m_timeoutRetries[1] = 0;
    return changed;
}

bool MediaSession::selectStreams(const StreamRequest* requests, uint32_t* handles, uint32_t count) {
    // Clearing the selection, with count 0, needs no far-end data, so the directory is not asked.
    VnControlMessages::ResourceInfo info{};
    bool hasEntry = false;
    // The device list is read before the session lock (its lock comes first).
    const bool hasInfo = count != 0 && farEndInfo(&info, &hasEntry);
    VnNamedMutexLock hold(m_module->sessionsMutex);
    const VnMediaMessages::StreamSelectionList list = listOf(requests, count);
    // These handles follow the deduplicated list, not the requests, and have to be mapped back
    // below.
    uint32_t listHandles[VnMediaMessages::kMaxStreams] = {};
    const bool changed = updateSelection(list, listHandles, hasInfo ? &info : nullptr);
    // Every request gets the handle of its stream (a stream shown twice too;
    // a stream beyond the three that fit gets none).
    for (uint32_t i = 0; handles && i < count; ++i) {
        // Requests for A, B and A thus receive the handles of A, B and A again, although the list
        // holds two entries. 0 stands for no handle.
        handles[i] = 0;
        for (uint32_t j = 0; j < m_selection.count; ++j) {
            if (sameGuid(m_selection.streams[j].streamGuid, requests[i].streamGuid))
                handles[i] = listHandles[j];
        }
    }
    if (changed) {
        if (answered() && m_selectionResponses == m_selectionsSent)
            sendSelection();
        else
            m_selectionPending = true;
    }
    return true;
}

bool MediaSession::selectDeviceStreams() {
    // Selects the device's main audio and main video, without an extended video. The directory is
    // read before sessionsMutex, as in selectStreams.
    VnControlMessages::ResourceInfo info{};
    bool hasEntry = false;
    const bool hasInfo = farEndInfo(&info, &hasEntry);
    // False means the device is not in the directory, and the selection is left alone. A device
    // whose streams are not known yet gives an empty selection and true.
    if (!hasEntry) return false;
    StreamRequest requests[2];
    uint32_t count = 0;
    if (hasInfo && !vn_guid_null(&info.mainAudio.streamGuid))
        requests[count++].streamGuid = info.mainAudio.streamGuid;
    if (hasInfo && !vn_guid_null(&info.mainVideo.streamGuid))
        requests[count++].streamGuid = info.mainVideo.streamGuid;
    VnNamedMutexLock hold(m_module->sessionsMutex);
    const VnMediaMessages::StreamSelectionList list = listOf(requests, count);
    if (updateSelection(list, nullptr, hasInfo ? &info : nullptr)) {
        if (answered() && m_selectionResponses == m_selectionsSent)
            sendSelection();
        else
            m_selectionPending = true;
    }
    return true;
}

void MediaSession::configureLocked(const StreamRequest* requests, uint32_t count) {
    const VnMediaMessages::StreamSelectionList asked = listOf(requests, count);
    VnMediaMessages::StreamConfigurationList list;
    list.clear();
    list.source = m_guid;
    for (uint32_t i = 0; i < asked.count; ++i) {
        // Only streams that are already selected can be configured; others are passed over.
        for (uint32_t j = 0; j < m_selection.count; ++j) {
            if (!sameGuid(m_selection.streams[j].streamGuid, asked.streams[i].streamGuid)) continue;
            // The selection takes the values too, so a later selection with the same sizes is no
            // change, and one that is sent again carries them.
            m_selection.streams[j].configuration = asked.streams[i].configuration;
            list.streams[list.count].streamGuid = asked.streams[i].streamGuid;
            list.streams[list.count++].configuration = asked.streams[i].configuration;
            break;
        }
    }
    if (m_selectionPending) return;  // the waiting selection carries the values
    // A configuration still waiting is merged stream by stream. If A at 640 waits and A at 1280
    // and B arrive, A at 1280 and B are sent. Replacing the list instead would lose streams named
    // only in the earlier call.
    if (m_configurationPending) {
        for (uint32_t i = 0; i < list.count; ++i) {
            bool replaced = false;
            for (uint32_t j = 0; j < m_configuration.count && !replaced; ++j) {
                if (sameGuid(m_configuration.streams[j].streamGuid, list.streams[i].streamGuid)) {
                    m_configuration.streams[j] = list.streams[i];
                    replaced = true;
                }
            }
            if (!replaced && m_configuration.count < VnMediaMessages::kMaxStreams)
                m_configuration.streams[m_configuration.count++] = list.streams[i];
        }
    } else {
        m_configuration = list;
    }
    // The retries start afresh, as they do for a new advertisement or selection.
    m_timeoutRetries[2] = 0;
    if (answered() && m_configuresSent == m_configureResponses)
        sendConfiguration();
    else
        m_configurationPending = true;
}

bool MediaSession::configureStreams(const StreamRequest* requests, uint32_t count) {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    configureLocked(requests, count);
    return false;
}

void MediaSession::withdrawLocked() {
    // Both updates act locally at once: the empty selection stops the receivers and the empty
    // advertisement stops the transmitters. The bridge is told now or, if a request is in flight,
    // later.
    VnMediaMessages::StreamSelectionList empty;
    empty.clear();
    empty.source = m_guid;
    if (updateSelection(empty, nullptr, nullptr)) {
        if (answered() && m_selectionResponses == m_selectionsSent)
            sendSelection();
        else
            m_selectionPending = true;
    }
    if (updateAdvertisement(false, false, false)) {
        if (answered() && m_advertisementResponses == m_advertisementsSent)
            sendAdvertisement();
        else
            m_advertisementPending = true;
    }
}

void MediaSession::clearStreamSelection() {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    withdrawLocked();
}

void MediaSession::sendDtmf(const char* digits) {
    if (!digits || !digits[0]) return;
    VnNamedMutexLock hold(m_module->sessionsMutex);
    // The digits go through the audio RTP session if it takes them. If it does not, or the
    // transmitter cannot be locked, they go to the bridge as a message, so they are not sent both
    // ways.
    bool carried = false;
    if (Media::TxAudioInterface* tx = m_factory->lockAudioTx(m_audio)) {
        carried = tx->sendDtmf(digits);
        m_factory->unlockMedia();
    }
    // The RTP session cannot carry them (yet): the bridge plays them.
    if (!carried) sendDtmfData(m_guid, digits, m_stream, m_serverJid);
}

bool MediaSession::isIdle() {
    // Looks at what is wanted now. A withdrawal that still waits to be sent does not keep the
    // session from being idle.
    VnNamedMutexLock hold(m_module->sessionsMutex);
    return m_selection.count == 0 && vn_guid_null(&m_advertisement.mainAudio.streamGuid) &&
           vn_guid_null(&m_advertisement.mainVideo.streamGuid) &&
           vn_guid_null(&m_advertisement.extendedVideo.streamGuid);
}

// ---- the worker's side -----------------------------------------------------

void MediaSession::setTransmit(STREAM stream, bool selected, uint32_t multiplexId) {
    // The content's sound follows the presentation. A multiplex ID counts as selected here, just
    // as it starts sending below.
    if (stream == STREAM_EXTENDED_VIDEO) setContentSoundTransmit(selected || multiplexId != 0);
    Media::TxMediaInterface* tx = nullptr;
    if (stream == STREAM_AUDIO)
        tx = m_factory->lockAudioTx(m_audio);
    else if (stream == STREAM_MAIN_VIDEO)
        tx = m_factory->lockVideoTx(m_mainVideo);
    else if (m_extendedVideo)
        tx = m_factory->lockVideoTx(m_extendedVideo);
    // Null also when there is no extended video, so callers need not test for it.
    if (!tx) return;
    // An ID other than 0 starts sending whatever selected says; with 0 the flag decides.
    if (multiplexId != 0)
        tx->sendWithMultiplexId(multiplexId);
    else
        tx->setSend(selected);
    m_factory->unlockMedia();
}

void MediaSession::setContentSoundTransmit(bool selected) {
    if (!m_contentAudio) return;
    // Its own RTP session: no multiplex key to send with.
    if (Media::TxAudioInterface* tx = m_factory->lockAudioTx(m_contentAudio)) {
        tx->setSend(selected);
        m_factory->unlockMedia();
    }
}

void MediaSession::applyBridgeSelection(const VnMediaMessages::StreamSelectionList& list) {
    ++m_selectionsReceived;
    // Streams the bridge does not name stay false and are switched off below. If only main video
    // is listed, with ID 2, then audio stops, main video sends with multiplex ID 2 and the
    // extended video stops.
    bool selected[3] = {false, false, false};
    uint32_t ids[3] = {0, 0, 0};
    for (uint32_t i = 0; i < list.count && i < VnMediaMessages::kMaxStreams; ++i) {
        const VnMediaMessages::StreamSelectionEntry& entry = list.streams[i];
        STREAM stream;
        // Only advertised streams can be selected. An entry that arrives late, after its stream
        // was withdrawn, matches nothing and is skipped.
        if (!vn_guid_null(&m_advertisement.mainAudio.streamGuid) &&
            sameGuid(entry.streamGuid, m_audioStream))
            stream = STREAM_AUDIO;
        else if (!vn_guid_null(&m_advertisement.mainVideo.streamGuid) &&
                 sameGuid(entry.streamGuid, m_mainVideoStream))
            stream = STREAM_MAIN_VIDEO;
        else if (!vn_guid_null(&m_advertisement.extendedVideo.streamGuid) &&
                 sameGuid(entry.streamGuid, m_extendedVideoStream))
            stream = STREAM_EXTENDED_VIDEO;
        else
            continue;
        selected[stream] = true;
        ids[stream] = entry.multiplexId;
    }
    // The event handler may refuse by returning false, and what is being sent then stays as it
    // was.
    if (m_handler && !m_handler->streamsSelected(selected[0], selected[1], selected[2])) return;
    setTransmit(STREAM_AUDIO, selected[0], ids[0]);
    setTransmit(STREAM_MAIN_VIDEO, selected[1], ids[1]);
    if (m_extendedVideo) setTransmit(STREAM_EXTENDED_VIDEO, selected[2], ids[2]);
}

void MediaSession::applyAnswer(SessionDescription* description) {
    ++m_answersReceived;
    // Takes ownership of the description and frees the one before. A null description makes
    // answered() false again.
    SessionDescription::destroy(m_remote);
    m_remote = description;
    Media::RtpSessionInterface* rtp[3];
    const uint32_t count = rtpSessions(rtp);
    m_factory->applyRemoteSessionDescription(m_remote, rtp, count);
    if (!m_remote) return;  // still unanswered: pending content keeps waiting
    const bool anyAdvertised = !vn_guid_null(&m_advertisement.mainAudio.streamGuid) ||
                               !vn_guid_null(&m_advertisement.mainVideo.streamGuid) ||
                               !vn_guid_null(&m_advertisement.extendedVideo.streamGuid);
    // An empty advertisement is not sent from here, and neither is an empty selection below; their
    // pending flags stay set.
    if (anyAdvertised && m_advertisementPending && m_advertisementResponses == m_advertisementsSent)
        sendAdvertisement();
    if (m_selection.count > 0 && m_selectionPending && m_selectionResponses == m_selectionsSent)
        sendSelection();
}

void MediaSession::applyResponses(const RecordedChanges& changes) {
    // Remembered before the counts grow, so that the change to "all answered" can be seen below.
    const bool offersWereSettled = m_offersSent == m_offerResponses;
    m_offerResponses += static_cast<uint32_t>(changes.offerResponses);
    m_advertisementResponses += static_cast<uint32_t>(changes.advertisementResponses);
    m_selectionResponses += static_cast<uint32_t>(changes.selectionResponses);
    m_configureResponses += static_cast<uint32_t>(changes.configureResponses);
    // A request that timed out is sent again, a few times in a row at most.
    const bool timedOut[3] = {changes.advertisementTimedOut, changes.selectionTimedOut,
                              changes.configurationTimedOut};
    bool* pending[3] = {&m_advertisementPending, &m_selectionPending, &m_configurationPending};
    for (int kind = 0; kind < 3; ++kind) {
        if (!timedOut[kind]) continue;
        // Marking the content as pending is enough to repeat it, because the sends at the end of
        // this method pick it up. At the limit it is left alone until new content resets the
        // counter.
        if (m_timeoutRetries[kind] < kMaxTimeoutRetries) {
            ++m_timeoutRetries[kind];
            *pending[kind] = true;
        }
    }
    if (m_offersSent == m_offerResponses) {
        // A waiting offer comes before the status, since it opens a new exchange that would hold
        // the status back. With 2 sent and 1 answered, one more response settles them, and the
        // status goes out only if no offer waits.
        if (m_offerPending)
            makeOffer();
        else if (!offersWereSettled)
            sendStatusIfSettled();
    }
    if (answered() && m_answersReceived > 0) {
        if (m_advertisementPending && m_advertisementResponses == m_advertisementsSent)
            sendAdvertisement();
        // If the selection goes out first, it already carries the sizes stored by configureLocked.
        if (m_selectionPending && m_selectionResponses == m_selectionsSent) sendSelection();
        if (m_configurationPending && m_configureResponses == m_configuresSent) sendConfiguration();
    }
}

void MediaSession::applyStatus(const RecordedChanges& changes) {
    // A recorded value that equals the current one sends nothing, so switching back and forth
    // between two passes costs no message.
    if (changes.audioMutedChanged && changes.audioMuted != m_status.audioMuted) {
        m_status.audioMuted = changes.audioMuted;
        sendStatusIfSettled();
    }
    if (changes.audioEchoChanged && changes.audioEcho != m_status.audioEcho) {
        m_status.audioEcho = changes.audioEcho;
        sendStatusIfSettled();
    }
    if (changes.videoMutedChanged && changes.videoMuted != m_status.videoMuted) {
        m_status.videoMuted = changes.videoMuted;
        // After the camera returns, a whole picture is requested so that receivers need not build
        // on frames from before the pause.
        if (!m_status.videoMuted) {
            if (Media::TxVideoInterface* tx = m_factory->lockVideoTx(m_mainVideo)) {
                tx->requestIntraFrame();
                m_factory->unlockMedia();
            }
        }
        sendStatusIfSettled();
    }
}

void MediaSession::applyChanges(RecordedChanges& changes) {
    // Restarts are handled before completions, so an RTP session with both in one record ends up
    // as gathered.
    for (uint32_t i = 0; i < changes.numSessionsCandidateGatheringRestart; ++i) {
        if (changes.gatheringRestart[i] == m_audioRtp) m_audioGathered = false;
        if (changes.gatheringRestart[i] == m_videoRtp) m_videoGathered = false;
        if (m_contentAudioRtp && changes.gatheringRestart[i] == m_contentAudioRtp)
            m_contentAudioGathered = false;
    }
    for (uint32_t i = 0; i < changes.numSessionsCandidateGatheringComplete; ++i) {
        // Asked anew for each entry, so the offer is made by the one that completes the set. If
        // audio finishes and then video, the first changes nothing and the second makes the offer.
        const bool wasAll = allGathered();
        if (changes.gatheringComplete[i] == m_audioRtp) m_audioGathered = true;
        if (changes.gatheringComplete[i] == m_videoRtp) m_videoGathered = true;
        if (m_contentAudioRtp && changes.gatheringComplete[i] == m_contentAudioRtp)
            m_contentAudioGathered = true;
        if (!wasAll && allGathered()) makeOffer();
    }
    for (uint32_t i = 0; i < changes.numSessionsIceComplete; ++i) {
        // These flags are not cleared again, so sessionConnected is called at most once per
        // session. The content's sound is not waited for.
        const bool wasBoth = m_audioIceComplete && m_videoIceComplete;
        if (changes.iceComplete[i] == m_audioRtp) m_audioIceComplete = true;
        if (changes.iceComplete[i] == m_videoRtp) m_videoIceComplete = true;
        if (!wasBoth && m_audioIceComplete && m_videoIceComplete && m_handler)
            m_handler->sessionConnected();
    }
    for (uint32_t i = 0; i < changes.numLipSyncData; ++i) {
        const RecordedChanges::LipSync& entry = changes.lipSyncDataBuffer[i];
        // Crossed over: timing from the audio goes to the video's RTP session and the other way
        // round, as each has to line up with the other. Other sources are ignored.
        if (entry.source == m_audioRtp)
            m_videoRtp->applyLipSyncData(entry.data, entry.length);
        else if (entry.source == m_videoRtp)
            m_audioRtp->applyLipSyncData(entry.data, entry.length);
    }
    // Responses come before the answer, so that applyAnswer tests counts that are up to date.
    applyResponses(changes);
    if (changes.bridgeSelection) applyBridgeSelection(changes.selection);
    applyStatus(changes);
    // One record leads to one of these outcomes at most, and an answer comes before a failure.
    // Clearing the pointer moves ownership to applyAnswer; otherwise runPass would free the
    // description a second time.
    if (changes.answer) {
        SessionDescription* description = changes.answerDescription;
        changes.answerDescription = nullptr;
        applyAnswer(description);
    } else if (changes.offerResult) {
        // Code 0 is a good result and is not reported.
        if (changes.offerResultCode != 0 && m_handler)
            m_handler->sessionFailed(changes.offerResultCode);
    } else if (changes.failure24) {
        if (m_handler) m_handler->sessionFailed(kRequestRefused);
    } else if (changes.mediaFailure) {
        if (m_handler) m_handler->mediaFailed(true);
    }
}

// ---- dump ------------------------------------------------------------------

namespace {

// The format must take two unsigned values. 1234567 bits per second gives 1234 and 5, printed as
// 1234.5; the rest is cut off, not rounded.
void writeKbps(TextWriter* writer, const char* format, uint32_t bitsPerSecond) {
    writer->printf(format, bitsPerSecond / 1000, (bitsPerSecond % 1000) / 100);
}

void writeMediaBlock(TextWriter* writer, const Media::MediaStatistics& s) {
    if (!s.enabled) {
        writer->printf("\t\tDisabled\n");
        return;
    }
    if (s.hasMultiplexId) writer->printf("\t\tMultiplex ID\t\t%u\n", s.multiplexId);
    writer->printf("\t\tSSRC\t\t%08x\n", s.ssrc);
    if (s.sequence != 0 || s.rollOverCounter != 0)
        writer->printf("\t\tSeq\t\t%04x\tROC\t%x\n", s.sequence, s.rollOverCounter);
    writer->printf("\t\tPayload type\t%u\n", s.payloadType);
    writer->printf("\t\tCodec\t\t%s\n", s.codecName);
    writer->printf("\t\tRTPClockRate\t%u\n", s.clockRate);
    static const char* const kEncryption[] = {"Off", "On", "Failure"};
    // The bound keeps an unexpected value from reading past the table; it prints as empty text.
    writer->printf("\t\tEncryption\t\t%s\n", s.encryption < 3 ? kEncryption[s.encryption] : "");
    writeKbps(writer, "\t\tBitrate\t\t%u.%u Kbps\n", s.bitRate);
    if (s.maxPacketSize) writer->printf("\t\tMaxPacketSize\t%u\n", s.maxPacketSize);
    if (s.encoderBitRate) writeKbps(writer, "\t\tEncoder bitrate\t%u.%u Kbps\n", s.encoderBitRate);
    writer->printf("\t\tPackets\tTotal\t%u\n", s.packets);
    if (s.fecPackets) writer->printf("\t\t\tFEC\t%u\n", s.fecPackets);
    // Dropped counts the packets that did not arrive, including those that error correction
    // brought back. With 989 packets, 10 lost and 5 recovered, base is 1000 and the average before
    // correction is 15 tenths, shown as 1.5%; after it, 10 tenths, or 1.0%.
    const uint32_t dropped = s.lost + s.recovered;
    // The added 1 keeps the divisor above zero before the first packet, and 64 bits keep the sum
    // and the product from overflowing.
    const uint64_t base = static_cast<uint64_t>(s.packets) + s.lost + 1;
    const int preAverage = static_cast<int>(static_cast<uint64_t>(dropped) * 1000 / base);
    // The current losses are already in tenths of a percent, so they are only split for printing.
    const int preCurrent = static_cast<int>(s.currentLoss + s.currentRecovered);
    if (s.recovered) {
        writer->printf("\t\t\tDropped\t%u\tLossPreFEC\tAvg %2d.%d%%\tCur %2d.%d%%\n", dropped,
                       preAverage / 10, preAverage % 10, preCurrent / 10, preCurrent % 10);
        const int postAverage = static_cast<int>(static_cast<uint64_t>(s.lost) * 1000 / base);
        const int postCurrent = static_cast<int>(s.currentLoss);
        writer->printf("\t\t\tRecovered\t%u\tLossPostFEC\tAvg %2d.%d%%\tCur %2d.%d%%\n",
                       s.recovered, postAverage / 10, postAverage % 10, postCurrent / 10,
                       postCurrent % 10);
    } else {
        writer->printf("\t\t\tDropped\t%u\tPacketLoss\tAvg %2d.%d%%\tCur %2d.%d%%\n", dropped,
                       preAverage / 10, preAverage % 10, preCurrent / 10, preCurrent % 10);
    }
    // Density is in hundredths of a percent: 250 prints as 2.50%. The burst line below works the
    // same way.
    if (s.gapDuration)
        writer->printf("\t\tGap\t\t%4.2f%%\t%ums\n", s.gapDensity / 100.0, s.gapDuration);
    if (s.burstDuration)
        writer->printf("\t\tBurst\t\t%4.2f%%\t%ums\n", s.burstDensity / 100.0, s.burstDuration);
    if (s.roundTripTime) writer->printf("\t\tRound trip time\t%ums\n", s.roundTripTime);
}

void writeVideoBlock(TextWriter* writer, bool enabled, const Media::VideoStatistics& v) {
    if (!enabled) return;
    writer->printf("\t\tResolution\t\t%ux%u\n", v.width, v.height);
    // Frame rates are kept in tenths, so 299 prints as 29.9 fps.
    if (v.framesDecoded)
        writer->printf("\t\tFramesDecoded\t%u\tFramerate\t\t%u.%u fps\n", v.framesDecoded,
                       v.frameRate / 10, v.frameRate % 10);
    if (v.uniqueFrames)
        writer->printf("\t\tUniqueframes\t%u\tDisplay\t\t%u.%u fps\n", v.uniqueFrames,
                       v.displayRate / 10, v.displayRate % 10);
    if (v.intraFrames || v.repairFrames)
        writer->printf("\t\tIntraFrames\t%u\tRepairFrames\t%u\t\n", v.intraFrames, v.repairFrames);
    if (v.ltrFrames || v.discardableFrames)
        writer->printf("\t\tLTRFrames\t%u\tDiscardableFrames\t%u\t\n", v.ltrFrames,
                       v.discardableFrames);
    if (v.lostSync || v.gainedSync || v.repairRequests)
        writer->printf("\t\tLostSync\t\t%u\tGainedSync\t%u\tRepairRequests\t%u\n", v.lostSync,
                       v.gainedSync, v.repairRequests);
    if (v.configuredBitRate)
        writeKbps(writer, "\t\tConfigured bitrate\t%u.%u Kbps\n", v.configuredBitRate);
    if (v.flowControlBitRate)
        writeKbps(writer, "\t\tFlow control bitrate\t%u.%u Kbps\n", v.flowControlBitRate);
    if (v.passThroughConsumers || v.exactConsumers)
        writer->printf("\t\tPassthoughConsumers\t%u\tExact %u\n", v.passThroughConsumers,
                       v.exactConsumers);
    if (v.consumers)
        writer->printf("\t\tConsumers\t%d MaxSize\t%dx%d\tPeriod\t%d\n", v.consumers,
                       v.consumerWidth, v.consumerHeight, v.consumerPeriod);
    writer->printf("\t\tPacket pacing rate \t%u.%u Kbps\tdelay\t%ums\n", v.pacingRate / 1000,
                   (v.pacingRate % 1000) / 100, v.pacingDelay);
    if (v.mediaControl[0]) writer->printf("\t\tVnMediaControl\t%s\n", v.mediaControl);
}

}  // namespace

// Expects exactly one of audio and video; a null audio selects the video branch.
void MediaSession::writeStatistics(TextWriter* writer, Media::AudioSessionInterface* audio,
                                   Media::VideoSessionInterface* video) {
    for (int side = 0; side < 2; ++side) {
        writer->printf(side == 0 ? "\tTx statistics:\n" : "\tRx statistics:\n");
        // Made anew for each side, so no transmit figures can show up under the receive heading.
        Media::MediaStatistics stats;
        Media::VideoStatistics videoStats;
        bool have = false, haveVideo = false;
        if (audio) {
            Media::TxMediaInterface* tx = side == 0 ? m_factory->lockAudioTx(audio) : nullptr;
            Media::RxMediaInterface* rx = side == 1 ? m_factory->lockAudioRx(audio) : nullptr;
            if (tx) have = tx->getStatistics(&stats);
            if (rx) have = rx->getStatistics(&stats);
            // The figures have been copied out by now, so the media lock is not held while they
            // are written.
            if (tx || rx) m_factory->unlockMedia();
        } else {
            Media::TxMediaInterface* tx = side == 0 ? m_factory->lockVideoTx(video) : nullptr;
            Media::RxMediaInterface* rx = side == 1 ? m_factory->lockVideoRx(video) : nullptr;
            if (tx) {
                have = tx->getStatistics(&stats);
                haveVideo = tx->getVideoStatistics(&videoStats);
            }
            if (rx) {
                have = rx->getStatistics(&stats);
                haveVideo = rx->getVideoStatistics(&videoStats);
            }
            if (tx || rx) m_factory->unlockMedia();
        }
        // Only the heading is printed for a side that has no statistics.
        if (!have) continue;
        writeMediaBlock(writer, stats);
        if (!audio && haveVideo) writeVideoBlock(writer, stats.enabled, videoStats);
    }
}

void MediaSession::writeDescription(TextWriter* writer, const SessionDescription* description) {
    // On the stack, and its size is passed along as the limit for the text.
    char text[kSdpDumpSize];
    sdpWriteSessionDescription(text, sizeof text, description);  // keys masked
    writer->writeString(text);
}

void MediaSession::dump(TextWriter* writer) {
    VnNamedMutexLock hold(m_module->sessionsMutex);
    int32_t awaited;
    {
        // Held just for this one value, in the usual order after sessionsMutex.
        VnNamedMutexLock changes(m_module->changesMutex);
        awaited = m_changes->m_awaitedResponses;
    }
    writer->printf("==== Media session %p ====\n", static_cast<void*>(this));
    writer->printf("  Change object awaiting %u responses\n", static_cast<unsigned>(awaited));
    writer->printf("-- Message counter --\n");
    writer->printf("Session offers sent %u response %u, pending %u\n", m_offersSent,
                   m_offerResponses, m_offerPending ? 1u : 0u);
    writer->printf("Session answers received %u\n", m_answersReceived);
    writer->printf("Selections sent %u response %u, pending %u\n", m_selectionsSent,
                   m_selectionResponses, m_selectionPending ? 1u : 0u);
    writer->printf("Selections received %u\n", m_selectionsReceived);
    writer->printf("Advertisement sent %u response %u, pending %u\n", m_advertisementsSent,
                   m_advertisementResponses, m_advertisementPending ? 1u : 0u);
    writer->printf("Configures sent %u response %u, pending %u\n", m_configuresSent,
                   m_configureResponses, m_configurationPending ? 1u : 0u);
    writer->printf("Configures received %u\n", m_configuresReceived);
    writer->printf("Streams advertised:\n");
    if (!vn_guid_null(&m_advertisement.mainAudio.streamGuid))
        writer->printf("Audio: %G\n", &m_advertisement.mainAudio.streamGuid);
    if (!vn_guid_null(&m_advertisement.mainVideo.streamGuid))
        writer->printf("Main video: %G\n", &m_advertisement.mainVideo.streamGuid);
    if (!vn_guid_null(&m_advertisement.extendedVideo.streamGuid)) {
        writer->printf("Extended video: %G\n", &m_advertisement.extendedVideo.streamGuid);
        if (m_advertisement.extendedVideo.controlMuxIdPresent)
            writer->printf("  controllable with multiplex ID %u\n",
                           m_advertisement.extendedVideo.controlMuxId);
    }
    if (m_selection.count > 0) {
        writer->printf("Streams requested from far end:\n");
        for (uint32_t i = 0; i < m_selection.count; ++i) {
            const VnMediaMessages::StreamSelectionEntry& e = m_selection.streams[i];
            writer->printf("\t%G with multiplexId %u", &e.streamGuid, e.multiplexId);
            if (e.configuration.displayWidth != 0)
                writer->printf(" @ %ux%u; aspect ratio %u:%u", e.configuration.displayWidth,
                               e.configuration.displayHeight, e.configuration.aspectWidth,
                               e.configuration.aspectHeight);
            if (e.configuration.layout != 0)
                writer->printf("; layout %u", static_cast<unsigned>(e.configuration.layout));
            writer->printf("\n");
        }
    }
    writer->printf("Audio session: %G\n", &m_audioStream);
    m_factory->writeRtpDiagnostics(writer, m_audioRtp);
    writeStatistics(writer, m_audio, nullptr);
    writer->printf("Video session: %G\n", &m_mainVideoStream);
    m_factory->writeRtpDiagnostics(writer, m_videoRtp);
    writeStatistics(writer, nullptr, m_mainVideo);
    if (m_extendedVideo) {
        writer->printf("Extended video session: %G\n", &m_extendedVideoStream);
        // The same RTP session as for the main video, so its diagnostics appear twice in the dump.
        m_factory->writeRtpDiagnostics(writer, m_videoRtp);
        writeStatistics(writer, nullptr, m_extendedVideo);
    }
    if (m_contentAudio) {
        writer->printf("Content sound session\n");
        m_factory->writeRtpDiagnostics(writer, m_contentAudioRtp);
        writeStatistics(writer, m_contentAudio, nullptr);
    }
    writer->printf("-- Local session description --\n");
    if (m_local) {
        writeDescription(writer, m_local);
    } else {
        // No local description means that no offer has been made yet, and these lines show which
        // candidates it is waiting for.
        if (!m_audioGathered) writer->printf("Waiting for audio candidates\n");
        if (!m_videoGathered) writer->printf("Waiting for video candidates\n");
        if (m_contentAudioRtp && !m_contentAudioGathered)
            writer->printf("Waiting for content sound candidates\n");
    }
    if (m_remote) {
        writer->printf("-- Remote session description --\n");
        writeDescription(writer, m_remote);
    }
}

// ---- the module ------------------------------------------------------------

bool ModuleState::runPass() {
    // The caller holds sessionsMutex. The result tells whether at least one record was taken.
    bool any = false;
    for (;;) {
        // One change object at a time is taken under the lock; it is applied
        // without it.
        RecordedChanges snapshot;
        MediaSession* session = nullptr;
        {
            VnNamedMutexLock hold(changesMutex);
            // Tested anew in each round, so changes recorded while others are being applied are
            // handled in the same pass.
            if (pending.empty()) return any;
            MediaSessionChanges* changes = *pending.begin();
            pending.erase(pending.begin());
            // Taking the record and the session pointer under one lock keeps them together. The
            // pointer remains good after the lock is released, because destroying a session needs
            // sessionsMutex, which this pass holds.
            snapshot = changes->takeRecorded();
            session = changes->m_session;
        }
        any = true;
        if (session) session->applyChanges(snapshot);
        // Frees an answer that no session took over; applyAnswer's has been replaced by null.
        SessionDescription::destroy(snapshot.answerDescription);
    }
}

namespace {

// Carries a shared reference into the thread, so the state lives at least as long as the worker.
struct WorkerStart {
    std::shared_ptr<ModuleState> state;
};

void mediaSessionWorker(void* argument) {
    // Declared first and so destroyed last: the locks below are released while the state they
    // belong to still exists.
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
    ModuleState& state = *start->state;
    for (;;) {
        vn_semaphore_wait(state.wake);
        {
            // Checked after each wake-up and before sessionsMutex is taken. The destructor sets
            // the flag before it releases the semaphore, so that wake-up finds it set.
            VnStdLock hold(state.workerMutex);
            if (state.stop) break;
        }
        VnNamedMutexLock sessions(state.sessionsMutex);
        state.runPass();
    }
    // Reported under workerMutex, so the waiting destructor can go on only after this thread has
    // let go of the lock.
    VnStdLock hold(state.workerMutex);
    state.workerRunning = false;
    state.workerEnded.notify_all();
}

}  // namespace

MediaSessionModule::MediaSessionModule(bool mediaInfo, bool bitmapRendering, bool startWorker)
    : m_state(std::make_shared<ModuleState>(mediaInfo, bitmapRendering)) {
    // Without a worker, changes are applied only when someone calls the module's runPass.
    if (!startWorker) return;
    {
        VnStdLock hold(m_state->workerMutex);
        // Set before the thread starts, so that a destructor running early still knows it has to
        // wait.
        m_state->workerRunning = true;
    }
    auto* start = new WorkerStart{m_state};
    // If no thread starts, nobody else will free start or clear the flag, and the destructor would
    // wait forever.
    if (!vn_thread_start(mediaSessionWorker, start)) {
        delete start;
        VnStdLock hold(m_state->workerMutex);
        m_state->workerRunning = false;
    }
}

MediaSessionModule::~MediaSessionModule() {
    {
        // The sessions end without telling the bridge; destroyLocked takes each out of the map,
        // which ends the loop. The lock is released before the wait below, because the worker may
        // need it to finish its pass.
        VnNamedMutexLock hold(m_state->sessionsMutex);
        while (!m_state->sessions.empty()) m_state->sessions.begin()->second->destroyLocked(false);
    }
    VnStdUniqueLock hold(m_state->workerMutex);
    // The release wakes a worker that is waiting for changes, which then sees the flag and ends.
    // Without a running worker the wait returns at once.
    m_state->stop = true;
    vn_semaphore_release(m_state->wake);
    m_state->workerEnded.wait(
        hold.native(), [&]() VN_REQUIRES(m_state->workerMutex) { return !m_state->workerRunning; });
}

MediaSessionInterface* MediaSessionModule::findOrCreateMediaSession(
    const MediaSessionParameters& parameters, const vn_guid& guid, ::Xmpp::CommonInterface* stream,
    const char* serverJid, FarEndStreamDirectory* directory, MediaSessionEventHandler* handler,
    Media::MediaFactoryInterface* factory, uintptr_t creationValue) {
    // The same GUID on another stream is a different session.
    const SessionKey key{guid, stream};
    VnNamedMutexLock hold(m_state->sessionsMutex);
    auto found = m_state->sessions.find(key);
    // An existing session is returned as it is, and the parameters, handler and factory of this
    // call are not used.
    if (found != m_state->sessions.end()) return found->second;
    if (!factory || !stream || !serverJid || !serverJid[0]) return nullptr;
    auto* session =
        new MediaSession(m_state, key, parameters, serverJid, directory, handler, factory);
    // Entered before construct, so that destroyLocked finds the map and the session count in step
    // if construct fails. No closing message is needed then, as no offer has been sent.
    m_state->sessions[key] = session;
    if (!session->construct(creationValue)) {
        session->destroyLocked(false);
        return nullptr;
    }
    return session;
}

void MediaSessionModule::dumpMediaSessions(TextWriter* writer,
                                           Media::MediaFactoryInterface* factory) {
    size_t sessions;
    {
        VnNamedMutexLock hold(m_state->sessionsMutex);
        for (auto& entry : m_state->sessions) entry.second->dump(writer);
        sessions = m_state->sessions.size();
    }
    // A change object that outlives its session has already left the map, so it is not counted
    // here.
    size_t changes;
    {
        VnNamedMutexLock hold(m_state->changesMutex);
        changes = m_state->changes.size();
    }
    writer->printf("Num media sessions %u; num changes objects %u\n",
                   static_cast<unsigned>(sessions), static_cast<unsigned>(changes));
    if (factory) factory->writeDiagnostics(writer);
}

void MediaSessionModule::destroyAllMediaSessions() {
    VnNamedMutexLock hold(m_state->sessionsMutex);
    while (!m_state->sessions.empty()) {
        // The next session is read from the start of the map each time, because destroyLocked
        // removes the current one. Streams are withdrawn before the closing offer goes out.
        MediaSession* session = m_state->sessions.begin()->second;
        session->withdrawLocked();
        session->destroyLocked(true);
    }
}

namespace {

// Finds the change object of (guid, stream) that takes requests from `from`.
template <class Record>
bool queueFromBridge(ModuleState& state, const vn_guid& guid, ::Xmpp::CommonInterface* stream,
                     const char* from, size_t fromLength, Record record) {
    // record runs under changesMutex, so it must not take sessionsMutex, which comes first in the
    // lock order.
    VnNamedMutexLock hold(state.changesMutex);
    auto found = state.changes.find(SessionKey{guid, stream});
    if (found == state.changes.end()) return false;
    // A known session is not enough; the request must also come from that session's bridge. The
    // caller gets the same false for both cases, and only the log tells them apart. The address is
    // printed by its length and need not be terminated.
    if (!found->second->fromBridge(from, fromLength)) {
        vn_stdout_printf("Media request for %G from %.*s refused: not the session's bridge\n",
                         &guid, static_cast<int>(fromLength), from ? from : "");
        return false;
    }
    record(found->second);
    return true;
}

}  // namespace

bool MediaSessionModule::queueSessionAnswer(const vn_guid& guid, ::Xmpp::CommonInterface* stream,
                                            const char* from, size_t fromLength,
                                            SessionDescription* description) {
    // Owns the description from the start: an accepted answer passes it to the change object, and
    // a refused one frees it here, so the caller must not touch it again.
    const bool taken =
        queueFromBridge(*m_state, guid, stream, from, fromLength,
                        [&](MediaSessionChanges* changes) { changes->recordAnswer(description); });
    if (!taken) SessionDescription::destroy(description);
    return taken;
}

bool MediaSessionModule::queueSessionMediaFailure(const vn_guid& guid,
                                                  ::Xmpp::CommonInterface* stream, const char* from,
                                                  size_t fromLength) {
    return queueFromBridge(*m_state, guid, stream, from, fromLength,
                           [&](MediaSessionChanges* changes) { changes->recordMediaFailure(); });
}

bool MediaSessionModule::queueBridgeStreamSelection(
    const vn_guid& guid, ::Xmpp::CommonInterface* stream, const char* from, size_t fromLength,
    const VnMediaMessages::StreamSelectionList& list) {
    // The lambda refers to the caller's list, which is enough because it runs before this call
    // returns.
    return queueFromBridge(
        *m_state, guid, stream, from, fromLength,
        [&](MediaSessionChanges* changes) { changes->recordBridgeSelection(list); });
}

bool MediaSessionModule::runPass() {
    // Takes the lock that ModuleState::runPass expects, so it can be called in place of the
    // worker.
    VnNamedMutexLock hold(m_state->sessionsMutex);
    return m_state->runPass();
}

size_t MediaSessionModule::sessionCount() {
    VnNamedMutexLock hold(m_state->sessionsMutex);
    return m_state->sessions.size();
}

size_t MediaSessionModule::changeObjectCount() {
    VnNamedMutexLock hold(m_state->changesMutex);
    return m_state->changes.size();
}

// ---- the process's module ----------------------------------------------------

namespace {
// Guards the pointer only; the module has locks of its own for its contents.
VnStdMutex g_moduleMutex;
MediaSessionModule* g_module VN_GUARDED_BY(g_moduleMutex) =
    nullptr;  // made once, kept for the process's life
}  // namespace

void initialiseMediaSessions(bool mediaInfo, bool bitmapRendering) {
    VnStdLock hold(g_moduleMutex);
    // The first call decides the settings, and later calls change nothing.
    if (!g_module) g_module = new MediaSessionModule(mediaInfo, bitmapRendering, true);
}

// Null until initialiseMediaSessions has run, so callers have to test it.
MediaSessionModule* mediaSessionModule() {
    VnStdLock hold(g_moduleMutex);
    return g_module;
}

MediaSessionInterface* findOrCreateMediaSession(
    const MediaSessionParameters& parameters, const vn_guid& guid, ::Xmpp::CommonInterface* stream,
    const char* serverJid, FarEndStreamDirectory* directory, MediaSessionEventHandler* handler,
    Media::MediaFactoryInterface* factory, uintptr_t creationValue) {
    // The global lock has been released again by now and is not held during the slower work on
    // sessions.
    MediaSessionModule* module = mediaSessionModule();
    return module ? module->findOrCreateMediaSession(parameters, guid, stream, serverJid, directory,
                                                     handler, factory, creationValue)
                  : nullptr;
}

void destroyAllMediaSessions() {
    if (MediaSessionModule* module = mediaSessionModule()) module->destroyAllMediaSessions();
}

}  // namespace VnControl
}  // namespace ClientCore
