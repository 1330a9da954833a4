// Assembled: the screen-grab source on the real media framework's
// video_screen_grab object, grabbing in process from an Xvfb of the test's
// own: a window share delivers pictures of that window to the consumer the
// source is attached to (a bitmapifier here, the compose in a call), and
// detaching stops them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "client_core/media/video/sources/screen_grab_source.h"
#include "client_core/media/video/sources/tests/framework_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with gtest.
#include <X11/Xlib.h>

namespace {

namespace Media = ClientCore::Media;

constexpr int kWidth = 160, kHeight = 120;

// Never destroyed: the server ends with the process. Stopping it at exit
// could cut the display from under the framework's grab thread, which is
// still closing its connection after the test (Xlib then exits the process).
TestSupport::Xvfb* g_xvfb = new TestSupport::Xvfb();
std::string g_display;

class ScreenGrabOnTheFramework : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!TestSupport::haveProgram("Xvfb")) return;
        if (g_xvfb->start("640x480x24")) {
            g_display = g_xvfb->display();
            setenv("DISPLAY", g_display.c_str(), 1);
        }
    }
    void SetUp() override {
        VN_REQUIRE_PEER(TestSupport::haveProgram("Xvfb"), "Xvfb is not installed");
        ASSERT_FALSE(g_display.empty()) << "Xvfb did not start";
        display = vn_x11_open_display(g_display.c_str());
        ASSERT_NE(nullptr, display);
    }
    void TearDown() override { vn_x11_close_display(display); }

    Display* display = nullptr;
};

TEST_F(ScreenGrabOnTheFramework, AWindowShareDeliversTheWindowsPictures) {
    ASSERT_TRUE(VideoSourcesTest::startFramework());
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 80, kWidth,
                                              kHeight, 0, 0, WhitePixel(display, 0));
    XMapWindow(display, window);
    XSync(display, False);

    VideoSourcesTest::FrameworkServices services;
    Media::ScreenGrabSource grab(services);
    ASSERT_NE(0u, grab.objectHandle());
    const uint64_t consumer = services.create("video_bitmapifier");
    services.control(consumer, "configure\nformats yuv420\n", nullptr, 0);
    grab.setOptions(Media::ScreenGrabOptions{1, static_cast<uint32_t>(window), 0, 0});
    {
        Media::VideoSourceLock hold(services);
        ASSERT_TRUE(grab.attachConsumer(consumer));
    }
    videosurface* picture = nullptr;
    const bool shown = TestSupport::waitFor(
        [&] {
            if (picture) videosurface_destroy(picture);
            picture = services.getSurface(consumer, 0, kWidth, kHeight);
            return picture && picture->width == kWidth && picture->height == kHeight;
        },
        std::chrono::seconds(20));
    if (picture) videosurface_destroy(picture);
    EXPECT_TRUE(shown);
    {
        Media::VideoSourceLock hold(services);
        ASSERT_TRUE(grab.detachConsumer(consumer));
    }
    EXPECT_EQ("input_off", services.texts(grab.objectHandle()).back());
    // The grab thread and its display connection are gone before the test
    // ends (the process's exit must not meet them).
    EXPECT_TRUE(VideoSourcesTest::flushObject(grab.objectHandle()));
    services.control(0, ("destroy\nhandle " + std::to_string(consumer)).c_str(), nullptr, 0);
}

}  // namespace
