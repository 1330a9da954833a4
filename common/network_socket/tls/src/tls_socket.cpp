// TLS socket over OpenSSL on a blocking descriptor.
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "common/network_socket/src/socket_common.h"
#include "common/network_socket/tls/network_socket_tls.h"

using namespace NetworkSocketInternal;

namespace {

class NetworkSocketTlsImplementation final : public NetworkSocketTls {
public:
    NetworkSocketTlsImplementation(int fd, SSL_CTX* context) : m_holder(fd), m_context(context) {
        ip_address_set_invalid(&m_remote);
    }

    uint16_t localPort() override { return m_holder.localPort(); }
    bool localAddress(IpAddress* address) override { return m_holder.localAddress(address); }
    void shutdown() override {
        // The close notify is sent only when no receive runs on another thread:
        // one TLS connection must not be driven by two threads at once.
        if (m_ssl && m_inReceive.load() == 0) SSL_shutdown(m_ssl);
        m_holder.shutdown();
    }
    void release() override { destroyRecord(this); }
    int descriptor() const override { return m_holder.fd(); }

    int send(const void* data, int length) override {
        if (!m_connected || !m_ssl) {
            std::printf("Socket not yet connected for send\n");
            std::fflush(stdout);
            return -1;
        }
        if (length <= 0) return length == 0 ? 0 : -1;
        int rc = SSL_write(m_ssl, data, length);
        if (rc <= 0) return rc;
        return length;  // a partial write cannot happen with auto-retry on a blocking socket
    }

    int receive(void* buffer, int size) override {
        if (!m_ssl) return -1;
        m_inReceive++;
        int result;
        for (;;) {
            errno = 0;
            int rc = SSL_read(m_ssl, buffer, size);
            int readError = errno;
            int error = SSL_get_error(m_ssl, rc);
            if (error == SSL_ERROR_NONE) {
                result = rc;
                break;
            }
            // A blocking socket only wants more reading when its receive
            // time-out ran out; repeating then would spin until data came.
            if (error != SSL_ERROR_WANT_READ || readError == EAGAIN || readError == EWOULDBLOCK) {
                result = -1;
                break;
            }
        }
        m_inReceive--;
        return result;
    }

    bool setSendTimeout(uint32_t ms) override { return m_holder.setTimeout(true, ms); }
    bool setReceiveTimeout(uint32_t ms) override { return m_holder.setTimeout(false, ms); }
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
        if (!socket->serverHandshake()) {
            socket->release();
            return nullptr;
        }
        return socket;
    }

    SSL* ssl() override { return m_ssl; }
    bool setServerName(const char* hostName) override {
        if (!hostName) return false;
        m_serverName = hostName;
        return true;
    }
    Ssl::hostnameValidationResult verifyPeerHostname(const char* hostName,
                                                     bool allowXmppAddr) override {
        if (!m_ssl) return Ssl::HOSTNAME_ERROR;
        return Ssl::verifyPeerHostname(hostName, m_ssl, allowXmppAddr);
    }
    Ssl::certificateStatus verifyPeerCertificate() override {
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
        freeConnection();
        if (!m_connected) return false;
        m_connected = false;
        if (!makeConnection(m_context)) return false;
        if (!m_serverName.empty()) SSL_set_tlsext_host_name(m_ssl, m_serverName.c_str());
        if (SSL_connect(m_ssl) == 1) {
            m_connected = true;
        } else {
            freeConnection();
        }
        return m_connected;
    }

    ~NetworkSocketTlsImplementation() override { freeConnection(); }

private:
    bool makeConnection(SSL_CTX* context) {
        m_ssl = Ssl::createTlsConnection(context);
        if (!m_ssl) return false;
        SSL_set_mode(m_ssl, SSL_MODE_AUTO_RETRY);
        // The holder owns the descriptor: the BIO must not close it.
        BIO* bio = BIO_new_socket(m_holder.fd(), BIO_NOCLOSE);
        if (!bio) {
            freeConnection();
            return false;
        }
        SSL_set_bio(m_ssl, bio, bio);
        return true;
    }

    bool serverHandshake() {
        if (!makeConnection(nullptr)) return false;
        if (SSL_accept(m_ssl) == 1) {
            m_connected = true;
            return true;
        }
        freeConnection();
        return false;
    }

    void freeConnection() {
        if (m_ssl) SSL_free(m_ssl);  // frees the BIO too
        m_ssl = nullptr;
    }

    DescriptorHolder m_holder;
    SSL_CTX* m_context;  // not owned; null = the default TLS context
    IpAddress m_remote;
    uint16_t m_remotePort = 0;
    bool m_connected = false;
    SSL* m_ssl = nullptr;
    std::string m_serverName;
    uint8_t m_flag = 0;
    std::atomic<int> m_inReceive{0};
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

NetworkSocketTls* network_socket_create_tls_from_tcp(NetworkSocketTcp* tcp, SSL_CTX* context) {
    if (!tcp) return nullptr;
    int fd = -1;
    IpAddress remote;
    uint16_t port = 0;
    bool connected = false;
    bool taken = takeTcpDescriptor(tcp, &fd, &remote, &port, &connected);
    tcp->release();
    if (!taken) return nullptr;
    auto* socket = makeRecord<NetworkSocketTlsImplementation>("NetworkSocketTls", fd, context);
    if (!socket) {
        DescriptorHolder closer(fd);
        return nullptr;
    }
    socket->adopt(remote, port, connected);
    if (!socket->clientHandshake()) {
        socket->release();
        return nullptr;
    }
    return socket;
}
