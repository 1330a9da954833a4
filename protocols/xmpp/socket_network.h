// The socket transport of one XMPP stream: finds the server (SRV lookup of the
// account's domain, or a fixed host and port), connects to each candidate
// address in turn, upgrades to TLS when the stream asks, lets the user decide
// about a certificate that does not verify, switches zlib stream compression
// on when negotiated, and runs a receiving and a sending thread per
// connection.
//
// Owner: the stream (Xmpp::Common) that made it with
// xmpp_network_socket_create; it gives it up with release() after
// disconnect(). The transport is destroyed by whichever of release() and its
// two threads ends last. Lock order: "m_mutex" and "m_txMutex" are never held
// across a blocking connect, receive, send or semaphore wait; callbacks into
// the stream run on the receiving thread without either lock.
//
// Process set-up the transport relies on: network_socket_initialise,
// dns_resolver_async_create_global (for SRV and name lookups) and
// Ssl::initialise (for STARTTLS) run before the first connect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/dns_resolver/dns_resolver.h"
#include "protocols/xmpp/xmpp_network.h"

namespace Xmpp {

// Service names of the SRV lookup kinds of setServerSrv (1-3); null otherwise.
const char* srvServiceName(uint32_t serviceKind);

// Orders SRV records in place as RFC 2782 says: by priority, lowest first,
// and within one priority by a weighted draw (a weight of 0 counts as 1).
// random: returns a uniformly drawn 32-bit value (vn_random_u32 in the
// transport; tests pass their own).
void orderSrvRecords(Dns::SrvRecord* records, uint32_t count, uint32_t (*random)(void* context),
                     void* context);

}  // namespace Xmpp
