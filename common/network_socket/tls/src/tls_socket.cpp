// TLS socket over OpenSSL. The handshake and all reads and writes run on a
// non-blocking descriptor: OpenSSL is called under m_sslMutex, and waiting for
// the socket happens outside it, so one thread can send while another waits to
// receive without the two ever driving the connection at the same moment.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include "common/network_socket/src/socket_common.h"
#include "common/network_socket/tls/network_socket_tls.h"
#include "platform/annotations/annotated_mutex.h"

using namespace NetworkSocketInternal;

namespace {

// Longest single wait: a stalled operation is retried at least this often, so
// a read that the other thread's write made possible is not missed.
constexpr int kWaitSliceMs = 200;

class NetworkSocketTlsImplementation final : public NetworkSocketTls {
public:
    NetworkSocketTlsImplementation(int fd, SSL_CTX* context) : m_holder(fd), m_context(context) {
        ip_address_set_invalid(&m_remote);
    }

    uint16_t localPort() override { return m_holder.localPort(); }
    bool localAddress(IpAddress* address) override { return m_holder.localAddress(address); }
    void shutdown() override {
        m_shut = true;
        {
            // Never waits: the descriptor is non-blocking once established, so
            // the close notify goes out when there is room and is dropped otherwise.
            VnStdLock lock(m_sslMutex);
            if (m_established && m_ssl) {
                ERR_clear_error();
                SSL_shutdown(m_ssl);
                ERR_clear_error();
            }
        }
        m_holder.shutdown();
    }
    void release() override { destroyRecord(this); }
    int descriptor() const override { return m_holder.fd(); }

    int send(const void* data, int length) override {
        if (!m_connected || !m_established) {
            std::printf("Socket not yet connected for send\n");
            std::fflush(stdout);
            return -1;
        }
        if (length <= 0) return length == 0 ? 0 : -1;
        // Without partial writes OpenSSL answers the whole length or nothing;
        // a retry repeats the same buffer and length as it requires.
        int rc =
            drive([&](SSL* ssl) { return SSL_write(ssl, data, length); }, m_sendTimeout.load());
        return rc > 0 ? length : rc;
    }

    int receive(void* buffer, int size) override {
        if (!m_established || size <= 0) return -1;
        int rc =
            drive([&](SSL* ssl) { return SSL_read(ssl, buffer, size); }, m_receiveTimeout.load());
        return rc > 0 ? rc : -1;
    }

    // The descriptor is non-blocking, so the time-outs are kept here and
    // applied to the waits; the socket options are set too for the handshake
    // of a socket that is not yet connected.
    bool setSendTimeout(uint32_t ms) override {
        if (!m_holder.setTimeout(true, ms)) return false;
        m_sendTimeout = ms;
        return true;
    }
    bool setReceiveTimeout(uint32_t ms) override {
        if (!m_holder.setTimeout(false, ms)) return false;
        m_receiveTimeout = ms;
        return true;
    }
    int setDscp(int codePoint) override { return m_holder.setDscp(codePoint); }
    int setDscpV6(int codePoint) override { return m_holder.setDscpV6(codePoint); }

    bool connect(const IpAddress& address, uint16_t port) override {
        if (m_connected && (!ip_address_equal(&address, &m_remote) || port != m_remotePort)) {
            std::printf("Already connected\n");
            std::fflush(stdout);
            return false;
        }
        sockaddr_storage name{};
        ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&name), &address, port);
        socklen_t length = static_cast<socklen_t>(ip_address_sockaddr_length(&address));
        if (length == 0 ||
            ::connect(m_holder.fd(), reinterpret_cast<sockaddr*>(&name), length) != 0) {
            if (globals().verboseConnect) {
                std::printf("Connect failed %d\n", lastError());
                std::fflush(stdout);
            }
            return false;
        }
        m_remote = address;
        m_remotePort = port;
        m_connected = true;
        return clientHandshake();
    }

    bool listen(int backlog) override { return ::listen(m_holder.fd(), backlog) == 0; }

    NetworkSocketTcp* accept(IpAddress* address, uint16_t* port) override {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd =
            ::accept4(m_holder.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) return nullptr;
        // An accepted socket carries the TCP tag.
        auto* socket = makeRecord<NetworkSocketTlsImplementation>("NetworkSocketTcp", fd, nullptr);
        if (!socket) {
            DescriptorHolder closer(fd);
            return nullptr;
        }
        ip_address_from_sockaddr(&socket->m_remote, &socket->m_remotePort,
                                 reinterpret_cast<sockaddr*>(&peer));
        if (address) *address = socket->m_remote;
        if (port) *port = socket->m_remotePort;
        if (!socket->handshake(false)) {
            socket->release();
            return nullptr;
        }
        return socket;
    }

    SSL* ssl() override {
        VnStdLock lock(m_sslMutex);
        return m_ssl;
    }
    bool setServerName(const char* hostName) override {
        if (!hostName) return false;
        m_serverName = hostName;
        return true;
    }
    Ssl::hostnameValidationResult verifyPeerHostname(const char* hostName,
                                                     bool allowXmppAddr) override {
        VnStdLock lock(m_sslMutex);
        if (!m_ssl) return Ssl::HOSTNAME_ERROR;
        return Ssl::verifyPeerHostname(hostName, m_ssl, allowXmppAddr);
    }
    Ssl::certificateStatus verifyPeerCertificate() override {
        VnStdLock lock(m_sslMutex);
        if (!m_ssl) return Ssl::CERT_NO_CERTIFICATE;
        return Ssl::verifyPeerCertificate(m_ssl);
    }
    void setFlag(uint8_t flag) override { m_flag = flag; }

    // Copies the peer of a TCP socket whose descriptor this socket took.
    void adopt(const IpAddress& remote, uint16_t port, bool connected) {
        m_remote = remote;
        m_remotePort = port;
        m_connected = connected;
    }

    bool clientHandshake() {
        if (!m_connected) return false;
        m_connected = false;
        if (!handshake(true)) return false;
        // Stanzas are small writes answered at once: do not hold them back.
        int one = 1;
        setsockopt(m_holder.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    ~NetworkSocketTlsImplementation() override { freeConnection(); }

private:
    // Runs one OpenSSL operation until it completes, waiting for the socket
    // between tries without the lock. timeoutMs 0 = no limit. Answers the
    // operation's positive result, or 0 / -1 when it failed, timed out or the
    // socket was shut down.
    template <typename Operation>
    int drive(Operation operation, uint32_t timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int rc, error;
            {
                VnStdLock lock(m_sslMutex);
                if (!m_ssl) return -1;
                ERR_clear_error();
                rc = operation(m_ssl);
                error = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, rc);
            }
            if (error == SSL_ERROR_NONE) return rc;
            if (m_shut) return -1;
            short events;
            if (error == SSL_ERROR_WANT_READ)
                events = POLLIN;
            else if (error == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else
                return rc < 0 ? rc : -1;
            int slice = kWaitSliceMs;
            if (timeoutMs) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) return -1;
                slice = static_cast<int>(std::min<long long>(slice, left.count()));
            }
            pollfd waiting{m_holder.fd(), events, 0};
            int ready = ::poll(&waiting, 1, slice);
            if (m_shut) return -1;
            if (ready < 0 && errno != EINTR) return -1;
            if (ready > 0 && (waiting.revents & POLLNVAL)) return -1;
        }
    }

    bool handshake(bool client) {
        freeConnection();
        if (m_shut) return false;
        SSL* ssl = Ssl::createTlsConnection(client ? m_context : nullptr);
        if (!ssl) return false;
        SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // The holder owns the descriptor: the BIO must not close it.
        BIO* bio = BIO_new_socket(m_holder.fd(), BIO_NOCLOSE);
        if (!bio) {
            SSL_free(ssl);
            return false;
        }
        SSL_set_bio(ssl, bio, bio);
        if (client && !m_serverName.empty() && !Ssl::isIpAddress(m_serverName.c_str()))
            SSL_set_tlsext_host_name(ssl, m_serverName.c_str());
        int flags = fcntl(m_holder.fd(), F_GETFL, 0);
        if (flags < 0 || fcntl(m_holder.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
            SSL_free(ssl);
            return false;
        }
        {
            VnStdLock lock(m_sslMutex);
            m_ssl = ssl;
        }
        int rc = drive([&](SSL* ssl) { return client ? SSL_connect(ssl) : SSL_accept(ssl); },
                       m_receiveTimeout.load());
        if (rc != 1) {
            unsigned long code = ERR_peek_last_error();
            char text[256];
            ERR_error_string_n(code, text, sizeof text);
            logInfo("TLS handshake failed: %s", code ? text : "connection closed");
            if (globals().verboseConnect) {
                std::printf("TLS handshake failed: %s\n", code ? text : "connection closed");
                std::fflush(stdout);
            }
            freeConnection();
            return false;
        }
        m_connected = true;
        m_established = true;
        return true;
    }

    void freeConnection() {
        VnStdLock lock(m_sslMutex);
        m_established = false;
        if (m_ssl) SSL_free(m_ssl);  // frees the BIO too
        m_ssl = nullptr;
    }

    DescriptorHolder m_holder;
    SSL_CTX* m_context;  // not owned; null = the default TLS context
    IpAddress m_remote;
    uint16_t m_remotePort = 0;
    std::atomic<bool> m_connected{false};
    VnStdMutex m_sslMutex;  // held around every OpenSSL call on m_ssl
    SSL* m_ssl VN_GUARDED_BY(m_sslMutex) = nullptr;
    std::atomic<bool> m_established{false};  // handshake done; m_ssl usable
    std::atomic<bool> m_shut{false};
    std::atomic<uint32_t> m_sendTimeout{0};
    std::atomic<uint32_t> m_receiveTimeout{0};
    std::string m_serverName;
    uint8_t m_flag = 0;
};

}  // namespace

NetworkSocketTls* network_socket_create_tls(uint16_t port, const IpAddress& address,
                                            SSL_CTX* context) {
    int fd = createBoundSocket(SOCK_STREAM, address, port, "TLS");
    if (fd < 0) return nullptr;
    auto* socket = makeRecord<NetworkSocketTlsImplementation>("NetworkSocketTls", fd, context);
    if (!socket) DescriptorHolder closer(fd);
    return socket;
}

NetworkSocketTls* network_socket_tls_adopt_tcp(NetworkSocketTcp* tcp, SSL_CTX* context,
                                               const char* serverName) {
    if (!tcp) return nullptr;
    int fd = -1;
    IpAddress remote;
    uint16_t port = 0;
    bool connected = false;
    bool taken = takeTcpDescriptor(tcp, &fd, &remote, &port, &connected);
    tcp->release();  // without its descriptor this leaves the connection alone
    if (!taken) return nullptr;
    auto* socket = makeRecord<NetworkSocketTlsImplementation>("NetworkSocketTls", fd, context);
    if (!socket) {
        DescriptorHolder closer(fd);
        return nullptr;
    }
    socket->adopt(remote, port, connected);
    if (serverName) socket->setServerName(serverName);
    return socket;
}

bool network_socket_tls_client_handshake(NetworkSocketTls* socket) {
    auto* tls = dynamic_cast<NetworkSocketTlsImplementation*>(socket);
    return tls && tls->clientHandshake();
}

NetworkSocketTls* network_socket_create_tls_from_tcp(NetworkSocketTcp* tcp, SSL_CTX* context,
                                                     const char* serverName) {
    NetworkSocketTls* socket = network_socket_tls_adopt_tcp(tcp, context, serverName);
    if (socket && !network_socket_tls_client_handshake(socket)) {
        socket->release();
        return nullptr;
    }
    return socket;
}
