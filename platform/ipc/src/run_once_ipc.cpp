#include "platform/ipc/run_once_ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A folder we may trust: a real folder (not a link), ours, closed to others.
bool safeFolder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// POSIX semaphore names are machine-wide: the user and the runtime folder
// make them per user session, as the channel's path already is.
std::string semaphoreName(const char* name, const std::string& folder) {
    char text[128];
    snprintf(text, sizeof text, "/%s-%u-%zx", name, static_cast<unsigned>(geteuid()),
             std::hash<std::string>()(folder));
    return text;
}

// Every message carries one leading byte so that an empty message can be
// told from the end of the stream (both read as 0 bytes otherwise).
constexpr unsigned char kMessageMark = 'M';

}  // namespace

namespace {

// The user's own folder under /tmp, made when missing; empty when it cannot
// be trusted.
std::string userTempFolder() {
    char folder[64];
    snprintf(folder, sizeof folder, "/tmp/desko-runtime-%u", static_cast<unsigned>(geteuid()));
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return std::string();
    if (!safeFolder(folder)) return std::string();
    return folder;
}

}  // namespace

std::string ipc_runtime_folder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && safeFolder(runtime)) return runtime;
    return userTempFolder();
}

struct ipc_semaphore {
    sem_t* semaphore = SEM_FAILED;
    std::string semaphoreName;
    int lockFd = -1;  // held (flock) by the creator for its whole life
    uint32_t maximum = 0;
    bool owner = false;
};

ipc_semaphore* ipc_semaphore_open(const char* name) {
    std::string folder = ipc_runtime_folder();
    if (folder.empty()) return nullptr;
    // The creator holds a lock on the lock file; a semaphore left behind by
    // a process that died without closing it no longer counts.
    std::string lockPath = folder + "/" + name + ".lock";
    int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        close(fd);
        return nullptr;
    }
    // The creator wrote the maximum into the lock file.
    char maximum[32];
    ssize_t n = pread(fd, maximum, sizeof maximum - 1, 0);
    close(fd);
    auto handle = new ipc_semaphore;
    handle->maximum =
        n > 0 ? (maximum[n] = 0, static_cast<uint32_t>(strtoul(maximum, nullptr, 10))) : 0;
    handle->semaphoreName = semaphoreName(name, folder);
    handle->semaphore = sem_open(handle->semaphoreName.c_str(), 0);
    if (handle->semaphore == SEM_FAILED) {
        delete handle;
        return nullptr;
    }
    return handle;
}

ipc_semaphore* ipc_semaphore_create(const char* name, uint32_t initial, uint32_t maximum) {
    std::string folder = ipc_runtime_folder();
    if (folder.empty() || initial > maximum) return nullptr;
    std::string lockPath = folder + "/" + name + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    // The maximum travels in the lock file for the openers.
    char text[32];
    int length = snprintf(text, sizeof text, "%u\n", maximum);
    if (ftruncate(fd, 0) != 0 || write(fd, text, length) != length) {
        close(fd);
        return nullptr;
    }
    auto handle = new ipc_semaphore;
    handle->semaphoreName = semaphoreName(name, folder);
    handle->lockFd = fd;
    handle->maximum = maximum;
    handle->owner = true;
    // Any semaphore of that name was left by a process that is gone.
    sem_unlink(handle->semaphoreName.c_str());
    handle->semaphore = sem_open(handle->semaphoreName.c_str(), O_CREAT | O_EXCL, 0600, initial);
    if (handle->semaphore == SEM_FAILED) {
        close(fd);
        delete handle;
        return nullptr;
    }
    return handle;
}

bool ipc_semaphore_release(ipc_semaphore* semaphore) {
    if (!semaphore) return false;
    int value = 0;
    if (sem_getvalue(semaphore->semaphore, &value) != 0) return false;
    if (value < 0 || static_cast<uint32_t>(value) >= semaphore->maximum) return false;
    return sem_post(semaphore->semaphore) == 0;
}

int ipc_semaphore_count(ipc_semaphore* semaphore) {
    int value = 0;
    if (!semaphore || sem_getvalue(semaphore->semaphore, &value) != 0) return -1;
    return value;
}

void ipc_semaphore_close(ipc_semaphore* semaphore) {
    if (!semaphore) return;
    if (semaphore->semaphore != SEM_FAILED) sem_close(semaphore->semaphore);
    if (semaphore->owner) sem_unlink(semaphore->semaphoreName.c_str());
    if (semaphore->lockFd >= 0) close(semaphore->lockFd);
    delete semaphore;
}

struct ipc_pipe_server {
    int fd = -1;
    std::string path;
};

struct ipc_pipe {
    int fd = -1;
    std::vector<unsigned char> buffer;
};

std::string ipc_pipe_path(const char* name) {
    std::string folder = ipc_runtime_folder();
    if (folder.empty()) return std::string();
    std::string path = folder + "/" + name;
    if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
    // A socket's address holds a path of 107 bytes at most: a deeper
    // runtime folder has its channel in the user's folder under /tmp,
    // named after the runtime folder so that sessions stay apart.
    std::string near = userTempFolder();
    if (near.empty()) return std::string();
    char suffix[32];
    snprintf(suffix, sizeof suffix, "-%zx", std::hash<std::string>()(folder));
    return near + "/" + name + suffix;
}

namespace {

bool fillAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    memcpy(address->sun_path, path.data(), path.size());
    return true;
}

}  // namespace

ipc_pipe_server* ipc_pipe_server_create(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, &address)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return nullptr;
    }
    auto server = new ipc_pipe_server;
    server->fd = fd;
    server->path = path;
    return server;
}

ipc_pipe* ipc_pipe_server_accept(ipc_pipe_server* server, int receiveTimeoutMs) {
    if (!server) return nullptr;
    for (;;) {
        int fd = accept4(server->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr;
        }
        ucred credentials;
        socklen_t length = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != geteuid()) {
            close(fd);
            continue;
        }
        if (receiveTimeoutMs > 0) {
            timeval timeout{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        }
        auto pipe = new ipc_pipe;
        pipe->fd = fd;
        return pipe;
    }
}

void ipc_pipe_server_close(ipc_pipe_server* server) {
    if (!server) return;
    close(server->fd);
    unlink(server->path.c_str());
    delete server;
}

ipc_pipe* ipc_pipe_connect(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, &address)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    auto pipe = new ipc_pipe;
    pipe->fd = fd;
    return pipe;
}

long ipc_pipe_write(ipc_pipe* pipe, const void* data, size_t length) {
    if (!pipe || (length > 0 && !data)) return -1;
    pipe->buffer.resize(length + 1);
    pipe->buffer[0] = kMessageMark;
    if (length) memcpy(pipe->buffer.data() + 1, data, length);
    ssize_t sent;
    do {
        sent = send(pipe->fd, pipe->buffer.data(), length + 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 1) return -1;
    return static_cast<long>(sent - 1);
}

long ipc_pipe_read(ipc_pipe* pipe, void* buffer, size_t size) {
    if (!pipe || (size > 0 && !buffer)) return -1;
    pipe->buffer.resize(size + 1);
    iovec vector{pipe->buffer.data(), size + 1};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    ssize_t received;
    do {
        received = recvmsg(pipe->fd, &message, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 1 || pipe->buffer[0] != kMessageMark || (message.msg_flags & MSG_TRUNC)) {
        return -1;
    }
    if (received > 1) memcpy(buffer, pipe->buffer.data() + 1, received - 1);
    return static_cast<long>(received - 1);
}

void ipc_pipe_close(ipc_pipe* pipe) {
    if (!pipe) return;
    close(pipe->fd);
    delete pipe;
}
