// Blocking UDP socket, the process-wide port table and range, port pairs.
#include <netinet/in.h>
#include <sys/socket.h>

#include <bitset>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "common/network_socket/network_socket.h"
#include "common/network_socket/src/socket_common.h"
#include "common/network_socket/src/socket_text.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_random.h"

using namespace NetworkSocketInternal;

namespace {

// Guards the port table and the range ("network_socket_udp_port_usage_mutex").
struct PortTable {
    // One mutex covers the table and the range, because choosing a pair reads and changes both in
    // one step.
    VnNamedMutex mutex{"network_socket_udp_port_usage_mutex"};
    std::bitset<65536> used VN_GUARDED_BY(mutex);
    uint32_t minimum VN_GUARDED_BY(mutex) = 0;
    uint32_t maximum VN_GUARDED_BY(mutex) = 0;
    // Where the next search starts. It stays there between calls, so successive pairs walk through
    // the range.
    uint32_t next VN_GUARDED_BY(mutex) = 0;
};
PortTable& portTable() {
    static PortTable table;
    return table;
}

// A thin layer over the holder that adds sender addresses, a count of successful sends for the
// log, and the table port to give back on release.
class NetworkSocketUdpImplementation final : public NetworkSocketUdp {
public:
    explicit NetworkSocketUdpImplementation(int fd) : m_holder(fd) {}

    uint16_t localPort() override { return m_holder.localPort(); }
    bool localAddress(IpAddress* address) override { return m_holder.localAddress(address); }
    // Closes the descriptor at once, but a port reserved in the table stays reserved until
    // release.
    void shutdown() override { m_holder.closeNow(); }
    void release() override {
        // Copied first because the member is gone once the record is destroyed. The port is given
        // back only after the descriptor is closed; otherwise another thread could choose it while
        // bind would still fail.
        int reserved = m_reservedPort;
        destroyRecord(this);
        if (reserved >= 0) network_socket_release_udp_port(static_cast<uint32_t>(reserved));
    }
    int descriptor() const override { return m_holder.fd(); }
    int send(const void* data, int length) override { return m_holder.send(data, length); }
    int receive(void* buffer, int size) override { return m_holder.receive(buffer, size); }
    bool setSendTimeout(uint32_t) override { return false; }
    bool setReceiveTimeout(uint32_t) override { return false; }
    int setDscp(int codePoint) override { return m_holder.setDscp(codePoint); }
    int setDscpV6(int codePoint) override { return m_holder.setDscpV6(codePoint); }

    int receiveFrom(void* buffer, int size, IpAddress* address, uint16_t* port) override {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        int rc = -1;
        // A negative size would turn into a huge unsigned one, so it skips the call and returns
        // -1.
        if (size >= 0) {
            int fd = m_holder.beginReceive();
            rc = static_cast<int>(::recvfrom(fd, buffer, static_cast<size_t>(size), 0,
                                             reinterpret_cast<sockaddr*>(&from), &length));
            m_holder.endReceive();
        }
        // Covers errors and empty datagrams alike: with a result of 0 the sender is not reported
        // either.
        if (rc <= 0) {
            if (address) ip_address_set_invalid(address);
            if (port) *port = 0;
            return rc;
        }
        IpAddress sender;
        uint16_t senderPort = 0;
        ip_address_from_sockaddr(&sender, &senderPort, reinterpret_cast<sockaddr*>(&from));
        if (address) *address = sender;
        if (port) *port = senderPort;
        return rc;
    }

    int sendTo(const void* data, int length, const IpAddress& address, uint16_t port,
               int flags) override {
        sockaddr_storage to{};
        ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&to), &address, port);
        socklen_t toLength = static_cast<socklen_t>(ip_address_sockaddr_length(&address));
        int rc = -1;
        // An address without a socket form has length 0 and is refused here with -1.
        if (length >= 0 && toLength != 0) {
            rc = static_cast<int>(::sendto(m_holder.fd(), data, static_cast<size_t>(length),
                                           flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                                           toLength));
        }
        if (rc == length) {
            m_successes++;
            return rc;
        }
        // Fetched before the address lookups and formatting below, which may overwrite errno.
        unsigned error = rc < 0 ? static_cast<unsigned>(lastError()) : 0u;
        IpAddress local;
        if (globals().logger) {
            AddressText to(address);
            // The local address is only extra information, so when it can't be found the line is
            // logged without it.
            if (m_holder.localAddress(&local)) {
                AddressText from(local);
                logInfo(
                    "UDP send to %s:%u (from %s:%u), send_rc=%d/%u (error %u, num_successes=%u)",
                    to.c_str(), port, from.c_str(), m_holder.localPort(), rc,
                    static_cast<unsigned>(length), error, m_successes);
            } else {
                logInfo("UDP send to %s:%u, send_rc=%d/%u (error %u, num_successes=%u)", to.c_str(),
                        port, rc, static_cast<unsigned>(length), error, m_successes);
            }
        }
        // The count covers successes since the last failure: after 500 good sends a failure logs
        // 500, and the next one in a row logs 0.
        m_successes = 0;
        return rc;
    }

    // Sends nothing; it fixes the peer that plain send uses and makes the system discard datagrams
    // from other senders.
    bool connect(const IpAddress& address, uint16_t port) override {
        sockaddr_storage to{};
        ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&to), &address, port);
        socklen_t length = static_cast<socklen_t>(ip_address_sockaddr_length(&address));
        return length != 0 &&
               ::connect(m_holder.fd(), reinterpret_cast<sockaddr*>(&to), length) == 0;
    }

    int setDontFragment(bool on) override {
        // With the first value the system refuses a datagram larger than the known path MTU
        // instead of splitting it; with the second it may be fragmented.
        int value = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
        return setsockopt(m_holder.fd(), IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value) == 0
                   ? 0
                   : -1;
    }
    NetworkSocketUdp* getUdpSocket() override { return this; }
    void setReservedPort(int port) override { m_reservedPort = port; }

    ~NetworkSocketUdpImplementation() override = default;

private:
    DescriptorHolder m_holder;
    uint32_t m_successes = 0;
    int m_reservedPort = -1;
};

}  // namespace

// Forgets all port reservations but keeps the configured range. The logger is a plain pointer, so
// call this before other threads use sockets. Records already allocated still go back to their own
// allocator.
void network_socket_initialise(MemoryAllocator* allocator, LoggingInterface* logger) {
    globals().allocator = allocator;
    globals().logger = logger;
    PortTable& table = portTable();
    VnNamedMutexLock lock(table.mutex);
    table.used.reset();
}

void network_socket_set_dual_stack(bool on) {
    globals().dualStack = on;
}
void network_socket_set_verbose_connect(bool on) {
    globals().verboseConnect = on;
}

// The difference is the number of live holders. Temporary ones made to close a descriptor count on
// both sides.
void network_socket_get_counts(uint32_t* created, uint32_t* destroyed) {
    if (created) *created = globals().holdersCreated;
    if (destroyed) *destroyed = globals().holdersDestroyed;
}

NetworkSocketUdp* network_socket_create_udp(uint16_t port, const IpAddress& address) {
    int fd = createBoundSocket(SOCK_DGRAM, address, port, "UDP");
    if (fd < 0) return nullptr;
    auto* socket = makeRecord<NetworkSocketUdpImplementation>("NetworkSocketUDP", fd);
    if (!socket) DescriptorHolder closer(fd);
    return socket;
}

// Lets the system choose one port and then tries its neighbour, so that first gets the even port
// and second the odd one above it. Getting 40001 leads to 40000, and getting 40002 leads to 40003.
// These ports are not entered in the port table.
bool network_socket_create_udp_pair(NetworkSocketUdp** first, NetworkSocketUdp** second,
                                    const IpAddress& address) {
    if (!first || !second) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        NetworkSocketUdp* socket = network_socket_create_udp(0, address);
        if (!socket) return false;
        uint16_t port = socket->localPort();
        NetworkSocketUdp* partner = nullptr;
        if (port & 1) {
            partner = network_socket_create_udp(static_cast<uint16_t>(port - 1), address);
            if (partner) {
                *first = partner;
                *second = socket;
                return true;
            }
        } else {
            partner = port < 65535
                          ? network_socket_create_udp(static_cast<uint16_t>(port + 1), address)
                          : nullptr;
            if (partner) {
                *first = socket;
                *second = partner;
                return true;
            }
        }
        // The neighbour was taken, so this socket is given up and another port is requested, for
        // at most 16 rounds.
        socket->release();
    }
    return false;
}

void network_socket_set_udp_port_range(uint16_t minimum, uint16_t maximum, bool randomStart) {
    PortTable& table = portTable();
    VnNamedMutexLock lock(table.mutex);
    table.minimum = minimum;
    table.maximum = maximum;
    table.next = minimum;
    // For 5000 to 5010 the offset is 2 times 0 to 4, so the search starts at an even distance
    // between 5000 and 5008. The last condition avoids a remainder by zero for ranges too small to
    // hold a choice.
    if (randomStart && maximum > minimum && (maximum - minimum) / 2 > 0) {
        table.next = minimum + 2 * (vn_random_u32() % ((maximum - minimum) / 2u));
    }
}

void network_socket_release_udp_port(uint32_t port) {
    // Also protects the bitset, whose reset throws for a position outside it.
    if (port >= 65536) return;
    PortTable& table = portTable();
    VnNamedMutexLock lock(table.mutex);
    table.used.reset(port);
}

bool network_socket_create_udp_pair_in_range(NetworkSocketUdp** first, NetworkSocketUdp** second,
                                             const IpAddress& address) {
    if (!first || !second) return false;
    PortTable& table = portTable();
    uint32_t attempts;
    {
        VnNamedMutexLock lock(table.mutex);
        if (table.maximum < table.minimum) return false;
        // Enough rounds for one lap through the range: 5000 to 5010 gives 6. With no range set,
        // both limits are 0 and the single round finds nothing.
        attempts = (table.maximum - table.minimum + 2) / 2;
    }
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        uint32_t candidate = 0;
        bool have = false;
        {
            VnNamedMutexLock lock(table.mutex);
            // Rounds up to an even port: 5001 becomes 5002, while 5000 stays.
            candidate = (table.next + 1) & ~1u;
            if (candidate + 1 <= table.maximum && candidate + 1 < 65536 && !table.used[candidate] &&
                !table.used[candidate + 1]) {
                // Both ports are marked before the mutex is let go, so another thread can't choose
                // them while the sockets are being created without it.
                table.used.set(candidate);
                table.used.set(candidate + 1);
                have = true;
            }
            // Moves on whether or not the pair was free, so a pair just released is not offered
            // again until the search has wrapped around.
            table.next += 2;
            if (table.next > table.maximum) table.next = table.minimum;
        }
        if (!have) continue;
        NetworkSocketUdp* a = network_socket_create_udp(static_cast<uint16_t>(candidate), address);
        NetworkSocketUdp* b =
            network_socket_create_udp(static_cast<uint16_t>(candidate + 1), address);
        if (a && b) {
            // From here on, each socket's release clears its own table entry.
            a->setReservedPort(static_cast<int>(candidate));
            b->setReservedPort(static_cast<int>(candidate + 1));
            *first = a;
            *second = b;
            return true;
        }
        // No reserved port has been set on these sockets, so release leaves the table alone and
        // both entries are cleared below, after the descriptors are closed. A program outside this
        // table may hold one of the ports, and the search then continues.
        if (a) a->release();
        if (b) b->release();
        VnNamedMutexLock lock(table.mutex);
        table.used.reset(candidate);
        table.used.reset(candidate + 1);
    }
    return false;
}
