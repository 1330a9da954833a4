// The main program's helper grabber with the real helper beside the test
// program, against an Xvfb of the test's own with a white root.
#include "media/video/screen_grab/screen_grab_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <string>
#include <vector>

#include "apps/tavrinshare/tests/tavrinshare_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/xvfb.h"

namespace {

TestSupport::Xvfb g_process_xvfb;

// What the callback has seen so far. It is the grabber's context pointer, so it must live until
// the grabber is destroyed; the fixture holds it for that reason.
struct Frames {
    VnStdMutex lock;
    std::condition_variable changed;
    int count = 0;  // under lock; read by the waits inside wait_for
    int width VN_GUARDED_BY(lock) = 0;
    int height VN_GUARDED_BY(lock) = 0;
    // Starts true and is only ever cleared, so a single wrong frame stays visible however many
    // good ones follow.
    bool white VN_GUARDED_BY(lock) = true;
};

void onFrame(void* context, videosurface* frame) {
    auto* f = static_cast<Frames*>(context);
    VnStdLock hold(f->lock);
    ++f->count;
    f->width = frame->width;
    f->height = frame->height;
    // The first and the last pixel are checked. The last row is found through the stride, but its
    // last pixel through the width, as padding may follow it.
    const uint8_t* last_row = frame->y + (size_t)(frame->height - 1) * (size_t)frame->stride_y;
    if (frame->y[0] != 233 || last_row[frame->width - 1] != 233) f->white = false;
    f->changed.notify_all();
}

// The helper's command line, one entry per argument.
std::vector<std::string> commandLine(int pid) {
    // The kernel ends each argument with a NUL, so splitting there keeps arguments with spaces
    // whole. If the process is gone the file does not open and the list is empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

class TavrinshareProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startWhiteScreen(&g_process_xvfb, "1366x768x24"); }
    void SetUp() override {
        // A screen that failed to start for the suite shows up here, in each test, with its error
        // text.
        ASSERT_FALSE(g_process_xvfb.display().empty()) << g_process_xvfb.error();
        setenv("DISPLAY", g_process_xvfb.display().c_str(), 1);
    }
    bool waitFrames(int count) {
        VnStdUniqueLock hold(frames.lock);
        // The condition is tested before waiting, so frames that came earlier count; false means
        // ten seconds passed without enough of them.
        return frames.changed.wait_for(hold.native(), std::chrono::seconds(10),
                                       [&] { return frames.count >= count; });
    }
    Frames frames;
};

TEST_F(TavrinshareProcess, HelperBesideUsGetsAPrivateBlockAndItsFramesArrive) {
    screen_grab_process* grab = nullptr;
    const screen_grab_process_params params{false, false, true, 0, 0};
    ASSERT_EQ(screen_grab_process_create(nullptr, &params, &frames, onFrame, &grab), 0);
    ASSERT_TRUE(waitFrames(3));
    {
        // Held for these checks alone, because onFrame needs the same lock for every further
        // frame.
        VnStdLock hold(frames.lock);
        EXPECT_EQ(frames.width, 1366);
        EXPECT_EQ(frames.height, 768);
        EXPECT_TRUE(frames.white);
    }
    screen_grab_process_stats stats = screen_grab_process_get_stats(grab);
    EXPECT_EQ(stats.dropped, 0u);
    ASSERT_GT(stats.helper_pid, 0);
    std::vector<std::string> args = commandLine(stats.helper_pid);
    // The program, --block, the block's name and the identifier in hex.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[1], "--block");
    std::string prefix = "/tavrin-grab-" + std::to_string(getuid()) + "-";
    ASSERT_EQ(args[2].compare(0, prefix.size(), prefix), 0) << args[2];
    EXPECT_EQ(args[2].size(), prefix.size() + 32);  // 128 bits in hex
    EXPECT_EQ(args[3].find_first_not_of("0123456789abcdef"), std::string::npos);
    // The helper beats, so the name is gone from the file system.
    struct stat st {};
    // Linux shows shared memory objects under /dev/shm, and the name already begins with a slash.
    // Removing a name does not disturb processes that have the block mapped.
    EXPECT_NE(stat(("/dev/shm" + args[2]).c_str(), &st), 0);
    // Only the output of the destroy call is captured, to show that the helper left when asked and
    // no timeout was reported.
    testing::internal::CaptureStdout();
    screen_grab_process_destroy(grab);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("timed out waiting for tavrinshare"), std::string::npos);
}

}  // namespace
