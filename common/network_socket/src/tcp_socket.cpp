// Blocking TCP socket. Sends go out in pieces of at most 1000 bytes.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/network_socket/network_socket.h"
#include "common/network_socket/src/socket_common.h"

using namespace NetworkSocketInternal;

namespace {

// A send of 2500 bytes makes calls of 1000, 1000 and 500 bytes if the platform takes each piece
// whole.
constexpr int kTcpSendPiece = 1000;

// Couples a descriptor holder with the peer address and a connected flag. The flag is set by a
// successful connect or by accept, and send depends on it; receive goes to the platform without
// checking it.
class NetworkSocketTcpImplementation final : public NetworkSocketTcp {
public:
    explicit NetworkSocketTcpImplementation(int fd) : m_holder(fd) {
        ip_address_set_invalid(&m_remote);
    }

    uint16_t localPort() override { return m_holder.localPort(); }
    bool localAddress(IpAddress* address) override { return m_holder.localAddress(address); }
    void shutdown() override { m_holder.shutdown(); }
    // Runs the destructor, whose holder closes the descriptor, and then frees the record, so the
    // pointer is dead after this call.
    void release() override { destroyRecord(this); }
    int descriptor() const override { return m_holder.fd(); }

    int send(const void* data, int length) override {
        if (!m_connected) {
            std::printf("Socket not yet connected for send\n");
            std::fflush(stdout);
            return -1;
        }
        const char* p = static_cast<const char*>(data);
        int remaining = length;
        // Advances by what the platform accepted, not by the piece size, so a short write is
        // continued from the right byte. A length of 0 skips the loop and returns 0.
        while (remaining > 0) {
            int rc = m_holder.send(p, std::min(remaining, kTcpSendPiece));
            if (rc <= 0) return rc;  // earlier pieces are not reported
            p += rc;
            remaining -= rc;
        }
        return length;
    }
    int receive(void* buffer, int size) override { return m_holder.receive(buffer, size); }
    bool setSendTimeout(uint32_t ms) override { return m_holder.setTimeout(true, ms); }
    bool setReceiveTimeout(uint32_t ms) override { return m_holder.setTimeout(false, ms); }
    int setDscp(int codePoint) override { return m_holder.setDscp(codePoint); }
    int setDscpV6(int codePoint) override { return m_holder.setDscpV6(codePoint); }

    bool connect(const IpAddress& address, uint16_t port) override {
        // A connected socket refuses a different address or port and keeps its recorded peer.
        if (m_connected && (!ip_address_equal(&address, &m_remote) || port != m_remotePort)) {
            std::printf("Already connected\n");
            std::fflush(stdout);
            return false;
        }
        // Stored before the attempt, so after a failure these hold the last target tried while
        // m_connected stays false.
        m_remote = address;
        m_remotePort = port;
        sockaddr_storage name{};
        ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&name), &address, port);
        socklen_t length = static_cast<socklen_t>(ip_address_sockaddr_length(&address));
        // A length of 0 means the address has no socket form; the platform is then not called and
        // the attempt counts as failed.
        if (length != 0 &&
            ::connect(m_holder.fd(), reinterpret_cast<sockaddr*>(&name), length) == 0) {
            m_connected = true;
            return true;
        }
        if (globals().verboseConnect) {
            std::printf("Connect failed %d\n", lastError());
            std::fflush(stdout);
        }
        return false;
    }

    bool listen(int backlog) override { return ::listen(m_holder.fd(), backlog) == 0; }

    // Waits for a connection and gives it a socket record with its own descriptor; the listening
    // socket stays usable for further calls. The caller must release the result. On failure the
    // output parameters are left untouched.
    NetworkSocketTcp* accept(IpAddress* address, uint16_t* port) override {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd =
            ::accept4(m_holder.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) return nullptr;
        auto* socket = makeRecord<NetworkSocketTcpImplementation>("NetworkSocketTcp", fd);
        if (!socket) {
            // Without a record nobody owns the descriptor, so a temporary holder shuts it down and
            // closes it at the end of this block.
            DescriptorHolder closer(fd);
            return nullptr;
        }
        ip_address_from_sockaddr(&socket->m_remote, &socket->m_remotePort,
                                 reinterpret_cast<sockaddr*>(&peer));
        // An accepted connection is already established, so send has to work without a call to
        // connect.
        socket->m_connected = true;
        if (address) *address = socket->m_remote;
        if (port) *port = socket->m_remotePort;
        return socket;
    }

    // After success the holder has -1, so releasing this socket no longer closes the descriptor;
    // that duty passes to the caller. On false the outputs are not written.
    bool handOver(int* fd, IpAddress* remote, uint16_t* remotePort, bool* connected) {
        if (m_holder.fd() < 0) return false;
        *fd = m_holder.take();
        *remote = m_remote;
        *remotePort = m_remotePort;
        *connected = m_connected;
        return true;
    }

    ~NetworkSocketTcpImplementation() override = default;

private:
    DescriptorHolder m_holder;
    IpAddress m_remote;
    uint16_t m_remotePort = 0;
    bool m_connected = false;
};

}  // namespace

bool NetworkSocketInternal::takeTcpDescriptor(NetworkSocketTcp* socket, int* fd, IpAddress* remote,
                                              uint16_t* remotePort, bool* connected) {
    // The cast gives null for a null pointer and for other implementations, such as a wrapper. The
    // class is local to this file, so the check has to live here.
    auto* tcp = dynamic_cast<NetworkSocketTcpImplementation*>(socket);
    return tcp && tcp->handOver(fd, remote, remotePort, connected);
}

// The result is bound but not connected; connect or listen comes next. With port 0 the system
// picks the port, and localPort tells which.
NetworkSocketTcp* network_socket_create_tcp(uint16_t port, const IpAddress& address) {
    int fd = createBoundSocket(SOCK_STREAM, address, port, "TCP");
    if (fd < 0) return nullptr;
    auto* socket = makeRecord<NetworkSocketTcpImplementation>("NetworkSocketTcp", fd);
    if (!socket) DescriptorHolder closer(fd);
    return socket;
}
