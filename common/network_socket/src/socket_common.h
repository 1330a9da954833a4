// Process-wide socket-layer state shared by the socket kinds, and the
// descriptor holder that every kind carries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/ip_address/ip_address.h"

class LoggingInterface;
class MemoryAllocator;
class NetworkSocketTcp;

namespace NetworkSocketInternal {

struct Globals {
    std::atomic<MemoryAllocator*> allocator{nullptr};  // null = the heap
    LoggingInterface* logger = nullptr;
    std::atomic<bool> dualStack{false};
    std::atomic<bool> verboseConnect{true};
    std::atomic<uint32_t> holdersCreated{0};
    std::atomic<uint32_t> holdersDestroyed{0};
    std::atomic<uint32_t> plainSends{0};  // platform send calls (tests count pieces)
};
Globals& globals();

// Owns one platform descriptor; closing shuts it down first unless already done.
class DescriptorHolder {
public:
    explicit DescriptorHolder(int fd = -1);
    ~DescriptorHolder();
    DescriptorHolder(const DescriptorHolder&) = delete;
    DescriptorHolder& operator=(const DescriptorHolder&) = delete;

    int fd() const { return m_fd; }
    int take() {  // hands the descriptor over; this holder keeps none
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // UDP shutdown: close at once. While a receive runs on another thread the
    // number stays open (shut down) until that receive returns, so it cannot
    // be reused for a new descriptor which the receive would then read.
    void closeNow();
    // Brackets a blocking receive: the descriptor to use (-1 when closed).
    int beginReceive() const;
    void endReceive() const;

    uint16_t localPort() const;
    bool localAddress(IpAddress* address) const;
    void shutdown();
    int send(const void* data, int length) const;
    int receive(void* buffer, int size) const;
    bool setTimeout(bool send, uint32_t milliseconds) const;
    int setDscp(int codePoint) const;
    int setDscpV6(int codePoint) const;

private:
    void closePending() const;

    std::atomic<int> m_fd;
    std::atomic<bool> m_shutDown{false};
    mutable std::atomic<int> m_receiving{0};      // receives between begin and end
    mutable std::atomic<int> m_closePending{-1};  // closed by closeNow, not yet by us
};

// A new socket of the address's family bound to (address, port); -1 on failure
// (the bind message is printed with the kind's name).
int createBoundSocket(int type, const IpAddress& address, uint16_t port, const char* kindName);
int lastError();

// Socket records come from the socket allocator under their kind's tag; the
// allocator used is kept in front of the record so release gives it back there.
void* allocateRecord(size_t size, const char* tag);
void freeRecord(void* record);

template <typename T, typename... Args>
T* makeRecord(const char* tag, Args&&... args) {
    void* memory = allocateRecord(sizeof(T), tag);
    return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void destroyRecord(T* record) {
    record->~T();
    freeRecord(record);
}

// Formats a line for the socket logger (plain printf formats); no-op without one.
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands the descriptor of a TCP socket of this layer over (the socket keeps
// -1) with its peer and connected flag; false when it is not ours or has none.
bool takeTcpDescriptor(NetworkSocketTcp* socket, int* fd, IpAddress* remote, uint16_t* remotePort,
                       bool* connected);

}  // namespace NetworkSocketInternal
