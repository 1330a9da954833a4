// Two DtlsSrtp endpoints joined by an in-memory datagram pipe that can drop,
// reorder, and let the test inspect or inject datagrams.
#pragma once

#include "common/vn_ssl/dtls_srtp.h"
#include "platform/annotations/annotated_mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace DtlsPipe {

using Datagram = std::vector<uint8_t>;

// Collects what its endpoint sends; counts completions.
class Side : public Ssl::DtlsSrtpEventHandler {
public:
    explicit Side(VnStdMutex& mutex, std::condition_variable& changed)
        : m_mutex(mutex), m_changed(changed) {}
    void outgoingDataReady() override;
    void handshakeComplete() override;

    std::unique_ptr<Ssl::DtlsSrtpInterface> endpoint;
    std::deque<Datagram> outgoing;  // guarded by the pipe's mutex
    std::vector<Datagram> sent;     // every datagram ever sent, guarded likewise
    std::atomic<int> completions{0};
    std::function<void()> onComplete;  // runs inside handshakeComplete

private:
    VnStdMutex& m_mutex;
    std::condition_variable& m_changed;
};

struct Impairment {
    double dropChance = 0;
    int maxDrops = 0;
    double reorderChance = 0;
    unsigned seed = 1;
};

class Pipe {
public:
    Pipe();
    // Delivers datagrams both ways until done() holds or the deadline passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline,
                  const Impairment& impairment = {});
    bool bothComplete() const { return client.completions > 0 && server.completions > 0; }
    std::vector<Datagram> takeOutgoing(Side& side);

    VnStdMutex mutex;
    std::condition_variable changed;
    Side client;
    Side server;
    int dropped = 0;
    int reordered = 0;
    // Called with each datagram before delivery to the server (after loss).
    std::function<void(const Datagram&)> beforeServerReceives;
};

}  // namespace DtlsPipe
