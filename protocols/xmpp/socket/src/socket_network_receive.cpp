// Xmpp::SocketNetwork's receiving thread: looks the server up, connects to
// its addresses in turn, upgrades to TLS when asked and reads until the
// connection ends (the class: socket_network_internal.h).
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

#include "protocols/xmpp/socket/src/socket_network_internal.h"

namespace Xmpp {

namespace {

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

}  // namespace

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

}  // namespace Xmpp
