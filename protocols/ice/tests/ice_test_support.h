// Helpers shared by the ICE tests: a clock the test moves by hand, literal
// addresses, a loopback STUN client and a sink for an in-test server's
// answers (signed requests of any size: stun_test_support.h).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ip_address/ip_address.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/tests/stun_test_support.h"

namespace IceTest {

using StunTest::signedBindingRequest;

// Time stands still until the test moves `now`.
class FakeClock final : public Ice::Clock {
public:
    explicit FakeClock(uint64_t startMs) : now(startMs) {}
    uint64_t nowMs() override { return now; }
    uint64_t now;
};

// The address a literal names; the test fails when it names none.
inline IpAddress v4(const char* text) {
    IpAddress address;
    EXPECT_TRUE(ip_address_parse(&address, text, std::strlen(text)));
    return address;
}

// A UDP socket on 127.0.0.1 that sends requests to one server and waits for
// the answer with the same transaction id.
class LoopbackClient {
public:
    explicit LoopbackClient(uint16_t serverPort) : m_serverPort(serverPort) {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t size = sizeof local;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        m_port = ntohs(local.sin_port);
    }
    ~LoopbackClient() { close(m_fd); }
    uint16_t port() const { return m_port; }

    // The answer's bytes, empty when none came within the deadline.
    std::vector<uint8_t> exchange(const Ice::StunMessage& request) {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(m_serverPort);
        sendto(m_fd, request.frame(), request.frameLength(), 0,
               reinterpret_cast<sockaddr*>(&server), sizeof server);
        uint8_t id[16];
        request.getTransactionId(id);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            std::vector<uint8_t> answer(65536);
            ssize_t n = recv(m_fd, answer.data(), answer.size(), 0);
            if (n < 20 || std::memcmp(answer.data() + 4, id, 16) != 0) continue;
            answer.resize(size_t(n));
            return answer;
        }
        return {};
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    uint16_t m_serverPort;
};

// Keeps what an in-test server answers.
class Replies final : public Ice::ComponentOwner {
public:
    bool sendPacket(const uint8_t* data, size_t length, const IpAddress&, uint16_t,
                    const IpAddress&, uint16_t) override {
        last.assign(data, data + length);
        return true;
    }
    std::vector<uint8_t> last;
};

}  // namespace IceTest
