#include "client_core/qt_ui/process_window_monitor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "client_core/qt_ui/src/process_window_finder.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace QtUi {

namespace {

// One monitor: its thread and what the thread and its stopper share. The
// thread holds a reference, so a monitor stopped from inside its own
// handler call ends when that call returns.
class ProcessWindowMonitor {
public:
    ProcessWindowMonitor(uint32_t window, ProcessWindowMonitorEventHandler* handler)
        : m_window(window), m_handler(handler) {}

    static std::shared_ptr<ProcessWindowMonitor> start(uint32_t window,
                                                       ProcessWindowMonitorEventHandler* handler) {
        auto monitor = std::make_shared<ProcessWindowMonitor>(window, handler);
        monitor->m_thread = std::thread([monitor] { monitor->run(); });
        return monitor;
    }

    // Any thread; returns once no handler call is in progress or will come
    // (at once when called from the monitor's own thread).
    void stop() {
        {
            VnStdLock hold(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (std::this_thread::get_id() == m_thread.get_id()) {
            m_thread.detach();
        } else if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    bool stopping() {
        VnStdLock hold(m_mutex);
        return m_stopping;
    }

public:
    uint32_t looks() {
        VnStdLock hold(m_mutex);
        return m_looks;
    }

private:

    // The monitor's thread: one look every interval; the handler hears of
    // each change of the window on top.
    void run() {
        ProcessWindowFinder finder;
        uint32_t current = m_window;
        for (;;) {
            {
                VnStdUniqueLock hold(m_mutex);
                m_wake.wait_for(hold.native(),
                                std::chrono::milliseconds(kProcessWindowMonitorIntervalMs),
                                [this]() VN_NO_THREAD_SAFETY_ANALYSIS { return m_stopping; });
                if (m_stopping) return;
            }
            const uint32_t found = finder.find(m_window);
            {
                VnStdLock hold(m_mutex);
                ++m_looks;
            }
            if (!found || found == current) continue;
            current = found;
            // A stop that comes now waits for this call (it joins the thread).
            if (stopping()) return;
            m_handler->windowChanged(found);
        }
    }

    const uint32_t m_window;
    ProcessWindowMonitorEventHandler* const m_handler;  // the starter's
    VnStdMutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
    uint32_t m_looks VN_GUARDED_BY(m_mutex) = 0;
    std::thread m_thread;  // set by start before anyone else sees the monitor
};

VnStdMutex g_mutex;
std::shared_ptr<ProcessWindowMonitor> g_monitor VN_GUARDED_BY(g_mutex);

std::string ownFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = 0;
    const std::string s(path);
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

}  // namespace

void startProcessWindowMonitor(uint32_t window, ProcessWindowMonitorEventHandler* handler) {
    std::printf("================ monitoring window %u\n", window);
    if (!handler) return;
    std::shared_ptr<ProcessWindowMonitor> old;
    {
        VnStdLock hold(g_mutex);
        old = std::move(g_monitor);
        g_monitor = ProcessWindowMonitor::start(window, handler);
    }
    if (old) old->stop();
}

void stopProcessWindowMonitor() {
    std::shared_ptr<ProcessWindowMonitor> old;
    {
        VnStdLock hold(g_mutex);
        old = std::move(g_monitor);
    }
    if (old) old->stop();
}

uint32_t processWindowMonitorLooks() {
    std::shared_ptr<ProcessWindowMonitor> monitor;
    {
        VnStdLock hold(g_mutex);
        monitor = g_monitor;
    }
    return monitor ? monitor->looks() : 0;
}

uint32_t findProcessWindowOnTop(uint32_t window) {
    ProcessWindowFinder finder;
    return finder.find(window);
}

bool isWindowCoveredByOthers(uint32_t window, uint32_t ownPid) {
    ProcessWindowFinder finder;
    return finder.coveredByOthers(window, ownPid);
}

bool bringWindowAboveOthers(uint32_t window) {
    ProcessWindowFinder finder;
    return finder.raise(window);
}

bool screenGrabHelperIn(const char* folder) {
    if (!folder || !folder[0]) return false;
    const std::string path = std::string(folder) + "/tavrinshare";
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool useNewScreenGrab() {
    const std::string folder = ownFolder();
    return screenGrabHelperIn(folder.c_str());
}

}  // namespace QtUi
}  // namespace ClientCore
