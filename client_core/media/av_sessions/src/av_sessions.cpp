/*
 * Builds an audio or video session around one RTP session and takes it apart again in a fixed
 * order. Creating takes the handle first and then asks the installed makers for the two halves;
 * destroying gives the handle back, stops sending, takes the halves out of the RTP session's
 * tables and only then deletes them. Status reports that reach a session are passed to its receive
 * or transmit half. The functions near the end adapt this to the media factory's hooks, which
 * installMediaSessions must set before the first session is made.
 */
#include "client_core/media/av_sessions/av_sessions.h"

#include <chrono>
#include <cstdio>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "common/vn_media_log/vn_media_log.h"

namespace ClientCore {
namespace Media {

namespace {

// Gives null for a null pointer as well as for another implementation of the interface, so callers
// need only one check.
RtpSessionImplementation* ours(RtpSessionInterface* rtp) {
    return dynamic_cast<RtpSessionImplementation*>(rtp);
}

// Taking the array by reference keeps its size, so sizeof is 32 here and not that of a pointer. A
// longer name is cut to 31 characters plus the ending zero, and a null name becomes empty.
void copyName(char (&to)[kSessionNameSize], const char* from) {
    std::snprintf(to, sizeof to, "%s", from ? from : "");
}

// The halves leave the RTP session's tables under the media lock, so that no
// receive thread is inside them when they are deleted, and the keying threads'
// calls that took them before are waited for (outside the lock: such a call
// may want it). They are deleted without the lock: a half's destructor takes
// the dispatcher's mutex, which comes before it.
template <typename Halves>
void deleteHalves(RtpSessionImplementation& rtp, Halves& halves) {
    if (halves.tx) halves.tx->setActive(false);
    RtpSessionEnvironment* environment = rtp.environment();
    environment->lockMedia();
    // Either pointer is null if the maker made no such half. The objects themselves live on until
    // the resets below.
    rtp.removeStreamMedia(halves.rx.get(), halves.tx.get());
    environment->unlockMedia();
    // A keying thread may still hold them; one that never returns is said.
    while (!rtp.waitForStreamCalls(std::chrono::seconds(5))) {
        // The loop goes on after logging, since giving up would delete halves still in use. A call
        // that holds on for 12 s gives two lines, after 5 s and after 10 s.
        vn_media_log(VN_MEDIA_LOG_RTP, VN_MEDIA_LOG_LEVEL_ERROR,
                     "a keying call still holds a stream's media after 5 s");
    }
    // Explicit resets put the receive half first for both kinds. Left to member destruction, which
    // runs in reverse order of declaration, AudioHalves would lose its transmit half first.
    halves.rx.reset();
    halves.tx.reset();
}

}  // namespace

// ---- audio ----

AudioSession::AudioSession(RtpSessionImplementation& rtp, AudioEventHandler* handler,
                           const char* name)
    : m_rtp(rtp), m_handler(handler) {
    copyName(m_name, name);
}

AudioSession::~AudioSession() = default;

AudioSession* AudioSession::create(RtpSessionInterface* rtp, AudioEventHandler* handler,
                                   const char* name, const MediaSessionMakers& makers) {
    RtpSessionImplementation* session = ours(rtp);
    if (!session) return nullptr;
    auto* audio = new AudioSession(*session, handler, name);
    // Taken before the maker runs, so the maker is given a session whose handle is already set.
    audio->m_handle = allocateAudioSessionHandle(audio);
    // Without a maker the session is still returned, with both halves and both interface pointers
    // null.
    if (makers.audio) audio->m_halves = makers.audio(*session, *audio, handler);
    return audio;
}

void AudioSession::destroy(AudioSession* session) {
    if (!session) return;
    // Comes first, so that a lookup by handle no longer finds the session while its halves are
    // being taken down.
    releaseAudioSessionHandle(session->m_handle);
    deleteHalves(session->m_rtp, session->m_halves);
    delete session;
}

// Used when a maker registers the framework objects under the session; the makers in
// call_halves.cpp let each half route its own reports. Without a receive half the report is
// dropped.
void AudioSession::decoderReport(uint64_t handle, const StatusRecord& record) {
    if (m_halves.rx) m_halves.rx->decoderReport(handle, record);
}

void AudioSession::encoderReport(uint64_t handle, const StatusRecord& record) {
    if (m_halves.tx) m_halves.tx->encoderReport(handle, record);
}

// ---- video ----

VideoSession::VideoSession(RtpSessionImplementation& rtp, VideoEventHandler* handler,
                           const char* name, uint32_t contentFlags)
    : m_rtp(rtp), m_handler(handler), m_contentFlags(contentFlags) {
    copyName(m_name, name);
}

VideoSession::~VideoSession() = default;

VideoSession* VideoSession::create(const VideoSessionParameters& parameters,
                                   VideoEventHandler* handler, const char* name,
                                   const MediaSessionMakers& makers) {
    RtpSessionImplementation* session = ours(parameters.rtpSession);
    if (!session) return nullptr;
    auto* video = new VideoSession(*session, handler, name, parameters.kind);
    video->m_handle = allocateVideoSessionHandle(video);
    // The two options are independent: sendContent set and directOutput clear gives the transmit
    // half 1 and the receive half 0.
    const uint8_t transmitOption = parameters.sendContent ? 1 : 0;
    const uint8_t receiveOption = parameters.directOutput ? 1 : 0;
    if (makers.video)
        video->m_halves = makers.video(*session, *video, handler, transmitOption, receiveOption);
    return video;
}

void VideoSession::destroy(VideoSession* session) {
    if (!session) return;
    releaseVideoSessionHandle(session->m_handle);
    deleteHalves(session->m_rtp, session->m_halves);
    delete session;
}

void VideoSession::decoderReport(uint64_t handle, const StatusRecord& record) {
    if (m_halves.rx) m_halves.rx->decoderReport(handle, record);
}

void VideoSession::encoderReport(uint64_t handle, const StatusRecord& record) {
    if (m_halves.tx) m_halves.tx->encoderReport(handle, record);
}

// ---- the factory's hooks ----

namespace {

// A local static is built on first use, so it does not depend on the order in which other files'
// statics are initialised.
MediaSessionMakers& installedMakers() {
    static MediaSessionMakers makers;  // set once at start-up, before any session
    return makers;
}

AudioSessionInterface* createAudio(RtpSessionInterface* rtp, AudioEventHandler* handler) {
    return AudioSession::create(rtp, handler, "", installedMakers());
}
// A null or foreign session becomes null in the cast, and destroy returns at once on null.
void destroyAudio(AudioSessionInterface* session) {
    AudioSession::destroy(dynamic_cast<AudioSession*>(session));
}
VideoSessionInterface* createVideo(const VideoSessionParameters& parameters,
                                   VideoEventHandler* handler) {
    return VideoSession::create(parameters, handler, "", installedMakers());
}
void destroyVideo(VideoSessionInterface* session) {
    VideoSession::destroy(dynamic_cast<VideoSession*>(session));
}
// The session layer always asks for protected media, and floor control
// does not exist.
SessionDescription* createDescription(AudioSessionInterface* const* audio, uint32_t audioCount,
                                      VideoSessionInterface* const* video, uint32_t videoCount,
                                      const IpAddress& origin) {
    return createSessionDescription(audio, audioCount, video, videoCount, false, true, origin);
}
void applyLocal(const SessionDescription* description, RtpSessionInterface* const* sessions,
                uint32_t count) {
    applyLocalSessionDescription(description, sessions, count);
}
void applyRemote(const SessionDescription* description, RtpSessionInterface* const* sessions,
                 uint32_t count) {
    applyRemoteSessionDescription(description, sessions, count, false);
}

}  // namespace

void installMediaSessions(const MediaSessionMakers& makers) {
    // Stored before the hooks are set, so a session made through them already finds its makers.
    // Calling again changes only sessions created later.
    installedMakers() = makers;
    // The hooks go by position, and applyLocal and applyRemote have the same signature, so
    // swapping them would still compile.
    setMediaSessionFactoryHooks({createAudio, destroyAudio, createVideo, destroyVideo,
                                 createDescription, applyLocal, applyRemote});
}

}  // namespace Media
}  // namespace ClientCore
