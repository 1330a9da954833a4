/*
 * Makes a TCP socket with TLS for a port and address through one call to
 * network_socket_create_tls.
 */
#include "common/network_interface/src/tls_listener.h"

#include "common/network_socket/tls/network_socket_tls.h"

namespace NetworkInterfaceTls {

NetworkSocketTcp* createListener(uint16_t port, const IpAddress& address) {
    return network_socket_create_tls(port, address, nullptr);  // the default TLS context
}

}  // namespace NetworkInterfaceTls
