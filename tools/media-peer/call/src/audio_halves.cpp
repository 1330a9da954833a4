/*
 * Builds one in-memory audio platform for the process and runs an audio session's receive and
 * transmit halves over it. The set-up function must come first: it publishes the platform through
 * a file-level pointer, and until then a tone level change does nothing and the render tap is
 * empty. An AudioHalves object gets its session from the media factory, borrows both halves from
 * it and hands the session back on stop. The session's description section comes from a free
 * function that serves video sessions too.
 */
#include "tools/media-peer/call/audio_halves.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/audio/rx_audio.h"
#include "client_core/media/audio/tx_audio.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "common/session_description/session_description.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/audio_device/trace.h"
#include "media/audio/webrtc_stuff/audio_grab.h"
#include "media/media_common/hotswap_notify.h"
#include "media/media_framework/audio_objects/mf_audio_io.h"
#include "platform/audio/memory_endpoint_platform.h"

namespace MediaPeer {

namespace {

using ClientCore::Media::RxAudio;
using ClientCore::Media::TxAudio;

const char kSpeaker[] = "spk0";

// Non-null also marks that the set-up has run. The platform setting's lambdas and the detached
// speaker thread hold the same raw pointer, so deleting the object would leave them dangling.
VnAudio::MemoryEndpointPlatform* g_platform = nullptr;  // lives for the process

const char kMicrophone[] = "mic0";

VnAudio::MemoryEndpointSpec endpoint(VnAudio::Direction direction, const char* id, const char* name,
                                     uint32_t toneHz, int16_t toneLevel) {
    VnAudio::MemoryEndpointSpec made;
    made.direction = direction;
    made.id = id;
    made.name = name;
    made.toneHz = toneHz;
    made.toneLevel = toneLevel;
    return made;
}

// The audio device's warnings and errors (a stream thread that ends, a
// buffer error) with the steady clock's time: nothing else says why a
// microphone or speaker stopped. Writes only; it must not trace.
void printDeviceTrace(void*, int level, const char* text) {
    if (level != webrtc::kTraceWarning && level != webrtc::kTraceError &&
        level != webrtc::kTraceCritical) {
        return;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "audio device: %s at %lld\n", text, static_cast<long long>(ns));
}

// What the speaker plays goes to the PulseAudio server's default sink as
// well, from this process, as a desktop's speaker would: the far end's
// voice then reaches the sink's monitor. For the rest of the process.
void playSpeakerOnSink(VnAudio::MemoryEndpointPlatform* p) {
    // Nothing joins this thread, so it may capture only what outlives it: the platform pointer, by
    // value. A PulseAudio failure ends this thread alone.
    std::thread([p] {
        // The samples are written as they were played, with no conversion here, so this format
        // must match the platform's: 16-bit, 48 kHz, two interleaved channels. renderTap relies on
        // the same two channels.
        pa_sample_spec format{};
        format.format = PA_SAMPLE_S16LE;
        format.rate = 48000;
        format.channels = 2;
        int error = 0;
        pa_simple* sink = pa_simple_new(nullptr, "media-peer", PA_STREAM_PLAYBACK, nullptr,
                                        "speaker", &format, nullptr, nullptr, &error);
        if (!sink) {
            std::fprintf(stderr, "speaker on sink: %s\n", pa_strerror(error));
            return;
        }
        size_t from = 0;
        std::vector<int16_t> block;
        for (;;) {
            block.clear();
            // The return value moves the read position on, so each pass asks only for what is new:
            // 960 returned at position 0 makes the next read start at 960.
            from += p->readPlayed(kSpeaker, from, [&](const int16_t* samples, size_t count) {
                block.insert(block.end(), samples, samples + count);
            });
            // Nothing new was played: the short sleep keeps the loop from spinning.
            if (block.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else if (pa_simple_write(sink, block.data(), block.size() * sizeof(int16_t), &error) <
                       0) {
                std::fprintf(stderr, "speaker on sink: %s\n", pa_strerror(error));
                break;
            }
        }
        pa_simple_free(sink);
    }).detach();
}

}  // namespace

void prepareMemoryAudio(uint32_t toneHz, int16_t toneLevel, bool grabPulse) {
    // A second call changes nothing, even with another tone, level or grab choice.
    if (g_platform) return;
    auto* p = new VnAudio::MemoryEndpointPlatform;
    p->addEndpoint(
        endpoint(VnAudio::Direction::Capture, kMicrophone, "Microphone", toneHz, toneLevel));
    p->addEndpoint(endpoint(VnAudio::Direction::Render, kSpeaker, "Speakers", 0, 0));
    // Both roles get the same two endpoints, so the choice of role makes no difference to which
    // microphone or speaker is found.
    for (VnAudio::Role role : {VnAudio::Role::Console, VnAudio::Role::Communications}) {
        p->setDefault(VnAudio::Direction::Capture, role, kMicrophone);
        p->setDefault(VnAudio::Direction::Render, role, kSpeaker);
    }
    mf_audio_io_platform setting;
    setting.device = [p]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
        return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, *p);
    };
    setting.hotswap = [] { return hotswap_quiet_source(); };
    if (grabPulse) {
        // The same name is given to the speaker's stream in playSpeakerOnSink. The grab must leave
        // that stream out, so change both together.
        setting.grab = [] { return audio_grab_pulse_playback_source("media-peer"); };
        playSpeakerOnSink(p);
    } else {
        setting.grab = [p] { return audio_grab_memory_tap_source(*p); };
    }
    setting.endpoints = p;
    mf_audio_io_set_platform(setting);
    g_platform = p;
    webrtc_trace_set_observer(printDeviceTrace, nullptr);
    ClientCore::Media::installAudioSide();
}

void setToneLevel(int16_t level) {
    if (g_platform) g_platform->setToneLevel(kMicrophone, level);
}

std::vector<int16_t> renderTap() {
    if (!g_platform) return {};
    const std::vector<int16_t> interleaved = g_platform->playedSamples(kSpeaker);
    std::vector<int16_t> first;
    first.reserve(interleaved.size() / 2);
    // Takes the even positions, the first channel of each pair: 10, 11, 20, 21 gives 10, 20.
    for (size_t i = 0; i < interleaved.size(); i += 2) first.push_back(interleaved[i]);
    return first;
}

AudioHalves::AudioHalves(ClientCore::Media::RtpSessionImplementation& rtp, bool shareSound)
    : m_session(ClientCore::Media::defaultMediaFactory()->createAudioSession(&rtp, nullptr, 0)) {
    if (!m_session) return;
    // The session keeps ownership of both halves. A cast that fails leaves null, which the methods
    // below check for before using a half.
    m_rx = dynamic_cast<RxAudio*>(m_session->rxAudio());
    m_tx = dynamic_cast<TxAudio*>(m_session->txAudio());
    if (m_tx && shareSound) m_tx->sendShareSound();
}

AudioHalves::~AudioHalves() {
    stop();
}

uint64_t AudioHalves::encoder() const {
    return m_tx ? m_tx->encoderHandle() : 0;
}

uint64_t AudioHalves::decoder() const {
    return m_rx ? m_rx->decoderHandle() : 0;
}

MediaDescription* AudioHalves::offer() {
    // Without a session both arguments are null and the result is null.
    return factoryOffer(m_session, nullptr);
}

void AudioHalves::start(bool send) {
    // A steady test tone is what noise suppression and the echo canceller
    // learn to remove: the check hears the codec path without them.
    ClientCore::Media::setEchoCancellation(false);
    ClientCore::Media::setNoiseSuppression(false);
    ClientCore::Media::setAutomaticGainControl(false);
    // Comes after the three switches are set and before receiving or sending begins. It runs even
    // when a half is missing, since none of these calls takes a session.
    ClientCore::Media::sendAudioEffects();
    if (!m_rx || !m_tx) return;
    receive();
    m_tx->setSend(send);
}

void AudioHalves::receive() {
    // start comes through here too, so a receive before start repeats the call with the same id.
    if (m_rx) m_rx->setMultiplexId(0);
}

bool AudioHalves::sending() {
    // Reports what the half has really started, not what start asked for, so it can still be false
    // after start(true).
    return m_tx && m_tx->started();
}

bool AudioHalves::sendDtmf(const std::string& digits) {
    return m_tx && m_tx->sendDtmf(digits.c_str());
}

// Sending ends while the transmit half still exists, and the borrowed pointers are cleared before
// the session that owns them goes. The destructor calls this again after an explicit stop; the
// halves are then null and the factory is passed a null session.
void AudioHalves::stop() {
    if (m_tx) m_tx->setSend(false);
    m_rx = nullptr;
    m_tx = nullptr;
    ClientCore::Media::defaultMediaFactory()->destroyAudioSession(m_session);
    m_session = nullptr;
}

MediaDescription* factoryOffer(ClientCore::Media::AudioSessionInterface* audio,
                               ClientCore::Media::VideoSessionInterface* video) {
    if (!audio && !video) return nullptr;
    // The address of each parameter serves as an array of one, with count 0 when that session is
    // null.
    SessionDescription* description =
        ClientCore::Media::defaultMediaFactory()->createSessionDescription(&audio, audio ? 1 : 0,
                                                                           &video, video ? 1 : 0);
    // Only the first section is taken. It is cloned because the whole description is destroyed
    // next, and the caller owns the clone.
    MediaDescription* media = description && description->media
                                  ? MediaDescription::clone(description->media, false)
                                  : nullptr;
    SessionDescription::destroy(description);
    // Keys by DTLS alone: the call check reads DTLS on the wire.
    if (media && media->protocolKind == MEDIA_KIND_RTP) media->block.rtp.cryptoCount = 0;
    return media;
}

}  // namespace MediaPeer
