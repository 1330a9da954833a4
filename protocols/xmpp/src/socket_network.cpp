// Xmpp::SocketNetwork: the socket transport of one XMPP stream (see
// protocols/xmpp/socket_network.h for ownership and threads). This file is
// the binding: it owns the sockets and the two threads and asks the
// connector (where to connect), the send queue (what to send) and the zlib
// pair (compression) for everything else.
#include "protocols/xmpp/socket_network.h"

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

#include "common/ip_address/ip_address.h"
#include "common/network_socket/network_socket.h"
#include "common/network_socket/tls/network_socket_tls.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/annotated_mutex.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_environment/thread_annotations.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/connector.h"
#include "protocols/xmpp/src/send_queue.h"
#include "protocols/xmpp/src/xmpp_util.h"
#include "protocols/xmpp/src/zlib_stream.h"

namespace Xmpp {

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
    for (uint32_t position = 0; position < count; ++position) {
        uint32_t end = position;
        uint64_t sum = 0;
        while (end < count && records[end].priority == records[position].priority) {
            sum += records[end].weight ? records[end].weight : 1;
            ++end;
        }
        int64_t r = static_cast<int64_t>(random(context) % sum);
        for (uint32_t k = position; k < end; ++k) {
            r -= records[k].weight ? records[k].weight : 1;
            if (r < 0) {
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

namespace {

std::atomic<uint32_t> g_tlsHandshakeMs{kDefaultTlsHandshakeMs};
std::atomic<uint32_t> g_certificateDecisionMs{kDefaultCertificateDecisionMs};

}  // namespace

void setTlsTimeouts(uint32_t handshakeMs, uint32_t certificateDecisionMs) {
    g_tlsHandshakeMs = handshakeMs ? handshakeMs : kDefaultTlsHandshakeMs;
    g_certificateDecisionMs =
        certificateDecisionMs ? certificateDecisionMs : kDefaultCertificateDecisionMs;
}

namespace {

using Clock = std::chrono::steady_clock;
using Guard = VnStdLock;
// A held lock that condition waits and blocking calls give up for a while.
using Hold = std::unique_lock<std::mutex>;

constexpr size_t kReceiveArea = 2048;
// A write takes whatever is queued up to about this much.
constexpr size_t kBatchBytes = 64 * 1024;
constexpr uint64_t kDnsTimeoutMs = 3000;
// How long a refused stream waits for its stream error to go out.
constexpr auto kFlushGrace = std::chrono::seconds(5);

// Acknowledges what arrives at once. The server often answers in more than
// one write (right after the TLS handshake, for one); with Nagle on its side
// a write waits for our ACK of the one before, which the kernel would delay
// by up to 40 ms. The kernel leaves quick-ACK mode by itself, so it is asked
// for before every receive.
void acknowledgeAtOnce(NetworkSocket* socket) {
#ifdef TCP_QUICKACK
    int fd = socket->descriptor();
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)socket;
#endif
}

uint32_t randomDraw(void*) {
    return vn_random_u32();
}

class SocketNetwork : public Network, public Dns::DnsClient {
public:
    SocketNetwork(Common* stream, MemoryAllocator* allocator)
        : m_stream(stream), m_queue(allocator) {
        ip_address_set_invalid(&m_serverAddress);
    }

    // Network
    void release() override;
    void connect(bool tlsFirst) override;
    void startTls() override;
    void certificateDecision(bool accept) override;
    void disconnect() override;
    void dropConnection() override;
    void setServer(const char* host, uint16_t port) override;
    void setServerSrv(const char* domain, uint32_t serviceKind) override;
    void setDscp(uint32_t ipv4, uint32_t ipv6) override;
    void serverAddress(IpAddress* out) override;
    void wakeSender() override;
    bool queueMessage(const char* text, size_t length, uint32_t kind) override {
        return m_queue.queueMessage(text, length, kind) && (wakeSender(), true);
    }
    uint32_t startMessage(const char* text, size_t length) override {
        uint32_t group = m_queue.startMessage(text, length);
        if (group) wakeSender();
        return group;
    }
    bool appendMessage(uint32_t group, const char* text, size_t length) override {
        return m_queue.appendMessage(group, text, length) && (wakeSender(), true);
    }
    bool endMessage(uint32_t group, const char* text, size_t length) override {
        return m_queue.endMessage(group, text, length) && (wakeSender(), true);
    }
    void clearQueue() override { m_queue.clear(); }
    bool enableCompression() override;
    void setValidateOutgoing(bool on) override { m_queue.setValidateOutgoing(on); }
    void getStatistics(NetworkStatistics* out) override {
        if (out) m_queue.statistics(out);
    }
    void setDnsTrace(bool on) override { m_dnsTrace = on; }
    void waitUntilIdle() override;

    // Dns::DnsClient (resolver threads)
    void addressResult(const IpAddress& address) override;
    void srvResult(const Dns::SrvRecord& record) override;
    void lookupComplete() override;
    void lookupFailed() override;

protected:
    ~SocketNetwork() override { wipeBatch(); }

private:
    enum : uint32_t { QUIET = 0xFFFFFFFFu };

    void receiveThread();
    void sendThread();
    uint32_t resolveAndConnect(Hold& lock) VN_REQUIRES(m_mutex);  // 0 when connected
    // Asks the resolver and waits for its answer; 0 when the connector has
    // the results.
    uint32_t lookUp(Hold& lock) VN_REQUIRES(m_mutex);
    // Connects to the connector's addresses in turn; 0 when one answered.
    uint32_t connectToNext(Hold& lock) VN_REQUIRES(m_mutex);
    uint32_t readLoop(Hold& lock) VN_REQUIRES(m_mutex);
    uint32_t upgradeToTls(Hold& lock) VN_REQUIRES(m_mutex);  // 0 on success
    uint32_t refuseAfterFlush(Hold& lock) VN_REQUIRES(m_mutex);
    bool deliver(const char* data, size_t length);
    // Sends queued records until the queue is empty or must wait; false when
    // the socket failed. whileFailed: a refused stream's last words.
    bool drain(NetworkSocket* socket, bool whileFailed);
    // The batch may hold credentials (SASL auth): no copy outlives its use.
    void wipeBatch() {
        if (!m_batchWire.empty()) OPENSSL_cleanse(&m_batchWire[0], m_batchWire.size());
        m_batchWire.clear();
    }
    // One record of a batch and the bytes it took on the wire.
    struct Batched {
        PendingRecord* record;
        size_t wire;
    };
    // The last of the two threads of a connection ends it.
    void endOfConnectionLocked() VN_REQUIRES(m_mutex);
    void dropLookupLocked(Dns::DnsLookup** cancel) VN_REQUIRES(m_mutex);
    bool ownThread() const;
    void logLine(const char* format, ...);  // the base library's conversions (%#I)
    // Brackets a call into the stream made without m_mutex; false (no call)
    // once the owner has released the transport.
    bool enterStream(bool receiver);
    void leaveStream(bool receiver);

    Common* m_stream;  // owner
    std::atomic<bool> m_dnsTrace{false};

    // Lock order: m_mutex before the send queue's own lock; neither is held
    // across a blocking connect, receive, send or handshake, nor across a
    // call into the stream (log lines excepted).
    VnStdMutex m_mutex;
    std::condition_variable m_changed;  // any field below changed
    bool m_destroying VN_GUARDED_BY(m_mutex) = false;
    // release() came from one of our threads: the last of them deletes.
    bool m_released VN_GUARDED_BY(m_mutex) = false;
    bool m_failed VN_GUARDED_BY(m_mutex) = false;
    bool m_tlsPending VN_GUARDED_BY(m_mutex) = false;
    bool m_accepted VN_GUARDED_BY(m_mutex) = false;
    bool m_sending VN_GUARDED_BY(m_mutex) = false;
    bool m_receiving VN_GUARDED_BY(m_mutex) = false;
    bool m_wake VN_GUARDED_BY(m_mutex) = false;        // work for the sending thread
    bool m_senderBusy VN_GUARDED_BY(m_mutex) = false;  // it holds the socket pointer
    bool m_flushThenClose VN_GUARDED_BY(m_mutex) = false;
    bool m_flushed VN_GUARDED_BY(m_mutex) = false;
    // A thread of ours is inside a call into the stream; release() waits for
    // it so that the owner can delete the stream right after.
    bool m_receiverInStream VN_GUARDED_BY(m_mutex) = false;
    bool m_senderInStream VN_GUARDED_BY(m_mutex) = false;
    std::thread m_receiver VN_GUARDED_BY(m_mutex);
    std::thread m_sender VN_GUARDED_BY(m_mutex);
    std::thread::id m_receiverId VN_GUARDED_BY(m_mutex);
    std::thread::id m_senderId VN_GUARDED_BY(m_mutex);
    NetworkSocket* m_socket VN_GUARDED_BY(m_mutex) = nullptr;         // owned; TCP, later TLS
    NetworkSocketTcp* m_connecting VN_GUARDED_BY(m_mutex) = nullptr;  // owned by the receiver
    NetworkSocketTcp* m_upgrading VN_GUARDED_BY(m_mutex) = nullptr;   // during the handshake
    Clock::time_point m_handshakeDeadline VN_GUARDED_BY(m_mutex);
    bool m_handshakeTimedOut VN_GUARDED_BY(m_mutex) = false;
    IpAddress m_serverAddress VN_GUARDED_BY(m_mutex);
    uint32_t m_dscp4 VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_dscp6 VN_GUARDED_BY(m_mutex) = 0;
    Connector m_connector VN_GUARDED_BY(m_mutex);
    Dns::DnsLookup* m_lookup VN_GUARDED_BY(m_mutex) = nullptr;
    bool m_lookupActive VN_GUARDED_BY(m_mutex) = false;
    // Dropped by disconnect or release, not ended by the resolver.
    bool m_lookupDropped VN_GUARDED_BY(m_mutex) = false;

    SendQueue m_queue;
    // Inflate on the receiving thread, deflate on the sending thread;
    // stopped by endOfConnectionLocked once both have ended.
    ZlibStreamPair m_zlib;
    char m_receiveArea[kReceiveArea];  // receiving thread
    std::vector<Batched> m_batch;      // sending thread
    std::string m_batchWire;           // sending thread
};

void SocketNetwork::logLine(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_stream->log("%s", line);
}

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
    if (receiving && sending) return;
    // A thread that did not start still has to end for the transport.
    m_failed = true;
    if (!receiving) m_receiving = false;
    if (!sending) m_sending = false;
    if (!receiving) m_stream->log("Cannot start XMPP receive thread");
    if (!m_receiving && !m_sending) endOfConnectionLocked();
    m_changed.notify_all();
    lock.unlock();
    if (!receiving) {
        m_stream->transportClosed(DISCONNECT_LOOKUP_FAILED);
        m_stream->resetParser();
    }
}

void SocketNetwork::startTls() {
    Guard lock(m_mutex);
    m_tlsPending = true;
}

void SocketNetwork::certificateDecision(bool accept) {
    Guard lock(m_mutex);
    if (accept)
        m_accepted = true;
    else
        m_failed = true;
    m_changed.notify_all();
}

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
        bool looking = m_lookupActive;
        dropLookupLocked(&cancel);
        if (looking) m_connector.lookupEnded(false, randomDraw, nullptr);
        m_failed = true;
        if (m_connecting) m_connecting->shutdown();
        if (m_upgrading) m_upgrading->shutdown();
        if (m_socket && !m_sending) m_socket->shutdown();
        m_wake = true;
        m_changed.notify_all();
    }
    if (cancel) {
        if (Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global())
            resolver->cancel(cancel);
    }
}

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
        m_changed.wait(lock, [&]() VN_REQUIRES(m_mutex) {
            return !(m_receiverInStream && self != m_receiverId) &&
                   !(m_senderInStream && self != m_senderId);
        });
        m_released = true;
        if (m_receiver.joinable()) m_receiver.detach();
        if (m_sender.joinable()) m_sender.detach();
        return;
    }
    // Everything that could block the threads has been shut down above.
    lock.unlock();
    waitUntilIdle();
    delete this;
}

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
    m_connector.lookupEnded(true, randomDraw, nullptr);
    m_changed.notify_all();
}

// ---- receiving thread ----

void SocketNetwork::receiveThread() {
    VnStdUniqueLock holder(m_mutex);
    Hold& lock = holder.native();
    m_receiverId = std::this_thread::get_id();
    uint32_t reason = resolveAndConnect(lock);
    if (reason == 0) reason = readLoop(lock);
    m_failed = true;
    lock.unlock();
    if (reason != QUIET && enterStream(true)) {
        m_stream->transportClosed(reason);
        m_stream->resetParser();
        leaveStream(true);
    }
    lock.lock();
    m_receiving = false;
    m_receiverId = std::thread::id();
    m_wake = true;
    if (!m_sending) endOfConnectionLocked();
    bool destroy = m_released && !m_sending;
    m_changed.notify_all();
    lock.unlock();
    // Nothing of the object is touched after the flag above unless this
    // thread is the last one of a transport released from a callback.
    if (destroy) delete this;
}

uint32_t SocketNetwork::resolveAndConnect(Hold& lock) {
    uint32_t reason = lookUp(lock);
    return reason != 0 ? reason : connectToNext(lock);
}

uint32_t SocketNetwork::lookUp(Hold& lock) {
    if (m_destroying) return QUIET;
    m_lookup = nullptr;
    m_lookupDropped = false;
    Connector::Lookup kind = m_connector.begin();
    char host[128];
    Detail::copyTruncated(host, sizeof host, m_connector.host(), std::strlen(m_connector.host()));
    const uint32_t serviceKind = m_connector.serviceKind();
    Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
    Dns::DnsLookup* dropped = nullptr;
    if (kind != Connector::Lookup::None) {
        if (kind == Connector::Lookup::Address && m_dnsTrace)
            m_stream->log("DNS trace: resolving \"%s\" for XMPP connection", host);
        m_lookupActive = true;
        lock.unlock();
        Dns::DnsLookup* lookup = nullptr;
        if (resolver)
            lookup = kind == Connector::Lookup::Srv
                         ? resolver->lookupSrv(this, srvServiceName(serviceKind), host,
                                               Dns::ADDRESS_ANY, kDnsTimeoutMs)
                         : resolver->lookupAddress(this, host, Dns::ADDRESS_ANY, kDnsTimeoutMs);
        lock.lock();
        if (!lookup) {
            m_lookupActive = false;
            if (kind == Connector::Lookup::Address && m_dnsTrace)
                m_stream->log("DNS trace: lookup for XMPP connection failed - no network");
            return DISCONNECT_LOOKUP_FAILED;
        }
        if (m_lookupActive)
            m_lookup = lookup;
        else if (m_lookupDropped)
            dropped = lookup;
    }
    if (dropped) {
        // disconnect or release came while the lookup was being started.
        lock.unlock();
        resolver->cancel(dropped);
        lock.lock();
    }
    m_changed.wait(lock,
                   [&]() VN_REQUIRES(m_mutex) { return m_connector.lookupDone() || m_destroying; });
    if (m_destroying) return QUIET;
    return 0;
}

uint32_t SocketNetwork::connectToNext(Hold& lock) {
    const uint32_t serviceKind = m_connector.serviceKind();
    IpAddress address;
    uint16_t port = 0;
    while (m_connector.next(&address, &port)) {
        if (m_destroying) return QUIET;
        if (m_failed) return DISCONNECT_LOCAL;
        const unsigned shownPort = port;
        logLine("Attempting XMPP connection to %#I:%u", &address, shownPort);
        IpAddress wildcard;
        ip_address_init(&wildcard, address.type == IP_ADDRESS_V6 ? IP_ADDRESS_V6 : IP_ADDRESS_V4);
        NetworkSocketTcp* socket = network_socket_create_tcp(0, wildcard);
        if (!socket) return DISCONNECT_LOOKUP_FAILED;
        uint32_t dscp = address.type == IP_ADDRESS_V6 ? m_dscp6 : m_dscp4;
        if (dscp) {
            if (address.type == IP_ADDRESS_V6)
                socket->setDscpV6(static_cast<int>(dscp));
            else
                socket->setDscp(static_cast<int>(dscp));
        }
        m_connecting = socket;
        lock.unlock();
        bool connected = socket->connect(address, port);
        lock.lock();
        m_connecting = nullptr;
        if (m_destroying) {
            socket->release();
            return QUIET;
        }
        if (connected) {
            logLine("XMPP connected to %#I:%u", &address, shownPort);
            m_serverAddress = address;
            if (m_failed) {
                // disconnect came during the connect.
                socket->release();
                return DISCONNECT_LOCAL;
            }
            m_socket = socket;
            m_queue.connectionStarted();
            bool tlsPending = m_tlsPending;
            lock.unlock();
            if (!tlsPending) {
                if (!enterStream(true)) {
                    lock.lock();
                    return QUIET;
                }
                m_stream->notifyConnect();
                leaveStream(true);
            }
            lock.lock();
            m_wake = true;
            m_changed.notify_all();
            return 0;
        }
        logLine("XMPP failed connection to %#I:%u", &address, shownPort);
        socket->release();
        if (m_failed) return DISCONNECT_LOCAL;
    }
    if (m_connector.noAddresses())
        m_stream->log("No DNS %s records for %s", serviceKind == 1 ? "SRV" : "A or AAAA",
                      m_connector.lookupName());
    return m_connector.failureReason();
}

uint32_t SocketNetwork::upgradeToTls(Hold& lock) {
    // The sending thread lets go of the socket before it changes hands.
    m_changed.wait(lock, [&]() VN_REQUIRES(m_mutex) { return !m_senderBusy || m_failed; });
    if (m_failed) return DISCONNECT_LOCAL;
    NetworkSocketTcp* tcp = static_cast<NetworkSocketTcp*>(m_socket);
    m_socket = nullptr;
    if (!tcp) return DISCONNECT_TLS_FAILED;
    char host[128];
    Detail::copyTruncated(host, sizeof host, m_connector.host(), std::strlen(m_connector.host()));
    // The TLS socket takes the connection over (the TCP socket is released)
    // before the handshake, so that disconnect can shut it down meanwhile.
    NetworkSocketTls* tls = network_socket_tls_adopt_tcp(tcp, nullptr, host);
    if (!tls) return DISCONNECT_TLS_FAILED;
    m_upgrading = tls;
    // The sending thread, idle during the upgrade, ends a handshake that
    // outlasts its time by shutting the socket down.
    m_handshakeDeadline = Clock::now() + std::chrono::milliseconds(g_tlsHandshakeMs.load());
    m_handshakeTimedOut = false;
    m_changed.notify_all();
    lock.unlock();
    bool handshaken = network_socket_tls_client_handshake(tls);
    lock.lock();
    m_upgrading = nullptr;
    if (!handshaken) {
        tls->release();
        if (m_handshakeTimedOut) {
            m_stream->log("XMPP TLS handshake timed out");
            return DISCONNECT_TLS_FAILED;
        }
        return m_failed ? DISCONNECT_LOCAL : DISCONNECT_TLS_FAILED;
    }
    m_socket = tls;
    if (m_destroying) return QUIET;
    if (m_failed) return DISCONNECT_LOCAL;
    lock.unlock();
    Ssl::hostnameValidationResult validation = tls->verifyPeerHostname(host, true);
    Ssl::certificateStatus status = tls->verifyPeerCertificate();
    if (enterStream(true)) {
        m_stream->notifyTlsNegotiationComplete(static_cast<uint32_t>(validation),
                                               static_cast<uint32_t>(status));
        leaveStream(true);
    }
    lock.lock();
    if (validation != Ssl::HOSTNAME_MATCH || status != Ssl::CERT_VALID) {
        // No answer is a refusal: only an explicit accept, in time, goes on.
        auto deadline = Clock::now() + std::chrono::milliseconds(g_certificateDecisionMs.load());
        bool answered = m_changed.wait_until(lock, deadline, [&]() VN_REQUIRES(m_mutex) {
            return m_accepted || m_failed || m_destroying;
        });
        if (m_destroying) return QUIET;
        if (!answered) m_stream->log("XMPP certificate decision timed out");
        if (!m_accepted) return DISCONNECT_TLS_FAILED;
    }
    m_accepted = false;
    m_tlsPending = false;
    lock.unlock();
    if (enterStream(true)) {
        m_stream->notifyConnect();
        leaveStream(true);
    }
    lock.lock();
    m_wake = true;
    m_changed.notify_all();
    return 0;
}

uint32_t SocketNetwork::readLoop(Hold& lock) {
    for (;;) {
        if (m_destroying) return QUIET;
        if (m_tlsPending) {
            uint32_t reason = upgradeToTls(lock);
            if (reason != 0) return reason;
            continue;
        }
        NetworkSocket* socket = m_socket;
        lock.unlock();
        acknowledgeAtOnce(socket);
        int n = socket->receive(m_receiveArea, static_cast<int>(sizeof m_receiveArea));
        lock.lock();
        if (n <= 0) {
            uint32_t reason = m_failed ? DISCONNECT_LOCAL : DISCONNECT_CONNECTION_REFUSED;
            m_failed = true;
            return reason;
        }
        lock.unlock();
        if (!enterStream(true)) {
            lock.lock();
            return QUIET;
        }
        bool ok = deliver(m_receiveArea, static_cast<size_t>(n));
        leaveStream(true);
        lock.lock();
        if (!ok) {
            // The stream refused the input; a stream error it queued goes
            // out before the connection closes.
            if (m_queue.holds(QUEUE_KIND_STREAM_END) && !m_destroying)
                return refuseAfterFlush(lock);
            // Nothing more is read: what the peer already sent would only
            // go to a stream (or an inflater) that has given up on it.
            m_failed = true;
            if (m_socket) m_socket->shutdown();
            return m_destroying ? static_cast<uint32_t>(QUIET)
                                : static_cast<uint32_t>(DISCONNECT_LOCAL);
        }
    }
}

uint32_t SocketNetwork::refuseAfterFlush(Hold& lock) {
    m_failed = true;
    m_flushThenClose = true;
    m_wake = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, kFlushGrace, [&]() VN_REQUIRES(m_mutex) {
        return m_flushed || !m_sending || m_destroying;
    });
    if (m_socket) m_socket->shutdown();
    return m_destroying ? static_cast<uint32_t>(QUIET) : static_cast<uint32_t>(DISCONNECT_LOCAL);
}

bool SocketNetwork::deliver(const char* data, size_t length) {
    NetworkLogger* logger = m_stream->networkLogger();
    if (!m_zlib.inflating()) {
        if (logger) logger->received(data, length, length);
        return m_stream->input(data, length);
    }
    int error = 0;
    ZlibStreamPair::InflateResult result = m_zlib.inflate(
        data, length,
        [&](const char* out, size_t produced) {
            if (logger) logger->received(out, produced, length);
            return m_stream->input(out, produced);
        },
        &error);
    switch (result) {
        case ZlibStreamPair::InflateResult::Ok:
            return true;
        case ZlibStreamPair::InflateResult::Refused:
            return false;
        case ZlibStreamPair::InflateResult::Failed:
            m_stream->log("XMPP inflate failed (%d)", error);
            break;
        case ZlibStreamPair::InflateResult::RatioExceeded:
            m_stream->log("XMPP inflate ratio exceeded");
            break;
    }
    m_stream->setInflateFailed();
    return false;
}

// ---- sending thread ----

void SocketNetwork::wakeSender() {
    Guard lock(m_mutex);
    // Already told and not yet awake: it takes everything queued when it
    // runs, this message included, so no second wake-up (a system call when
    // the thread waits) per message queued in a burst.
    if (m_wake) return;
    m_wake = true;
    m_changed.notify_all();
}

void SocketNetwork::sendThread() {
    VnStdUniqueLock holder(m_mutex);
    Hold& lock = holder.native();
    m_senderId = std::this_thread::get_id();
    for (;;) {
        auto ready = [&]() VN_REQUIRES(m_mutex) { return m_wake || m_destroying || m_failed; };
        if (m_upgrading && !m_handshakeTimedOut) {
            if (!m_changed.wait_until(lock, m_handshakeDeadline, ready) && m_upgrading &&
                !m_handshakeTimedOut) {
                m_handshakeTimedOut = true;
                m_upgrading->shutdown();
            }
            if (!ready()) continue;
        } else {
            // An upgrade starting is news too: its deadline is watched above.
            m_changed.wait(lock, [&]() VN_REQUIRES(m_mutex) {
                return ready() || (m_upgrading && !m_handshakeTimedOut);
            });
            if (!ready()) continue;
        }
        m_wake = false;
        if (m_destroying || m_failed) {
            if (m_flushThenClose && !m_destroying && m_socket && !m_tlsPending) {
                NetworkSocket* socket = m_socket;
                m_senderBusy = true;
                lock.unlock();
                drain(socket, true);
                lock.lock();
                m_senderBusy = false;
            }
            if (m_socket && m_failed) m_socket->shutdown();
            m_flushed = true;
            break;
        }
        if (m_tlsPending || !m_socket) continue;
        NetworkSocket* socket = m_socket;
        m_senderBusy = true;
        lock.unlock();
        drain(socket, false);
        lock.lock();
        m_senderBusy = false;
        m_changed.notify_all();
    }
    m_sending = false;
    m_senderId = std::thread::id();
    if (!m_receiving) endOfConnectionLocked();
    bool destroy = m_released && !m_receiving;
    m_changed.notify_all();
    lock.unlock();
    if (destroy) delete this;
}

bool SocketNetwork::drain(NetworkSocket* socket, bool whileFailed) {
    for (;;) {
        // Everything that may go now leaves in one write: a message written
        // in pieces is one system call and one TLS record, not one per piece.
        m_batch.clear();
        m_batchWire.clear();
        size_t wireAtStart = 0;
        while (m_batchWire.size() < kBatchBytes) {
            bool compress = false;
            PendingRecord* record = m_queue.take(&compress);
            if (!record) break;
            m_batch.push_back(Batched{record, 0});
            if (!compress) {
                m_batchWire.append(record->text, record->length);
            } else {
                size_t produced = 0;
                bool ok = m_zlib.deflate(
                    record->text, record->length, record->flush,
                    [&](const unsigned char* piece, size_t have) {
                        m_batchWire.append(reinterpret_cast<const char*>(piece), have);
                        return true;
                    },
                    &produced);
                if (!ok) {
                    m_batch.back().wire = static_cast<size_t>(-1);
                    break;
                }
            }
            m_batch.back().wire = m_batchWire.size() - wireAtStart;
            wireAtStart = m_batchWire.size();
        }
        if (m_batch.empty()) return true;
        if (!enterStream(false)) {
            for (size_t i = m_batch.size(); i > 0; --i) m_queue.putBack(m_batch[i - 1].record);
            return true;
        }
        bool deflated = m_batch.back().wire != static_cast<size_t>(-1);
        int result = -1;
        if (deflated && !m_batchWire.empty())
            result = socket->send(m_batchWire.data(), static_cast<int>(m_batchWire.size()));
        else if (deflated)
            result = 0;
        if (!deflated || result != static_cast<int>(m_batchWire.size())) {
            if (NetworkLogger* logger = m_stream->networkLogger())
                logger->log("XMPP socket write failure at %llu %d",
                            static_cast<unsigned long long>(vn_clock_ms_since_start()), result);
            leaveStream(false);
            for (size_t i = m_batch.size(); i > 0; --i) m_queue.putBack(m_batch[i - 1].record);
            wipeBatch();
            return false;
        }
        NetworkLogger* logger = m_stream->networkLogger();
        for (const Batched& b : m_batch) {
            if (logger) logger->sent(b.record->text, b.record->length, b.wire);
            if (!m_queue.checkOutgoing(b.record))
                m_stream->reportInvalidStanza(m_queue.checkedText());
        }
        leaveStream(false);
        for (const Batched& b : m_batch) m_queue.finish(b.record);
        wipeBatch();
        if (whileFailed) continue;
        // A TLS upgrade waits for this thread to let go of the socket.
        Guard lock(m_mutex);
        if (m_tlsPending || m_failed) return true;
    }
}

bool SocketNetwork::enableCompression() {
    bool on = m_zlib.start();
    m_queue.setCompressing(on);
    return on;
}

}  // namespace

Network* xmpp_network_socket_create(Common* stream, MemoryAllocator* allocator) {
    if (!stream) return nullptr;
    return new (std::nothrow) SocketNetwork(stream, allocator);
}

}  // namespace Xmpp
