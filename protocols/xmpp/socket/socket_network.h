// The socket transport of one XMPP stream: finds the server (SRV lookup of the
// account's domain, or a fixed host and port), connects to each candidate
// address in turn, upgrades to TLS when the stream asks, lets the user decide
// about a certificate that does not verify, switches zlib stream compression
// on when negotiated, and runs a receiving and a sending thread per
// connection.
//
// Owner: the stream (Xmpp::Common) that made it with
// xmpp_network_socket_create; it gives it up with release() after
// disconnect(). release() joins the two threads; only when it is called on
// one of them (from inside a callback) does the last of them to end destroy
// the transport. A new connect first waits for the previous connection's
// threads. No lock is held across a blocking connect, receive, send or
// handshake; callbacks into the stream run without the transport's lock.
//
// Process set-up the transport relies on: network_socket_initialise,
// dns_resolver_async_create_global (for SRV and name lookups) and
// Ssl::initialise (for STARTTLS) run before the first connect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dns_resolver/dns_resolver.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/component.h"
#include "protocols/xmpp/xmpp_network.h"

namespace Xmpp {

// The socket transport: the NetworkFactory of real connections.
Network* xmpp_network_socket_create(Common* stream, MemoryAllocator* allocator);

// A client over the socket transport. eventHandler and allocator (null = the
// heap) outlive it. The desktop passes an IQ pool of 3000.
ClientInterface* createClient(CommonEventHandler* eventHandler, MemoryAllocator* allocator,
                              uint32_t iqPoolSize);

// A component stream over the socket transport (createComponent of
// component.h with xmpp_network_socket_create).
ComponentInterface* createComponent(CommonEventHandler* events, const std::string& component,
                                    const std::string& serverDomain, const std::string& secret);

// Service names of the SRV lookup kinds of setServerSrv (1-3); null otherwise.
const char* srvServiceName(uint32_t serviceKind);

// Time-outs of the TLS upgrade: the handshake, and the user's answer about
// a certificate that does not verify. Either ends the connection with
// DISCONNECT_TLS_FAILED. Process-wide, read at each upgrade; 0 = default.
constexpr uint32_t kDefaultTlsHandshakeMs = 30000;
constexpr uint32_t kDefaultCertificateDecisionMs = 120000;
void setTlsTimeouts(uint32_t handshakeMs, uint32_t certificateDecisionMs);

// Orders SRV records in place as RFC 2782 says: by priority, lowest first,
// and within one priority by a weighted draw (a weight of 0 counts as 1).
// random: returns a uniformly drawn 32-bit value (vn_random_u32 in the
// transport; tests pass their own).
void orderSrvRecords(Dns::SrvRecord* records, uint32_t count, uint32_t (*random)(void* context),
                     void* context);

}  // namespace Xmpp
