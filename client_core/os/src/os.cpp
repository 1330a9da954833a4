#include "client_core/os/os.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "client_core/os/src/os_internal.h"
#include "common/text_utils/vn_printf.h"
#include "platform/desktop/desktop_folders.h"
#include "platform/desktop/desktop_x11.h"

namespace ClientCore {
namespace Os {

namespace {

// The platform's maximum path length, for the folder buffers.
constexpr size_t kMaxPath = 260;
constexpr uint32_t kMonitorPollMs = 1000;

// The window and monitor handlers: a dispatch copies the reference under the
// mutex and calls without it, so a stop never waits for a running call.
std::mutex g_handlerMutex;
std::shared_ptr<WindowEventHandler> g_windowHandler;    // g_handlerMutex
std::shared_ptr<MonitorEventHandler> g_monitorHandler;  // g_handlerMutex
bool g_windowWatchRunning = false;                      // g_handlerMutex
std::atomic<InterfaceEventHandler*> g_interfaceHandler{nullptr};
std::once_flag g_monitorStart, g_interfaceStart;
std::atomic<uint64_t> g_monitorListings{0};

std::shared_ptr<WindowEventHandler> windowHandler() {
    std::lock_guard<std::mutex> hold(g_handlerMutex);
    return g_windowHandler;
}

std::shared_ptr<MonitorEventHandler> monitorHandler() {
    std::lock_guard<std::mutex> hold(g_handlerMutex);
    return g_monitorHandler;
}

char g_organisation[256];
char g_application[256];

void copyName(char* out, size_t size, const char* name) {
    std::strncpy(out, name ? name : "", size - 1);
    out[size - 1] = '\0';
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
            std::lock_guard<std::mutex> hold(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void start(void (*body)()) { m_thread = std::thread(body); }
    // Waits one poll period; false once the process is ending.
    bool waitPeriod() {
        std::unique_lock<std::mutex> hold(m_mutex);
        return !m_wake.wait_for(hold, std::chrono::milliseconds(kMonitorPollMs),
                                [this] { return m_stopping; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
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

// The address-change wait over a netlink route socket: IPv4 address
// additions and removals.
int netlinkOpen(void*) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int netlinkWait(void*, int fd) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        // An overrun (ENOBUFS) lost messages, which still means a change.
        if (n < 0) return errno == ENOBUFS ? 1 : -1;
        if (n == 0) return -1;
        return 1;
    }
}

void netlinkClose(void*, int fd) {
    close(fd);
}
void sleepMs(void*, uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
bool forever(void*) {
    return true;
}

bool folderFor(int location, char* out, size_t size) {
    switch (location) {
        case LOCATION_TEMPORARY:
            return vn_desktop_temp_folder(out, size);
        case LOCATION_APPLICATION_DATA:
            return vn_desktop_data_folder(out, size);
        case LOCATION_DOCUMENTS:
            return vn_desktop_documents_folder(out, size);
        default:
            return false;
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

void runAddressWatch(const AddressWatchOps& ops,
                     const std::atomic<InterfaceEventHandler*>* handler) {
    constexpr uint32_t kFirstBackoffMs = 1000;
    constexpr uint32_t kLongestBackoffMs = 60000;
    uint32_t backoff = kFirstBackoffMs;
    while (ops.keepGoing(ops.context)) {
        const int handle = ops.open(ops.context);
        while (handle >= 0 && ops.keepGoing(ops.context)) {
            if (ops.wait(ops.context, handle) < 0) break;
            backoff = kFirstBackoffMs;
            if (InterfaceEventHandler* h = handler->load()) h->interfacesChanged();
        }
        if (handle >= 0) ops.close(ops.context, handle);
        if (!ops.keepGoing(ops.context)) break;
        ops.sleepMs(ops.context, backoff);
        backoff = backoff * 2 > kLongestBackoffMs ? kLongestBackoffMs : backoff * 2;
    }
}

}  // namespace Internal

void startWindowMonitoring(std::shared_ptr<WindowEventHandler> handler) {
    std::lock_guard<std::mutex> hold(g_handlerMutex);
    g_windowHandler.swap(handler);  // the one replaced goes after the unlock
    // Opening the display is retried by the next start when it failed, so a
    // start made before the display came up does not end watching for good.
    if (!g_windowWatchRunning)
        g_windowWatchRunning = vn_desktop_watch_windows(windowEvent, nullptr);
}

void startMonitorMonitoring(std::shared_ptr<MonitorEventHandler> handler) {
    {
        std::lock_guard<std::mutex> hold(g_handlerMutex);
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
    std::lock_guard<std::mutex> hold(g_handlerMutex);
    if (handler && g_windowHandler.get() == handler) dropped.swap(g_windowHandler);
}

void stopMonitorMonitoring(const MonitorEventHandler* handler) {
    std::shared_ptr<MonitorEventHandler> dropped;
    std::lock_guard<std::mutex> hold(g_handlerMutex);
    if (handler && g_monitorHandler.get() == handler) dropped.swap(g_monitorHandler);
}

void startInterfaceMonitoring(InterfaceEventHandler* handler) {
    g_interfaceHandler.store(handler);
    std::call_once(g_interfaceStart, [] {
        std::thread([] {
            const Internal::AddressWatchOps ops = {netlinkOpen, netlinkWait, netlinkClose,
                                                   sleepMs,     forever,     nullptr};
            Internal::runAddressWatch(ops, &g_interfaceHandler);
        }).detach();
    });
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

bool isPlainName(const char* name) {
    if (!name) return false;
    const size_t length = std::strlen(name);
    if (length == 0 || length > kMaxPlainNameLength) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

FILE* openPrivateFile(const char* path, bool append) {
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    // Not truncated before it is known to be our own regular file: a FIFO
    // or a device planted under the name is neither written nor waited on.
    const int fd = open(path,
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                            (append ? O_APPEND : 0),
                        0600);
    if (fd < 0) return nullptr;
    errno = 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        fchmod(fd, 0600) != 0 || (!append && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
        const int error = errno ? errno : EPERM;
        close(fd);
        errno = error;
        return nullptr;
    }
    FILE* file = fdopen(fd, append ? "a" : "w");
    if (!file) close(fd);
    return file;
}

bool createApplicationDirectories(const char* organisation, const char* application) {
    if (!isPlainName(organisation) || !isPlainName(application)) {
        vn_stdout_printf(
            "Application folders refused: the organisation and application names "
            "must be plain names\n");
        return false;
    }
    copyName(g_organisation, sizeof(g_organisation), organisation);
    copyName(g_application, sizeof(g_application), application);
    char folder[kMaxPath];
    char path[kMaxPath * 2];
    if (vn_desktop_temp_folder(folder, sizeof(folder))) {
        vn_snprintf(path, sizeof(path), "%s/%s", folder, g_organisation);
        vn_desktop_create_folder(path);
    }
    if (vn_desktop_data_folder(folder, sizeof(folder))) {
        // An account that never ran the program may have no data folder
        // yet: it is made with its parents, each new one for the user alone.
        vn_snprintf(path, sizeof(path), "%s/%s/%s", folder, g_organisation, g_application);
        vn_desktop_create_folders(path);
    }
    return true;
}

bool getApplicationPath(char* out, size_t size, const char* name, int nameLength, int location) {
    if (location < LOCATION_TEMPORARY || location > LOCATION_DOCUMENTS || !out || size == 0)
        return false;
    char folder[kMaxPath];
    if (!folderFor(location, folder, sizeof(folder))) return false;
    if (!name || nameLength < 0) nameLength = 0;
    const char* text = name ? name : "";
    switch (location) {
        case LOCATION_TEMPORARY: {
            // The temporary folder is shared: ours only if it is the user's.
            char own[kMaxPath * 2];
            vn_snprintf(own, sizeof(own), "%s/%s", folder, g_organisation);
            if (!vn_desktop_create_folder(own)) return false;
            vn_snprintf(out, size, "%s/%*.*s", own, nameLength, nameLength, text);
            break;
        }
        case LOCATION_APPLICATION_DATA:
            vn_snprintf(out, size, "%s/%s/%s/%*.*s", folder, g_organisation, g_application,
                        nameLength, nameLength, text);
            break;
        default:
            vn_snprintf(out, size, "%s/%*.*s", folder, nameLength, nameLength, text);
            break;
    }
    return true;
}

bool getApplicationFilePath(char* out, size_t size, const char* name, int location) {
    return getApplicationPath(out, size, name, name ? static_cast<int>(std::strlen(name)) : 0,
                              location);
}

}  // namespace Os
}  // namespace ClientCore
