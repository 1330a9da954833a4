// Opening and closing X connections, Xlib and xcb mixed, from several threads
// at once against an Xvfb of the test's own: every connection works, and a
// ThreadSanitizer build finds no race in the opens and closes.
#include "platform/x11_connection/x11_connection.h"

// gtest before Xlib: Xlib's None and Bool macros would rename gtest's own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/sync.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/test_support/child_process.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace {

// Ended with the process, after every test's connections have been closed.
TestSupport::Xvfb g_xvfb;

class X11Connection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_xvfb.display().empty()) g_xvfb.start("320x240x24", {"-nolisten", "tcp", "-noreset"});
    }
    void SetUp() override { ASSERT_FALSE(g_xvfb.display().empty()) << "Xvfb did not start"; }
};

// One Xlib round trip on a display of its own: true when the server answered.
bool xlibWorks(const char* name) {
    Display* d = vn_x11_open_display(name);
    if (!d) return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const bool answered = XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    if (children) XFree(children);
    vn_x11_close_display(d);
    return answered && root != 0;
}

// One xcb round trip on a connection of its own.
bool xcbWorks(const char* name) {
    int screen = -1;
    xcb_connection_t* c = vn_xcb_connect(name, &screen);
    if (!c || xcb_connection_has_error(c)) {
        vn_xcb_disconnect(c);
        return false;
    }
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool answered = reply != nullptr && screen == 0;
    free(reply);
    vn_xcb_disconnect(c);
    return answered;
}

TEST_F(X11Connection, ManyThreadsOpenAndCloseXlibAndXcbConnectionsAtOnce) {
    constexpr int kThreads = 6, kRounds = 15;
    // Half the threads name the display, half take it from DISPLAY (set
    // before they start), so both ways of finding it run side by side.
    TestSupport::ScopedEnv display("DISPLAY", g_xvfb.display().c_str());
    std::atomic<int> worked{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            const char* name = t % 2 ? g_xvfb.display().c_str() : nullptr;
            for (int r = 0; r < kRounds; ++r) {
                const bool ok = (t + r) % 2 ? xlibWorks(name) : xcbWorks(name);
                if (ok) ++worked;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(worked.load(), kThreads * kRounds);
}

// A display kept open on one thread while others open and close theirs, and
// used from a second thread under the display lock XInitThreads provides.
TEST_F(X11Connection, AnOpenDisplayStaysUsableWhileOthersComeAndGo) {
    Display* kept = vn_x11_open_display(g_xvfb.display().c_str());
    ASSERT_NE(kept, nullptr);
    std::atomic<int> worked{0};
    std::thread churn([&] {
        for (int r = 0; r < 20; ++r) {
            if (xlibWorks(g_xvfb.display().c_str())) ++worked;
        }
    });
    std::thread user([&] {
        for (int r = 0; r < 20; ++r) {
            XLockDisplay(kept);
            XSync(kept, False);
            XUnlockDisplay(kept);
        }
    });
    for (int r = 0; r < 20; ++r) {
        XLockDisplay(kept);
        const Atom atom = XInternAtom(kept, "WM_NAME", False);
        XUnlockDisplay(kept);
        EXPECT_NE(atom, 0u);
    }
    churn.join();
    user.join();
    EXPECT_EQ(worked.load(), 20);
    vn_x11_close_display(kept);
}

std::string readAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        std::fclose(f);
    }
    return text;
}

// The child's half of the test below, run only in a program of its own
// (the parent names it): eight threads open their displays and then, all
// at once, use libXext's MIT-SHM and SYNC for the first time in the
// process. A leak sanitizer build reports at the child's end what a lost
// display table would leave; the child's status carries it.
TEST(X11ConnectionChild, DISABLED_FirstExtensionUsesOnManyThreadsAtOnce) {
    const char* name = std::getenv("VN_X11_CONNECTION_TEST_DISPLAY");
    ASSERT_NE(name, nullptr);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0}, answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Display* d = vn_x11_open_display(name);
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            int event_base = 0, error_base = 0;
            if (d && XShmQueryExtension(d) && XSyncQueryExtension(d, &event_base, &error_base))
                ++answered;
            vn_x11_close_display(d);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), kThreads);
}

// libXext makes an extension's display table on its first use without a
// lock; displays opened here have it made under the open lock, so first
// uses on many threads at once lose nothing. Each try is a fresh process,
// where the first use is still to come.
TEST_F(X11Connection, FirstExtensionUsesOnManyThreadsAtOnceLoseNoTable) {
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    TestSupport::ScratchFolder folder("x11-connection");
    ASSERT_TRUE(folder.made());
    for (int attempt = 0; attempt < 12; ++attempt) {
        TestSupport::ChildProcess child;
        ASSERT_TRUE(child.start(
            {self, "--gtest_also_run_disabled_tests",
             "--gtest_filter=X11ConnectionChild.DISABLED_FirstExtensionUsesOnManyThreadsAtOnce"},
            {"VN_X11_CONNECTION_TEST_DISPLAY=" + g_xvfb.display()}, folder.file("child.txt")));
        ASSERT_TRUE(child.waitExit(std::chrono::seconds(60))) << attempt;
        ASSERT_EQ(child.exitStatus(), 0) << attempt << ":\n" << readAll(folder.file("child.txt"));
    }
}

TEST_F(X11Connection, AnUnreachableServerGivesNoDisplayAndAnErrorConnection) {
    // No server listens on this display: Xvfb was started without TCP and
    // display numbers stop far below it.
    const char* absent = ":65000";
    EXPECT_EQ(vn_x11_open_display(absent), nullptr);
    xcb_connection_t* c = vn_xcb_connect(absent, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(xcb_connection_has_error(c), 0);
    vn_xcb_disconnect(c);
    vn_x11_close_display(nullptr);
    vn_xcb_disconnect(nullptr);
}

}  // namespace
