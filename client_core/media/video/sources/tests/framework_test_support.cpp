/*
 * Runs the real media framework over a fake camera, started once on first use and shared by the
 * tests of the process. machine() builds the camera, the dispatcher and the object types, and only
 * then starts the helper, whose status texts arrive in onStatus. There, error texts are stored
 * under a mutex and every text goes on to the dispatcher; flushObject waits for one of those
 * stored errors. FrameworkServices records calls through its base class and then makes them on the
 * framework.
 */
#include "client_core/media/video/sources/tests/framework_test_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client_core/media/video/sources/video_sources.h"
#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/registry/mf_registry.h"
#include "media/media_framework/video_objects/mf_video_io.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/camera/camera_fake.h"
#include "tools/test_support/wait_for.h"

namespace VideoSourcesTest {

namespace {

namespace Media = ClientCore::Media;

// The last number is the frame interval in units of 100 ns: 10000000 / 333333 is about 30 frames a
// second, and 666666 gives about 15.
const camera_backend_mode kModes[] = {
    {CAMERA_FOURCC_I420, 640, 360, 333333},
    {CAMERA_FOURCC_I420, 320, 240, 666666},
};

// Refuses to open, so no device change is reported and the camera list stays as it was set up.
class NoHotswap : public HotswapSource {
public:
    bool open(bool) override { return false; }
    int wait(hotswap_event*) override { return -1; }
    void wake() override {}
};

// The mutex covers only the error texts. The other fields are filled in while machine() builds the
// object.
struct Machine {
    camera_fake* fake = nullptr;
    int device = -1;
    Media::StatusReportDispatcher* dispatcher = nullptr;
    bool started = false;
    VnStdMutex mutex;
    std::vector<std::string> errors VN_GUARDED_BY(mutex);  // the framework's error texts
};

// Set before the framework starts: its callback must not wait for machine()
// (whose making waits for the framework's first status text).
std::atomic<Machine*> g_machine{nullptr};

void onStatus(mf_object_handle_t object, uint32_t type, const char* text);

Machine& machine() {
    static Machine* m = [] {
        auto* made = new Machine();  // lives for the process, like the framework
        made->fake = camera_fake_create();
        made->device = camera_fake_add_device(made->fake, "Test Cam", kModes, 2);
        // Static because the platform is given its address and the framework goes on using it
        // after this lambda returns.
        static camera_backend_ops ops = camera_fake_ops(made->fake);
        mf_video_io_platform platform;
        platform.camera = &ops;
        platform.hotswap = [] { return std::make_unique<NoHotswap>(); };
        mf_video_io_set_platform(platform);
        Media::StatusReportDispatcherOptions o;
        o.lockMedia = [] {};
        o.unlockMedia = [] {};
        o.globalReport = [](const Media::StatusRecord&) {};
        o.storeDebugText = [](const char*) {};
        o.storeDiagnosticsText = [](const char*) {};
        made->dispatcher = new Media::StatusReportDispatcher(o);
        // Started before the helper, so that the first status text finds a dispatcher ready to
        // take it.
        made->dispatcher->start();
        mf_objects_init();
        media_framework_io_init();
        // Must come before mf_helper_init: onStatus dereferences this pointer without a check.
        g_machine.store(made);
        MemoryAllocatorProvider* allocator = memory_allocator_provider_basic_create(16);
        made->started = allocator && mf_helper_init(allocator, onStatus, nullptr);
        return made;
    }();
    return *m;
}

void onStatus(mf_object_handle_t object, uint32_t type, const char* text) {
    Machine& m = *g_machine.load();
    if (type == MF_STATUS_ERROR) {
        // Held only while the text is stored and released before the dispatcher is called.
        VnStdLock hold(m.mutex);
        m.errors.push_back(std::to_string(object) + " " + text);
    }
    m.dispatcher->statusCallback(object, type, text);
}

}  // namespace

// Sends a made-up command and waits for the error text that answers it. The serial number keeps an
// earlier flush's error from matching, and the space after the handle keeps object 1 from matching
// texts of object 12. The lock is taken anew for each poll, so onStatus can add texts in between.
bool flushObject(uint64_t object) {
    static int serial = 0;
    const std::string marker = "flush_marker_" + std::to_string(++serial);
    mf_helper_controlf(object, "%s\n", marker.c_str());
    const std::string prefix = std::to_string(object) + " ";
    Machine& m = machine();
    return TestSupport::waitFor(
        [&] {
            VnStdLock hold(m.mutex);
            for (const std::string& e : m.errors) {
                if (e.compare(0, prefix.size(), prefix) == 0 && e.find(marker) != std::string::npos)
                    return true;
            }
            return false;
        },
        std::chrono::seconds(20));
}

bool startFramework() {
    return machine().started;
}

ClientCore::Media::StatusReportDispatcher& frameworkDispatcher() {
    return *machine().dispatcher;
}

camera_fake* fakeCamera() {
    return machine().fake;
}

int fakeCameraDevice() {
    return machine().device;
}

// The call is recorded first, but the result is the framework's.
int FrameworkServices::control(uint64_t object, const char* text, const void* data,
                               uint32_t length) {
    RecordingServices::control(object, text, data, length);
    return Media::defaultVideoSourceServices().control(object, text, data, length);
}

// The handle returned is the framework's, which later calls need to reach the real object; the
// recorder's result is dropped.
uint64_t FrameworkServices::create(const char* type) {
    RecordingServices::create(type);
    return Media::defaultVideoSourceServices().create(type);
}

void FrameworkServices::connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                                       uint8_t consumerIndex) {
    RecordingServices::connectIndexed(producer, producerIndex, consumer, consumerIndex);
    Media::defaultVideoSourceServices().connectIndexed(producer, producerIndex, consumer,
                                                       consumerIndex);
}

// Goes straight to the framework and is not recorded, so surfaceRequests() does not show it.
videosurface* FrameworkServices::getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                                            uint32_t height) {
    return Media::defaultVideoSourceServices().getSurface(bitmapifier, time, width, height);
}

}  // namespace VideoSourcesTest
