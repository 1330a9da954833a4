// TLS over an already connected TCP socket, for STARTTLS. The socket layer
// has no TLS socket yet, so the transport keeps this small adapter: it takes
// the TCP socket's connection over (a duplicate of its descriptor), runs the
// client handshake and then reads and writes through OpenSSL.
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

// Runs the client handshake on a connected descriptor (the caller's copy of
// the TCP socket's) with the default TLS context, sending serverName as SNI
// unless it is an address literal. On success the new socket owns the
// descriptor; on failure (logged) the caller keeps it and the answer is null.
NetworkSocket* createTlsOnDescriptor(int descriptor, const char* serverName);

// The OpenSSL connection of a socket made by createTlsFromTcp.
SSL* tlsConnectionOf(NetworkSocket* socket);

}  // namespace Detail
}  // namespace Xmpp
