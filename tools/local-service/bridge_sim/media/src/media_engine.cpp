// The bridge process's media engine (media_engine.h).
#include "tools/local-service/bridge_sim/media/media_engine.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "common/network_interface/network_interface.h"
#include "media/media_framework/mf_helper.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/video_passthrough/video_passthrough.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/local-service/bridge_sim/media/bot_camera.h"

namespace BridgeSim {
namespace Media {

const char kKeyBarrier[] = "bridge_key_barrier";

namespace {

struct EngineState {
    VnStdMutex mutex;
    bool started VN_GUARDED_BY(mutex) = false;
    std::set<uint64_t> barriersPassed VN_GUARDED_BY(mutex);
    std::map<uint64_t, int> loudest VN_GUARDED_BY(mutex);
    std::map<uint64_t, uint32_t> errorsShown VN_GUARDED_BY(mutex);
};

// Never destroyed: the media framework's threads report status until the
// process ends, after static destructors have run.
EngineState& state() {
    static EngineState* s = new EngineState;
    return *s;
}

// "MixerLoudestSpeaker\nIndex N" (one speaker for every category) or
// "...AllIndex N" (the loudest of all).
void readLoudest(uint64_t object, const char* text) {
    const char* body = text + std::strlen("MixerLoudestSpeaker\n");
    int index = -1;
    const char* all = std::strstr(body, "AllIndex ");
    if (std::sscanf(body, "Index %d", &index) != 1 &&
        !(all && std::sscanf(all, "AllIndex %d", &index) == 1))
        return;
    EngineState& s = state();
    VnStdLock hold(s.mutex);
    s.loudest[object] = index;
}

// The mixer's report of its inputs (every five seconds), on one line of the
// log: whether the mix keeps real time ("r" what an input brought, "or" what
// the mix took, per second) and what each input's buffer dropped ("ofl") or
// lacked ("un"). A check that hears a participant faintly reads it.
void printMixerReport(const char* text) {
    std::string line(text + std::strlen("MixerReport\n"));
    while (!line.empty() && line.back() == '\n') line.pop_back();
    for (char& c : line) {
        if (c == '\n') c = '|';
    }
    std::printf("bridge-sim: mixer %s\n", line.c_str());
    std::fflush(stdout);
}

// Every text goes to the status-report dispatcher first (decoder and encoder
// records reach the sessions' media through it).
void onStatus(mf_object_handle_t object, uint32_t type, const char* text) {
    ClientCore::Media::statusCallback(object, type, text);
    if (!text) return;
    if (type == MF_STATUS_ERROR && std::strstr(text, kKeyBarrier)) {
        EngineState& s = state();
        VnStdLock hold(s.mutex);
        s.barriersPassed.insert(object);
        return;
    }
    if (std::strncmp(text, "MixerLoudestSpeaker\n", 20) == 0) {
        readLoudest(object, text);
        return;
    }
    if (std::strncmp(text, "MixerReport\n", 12) == 0) {
        printMixerReport(text);
        return;
    }
    if (type == MF_STATUS_ERROR) {
        {
            EngineState& s = state();
            VnStdLock hold(s.mutex);
            ++s.errorsShown[object];
        }
        std::fprintf(stderr, "bridge media object %llu: %s\n",
                     static_cast<unsigned long long>(object), text);
    }
}

}  // namespace

bool startMediaEngine(const IpAddress& hostAddress) {
    EngineState& s = state();
    {
        VnStdLock hold(s.mutex);
        if (s.started) return true;
        s.started = true;
    }
    ClientCore::Media::installAudioCodecModules();
    videosurface_ensure_init();
    registerBotCamera();
    ClientCore::Media::setStatusReportHooks(
        {ClientCore::Media::startStatusReportDispatcher, onStatus});
    vn_local_address address{};
    std::snprintf(address.name, sizeof address.name, "bridge");
    address.address = hostAddress;
    ClientCore::Media::initialise(&address, 1, 0, nullptr, nullptr);
    // The bridge's sessions are its own (not registered with the media
    // layer, which holds the framework awake for a client's calls), and its
    // bots and mixes run in the framework from the start: it stays running
    // for the process.
    ClientCore::Media::holdMediaActivity();
    // The bridge codes every composed picture itself. With passthrough on, a
    // receiver whose picture is one other participant's camera at its own
    // size had that camera's stream forwarded instead, and the forwarding
    // asked the sender for a key picture about once a second (24 in a 14 s
    // two-party 720p call): each one left the sender paced over hundreds of
    // milliseconds and held up the pictures behind it (glass-to-glass p50
    // ~100-220 ms, p99 ~400-600 ms; without passthrough p50 ~40-50 ms, p99
    // ~80-150 ms). The switch is the process's: the bridge's engine is the
    // only media user of its process.
    h264_passthrough_enabled.store(false);
    return mf_helper_framework() != 0;
}

bool mediaEngineStarted() {
    EngineState& s = state();
    VnStdLock hold(s.mutex);
    return s.started;
}

// "trace" is a message both encoder types know; without its "enabled" line
// it changes nothing (the bridge never traces), and the parser's one error
// names the unknown line, the barrier's word.
void sendKeyBarrier(uint64_t encoder) {
    mf_helper_controlf(encoder, "trace\n%s 1", kKeyBarrier);
}

bool barrierPassed(uint64_t encoder) {
    EngineState& s = state();
    VnStdLock hold(s.mutex);
    return s.barriersPassed.count(encoder) != 0;
}

void forgetObject(uint64_t object) {
    EngineState& s = state();
    VnStdLock hold(s.mutex);
    s.barriersPassed.erase(object);
    s.loudest.erase(object);
    s.errorsShown.erase(object);
}

uint32_t errorTextsShown(uint64_t object) {
    EngineState& s = state();
    VnStdLock hold(s.mutex);
    auto found = s.errorsShown.find(object);
    return found == s.errorsShown.end() ? 0 : found->second;
}

int loudestIndex(uint64_t mixer) {
    EngineState& s = state();
    VnStdLock hold(s.mutex);
    auto found = s.loudest.find(mixer);
    return found == s.loudest.end() ? -1 : found->second;
}

}  // namespace Media
}  // namespace BridgeSim
