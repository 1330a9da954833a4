// The resolver behind Dns::AsyncDnsResolverInterface: 256 query slots, one UDP
// socket per address family, a receive thread and a retransmit thread.
// Lock: m_mutex (recursive) guards the slots and is held while lookups parse
// answers and call their clients.
//
// An answer is taken only when it answers the query we sent: the response flag
// is set, its id is one we handed out (16 random bits, looked up in a table),
// its question equals ours (name, type, class), and it comes from a server the
// query went to. The sockets are bound to a random port at each start, so an
// off-path forger has to guess both the port and the id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "common/dns_resolver/dns_resolver.h"
#include "common/dns_resolver/src/dns_message.h"
#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"

class NetworkSocketUdp;

namespace Dns {

// Writes one of the resolver's diagnostic lines to standard output at once.
void say(const char* text);

class AsyncDnsResolver final : public AsyncDnsResolverInterface {
public:
    explicit AsyncDnsResolver(const ResolverConfig& config);
    ~AsyncDnsResolver() override;

    DnsLookup* lookupAddress(DnsClient* client, const char* host, int kind,
                             uint64_t timeoutMs) override;
    DnsLookup* lookupSrv(DnsClient* client, const char* service, const char* domain,
                         int addressKinds, uint64_t timeoutMs) override;
    DnsLookup* lookupTxt(DnsClient* client, const char* name, const char* domain, const char* key,
                         uint64_t timeoutMs) override;
    void cancel(DnsLookup* lookup) override;

    // A further question for a lookup while it handles an answer or its
    // time-out, that is under m_mutex, which the receive or retransmit
    // thread holds around the handler (not taken again here): the new
    // query's id, or -1 when it cannot be sent (the slot stays free).
    int followUp(DnsLookup* lookup, const char* name, uint16_t type, uint64_t timeoutMs)
        VN_NO_THREAD_SAFETY_ANALYSIS;

private:
    struct Slot {
        DnsLookup* lookup = nullptr;
        uint16_t id = 0;
        uint32_t attempts = 0;
        uint64_t nextTransmission = 0;
        uint64_t deadline = 0;
        uint8_t message[kMaxQueryLength];
        size_t length = 0;
        DnsServer asked[8];  // the servers the query went to
        int askedCount = 0;
    };

    // Registers a query and sends its first transmission; the id or -1.
    int registerQuery(DnsLookup* lookup, const char* first, const char* second, uint16_t type,
                      uint64_t timeoutMs) VN_REQUIRES(m_mutex);
    bool transmit(Slot& slot) VN_REQUIRES(m_mutex);
    // The slot whose query this answer answers, or null (after saying why).
    Slot* slotFor(const MessageReader& message, const IpAddress& sender, uint16_t port)
        VN_REQUIRES(m_mutex);
    uint16_t freshId() VN_REQUIRES(m_mutex);
    int servers(DnsServer* out) const;
    bool fromServer(const IpAddress& address, uint16_t port) const;
    void destroyLookup(DnsLookup* lookup)
        VN_REQUIRES(m_mutex);  // frees every slot still holding it
    // Around each handleResponse/handleTimeout call (m_mutex held): a lookup
    // cancelled by its client from inside the call is destroyed only after it.
    void beginHandling(DnsLookup* lookup) VN_REQUIRES(m_mutex);
    void endHandling(DnsLookup* lookup, bool ended) VN_REQUIRES(m_mutex);
    void receiveLoop();
    void retransmitLoop();
    static uint64_t nowMs();

    ResolverConfig m_config;
    const uint64_t m_retransmitMs;
    NetworkSocketUdp* m_socketV4 = nullptr;  // owned
    NetworkSocketUdp* m_socketV6 = nullptr;  // owned

    VnNamedMutex m_mutex{"m_mutex"};  // recursive: clients may call in from callbacks
    Slot m_slots[256] VN_GUARDED_BY(m_mutex);
    // Query id -> slot number + 1 (0 = never handed out). An entry may be stale
    // after its slot was reused; the slot's own id decides.
    uint16_t m_slotById[65536] VN_GUARDED_BY(m_mutex) = {};
    uint8_t m_cursor VN_GUARDED_BY(m_mutex) = 0;
    DnsLookup* m_handling VN_GUARDED_BY(m_mutex) = nullptr;   // the lookup whose handler runs now
    bool m_handlingCancelled VN_GUARDED_BY(m_mutex) = false;  // its client cancelled it meanwhile

    std::atomic<bool> m_stop{false};
    VnStdMutex m_wakeMutex;
    std::condition_variable m_wake;
    // A query was registered since the retransmission thread last looked:
    // with none pending that thread waits for this instead of a period.
    bool m_queued VN_GUARDED_BY(m_wakeMutex) = false;
    std::thread m_receiveThread;
    std::thread m_retransmitThread;
};

}  // namespace Dns
