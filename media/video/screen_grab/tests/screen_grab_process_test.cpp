// The helper grabber with the real helper program beside the test program,
// against an Xvfb of the test's own: a helper killed or failing, and a
// helper that is not there.
#include "media/video/screen_grab/screen_grab_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/media_diagnostics.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/xvfb.h"

namespace {

TestSupport::Xvfb g_helper_xvfb;

struct Frames {
    VnStdMutex lock;
    std::condition_variable changed;
    int count = 0;
    int width VN_GUARDED_BY(lock) = 0;
    int height VN_GUARDED_BY(lock) = 0;
};

void on_frame(void* context, videosurface* frame) {
    auto* f = static_cast<Frames*>(context);
    VnStdLock hold(f->lock);
    ++f->count;
    f->width = frame->width;
    f->height = frame->height;
    f->changed.notify_all();
}

// The helper's command line, one entry per argument.
std::vector<std::string> command_line(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

class ScreenGrabProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_helper_xvfb.display().empty()) g_helper_xvfb.start("640x360x24");
    }
    void SetUp() override {
        ASSERT_FALSE(g_helper_xvfb.display().empty()) << g_helper_xvfb.error();
        setenv("DISPLAY", g_helper_xvfb.display().c_str(), 1);
    }
    // A case that stopped early leaves no consumer calling into its freed
    // fixture, and no capture of standard output for the next case (what it
    // captured, its failure's message too, is printed).
    void TearDown() override {
        destroy();
        if (capturing) std::fputs(capturedStdout().c_str(), stdout);
    }
    void destroy() {
        screen_grab_process_destroy(grab);
        grab = nullptr;
    }
    void captureStdout() {
        testing::internal::CaptureStdout();
        capturing = true;
    }
    std::string capturedStdout() {
        capturing = false;
        return testing::internal::GetCapturedStdout();
    }
    // The helper takes the screen of $DISPLAY as it starts.
    void start() {
        const screen_grab_process_params params{false, false, true, 0, 0};
        ASSERT_EQ(screen_grab_process_create(nullptr, &params, &frames, on_frame, &grab), 0);
    }
    bool wait_frames(int count, int seconds = 30) {
        VnStdUniqueLock hold(frames.lock);
        return frames.changed.wait_for(hold.native(), std::chrono::seconds(seconds),
                                       [&] { return frames.count >= count; });
    }
    template <class Pred>
    bool wait_for(Pred pred, int seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    Frames frames;
    screen_grab_process* grab = nullptr;
    bool capturing = false;
};

TEST_F(ScreenGrabProcess, KilledHelperIsReplacedWithANewIdentifierAndFramesResume) {
    start();
    ASSERT_TRUE(wait_frames(1));
    {
        VnStdLock hold(frames.lock);
        EXPECT_EQ(640, frames.width);
        EXPECT_EQ(360, frames.height);
    }
    screen_grab_process_stats before = screen_grab_process_get_stats(grab);
    std::vector<std::string> old_args = command_line(before.helper_pid);
    ASSERT_EQ(old_args.size(), 4u);
    captureStdout();
    ASSERT_EQ(kill(before.helper_pid, SIGKILL), 0);
    // The missing heartbeat, a new helper and its first pictures take long
    // on a loaded machine; each wait ends as soon as its event comes.
    ASSERT_TRUE(
        wait_for([&] { return screen_grab_process_get_stats(grab).helper_starts == 2; }, 60));
    int seen = 0;
    {
        VnStdLock hold(frames.lock);
        seen = frames.count;
    }
    ASSERT_TRUE(wait_frames(seen + 2, 60));
    std::string out = capturedStdout();
    EXPECT_NE(out.find("********** grab timeout"), std::string::npos);
    screen_grab_process_stats after = screen_grab_process_get_stats(grab);
    EXPECT_EQ(after.timeouts, 1u);
    std::vector<std::string> new_args = command_line(after.helper_pid);
    ASSERT_EQ(new_args.size(), 4u);
    EXPECT_NE(new_args[2], old_args[2]);  // a fresh block
    EXPECT_NE(new_args[3], old_args[3]);  // and a fresh identifier
    destroy();
}

TEST_F(ScreenGrabProcess, DestroyWhileTheHelperIsGoneGivesUpAfterItsPolls) {
    start();
    ASSERT_TRUE(wait_frames(1));
    ASSERT_EQ(kill(screen_grab_process_get_stats(grab).helper_pid, SIGKILL), 0);
    captureStdout();
    destroy();
    std::string out = capturedStdout();
    EXPECT_NE(out.find("screen grab destroy: timed out waiting for tavrinshare to exit"),
              std::string::npos);
}

// The owner's condition lines of kind 61 at level 3.
bool failure_raised(uint64_t owner) {
    char text[8192];
    media_diagnostics_print(text, sizeof text, false);
    std::string lines(text);
    std::string head = std::to_string(owner) + " ";
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        std::string line = lines.substr(at, end == std::string::npos ? end : end - at);
        unsigned long long who = 0;
        unsigned ms = 0, kind = 0, level = 0, value = 0;
        if (std::sscanf(line.c_str(), "%llu %u %u %u %u", &who, &ms, &kind, &level, &value) == 5 &&
            who == owner && kind == MEDIA_DIAG_SCREEN_GRAB_FAILURE && level == 3) {
            return true;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// A helper without a display to capture sets its failure flag and leaves.
TEST_F(ScreenGrabProcess, HelperThatFailsRaisesScreenGrabbingFailure) {
    setenv("DISPLAY", "", 1);
    start();
    screen_grab_process_set_diagnostics(grab, true, 4242);
    EXPECT_TRUE(wait_for([&] { return failure_raised(4242); }, 10));
    destroy();
}

TEST_F(ScreenGrabProcess, MissingHelperIsCountedAndRetried) {
    const screen_grab_process_params params{false, false, false, 0, 0};
    captureStdout();
    ASSERT_EQ(
        screen_grab_process_create("/nonexistent/tavrinshare", &params, &frames, on_frame, &grab),
        0);
    screen_grab_process_stats stats = screen_grab_process_get_stats(grab);
    EXPECT_EQ(stats.start_failures, 1u);
    EXPECT_EQ(stats.helper_pid, 0);
    destroy();
    std::string out = capturedStdout();
    EXPECT_NE(out.find("screen_grab: failed to start sharing process"), std::string::npos);
}

}  // namespace
