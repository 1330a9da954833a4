/*
 * Gives tests a UDP socket on the loopback address, with the port either requested or picked by
 * the system. A socket that could not be opened or bound keeps a negative descriptor, so callers
 * check that state before using it.
 */
#include "media/media_common/encryption/tests/udp_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace RtpTest {

UdpSocket::UdpSocket() : UdpSocket(0) {}

UdpSocket::UdpSocket(int port) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0) {
        return;
    }
    // Asks for 8 MiB, so a whole burst can queue while the test is still waiting for the sending
    // program. The result is not checked, as the system may grant less.
    int size = 8 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(m_fd);
        // Marks the socket as failed and keeps the destructor from closing the descriptor twice.
        m_fd = -1;
        return;
    }
    socklen_t len = sizeof(a);
    // With port 0 the system picks the port, so the real number has to be read back.
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
}

UdpSocket::~UdpSocket() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int UdpSocket::receive(std::vector<uint8_t>* out, int timeout_ms) {
    pollfd p{m_fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) {
        return r;
    }
    // Larger than any UDP datagram, so nothing is cut off; the vector then shrinks to the received
    // size.
    out->resize(65536);
    ssize_t n = recv(m_fd, out->data(), out->size(), 0);
    if (n < 0) {
        return -1;
    }
    out->resize(static_cast<size_t>(n));
    return static_cast<int>(n);
}

bool UdpSocket::sendTo(int port, const uint8_t* data, size_t length) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
           static_cast<ssize_t>(length);
}

int freeUdpPortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        UdpSocket probe;
        if (!probe.ok()) {
            return 0;
        }
        int p = probe.port() & ~1;
        if (p < 1024) {
            continue;
        }
        if (p != probe.port()) {
            UdpSocket even(p);
            UdpSocket odd(p + 1);
            if (even.ok() && odd.ok()) {
                return p;
            }
        } else {
            // The probe still holds the even port p, so p + 1 is the one left to test. All sockets
            // close on return, so the caller should bind soon.
            UdpSocket odd(p + 1);
            if (odd.ok()) {
                return p;
            }
        }
    }
    return 0;
}

}  // namespace RtpTest
