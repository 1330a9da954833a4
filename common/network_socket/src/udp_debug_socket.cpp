// Impairment-simulating UDP socket over an ordinary one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <random>

#include "common/network_socket/network_socket_udp_debug.h"
#include "common/network_socket/src/socket_common.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Each waiting datagram reserves this much whatever its real length, because the buffer is an
// array inside the record.
constexpr int kMaxDelayedLength = 4096;

// The generator is shared by all debug sockets and by both directions, so a draw on one socket
// shifts the sequence the others see.
VnStdMutex g_randomMutex;
std::minstd_rand g_random VN_GUARDED_BY(g_randomMutex){1};
std::atomic<uint64_t (*)()> g_clock{nullptr};

uint32_t nextRandom() {
    VnStdLock lock(g_randomMutex);
    return static_cast<uint32_t>(g_random());
}

uint64_t nowMs() {
    if (auto clock = g_clock.load()) return clock();
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Settings and running state of one direction. Sending uses m_tx and receiving uses m_rx, so the
// two threads do not share the loss history or the bucket.
struct Impairment {
    uint32_t delayMs = 0;  // sending only
    uint8_t lossAfterDelivered = 0;
    uint8_t lossAfterDropped = 0;
    uint32_t rate = 0;  // bit/s
    uint32_t dropNext = 0;
    uint16_t maxSize = 0;
    uint64_t bucket = 0;  // bytes
    uint64_t lastRefill = 0;
    bool previousDropped = false;

    // True when the datagram of this length is to be delivered.
    bool deliver(int length) {
        // The checks run in a fixed order: drop count, size, random loss, rate. Drops by count or
        // size return before the loss model, so they neither draw a number nor change
        // previousDropped.
        if (dropNext > 0) {
            --dropNext;
            return false;
        }
        if (maxSize != 0 && length > maxSize) return false;
        // The chance depends on the fate of the previous datagram, which makes losses cluster.
        // With 5 and 80 percent, a burst lasts 5 datagrams on average and about 20 percent are
        // lost overall: 5 / (5 + 20).
        uint8_t p = previousDropped ? lossAfterDropped : lossAfterDelivered;
        if (nextRandom() % 100 < p) {
            previousDropped = true;
            return false;
        }
        previousDropped = false;
        if (rate == 0) return true;
        uint64_t now = nowMs();
        // Milliseconds times bit/s divided by 8000 gives bytes: 10 ms at 800000 bit/s adds 1000.
        // The comparison keeps a clock that was moved back from producing a huge unsigned
        // difference.
        if (now > lastRefill) bucket += (now - lastRefill) * static_cast<uint64_t>(rate) / 8000;
        lastRefill = now;
        // At 800000 bit/s the cap is 20000 bytes. A datagram longer than the cap can never pass,
        // however long the pause before it.
        uint64_t cap = rate / 40;  // 200 ms of traffic
        if (bucket > cap) bucket = cap;
        // Traffic over the rate is dropped, not queued, and a dropped datagram uses up no bucket
        // bytes.
        if (bucket < static_cast<uint64_t>(length)) return false;
        bucket -= static_cast<uint64_t>(length);
        return true;
    }
};

struct DelayedDatagram {
    uint8_t data[kMaxDelayedLength];
    int length = 0;
    IpAddress destination;
    uint16_t port = 0;
    uint64_t due = 0;
};

class NetworkSocketUdpDebugImplementation final : public NetworkSocketUdpDebug {
public:
    explicit NetworkSocketUdpDebugImplementation(NetworkSocketUdp* inner) : m_inner(inner) {}

    uint16_t localPort() override { return m_inner->localPort(); }
    bool localAddress(IpAddress* address) override { return m_inner->localAddress(address); }
    void shutdown() override {}
    void release() override { NetworkSocketInternal::destroyRecord(this); }
    int descriptor() const override { return m_inner->descriptor(); }
    int send(const void* data, int length) override {
        // The invalid address is a marker: sendInner sees it and uses the inner socket's plain
        // send to its connected peer.
        IpAddress none;
        ip_address_set_invalid(&none);
        return sendTo(data, length, none, 0, 0);
    }
    int receive(void* buffer, int size) override { return m_inner->receive(buffer, size); }
    bool setSendTimeout(uint32_t) override { return false; }
    bool setReceiveTimeout(uint32_t) override { return false; }
    int setDscp(int) override { return -1; }
    int setDscpV6(int) override { return -1; }

    int receiveFrom(void* buffer, int size, IpAddress* address, uint16_t* port) override {
        // A dropped datagram is swallowed and the wait starts again, so one call may consume
        // several. Errors and empty datagrams return at once, unfiltered.
        for (;;) {
            int rc = m_inner->receiveFrom(buffer, size, address, port);
            if (rc <= 0) return rc;
            if (m_rx.deliver(rc)) return rc;
        }
    }

    int sendTo(const void* data, int length, const IpAddress& address, uint16_t port,
               int flags) override {
        if (m_tx.delayMs == 0) {
            // Datagrams queued while a delay was set still have to go out after it returns to 0.
            // Those already due leave before the new one; the others may be overtaken by it.
            flush(flags);
            if (!m_tx.deliver(length)) return 0;
            return sendInner(data, length, address, port, flags);
        }
        // Data too long for the buffer is discarded but reported as sent, as a lost datagram would
        // be. Running out of memory below is treated the same way.
        if (length > kMaxDelayedLength) {
            std::printf("debug udp socket: data too big for buffer\n");
            std::fflush(stdout);
            return length;
        }
        if (length < 0) return -1;
        auto* datagram = NetworkSocketInternal::makeRecord<DelayedDatagram>("UdpDebugPendingData");
        if (!datagram) return length;
        // Copied because the caller may reuse its buffer as soon as this returns.
        std::memcpy(datagram->data, data, static_cast<size_t>(length));
        datagram->length = length;
        datagram->destination = address;
        datagram->port = port;
        datagram->due = nowMs() + m_tx.delayMs;
        // Loss, size and rate are applied in flush, when the datagram falls due, not here.
        m_delayed.emplace_back(datagram);
        // No timer exists, so waiting datagrams move only when something is sent. With a 50 ms
        // delay and sends at 0, 20 and 60 ms, the first, due at 50, leaves during the send at 60.
        flush(flags);
        return length;
    }

    bool connect(const IpAddress& address, uint16_t port) override {
        return m_inner->connect(address, port);
    }
    int setDontFragment(bool on) override { return m_inner->setDontFragment(on); }
    NetworkSocketUdp* getUdpSocket() override { return m_inner; }
    void setReservedPort(int) override {}

    void setTxDelay(uint32_t ms) override { m_tx.delayMs = ms; }
    void setRxDelay(uint32_t ms) override {
        std::printf("Todo: RX delay on UDP debug socket\n");
        std::fflush(stdout);
        m_rxDelay = ms;
    }
    void setTxLoss(uint8_t a, uint8_t b) override {
        m_tx.lossAfterDelivered = a, m_tx.lossAfterDropped = b;
    }
    void setRxLoss(uint8_t a, uint8_t b) override {
        m_rx.lossAfterDelivered = a, m_rx.lossAfterDropped = b;
    }
    void setTxRate(uint32_t bps) override { m_tx.rate = bps; }
    void setRxRate(uint32_t bps) override { m_rx.rate = bps; }
    void setTxDropCount(uint32_t n) override { m_tx.dropNext = n; }
    void setRxDropCount(uint32_t n) override { m_rx.dropNext = n; }
    void setTxMaxSize(uint16_t bytes) override { m_tx.maxSize = bytes; }
    void setRxMaxSize(uint16_t bytes) override { m_rx.maxSize = bytes; }

    // Waiting datagrams are discarded without being sent.
    ~NetworkSocketUdpDebugImplementation() override {
        for (DelayedDatagram* d : m_delayed) NetworkSocketInternal::destroyRecord(d);
        m_inner->release();
    }

private:
    int sendInner(const void* data, int length, const IpAddress& address, uint16_t port,
                  int flags) {
        if (ip_address_is_valid(&address))
            return m_inner->sendTo(data, length, address, port, flags);
        return m_inner->send(data, length);
    }

    void flush(int flags) {
        uint64_t now = nowMs();
        // Walks the whole list because due times need not be in order. Queued at 0 ms with delay
        // 100, one is due at 100; queued at 10 ms with delay 20, the next is due at 30 and leaves
        // first.
        for (auto it = m_delayed.begin(); it != m_delayed.end();) {
            DelayedDatagram* d = *it;
            if (d->due > now) {
                ++it;
                continue;
            }
            // The result is ignored, since the caller was already told the datagram was sent. The
            // flags are those of the current call, as none are stored with the datagram.
            if (m_tx.deliver(d->length))
                sendInner(d->data, d->length, d->destination, d->port, flags);
            NetworkSocketInternal::destroyRecord(d);
            it = m_delayed.erase(it);
        }
    }

    NetworkSocketUdp* m_inner;              // owned
    std::list<DelayedDatagram*> m_delayed;  // owned records
    Impairment m_tx;
    Impairment m_rx;
    uint32_t m_rxDelay = 0;
};

}  // namespace

NetworkSocketUdpDebug* network_socket_create_udp_debug(NetworkSocketUdp* inner) {
    if (!inner) return nullptr;
    return NetworkSocketInternal::makeRecord<NetworkSocketUdpDebugImplementation>(
        "NetworkSocketUdpDebug", inner);
}

void network_socket_udp_debug_seed(uint32_t seed) {
    VnStdLock lock(g_randomMutex);
    g_random.seed(seed == 0 ? 1 : seed);
}

// The function is called from the sending and receiving threads, so it must stay valid and cope
// with calls from both.
void network_socket_udp_debug_set_clock(uint64_t (*clock)()) {
    g_clock = clock;
}
