/*
 * Carries datagrams between two endpoints in memory. Each Side copies what its endpoint produces
 * into a queue under the pipe's mutex; runUntil empties the queues in turn, applies loss and
 * reordering, and hands the rest to the other endpoint. The mutex is not held during receive,
 * since receive can call back into outgoingDataReady, which locks it.
 */
#include "common/vn_ssl/tests/dtls_pipe.h"
#include "platform/annotations/annotated_mutex.h"

namespace DtlsPipe {

void Side::outgoingDataReady() {
    uint8_t buffer[4096];
    int n;
    while (endpoint && (n = endpoint->readOutgoing(buffer, sizeof buffer)) > 0) {
        VnStdLock lock(m_mutex);
        outgoing.emplace_back(buffer, buffer + n);
        sent.emplace_back(buffer, buffer + n);
    }
    m_changed.notify_all();
}

void Side::handshakeComplete() {
    ++completions;
    // The callback may destroy the endpoint, so nothing after it may use endpoint.
    if (onComplete) onComplete();
    m_changed.notify_all();
}

Pipe::Pipe() : client(mutex, changed), server(mutex, changed) {}

std::vector<Datagram> Pipe::takeOutgoing(Side& side) {
    VnStdLock lock(mutex);
    std::vector<Datagram> taken(side.outgoing.begin(), side.outgoing.end());
    side.outgoing.clear();
    return taken;
}

bool Pipe::runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline,
                    const Impairment& impairment) {
    std::mt19937 random(impairment.seed);
    std::uniform_real_distribution<double> chance(0, 1);
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        bool moved = false;
        for (Side* from : {&client, &server}) {
            Side& to = from == &client ? server : client;
            std::vector<Datagram> batch = takeOutgoing(*from);
            if (batch.size() > 1 && chance(random) < impairment.reorderChance) {
                std::swap(batch.front(), batch.back());
                ++reordered;
            }
            for (const Datagram& d : batch) {
                moved = true;
                // dropped is never reset, so maxDrops limits the losses over the pipe's whole
                // life. Once it is reached, resent datagrams get through.
                if (dropped < impairment.maxDrops && chance(random) < impairment.dropChance) {
                    ++dropped;
                    continue;
                }
                if (&to == &server && beforeServerReceives) beforeServerReceives(d);
                if (to.endpoint) to.endpoint->receive(d.data(), d.size());
            }
        }
        if (!moved) {
            VnStdUniqueLock lock(mutex);
            // The 20 ms limit lets done() and the deadline be checked again when nothing arrives.
            changed.wait_for(lock.native(), std::chrono::milliseconds(20),
                             [&]() VN_REQUIRES(mutex) {
                                 return !client.outgoing.empty() || !server.outgoing.empty();
                             });
        }
    }
    return true;
}

}  // namespace DtlsPipe
