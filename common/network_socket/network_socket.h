// Blocking TCP and UDP sockets, the process-wide UDP port table and range,
// RTP/RTCP-style port pairs and a wait over several UDP sockets.
//
// Ownership: every socket comes from a create function and is given back with
// release(); nobody deletes a socket. A socket is used by one thread at a time,
// except that another thread may call shutdown() to break a blocking receive,
// accept or connect. The port table and range are guarded by
// "network_socket_udp_port_usage_mutex"; the factories may run on any thread.
// network_socket_initialise() runs once before the first socket is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ip_address/ip_address.h"

class MemoryAllocator;
class LoggingInterface;

class NetworkSocket {
public:
    virtual uint16_t localPort() = 0;                   // 0 when unknown
    virtual bool localAddress(IpAddress* address) = 0;  // false when unknown
    virtual void shutdown() = 0;
    virtual void release() = 0;                          // destroys the socket
    virtual int send(const void* data, int length) = 0;  // bytes sent, 0 or -1
    virtual int receive(void* buffer, int size) = 0;     // bytes received, 0 or -1
    virtual bool setNonBlocking() { return false; }
    virtual bool setSendTimeout(uint32_t milliseconds) = 0;
    virtual bool setReceiveTimeout(uint32_t milliseconds) = 0;
    virtual int receiveBufferSize() { return -1; }
    virtual int sendBufferSize() { return -1; }
    virtual bool setReceiveBufferSize(int) { return false; }
    virtual bool setSendBufferSize(int) { return false; }
    virtual int setDscp(int codePoint) = 0;    // 0 on success (IPv4 TOS byte)
    virtual int setDscpV6(int codePoint) = 0;  // 0 on success (IPv6 traffic class)

    // The platform descriptor, -1 when none. For the wait and for tests.
    virtual int descriptor() const = 0;

protected:
    virtual ~NetworkSocket() = default;
};

class NetworkSocketTcp : public NetworkSocket {
public:
    virtual bool connect(const IpAddress& address, uint16_t port) = 0;
    virtual bool listen(int backlog) = 0;
    // A new connected socket of the same kind, or null. Outputs may be null.
    virtual NetworkSocketTcp* accept(IpAddress* address, uint16_t* port) = 0;
};

class NetworkSocketUdp : public NetworkSocket {
public:
    // Length received; on 0 or less the outputs become invalid address / port 0.
    virtual int receiveFrom(void* buffer, int size, IpAddress* address, uint16_t* port) = 0;
    virtual int sendTo(const void* data, int length, const IpAddress& address, uint16_t port,
                       int flags) = 0;
    virtual bool connect(const IpAddress& address, uint16_t port) = 0;
    virtual int setDontFragment(bool on) = 0;  // 0 on success
    // The socket that really owns a descriptor (the impairment socket answers its inner one).
    virtual NetworkSocketUdp* getUdpSocket() = 0;
    // The range port this socket holds; cleared from the port table by release().
    virtual void setReservedPort(int port) = 0;
};

// Stores the allocator (null = the heap) and the logger (may be null), clears
// the port table. Call once at start-up.
void network_socket_initialise(MemoryAllocator* allocator, LoggingInterface* logger);

NetworkSocketTcp* network_socket_create_tcp(uint16_t port, const IpAddress& address);
NetworkSocketUdp* network_socket_create_udp(uint16_t port, const IpAddress& address);

// Two UDP sockets on adjacent ports: the even one in first, the odd one in second.
bool network_socket_create_udp_pair(NetworkSocketUdp** first, NetworkSocketUdp** second,
                                    const IpAddress& address);
void network_socket_set_udp_port_range(uint16_t minimum, uint16_t maximum, bool randomStart);
// Like the pair above, from the configured range, both ports reserved until released.
bool network_socket_create_udp_pair_in_range(NetworkSocketUdp** first, NetworkSocketUdp** second,
                                             const IpAddress& address);
void network_socket_release_udp_port(uint32_t port);

void network_socket_set_dual_stack(bool on);
void network_socket_set_verbose_connect(bool on);
void network_socket_get_counts(uint32_t* created, uint32_t* destroyed);

// Blocks until at least one socket is readable; writes the readable ones (in the
// given order, up to maximumReady) to ready and answers how many; negative on
// error, -1 for a count of 0. Any number of sockets may be given.
int network_socket_udp_select(NetworkSocketUdp* const* sockets, int count, NetworkSocketUdp** ready,
                              int maximumReady);
// The same with a time-out in ms (-1 = none); 0 when it passes. For threads
// that must also notice a stop request.
int network_socket_udp_select_timeout(NetworkSocketUdp* const* sockets, int count,
                                      NetworkSocketUdp** ready, int maximumReady, int timeoutMs);
