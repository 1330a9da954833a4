/*
 * Creates the camera source and the screen grab source that the whole process shares, and forwards
 * the client's free-function calls to them. createVideoSources fills one atomic pointer per
 * source, once; until then the forwarding functions do nothing or return 0, false or null. The
 * mute listener and the device handler have atomics of their own, so they can be set before the
 * camera exists and are then given to its constructor. FrameworkServices turns the sources'
 * abstract service calls into calls on the media framework, the device registry, the configuration
 * and the window monitor.
 */
#include "client_core/media/video/sources/video_sources.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "client_core/media/video/video_source_access.h"
#include "media/media_common/media_config.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/video_objects/mf_video_objects.h"

namespace ClientCore {
namespace Media {

namespace {

class FrameworkServices final : public VideoSourceServices {
public:
    // The text always passes through a "%s" format, so a percent sign inside a device name is not
    // read as a conversion. The data variant is used only when both pointer and length are
    // non-zero.
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        if (data && length) return mf_helper_controlf_data(object, data, length, "%s", text);
        return mf_helper_controlf(object, "%s", text);
    }
    uint64_t create(const char* type) override { return mf_helper_create(type, false); }
    void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                        uint8_t consumerIndex) override {
        mf_helper_connect_indexed(producer, producerIndex, consumer, consumerIndex);
    }
    videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                             uint32_t height) override {
        return mf_helper_bitmapifier_get_surface(bitmapifier, time, width, height);
    }
    int32_t registerDevice(MediaDeviceInterface* device) override {
        return registerMediaDevice(device);
    }
    void unregisterDevice(uint32_t id) override { unregisterMediaDevice(id); }
    // The Media:: qualifier is needed: a bare lockMedia() would find this method and recurse
    // without end. Thread safety analysis is off because the lock is still held on return, until
    // unlockMedia.
    void lockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS { Media::lockMedia(); }
    void unlockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS { Media::unlockMedia(); }
    bool readConfiguration(const char* key, char* buffer, size_t size) override {
        return config_file_read_string(key, buffer, size);
    }
    void startWindowMonitor(uint32_t window,
                            QtUi::ProcessWindowMonitorEventHandler* handler) override {
        QtUi::startProcessWindowMonitor(window, handler);
    }
    void stopWindowMonitor() override { QtUi::stopProcessWindowMonitor(); }
    bool useNewScreenGrab() override { return QtUi::useNewScreenGrab(); }
    void shareSound(bool on) override { setShareSound(on); }
    void print(const char* text) override {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
};

// What the transmit halves reach (always under the media lock).
class SourceAccess final : public VideoSourceAccess {
public:
    SourceAccess(CameraSource* camera, ScreenGrabSource* grab) : m_camera(camera), m_grab(grab) {}
    // Both branches are cast to MediaSource*, because the conditional operator finds no common
    // type for two different derived pointers.
    MediaSource* source(bool content) override {
        return content ? static_cast<MediaSource*>(m_grab) : static_cast<MediaSource*>(m_camera);
    }
    void setCameraSessionListener(VideoEventHandler* listener) override
        VN_NO_THREAD_SAFETY_ANALYSIS {
        m_camera->setSessionListener(listener);
    }
    bool cameraMuted() override { return m_camera->isMuted(); }
    uint32_t sharedWindow() override { return m_grab->capturedWindow(); }

private:
    CameraSource* const m_camera;    // process-wide
    ScreenGrabSource* const m_grab;  // process-wide
};

std::once_flag g_once;
std::atomic<CameraSource*> g_camera{nullptr};
std::atomic<ScreenGrabSource*> g_grab{nullptr};
// Set before the sources exist, handed to the camera when it is made.
std::atomic<VideoEventHandler*> g_muteListener{nullptr};
std::atomic<VideoDeviceEventHandler*> g_deviceHandler{nullptr};

// Gives the hook table a function without arguments that picks the overload using the framework's
// own services.
void startVideoSide() {
    createVideoSources();
}

bool cameraMutedHook() {
    CameraSource* camera = g_camera.load();
    return camera && camera->isMuted();
}

}  // namespace

VideoSourceServices& defaultVideoSourceServices() {
    // Being local, it is constructed on the first call, so callers do not depend on the
    // initialisation order of other globals.
    static FrameworkServices services;  // lives for the process
    return services;
}

// Only registers the hooks; no source is created until startVideoSide or createVideoSources runs.
void installVideoSources() {
    setVideoSideHooks(VideoSideHooks{startVideoSide, writeCameraDiagnostics, cameraMutedHook});
}

void createVideoSources() {
    createVideoSources(defaultVideoSourceServices());
}

// The first call decides which services the sources use; a later call's argument is ignored. A
// caller that arrives during creation waits until it has finished. Capturing services by reference
// is fine, since call_once runs the lambda before it returns.
void createVideoSources(VideoSourceServices& services) {
    std::call_once(g_once, [&services] {
        // Made once, kept for the process.
        auto* camera = new CameraSource(services, &statusReportDispatcher(), g_deviceHandler.load(),
                                        g_muteListener.load());
        // Published only after the constructor has finished, so a thread that reads a non-null
        // pointer sees a complete camera. The screen grab functions still do nothing until the
        // store below.
        g_camera.store(camera);
        auto* grab = new ScreenGrabSource(services);
        g_grab.store(grab);
        // Static, so that the address handed to installVideoSourceAccess stays valid after the
        // lambda ends.
        static SourceAccess access(camera, grab);
        installVideoSourceAccess(&access);
        videoSourcesStarted();
    });
}

CameraSource* cameraSource() {
    return g_camera.load();
}

ScreenGrabSource* screenGrabSource() {
    return g_grab.load();
}

uint32_t enumerateCameras(MediaDeviceEnumerator* enumerator) {
    CameraSource* camera = g_camera.load();
    return camera ? camera->enumerate(enumerator) : 0;
}

void selectCamera(MediaDeviceInterface* device) {
    if (CameraSource* camera = g_camera.load()) camera->selectDevice(device);
}

void setCameraMuted(bool muted) {
    if (CameraSource* camera = g_camera.load()) camera->setCameraMuted(muted);
}

// The stored value serves a camera made later, the direct call one that already exists; null is
// stored like any other value.
void setCameraMuteListener(VideoEventHandler* listener) {
    g_muteListener.store(listener);
    if (CameraSource* camera = g_camera.load()) camera->setMuteListener(listener);
}

void setVideoDeviceEventHandler(VideoDeviceEventHandler* handler) {
    g_deviceHandler.store(handler);
    if (CameraSource* camera = g_camera.load()) camera->setDeviceEventHandler(handler);
}

void startSelfView() {
    if (CameraSource* camera = g_camera.load()) camera->startSelfView();
}

void stopSelfView() {
    if (CameraSource* camera = g_camera.load()) camera->stopSelfView();
}

void setSelfViewFormat(int format) {
    if (CameraSource* camera = g_camera.load()) camera->setPreviewFormat(format);
}

// Null when there is no camera source or it has no picture to give. A returned picture belongs to
// the caller, who releases it with videosurface_destroy.
videosurface* getSelfViewSurface(int64_t time, uint32_t width, uint32_t height) {
    CameraSource* camera = g_camera.load();
    return camera ? camera->getPreviewSurface(time, width, height) : nullptr;
}

// Each source is checked by itself, so one that exists gets the value even if the other does not.
void setVideoCpuTradeoff(int tradeoff) {
    if (CameraSource* camera = g_camera.load()) camera->setCpuTradeoff(tradeoff);
    if (ScreenGrabSource* grab = g_grab.load()) grab->setCpuTradeoff(tradeoff);
}

void showCameraPropertyPage(uint64_t parentWindow) {
    if (CameraSource* camera = g_camera.load()) camera->showPropertyPage(parentWindow);
}

void setScreenGrabOptions(const ScreenGrabOptions& options) {
    if (ScreenGrabSource* grab = g_grab.load()) grab->setOptions(options);
}

// A list from another object is dropped. Zero is refused first, so it cannot match a camera whose
// own handle is zero.
void deliverCameraEnumeration(uint64_t handle, const CameraEnumerationStatus& record) {
    CameraSource* camera = g_camera.load();
    if (camera && handle && handle == camera->objectHandle()) camera->mergeDevices(record);
}

bool isVideoSourceObject(uint64_t handle) {
    CameraSource* camera = g_camera.load();
    ScreenGrabSource* grab = g_grab.load();
    return handle && ((camera && handle == camera->objectHandle()) ||
                      (grab && handle == grab->objectHandle()));
}

void writeCameraDiagnostics(TextWriter* writer) {
    if (CameraSource* camera = g_camera.load()) camera->writeDiagnostics(writer);
}

void videoSourcesStarted() {}

void* createBfcpInterface() {
    return nullptr;
}

MediaDescription* floorControlLocalMediaDescription() {
    return nullptr;
}

void setFloorControlRemoteMediaDescription(const MediaDescription* description) {
    (void)description;
}

}  // namespace Media
}  // namespace ClientCore
