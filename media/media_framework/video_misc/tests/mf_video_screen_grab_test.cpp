// The video_screen_grab object on an Xvfb of the test's own: starting,
// changing and stopping the grab by messages, the options kept for the next
// grab, grabs that cannot start, the helper program (beside the test program)
// and the in-process fallback, conditions under the object's handle, and
// destruction while frames flow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_common/media_config.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/video_misc/tests/mf_video_misc_test_support.h"
#include "platform/desktop_x11/desktop_x11.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

// Last: its macros (None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr int kScreenWidth = 640, kScreenHeight = 480;
constexpr int kWindowLeft = 100, kWindowTop = 80, kWindowWidth = 160, kWindowHeight = 120;

TestSupport::Xvfb* g_xvfb = nullptr;
Display* g_client = nullptr;
uint32_t g_window = 0;

std::vector<uint8_t> params(uint8_t one_window, uint8_t cursor, uint32_t window,
                            uint8_t one_monitor = 0, uint8_t helper = 0, uint32_t monitor = 0) {
    std::vector<uint8_t> bytes(12, 0);
    bytes[0] = one_window;
    bytes[1] = one_monitor;
    bytes[2] = helper;
    bytes[3] = cursor;
    memcpy(bytes.data() + 4, &window, 4);
    memcpy(bytes.data() + 8, &monitor, 4);
    return bytes;
}

// Sets one variable of the environment (read by the helper program when it
// starts) for the scope, then puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// The media configuration file the grab reads when it starts.
void writeConfiguration(const char* text) {
    char path[1024];
    config_file_path(path, sizeof path);
    std::ofstream(path, std::ios::trunc) << text;
}

// The level of the owner's last condition line ("owner ms kind level
// value") of that kind, or -1.
int conditionLevel(uint64_t owner, unsigned wanted_kind) {
    char text[8192];
    media_diagnostics_print(text, sizeof text, false);
    std::istringstream lines{std::string(text)};
    int found = -1;
    for (std::string line; std::getline(lines, line);) {
        unsigned long long who = 0;
        unsigned ms = 0, kind = 0, level = 0, value = 0;
        if (std::sscanf(line.c_str(), "%llu %u %u %u %u", &who, &ms, &kind, &level, &value) == 5 &&
            who == owner && kind == wanted_kind) {
            found = static_cast<int>(level);
        }
    }
    return found;
}

class VideoScreenGrab : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_xvfb) return;
        g_xvfb = new TestSupport::Xvfb;
        const std::string screen =
            std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        if (!g_xvfb->start(screen.c_str(), {"-nolisten", "tcp", "-noreset"})) return;
        // Before the first grab reads it, on the test's thread.
        setenv("DISPLAY", g_xvfb->display().c_str(), 1);
        g_client = vn_x11_open_display(g_xvfb->display().c_str());
        if (!g_client) return;
        const Window window = XCreateSimpleWindow(
            g_client, DefaultRootWindow(g_client), kWindowLeft, kWindowTop, kWindowWidth,
            kWindowHeight, 0, 0, WhitePixel(g_client, DefaultScreen(g_client)));
        XMapRaised(g_client, window);
        XSync(g_client, False);
        g_window = static_cast<uint32_t>(window);
    }
    void SetUp() override {
        ASSERT_NE(g_client, nullptr) << "Xvfb did not start";
        grab = MfTestClient::newHandle();
        sink = MfTestClient::newHandle();
        ASSERT_EQ(MfTestClient::create(grab, "video_screen_grab"), 0);
        ASSERT_EQ(MfTestClient::create(sink, "video_test_sink"), 0);
        ASSERT_EQ(MfTestClient::connect(grab, sink), 0);
    }
    void TearDown() override {
        if (connected) {
            EXPECT_EQ(MfTestClient::disconnect(grab, sink), 0);
        }
        EXPECT_EQ(MfTestClient::destroy(grab), 0);
        EXPECT_EQ(MfTestClient::destroy(sink), 0);
    }
    int send(const std::string& text, const std::vector<uint8_t>& data = {}) {
        return MfTestClient::send(grab, text, data.empty() ? nullptr : data.data(),
                                  static_cast<uint32_t>(data.size()));
    }
    bool flush() { return MfTestClient::flush(grab, "video_screen_grab"); }
    // Waits for `more` frames beyond those seen so far; answers the last one's size.
    std::pair<int, int> nextFrames(size_t more) {
        const size_t start = MiscTest::sinkFrames(sink).size();
        EXPECT_TRUE(MiscTest::waitSinkFrames(sink, start + more));
        const std::vector<MiscTest::SinkFrame> frames = MiscTest::sinkFrames(sink);
        if (frames.empty()) return {0, 0};
        return {frames.back().width, frames.back().height};
    }
    int debugCount(const std::string& text) {
        return MfTestClient::count(grab, text, MF_STATUS_DEBUG);
    }

    mf_object_handle_t grab = 0;
    mf_object_handle_t sink = 0;
    bool connected = true;
};

TEST_F(VideoScreenGrab, SecondInputKeepsTheRunningGrab) {
    ASSERT_EQ(send("input desktop\n"), 0);
    EXPECT_EQ(nextFrames(2), std::make_pair(kScreenWidth, kScreenHeight));
    // Asking for one window while grabbing changes no running in-process grab.
    ASSERT_EQ(send("input window\n", params(1, 0, g_window)), 0);
    ASSERT_TRUE(flush());
    EXPECT_EQ(nextFrames(3), std::make_pair(kScreenWidth, kScreenHeight));
    EXPECT_EQ(debugCount("screen grab started"), 1);
    EXPECT_EQ(debugCount("screen grab cpu tradeoff 0"), 2);
}

TEST_F(VideoScreenGrab, InputAfterInputOffStartsANewGrab) {
    ASSERT_EQ(send("input\n"), 0);
    EXPECT_EQ(nextFrames(2), std::make_pair(kScreenWidth, kScreenHeight));
    ASSERT_EQ(send("input_off\n"), 0);
    ASSERT_EQ(send("input window\n", params(1, 1, g_window)), 0);
    ASSERT_TRUE(flush());
    EXPECT_EQ(debugCount("screen grab started"), 2);
    // Frames of the old grab may still be on their way: the window's follow.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        const std::vector<MiscTest::SinkFrame> frames = MiscTest::sinkFrames(sink);
        return !frames.empty() && frames.back().width == kWindowWidth &&
               frames.back().height == kWindowHeight;
    }));
    // The window is white: its luma is high everywhere but under the cursor.
    const MiscTest::SinkFrame last = MiscTest::sinkFrames(sink).back();
    ASSERT_FALSE(last.luma.empty());
    EXPECT_GT(last.luma[last.luma.size() - 1], 200);
}

TEST_F(VideoScreenGrab, OptionsBeforeInputApplyWhenTheGrabStarts) {
    ASSERT_EQ(send("grab_control\ncpu_tradeoff high_cpu\n"), 0);
    ASSERT_EQ(send("diagnostics\nenabled yes\n"), 0);  // no grab yet: nothing happens
    ASSERT_EQ(send("input\n"), 0);
    ASSERT_TRUE(flush());
    EXPECT_EQ(MfTestClient::textStrings(grab, MF_STATUS_DEBUG),
              (std::vector<std::string>{"screen grab started", "screen grab cpu tradeoff 1"}));
    nextFrames(30);
    EXPECT_TRUE(
        MfTestClient::startingWith(grab, "screen grab 640x480 frames", MF_STATUS_DEBUG).empty());

    ASSERT_EQ(send("diagnostics\nenabled yes\n"), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return !MfTestClient::startingWith(grab, "screen grab 640x480 frames", MF_STATUS_DEBUG)
                    .empty();
    }));
    ASSERT_EQ(send("grab_control\ncpu_tradeoff low_cpu\n"), 0);
    ASSERT_EQ(send("grab_control\ncpu_tradeoff fastest\n"), 0);
    ASSERT_TRUE(flush());
    EXPECT_EQ(debugCount("screen grab cpu tradeoff -1"), 1);
    EXPECT_EQ(debugCount("screen grab cpu tradeoff 0"), 1);
}

TEST_F(VideoScreenGrab, GrabThatCannotStartLeavesItStopped) {
    ASSERT_EQ(send("input\n", params(1, 1, 0x7ffffff0u)), 0);  // no such window
    ASSERT_EQ(send("input\n", std::vector<uint8_t>(5, 0)), 0);
    ASSERT_EQ(send("diagnostics\nenabled yes\n"), 0);
    ASSERT_TRUE(flush());
    std::vector<std::string> errors = MfTestClient::textStrings(grab, MF_STATUS_ERROR);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Screen grab could not start: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "Screen grab parameters of 5 bytes in input to video_screen_grab.");
    EXPECT_EQ(debugCount("screen grab started"), 0);
    EXPECT_TRUE(MiscTest::sinkFrames(sink).empty());
    // A later input tries again.
    ASSERT_EQ(send("input\n"), 0);
    EXPECT_EQ(nextFrames(1), std::make_pair(kScreenWidth, kScreenHeight));
}

TEST_F(VideoScreenGrab, OneMonitorIsGrabbedAndAMissingOneRefused) {
    VnDesktopMonitor monitors[4];
    int count = 0;
    ASSERT_TRUE(vn_desktop_enumerate_monitors(monitors, 4, &count));
    ASSERT_GE(count, 1);
    const uint32_t monitor = static_cast<uint32_t>(monitors[0].handle);
    ASSERT_EQ(send("input\n", params(0, 1, 0, 1, 0, monitor)), 0);
    EXPECT_EQ(nextFrames(2), std::make_pair(kScreenWidth, kScreenHeight));
    ASSERT_EQ(send("input_off\n"), 0);
    ASSERT_EQ(send("input\n", params(0, 1, 0, 1, 0, monitor + 1000)), 0);  // no such monitor
    ASSERT_TRUE(flush());
    EXPECT_EQ(
        MfTestClient::startingWith(grab, "Screen grab could not start: ", MF_STATUS_ERROR).size(),
        1u);
}

// A helper request runs the helper program beside this program, which
// captures the whole screen; with "force_fallback_sharing" the same request
// grabs in process.
TEST_F(VideoScreenGrab, HelperRequestRunsTheHelperUnlessFallbackIsForced) {
    writeConfiguration("");
    ASSERT_EQ(send("input\n", params(0, 1, 0, 0, 1)), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        const std::vector<MiscTest::SinkFrame> frames = MiscTest::sinkFrames(sink);
        return frames.size() >= 3 && frames.back().width == kScreenWidth &&
               frames.back().height == kScreenHeight;
    }));
    EXPECT_EQ(debugCount("screen grab started"), 1);
    ASSERT_EQ(send("input_off\n"), 0);
    ASSERT_TRUE(flush());

    writeConfiguration("force_fallback_sharing = true\n");
    ASSERT_EQ(send("input\n", params(0, 1, 0, 0, 1)), 0);
    ASSERT_TRUE(flush());
    writeConfiguration("");
    EXPECT_TRUE(TestSupport::waitFor([&] {
        const std::vector<MiscTest::SinkFrame> frames = MiscTest::sinkFrames(sink);
        return !frames.empty() && frames.back().width == kScreenWidth &&
               frames.back().height == kScreenHeight;
    }));
    EXPECT_EQ(debugCount("screen grab started"), 2);
}

// With diagnostics on, the grabber's conditions go under the object's
// handle: a helper that fails (it has no display to capture) raises "screen
// grabbing failure".
TEST_F(VideoScreenGrab, FailingHelperRaisesItsConditionUnderTheObject) {
    ScopedEnvironment display("DISPLAY", "");
    writeConfiguration("");
    ASSERT_EQ(send("input\n", params(0, 1, 0, 0, 1)), 0);
    ASSERT_EQ(send("diagnostics\nenabled yes\n"), 0);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return conditionLevel(grab, MEDIA_DIAG_SCREEN_GRAB_FAILURE) == 3; }));
    ASSERT_EQ(send("input_off\n"), 0);
    ASSERT_TRUE(flush());
}

// An in-process grab of one window: another process's window over it raises
// "shared window obscured" under the object's handle.
TEST_F(VideoScreenGrab, CoveredWindowRaisesObscuredUnderTheObject) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(g_client, DefaultScreen(g_client));
    const Window cover = XCreateWindow(
        g_client, DefaultRootWindow(g_client), kWindowLeft + 20, kWindowTop + 20, 40, 30, 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    long foreign_pid = static_cast<long>(getpid()) + 100000;
    XChangeProperty(g_client, cover, XInternAtom(g_client, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&foreign_pid), 1);
    XMapRaised(g_client, cover);
    XSync(g_client, False);
    ASSERT_EQ(send("input\n", params(1, 0, g_window)), 0);
    ASSERT_EQ(send("diagnostics\nenabled yes\n"), 0);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return conditionLevel(grab, MEDIA_DIAG_SHARED_WINDOW_OBSCURED) == 2; }));
    ASSERT_EQ(send("input_off\n"), 0);
    ASSERT_TRUE(flush());
    XDestroyWindow(g_client, cover);
    XSync(g_client, False);
}

TEST_F(VideoScreenGrab, DestroyWhileGrabbingStopsTheGrab) {
    ASSERT_EQ(send("input\n"), 0);
    nextFrames(2);
    // Disconnect while frames flow, then destroy with the grab running.
    ASSERT_EQ(MfTestClient::disconnect(grab, sink), 0);
    connected = false;
    ASSERT_EQ(MfTestClient::destroy(grab), 0);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return MfTestClient::send(grab, "input_off") == MF_E_UNKNOWN_OBJECT; }));
    // A fresh object for TearDown's destroy.
    ASSERT_EQ(MfTestClient::create(grab, "video_screen_grab"), 0);
}

TEST_F(VideoScreenGrab, AnswersUnknownMessagesAndParameters) {
    ASSERT_EQ(send("share\n"), 0);
    ASSERT_EQ(send("diagnostics\nenabled yes\nlevel 2\n"), 0);
    ASSERT_EQ(send("grab_control\nfps 5\n"), 0);
    ASSERT_TRUE(flush());
    std::vector<std::string> errors = MfTestClient::textStrings(grab, MF_STATUS_ERROR);
    errors.resize(errors.size() - 2);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Unrecognised message share to video_screen_grab.",
                          "Unrecognised screen grab message\n",
                          "Unrecognised parameter level in diagnostics to video_screen_grab.",
                          "Unrecognised parameter fps in grab_control to video_screen_grab.",
                      }));
}

}  // namespace
