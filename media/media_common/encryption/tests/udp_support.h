// Loopback UDP socket for the interop tests: bound to 127.0.0.1 on a free
// port, with a receive timeout so that a silent peer cannot hang a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RtpTest {

class UdpSocket {
public:
    UdpSocket();  // binds 127.0.0.1:0 (even port pairs are not needed here)
    explicit UdpSocket(int port);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    bool ok() const { return m_fd >= 0; }
    int port() const { return m_port; }
    // Bytes received, 0 on timeout, -1 on error.
    int receive(std::vector<uint8_t>* out, int timeout_ms);
    bool sendTo(int port, const uint8_t* data, size_t length);

private:
    int m_fd = -1;
    int m_port = 0;
};

// A free even UDP port p on 127.0.0.1 with p + 1 free too (RTP and RTCP).
int freeUdpPortPair();

}  // namespace RtpTest
