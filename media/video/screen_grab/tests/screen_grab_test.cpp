// The front end: which grabber the parameters and the media configuration
// choose, and the calls routed to it. The in-process kind runs against an
// Xvfb of the test's own; the helper kind starts the helper program beside
// the test program.
#include "media/video/screen_grab/screen_grab.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "media/media_common/media_config.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/desktop_x11/desktop_x11.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace {

TestSupport::Xvfb g_frontend_xvfb;

struct Seen {
    VnStdMutex mutex;
    int frames VN_GUARDED_BY(mutex) = 0;
    int width VN_GUARDED_BY(mutex) = 0;
    int height VN_GUARDED_BY(mutex) = 0;
    bool with_moves VN_GUARDED_BY(mutex) = false;
};

void onFrame(void* context, videosurface* frame, const int* x_moves, const int* y_moves) {
    auto* seen = static_cast<Seen*>(context);
    VnStdLock guard(seen->mutex);
    ++seen->frames;
    seen->width = frame->width;
    seen->height = frame->height;
    seen->with_moves = x_moves && y_moves;
}

class ScreenGrabFrontEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_frontend_xvfb.display().empty())
            g_frontend_xvfb.start("1920x1080x24", {"-nolisten", "tcp", "-noreset"});
        // Removed when the program ends.
        static const TestSupport::ScratchFolder folder("vn-grab-config");
        if (folder.made()) media_set_app_folder(folder.path().c_str());
    }
    void SetUp() override {
        ASSERT_FALSE(g_frontend_xvfb.display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", g_frontend_xvfb.display().c_str(), 1);
        configure("");
    }
    void TearDown() override {
        screen_grab_destroy(grab);
        configure("");
    }
    static void configure(const char* text) {
        char path[1024];
        config_file_path(path, sizeof path);
        if (FILE* f = std::fopen(path, "w")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
    bool waitFrames(int count) {
        return TestSupport::waitFor([&] {
            VnStdLock guard(seen.mutex);
            return seen.frames >= count;
        });
    }
    Seen seen;
    screen_grab* grab = nullptr;
};

TEST_F(ScreenGrabFrontEnd, HelperParametersStartTheHelperGrabber) {
    const screen_grab_params params{0, 0, 1, 1, 0, 0};
    ASSERT_EQ(0, screen_grab_create(&seen, &params, onFrame, &grab));
    EXPECT_TRUE(screen_grab_uses_helper(grab));
    ASSERT_TRUE(waitFrames(2));
    VnStdLock guard(seen.mutex);
    EXPECT_FALSE(seen.with_moves);
    EXPECT_EQ(1920, seen.width);
    EXPECT_EQ(1080, seen.height);
}

TEST_F(ScreenGrabFrontEnd, ForceFallbackSharingGivesTheInProcessGrabber) {
    configure("# sharing\nforce_fallback_sharing = true\n");
    const screen_grab_params params{0, 0, 1, 0, 0, 0};
    ASSERT_EQ(0, screen_grab_create(&seen, &params, onFrame, &grab));
    EXPECT_FALSE(screen_grab_uses_helper(grab));
    ASSERT_TRUE(waitFrames(1));
    VnStdLock guard(seen.mutex);
    EXPECT_TRUE(seen.with_moves);
    EXPECT_EQ(1920, seen.width);
    EXPECT_EQ(1080, seen.height);
}

TEST_F(ScreenGrabFrontEnd, NewParametersRetargetTheInProcessGrabber) {
    const screen_grab_params monitor{0, 1, 0, 0, 0, 0};
    ASSERT_EQ(0, screen_grab_create(&seen, &monitor, onFrame, &grab));
    ASSERT_FALSE(screen_grab_uses_helper(grab));
    ASSERT_TRUE(waitFrames(1));
    {
        VnStdLock guard(seen.mutex);
        EXPECT_EQ(1920, seen.width);
    }
    // A monitor that is not there: no frames until new parameters.
    const screen_grab_params missing{0, 1, 0, 0, 0, 7};
    screen_grab_set_params(grab, &missing);
    screen_grab_set_option(grab, 1);
    int before = 0;
    ASSERT_TRUE(TestSupport::waitFor([&] {
        VnStdLock guard(seen.mutex);
        const bool still = seen.frames == before;
        before = seen.frames;
        return still;
    }));
    screen_grab_set_params(grab, &monitor);
    ASSERT_TRUE(waitFrames(before + 1));
}

// A monitor is named by the handle the desktop lists it with (as the share
// menu's sources carry it), not only by its place in the list.
TEST_F(ScreenGrabFrontEnd, TheInProcessGrabberTakesTheMonitorByItsListedHandle) {
    VnDesktopMonitor monitors[8];
    int count = 0;
    ASSERT_TRUE(vn_desktop_enumerate_monitors(monitors, 8, &count));
    ASSERT_EQ(1, count);
    ASSERT_GE(monitors[0].handle, 8u) << "a handle that is also an index proves nothing";
    const screen_grab_params params{0, 1, 0, 0, 0, static_cast<uint32_t>(monitors[0].handle)};
    ASSERT_EQ(0, screen_grab_create(&seen, &params, onFrame, &grab));
    ASSERT_FALSE(screen_grab_uses_helper(grab));
    ASSERT_TRUE(waitFrames(1));
    VnStdLock guard(seen.mutex);
    EXPECT_EQ(1920, seen.width);
    EXPECT_EQ(1080, seen.height);
}

// The helper leaves on its next tick once destroy asks it to: destroy does
// not wait out its polls.
TEST_F(ScreenGrabFrontEnd, DestroyEndsTheHelperWithoutWaitingOut) {
    const screen_grab_params params{0, 0, 1, 1, 0, 0};
    ASSERT_EQ(0, screen_grab_create(&seen, &params, onFrame, &grab));
    ASSERT_TRUE(waitFrames(1));
    testing::internal::CaptureStdout();
    screen_grab_destroy(grab);
    grab = nullptr;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("timed out waiting for tavrinshare"));
}

}  // namespace
