// The screen-grab source over recording framework services: options, the
// 12-byte "input" record, start and stop by the transmit half, re-targeting
// from the process-window monitor (recorded, and the real one under Xvfb
// with real windows carrying _NET_WM_PID).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/media/video/sources/screen_grab_source.h"
#include "client_core/media/video/sources/tests/video_sources_test_support.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using ClientCore::Media::ScreenGrabOptions;
using ClientCore::Media::ScreenGrabParams;
using ClientCore::Media::ScreenGrabSource;
using ClientCore::Media::VideoSourceLock;
using VideoSourcesTest::Message;
using VideoSourcesTest::RecordingServices;
using Texts = std::vector<std::string>;

// Arbitrary consumer handle. RecordingServices numbers its objects from 100 upwards, so it cannot
// be mistaken for the few objects a test creates.
constexpr uint64_t kCompose = 7001;
// The printed texts use both bases: this window appears in hex as 0x400001, while the dialog's
// 0x00400007 appears in decimal as 4194311.
constexpr uint32_t kWindow = 0x00400001;
constexpr uint32_t kDialog = 0x00400007;

// The parameters as the framework object reads them.
std::vector<uint8_t> paramBytes(uint8_t window, uint8_t monitor, uint8_t helper, uint8_t cursor,
                                uint32_t windowHandle, uint32_t monitorHandle) {
    // Four flag bytes at offsets 0 to 3, then the window handle at 4 and the monitor handle at 8,
    // both in host byte order; resize zero-fills the eight handle bytes first. On a little-endian
    // machine paramBytes(1, 0, 1, 1, kWindow, 0) gives 01 00 01 01, 01 00 40 00, 00 00 00 00.
    std::vector<uint8_t> bytes{window, monitor, helper, cursor};
    bytes.resize(12);
    std::memcpy(&bytes[4], &windowHandle, 4);
    std::memcpy(&bytes[8], &monitorHandle, 4);
    return bytes;
}

// Drives one source the way a call does: options first, then attach to start the share and detach
// to stop it, with the results read back from the recording services.
class ScreenGrab : public ::testing::Test {
protected:
    void SetUp() override {
        grab = std::make_unique<ScreenGrabSource>(services);
        // The source asks for its framework object while it is being constructed, so the handle is
        // known from here on; it would be 0 if none had been created.
        object = services.handleOf("video_screen_grab");
    }
    // The consumer changes under the media lock, which the guard releases on return. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void attach() {
        VideoSourceLock hold(services);
        ASSERT_TRUE(grab->attachConsumer(kCompose));
    }
    void detach() {
        VideoSourceLock hold(services);
        ASSERT_TRUE(grab->detachConsumer(kCompose));
    }
    // The "input" messages sent so far.
    std::vector<Message> inputs() {
        // The text must match exactly, so "input_off" and the diagnostics message are left out and
        // the size of the result counts starts and re-targets only.
        std::vector<Message> out;
        for (const Message& m : services.messages()) {
            if (m.text == "input\n") out.push_back(m);
        }
        return out;
    }

    // Declared before grab, so the source is destroyed while the services it was made with still
    // exist.
    RecordingServices services;
    std::unique_ptr<ScreenGrabSource> grab;
    uint64_t object = 0;
};

// The list is compared whole, so the constructor may send this one message and nothing more.
// Before any options the cursor is the only flag that is set.
TEST_F(ScreenGrab, CreationSwitchesTheDiagnosticsOn) {
    ASSERT_NE(0u, object);
    EXPECT_EQ((Texts{"diagnostics\nenabled yes"}), services.texts(object));
    const ScreenGrabParams p = grab->params();
    EXPECT_EQ(0, p.captureWindow);
    EXPECT_EQ(0, p.captureMonitor);
    EXPECT_EQ(0, p.useHelper);
    EXPECT_EQ(1, p.showCursor);
}

TEST_F(ScreenGrab, AWindowShareSendsItsRecordAndFollowsTheApplication) {
    // Has to come before setOptions, which already prints the flag as USENEWSCREENGRAB 1; the same
    // flag becomes the third byte of the record.
    services.setHelperInstalled(true);
    grab->setOptions(ScreenGrabOptions{1, kWindow, 0, 0});
    EXPECT_EQ("\n\n\nUSENEWSCREENGRAB 1\ngrabbing cursor\n", services.printed());
    // Options alone send nothing.
    EXPECT_EQ(1u, services.messageCount());
    attach();
    std::vector<Message> sent = inputs();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(object, sent[0].object);
    EXPECT_EQ(paramBytes(1, 0, 1, 1, kWindow, 0), sent[0].data);
    EXPECT_EQ((std::vector<uint32_t>{kWindow}), services.monitorStarts());
    // The source registers itself as the handler, so the windowChanged calls below act as the
    // monitor reporting to it.
    EXPECT_EQ(grab.get(), services.monitorHandler());
    EXPECT_EQ(kWindow, grab->capturedWindow());
    EXPECT_NE(std::string::npos,
              services.printed().find("configuring screen grab  window:0x400001 \n"));

    // A dialog of the application covers the window, then closes.
    services.monitorHandler()->windowChanged(kDialog);
    EXPECT_EQ(kDialog, grab->capturedWindow());
    services.monitorHandler()->windowChanged(kWindow);
    sent = inputs();
    // One input from attaching and one for each windowChanged: the shared window, the dialog, then
    // the shared window again.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(paramBytes(1, 0, 1, 1, kDialog, 0), sent[1].data);
    EXPECT_EQ(paramBytes(1, 0, 1, 1, kWindow, 0), sent[2].data);
    EXPECT_NE(
        std::string::npos,
        services.printed().find("------------- Wants to share window 4194311 -------------\n"));
}

TEST_F(ScreenGrab, StoppingTurnsTheInputOffAndIgnoresLateReports) {
    grab->setOptions(ScreenGrabOptions{1, kWindow, 0, 0});
    attach();
    // Fetched before detaching, because stopWindowMonitor clears the recorded handler. The pointer
    // stays usable afterwards since the fixture still owns the source.
    ClientCore::QtUi::ProcessWindowMonitorEventHandler* handler = services.monitorHandler();
    ASSERT_NE(nullptr, handler);
    detach();
    EXPECT_EQ(1u, services.monitorStops());
    EXPECT_EQ("input_off", services.texts(object).back());
    // Taken after "input_off" has gone out, so an equal count below means the late report sent
    // nothing at all.
    const size_t before = services.messageCount();
    handler->windowChanged(kDialog);
    EXPECT_EQ(before, services.messageCount());
}

// The machine's sound goes with a share only when the user asked for it at
// its start, and stops with it; the next share without it sends none.
TEST_F(ScreenGrab, TheSoundGoesWithAShareOnlyWhenAsked) {
    // Four values leave the fifth option, the sound, at its default. Such a share records neither
    // "on" nor "off".
    grab->setOptions(ScreenGrabOptions{1, kWindow, 0, 0});
    attach();
    detach();
    EXPECT_EQ(Texts{}, services.shareSounds());
    grab->setOptions(ScreenGrabOptions{0, 0, 1, 2, 1});
    EXPECT_EQ(Texts{}, services.shareSounds());  // options alone switch nothing
    attach();
    EXPECT_EQ((Texts{"on"}), services.shareSounds());
    detach();
    // The list grows over the whole test and is not cleared, so finding the same two entries at
    // the end shows that the third share added none.
    EXPECT_EQ((Texts{"on", "off"}), services.shareSounds());
    grab->setOptions(ScreenGrabOptions{0, 0, 1, 2});
    attach();
    detach();
    EXPECT_EQ((Texts{"on", "off"}), services.shareSounds());
}

TEST_F(ScreenGrab, EachShareStartsOnTheChosenWindow) {
    grab->setOptions(ScreenGrabOptions{1, kWindow, 0, 0});
    attach();
    services.monitorHandler()->windowChanged(kDialog);
    detach();
    attach();
    const std::vector<Message> sent = inputs();
    // The first start, the dialog's re-target and the second start. The last one names kWindow
    // again, so a re-target lasts only as long as its share. The helper byte is 0 here because no
    // helper was set as installed.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(paramBytes(1, 0, 0, 1, kWindow, 0), sent[2].data);
}

TEST_F(ScreenGrab, AMonitorShareStartsNoMonitor) {
    grab->setOptions(ScreenGrabOptions{0, 0, 1, 2});
    attach();
    EXPECT_TRUE(services.monitorStarts().empty());
    const std::vector<Message> sent = inputs();
    ASSERT_EQ(1u, sent.size());
    // The options {0, 0, 1, 2} put 1 in the monitor flag and 2 in the monitor handle, while the
    // window flag and handle stay 0.
    EXPECT_EQ(paramBytes(0, 1, 0, 1, 0, 2), sent[0].data);
    EXPECT_EQ(0u, grab->capturedWindow());
}

// Only the lower-case words yes, true, no and false count. Another value, such as "No", is
// reported as invalid and leaves the cursor on, just as a missing key does.
TEST_F(ScreenGrab, TheConfigurationDecidesTheCursor) {
    const struct {
        const char* value;  // null: no such key
        uint8_t cursor;
        const char* printed;
    } cases[] = {
        {nullptr, 1, "grabbing cursor\n"},
        {"yes", 1, "setting cursor grab to true (config file override)\ngrabbing cursor\n"},
        {"true", 1, "setting cursor grab to true (config file override)\ngrabbing cursor\n"},
        {"no", 0, "setting cursor grab to false (config file override)\nnot grabbing cursor\n"},
        {"false", 0, "setting cursor grab to false (config file override)\nnot grabbing cursor\n"},
        {"TRUE", 1,
         "found invalid grab_cursor line in config file (value 'TRUE')\ngrabbing cursor\n"},
        {"No", 1, "found invalid grab_cursor line in config file (value 'No')\ngrabbing cursor\n"},
    };
    for (const auto& c : cases) {
        // Each row needs its own services and source: printed() accumulates, and the expected text
        // is compared from its first character.
        RecordingServices s;
        if (c.value) s.setConfiguration("grab_cursor", c.value);
        ScreenGrabSource source(s);
        source.setOptions(ScreenGrabOptions{0, 0, 0, 0});
        EXPECT_EQ(std::string("\n\n\nUSENEWSCREENGRAB 0\n") + c.printed, s.printed())
            << (c.value ? c.value : "none");
        EXPECT_EQ(c.cursor, source.params().showCursor) << (c.value ? c.value : "none");
    }
}

TEST_F(ScreenGrab, NoCursorInEveryLaterInput) {
    services.setConfiguration("grab_cursor", "no");
    grab->setOptions(ScreenGrabOptions{1, kWindow, 0, 0});
    attach();
    services.monitorHandler()->windowChanged(kDialog);
    // Covers the input from the start and the one from the re-target. Byte 3 is the cursor flag,
    // and the size is asserted first so that the index is valid.
    for (const Message& m : inputs()) {
        ASSERT_EQ(12u, m.data.size());
        EXPECT_EQ(0, m.data[3]);
    }
}

TEST_F(ScreenGrab, MutingDoesNothing) {
    grab->setOptions(ScreenGrabOptions{0, 0, 0, 0});
    attach();
    const size_t before = services.messageCount();
    {
        VideoSourceLock hold(services);
        grab->setMuted(true);
    }
    EXPECT_EQ(before, services.messageCount());
    // The request is not even remembered: muted() still answers false after setMuted(true).
    EXPECT_FALSE(grab->muted());
}

TEST_F(ScreenGrab, TheCpuTradeOffTexts) {
    const char* const texts[] = {"grab_control\ncpu_tradeoff low_cpu\n",
                                 "grab_control\ncpu_tradeoff balanced\n",
                                 "grab_control\ncpu_tradeoff high_cpu\n", nullptr, nullptr};
    // 0, 1 and 2 each have a text; 3 and -1 lie just outside the range and must send nothing,
    // which the null entries stand for.
    const int values[] = {0, 1, 2, 3, -1};
    for (int i = 0; i < 5; ++i) {
        // Drops the creation message and the previous round's text, so texts() holds only what
        // this value caused.
        services.clearMessages();
        grab->setCpuTradeoff(values[i]);
        EXPECT_EQ(texts[i] ? Texts{texts[i]} : Texts{}, services.texts()) << values[i];
    }
}

// ---- with the real process-window monitor and real windows ----

TestSupport::Xvfb g_xvfb;
// Stays empty unless the server started, which is how SetUp recognises a failed start.
std::string g_display;

// The same source and recording as ScreenGrab, but monitor starts and stops are also passed to the
// real process-window monitor, which watches windows this fixture creates on its own X server.
class ScreenGrabX11 : public ScreenGrab {
protected:
    // Runs once before the suite's first test and returns quietly on trouble; SetUp then reports a
    // missing program and a failed start separately for each test.
    static void SetUpTestSuite() {
        if (!TestSupport::haveProgram("Xvfb")) return;
        if (g_xvfb.start("1024x768x24")) {
            g_display = g_xvfb.display();
            setenv("DISPLAY", g_display.c_str(), 1);
        }
    }
    void SetUp() override {
        VN_REQUIRE_PEER(TestSupport::haveProgram("Xvfb"), "Xvfb is not installed");
        ASSERT_FALSE(g_display.empty()) << "Xvfb did not start";
        display = vn_x11_open_display(g_display.c_str());
        ASSERT_NE(nullptr, display);
        // This override hides the base version, so it is called explicitly; without it there would
        // be no source and no object handle.
        ScreenGrab::SetUp();
        // Must be set before a test attaches, since startWindowMonitor looks at the switch at the
        // moment of the call.
        services.useRealMonitor(true);
    }
    void TearDown() override {
        // Covers a test that an ASSERT ended before its detach: the monitor must stop before the
        // fixture's members go, because its handler is the source.
        ClientCore::QtUi::stopProcessWindowMonitor();
        vn_x11_close_display(display);
    }
    Window makeWindow(int x, int y, int width, int height, unsigned long pid) {
        Window w =
            XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0);
        // Xlib takes format 32 data as an array of long, whatever the size of long, which is why
        // pid is an unsigned long. The property is set before mapping, so the window already
        // carries it when it appears.
        XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(display, w);
        // Waits until the server has handled the requests, so the window exists and is mapped when
        // its id is returned.
        XSync(display, False);
        return w;
    }

    Display* display = nullptr;
};

TEST_F(ScreenGrabX11, ADialogOverTheSharedWindowGivesTwoInputs) {
    // Both windows carry the same number, which is what marks them as belonging to one
    // application.
    const unsigned long application = 31337;
    Window shared = makeWindow(100, 100, 400, 300, application);
    grab->setOptions(ScreenGrabOptions{1, static_cast<uint32_t>(shared), 0, 0});
    attach();
    ASSERT_EQ(1u, inputs().size());
    // Spans 80 to 520 across and 80 to 420 down, so it covers the shared window (100 to 500, 100
    // to 400) with 20 pixels to spare on every side.
    Window dialog = makeWindow(80, 80, 440, 340, application);
    // The real monitor reports in its own time, so the test polls for the second input instead of
    // expecting it at once.
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return inputs().size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(static_cast<uint32_t>(dialog), grab->capturedWindow());
    XDestroyWindow(display, dialog);
    XSync(display, False);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return inputs().size() >= 3; }, std::chrono::seconds(20)));
    detach();
    // Read after detaching, when the share has ended, so the exact count of three also catches a
    // surplus input.
    const std::vector<Message> sent = inputs();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(paramBytes(1, 0, 0, 1, static_cast<uint32_t>(dialog), 0), sent[1].data);
    EXPECT_EQ(paramBytes(1, 0, 0, 1, static_cast<uint32_t>(shared), 0), sent[2].data);
    EXPECT_EQ("input_off", services.texts(object).back());
}

}  // namespace
