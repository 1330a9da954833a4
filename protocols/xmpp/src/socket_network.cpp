// Xmpp::SocketNetwork: the socket transport of one XMPP stream (see
// protocols/xmpp/socket_network.h for ownership and threads).
#include "protocols/xmpp/socket_network.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ip_address/ip_address.h"
#include "common/network_socket/network_socket.h"
#include "common/network_socket/tls/network_socket_tls.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "common/xml/xml_parser.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/xmpp_util.h"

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

constexpr size_t kReceiveArea = 2048;
constexpr size_t kCompressionArea = 16384;
constexpr uint32_t kMaxResults = 8;
constexpr uint64_t kDnsTimeoutMs = 3000;

uint32_t randomDraw(void*) {
    return vn_random_u32();
}

struct PendingRecord {
    char* text;
    size_t length;
    uint32_t group;  // 0 = none
    bool flush;
    uint32_t kind;
    PendingRecord* next;
};

struct Candidate {
    Dns::SrvRecord record;
    bool tried;
};

class SocketNetwork : public Network, public Dns::DnsClient {
public:
    SocketNetwork(Common* stream, MemoryAllocator* allocator);
    bool valid() const { return m_sendWake && m_dnsDone && m_certificate; }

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
    bool queueMessage(const char* text, size_t length, uint32_t kind) override;
    uint32_t startMessage(const char* text, size_t length) override;
    bool appendMessage(uint32_t group, const char* text, size_t length) override;
    bool endMessage(uint32_t group, const char* text, size_t length) override;
    void clearQueue() override;
    bool enableCompression() override;
    void setValidateOutgoing(bool on) override;
    void getStatistics(NetworkStatistics* out) override;
    void setDnsTrace(bool on) override { m_dnsTrace = on; }

    // Dns::DnsClient (resolver threads)
    void addressResult(const IpAddress& address) override;
    void srvResult(const Dns::SrvRecord& record) override;
    void lookupComplete() override;
    void lookupFailed() override;

protected:
    ~SocketNetwork() override;

private:
    enum : uint32_t { QUIET = 0xFFFFFFFFu };

    static void receiveThreadEntry(void* self) {
        static_cast<SocketNetwork*>(self)->receiveThread();
    }
    static void sendThreadEntry(void* self) { static_cast<SocketNetwork*>(self)->sendThread(); }
    void receiveThread();
    void sendThread();
    uint32_t resolveAndConnect();  // 0 when connected
    uint32_t readLoop();
    uint32_t upgradeToTls();  // 0 on success
    bool deliver(const char* data, size_t length);
    bool sendRecord(NetworkSocket* socket, PendingRecord* record, bool compress, int* result);
    void endOfThreadLocked(bool* destroy);
    void orderResultsLocked();
    void logLine(const char* format, ...);  // the base library's conversions (%#I)
    // Brackets a call into the stream made without m_mutex; false (no call)
    // once the owner has released the transport.
    bool enterStream(bool receiver);
    void leaveStream(bool receiver);

    // Queue (m_txMutex).
    PendingRecord* makeRecord(const char* text, size_t length, uint32_t group, bool flush,
                              uint32_t kind);
    void freeRecord(PendingRecord* record);
    bool enqueue(PendingRecord* record);
    PendingRecord* takeNext(bool* compress);
    void putBack(PendingRecord* record);
    void finishRecord(PendingRecord* record);
    void checkOutgoing(PendingRecord* record);
    void compressionOffLocked();

    Common* m_stream;              // owner
    MemoryAllocator* m_allocator;  // not owned; null = the heap
    std::atomic<bool> m_dnsTrace{false};

    Detail::NamedMutex m_mutex{"m_mutex"};
    bool m_destroying = false;
    bool m_released = false;  // release() has finished with the object
    // Threads of ours that have not yet returned; decremented as the very last
    // thing a thread does with the object.
    std::atomic<int> m_threadsAlive{0};
    bool m_failed = false;
    bool m_tlsPending = false;
    bool m_accepted = false;
    bool m_sending = false;
    bool m_receiving = false;
    bool m_senderBusy = false;  // the sending thread holds the socket pointer
    // A thread of ours is inside a call into the stream; release() waits for
    // it so that the owner can delete the stream right after.
    bool m_receiverInStream = false;
    bool m_senderInStream = false;
    uint32_t m_receiverThread = 0;
    uint32_t m_senderThread = 0;
    vn_semaphore* m_sendWake;
    vn_semaphore* m_dnsDone;
    vn_semaphore* m_certificate;
    NetworkSocket* m_socket = nullptr;         // owned; TCP, later TLS
    NetworkSocketTcp* m_connecting = nullptr;  // owned by the receiving thread
    NetworkSocketTcp* m_upgrading = nullptr;   // during the TLS handshake
    IpAddress m_serverAddress;
    char m_host[128] = {};
    uint16_t m_port = 0;
    uint32_t m_serviceKind = 1;
    uint32_t m_dscp4 = 0, m_dscp6 = 0;
    Dns::DnsLookup* m_lookup = nullptr;
    bool m_lookupActive = false;
    bool m_lookupDropped = false;  // by disconnect or release, not ended by the resolver
    Dns::SrvRecord m_results[kMaxResults];
    uint32_t m_resultCount = 0;
    Candidate m_candidates[kMaxResults];
    uint32_t m_candidateCount = 0;
    bool m_dnsIsDone = false;
    bool m_dnsTimedOut = false;
    char m_lookupName[200] = {};
    char m_receiveArea[kReceiveArea];

    // Queue and statistics (m_txMutex); the outgoing check runs on the
    // sending thread only.
    Detail::NamedMutex m_txMutex{"m_txMutex"};
    PendingRecord* m_first = nullptr;
    PendingRecord* m_last = nullptr;
    uint32_t m_groupInProgress = 0;
    uint32_t m_groupCounter = 0;
    NetworkStatistics m_statistics{};
    bool m_validateSetting = false;
    bool m_validateInForce = false;
    Xml::XmlParser m_checkParser;
    uint32_t m_checkGroup = 0;
    std::string m_checkBuffer;

    // Compression: inflate on the receiving thread, deflate on the sending
    // thread; switched on and off under m_txMutex.
    bool m_compressing = false;
    bool m_inflateOn = false;
    z_stream m_inflate{};
    z_stream m_deflate{};
    unsigned char m_inflateArea[kCompressionArea];
    unsigned char m_deflateArea[kCompressionArea];
};

SocketNetwork::SocketNetwork(Common* stream, MemoryAllocator* allocator)
    : m_stream(stream),
      m_allocator(allocator),
      m_sendWake(vn_semaphore_create(0)),
      m_dnsDone(vn_semaphore_create(0)),
      m_certificate(vn_semaphore_create(0)) {
    ip_address_set_invalid(&m_serverAddress);
    m_statistics.createdMarker = 1;
}

SocketNetwork::~SocketNetwork() {
    clearQueue();
    if (m_sendWake) vn_semaphore_destroy(m_sendWake);
    if (m_dnsDone) vn_semaphore_destroy(m_dnsDone);
    if (m_certificate) vn_semaphore_destroy(m_certificate);
}

void SocketNetwork::logLine(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_stream->log("%s", line);
}

bool SocketNetwork::enterStream(bool receiver) {
    Detail::Lock lock(m_mutex);
    if (m_destroying) return false;
    (receiver ? m_receiverInStream : m_senderInStream) = true;
    return true;
}

void SocketNetwork::leaveStream(bool receiver) {
    Detail::Lock lock(m_mutex);
    (receiver ? m_receiverInStream : m_senderInStream) = false;
}

// ---- configuration ----

void SocketNetwork::setServer(const char* host, uint16_t port) {
    Detail::Lock lock(m_mutex);
    Detail::copyTruncated(m_host, sizeof m_host, host ? host : "", host ? std::strlen(host) : 0);
    m_port = port;
    m_serviceKind = 0;
}

void SocketNetwork::setServerSrv(const char* domain, uint32_t serviceKind) {
    if (!srvServiceName(serviceKind)) {
        std::fprintf(stderr, "setServerSrv: unknown service kind %u\n", serviceKind);
        return;
    }
    Detail::Lock lock(m_mutex);
    Detail::copyTruncated(m_host, sizeof m_host, domain ? domain : "",
                          domain ? std::strlen(domain) : 0);
    m_port = 0;
    m_serviceKind = serviceKind;
}

void SocketNetwork::setDscp(uint32_t ipv4, uint32_t ipv6) {
    Detail::Lock lock(m_mutex);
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
    Detail::Lock lock(m_mutex);
    *out = m_serverAddress;
}

// ---- lifecycle ----

void SocketNetwork::connect(bool tlsFirst) {
    for (;;) {
        {
            Detail::Lock lock(m_mutex);
            if (!m_sending && !m_receiving) {
                m_failed = false;
                m_tlsPending = tlsFirst;
                m_accepted = false;
                m_sending = true;
                m_receiving = true;
                break;
            }
        }
        vn_sleep(100);
    }
    m_threadsAlive.fetch_add(2);
    bool receiving = vn_thread_start(&SocketNetwork::receiveThreadEntry, this);
    bool sending = vn_thread_start(&SocketNetwork::sendThreadEntry, this);
    if (receiving && sending) return;
    m_threadsAlive.fetch_sub((receiving ? 0 : 1) + (sending ? 0 : 1));
    // A thread that did not start still has to end for the transport.
    bool destroy = false;
    {
        Detail::Lock lock(m_mutex);
        m_failed = true;
        if (!receiving) m_receiving = false;
        if (!sending) m_sending = false;
        if (!receiving) m_stream->log("Cannot start XMPP receive thread");
        endOfThreadLocked(&destroy);
    }
    vn_semaphore_release(m_sendWake);
    if (!receiving) {
        m_stream->transportClosed(DISCONNECT_LOOKUP_FAILED);
        m_stream->resetParser();
    }
    if (destroy) delete this;
}

void SocketNetwork::startTls() {
    Detail::Lock lock(m_mutex);
    m_tlsPending = true;
}

void SocketNetwork::certificateDecision(bool accept) {
    {
        Detail::Lock lock(m_mutex);
        if (accept)
            m_accepted = true;
        else
            m_failed = true;
    }
    vn_semaphore_release(m_certificate);
}

void SocketNetwork::disconnect() {
    Dns::DnsLookup* cancel = nullptr;
    {
        Detail::Lock lock(m_mutex);
        if (m_destroying) {
            std::fprintf(stderr, "Xmpp::SocketNetwork::disconnect after release\n");
            return;
        }
        if (m_lookupActive) {
            cancel = m_lookup;
            m_lookup = nullptr;
            m_lookupActive = false;
            m_lookupDropped = true;
            orderResultsLocked();
            m_dnsIsDone = true;
            vn_semaphore_release(m_dnsDone);
        }
        m_failed = true;
        if (m_connecting) m_connecting->shutdown();
        if (m_upgrading) m_upgrading->shutdown();
        if (m_socket && !m_sending) m_socket->shutdown();
        vn_semaphore_release(m_certificate);
        vn_semaphore_release(m_sendWake);
    }
    if (cancel) {
        if (Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global())
            resolver->cancel(cancel);
    }
}

void SocketNetwork::dropConnection() {
    Detail::Lock lock(m_mutex);
    if (m_socket) m_socket->shutdown();
}

void SocketNetwork::release() {
    bool destroy = false;
    Dns::DnsLookup* cancel = nullptr;
    {
        Detail::Lock lock(m_mutex);
        if (m_destroying) {
            std::fprintf(stderr, "Xmpp::SocketNetwork::release called twice\n");
            return;
        }
        m_destroying = true;
        if (m_lookupActive) {
            cancel = m_lookup;
            m_lookup = nullptr;
            m_lookupActive = false;
            m_lookupDropped = true;
        }
        // Nothing of ours calls the stream from now on; a thread still inside
        // such a call is waited for below.
        if (m_connecting) m_connecting->shutdown();
        if (m_upgrading) m_upgrading->shutdown();
        if (m_socket) m_socket->shutdown();
        m_dnsIsDone = true;
        vn_semaphore_release(m_dnsDone);
        vn_semaphore_release(m_certificate);
        vn_semaphore_release(m_sendWake);
    }
    if (cancel) {
        if (Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global())
            resolver->cancel(cancel);
    }
    uint32_t self = vn_thread_id();
    bool ownThread;
    for (;;) {
        {
            Detail::Lock lock(m_mutex);
            ownThread =
                (m_receiving && self == m_receiverThread) || (m_sending && self == m_senderThread);
            bool waitReceiver = m_receiverInStream && self != m_receiverThread;
            bool waitSender = m_senderInStream && self != m_senderThread;
            if (!waitReceiver && !waitSender) {
                if (ownThread) {
                    // Called from a callback on one of our threads: the last
                    // of them to end destroys the transport.
                    m_released = true;
                    endOfThreadLocked(&destroy);
                }
                break;
            }
        }
        vn_sleep(2);
    }
    if (ownThread) {
        if (destroy) delete this;
        return;
    }
    // Everything that could block the threads has been shut down above; wait
    // for them so that nothing of the transport outlives this call.
    while (m_threadsAlive.load() != 0) vn_sleep(2);
    {
        Detail::Lock lock(m_mutex);
        endOfThreadLocked(&destroy);
    }
    delete this;
}

void SocketNetwork::endOfThreadLocked(bool* destroy) {
    *destroy = false;
    if (m_sending || m_receiving) return;
    if (m_socket) {
        m_socket->release();
        m_socket = nullptr;
    }
    {
        Detail::Lock tx(m_txMutex);
        compressionOffLocked();
    }
    *destroy = m_destroying && m_released;
}

void SocketNetwork::compressionOffLocked() {
    if (m_compressing) {
        deflateEnd(&m_deflate);
        m_compressing = false;
    }
    if (m_inflateOn) {
        inflateEnd(&m_inflate);
        m_inflateOn = false;
    }
    m_deflate = z_stream{};
    m_inflate = z_stream{};
}

// ---- DNS results ----

void SocketNetwork::srvResult(const Dns::SrvRecord& record) {
    Detail::Lock lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    if (m_resultCount < kMaxResults) {
        m_results[m_resultCount++] = record;
        if (m_dnsTrace)
            for (uint32_t i = 0; i < record.count && i < 4; ++i)
                logLine("DNS trace: got result %#I:%u for XMPP connection", &record.addresses[i],
                        static_cast<unsigned>(record.port));
    }
}

void SocketNetwork::addressResult(const IpAddress& address) {
    Detail::Lock lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    if (m_resultCount < kMaxResults) {
        Dns::SrvRecord record;
        record.addresses[0] = address;
        record.count = 1;
        record.port = m_port;
        m_results[m_resultCount++] = record;
        if (m_dnsTrace)
            logLine("DNS trace: got result %#I:%u for XMPP connection", &address,
                    static_cast<unsigned>(m_port));
    }
}

void SocketNetwork::orderResultsLocked() {
    orderSrvRecords(m_results, m_resultCount, randomDraw, nullptr);
    for (uint32_t i = 0; i < m_resultCount; ++i) m_candidates[i] = Candidate{m_results[i], false};
    m_candidateCount = m_resultCount;
}

void SocketNetwork::lookupComplete() {
    Detail::Lock lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    if (m_dnsTrace) m_stream->log("DNS trace: lookup complete for XMPP connection");
    m_lookupActive = false;
    m_lookup = nullptr;
    orderResultsLocked();
    m_dnsIsDone = true;
    vn_semaphore_release(m_dnsDone);
}

void SocketNetwork::lookupFailed() {
    Detail::Lock lock(m_mutex);
    if (m_destroying || !m_lookupActive) return;
    if (m_dnsTrace) m_stream->log("DNS trace: lookup timed out for XMPP connection");
    m_dnsTimedOut = true;
    m_lookupActive = false;
    m_lookup = nullptr;
    orderResultsLocked();
    m_dnsIsDone = true;
    vn_semaphore_release(m_dnsDone);
}

// ---- receiving thread ----

void SocketNetwork::receiveThread() {
    {
        Detail::Lock lock(m_mutex);
        m_receiverThread = vn_thread_id();
    }
    uint32_t reason = resolveAndConnect();
    if (reason == 0) reason = readLoop();
    {
        Detail::Lock lock(m_mutex);
        m_failed = true;
    }
    if (reason != QUIET && enterStream(true)) {
        m_stream->transportClosed(reason);
        m_stream->resetParser();
        leaveStream(true);
    }
    bool destroy = false;
    {
        Detail::Lock lock(m_mutex);
        m_receiving = false;
        vn_semaphore_release(m_sendWake);
        endOfThreadLocked(&destroy);
    }
    if (destroy)
        delete this;
    else
        m_threadsAlive.fetch_sub(1);
}

uint32_t SocketNetwork::resolveAndConnect() {
    Detail::NamedMutex& mutex = m_mutex;
    mutex.lock();
    if (m_destroying) {
        mutex.unlock();
        return QUIET;
    }
    m_resultCount = 0;
    m_candidateCount = 0;
    m_dnsIsDone = false;
    m_dnsTimedOut = false;
    m_lookup = nullptr;
    char host[sizeof m_host];
    std::memcpy(host, m_host, sizeof host);
    uint16_t port = m_port;
    uint32_t kind = m_serviceKind;
    IpAddress literal;
    Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
    bool addressLookup = false;
    Dns::DnsLookup* dropped = nullptr;
    m_lookupDropped = false;
    if (kind != 0) {
        const char* service = srvServiceName(kind);
        std::snprintf(m_lookupName, sizeof m_lookupName, "%s.%s\n", service, host);
        m_lookupActive = true;
        mutex.unlock();
        Dns::DnsLookup* lookup =
            resolver ? resolver->lookupSrv(this, service, host, Dns::ADDRESS_ANY, kDnsTimeoutMs)
                     : nullptr;
        mutex.lock();
        if (!lookup) {
            m_lookupActive = false;
            mutex.unlock();
            return DISCONNECT_LOOKUP_FAILED;
        }
        if (m_lookupActive)
            m_lookup = lookup;
        else if (m_lookupDropped)
            dropped = lookup;
    } else if (ip_address_parse(&literal, host, std::strlen(host))) {
        std::snprintf(m_lookupName, sizeof m_lookupName, "%s", host);
        Dns::SrvRecord record;
        record.addresses[0] = literal;
        record.count = 1;
        record.port = port;
        m_candidates[0] = Candidate{record, false};
        m_candidateCount = 1;
        m_dnsIsDone = true;
    } else {
        addressLookup = true;
        std::snprintf(m_lookupName, sizeof m_lookupName, "%s", host);
        if (m_dnsTrace) m_stream->log("DNS trace: resolving \"%s\" for XMPP connection", host);
        m_lookupActive = true;
        mutex.unlock();
        Dns::DnsLookup* lookup =
            resolver ? resolver->lookupAddress(this, host, Dns::ADDRESS_ANY, kDnsTimeoutMs)
                     : nullptr;
        mutex.lock();
        if (!lookup) {
            m_lookupActive = false;
            if (m_dnsTrace)
                m_stream->log("DNS trace: lookup for XMPP connection failed - no network");
            mutex.unlock();
            return DISCONNECT_LOOKUP_FAILED;
        }
        if (m_lookupActive)
            m_lookup = lookup;
        else if (m_lookupDropped)
            dropped = lookup;
    }
    (void)addressLookup;
    if (dropped) {
        // disconnect or release came while the lookup was being started.
        mutex.unlock();
        resolver->cancel(dropped);
        mutex.lock();
    }

    while (!m_dnsIsDone && !m_destroying) {
        mutex.unlock();
        vn_semaphore_wait(m_dnsDone);
        mutex.lock();
    }
    if (m_destroying) {
        mutex.unlock();
        return QUIET;
    }
    if (m_dnsTimedOut && m_candidateCount == 0) {
        mutex.unlock();
        return DISCONNECT_LOOKUP_FAILED;
    }

    bool anyAddress = false;
    for (uint32_t c = 0; c < m_candidateCount; ++c) {
        Candidate& candidate = m_candidates[c];
        if (candidate.tried) continue;
        if (m_destroying) {
            mutex.unlock();
            return QUIET;
        }
        if (m_failed) {
            mutex.unlock();
            return DISCONNECT_LOCAL;
        }
        candidate.tried = true;
        for (uint32_t a = 0; a < candidate.record.count && a < 4; ++a) {
            anyAddress = true;
            const IpAddress address = candidate.record.addresses[a];
            const unsigned candidatePort = candidate.record.port;
            logLine("Attempting XMPP connection to %#I:%u", &address, candidatePort);
            IpAddress wildcard;
            ip_address_init(&wildcard,
                            address.type == IP_ADDRESS_V6 ? IP_ADDRESS_V6 : IP_ADDRESS_V4);
            NetworkSocketTcp* socket = network_socket_create_tcp(0, wildcard);
            if (!socket) {
                mutex.unlock();
                return DISCONNECT_LOOKUP_FAILED;
            }
            uint32_t dscp = address.type == IP_ADDRESS_V6 ? m_dscp6 : m_dscp4;
            if (dscp) {
                if (address.type == IP_ADDRESS_V6)
                    socket->setDscpV6(static_cast<int>(dscp));
                else
                    socket->setDscp(static_cast<int>(dscp));
            }
            m_connecting = socket;
            mutex.unlock();
            bool connected = socket->connect(address, static_cast<uint16_t>(candidatePort));
            mutex.lock();
            m_connecting = nullptr;
            if (m_destroying) {
                socket->release();
                mutex.unlock();
                return QUIET;
            }
            if (connected) {
                logLine("XMPP connected to %#I:%u", &address, candidatePort);
                m_serverAddress = address;
                if (m_failed) {
                    // disconnect came during the connect.
                    socket->release();
                    mutex.unlock();
                    return DISCONNECT_LOCAL;
                }
                m_socket = socket;
                {
                    Detail::Lock tx(m_txMutex);
                    m_validateInForce = m_validateSetting;
                    m_checkGroup = 0;
                    m_checkBuffer.clear();
                    m_checkParser.reset();
                }
                bool tlsPending = m_tlsPending;
                mutex.unlock();
                if (!tlsPending) {
                    if (!enterStream(true)) return QUIET;
                    m_stream->notifyConnect();
                    leaveStream(true);
                }
                vn_semaphore_release(m_sendWake);
                return 0;
            }
            logLine("XMPP failed connection to %#I:%u", &address, candidatePort);
            socket->release();
            if (m_failed) {
                mutex.unlock();
                return DISCONNECT_LOCAL;
            }
        }
    }
    if (!anyAddress) {
        m_stream->log("No DNS %s records for %s", kind == 1 ? "SRV" : "A or AAAA", m_lookupName);
        mutex.unlock();
        return DISCONNECT_NO_DNS_RECORDS;
    }
    mutex.unlock();
    return DISCONNECT_CONNECTION_REFUSED;
}

uint32_t SocketNetwork::upgradeToTls() {
    // Called with m_mutex held; returns with it held.
    while (m_senderBusy && !m_failed) {
        m_mutex.unlock();
        vn_sleep(5);
        m_mutex.lock();
    }
    if (m_failed) return DISCONNECT_LOCAL;
    NetworkSocketTcp* tcp = static_cast<NetworkSocketTcp*>(m_socket);
    m_socket = nullptr;
    if (!tcp) return DISCONNECT_TLS_FAILED;
    char host[sizeof m_host];
    std::memcpy(host, m_host, sizeof host);
    // The TLS socket takes the connection over (the TCP socket is released)
    // before the handshake, so that disconnect can shut it down meanwhile.
    NetworkSocketTls* tls = network_socket_tls_adopt_tcp(tcp, nullptr, host);
    if (!tls) return DISCONNECT_TLS_FAILED;
    m_upgrading = tls;
    m_mutex.unlock();
    bool handshaken = network_socket_tls_client_handshake(tls);
    m_mutex.lock();
    m_upgrading = nullptr;
    if (!handshaken) {
        tls->release();
        return m_failed ? DISCONNECT_LOCAL : DISCONNECT_TLS_FAILED;
    }
    m_socket = tls;
    if (m_destroying) return QUIET;
    if (m_failed) return DISCONNECT_LOCAL;
    m_mutex.unlock();
    Ssl::hostnameValidationResult validation = tls->verifyPeerHostname(host, true);
    Ssl::certificateStatus status = tls->verifyPeerCertificate();
    if (enterStream(true)) {
        m_stream->notifyTlsNegotiationComplete(static_cast<uint32_t>(validation),
                                               static_cast<uint32_t>(status));
        leaveStream(true);
    }
    m_mutex.lock();
    if (validation != Ssl::HOSTNAME_MATCH || status != Ssl::CERT_VALID) {
        // No answer is a refusal: only an explicit accept goes on.
        while (!m_accepted && !m_failed && !m_destroying) {
            m_mutex.unlock();
            vn_semaphore_wait(m_certificate);
            m_mutex.lock();
        }
        if (m_destroying) return QUIET;
        if (!m_accepted) return DISCONNECT_TLS_FAILED;
    }
    m_accepted = false;
    m_tlsPending = false;
    m_mutex.unlock();
    if (enterStream(true)) {
        m_stream->notifyConnect();
        leaveStream(true);
    }
    m_mutex.lock();
    vn_semaphore_release(m_sendWake);
    return 0;
}

uint32_t SocketNetwork::readLoop() {
    m_mutex.lock();
    for (;;) {
        if (m_destroying) {
            m_mutex.unlock();
            return QUIET;
        }
        if (m_tlsPending) {
            uint32_t reason = upgradeToTls();
            if (reason != 0) {
                m_mutex.unlock();
                return reason;
            }
            continue;
        }
        NetworkSocket* socket = m_socket;
        m_mutex.unlock();
        int n = socket->receive(m_receiveArea, static_cast<int>(sizeof m_receiveArea));
        m_mutex.lock();
        if (n <= 0) {
            uint32_t reason = m_failed ? DISCONNECT_LOCAL : DISCONNECT_CONNECTION_REFUSED;
            m_failed = true;
            m_mutex.unlock();
            return reason;
        }
        m_mutex.unlock();
        if (!enterStream(true)) return QUIET;
        bool ok = deliver(m_receiveArea, static_cast<size_t>(n));
        leaveStream(true);
        m_mutex.lock();
        if (!ok) {
            m_failed = true;
            if (m_socket) m_socket->shutdown();
        }
    }
}

bool SocketNetwork::deliver(const char* data, size_t length) {
    NetworkLogger* logger = m_stream->networkLogger();
    if (!m_inflateOn) {
        if (logger) logger->received(data, length, length);
        return m_stream->input(data, length);
    }
    m_inflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_inflate.avail_in = static_cast<uInt>(length);
    for (;;) {
        m_inflate.next_out = m_inflateArea;
        m_inflate.avail_out = sizeof m_inflateArea;
        int r = inflate(&m_inflate, Z_SYNC_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
            m_stream->log("XMPP inflate failed (%d)", r);
            m_stream->setInflateFailed();
            return false;
        }
        size_t produced = sizeof m_inflateArea - m_inflate.avail_out;
        if (produced) {
            const char* out = reinterpret_cast<const char*>(m_inflateArea);
            if (logger) logger->received(out, produced, length);
            if (!m_stream->input(out, produced)) return false;
        }
        if (r == Z_STREAM_END) return true;
        if (m_inflate.avail_in == 0 && m_inflate.avail_out != 0) return true;
        if (r == Z_BUF_ERROR && produced == 0) return true;
    }
}

// ---- sending thread ----

void SocketNetwork::sendThread() {
    {
        Detail::Lock lock(m_mutex);
        m_senderThread = vn_thread_id();
    }
    for (;;) {
        vn_semaphore_wait(m_sendWake);
        m_mutex.lock();
        if (m_destroying || m_failed) {
            if (m_socket && m_failed) m_socket->shutdown();
            break;
        }
        if (m_tlsPending || !m_socket) {
            m_mutex.unlock();
            continue;
        }
        NetworkSocket* socket = m_socket;
        m_senderBusy = true;
        m_mutex.unlock();
        for (;;) {
            bool compress = false;
            PendingRecord* record = takeNext(&compress);
            if (!record) break;
            if (!enterStream(false)) {
                putBack(record);
                break;
            }
            int result = 0;
            if (!sendRecord(socket, record, compress, &result)) {
                if (NetworkLogger* logger = m_stream->networkLogger())
                    logger->log("XMPP socket write failure at %llu %d",
                                static_cast<unsigned long long>(vn_clock_ms_since_start()), result);
                leaveStream(false);
                putBack(record);
                break;
            }
            checkOutgoing(record);
            leaveStream(false);
            finishRecord(record);
            // A TLS upgrade waits for this thread to let go of the socket.
            Detail::Lock lock(m_mutex);
            if (m_tlsPending || m_failed) break;
        }
        m_mutex.lock();
        m_senderBusy = false;
        m_mutex.unlock();
    }
    bool destroy = false;
    m_sending = false;
    endOfThreadLocked(&destroy);
    m_mutex.unlock();
    if (destroy)
        delete this;
    else
        m_threadsAlive.fetch_sub(1);
}

bool SocketNetwork::sendRecord(NetworkSocket* socket, PendingRecord* record, bool compress,
                               int* result) {
    NetworkLogger* logger = m_stream->networkLogger();
    if (!compress) {
        int n = socket->send(record->text, static_cast<int>(record->length));
        *result = n;
        if (n != static_cast<int>(record->length)) return false;
        if (logger) logger->sent(record->text, record->length, record->length);
        return true;
    }
    m_deflate.next_in = reinterpret_cast<Bytef*>(record->text);
    m_deflate.avail_in = static_cast<uInt>(record->length);
    size_t wire = 0;
    int flush = record->flush ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    do {
        m_deflate.next_out = m_deflateArea;
        m_deflate.avail_out = sizeof m_deflateArea;
        int r = deflate(&m_deflate, flush);
        if (r == Z_STREAM_ERROR) {
            *result = -1;
            return false;
        }
        size_t have = sizeof m_deflateArea - m_deflate.avail_out;
        if (have) {
            int n = socket->send(m_deflateArea, static_cast<int>(have));
            *result = n;
            if (n != static_cast<int>(have)) return false;
            wire += have;
        }
    } while (m_deflate.avail_out == 0 || m_deflate.avail_in > 0);
    *result = static_cast<int>(record->length);
    if (logger) logger->sent(record->text, record->length, wire);
    return true;
}

// ---- queue ----

PendingRecord* SocketNetwork::makeRecord(const char* text, size_t length, uint32_t group,
                                         bool flush, uint32_t kind) {
    PendingRecord* record = static_cast<PendingRecord*>(
        m_allocator ? m_allocator->alloc(sizeof(PendingRecord), "Pending message")
                    : std::malloc(sizeof(PendingRecord)));
    if (!record) return nullptr;
    char* copy =
        static_cast<char*>(m_allocator ? m_allocator->alloc(length + 1, "Pending message data")
                                       : std::malloc(length + 1));
    if (!copy) {
        if (m_allocator)
            m_allocator->free(record);
        else
            std::free(record);
        return nullptr;
    }
    if (length) std::memcpy(copy, text, length);
    copy[length] = 0;
    *record = PendingRecord{copy, length, group, flush, kind, nullptr};
    return record;
}

void SocketNetwork::freeRecord(PendingRecord* record) {
    if (m_allocator) {
        m_allocator->free(record->text);
        m_allocator->free(record);
    } else {
        std::free(record->text);
        std::free(record);
    }
}

bool SocketNetwork::enqueue(PendingRecord* record) {
    {
        Detail::Lock tx(m_txMutex);
        if (record->group) {
            PendingRecord* lastOfGroup = nullptr;
            for (PendingRecord* r = m_first; r; r = r->next)
                if (r->group == record->group) lastOfGroup = r;
            if (lastOfGroup) {
                record->next = lastOfGroup->next;
                lastOfGroup->next = record;
                if (m_last == lastOfGroup) m_last = record;
            } else {
                // Its group is being sent: its pieces go first.
                record->next = m_first;
                m_first = record;
                if (!m_last) m_last = record;
            }
        } else {
            record->next = nullptr;
            if (m_last)
                m_last->next = record;
            else
                m_first = record;
            m_last = record;
        }
        ++m_statistics.recordsQueued;
        uint32_t depth = m_statistics.recordsQueued - m_statistics.recordsSent;
        if (depth > m_statistics.maximumQueueDepth) m_statistics.maximumQueueDepth = depth;
    }
    wakeSender();
    return true;
}

void SocketNetwork::wakeSender() {
    vn_semaphore_release(m_sendWake);
}

bool SocketNetwork::queueMessage(const char* text, size_t length, uint32_t kind) {
    PendingRecord* record = makeRecord(text, length, 0, true, kind);
    return record && enqueue(record);
}

uint32_t SocketNetwork::startMessage(const char* text, size_t length) {
    uint32_t group;
    {
        Detail::Lock tx(m_txMutex);
        group = ++m_groupCounter;
        if (group == 0) group = ++m_groupCounter;
        ++m_statistics.groupsStarted;
    }
    PendingRecord* record = makeRecord(text, length, group, false, QUEUE_KIND_STANZA);
    if (!record) return 0;
    // The first piece goes to the tail like any other message.
    {
        Detail::Lock tx(m_txMutex);
        record->next = nullptr;
        if (m_last)
            m_last->next = record;
        else
            m_first = record;
        m_last = record;
        ++m_statistics.recordsQueued;
        uint32_t depth = m_statistics.recordsQueued - m_statistics.recordsSent;
        if (depth > m_statistics.maximumQueueDepth) m_statistics.maximumQueueDepth = depth;
    }
    wakeSender();
    return group;
}

bool SocketNetwork::appendMessage(uint32_t group, const char* text, size_t length) {
    if (!group) return false;
    PendingRecord* record = makeRecord(text, length, group, false, QUEUE_KIND_STANZA);
    return record && enqueue(record);
}

bool SocketNetwork::endMessage(uint32_t group, const char* text, size_t length) {
    if (!group) return false;
    PendingRecord* record = makeRecord(text, length, group, true, QUEUE_KIND_STANZA);
    if (!record) return false;
    {
        Detail::Lock tx(m_txMutex);
        ++m_statistics.groupsEnded;
    }
    return enqueue(record);
}

void SocketNetwork::clearQueue() {
    Detail::Lock tx(m_txMutex);
    while (m_first) {
        PendingRecord* r = m_first;
        m_first = r->next;
        freeRecord(r);
    }
    m_last = nullptr;
    m_groupInProgress = 0;
}

PendingRecord* SocketNetwork::takeNext(bool* compress) {
    Detail::Lock tx(m_txMutex);
    *compress = m_compressing;
    PendingRecord* r = m_first;
    if (!r) return nullptr;
    // The rest of the group being sent has not been queued yet.
    if (m_groupInProgress && r->group != m_groupInProgress) return nullptr;
    m_first = r->next;
    if (!m_first) m_last = nullptr;
    r->next = nullptr;
    ++m_statistics.recordsSent;
    return r;
}

void SocketNetwork::putBack(PendingRecord* record) {
    Detail::Lock tx(m_txMutex);
    record->next = m_first;
    m_first = record;
    if (!m_last) m_last = record;
    --m_statistics.recordsSent;
}

void SocketNetwork::finishRecord(PendingRecord* record) {
    {
        Detail::Lock tx(m_txMutex);
        if (record->group) {
            if (record->flush) {
                m_statistics.lastCompletedGroup = record->group;
                m_groupInProgress = 0;
            } else if (!m_groupInProgress) {
                m_groupInProgress = record->group;
            }
        }
    }
    freeRecord(record);
}

void SocketNetwork::checkOutgoing(PendingRecord* record) {
    bool inForce;
    {
        Detail::Lock tx(m_txMutex);
        inForce = m_validateInForce;
    }
    if (!inForce) return;
    if (record->kind == QUEUE_KIND_STREAM_START || record->kind == QUEUE_KIND_STREAM_RESTART)
        m_checkParser.reset();
    if (record->group != m_checkGroup) {
        m_checkBuffer.clear();
        m_checkGroup = record->group;
    }
    m_checkBuffer.append(record->text, record->length);
    if (!m_checkParser.parse(record->text, static_cast<int>(record->length), false))
        m_stream->reportInvalidStanza(m_checkBuffer.c_str());
}

bool SocketNetwork::enableCompression() {
    Detail::Lock tx(m_txMutex);
    compressionOffLocked();
    if (deflateInit(&m_deflate, Z_DEFAULT_COMPRESSION) != Z_OK) {
        m_deflate = z_stream{};
        return false;
    }
    if (inflateInit(&m_inflate) != Z_OK) {
        deflateEnd(&m_deflate);
        m_deflate = z_stream{};
        m_inflate = z_stream{};
        return false;
    }
    m_compressing = true;
    m_inflateOn = true;
    return true;
}

void SocketNetwork::setValidateOutgoing(bool on) {
    Detail::Lock tx(m_txMutex);
    m_validateSetting = on;
    if (!on) {
        m_checkParser.reset();
        m_checkBuffer.clear();
    }
}

void SocketNetwork::getStatistics(NetworkStatistics* out) {
    if (!out) return;
    Detail::Lock tx(m_txMutex);
    *out = m_statistics;
    out->groupInProgress = m_groupInProgress;
    out->headGroup = m_first ? m_first->group : 0;
}

}  // namespace

Network* xmpp_network_socket_create(Common* stream, MemoryAllocator* allocator) {
    if (!stream) return nullptr;
    SocketNetwork* network = new (std::nothrow) SocketNetwork(stream, allocator);
    if (network && !network->valid()) {
        network->release();
        return nullptr;
    }
    return network;
}

}  // namespace Xmpp
