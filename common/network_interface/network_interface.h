// Local addresses with a few adapter facts, the adapter status history and
// report, and the per-address service monitor (a thread that polls the address
// list every 5 s and keeps configured TCP/TLS listeners and UDP sockets on every
// usable address).
//
// Threads: the list call and the report run on any thread; the status history
// has no lock (start-up and the address-change thread write it). Each monitor
// has a polling thread and one thread per active service; its calls take the
// monitor's mutex. Service callbacks come on the service threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ip_address/ip_address.h"

class MemoryAllocator;
class LoggingInterface;
class NetworkSocketTcp;
class TextWriter;

struct vn_local_address {
    char name[128];  // adapter's friendly name, UTF-8, NUL-terminated
    IpAddress address;
    bool isEthernet;
    bool isWifi;
    bool isTunnel;
};
bool vn_local_address_same(const vn_local_address& a, const vn_local_address& b);

// Answers the number of entries written; the preferred IPv4 index (0 when none
// qualifies) goes to preferredIndex when given.
uint32_t network_interface_get_local_addresses(vn_local_address* entries, uint32_t maximum,
                                               uint32_t* preferredIndex, int unused,
                                               LoggingInterface* logger);
// The first IPv4 address of the host's interfaces that is not loopback (the
// address on which ICE offers host candidates), invalid when there is none.
IpAddress network_interface_first_non_loopback_ipv4();
void network_interface_record_adapter_status();
void network_interface_dump_adapters(TextWriter* writer);  // writer may not be null
// Writes the same report into a text buffer (NUL-terminated); answers its length.
size_t network_interface_dump_adapters_to(char* buffer, size_t size);
// One-shot switch: the next enumeration drops non-loopback 10.x.x.x addresses.
void network_interface_set_disable_next(bool on);

// What a factory callback makes; released when its service stops.
class NetworkService {
public:
    virtual void release() = 0;

protected:
    virtual ~NetworkService() = default;
};

typedef NetworkService* (*NetworkServiceFactory)(void* user, const IpAddress& address,
                                                 uint16_t port, bool tls, int dscp);
// True when the callback has taken the socket; false lets the listener release it.
typedef bool (*NetworkAcceptCallback)(void* user, NetworkSocketTcp* socket, const IpAddress& peer,
                                      uint16_t peerPort);
typedef void (*NetworkUdpReceiveCallback)(void* user, const uint8_t* data, int length,
                                          const IpAddress& sender, uint16_t senderPort);

struct TcpServiceConfig {
    uint32_t port = 0;
    uint8_t tls = 0;
    NetworkServiceFactory factory = nullptr;
    void* factoryUser = nullptr;
    NetworkAcceptCallback accept = nullptr;
    void* acceptUser = nullptr;
    bool loopbackOnly = false;
    int dscpV4 = 0;
    int dscpV6 = 0;
};

struct UdpServiceConfig {
    uint32_t port = 0;
    NetworkUdpReceiveCallback receive = nullptr;
    void* receiveUser = nullptr;
    int dscpV4 = 0;
    int dscpV6 = 0;
};

struct NetworkInterfaceMonitorState;
struct NetworkInterfaceMonitor {
    NetworkInterfaceMonitorState* state = nullptr;  // owned; made by init
};

void network_interface_monitor_init(NetworkInterfaceMonitor* monitor, MemoryAllocator* allocator,
                                    LoggingInterface* logger, bool useIpv6);
void network_interface_monitor_start(NetworkInterfaceMonitor* monitor);
void network_interface_monitor_set_tcp_services(NetworkInterfaceMonitor* monitor,
                                                const TcpServiceConfig* configs, uint32_t count);
void network_interface_monitor_set_udp_services(NetworkInterfaceMonitor* monitor,
                                                const UdpServiceConfig* configs, uint32_t count);
uint32_t network_interface_monitor_get_addresses(NetworkInterfaceMonitor* monitor,
                                                 vn_local_address* entries, uint32_t maximum);
uint32_t network_interface_monitor_get_ip_addresses(NetworkInterfaceMonitor* monitor,
                                                    IpAddress* addresses, uint32_t maximum);
bool network_interface_monitor_send_udp(NetworkInterfaceMonitor* monitor, const void* data,
                                        int length, const IpAddress& destination,
                                        uint16_t destinationPort, const IpAddress* localAddress);
// Tests: poll interval (default 5000 ms) and a count of address-list changes seen.
void network_interface_monitor_set_poll_interval(NetworkInterfaceMonitor* monitor, uint32_t ms);
uint32_t network_interface_monitor_change_count(NetworkInterfaceMonitor* monitor);
uint32_t network_interface_monitor_service_count(NetworkInterfaceMonitor* monitor, bool tcp);
// Stops the thread and every service and frees the state (not from a callback).
void network_interface_monitor_destroy(NetworkInterfaceMonitor* monitor);
