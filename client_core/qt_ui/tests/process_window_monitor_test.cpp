// The process-window monitor against a real X server (Xvfb, started here)
// with real windows carrying _NET_WM_PID; and the helper-grab choice.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client_core/qt_ui/process_window_monitor.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using ClientCore::QtUi::findProcessWindowOnTop;

constexpr unsigned long kSharedProcess = 424242;
constexpr unsigned long kOtherProcess = 515151;

TestSupport::Xvfb g_xvfb;
std::string g_display;

class ProcessWindows : public ::testing::Test {
protected:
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
    }
    void TearDown() override {
        ClientCore::QtUi::stopProcessWindowMonitor();
        vn_x11_close_display(display);
    }

    // A mapped top-level window; pid 0 names no process.
    Window makeWindow(Window parent, int x, int y, int width, int height, unsigned long pid) {
        Window w = XCreateSimpleWindow(display, parent, x, y, width, height, 0, 0, 0);
        if (pid) {
            XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        XMapWindow(display, w);
        XSync(display, False);
        return w;
    }
    Window makeTopLevel(int x, int y, int width, int height, unsigned long pid) {
        return makeWindow(DefaultRootWindow(display), x, y, width, height, pid);
    }
    uint32_t id(Window w) { return static_cast<uint32_t>(w); }

    Display* display = nullptr;
};

TEST_F(ProcessWindows, AnUncoveredWindowIsItsOwnAnswer) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared)));
}

TEST_F(ProcessWindows, AWindowOfTheSameProcessCoveringItWins) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    EXPECT_EQ(id(dialog), findProcessWindowOnTop(id(shared)));
    // The topmost of two covering windows.
    Window second = makeTopLevel(50, 50, 600, 500, kSharedProcess);
    EXPECT_EQ(id(second), findProcessWindowOnTop(id(shared)));
}

// Windows that must not be taken: (what they are, x, y, width, height, pid).
struct NotTaken {
    const char* what;
    int x, y, width, height;
    unsigned long pid;
};

TEST_F(ProcessWindows, OtherWindowsAreNotTaken) {
    const NotTaken cases[] = {
        {"another process's window over it", 90, 90, 420, 320, kOtherProcess},
        {"a window naming no process", 90, 90, 420, 320, 0},
        {"a smaller window of the same process", 150, 150, 100, 100, kSharedProcess},
        {"a window of the same process beside it", 600, 100, 300, 300, kSharedProcess},
    };
    for (const NotTaken& c : cases) {
        Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
        Window other = makeTopLevel(c.x, c.y, c.width, c.height, c.pid);
        EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared))) << c.what;
        XDestroyWindow(display, other);
        XDestroyWindow(display, shared);
        XSync(display, False);
    }
}

TEST_F(ProcessWindows, ACoveringWindowBelowTheSharedOneIsNotTaken) {
    Window below = makeTopLevel(50, 50, 600, 500, kSharedProcess);
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    (void)below;
    EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared)));
    XRaiseWindow(display, below);
    XSync(display, False);
    EXPECT_EQ(id(below), findProcessWindowOnTop(id(shared)));
}

TEST_F(ProcessWindows, TheSharedWindowsOwnDialogIsNeverTaken) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    XSetTransientForHint(display, dialog, shared);
    // A dialog of that dialog belongs to the shared window as well.
    Window nested = makeTopLevel(80, 80, 440, 340, kSharedProcess);
    XSetTransientForHint(display, nested, dialog);
    XSync(display, False);
    EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared)));
    Window other = makeTopLevel(70, 70, 460, 360, kSharedProcess);  // not owned by it
    EXPECT_EQ(id(other), findProcessWindowOnTop(id(shared)));
}

TEST_F(ProcessWindows, TheClientInsideAFrameIsReported) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    // A window manager's frame names no process; its client does.
    Window frame = makeTopLevel(80, 60, 440, 360, 0);
    Window client = makeWindow(frame, 0, 20, 440, 340, kSharedProcess);
    EXPECT_EQ(id(client), findProcessWindowOnTop(id(shared)));
}

TEST_F(ProcessWindows, AGoneOrHiddenWindowHasNoAnswer) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    XUnmapWindow(display, shared);
    XSync(display, False);
    EXPECT_EQ(0u, findProcessWindowOnTop(id(shared)));
    XDestroyWindow(display, shared);
    XSync(display, False);
    EXPECT_EQ(0u, findProcessWindowOnTop(id(shared)));
    EXPECT_EQ(0u, findProcessWindowOnTop(0));
}

class Recorder : public ClientCore::QtUi::ProcessWindowMonitorEventHandler {
public:
    void windowChosen(uint32_t window) override {
        {
            VnStdLock hold(m_mutex);
            m_windows.push_back(window);
        }
        if (m_stopInside) ClientCore::QtUi::stopProcessWindowMonitor();
    }
    std::vector<uint32_t> windows() {
        VnStdLock hold(m_mutex);
        return m_windows;
    }
    size_t count() { return windows().size(); }
    bool m_stopInside = false;

private:
    VnStdMutex m_mutex;
    std::vector<uint32_t> m_windows VN_GUARDED_BY(m_mutex);
};

TEST_F(ProcessWindows, ADialogOverTheSharedWindowIsReportedThenTheWindowAgain) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Recorder recorder;
    testing::internal::CaptureStdout();
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &recorder);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("================ monitoring window " + std::to_string(id(shared)) + "\n", out);

    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return recorder.count() >= 1; }, std::chrono::seconds(20)));
    XDestroyWindow(display, dialog);
    XSync(display, False);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return recorder.count() >= 2; }, std::chrono::seconds(20)));
    ClientCore::QtUi::stopProcessWindowMonitor();
    EXPECT_EQ((std::vector<uint32_t>{id(dialog), id(shared)}), recorder.windows());
}

TEST_F(ProcessWindows, AStoppedMonitorCallsNoMore) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Recorder first;
    Recorder second;
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &first);
    // A new start replaces the running monitor: only the second hears.
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &second);
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return second.count() >= 1; }, std::chrono::seconds(20)));
    ClientCore::QtUi::stopProcessWindowMonitor();
    const size_t heard = second.count();
    XDestroyWindow(display, dialog);
    XSync(display, False);
    // A monitor of its own proves a look has happened since.
    Recorder witness;
    Window other = makeTopLevel(600, 400, 200, 200, kSharedProcess);
    ClientCore::QtUi::startProcessWindowMonitor(id(other), &witness);
    Window otherDialog = makeTopLevel(590, 390, 220, 220, kSharedProcess);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return witness.count() >= 1; }, std::chrono::seconds(20)));
    ClientCore::QtUi::stopProcessWindowMonitor();
    (void)otherDialog;
    EXPECT_EQ(0u, first.count());
    EXPECT_EQ(heard, second.count());
    EXPECT_EQ(std::vector<uint32_t>{id(dialog)}, second.windows());
}

TEST_F(ProcessWindows, AHandlerMayStopTheMonitorFromInsideItsCall) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Recorder recorder;
    recorder.m_stopInside = true;
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &recorder);
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return recorder.count() >= 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(std::vector<uint32_t>{id(dialog)}, recorder.windows());
}

TEST(ScreenGrabChoice, TheHelperMustBeAnExecutableFileBesideUs) {
    TestSupport::ScratchFolder dir("qt-ui-test");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/tavrinshare";
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(dir.path().c_str()));
    { std::ofstream(path) << "#!/bin/sh\n"; }
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(dir.path().c_str()));
    chmod(path.c_str(), 0755);
    EXPECT_TRUE(ClientCore::QtUi::screenGrabHelperIn(dir.path().c_str()));
    unlink(path.c_str());
    mkdir(path.c_str(), 0755);
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(dir.path().c_str()));
    rmdir(path.c_str());
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(""));
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(nullptr));
}

TEST(ScreenGrabChoice, TheProgramLooksInItsOwnFolder) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    path[n] = 0;
    std::string folder(path);
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(ClientCore::QtUi::screenGrabHelperIn(folder.c_str()),
              ClientCore::QtUi::useNewScreenGrab());
}

}  // namespace
