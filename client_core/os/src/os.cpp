/*
 * Turns netlink notices into handler calls on a detached thread, and builds file paths from two
 * stored names. The watch loop reaches the platform only through a table of callbacks and shares
 * one atomic handler pointer with whoever starts it. Path building depends on
 * createApplicationDirectories having stored the names first; until then both are empty strings.
 * Opening private files stands apart and uses neither the names nor the watch.
 */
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

namespace ClientCore {
namespace Os {

namespace {

// The platform's maximum path length, for the folder buffers.
constexpr size_t kMaxPath = 260;

// Atomic because a caller may replace the handler while the watch thread is reading it. Null is
// allowed: a change that arrives then is dropped.
std::atomic<InterfaceEventHandler*> g_interfaceHandler{nullptr};
std::once_flag g_interfaceStart;

// Written only after both names pass isPlainName, so at most 127 characters land in each buffer
// and copyName never cuts them.
char g_organisation[256];
char g_application[256];

void copyName(char* out, size_t size, const char* name) {
    std::strncpy(out, name ? name : "", size - 1);
    out[size - 1] = '\0';
}

// The address-change wait over a netlink route socket: IPv4 address
// additions and removals.
int netlinkOpen(void*) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    // Without this group the socket would bind but receive no address notices.
    address.nl_groups = RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The message is not parsed: one successful receive counts as one change, whatever it holds, so
// the handler must look up the current addresses itself.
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

// The delay goes back to one second only after a successful wait, not after a successful open. A
// socket that opens but fails at its first wait therefore still backs off.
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
            // Loaded afresh for each change, so a replaced handler takes effect at the next one.
            // The call runs on this thread, and no further wait starts until it returns.
            if (InterfaceEventHandler* h = handler->load()) h->interfacesChanged();
        }
        if (handle >= 0) ops.close(ops.context, handle);
        if (!ops.keepGoing(ops.context)) break;
        ops.sleepMs(ops.context, backoff);
        // Doubling 32000 gives 64000, which is held at 60000 from then on.
        backoff = backoff * 2 > kLongestBackoffMs ? kLongestBackoffMs : backoff * 2;
    }
}

}  // namespace Internal

void startInterfaceMonitoring(InterfaceEventHandler* handler) {
    // Stored before the thread starts, so the first change already finds a handler; on later calls
    // this store is the only effect.
    g_interfaceHandler.store(handler);
    std::call_once(g_interfaceStart, [] {
        std::thread([] {
            const Internal::AddressWatchOps ops = {netlinkOpen, netlinkWait, netlinkClose,
                                                   sleepMs,     forever,     nullptr};
            Internal::runAddressWatch(ops, &g_interfaceHandler);
        }).detach();
    });
}

bool isPlainName(const char* name) {
    if (!name) return false;
    const size_t length = std::strlen(name);
    if (length == 0 || length > kMaxPlainNameLength) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        // Explicit ranges keep the answer independent of the locale; the bytes of a UTF-8 accented
        // letter match none of them.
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
    // A symbolic link as the last path component fails here through O_NOFOLLOW, and a FIFO without
    // a reader fails at once through O_NONBLOCK.
    if (fd < 0) return nullptr;
    // A wrong file type or owner sets no errno, so a zero left here is later reported as EPERM.
    errno = 0;
    struct stat info;
    // The order matters: type and owner are checked on the open descriptor before the mode or
    // contents are touched. The last step drops O_NONBLOCK, needed only for the open, and keeps
    // O_APPEND.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        fchmod(fd, 0600) != 0 || (!append && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno ? errno : EPERM;
        close(fd);
        errno = error;
        return nullptr;
    }
    // Mode "w" does not truncate in fdopen, hence the ftruncate above. On success the stream owns
    // the descriptor, and fclose closes both.
    FILE* file = fdopen(fd, append ? "a" : "w");
    if (!file) close(fd);
    return file;
}

bool createApplicationDirectories(const char* organisation, const char* application) {
    // Both names are checked before either is stored, so a refused pair leaves the earlier names
    // in force.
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
    // A negative precision would count as none in printf formatting, and the name would be read up
    // to its terminator.
    if (!name || nameLength < 0) nameLength = 0;
    const char* text = name ? name : "";
    switch (location) {
        case LOCATION_TEMPORARY: {
            // The temporary folder is shared: ours only if it is the user's.
            char own[kMaxPath * 2];
            vn_snprintf(own, sizeof(own), "%s/%s", folder, g_organisation);
            if (!vn_desktop_create_folder(own)) return false;
            // The precision bounds how much of the name is read, so it needs no terminator:
            // "xmppLog" with length 4 gives "xmpp".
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
