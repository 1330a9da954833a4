// TLS over an already connected TCP socket, for STARTTLS. The socket layer
// has no TLS socket yet, so the transport keeps this small adapter: it takes
// the TCP socket over, runs the client handshake on its descriptor and then
// reads and writes through OpenSSL.
//
// Threads: one thread receives while another sends; the OpenSSL connection is
// used under an internal lock that is never held while waiting for the
// socket, so a blocked receive does not stop a send. shutdown() may come from
// any thread and breaks a waiting receive or send.
#pragma once

#include <openssl/ssl.h>

#include "common/network_socket/network_socket.h"

namespace Xmpp {
namespace Detail {

// Runs the client handshake over a connected TCP socket with the default TLS
// context, sending serverName as SNI unless it is an address literal. On
// success the new socket owns the TCP socket (released with it: releasing a
// TCP socket shuts the connection down, so it must live as long as the TLS
// session); on failure (logged) the caller keeps it and the answer is null.
NetworkSocket* createTlsOverTcp(NetworkSocketTcp* tcp, const char* serverName);

// The OpenSSL connection of a socket made by createTlsFromTcp.
SSL* tlsConnectionOf(NetworkSocket* socket);

}  // namespace Detail
}  // namespace Xmpp
