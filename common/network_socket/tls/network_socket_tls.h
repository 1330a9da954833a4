// TLS over TCP: a NetworkSocketTcp whose connect runs the client handshake
// after the TCP connect, and whose accepted sockets run the server handshake.
// Verification is not part of the handshake: the caller asks
// verifyPeerHostname and verifyPeerCertificate afterwards and decides.
//
// Ownership as for every NetworkSocket (release()). Threads: once connected,
// one thread may receive while another sends: OpenSSL is driven under an
// internal lock that is never held while waiting for the socket, so a blocked
// receive does not stop a send. shutdown() may come from any thread and breaks
// a waiting receive, send or handshake. Everything else: one thread at a time.
//
// The server name set by setServerName (or given below) is sent as SNI unless
// it is an address literal.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

#include "common/network_socket/network_socket.h"
#include "common/vn_ssl/vn_ssl.h"

class NetworkSocketTls : public NetworkSocketTcp {
public:
    virtual SSL* ssl() = 0;                                // null before a handshake
    virtual bool setServerName(const char* hostName) = 0;  // false for null
    // HOSTNAME_ERROR (4) without a TLS connection.
    virtual Ssl::hostnameValidationResult verifyPeerHostname(const char* hostName,
                                                             bool allowXmppAddr) = 0;
    // CERT_NO_CERTIFICATE (3) without a TLS connection.
    virtual Ssl::certificateStatus verifyPeerCertificate() = 0;
    virtual void setFlag(uint8_t flag) = 0;
};

// Bound, unconnected TLS socket; context null = the default TLS context.
NetworkSocketTls* network_socket_create_tls(uint16_t port, const IpAddress& address,
                                            SSL_CTX* context);
// Takes over a connected TCP socket and runs the client handshake (STARTTLS).
// The TCP socket is released in every case; null when the handshake fails.
// serverName (may be null) is used as by setServerName.
NetworkSocketTls* network_socket_create_tls_from_tcp(NetworkSocketTcp* tcp, SSL_CTX* context,
                                                     const char* serverName = nullptr);

// The two halves of network_socket_create_tls_from_tcp, for a caller that must
// be able to break the handshake from another thread: the first takes the
// TCP socket over (released in every case; null when it is not one of ours),
// the second runs the client handshake meanwhile shutdown() may be called. On
// false the caller still owns the socket and releases it.
NetworkSocketTls* network_socket_tls_adopt_tcp(NetworkSocketTcp* tcp, SSL_CTX* context,
                                               const char* serverName);
bool network_socket_tls_client_handshake(NetworkSocketTls* socket);
