// Xmpp::SocketNetwork: the socket transport of one XMPP stream (see
// protocols/xmpp/socket/socket_network.h for ownership and threads). The binding:
// it owns the sockets and the two threads and asks the connector (where to
// connect), the send queue (what to send) and the zlib pair (compression)
// for everything else. This file: SRV order, configuration, lifecycle and
// the resolver's answers; the threads are in socket_network_receive.cpp and
// socket_network_send.cpp.
#include "protocols/xmpp/socket/socket_network.h"

#include "protocols/xmpp/socket/src/socket_network_internal.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/network_socket/tls/network_socket_tls.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "platform/ip_address/ip_address.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/socket/src/connector.h"
#include "protocols/xmpp/socket/src/zlib_stream.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/send_queue.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

// The null for an unknown kind doubles as the validity test in setServerSrv(), which keeps
// Connector::begin() from formatting a null name.
const char* srvServiceName(uint32_t serviceKind) {
    switch (serviceKind) {
        case 1:
            return "_xmpp-client._tcp";
        case 2:
            return "_xmpp-server._tcp";
        case 3:
            return "_xmpp-component._tcp";
        default:
            return nullptr;
    }
}

void orderSrvRecords(Dns::SrvRecord* records, uint32_t count, uint32_t (*random)(void* context),
                     void* context) {
    // Stable insertion sort by priority keeps the answer's order within one
    // priority, which the weighted draw below walks.
    for (uint32_t i = 1; i < count; ++i) {
        Dns::SrvRecord r = records[i];
        uint32_t j = i;
        while (j > 0 && records[j - 1].priority > r.priority) {
            records[j] = records[j - 1];
            --j;
        }
        records[j] = r;
    }
    // Each position draws among the records of its priority that are not placed yet, so a heavy
    // record tends to come early but lighter ones keep a chance.
    for (uint32_t position = 0; position < count; ++position) {
        uint32_t end = position;
        uint64_t sum = 0;
        while (end < count && records[end].priority == records[position].priority) {
            // Counting weight 0 as 1 keeps the sum above zero for the modulo below and leaves such
            // a record selectable.
            sum += records[end].weight ? records[end].weight : 1;
            ++end;
        }
        int64_t r = static_cast<int64_t>(random(context) % sum);
        for (uint32_t k = position; k < end; ++k) {
            // Weights 10, 0 and 5 give a sum of 16. A draw of 10 falls to 0 at the first record,
            // which is not yet negative, and to -1 at the second, which is chosen; draws 0 to 9
            // pick the first and 11 to 15 the third.
            r -= records[k].weight ? records[k].weight : 1;
            if (r < 0) {
                // The displaced record takes the chosen one's slot, so it stays within its
                // priority group and takes part in the next draw.
                if (k != position) {
                    Dns::SrvRecord chosen = records[k];
                    records[k] = records[position];
                    records[position] = chosen;
                }
                break;
            }
        }
    }
}

// Atomic because one process-wide pair serves all streams, and a setter may run while a connection
// reads it.
std::atomic<uint32_t> g_tlsHandshakeMs{kDefaultTlsHandshakeMs};
std::atomic<uint32_t> g_certificateDecisionMs{kDefaultCertificateDecisionMs};

void setTlsTimeouts(uint32_t handshakeMs, uint32_t certificateDecisionMs) {
    g_tlsHandshakeMs = handshakeMs ? handshakeMs : kDefaultTlsHandshakeMs;
    g_certificateDecisionMs =
        certificateDecisionMs ? certificateDecisionMs : kDefaultCertificateDecisionMs;
}

namespace {

uint32_t randomDraw(void*) {
    return vn_random_u32();
}

}  // namespace

// Formats here because the DNS trace lines use the address conversion %#I, which C printf lacks.
// The finished text goes on as an argument of "%s", so a percent sign in it is not interpreted
// again. Longer lines are cut to the buffer.
void SocketNetwork::logLine(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_stream->log("%s", line);
}

// Gate before a call into the stream: it fails once release() has begun, otherwise it marks the
// thread as inside. Each success needs a matching leaveStream(), or a release() made on the other
// thread waits forever. Test and mark share one lock, so release() cannot slip between them.
bool SocketNetwork::enterStream(bool receiver) {
    Guard lock(m_mutex);
    if (m_destroying) return false;
    (receiver ? m_receiverInStream : m_senderInStream) = true;
    return true;
}

void SocketNetwork::leaveStream(bool receiver) {
    Guard lock(m_mutex);
    (receiver ? m_receiverInStream : m_senderInStream) = false;
    m_changed.notify_all();
}

// The callers in this file hold m_mutex, which the analysis is not told.
bool SocketNetwork::ownThread() const VN_NO_THREAD_SAFETY_ANALYSIS {
    std::thread::id self = std::this_thread::get_id();
    return self == m_receiverId || self == m_senderId;
}

// ---- configuration ----

void SocketNetwork::setServer(const char* host, uint16_t port) {
    Guard lock(m_mutex);
    m_connector.setServer(host, port);
}

void SocketNetwork::setServerSrv(const char* domain, uint32_t serviceKind) {
    // An unknown kind leaves the previously configured server in place.
    if (!srvServiceName(serviceKind)) {
        std::fprintf(stderr, "setServerSrv: unknown service kind %u\n", serviceKind);
        return;
    }
    Guard lock(m_mutex);
    m_connector.setServerSrv(domain, serviceKind);
}

void SocketNetwork::setDscp(uint32_t ipv4, uint32_t ipv6) {
    Guard lock(m_mutex);
    m_dscp4 = ipv4;
    m_dscp6 = ipv6;
    IpAddress local;
    // The values are stored in any case; an open socket gets the one for its own address family at
    // once.
    if (m_socket && m_socket->localAddress(&local)) {
        if (local.type == IP_ADDRESS_V6)
            m_socket->setDscpV6(static_cast<int>(ipv6));
        else
            m_socket->setDscp(static_cast<int>(ipv4));
    }
}

void SocketNetwork::serverAddress(IpAddress* out) {
    if (!out) return;
    Guard lock(m_mutex);
    *out = m_serverAddress;
}

// ---- lifecycle ----

void SocketNetwork::waitUntilIdle() {
    std::thread receiver, sender;
    {
        VnStdUniqueLock holder(m_mutex);
        Hold& lock = holder.native();
        if (ownThread()) return;  // a callback of ours cannot wait for itself
        m_changed.wait(lock, [&]() VN_REQUIRES(m_mutex) { return !m_sending && !m_receiving; });
        receiver = std::move(m_receiver);
        sender = std::move(m_sender);
    }
    // Both have ended their work; joining orders their last writes before
    // whatever the caller does next.
    if (receiver.joinable()) receiver.join();
    if (sender.joinable()) sender.join();
}

void SocketNetwork::connect(bool tlsFirst) {
    waitUntilIdle();
    VnStdUniqueLock holder(m_mutex);
    Hold& lock = holder.native();
    m_failed = false;
    m_tlsPending = tlsFirst;
    m_accepted = false;
    m_flushThenClose = false;
    m_flushed = false;
    m_wake = false;
    // Set before the threads exist, so that a waitUntilIdle() on another thread counts them as
    // running from the start. The lock stays held until both starts are settled.
    m_sending = true;
    m_receiving = true;
    bool receiving = false, sending = false;
    try {
        m_receiver = std::thread(&SocketNetwork::receiveThread, this);
        receiving = true;
        m_sender = std::thread(&SocketNetwork::sendThread, this);
        sending = true;
    } catch (const std::system_error&) {
    }
    // The receiver is started first, so if it fails the sender was never tried and no thread runs.
    // If only the sender fails, the receiver is running and finds m_failed set.
    if (receiving && sending) return;
    // A thread that did not start still has to end for the transport.
    m_failed = true;
    if (!receiving) m_receiving = false;
    if (!sending) m_sending = false;
    if (!receiving) m_stream->log("Cannot start XMPP receive thread");
    // With no thread running, nobody else would clean up the connection.
    if (!m_receiving && !m_sending) endOfConnectionLocked();
    m_changed.notify_all();
    lock.unlock();
    // No receive thread exists to report the end, so it is reported here, after unlocking, because
    // the stream may call back into the transport.
    if (!receiving) {
        m_stream->transportClosed(DISCONNECT_LOOKUP_FAILED);
        m_stream->resetParser();
    }
}

// Only records the request; connect(true) sets the same flag before the threads start.
void SocketNetwork::startTls() {
    Guard lock(m_mutex);
    m_tlsPending = true;
}

// A refusal sets the same flag as disconnect(). connect() clears m_accepted, so an acceptance does
// not carry over to the next connection.
void SocketNetwork::certificateDecision(bool accept) {
    Guard lock(m_mutex);
    if (accept)
        m_accepted = true;
    else
        m_failed = true;
    m_changed.notify_all();
}

// Clearing m_lookupActive makes late resolver callbacks return without effect. The handle goes to
// the caller to cancel after unlocking: those callbacks take m_mutex, so a cancel that waited for
// one under the lock would deadlock. Without an active lookup *cancel is untouched, so callers
// start it as null.
void SocketNetwork::dropLookupLocked(Dns::DnsLookup** cancel) {
    if (!m_lookupActive) return;
    *cancel = m_lookup;
    m_lookup = nullptr;
    m_lookupActive = false;
    m_lookupDropped = true;
}

void SocketNetwork::disconnect() {
    Dns::DnsLookup* cancel = nullptr;
    {
        Guard lock(m_mutex);
        if (m_destroying) {
            std::fprintf(stderr, "Xmpp::SocketNetwork::disconnect after release\n");
            return;
        }
        // Read before the drop clears the flag. Ending the connector's lookup as not timed out
        // keeps it from counting as a DNS failure.
        bool looking = m_lookupActive;
        dropLookupLocked(&cancel);
        if (looking) m_connector.lookupEnded(false, randomDraw, nullptr);
        m_failed = true;
        if (m_connecting) m_connecting->shutdown();
        if (m_upgrading) m_upgrading->shutdown();
        // While the send thread runs, the socket is left open here and the thread is told through
        // m_failed and m_wake; release() shuts it down regardless.
        if (m_socket && !m_sending) m_socket->shutdown();
        m_wake = true;
        m_changed.notify_all();
    }
    if (cancel) {
        if (Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global())
            resolver->cancel(cancel);
    }
}

// Only shuts the socket down. Freeing it is left to endOfConnectionLocked(), as a thread may still
// be using it.
void SocketNetwork::dropConnection() {
    Guard lock(m_mutex);
    if (m_socket) m_socket->shutdown();
}

void SocketNetwork::release() {
    Dns::DnsLookup* cancel = nullptr;
    {
        Guard lock(m_mutex);
        if (m_destroying) {
            std::fprintf(stderr, "Xmpp::SocketNetwork::release called twice\n");
            return;
        }
        // From here enterStream() refuses and the DNS callbacks return early, so the set of
        // threads inside the stream can only shrink.
        m_destroying = true;
        dropLookupLocked(&cancel);
        // Nothing of ours calls the stream from now on; a thread still inside
        // such a call is waited for below.
        if (m_connecting) m_connecting->shutdown();
        if (m_upgrading) m_upgrading->shutdown();
        if (m_socket) m_socket->shutdown();
        m_wake = true;
        m_changed.notify_all();
    }
    if (cancel) {
        if (Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global())
            resolver->cancel(cancel);
    }
    VnStdUniqueLock holder(m_mutex);
    Hold& lock = holder.native();
    if (ownThread()) {
        // Called from a callback on one of our threads, which cannot wait
        // for itself: once the other thread is out of the stream, the last
        // of the two to end deletes the transport.
        std::thread::id self = std::this_thread::get_id();
        // On the receive thread its own m_receiverInStream is ignored and only the sender's flag
        // is awaited. The wait gives up the mutex, which leaveStream() needs to clear that flag.
        m_changed.wait(lock, [&]() VN_REQUIRES(m_mutex) {
            return !(m_receiverInStream && self != m_receiverId) &&
                   !(m_senderInStream && self != m_senderId);
        });
        m_released = true;
        // Nobody will join these threads any more, and destroying a joinable std::thread would
        // terminate the process.
        if (m_receiver.joinable()) m_receiver.detach();
        if (m_sender.joinable()) m_sender.detach();
        return;
    }
    // Everything that could block the threads has been shut down above.
    lock.unlock();
    waitUntilIdle();
    delete this;
}

// Needs m_mutex held and no thread still using the socket. Compression is reset in both the queue
// and the zlib pair, so the next connection starts uncompressed.
void SocketNetwork::endOfConnectionLocked() {
    if (m_socket) {
        m_socket->release();
        m_socket = nullptr;
    }
    m_queue.setCompressing(false);
    m_zlib.stop();
}

// ---- DNS results ----

void SocketNetwork::srvResult(const Dns::SrvRecord& record) {
    Guard lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    // Only results the connector kept are traced, up to the four addresses per record that next()
    // would hand out.
    if (m_connector.addSrvResult(record) && m_dnsTrace)
        for (uint32_t i = 0; i < record.count && i < 4; ++i)
            logLine("DNS trace: got result %#I:%u for XMPP connection", &record.addresses[i],
                    static_cast<unsigned>(record.port));
}

void SocketNetwork::addressResult(const IpAddress& address) {
    Guard lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    if (m_connector.addAddressResult(address) && m_dnsTrace)
        logLine("DNS trace: got result %#I:%u for XMPP connection", &address,
                static_cast<unsigned>(m_connector.port()));
}

void SocketNetwork::lookupComplete() {
    Guard lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    if (m_dnsTrace) m_stream->log("DNS trace: lookup complete for XMPP connection");
    // Cleared first so that a later disconnect() does not cancel a lookup that has already
    // finished.
    m_lookupActive = false;
    m_lookup = nullptr;
    m_connector.lookupEnded(false, randomDraw, nullptr);
    m_changed.notify_all();
}

void SocketNetwork::lookupFailed() {
    Guard lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    if (m_dnsTrace) m_stream->log("DNS trace: lookup timed out for XMPP connection");
    m_lookupActive = false;
    m_lookup = nullptr;
    // Unlike lookupComplete() this passes true, which matters only if no result came; partial
    // results are still tried.
    m_connector.lookupEnded(true, randomDraw, nullptr);
    m_changed.notify_all();
}

// Null for a missing stream or when memory runs out. The result is given up with release(), which
// deletes it.
Network* xmpp_network_socket_create(Common* stream, MemoryAllocator* allocator) {
    if (!stream) return nullptr;
    return new (std::nothrow) SocketNetwork(stream, allocator);
}

}  // namespace Xmpp
