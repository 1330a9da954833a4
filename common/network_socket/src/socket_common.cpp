/*
 * Does the platform work that the TCP and UDP sockets share: creating and binding descriptors,
 * sending, receiving, setting options and closing. createBoundSocket yields a bare descriptor, a
 * DescriptorHolder takes it over, and from then on the holder decides when it is closed. The
 * atomics m_fd, m_receiving and m_closePending work together so that one thread can close while
 * another is blocked in a receive. Socket records come from allocateRecord, and the settings all
 * sockets read live in one Globals object.
 */
#include "common/network_socket/src/socket_common.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "common/logging/logging_interface.h"
#include "common/vn_environment/memory_allocator_interface.h"

#include "common/network_socket/src/socket_text.h"

namespace NetworkSocketInternal {

Globals& globals() {
    static Globals g;
    return g;
}

// Read it straight after the failed call, as a later library call may overwrite errno.
int lastError() {
    return errno;
}

namespace {
// Keeps the record behind it aligned for any type.
struct alignas(std::max_align_t) RecordPrefix {
    MemoryAllocator* allocator;
};

// Only the logger's virtual entry is used, so this layer needs no logging library.
void callLogger(LoggingInterface* logger, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger->vlog(level, 0, format, args);
    va_end(args);
}
}  // namespace

// The record starts one prefix past the block's start: with a 16-byte prefix, a 100-byte record
// takes a 116-byte block and begins at offset 16.
void* allocateRecord(size_t size, const char* tag) {
    MemoryAllocator* allocator = globals().allocator;
    size_t total = sizeof(RecordPrefix) + size;
    void* block = allocator ? allocator->alloc(total, tag) : ::operator new(total, std::nothrow);
    if (!block) return nullptr;
    auto* prefix = static_cast<RecordPrefix*>(block);
    prefix->allocator = allocator;
    return prefix + 1;
}

void freeRecord(void* record) {
    if (!record) return;
    // Steps back to the prefix, so only pointers from allocateRecord may arrive here. The global
    // allocator may have been replaced since the allocation and is not consulted.
    RecordPrefix* prefix = static_cast<RecordPrefix*>(record) - 1;
    if (prefix->allocator) {
        prefix->allocator->free(prefix);
    } else {
        ::operator delete(prefix);
    }
}

void logInfo(const char* format, ...) {
    LoggingInterface* logger = globals().logger;
    if (!logger) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line, cut to 255 characters, is passed through "%s" so that a percent sign in
    // it is not read as a format again.
    callLogger(logger, 3, "%s", line);
}

DescriptorHolder::DescriptorHolder(int fd) : m_fd(fd) {
    globals().holdersCreated++;
}

DescriptorHolder::~DescriptorHolder() {
    int fd = m_fd.exchange(-1);
    if (fd >= 0) {
        if (!m_shutDown) ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    // A number parked by closeNow is no longer in m_fd and has to be closed separately.
    closePending();
    globals().holdersDestroyed++;
}

void DescriptorHolder::closeNow() {
    int fd = m_fd.exchange(-1);
    if (fd < 0) return;
    // Wakes a receive blocked on another thread; the last receive to leave
    // closes the number when one is still inside.
    ::shutdown(fd, SHUT_RDWR);
    // Parks the number before reading the count. A receive that left earlier found nothing to
    // close, but then the count is 0 here; one that leaves later closes it itself. The exchange in
    // closePending prevents a double close.
    m_closePending.store(fd);
    if (m_receiving.load() == 0) closePending();
}

void DescriptorHolder::closePending() const {
    int fd = m_closePending.exchange(-1);
    if (fd >= 0) ::close(fd);
}

int DescriptorHolder::beginReceive() const {
    // Counts first, then loads. closeNow clears m_fd before it reads the count, so a receive
    // either gets -1 or is noticed; in the other order the number could be closed and reused in
    // between.
    m_receiving++;
    return m_fd.load();
}

void DescriptorHolder::endReceive() const {
    if (--m_receiving == 0) closePending();
}

uint16_t DescriptorHolder::localPort() const {
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&name), &length) != 0) return 0;
    uint16_t port = 0;
    ip_address_from_sockaddr(nullptr, &port, reinterpret_cast<sockaddr*>(&name));
    return port;
}

bool DescriptorHolder::localAddress(IpAddress* address) const {
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
        return false;
    }
    IpAddress local;
    ip_address_from_sockaddr(&local, nullptr, reinterpret_cast<sockaddr*>(&name));
    if (!ip_address_is_valid(&local)) return false;
    if (address) *address = local;
    return true;
}

void DescriptorHolder::shutdown() {
    // Leaves the number open; the flag only spares the destructor a second shutdown.
    int fd = m_fd;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    m_shutDown = true;
}

int DescriptorHolder::send(const void* data, int length) const {
    if (length < 0) return -1;
    globals().plainSends++;
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    return static_cast<int>(::send(m_fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int DescriptorHolder::receive(void* buffer, int size) const {
    if (size < 0) return -1;
    int fd = beginReceive();
    int rc = static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
    endReceive();
    return rc;
}

bool DescriptorHolder::setTimeout(bool send, uint32_t milliseconds) const {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    // 1500 ms becomes 1 s and 500000 us. Zero in both fields means no timeout.
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return setsockopt(m_fd, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int DescriptorHolder::setDscp(int codePoint) const {
    // The code point fills the upper six bits of the byte: 46 becomes 184. Higher bits of the
    // argument are masked off.
    int tos = (codePoint & 0x3F) << 2;
    return setsockopt(m_fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 ? 0 : -1;
}

int DescriptorHolder::setDscpV6(int codePoint) const {
    int tclass = (codePoint & 0x3F) << 2;
    return setsockopt(m_fd, IPPROTO_IPV6, IPV6_TCLASS, &tclass, sizeof tclass) == 0 ? 0 : -1;
}

int createBoundSocket(int type, const IpAddress& address, uint16_t port, const char* kindName) {
    if (!ip_address_is_valid(&address)) return -1;
    const bool v6 = address.type == IP_ADDRESS_V6;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    // Lets a listener rebind while old connections linger. UDP is left out because sockets sharing
    // a port this way would hide that it is taken, and the port pair functions rely on bind
    // failing then.
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6) {
        // Dual stack only for UDP and only when switched on; otherwise IPv6 only.
        int v6only = (type == SOCK_DGRAM && globals().dualStack) ? 0 : 1;
        // Has to be set before bind, which fixes the address families served.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    sockaddr_storage name{};
    ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&name), &address, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&name),
               static_cast<socklen_t>(ip_address_sockaddr_length(&address))) != 0) {
        std::printf("bind() failed for %s %s:%u\n", kindName, AddressText(address).c_str(), port);
        std::fflush(stdout);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace NetworkSocketInternal
