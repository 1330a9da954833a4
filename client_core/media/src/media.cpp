// Start-up of the media side and the process-wide entry points of media.h.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "client_core/media/media.h"
#include "client_core/media/src/media_global.h"
#include "common/logging/logging_interface.h"
#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/registry/mf_registry.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/ice_runtime.h"
#include "protocols/rtcp/rtcp.h"

namespace ClientCore {
namespace Media {

MediaLockCapability mediaRoutingLock;
MediaLockCapability rtpSessionLock;
MediaLockCapability mediaLock;
MediaLockCapability statusDispatcherLock;

namespace {

std::atomic<MediaState*> g_state{nullptr};
std::atomic<bool> g_started{false};
// Set before initialise (start-up thread), read after.
StatusReportHooks g_hooks{nullptr, nullptr};
LoggingInterface* g_logger = nullptr;
VnStdMutex g_sideHooksMutex;
AudioSideHooks g_audioHooks VN_GUARDED_BY(g_sideHooksMutex){nullptr, nullptr, nullptr, nullptr,
                                                            nullptr};
VideoSideHooks g_videoHooks VN_GUARDED_BY(g_sideHooksMutex){nullptr, nullptr, nullptr};
MemoryAllocator* g_allocator = nullptr;

// The framework's activity: running while held, asleep otherwise. The
// state is sent under the mutex, so that the framework sees the changes in
// their order.
constexpr int kActivityRunning = 0;
constexpr int kActivitySleep = 2;
VnStdMutex g_activityMutex;
uint32_t g_activityHolds VN_GUARDED_BY(g_activityMutex) = 0;

// Without the status-report module: keep the two texts the diagnostics show.
void keepReportTexts(mf_object_handle_t, uint32_t type, const char* text) {
    if (type != 5 || !text) return;
    if (std::strncmp(text, "MediaDiagnostics\n", 17) == 0) {
        storeMediaDiagnosticsText(text);
    } else if (std::strncmp(text, "MediaDebug\n", 11) == 0) {
        storeMediaDebugText(text);
    }
}

void onFrameworkData(mf_object_handle_t object, const char* kind, const void* data,
                     uint32_t length) {
    onMediaData(object, kind, data, length);
}

void logLine(const char* text) {
    if (g_logger) {
        g_logger->warning("%s", text);
    } else {
        std::printf("%s\n", text);
    }
}

// Start-up step 5: the framework helper with an allocator of its own.
void startFramework() {
    MemoryAllocatorProvider* basic = memory_allocator_provider_basic_create(16);
    MemoryAllocatorProvider* allocator =
        basic ? memory_allocator_provider_advanced_create(basic, "ZedevEveduzezuAllocator")
              : nullptr;
    MediaStatusCallback status = g_hooks.statusCallback ? g_hooks.statusCallback : keepReportTexts;
    if (!allocator || !mf_helper_init(allocator, status, onFrameworkData)) {
        logLine("Media framework did not start: calls will have no media");
        return;
    }
    // The helper returns once the framework's Register text has come.
    std::printf("Media framework Register received (%d object types)\n",
                mf_registered_type_count());
}

}  // namespace

MediaState* mediaState() {
    return g_state.load(std::memory_order_acquire);
}

void setMediaStateForTest(MediaState* state) {
    g_state.store(state, std::memory_order_release);
}

void setStatusReportHooks(const StatusReportHooks& hooks) {
    if (!g_started.load()) g_hooks = hooks;
}

void setAudioSideHooks(const AudioSideHooks& hooks) {
    VnStdLock hold(g_sideHooksMutex);
    g_audioHooks = hooks;
}

AudioSideHooks audioSideHooks() {
    VnStdLock hold(g_sideHooksMutex);
    return g_audioHooks;
}

bool isMicrophoneMuted() {
    const AudioSideHooks hooks = audioSideHooks();
    return hooks.microphoneMuted && hooks.microphoneMuted();
}

void setShareSound(bool on) {
    const AudioSideHooks hooks = audioSideHooks();
    if (hooks.shareSound) hooks.shareSound(on);
}

void setVideoSideHooks(const VideoSideHooks& hooks) {
    VnStdLock hold(g_sideHooksMutex);
    g_videoHooks = hooks;
}

VideoSideHooks videoSideHooks() {
    VnStdLock hold(g_sideHooksMutex);
    return g_videoHooks;
}

bool isCameraMuted() {
    const VideoSideHooks hooks = videoSideHooks();
    return hooks.cameraMuted && hooks.cameraMuted();
}

void initialise(const vn_local_address* addresses, uint32_t count, uint32_t preferredIndex,
                MemoryAllocator* allocator, LoggingInterface* logger) {
    if (g_started.exchange(true)) return;
    // 1. The locks and the (clear) device table.
    MediaStateOptions options;
    options.allocator = allocator;
    auto* state = new MediaState(options);  // lives for the process
    g_state.store(state, std::memory_order_release);
    // 2. The status-report dispatcher.
    if (g_hooks.startDispatcher) g_hooks.startDispatcher();
    // 3. The logger and the allocator.
    g_logger = logger;
    g_allocator = allocator;
    // 4. The framework's object types.
    mf_objects_init();
    media_framework_io_init();
    // 5. The framework helper.
    startFramework();
    // 6. The audio side (the shared audio I/O object, the microphone source,
    // the default audio device).
    const AudioSideHooks audio = audioSideHooks();
    if (audio.start) audio.start();
    // 7. The video sources (the camera and the screen grab).
    const VideoSideHooks video = videoSideHooks();
    if (video.start) video.start();
    // 8. ICE (its own timer system and time-out thread).
    if (!Ice::initialise(logger)) logLine("ICE did not start");
    // 9. The poll thread's wake sockets.
    if (!state->createWakeSockets()) logLine("TURN poll thread has no wake socket");
    // 10. The local interfaces.
    state->setLocalInterfaces(addresses, count, preferredIndex);
    // 11. RTCP's logger.
    Rtcp::setLogger(logger);
    // 12. The session handle tables: video, then audio.
    state->createPointerStorages();
    // 13. The TURN socket poll thread.
    if (!state->startPollThread()) logLine("TURN poll thread did not start");
    // 14. From now on framework data is routed.
    state->markInitialised();
    // Nothing to do yet: the framework sleeps until something holds it.
    VnStdLock hold(g_activityMutex);
    if (g_activityHolds == 0) setMediaActivityState(kActivitySleep);
}

bool isInitialised() {
    MediaState* state = mediaState();
    return state && state->initialised();
}

void setLocalInterfaces(const vn_local_address* addresses, uint32_t count,
                        uint32_t preferredIndex) {
    if (MediaState* state = mediaState())
        state->setLocalInterfaces(addresses, count, preferredIndex);
}

void setPreferredLocalInterface(const IpAddress& address) {
    if (MediaState* state = mediaState()) state->setPreferredLocalInterface(address);
}

void setMediaEventHandler(MediaEventHandler* handler) {
    if (MediaState* state = mediaState()) state->setMediaEventHandler(handler);
}

bool setMediaActivityState(int state) {
    static const char* const texts[] = {"set_activity\nstate running\n",
                                        "set_activity\nstate idle\n",
                                        "set_activity\nstate sleep\n"};
    if (state < 0 || state > 2 || !isInitialised()) return false;
    return mf_helper_controlf(0, "%s", texts[state]) == 0;
}

void holdMediaActivity() {
    VnStdLock hold(g_activityMutex);
    if (g_activityHolds++ == 0) setMediaActivityState(kActivityRunning);
}

void releaseMediaActivity() {
    VnStdLock hold(g_activityMutex);
    if (g_activityHolds == 0) return;
    if (--g_activityHolds == 0) setMediaActivityState(kActivitySleep);
}

uint32_t mediaActivityHolds() {
    VnStdLock hold(g_activityMutex);
    return g_activityHolds;
}

bool sendGlobalMediaMessage(const char* text) {
    if (!text || !isInitialised()) return false;
    // A text the global object does not know was still sent (the framework
    // says so itself).
    const int result = mf_helper_controlf(0, "%s", text);
    return result == 0 || result == MF_E_REFUSED;
}

void writeDiagnostics(TextWriter* writer) {
    if (MediaState* state = mediaState()) state->writeDiagnostics(writer);
}

int32_t registerMediaDevice(MediaDeviceInterface* device) {
    MediaState* state = mediaState();
    return state ? state->registerMediaDevice(device) : -1;
}

void unregisterMediaDevice(uint32_t id) {
    if (MediaState* state = mediaState()) state->unregisterMediaDevice(id);
}

MediaDeviceInterface* acquireMediaDevice(uint32_t id) {
    MediaState* state = mediaState();
    return state ? state->acquireMediaDevice(id) : nullptr;
}

void releaseMediaDevice() {
    if (MediaState* state = mediaState()) state->releaseMediaDevice();
}

void registerDataRoute(uint64_t objectHandle, RtpSession* session) {
    if (MediaState* state = mediaState()) state->registerDataRoute(objectHandle, session);
}

void unregisterDataRoutes(uint64_t objectHandle) {
    if (MediaState* state = mediaState()) state->unregisterDataRoutes(objectHandle);
}

void registerRtpSession(RtpSession* session) {
    if (MediaState* state = mediaState()) state->registerRtpSession(session);
}

void unregisterRtpSession(RtpSession* session) {
    if (MediaState* state = mediaState()) state->unregisterRtpSession(session);
}

// The capability stands for the state's "mediaMutex", which the analysis
// cannot see through the process-wide pointer.
void lockMedia() VN_NO_THREAD_SAFETY_ANALYSIS {
    if (MediaState* state = mediaState()) state->lockMedia();
}

void unlockMedia() VN_NO_THREAD_SAFETY_ANALYSIS {
    if (MediaState* state = mediaState()) state->unlockMedia();
}

bool findTurnServerCredentials(const vn_guid& server, TurnCredentials* out) {
    MediaState* state = mediaState();
    return state && state->findTurnServerCredentials(server, out);
}

void onMediaData(mf_object_handle_t object, const char* kind, const void* data, uint32_t length) {
    if (MediaState* state = mediaState()) state->onMediaData(object, kind, data, length);
}

void storeMediaDebugText(const char* text) {
    if (MediaState* state = mediaState()) state->storeMediaDebugText(text);
}

void storeMediaDiagnosticsText(const char* text) {
    if (MediaState* state = mediaState()) state->storeMediaDiagnosticsText(text);
}

void onMediaDiagnostics(const MediaDiagnostics* record) {
    if (MediaState* state = mediaState()) state->onMediaDiagnostics(record);
}

}  // namespace Media
}  // namespace ClientCore
