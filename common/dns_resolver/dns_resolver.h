// Asynchronous DNS client over UDP: address (A, AAAA, ANY, following CNAMEs),
// SRV (with the addresses of the targets) and TXT (key=value) lookups.
//
// Threads: each resolver has a receive thread and a retransmit thread (a query
// is repeated every 500 ms, rotating over the servers, until answered,
// cancelled or past its deadline). Client callbacks come on those threads with
// the resolver's recursive mutex held, so a client may start or cancel lookups
// from inside a callback. Every lookup ends with exactly one lookupComplete()
// or lookupFailed(); after that its handle is gone and must not be cancelled.
//
// Servers: those of /etc/resolv.conf (port 53), unless the DNS server setting
// (PlatformNet::setDnsServerSetting, else VN_DNS_SERVER at start) holds a
// comma-separated list of ADDR:PORT (IPv6 as [ADDR]:PORT) or the resolver was
// made with its own list. Answers are taken only from a listed address and port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ip_address/ip_address.h"

namespace Dns {

enum AddressKind : int { ADDRESS_A = 1, ADDRESS_AAAA = 2, ADDRESS_ANY = 3 };

struct SrvRecord {
    IpAddress addresses[4];
    uint32_t count = 0;  // 0-4 addresses used
    uint16_t port = 0;
    uint16_t priority = 0;
    uint16_t weight = 0;
};

// Implemented by each user; calls arrive on the resolver's threads.
class DnsClient {
public:
    virtual ~DnsClient() = default;
    virtual void addressResult(const IpAddress&) {}
    virtual void srvResult(const SrvRecord&) {}
    virtual void txtResult(const char* /*text*/, size_t /*length*/) {}
    virtual void lookupComplete() = 0;
    virtual void lookupFailed() = 0;
};

// One pending lookup; the handle given to the client. Owned by the resolver.
class DnsLookup {
public:
    virtual ~DnsLookup() = default;
    // True when the lookup has ended (its client has had its last call).
    virtual bool handleResponse(const uint8_t* message, size_t length) = 0;
    virtual bool handleTimeout() = 0;
};

class AsyncDnsResolverInterface {
public:
    virtual ~AsyncDnsResolverInterface() = default;
    // Time-outs in ms, 0 = never give up. Null when no slot is free or the
    // first transmission cannot be sent; the client then gets no callback.
    virtual DnsLookup* lookupAddress(DnsClient* client, const char* host, int kind,
                                     uint64_t timeoutMs) = 0;
    virtual DnsLookup* lookupSrv(DnsClient* client, const char* service, const char* domain,
                                 int addressKinds, uint64_t timeoutMs) = 0;
    virtual DnsLookup* lookupTxt(DnsClient* client, const char* name, const char* domain,
                                 const char* key, uint64_t timeoutMs) = 0;
    virtual void cancel(DnsLookup* lookup) = 0;
};

struct DnsServer {
    IpAddress address;
    uint16_t port = 53;
};

struct ResolverConfig {
    // Empty (count 0) = read the servers at every transmission (the DNS server
    // setting, else /etc/resolv.conf).
    DnsServer servers[8];
    int serverCount = 0;
    // Milliseconds from a transmission of a query to the next while it is
    // unanswered (tests shorten it; 0 = the standard 500).
    uint32_t retransmitMs = 0;
};

// A private resolver (tests, tools). Destroying it stops its threads and ends
// pending lookups without callbacks; do not destroy it from a callback.
std::unique_ptr<AsyncDnsResolverInterface> createAsyncDnsResolver(const ResolverConfig& config);

}  // namespace Dns

// The process-wide resolver: made once at start-up (after
// network_socket_initialise), never destroyed.
void dns_resolver_async_create_global();
Dns::AsyncDnsResolverInterface* dns_resolver_async_get_global();  // null before creation
