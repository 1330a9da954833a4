#include "client_core/os/desktop/desktop_watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "client_core/os/desktop/src/desktop_watch_internal.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/desktop_x11/desktop_x11.h"

namespace ClientCore {
namespace Os {

namespace {

constexpr uint32_t kMonitorPollMs = 1000;

// The window and monitor handlers: a dispatch copies the reference under the
// mutex and calls without it, so a stop never waits for a running call.
VnStdMutex g_handlerMutex;
std::shared_ptr<WindowEventHandler> g_windowHandler VN_GUARDED_BY(g_handlerMutex);
std::shared_ptr<MonitorEventHandler> g_monitorHandler VN_GUARDED_BY(g_handlerMutex);
bool g_windowWatchRunning VN_GUARDED_BY(g_handlerMutex) = false;
std::once_flag g_monitorStart;
std::atomic<uint64_t> g_monitorListings{0};

std::shared_ptr<WindowEventHandler> windowHandler() {
    VnStdLock hold(g_handlerMutex);
    return g_windowHandler;
}

std::shared_ptr<MonitorEventHandler> monitorHandler() {
    VnStdLock hold(g_handlerMutex);
    return g_monitorHandler;
}

WindowRecord toRecord(const VnDesktopWindow& w) {
    WindowRecord record;
    std::memcpy(record.title, w.title, sizeof(record.title));
    record.title[sizeof(record.title) - 1] = '\0';
    record.window = w.handle;
    record.left = w.left;
    record.top = w.top;
    record.right = w.right;
    record.bottom = w.bottom;
    return record;
}

void windowEvent(void*, int event, const VnDesktopWindow* window) {
    if (event == VN_DESKTOP_WATCH_ENDED) {
        // Its server went away: the next start watches the display anew.
        VnStdLock hold(g_handlerMutex);
        g_windowWatchRunning = false;
        return;
    }
    if (!window) return;
    const std::shared_ptr<WindowEventHandler> handler = windowHandler();
    if (!handler) return;
    const WindowRecord record = toRecord(*window);
    switch (event) {
        case VN_DESKTOP_WINDOW_SHOWN:
            handler->windowShown(record);
            break;
        case VN_DESKTOP_WINDOW_GONE:
            handler->windowGone(record);
            break;
        case VN_DESKTOP_WINDOW_RENAMED:
            handler->windowRenamed(record);
            break;
        default:
            break;
    }
}

bool pollMonitors(Internal::MonitorTable* table) {
    VnDesktopMonitor monitors[Internal::kMaxMonitors];
    int count = 0;
    if (!vn_desktop_enumerate_monitors(monitors, Internal::kMaxMonitors, &count)) return false;
    table->count = 0;
    for (int i = 0; i < count && table->count < Internal::kMaxMonitors; ++i) {
        MonitorRecord& m = table->entries[table->count++];
        m.monitor = monitors[i].handle;
        m.left = monitors[i].left;
        m.right = monitors[i].right;
        m.top = monitors[i].top;
        m.bottom = monitors[i].bottom;
    }
    return true;
}

// The monitor-poll thread lives until the process ends: exit stops it
// between two polls and waits for it, so that no display is being opened
// while the process is torn down.
class MonitorPoll {
public:
    ~MonitorPoll() {
        {
            VnStdLock hold(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void start(void (*body)()) { m_thread = std::thread(body); }
    // Waits one poll period; false once the process is ending.
    bool waitPeriod() {
        VnStdUniqueLock hold(m_mutex);
        return !m_wake.wait_for(hold.native(), std::chrono::milliseconds(kMonitorPollMs),
                                [this]() VN_REQUIRES(m_mutex) { return m_stopping; });
    }

private:
    VnStdMutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

MonitorPoll& monitorPoll() {
    static MonitorPoll poll;
    return poll;
}

void monitorThread() {
    Internal::MonitorTable previous;
    pollMonitors(&previous);  // no events for the monitors present at the start
    ++g_monitorListings;
    while (monitorPoll().waitPeriod()) {
        Internal::MonitorTable current;
        // A failed listing says nothing about the monitors: keep the
        // previous table rather than report every monitor removed.
        const bool listed = pollMonitors(&current);
        ++g_monitorListings;
        if (!listed) continue;
        Internal::compareMonitors(previous, current, monitorHandler().get());
        previous = current;
    }
}

}  // namespace

namespace Internal {

void compareMonitors(const MonitorTable& previous, const MonitorTable& current,
                     MonitorEventHandler* handler) {
    bool seen[kMaxMonitors] = {};
    for (int i = 0; i < current.count; ++i) {
        const MonitorRecord& now = current.entries[i];
        int match = -1;
        for (int j = 0; j < previous.count && match < 0; ++j)
            if (previous.entries[j].monitor == now.monitor) match = j;
        if (match >= 0) {
            seen[match] = true;
            const MonitorRecord& before = previous.entries[match];
            if (handler && (before.left != now.left || before.right != now.right ||
                            before.top != now.top || before.bottom != now.bottom))
                handler->monitorChanged(now);
        } else if (handler) {
            handler->monitorAdded(now);
        }
    }
    for (int j = 0; j < previous.count; ++j)
        if (!seen[j] && handler) handler->monitorRemoved(previous.entries[j]);
}

uint64_t monitorListings() {
    return g_monitorListings.load();
}

bool windowWatchRunning() {
    VnStdLock hold(g_handlerMutex);
    return g_windowWatchRunning;
}

}  // namespace Internal

void startWindowMonitoring(std::shared_ptr<WindowEventHandler> handler) {
    VnStdLock hold(g_handlerMutex);
    g_windowHandler.swap(handler);  // the one replaced goes after the unlock
    // Opening the display is retried by the next start when it failed or
    // the watch ended with its server, so that neither a start made before
    // the display came up nor a server gone (and another come) ends
    // watching for good.
    if (!g_windowWatchRunning)
        g_windowWatchRunning = vn_desktop_watch_windows(windowEvent, nullptr);
}

void startMonitorMonitoring(std::shared_ptr<MonitorEventHandler> handler) {
    {
        VnStdLock hold(g_handlerMutex);
        g_monitorHandler.swap(handler);
    }
    std::call_once(g_monitorStart, [] { monitorPoll().start(monitorThread); });
}

void startWindowMonitoring(WindowEventHandler* handler) {
    startWindowMonitoring(std::shared_ptr<WindowEventHandler>(handler, [](WindowEventHandler*) {}));
}

void startMonitorMonitoring(MonitorEventHandler* handler) {
    startMonitorMonitoring(
        std::shared_ptr<MonitorEventHandler>(handler, [](MonitorEventHandler*) {}));
}

void stopWindowMonitoring(const WindowEventHandler* handler) {
    std::shared_ptr<WindowEventHandler> dropped;  // released outside the mutex
    VnStdLock hold(g_handlerMutex);
    if (handler && g_windowHandler.get() == handler) dropped.swap(g_windowHandler);
}

void stopMonitorMonitoring(const MonitorEventHandler* handler) {
    std::shared_ptr<MonitorEventHandler> dropped;
    VnStdLock hold(g_handlerMutex);
    if (handler && g_monitorHandler.get() == handler) dropped.swap(g_monitorHandler);
}

bool enumerateWindows(WindowVisitor* visitor) {
    if (!visitor) return false;
    return vn_desktop_enumerate_windows(
        [](void* context, const VnDesktopWindow* window) {
            static_cast<WindowVisitor*>(context)->visit(toRecord(*window));
        },
        visitor);
}

bool enumerateMonitors(MonitorVisitor* visitor) {
    if (!visitor) return false;
    VnDesktopMonitor monitors[64];
    int count = 0;
    if (!vn_desktop_enumerate_monitors(monitors, 64, &count)) return false;
    for (int i = 0; i < count; ++i) {
        const MonitorRecord record = {monitors[i].handle, monitors[i].left, monitors[i].right,
                                      monitors[i].top, monitors[i].bottom};
        visitor->visit(record);
    }
    return true;
}

}  // namespace Os
}  // namespace ClientCore
