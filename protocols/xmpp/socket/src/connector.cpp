/*
 * Turns the configured server into an ordered list of candidate addresses and walks it. begin()
 * clears the previous attempt and says which lookup to run; results are then collected until
 * lookupEnded() orders and freezes them, after which next() hands out one address per call. An
 * address literal needs no lookup, because begin() stores it as a single finished result. Nothing
 * here locks, so the caller must serialise the calls.
 */
#include "protocols/xmpp/socket/src/connector.h"

#include <cstdio>
#include <cstring>

#include "protocols/xmpp/socket/socket_network.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

void Connector::setServer(const char* host, uint16_t port) {
    Detail::copyTruncated(m_host, sizeof m_host, host ? host : "", host ? std::strlen(host) : 0);
    m_port = port;
    // Kind 0 makes begin() choose between a literal and an address lookup; both take their port
    // from m_port.
    m_serviceKind = 0;
}

void Connector::setServerSrv(const char* domain, uint32_t serviceKind) {
    Detail::copyTruncated(m_host, sizeof m_host, domain ? domain : "",
                          domain ? std::strlen(domain) : 0);
    m_port = 0;
    m_serviceKind = serviceKind;
}

Connector::Lookup Connector::begin() {
    m_resultCount = 0;
    m_lookupDone = false;
    m_timedOut = false;
    m_anyAddress = false;
    m_record = 0;
    m_address = 0;
    if (m_serviceKind != 0) {
        std::snprintf(m_lookupName, sizeof m_lookupName, "%s.%s\n", srvServiceName(m_serviceKind),
                      m_host);
        return Lookup::Srv;
    }
    std::snprintf(m_lookupName, sizeof m_lookupName, "%s", m_host);
    IpAddress literal;
    if (!ip_address_parse(&literal, m_host, std::strlen(m_host))) return Lookup::Address;
    Dns::SrvRecord record;
    record.addresses[0] = literal;
    record.count = 1;
    record.port = m_port;
    m_results[0] = record;
    m_resultCount = 1;
    m_lookupDone = true;
    return Lookup::None;
}

bool Connector::addSrvResult(const Dns::SrvRecord& record) {
    if (m_lookupDone || m_resultCount >= kMaxResults) return false;
    m_results[m_resultCount++] = record;
    return true;
}

bool Connector::addAddressResult(const IpAddress& address) {
    if (m_lookupDone || m_resultCount >= kMaxResults) return false;
    Dns::SrvRecord record;
    record.addresses[0] = address;
    record.count = 1;
    record.port = m_port;
    m_results[m_resultCount++] = record;
    return true;
}

void Connector::lookupEnded(bool timedOut, uint32_t (*random)(void* context), void* context) {
    // The first end wins: a literal or an earlier call has already frozen the list.
    if (m_lookupDone) return;
    m_timedOut = timedOut;
    orderSrvRecords(m_results, m_resultCount, random, context);
    m_lookupDone = true;
}

bool Connector::next(IpAddress* address, uint16_t* port) {
    if (!m_lookupDone || (m_timedOut && m_resultCount == 0)) return false;
    while (m_record < m_resultCount) {
        const Dns::SrvRecord& record = m_results[m_record];
        // A record with 6 addresses yields 4, then the walk moves to the next record.
        uint32_t count = record.count < kAddressesPerRecord ? record.count : kAddressesPerRecord;
        if (m_address < count) {
            *address = record.addresses[m_address++];
            *port = record.port;
            m_anyAddress = true;
            return true;
        }
        ++m_record;
        m_address = 0;
    }
    return false;
}

uint32_t Connector::failureReason() const {
    // A time-out counts only when nothing arrived; results kept before it are still tried, and a
    // failure after that is a refused connection.
    if (m_timedOut && m_resultCount == 0) return DISCONNECT_LOOKUP_FAILED;
    return m_anyAddress ? DISCONNECT_CONNECTION_REFUSED : DISCONNECT_NO_DNS_RECORDS;
}

}  // namespace Xmpp
