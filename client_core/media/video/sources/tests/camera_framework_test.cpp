// Assembled: the camera source on the real media framework (the client
// helper's instance, video_io over the fake camera "Test Cam"): the object
// answers "enumerate_devices" with its list, which comes back through the
// status-report parser and dispatcher; the self view opens the camera with
// the source's texts and its preview bitmapifier hands out the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_core/media/video/sources/camera_source.h"
#include "client_core/media/video/sources/tests/framework_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/camera/camera_fake.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Media = ClientCore::Media;
using VideoSourcesTest::RecordingDeviceHandler;
using VideoSourcesTest::RecordingEnumerator;

TEST(CameraOnTheFramework, TheListComesBackAndTheSelfViewShowsTheCamera) {
    ASSERT_TRUE(VideoSourcesTest::startFramework());
    VideoSourcesTest::FrameworkServices services;
    RecordingDeviceHandler shell;
    Media::CameraSource camera(services, &VideoSourcesTest::frameworkDispatcher(), &shell);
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
    uint32_t frame = 0;
    videosurface* picture = nullptr;
    const bool shown = TestSupport::waitFor(
        [&] {
            // The camera's frames come when the test delivers them.
            camera_fake_deliver(VideoSourcesTest::fakeCamera(),
                                VideoSourcesTest::fakeCameraDevice(), frame++ / 30.0,
                                CAMERA_FAKE_FAULT_NONE);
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
