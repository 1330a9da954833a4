/*
 * Wraps a connected TCP socket in a TLS client session that one thread can read while another
 * writes. createTlsOverTcp completes the handshake, makes the descriptor non-blocking and hands
 * socket and session to a TlsLink. From then on send and receive follow one pattern: try the
 * OpenSSL call under m_sslMutex and, when it has to wait for the socket, drop the lock, sleep in
 * waitFor and try again. Setting m_shut ends both loops.
 */
#include "protocols/xmpp/src/tls_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "common/vn_ssl/vn_ssl.h"

namespace Xmpp {
namespace Detail {

namespace {

class TlsLink : public NetworkSocket {
public:
    TlsLink(NetworkSocketTcp* tcp, SSL* ssl) : m_tcp(tcp), m_fd(tcp->descriptor()), m_ssl(ssl) {}

    uint16_t localPort() override {
        IpAddress a;
        uint16_t port = 0;
        sockaddr_storage s{};
        socklen_t n = sizeof s;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return 0;
        ip_address_from_sockaddr(&a, &port, reinterpret_cast<sockaddr*>(&s));
        return port;
    }
    bool localAddress(IpAddress* address) override {
        uint16_t port = 0;
        sockaddr_storage s{};
        socklen_t n = sizeof s;
        if (!address || getsockname(m_fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return false;
        ip_address_from_sockaddr(address, &port, reinterpret_cast<sockaddr*>(&s));
        return true;
    }
    void shutdown() override {
        // Set before the socket is shut down, so a thread that poll wakes finds the flag and gives
        // up instead of retrying.
        m_shut = true;
        ::shutdown(m_fd, SHUT_RDWR);
    }
    void release() override { delete this; }

    // Returns the full length or -1; after -1 part of the data may already have gone out. Since
    // done moves only on success, a retry repeats the same pointer and length, as OpenSSL
    // requires.
    int send(const void* data, int length) override {
        int done = 0;
        while (done < length) {
            int r, error;
            {
                std::lock_guard<std::mutex> lock(m_sslMutex);
                // SSL_get_error also looks at this thread's error queue, so a stale entry would
                // turn a plain retry into a failure.
                ERR_clear_error();
                r = SSL_write(m_ssl, static_cast<const char*>(data) + done, length - done);
                error = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, r);
            }
            if (r > 0) {
                done += r;
                continue;
            }
            if (m_shut) return -1;
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT)) return -1;
            } else if (error == SSL_ERROR_WANT_READ) {
                if (!waitFor(POLLIN)) return -1;
            } else {
                return -1;
            }
        }
        return done;
    }

    int receive(void* buffer, int size) override {
        for (;;) {
            int r, error;
            {
                std::lock_guard<std::mutex> lock(m_sslMutex);
                ERR_clear_error();
                r = SSL_read(m_ssl, buffer, size);
                error = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, r);
            }
            if (r > 0) return r;
            if (m_shut) return -1;
            if (error == SSL_ERROR_WANT_READ) {
                if (!waitFor(POLLIN)) return -1;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT)) return -1;
            } else {
                // A close alert from the peer ends the stream with 0; a connection cut without one
                // gives -1.
                return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            }
        }
    }

    bool setSendTimeout(uint32_t) override { return false; }
    bool setReceiveTimeout(uint32_t) override { return false; }
    int setDscp(int codePoint) override {
        // The code point fills the upper six bits of the byte: 46 becomes 184.
        int tos = codePoint << 2;
        return setsockopt(m_fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 ? 0 : -1;
    }
    int setDscpV6(int codePoint) override {
        int tc = codePoint << 2;
        return setsockopt(m_fd, IPPROTO_IPV6, IPV6_TCLASS, &tc, sizeof tc) == 0 ? 0 : -1;
    }
    int descriptor() const override { return m_fd; }
    SSL* ssl() const { return m_ssl; }

protected:
    ~TlsLink() override {
        // The session goes first, while the descriptor it uses is still held; SSL_set_fd leaves
        // closing that to m_tcp.
        SSL_free(m_ssl);
        m_tcp->release();
    }

private:
    // Waits without the OpenSSL lock; false once the socket is shut down or fails.
    bool waitFor(short events) {
        pollfd p{m_fd, events, 0};
        for (;;) {
            // The 200 ms limit makes the loop look at m_shut even when no event arrives. An error
            // or hang-up counts as ready, so the next OpenSSL call reports it.
            int r = poll(&p, 1, 200);
            if (m_shut) return false;
            if (r > 0) return (p.revents & POLLNVAL) == 0;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    NetworkSocketTcp* m_tcp;  // owned; holds the descriptor
    int m_fd;
    SSL* m_ssl;
    std::mutex m_sslMutex;
    std::atomic<bool> m_shut{false};
};

}  // namespace

NetworkSocket* createTlsOverTcp(NetworkSocketTcp* tcp, const char* serverName) {
    int fd = tcp ? tcp->descriptor() : -1;
    if (fd < 0) return nullptr;
    SSL* ssl = Ssl::createTlsConnection(nullptr);
    if (!ssl) return nullptr;
    SSL_set_fd(ssl, fd);
    if (serverName && *serverName && !Ssl::isIpAddress(serverName))
        SSL_set_tlsext_host_name(ssl, serverName);
    ERR_clear_error();
    int r = SSL_connect(ssl);
    // Any result but 1 is final, so the descriptor must arrive in blocking mode; otherwise a
    // handshake still waiting for the peer would fail here.
    if (r != 1) {
        int error = SSL_get_error(ssl, r);
        int saved = errno;
        unsigned long e = ERR_peek_last_error();
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        std::fprintf(stderr, "TLS handshake failed (%d, %d): %s\n", error, saved,
                     e ? text : "connection closed");
        SSL_free(ssl);
        return nullptr;
    }
    // From here reads and writes never block inside OpenSSL, so one thread can
    // send while another waits to receive.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return new TlsLink(tcp, ssl);
}

// Null for a null socket or one of another class. The socket keeps ownership, and calls made
// directly on the connection do not take m_sslMutex.
SSL* tlsConnectionOf(NetworkSocket* socket) {
    TlsLink* link = dynamic_cast<TlsLink*>(socket);
    return link ? link->ssl() : nullptr;
}

}  // namespace Detail
}  // namespace Xmpp
