// The simulated bridge's probe ports: an answering port answers a STUN
// binding request with the sender's own address under the request's
// transaction id and drops anything else; a silent port never answers; the
// scenario's hosts become ports of the responder or stay as written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/stun/stun_message.h"
#include "tools/local-service/bridge_sim/probe_responder.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace BridgeSim;

// A loopback UDP socket of the test's own.
class Peer {
public:
    Peer() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Peer() { close(m_fd); }
    bool send(uint16_t to, const uint8_t* data, size_t length) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        return sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(length);
    }
    // The next datagram and its sender's port; empty when none came within
    // the (generous, failure-only) deadline.
    std::vector<uint8_t> receive(uint16_t* fromPort, int deadlineMs = 10000) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, deadlineMs) != 1) return {};
        uint8_t buffer[1500];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) return {};
        *fromPort = ntohs(from.sin_port);
        return std::vector<uint8_t>(buffer, buffer + n);
    }
    bool nothingWaiting() {
        uint8_t b;
        return recv(m_fd, &b, 1, MSG_DONTWAIT) < 0;
    }
    uint16_t port = 0;

private:
    int m_fd = -1;
};

void bindingRequest(Ice::StunMessage* m, uint8_t id[16]) {
    Ice::stunNewTransactionId(id);
    ASSERT_TRUE(m->begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, id, 0, 0));
    ASSERT_TRUE(m->finish());
}

TEST(ProbeResponder, AnswersBindingRequestsOnlyOnItsAnsweringPorts) {
    vn_random_initialise();  // for the transaction ids
    ProbeResponder responder;
    std::string error;
    const uint16_t silent = responder.open(false, &error);
    const uint16_t answering = responder.open(true, &error);
    ASSERT_NE(0, silent) << error;
    ASSERT_NE(0, answering) << error;
    ASSERT_TRUE(responder.start());

    Peer peer;
    uint8_t id[16];
    Ice::StunMessage request;
    bindingRequest(&request, id);
    // In this order: to the silent port, then garbage and then the request
    // to the answering port. Only the request is answered.
    ASSERT_TRUE(peer.send(silent, request.frame(), request.frameLength()));
    const uint8_t garbage[] = "not a probe";
    ASSERT_TRUE(peer.send(answering, garbage, sizeof garbage));
    uint8_t otherId[16];
    Ice::StunMessage indication;
    Ice::stunNewTransactionId(otherId);
    ASSERT_TRUE(
        indication.begin(Ice::STUN_CLASS_INDICATION, Ice::STUN_METHOD_BINDING, otherId, 0, 0));
    ASSERT_TRUE(indication.finish());
    ASSERT_TRUE(peer.send(answering, indication.frame(), indication.frameLength()));
    ASSERT_TRUE(peer.send(answering, request.frame(), request.frameLength()));

    uint16_t from = 0;
    const std::vector<uint8_t> answer = peer.receive(&from);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answering, from);
    Ice::StunMessage response;
    ASSERT_TRUE(response.parse(answer.data(), answer.size(), 0));
    EXPECT_EQ(Ice::STUN_CLASS_SUCCESS, response.messageClass());
    EXPECT_EQ(Ice::STUN_METHOD_BINDING, response.method());
    EXPECT_TRUE(response.matchesTransactionId(id + 4));
    IpAddress mapped;
    uint16_t mappedPort = 0;
    ASSERT_TRUE(
        response.getXorAddressAttribute(Ice::STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &mappedPort));
    EXPECT_TRUE(ip_address_is_loopback(&mapped));
    EXPECT_EQ(peer.port, mappedPort);
    // The datagrams went in order: the three before were dropped, and the
    // silent port is never read at all.
    EXPECT_TRUE(TestSupport::waitFor([&] { return responder.answered() >= 1; }));
    EXPECT_EQ(1u, responder.answered());
    EXPECT_TRUE(peer.nothingWaiting());
}

TEST(ProbeResponder, ScenarioHostsBecomeItsPortsOrStayAsWritten) {
    ScenarioPreHello preHello;
    preHello.hosts.resize(3);
    preHello.hosts[0].kind = ScenarioHost::HOST_REACHABLE;
    preHello.hosts[1].kind = ScenarioHost::HOST_FIXED;
    ASSERT_TRUE(ip_address_parse(&preHello.hosts[1].address, "192.0.2.7", 9));
    preHello.hosts[1].port = 5004;
    preHello.hosts[2].kind = ScenarioHost::HOST_UNREACHABLE;
    ProbeResponder responder;
    std::vector<VnManagementClientMessages::PreHelloHost> hosts;
    std::string error;
    ASSERT_TRUE(preHelloHosts(preHello, &responder, &hosts, &error)) << error;
    ASSERT_EQ(3u, hosts.size());
    const size_t kProbed[] = {0, 2};
    for (size_t i : kProbed) {
        EXPECT_TRUE(ip_address_is_loopback(&hosts[i].address)) << i;
        EXPECT_NE(0, hosts[i].port) << i;
    }
    EXPECT_NE(hosts[0].port, hosts[2].port);
    EXPECT_TRUE(ip_address_equal(&preHello.hosts[1].address, &hosts[1].address));
    EXPECT_EQ(5004, hosts[1].port);
}

}  // namespace
