// Xmpp::Connector: decides where one XMPP connection attempt goes. It is
// told the configured server, then the DNS results and the outcome of each
// connect, and answers which address to try next and, once none is left,
// how the attempt failed. It owns no socket and no thread and reads no
// clock of its own: the transport drives it (under its lock), the tests
// drive it directly.
#pragma once

#include <cstdint>

#include "common/dns_resolver/dns_resolver.h"
#include "platform/ip_address/ip_address.h"

namespace Xmpp {

class Connector {
public:
    enum : uint32_t { kMaxResults = 8, kAddressesPerRecord = 4 };

    // How the configured server is found.
    enum class Lookup : uint32_t {
        Srv,      // SRV records of serviceName() under host()
        Address,  // A/AAAA records of host()
        None,     // host() is an address literal: its one candidate is ready
    };

    // A fixed host (name or address literal) and port.
    void setServer(const char* host, uint16_t port);
    // SRV lookup of the domain; serviceKind 1-3 (see srvServiceName).
    void setServerSrv(const char* domain, uint32_t serviceKind);

    // Starts a new attempt: forgets the previous results and says what to
    // look up. random orders SRV records of equal priority.
    Lookup begin();
    const char* host() const { return m_host; }
    uint16_t port() const { return m_port; }
    uint32_t serviceKind() const { return m_serviceKind; }
    const char* lookupName() const { return m_lookupName; }

    // DNS results (at most kMaxResults are kept; later ones are dropped).
    // False when the result was dropped.
    bool addSrvResult(const Dns::SrvRecord& record);
    bool addAddressResult(const IpAddress& address);
    // The lookup ended (timedOut: without an answer); orders the results.
    void lookupEnded(bool timedOut, uint32_t (*random)(void* context), void* context);
    bool lookupDone() const { return m_lookupDone; }

    // The next address to connect to; false when none is left (then
    // failureReason() says why the attempt failed).
    bool next(IpAddress* address, uint16_t* port);
    // DISCONNECT_LOOKUP_FAILED, DISCONNECT_NO_DNS_RECORDS or
    // DISCONNECT_CONNECTION_REFUSED for an attempt with no address left.
    uint32_t failureReason() const;
    // True when the lookup gave no address at all (the transport logs it).
    bool noAddresses() const { return !m_anyAddress && !(m_timedOut && m_resultCount == 0); }

private:
    char m_host[128] = {};
    uint16_t m_port = 0;
    uint32_t m_serviceKind = 1;
    char m_lookupName[200] = {};
    Dns::SrvRecord m_results[kMaxResults];
    uint32_t m_resultCount = 0;
    bool m_lookupDone = false;
    bool m_timedOut = false;
    bool m_anyAddress = false;
    uint32_t m_record = 0;   // next record to take addresses from
    uint32_t m_address = 0;  // next address within that record
};

}  // namespace Xmpp
