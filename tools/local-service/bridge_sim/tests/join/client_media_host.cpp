/*
 * Runs a client media stack on in-memory audio endpoints and a fake camera, and reads back what it
 * played so that a test can judge it. startClientMedia comes first: it puts both platforms in
 * place before it initialises the media layer and asks for the framework, and it leaves them in
 * two globals. playedSamples and cameraFrames read through those globals and give an empty or zero
 * result while they are null. toneShare uses no shared state and scores whatever samples it is
 * given.
 */
#include "tools/local-service/bridge_sim/tests/join/client_media_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/av_sessions/halves/call_halves.h"
#include "client_core/media/media.h"
#include "client_core/media/rtp_session/rtp_session_factory.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/sources/video_sources.h"
#include "common/network_interface/network_interface.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/webrtc_stuff/audio_grab.h"
#include "media/media_common/hotswap_notify.h"
#include "media/media_common/media_config.h"
#include "media/media_framework/audio_objects/mf_audio_io.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/video_objects/mf_video_io.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "platform/camera/camera_fake.h"
#include "tools/media-peer/peer_analysis.h"

namespace BridgeJoin {

namespace {

// Shared by the endpoint's registration and by playedSamples, which must read back the same id.
const char kSpeaker[] = "spk0";

VnAudio::MemoryEndpointPlatform* g_platform = nullptr;  // lives for the process
camera_fake* g_camera = nullptr;                        // the framework's backend: never destroyed

VnAudio::MemoryEndpointSpec endpoint(VnAudio::Direction direction, const char* id, const char* name,
                                     uint32_t toneHz) {
    VnAudio::MemoryEndpointSpec made;
    made.direction = direction;
    made.id = id;
    made.name = name;
    made.toneHz = toneHz;
    return made;
}

// The platform is never deleted, because the callbacks below and setting.endpoints keep the raw
// pointer. Only the microphone carries the tone.
void useMemoryAudio(uint32_t toneHz) {
    auto* p = new VnAudio::MemoryEndpointPlatform;
    p->addEndpoint(endpoint(VnAudio::Direction::Capture, "mic0", "Microphone", toneHz));
    p->addEndpoint(endpoint(VnAudio::Direction::Render, kSpeaker, "Speakers", 0));
    // Both roles get the same endpoints, so the choice of role does not change which device is
    // opened.
    for (VnAudio::Role role : {VnAudio::Role::Console, VnAudio::Role::Communications}) {
        p->setDefault(VnAudio::Direction::Capture, role, "mic0");
        p->setDefault(VnAudio::Direction::Render, role, kSpeaker);
    }
    mf_audio_io_platform setting;
    setting.device = [p]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
        return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, *p);
    };
    setting.hotswap = [] { return hotswap_quiet_source(); };
    setting.grab = [p] { return audio_grab_memory_tap_source(*p); };
    setting.endpoints = p;
    mf_audio_io_set_platform(setting);
    g_platform = p;
}

// The fake camera with frame codes from firstCode, a frame every 33 ms on
// a thread of its own for the rest of the process.
bool useFakeCamera(uint32_t firstCode) {
    camera_fake* fake = camera_fake_create();
    if (!fake) return false;
    static const camera_backend_mode kModes[] = {
        {CAMERA_FOURCC_I420, 640, 360, 333333},
        {CAMERA_FOURCC_I420, 320, 180, 333333},
    };
    const int device = camera_fake_add_device(fake, "Join Camera", kModes, 2);
    camera_fake_set_frame_codes(fake, device, true);
    camera_fake_set_next_frame(fake, device, firstCode);
    static camera_backend_ops ops = camera_fake_ops(fake);  // the framework keeps a copy
    mf_video_io_platform platform;
    platform.camera = &ops;
    platform.hotswap = [] { return hotswap_absent_source(); };
    mf_video_io_set_platform(platform);
    g_camera = fake;
    // The loop has no exit and the thread is detached, so the fake must never be destroyed.
    std::thread([fake, device] {
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t tick = 0;; ++tick) {
            camera_fake_deliver(fake, device, tick / 30.0, CAMERA_FAKE_FAULT_NONE);
            // The deadline is counted from start, not from the last wake, so delays do not add up:
            // after tick 2 it is start + 99,999 µs. A late tick does not sleep, which lets the
            // loop catch up.
            std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * (tick + 1));
        }
    }).detach();
    return true;
}

}  // namespace

// Returns false at the first step that fails and does not undo the earlier ones.
bool startClientMedia(const std::string& folder, uint32_t toneHz, uint32_t firstFrameCode) {
    vn_random_initialise();
    vn_local_address address{};
    std::snprintf(address.name, sizeof address.name, "host");
    address.address = network_interface_first_non_loopback_ipv4();
    if (!ip_address_is_valid(&address.address)) return false;
    if (!Ssl::initialise(false, false, nullptr)) return false;
    media_set_app_folder(folder.c_str());
    useMemoryAudio(toneHz);
    if (!useFakeCamera(firstFrameCode)) return false;
    // As the program's media layer starts.
    ClientCore::Media::installStatusReports();
    ClientCore::Media::installRtpSessions();
    ClientCore::Media::installCallMediaSessions();
    ClientCore::Media::installAudioSide();
    ClientCore::Media::installVideoSources();
    ClientCore::Media::initialise(&address, 1, 0, nullptr, nullptr);
    // A steady test tone is what noise suppression and the echo canceller
    // learn to remove: the checks hear the codec path without them.
    ClientCore::Media::setEchoCancellation(false);
    ClientCore::Media::setNoiseSuppression(false);
    ClientCore::Media::setAutomaticGainControl(false);
    ClientCore::Media::sendAudioEffects();
    return mf_helper_framework() != 0;
}

// Each call appends what was played since the last one to a single static vector and returns a
// reference to it. Growth can move the data, so don't hold iterators or data pointers across
// calls. No lock guards the statics: call from one thread.
const std::vector<int16_t>& playedSamples() {
    static std::vector<int16_t> first;  // the first channel of what was read so far
    static size_t read = 0;             // interleaved samples read so far
    if (!g_platform) return first;
    size_t at = read;
    g_platform->readPlayed(kSpeaker, read, [&](const int16_t* samples, size_t count) {
        for (size_t i = 0; i < count; ++i, ++at) {
            // The parity runs on across calls, which assumes two interleaved channels. If a first
            // read ends after 5 samples, it keeps 0, 2 and 4, and the next starts at 5, which is
            // skipped.
            if (at % 2 == 0) first.push_back(samples[i]);
        }
    });
    read = at;
    return first;
}

uint32_t cameraFrames() {
    return g_camera ? camera_fake_frames(g_camera, 0) : 0;
}

// Returns the median, over the blocks that are loud enough, of the power at hz relative to the
// block's mean square. A result of -1 means there was no full block or only silence.
double toneShare(const std::vector<int16_t>& samples, int rate, double hz, size_t skip) {
    // A tenth of a second: 4800 samples at 48000. The rate must be at least 10, or block is 0 and
    // the loop below never advances. A partial block at the end is dropped.
    const size_t block = static_cast<size_t>(rate / 10);
    std::vector<double> power, share;
    for (size_t at = skip; at + block <= samples.size(); at += block) {
        double sum = 0;
        for (size_t i = 0; i < block; ++i) sum += double(samples[at + i]) * samples[at + i];
        power.push_back(sum / block);
        // Dividing by the mean square takes the volume out of the score; a silent block gets 0
        // instead of a division by zero.
        share.push_back(sum > 0 ? MediaPeer::goertzelPower(samples.data() + at, block, rate, hz) /
                                      (sum / block)
                                : 0);
    }
    if (power.empty()) return -1;
    const double loudest = *std::max_element(power.begin(), power.end());
    std::vector<double> sounding;
    for (size_t i = 0; i < power.size(); ++i) {
        // Drops pauses: if the loudest block has power 1,000,000, those under 1000 are left out.
        // Without the test for loudest > 0, all-silent input would pass as 0 >= 0.
        if (loudest > 0 && power[i] >= loudest / 1000) sounding.push_back(share[i]);
    }
    if (sounding.empty()) return -1;
    // The median keeps a few damaged blocks from shifting the result. An even count takes the
    // upper middle: 0.1, 0.9, 0.95, 0.97 gives 0.95.
    std::nth_element(sounding.begin(), sounding.begin() + sounding.size() / 2, sounding.end());
    return sounding[sounding.size() / 2];
}

}  // namespace BridgeJoin
