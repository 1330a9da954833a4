// Assembled: the camera source on the real media framework (the client
// helper's instance, video_io over the fake camera "Test Cam"): the object
// answers "enumerate_devices" with its list, which comes back through the
// status-report parser and dispatcher; the self view opens the camera with
// the source's texts and its preview bitmapifier hands out the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/sources/camera_source.h"
#include "client_core/media/video/sources/tests/video_sources_test_support.h"
#include "client_core/media/video/sources/video_sources.h"
#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/registry/mf_registry.h"
#include "media/media_framework/video_objects/mf_video_io.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/camera/camera_fake.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Media = ClientCore::Media;
using VideoSourcesTest::RecordingDeviceHandler;
using VideoSourcesTest::RecordingEnumerator;

const camera_backend_mode kModes[] = {
    {CAMERA_FOURCC_I420, 640, 360, 333333},
    {CAMERA_FOURCC_I420, 320, 240, 666666},
};

// No device changes in this test.
class NoHotswap : public HotswapSource {
public:
    bool open(bool) override { return false; }
    int wait(hotswap_event*) override { return -1; }
    void wake() override {}
};

// The framework's objects with the test's lock and device ids.
class FrameworkServices : public VideoSourcesTest::RecordingServices {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        RecordingServices::control(object, text, data, length);
        return Media::defaultVideoSourceServices().control(object, text, data, length);
    }
    uint64_t create(const char* type) override {
        const uint64_t handle = Media::defaultVideoSourceServices().create(type);
        RecordingServices::create(type);
        return handle;
    }
    void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                        uint8_t consumerIndex) override {
        Media::defaultVideoSourceServices().connectIndexed(producer, producerIndex, consumer,
                                                           consumerIndex);
    }
    videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                             uint32_t height) override {
        return Media::defaultVideoSourceServices().getSurface(bitmapifier, time, width, height);
    }
};

// The framework and the fake camera live for the process.
struct Machine {
    camera_fake* fake = nullptr;
    int device = -1;
    Media::StatusReportDispatcher* dispatcher = nullptr;
};

Machine& machine() {
    static Machine* m = [] {
        auto* made = new Machine();
        made->fake = camera_fake_create();
        made->device = camera_fake_add_device(made->fake, "Test Cam", kModes, 2);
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
        made->dispatcher->start();
        return made;
    }();
    return *m;
}

void toDispatcher(mf_object_handle_t object, uint32_t type, const char* text) {
    machine().dispatcher->statusCallback(object, type, text);
}

bool startFramework() {
    machine();
    mf_objects_init();
    media_framework_io_init();
    MemoryAllocatorProvider* allocator = memory_allocator_provider_basic_create(16);
    return allocator && mf_helper_init(allocator, toDispatcher, nullptr);
}

TEST(CameraOnTheFramework, TheListComesBackAndTheSelfViewShowsTheCamera) {
    ASSERT_TRUE(startFramework());
    FrameworkServices services;
    RecordingDeviceHandler shell;
    Media::CameraSource camera(services, machine().dispatcher, &shell);
    ASSERT_NE(0u, camera.objectHandle());
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return shell.events().size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ((std::vector<std::string>{"added 0", "chosen 0"}), shell.events());
    RecordingEnumerator list;
    ASSERT_EQ(1u, camera.enumerate(&list));
    EXPECT_EQ("Test Cam|Test Cam|selected", list.seen[0]);

    camera.setPreviewFormat(1);
    camera.startSelfView();
    EXPECT_EQ("input Test Cam\nmuted no\n", services.texts(camera.objectHandle()).back());
    Machine& m = machine();
    uint32_t frame = 0;
    videosurface* picture = nullptr;
    const bool shown = TestSupport::waitFor(
        [&] {
            // The camera's frames come when the test delivers them.
            camera_fake_deliver(m.fake, m.device, frame++ / 30.0, CAMERA_FAKE_FAULT_NONE);
            picture = camera.getPreviewSurface(0, 640, 360);
            return picture != nullptr;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(shown);
    EXPECT_EQ(640, picture->width);
    EXPECT_EQ(360, picture->height);
    videosurface_destroy(picture);

    camera.stopSelfView();
    EXPECT_EQ("input_off\n", services.texts(camera.objectHandle()).back());
}

}  // namespace
