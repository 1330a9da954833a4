// TLS over TCP: a NetworkSocketTcp whose connect runs the client handshake
// after the TCP connect, and whose accepted sockets run the server handshake.
// Verification is not part of the handshake: the caller asks
// verifyPeerHostname and verifyPeerCertificate afterwards and decides.
//
// Ownership and threads as for every NetworkSocket (release(), one user thread;
// another thread may call shutdown() to break a blocking receive).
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
NetworkSocketTls* network_socket_create_tls_from_tcp(NetworkSocketTcp* tcp, SSL_CTX* context);
