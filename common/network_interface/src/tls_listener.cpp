#include "common/network_interface/src/tls_listener.h"

namespace NetworkInterfaceTls {

// TLS listeners come with the TLS socket; until then the service retries and logs.
NetworkSocketTcp* createListener(uint16_t, const IpAddress&) {
    return nullptr;
}

}  // namespace NetworkInterfaceTls
