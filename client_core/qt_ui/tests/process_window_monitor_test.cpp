// The process-window monitor against a real X server (Xvfb, started here)
// with real windows carrying _NET_WM_PID; and the helper-grab choice.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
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

// The tests write these numbers into _NET_WM_PID themselves. The windows all come from this one
// test program, so the property alone makes them "same" or "other".
constexpr unsigned long kSharedProcess = 424242;
constexpr unsigned long kOtherProcess = 515151;

// Shared by the whole suite. An empty g_display means that no server came up, which SetUp checks
// before each test.
TestSupport::Xvfb g_xvfb;
std::string g_display;

class ProcessWindows : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. It reports nothing itself: without Xvfb it
    // returns early and leaves the verdict to SetUp.
    static void SetUpTestSuite() {
        if (!TestSupport::haveProgram("Xvfb")) return;
        if (g_xvfb.start("1024x768x24")) {
            g_display = g_xvfb.display();
            // The functions under test take no display name, so the environment has to point them
            // at this server.
            setenv("DISPLAY", g_display.c_str(), 1);
        }
    }
    void SetUp() override {
        // Asked first, so that a missing Xvfb is told apart from one that is installed but failed
        // to start.
        VN_REQUIRE_PEER(TestSupport::haveProgram("Xvfb"), "Xvfb is not installed");
        ASSERT_FALSE(g_display.empty()) << "Xvfb did not start";
        display = vn_x11_open_display(g_display.c_str());
        ASSERT_NE(nullptr, display);
    }
    void TearDown() override {
        // Ends a monitor that a test left running, so that its thread does not go on looking
        // during the next test. With none running it does nothing.
        ClientCore::QtUi::stopProcessWindowMonitor();
        vn_x11_close_display(display);
    }

    // A mapped top-level window; pid 0 names no process.
    Window makeWindow(Window parent, int x, int y, int width, int height, unsigned long pid) {
        // The border is 0 wide, so the window covers exactly the given rectangle and the
        // coordinates in the tests can be compared directly.
        Window w = XCreateSimpleWindow(display, parent, x, y, width, height, 0, 0, 0);
        if (pid) {
            // For format 32 Xlib reads the data as an array of long, even where long has 64 bits.
            // That is why pid is an unsigned long and not a uint32_t.
            XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        XMapWindow(display, w);
        // Waits until the server has handled the requests, so that the window is there for code
        // looking through another connection.
        XSync(display, False);
        return w;
    }
    // X puts a new window on top of its siblings, so the order of these calls is the stacking
    // order the tests build on.
    Window makeTopLevel(int x, int y, int width, int height, unsigned long pid) {
        return makeWindow(DefaultRootWindow(display), x, y, width, height, pid);
    }
    // Xlib's Window is an unsigned long, but X resource ids fit in 32 bits, so the cast loses
    // nothing.
    uint32_t id(Window w) { return static_cast<uint32_t>(w); }

    Display* display = nullptr;
};

// With nothing above it the window answers with its own id. 0 is kept for a window that has no
// answer at all.
TEST_F(ProcessWindows, AnUncoveredWindowIsItsOwnAnswer) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared)));
}

TEST_F(ProcessWindows, AWindowOfTheSameProcessCoveringItWins) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    // Spans 90 to 510 by 90 to 410 and so holds the whole shared window, 100 to 500 by 100 to 400.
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
    // Each row breaks one condition of being taken. The smaller window, 150 to 250 both ways,
    // overlaps the shared one without holding it; the one beside it starts at x 600, past the
    // shared window's right edge at 500.
    const NotTaken cases[] = {
        {"another process's window over it", 90, 90, 420, 320, kOtherProcess},
        {"a window naming no process", 90, 90, 420, 320, 0},
        {"a smaller window of the same process", 150, 150, 100, 100, kSharedProcess},
        {"a window of the same process beside it", 600, 100, 300, 300, kSharedProcess},
        // It holds the shared window's client rectangle in the shared
        // window's own coordinates (0, 0 to 400, 300), not on the screen.
        {"a window of the same process at the screen's corner", 0, 0, 420, 320, kSharedProcess},
    };
    for (const NotTaken& c : cases) {
        Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
        Window other = makeTopLevel(c.x, c.y, c.width, c.height, c.pid);
        EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared))) << c.what;
        // Both windows go before the next row, since a leftover one of the same process could
        // cover the next shared window and change its answer.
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
    // Nothing but the stacking order changes here, and the answer flips from the shared window to
    // this one.
    XRaiseWindow(display, below);
    XSync(display, False);
    EXPECT_EQ(id(below), findProcessWindowOnTop(id(shared)));
}

// The transient hints form a chain, nested to dialog to shared. Looking only one step up would
// take nested for an unrelated window, since its direct owner is the dialog.
TEST_F(ProcessWindows, TheSharedWindowsOwnDialogIsNeverTaken) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    XSetTransientForHint(display, dialog, shared);
    // A dialog of that dialog belongs to the shared window as well.
    Window nested = makeTopLevel(80, 80, 440, 340, kSharedProcess);
    XSetTransientForHint(display, nested, dialog);
    XSync(display, False);
    EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared)));
    // Same process and position over the shared window as the dialogs, but without a hint, so it
    // is taken.
    Window other = makeTopLevel(70, 70, 460, 360, kSharedProcess);  // not owned by it
    EXPECT_EQ(id(other), findProcessWindowOnTop(id(shared)));
}

TEST_F(ProcessWindows, TheClientInsideAFrameIsReported) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    // A window manager's frame names no process; its client does.
    Window frame = makeTopLevel(80, 60, 440, 360, 0);
    // The position is relative to the frame: (0, 20) inside a frame at (80, 60) is (80, 80) on the
    // screen. The client thus spans 80 to 520 by 80 to 420 and holds the shared window.
    Window client = makeWindow(frame, 0, 20, 440, 340, kSharedProcess);
    EXPECT_EQ(id(client), findProcessWindowOnTop(id(shared)));
}

// Three ways to have no window to look at: unmapped but existing, destroyed, and id 0. The
// monitor's thread skips a 0 answer, so a hidden window causes no handler call.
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

// Collects what the monitor reports. windowChanged runs on the monitor's thread while the test
// thread reads the list, hence the mutex.
class Recorder : public ClientCore::QtUi::ProcessWindowMonitorEventHandler {
public:
    void windowChanged(uint32_t window) override {
        {
            // The lock ends before the stop below, which takes the monitor's own locks; no
            // recorder lock is held across that call.
            VnStdLock hold(m_mutex);
            m_windows.push_back(window);
        }
        if (m_stopInside) ClientCore::QtUi::stopProcessWindowMonitor();
    }
    // Returns a copy, so the caller compares it without holding the lock.
    std::vector<uint32_t> windows() {
        VnStdLock hold(m_mutex);
        return m_windows;
    }
    size_t count() { return windows().size(); }
    // Read on the monitor's thread without the lock, so it has to be set before the monitor is
    // started.
    bool m_stopInside = false;

private:
    VnStdMutex m_mutex;
    std::vector<uint32_t> m_windows VN_GUARDED_BY(m_mutex);
};

// Waits until the running monitor has taken `more` looks after now.
bool waitLooks(uint32_t more) {
    // A look is counted after its search but before its handler call. With from at 5 and more at
    // 2, look 6 may have begun before this point, but look 7 began after it and after look 6's
    // handler call returned. The count belongs to one monitor, so a monitor must be running and
    // stay the same one during the wait.
    const uint32_t from = ClientCore::QtUi::processWindowMonitorLooks();
    return TestSupport::waitFor(
        [&] { return ClientCore::QtUi::processWindowMonitorLooks() >= from + more; },
        std::chrono::seconds(20));
}

TEST_F(ProcessWindows, ACoveringWindowIsReportedOnceThenTheWindowAgain) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Recorder recorder;
    // The message is printed by the start call itself, so capturing around that call is enough.
    testing::internal::CaptureStdout();
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &recorder);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("================ monitoring window " + std::to_string(id(shared)) + "\n", out);

    // Made after the start: the monitor takes the shared window as its current one and reports
    // only a different answer.
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return recorder.count() >= 1; }, std::chrono::seconds(20)));
    // Later looks find the same window on top and say nothing.
    ASSERT_TRUE(waitLooks(2));
    EXPECT_EQ(std::vector<uint32_t>{id(dialog)}, recorder.windows());
    // With the dialog gone the search answers with the shared window again, which differs from the
    // last reported one and so is a second change.
    XDestroyWindow(display, dialog);
    XSync(display, False);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return recorder.count() >= 2; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitLooks(2));
    ClientCore::QtUi::stopProcessWindowMonitor();
    EXPECT_EQ((std::vector<uint32_t>{id(dialog), id(shared)}), recorder.windows());
}

// Windows the monitor never reports, even on top of the shared window: its
// own dialog (transient for it) and another program's window.
TEST_F(ProcessWindows, TheMonitorIgnoresDialogsAndOtherPrograms) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Recorder recorder;
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &recorder);
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    XSetTransientForHint(display, dialog, shared);
    Window foreign = makeTopLevel(80, 80, 440, 340, kOtherProcess);
    XSync(display, False);
    // Silence can only be shown by counting looks. The first of the three may have begun before
    // the windows were complete; the other two began afterwards.
    ASSERT_TRUE(waitLooks(3));
    ClientCore::QtUi::stopProcessWindowMonitor();
    EXPECT_TRUE(recorder.windows().empty());
    XDestroyWindow(display, foreign);
    XDestroyWindow(display, dialog);
}

// Windows that appear and vanish while the desktop is walked: every read of
// a window already gone is an X error (BadWindow, BadDrawable) that the
// walk must survive, leaving the window out.
TEST_F(ProcessWindows, WindowsVanishingDuringTheWalkAreLeftOut) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // The churn thread has a connection of its own, so that display is used by the test thread
        // alone.
        Display* other = vn_x11_open_display(g_display.c_str());
        if (!other) return;
        const unsigned long pid = kSharedProcess;
        const Atom pidAtom = XInternAtom(other, "_NET_WM_PID", False);
        while (!done.load()) {
            std::vector<Window> made;
            for (int i = 0; i < 20; ++i) {
                Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 50 + i, 50, 600,
                                               500, 0, 0, 0);
                // The pid is set before the map, so a churned window is not visible to the walk
                // without one.
                XChangeProperty(other, w, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&pid), 1);
                XMapWindow(other, w);
                made.push_back(w);
            }
            // Sends the batch to the server before the destroy requests are queued, so that the
            // windows exist for a moment. The XSync below ends the round and keeps requests from
            // piling up.
            XFlush(other);
            for (Window w : made) XDestroyWindow(other, w);
            XSync(other, False);
        }
        vn_x11_close_display(other);
    });
    int answers = 0;
    for (int i = 0; i < 200; ++i) {
        // The shared window stays mapped throughout, so a 0 would mean that an error about a
        // vanished window was taken for one about the shared window.
        const uint32_t found = findProcessWindowOnTop(id(shared));
        // The shared window or one of the churned windows over it.
        EXPECT_NE(0u, found);
        if (found) ++answers;
        // The churned windows carry the pid passed as our own. One whose pid can no longer be read
        // must be dropped, not taken for a window naming no process, because that kind counts as
        // covering.
        EXPECT_FALSE(ClientCore::QtUi::isWindowCoveredByOthers(id(shared), kSharedProcess));
    }
    done = true;
    // The churn thread destroys each round's windows before it tests done again, so after the join
    // the shared window is alone and must be the answer.
    churn.join();
    EXPECT_EQ(200, answers);
    EXPECT_EQ(id(shared), findProcessWindowOnTop(id(shared)));
}

// Our main window among other programs' windows: (what lies above it, its
// place and size, its process, pop-up, transient for it, covered).
struct Cover {
    const char* what;
    int x, y, width, height;
    unsigned long pid;
    bool popup, dialog, covered;
};

TEST_F(ProcessWindows, TheMainWindowIsCoveredOnlyByOtherProgramsWindowsOverIt) {
    // Here any overlap is enough, unlike the search above, which wants the whole window held. The
    // first row spans 450 to 650 by 350 to 550 and meets only the corner from (450, 350) to (500,
    // 400). The last starts at x 500, exactly where the main window ends, and touching edges do
    // not count. A window naming no process counts as foreign.
    const Cover cases[] = {
        {"another program's window over a corner", 450, 350, 200, 200, kOtherProcess, false,
         false, true},
        {"a window naming no process", 50, 50, 100, 100, 0, false, false, true},
        {"our own second window", 90, 90, 420, 320, kSharedProcess, false, false, false},
        {"another program's pop-up menu", 90, 90, 420, 320, kOtherProcess, true, false, false},
        {"a dialog transient for the main window", 90, 90, 420, 320, kOtherProcess, false, true,
         false},
        {"another program's window beside it", 500, 100, 300, 300, kOtherProcess, false, false,
         false},
    };
    for (const Cover& c : cases) {
        Window main = makeTopLevel(100, 100, 400, 300, kSharedProcess);
        // Checked before the other window exists, so that a covered answer below can only come
        // from that window.
        EXPECT_FALSE(ClientCore::QtUi::isWindowCoveredByOthers(id(main), kSharedProcess))
            << c.what;
        // Built by hand and not with makeTopLevel, which maps at once: the pop-up flag and the
        // transient hint have to be in place before the window is mapped.
        Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), c.x, c.y, c.width,
                                       c.height, 0, 0, 0);
        if (c.pid) {
            XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                            32, PropModeReplace, reinterpret_cast<const unsigned char*>(&c.pid), 1);
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = c.popup ? True : False;
        XChangeWindowAttributes(display, w, CWOverrideRedirect, &attributes);
        if (c.dialog) XSetTransientForHint(display, w, main);
        XMapWindow(display, w);
        XSync(display, False);
        EXPECT_EQ(c.covered, ClientCore::QtUi::isWindowCoveredByOthers(id(main), kSharedProcess))
            << c.what;
        // Brought to the front, nothing covers it.
        EXPECT_TRUE(ClientCore::QtUi::bringWindowAboveOthers(id(main))) << c.what;
        XSync(display, False);
        EXPECT_FALSE(ClientCore::QtUi::isWindowCoveredByOthers(id(main), kSharedProcess))
            << c.what;
        XDestroyWindow(display, w);
        XDestroyWindow(display, main);
        XSync(display, False);
    }
    // Id 0 names no window: it is not covered, and raising it reports failure.
    EXPECT_FALSE(ClientCore::QtUi::isWindowCoveredByOthers(0, kSharedProcess));
    EXPECT_FALSE(ClientCore::QtUi::bringWindowAboveOthers(0));
}

TEST_F(ProcessWindows, AStoppedMonitorCallsNoMore) {
    Window shared = makeTopLevel(100, 100, 400, 300, kSharedProcess);
    Recorder first;
    Recorder second;
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &first);
    // A new start replaces the running monitor: only the second hears.
    ClientCore::QtUi::startProcessWindowMonitor(id(shared), &second);
    // The second start returned only after the first monitor's thread was joined, so this dialog
    // appears when only the second is left to see it.
    Window dialog = makeTopLevel(90, 90, 420, 320, kSharedProcess);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return second.count() >= 1; }, std::chrono::seconds(20)));
    ClientCore::QtUi::stopProcessWindowMonitor();
    // Stopping from this thread joins the monitor's thread, so the count is final here.
    const size_t heard = second.count();
    // This uncovers the shared window, a change that a monitor still running would report to
    // second.
    XDestroyWindow(display, dialog);
    XSync(display, False);
    // A monitor of its own proves a look has happened since.
    Recorder witness;
    // Lies at 600 to 800 by 400 to 600, clear of the shared window, and its covering window below
    // spans 590 to 810 by 390 to 610.
    Window other = makeTopLevel(600, 400, 200, 200, kSharedProcess);
    ClientCore::QtUi::startProcessWindowMonitor(id(other), &witness);
    Window otherDialog = makeTopLevel(590, 390, 220, 220, kSharedProcess);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return witness.count() >= 1; }, std::chrono::seconds(20)));
    ClientCore::QtUi::stopProcessWindowMonitor();
    (void)otherDialog;
    // The first recorder was replaced before any window covered the shared one, and second must
    // lack the return to the shared window.
    EXPECT_EQ(0u, first.count());
    EXPECT_EQ(heard, second.count());
    EXPECT_EQ(std::vector<uint32_t>{id(dialog)}, second.windows());
}

// The stop runs on the monitor's own thread, which cannot join itself. It detaches instead, and
// the loop ends at its next check of the stop flag, after the handler returns.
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
    // A regular file without an execute bit, so only the permission check can turn it down.
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(dir.path().c_str()));
    chmod(path.c_str(), 0755);
    EXPECT_TRUE(ClientCore::QtUi::screenGrabHelperIn(dir.path().c_str()));
    unlink(path.c_str());
    // A directory with mode 0755 passes the execute check, so only the regular-file check can
    // refuse it. The file had to be unlinked first, as mkdir fails on a name in use.
    mkdir(path.c_str(), 0755);
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(dir.path().c_str()));
    rmdir(path.c_str());
    // An empty folder must be refused up front; joined with the name it would give a path in the
    // root directory.
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(""));
    EXPECT_FALSE(ClientCore::QtUi::screenGrabHelperIn(nullptr));
}

TEST(ScreenGrabChoice, TheProgramLooksInItsOwnFolder) {
    char path[4096];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    path[n] = 0;
    std::string folder(path);
    // Cuts the path at its last slash, so "/a/b/test" becomes "/a/b".
    folder.resize(folder.rfind('/'));
    // Compares two answers and not a fixed value, so the test holds whether or not the helper lies
    // in that folder.
    EXPECT_EQ(ClientCore::QtUi::screenGrabHelperIn(folder.c_str()),
              ClientCore::QtUi::useNewScreenGrab());
}

}  // namespace
