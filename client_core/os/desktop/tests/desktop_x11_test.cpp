// Window and monitor watching against a real X server (Xvfb) started here.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_core/os/desktop/desktop_watch.h"
#include "client_core/os/desktop/src/desktop_watch_internal.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

using ClientCore::Os::MonitorRecord;
using ClientCore::Os::WindowRecord;

void forgetEvents();

// Stopped when the process ends, after the desktop layer's threads (made
// later, so ended first): stopping it sooner could cut a display out from
// under a poll in progress, and the write to it would end the process.
TestSupport::Xvfb g_xvfb;
std::string g_display;

class OsX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!TestSupport::haveProgram("Xvfb")) return;
        if (g_xvfb.start("1024x768x24", {"+extension", "RANDR"})) {
            g_display = g_xvfb.display();
            setenv("DISPLAY", g_display.c_str(), 1);
        }
    }
    void SetUp() override {
        VN_REQUIRE_PEER(TestSupport::haveProgram("Xvfb"), "Xvfb is not installed");
        ASSERT_FALSE(g_display.empty()) << "Xvfb did not start";
        forgetEvents();
        display = vn_x11_open_display(g_display.c_str());
        ASSERT_NE(nullptr, display);
    }
    void TearDown() override { vn_x11_close_display(display); }

    Window makeWindow(const char* title, int x, int y, int width, int height) {
        Window w =
            XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0);
        XStoreName(display, w, title);
        return w;
    }
    void fixSize(Window w, int width, int height) {
        XSizeHints hints = {};
        hints.flags = PMinSize | PMaxSize;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        XSetWMNormalHints(display, w, &hints);
    }
    void markAsOwn(Window w) {
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }

    Display* display = nullptr;
};

struct Collector : ClientCore::Os::WindowVisitor {
    std::vector<WindowRecord> windows;
    void visit(const WindowRecord& w) override { windows.push_back(w); }
    const WindowRecord* find(Window w) const {
        for (const WindowRecord& r : windows)
            if (r.window == w) return &r;
        return nullptr;
    }
};

TEST_F(OsX11, EnumerationListsShareableWindowsTopFirst) {
    Window lower = makeWindow("lower window", 10, 20, 300, 200);
    Window upper = makeWindow("upper window", 50, 60, 400, 250);
    Window hidden = makeWindow("never mapped", 0, 0, 100, 100);
    Window minimised = makeWindow("minimised", 0, 0, 100, 100);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const unsigned long iconic[2] = {IconicState, None};
    XChangeProperty(display, minimised, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(iconic), 2);
    XSetWindowAttributes popupAttributes = {};
    popupAttributes.override_redirect = True;
    Window popup =
        XCreateWindow(display, DefaultRootWindow(display), 5, 5, 50, 50, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &popupAttributes);
    XMapWindow(display, lower);
    XMapWindow(display, upper);
    XMapWindow(display, popup);
    XMapWindow(display, minimised);
    XSync(display, False);

    Collector collector;
    ASSERT_TRUE(ClientCore::Os::enumerateWindows(&collector));
    const WindowRecord* l = collector.find(lower);
    const WindowRecord* u = collector.find(upper);
    ASSERT_NE(nullptr, l);
    ASSERT_NE(nullptr, u);
    EXPECT_LT(u, l);  // stacked above: visited first
    EXPECT_STREQ("lower window", l->title);
    EXPECT_EQ(10, l->left);
    EXPECT_EQ(20, l->top);
    EXPECT_EQ(310, l->right);
    EXPECT_EQ(220, l->bottom);
    EXPECT_EQ(nullptr, collector.find(hidden));
    EXPECT_EQ(nullptr, collector.find(popup));
    EXPECT_EQ(nullptr, collector.find(minimised));
    for (Window w : {lower, upper, hidden, popup, minimised}) XDestroyWindow(display, w);
    XSync(display, False);
}

TEST_F(OsX11, EnumeratesTheScreenAsMonitor) {
    struct Monitors : ClientCore::Os::MonitorVisitor {
        std::vector<MonitorRecord> list;
        void visit(const MonitorRecord& m) override { list.push_back(m); }
    } monitors;
    ASSERT_TRUE(ClientCore::Os::enumerateMonitors(&monitors));
    ASSERT_EQ(1u, monitors.list.size());
    EXPECT_EQ(0, monitors.list[0].left);
    EXPECT_EQ(1024, monitors.list[0].right);
    EXPECT_EQ(0, monitors.list[0].top);
    EXPECT_EQ(768, monitors.list[0].bottom);
}

// The monitor listings keep their display open from one to the next (the
// poll lists every second): a listing made for another $DISPLAY reads that
// server, and one made after the variable came back reads the first again.
TEST_F(OsX11, MonitorListingsFollowTheDisplayVariable) {
    struct Monitors : ClientCore::Os::MonitorVisitor {
        std::vector<MonitorRecord> list;
        void visit(const MonitorRecord& m) override { list.push_back(m); }
    };
    auto widest = [] {
        Monitors monitors;
        if (!ClientCore::Os::enumerateMonitors(&monitors) || monitors.list.empty()) return -1;
        return static_cast<int>(monitors.list[0].right);
    };
    TestSupport::Xvfb other;
    ASSERT_TRUE(other.start("800x600x24"));
    EXPECT_EQ(widest(), 1024);
    EXPECT_EQ(widest(), 1024) << "the kept display lists again";
    setenv("DISPLAY", other.display().c_str(), 1);
    EXPECT_EQ(widest(), 800);
    setenv("DISPLAY", g_display.c_str(), 1);
    EXPECT_EQ(widest(), 1024);
    // The other server ends only once nothing of this process talks to it.
}

// Records events from the watch threads and lets the test wait for them.
class Events : public ClientCore::Os::WindowEventHandler,
               public ClientCore::Os::MonitorEventHandler {
public:
    struct Event {
        std::string kind;
        uintptr_t handle;
        std::string title;
        MonitorRecord monitor;
    };
    void windowShown(const WindowRecord& w) override { add({"shown", w.window, w.title, {}}); }
    void windowGone(const WindowRecord& w) override { add({"gone", w.window, "", {}}); }
    void windowRenamed(const WindowRecord& w) override { add({"renamed", w.window, w.title, {}}); }
    void monitorAdded(const MonitorRecord& m) override { add({"added", m.monitor, "", m}); }
    void monitorRemoved(const MonitorRecord& m) override { add({"removed", m.monitor, "", m}); }
    void monitorChanged(const MonitorRecord& m) override { add({"changed", m.monitor, "", m}); }

    // Forgets earlier events: X reuses window ids across connections.
    void startFresh() {
        VnStdLock guard(m_lock);
        m_events.clear();
    }
    // Waits (up to 10 s) for an event of this kind and handle; answers it.
    bool waitFor(const std::string& kind, uintptr_t handle, Event* found = nullptr) {
        VnStdUniqueLock guard(m_lock);
        return m_arrived.wait_for(
            guard.native(), std::chrono::seconds(10), [&]() VN_REQUIRES(m_lock) {
                for (const Event& e : m_events)
                    if (e.kind == kind && (handle == 0 || e.handle == handle)) {
                        if (found) *found = e;
                        return true;
                    }
                return false;
            });
    }
    // Waits (up to 10 s) until the events of this handle after its first
    // "shown" hold at least count events of kind.
    bool waitForAfterShown(uintptr_t handle, const std::string& kind, int count) {
        VnStdUniqueLock guard(m_lock);
        return m_arrived.wait_for(guard.native(), std::chrono::seconds(10),
                                  [&]() VN_REQUIRES(m_lock) {
                                      bool shown = false;
                                      int n = 0;
                                      for (const Event& e : m_events) {
                                          if (e.handle != handle) continue;
                                          if (shown && e.kind == kind) ++n;
                                          if (e.kind == "shown") shown = true;
                                      }
                                      return n >= count;
                                  });
    }
    std::vector<Event> eventsFor(uintptr_t handle) {
        VnStdLock guard(m_lock);
        std::vector<Event> out;
        for (const Event& e : m_events)
            if (e.handle == handle) out.push_back(e);
        return out;
    }

private:
    void add(const Event& e) {
        VnStdLock guard(m_lock);
        m_events.push_back(e);
        m_arrived.notify_all();
    }
    VnStdMutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Event> m_events VN_GUARDED_BY(m_lock);
};

Events& events() {
    static Events* e = new Events;  // the watch threads outlive every test
    return *e;
}

void forgetEvents() {
    events().startFresh();
}

TEST_F(OsX11, MappedAndDestroyedWindowGivesShownThenGone) {
    ClientCore::Os::startWindowMonitoring(&events());
    // The watch selects its events asynchronously: a window made before it
    // listens would be missed, so retry with new windows until one is seen.
    Window w = None;
    Events::Event shown;
    for (int attempt = 0; attempt < 20; ++attempt) {
        w = makeWindow("shared window", 0, 0, 320, 240);
        XMapWindow(display, w);
        XSync(display, False);
        if (events().waitFor("shown", w, &shown)) break;
        XDestroyWindow(display, w);
        w = None;
    }
    ASSERT_NE(None, w);
    EXPECT_EQ("shared window", shown.title);

    XUnmapWindow(display, w);  // a hidden (or minimised) window reads as gone
    XSync(display, False);
    EXPECT_TRUE(events().waitForAfterShown(w, "gone", 1));
    XDestroyWindow(display, w);
    XSync(display, False);
    EXPECT_TRUE(events().waitForAfterShown(w, "gone", 2));
    const std::vector<Events::Event> seen = events().eventsFor(w);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("gone", seen.back().kind);
}

TEST_F(OsX11, AStoppedHandlerIsReleasedAndHearsNothingMore) {
    // A handler shared with the layer: once stopped and dropped by its owner
    // it is freed, and later windows reach only the next handler.
    struct Counting : ClientCore::Os::WindowEventHandler {
        explicit Counting(std::atomic<int>* alive) : m_alive(alive) { ++*m_alive; }
        ~Counting() override { --*m_alive; }
        void windowShown(const WindowRecord&) override { ++shown; }
        void windowGone(const WindowRecord&) override {}
        void windowRenamed(const WindowRecord&) override {}
        std::atomic<int> shown{0};
        std::atomic<int>* m_alive;
    };
    std::atomic<int> alive{0};
    auto first = std::make_shared<Counting>(&alive);
    ClientCore::Os::startWindowMonitoring(first);
    Window w = None;
    for (int attempt = 0; attempt < 20 && w == None; ++attempt) {
        Window candidate = makeWindow("first", 0, 0, 120, 90);
        XMapWindow(display, candidate);
        XSync(display, False);
        if (TestSupport::waitFor([&] { return first->shown.load() > 0; },
                                 std::chrono::milliseconds(2000))) {
            w = candidate;
        } else {
            XDestroyWindow(display, candidate);
        }
    }
    ASSERT_NE(None, w);
    ClientCore::Os::stopWindowMonitoring(first.get());
    first.reset();
    EXPECT_EQ(0, alive.load());  // the layer kept no reference

    ClientCore::Os::startWindowMonitoring(&events());
    Window later = makeWindow("after stop", 0, 0, 120, 90);
    XMapWindow(display, later);
    XSync(display, False);
    EXPECT_TRUE(events().waitFor("shown", later));
    for (Window x : {w, later}) XDestroyWindow(display, x);
    XSync(display, False);
}

// Waits until the watch sees a window of its own made on display d (the
// watch selects its events asynchronously: retried with new windows).
Window watchedWindow(Display* d, const char* title) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 160, 120, 0, 0, 0);
        XStoreName(d, w, title);
        XMapWindow(d, w);
        XSync(d, False);
        if (events().waitFor("shown", w)) return w;
        XDestroyWindow(d, w);
        XSync(d, False);
    }
    return None;
}

// The watch ends with its server (a session's desktop gone); the next start
// (models made again for a new sign-in) watches the display there is now.
TEST_F(OsX11, AWatchEndedWithItsServerStartsAgainOnTheNextStart) {
    TestSupport::Xvfb gone;
    ASSERT_TRUE(gone.start("800x600x24"));
    // Kept to the end, never closed: closing would talk to the dead server.
    static Display* goneDisplay = nullptr;
    goneDisplay = vn_x11_open_display(gone.display().c_str());
    ASSERT_NE(nullptr, goneDisplay);
    XSetIOErrorExitHandler(goneDisplay, [](Display*, void*) {}, nullptr);
    setenv("DISPLAY", gone.display().c_str(), 1);
    ClientCore::Os::startWindowMonitoring(&events());
    EXPECT_NE(None, watchedWindow(goneDisplay, "on the server that goes"));
    gone.stop();
    EXPECT_TRUE(TestSupport::waitFor(
        [] { return !ClientCore::Os::Internal::windowWatchRunning(); }, std::chrono::seconds(10)))
        << "the watch outlived its server";

    setenv("DISPLAY", g_display.c_str(), 1);
    forgetEvents();
    ClientCore::Os::startWindowMonitoring(&events());
    EXPECT_TRUE(ClientCore::Os::Internal::windowWatchRunning());
    const Window w = watchedWindow(display, "on the server there is now");
    EXPECT_NE(None, w) << "no window of the new server is reported";
    if (w != None) XDestroyWindow(display, w);
    XSync(display, False);
}

TEST_F(OsX11, RenamesOfResizableWindowsOnlyAndNothingFromOwnWindows) {
    ClientCore::Os::startWindowMonitoring(&events());
    Window own = None, fixed = None, sizable = None;
    for (int attempt = 0; attempt < 20 && sizable == None; ++attempt) {
        own = makeWindow("own window", 0, 0, 100, 100);
        markAsOwn(own);
        fixed = makeWindow("dialog", 0, 0, 200, 100);
        fixSize(fixed, 200, 100);
        Window candidate = makeWindow("document", 0, 0, 200, 100);
        for (Window w : {own, fixed, candidate}) XMapWindow(display, w);
        XSync(display, False);
        if (events().waitFor("shown", candidate)) {
            sizable = candidate;
        } else {
            for (Window w : {own, fixed, candidate}) XDestroyWindow(display, w);
        }
    }
    ASSERT_NE(None, sizable);
    // Renamed in this order on one connection, so the events arrive in it.
    XStoreName(display, own, "own renamed");
    XStoreName(display, fixed, "dialog renamed");
    XStoreName(display, sizable, "document renamed");
    XSync(display, False);
    Events::Event renamed;
    ASSERT_TRUE(events().waitFor("renamed", sizable, &renamed));
    EXPECT_EQ("document renamed", renamed.title);
    // Own windows are never shown or renamed (the create event may come
    // before the process id is set on the window, and reads as gone).
    for (const Events::Event& e : events().eventsFor(own)) EXPECT_EQ("gone", e.kind);
    for (const Events::Event& e : events().eventsFor(fixed)) EXPECT_NE("renamed", e.kind);
    for (Window w : {own, fixed, sizable}) XDestroyWindow(display, w);
    XSync(display, False);
}

TEST_F(OsX11, AddedAndRemovedMonitorsAreReported) {
    int major = 0, minor = 0;
    if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5))
        GTEST_SKIP() << "the X server has no RandR 1.5 monitors";
    ClientCore::Os::startMonitorMonitoring(&events());
    // The poller's first listing reports nothing (it is the baseline): a
    // monitor added before it would never be reported, so add after it.
    ASSERT_TRUE(
        TestSupport::waitFor([] { return ClientCore::Os::Internal::monitorListings() > 0; }));
    const Atom name = XInternAtom(display, "VNTEST", False);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    ASSERT_NE(nullptr, monitor);
    monitor->name = name;
    monitor->x = 1024;
    monitor->y = 0;
    monitor->width = 640;
    monitor->height = 480;
    monitor->mwidth = 160;
    monitor->mheight = 120;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XSync(display, False);
    XFree(monitor);
    Events::Event added;
    ASSERT_TRUE(events().waitFor("added", name, &added));
    EXPECT_EQ(1024, added.monitor.left);
    EXPECT_EQ(1664, added.monitor.right);
    EXPECT_EQ(0, added.monitor.top);
    EXPECT_EQ(480, added.monitor.bottom);

    XRRDeleteMonitor(display, DefaultRootWindow(display), name);
    XSync(display, False);
    Events::Event removed;
    ASSERT_TRUE(events().waitFor("removed", name, &removed));
    EXPECT_EQ(1664, removed.monitor.right);
}

TEST(OsWithoutDisplay, ListingsFailAndWatchesReportNothing) {
    TestSupport::ScopedEnv noServer("DISPLAY", ":4093");
    Collector windows;
    EXPECT_FALSE(ClientCore::Os::enumerateWindows(&windows));
    EXPECT_TRUE(windows.windows.empty());
    struct Monitors : ClientCore::Os::MonitorVisitor {
        int visits = 0;
        void visit(const MonitorRecord&) override { ++visits; }
    } monitors;
    EXPECT_FALSE(ClientCore::Os::enumerateMonitors(&monitors));
    EXPECT_EQ(0, monitors.visits);
}

}  // namespace
