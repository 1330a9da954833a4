// How the monitor makes a TLS listener (a TLS socket on the default context).
#pragma once

#include <cstdint>

#include "platform/ip_address/ip_address.h"

class NetworkSocketTcp;

namespace NetworkInterfaceTls {
NetworkSocketTcp* createListener(uint16_t port, const IpAddress& address);
}
