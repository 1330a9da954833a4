// Transport behaviour that needs no XMPP server: candidate order and the
// DNS path against a server that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "protocols/xmpp/socket/socket_network.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/dns_setting.h"
#include "tools/test_support/wait_for.h"

namespace {

// Checks how the client picks where to connect: the ordering of SRV records, with a scripted draw
// in place of randomness, and the way from connect to the down event when DNS stays silent or is
// not needed. The ordering tests build their input with a helper that repeats the last address
// byte as the port, so a record can be recognised after it has moved. The connection tests point
// the DNS setting at a mute loopback socket, capture stdout around connect, wait for the down
// event and only then judge the reason and the logged text.
Dns::SrvRecord record(uint8_t lastByte, uint16_t priority, uint16_t weight) {
    Dns::SrvRecord r;
    const uint8_t bytes[4] = {127, 0, 0, lastByte};
    ip_address_set_v4(&r.addresses[0], bytes);
    r.count = 1;
    r.port = lastByte;
    r.priority = priority;
    r.weight = weight;
    return r;
}

// Returns the counter behind context and then advances it, so the draws within one ordering run
// are consecutive: starting from 5 they give 5, 6, 7. The counter must outlive the ordering call.
uint32_t counterDraw(void* context) {
    return (*static_cast<uint32_t*>(context))++;
}

TEST(SrvOrder, LowerPriorityFirstAndWeightDecidesWithinPriority) {
    // Every draw value 0..100 once: the weight-100 record must come first for
    // exactly 100 of the 101 values, the priority-10 record always last.
    int heavyFirst = 0;
    for (uint32_t draw = 0; draw < 101; ++draw) {
        Dns::SrvRecord records[3] = {record(1, 10, 0), record(2, 5, 100), record(3, 5, 0)};
        uint32_t next = draw;
        Xmpp::orderSrvRecords(records, 3, counterDraw, &next);
        EXPECT_EQ(records[2].port, 1);
        EXPECT_EQ(records[0].priority, 5);
        EXPECT_EQ(records[1].priority, 5);
        if (records[0].port == 2) ++heavyFirst;
    }
    // The weights at priority 5 add up to 100, so the 101 draws leave exactly one that puts the
    // weight-0 record first.
    EXPECT_EQ(heavyFirst, 100);
}

TEST(SrvOrder, ZeroWeightsComeOutInEveryOrder) {
    // Indexed by port, which runs from 1 to 3 here; slot 0 stays unused.
    bool firstSeen[4] = {};
    for (uint32_t draw = 0; draw < 12; ++draw) {
        Dns::SrvRecord records[3] = {record(1, 0, 0), record(2, 0, 0), record(3, 0, 0)};
        uint32_t next = draw;
        Xmpp::orderSrvRecords(records, 3, counterDraw, &next);
        firstSeen[records[0].port] = true;
        // Three different ports in three places show that the reordering neither lost nor
        // duplicated a record.
        EXPECT_NE(records[0].port, records[1].port);
        EXPECT_NE(records[1].port, records[2].port);
        EXPECT_NE(records[0].port, records[2].port);
    }
    EXPECT_TRUE(firstSeen[1] && firstSeen[2] && firstSeen[3]);
}

TEST(SrvOrder, ServiceNamesOfTheThreeKinds) {
    EXPECT_STREQ(Xmpp::srvServiceName(1), "_xmpp-client._tcp");
    EXPECT_STREQ(Xmpp::srvServiceName(2), "_xmpp-server._tcp");
    EXPECT_STREQ(Xmpp::srvServiceName(3), "_xmpp-component._tcp");
    EXPECT_EQ(Xmpp::srvServiceName(0), nullptr);
    EXPECT_EQ(Xmpp::srvServiceName(4), nullptr);
}

// A UDP socket on loopback that takes DNS queries and never answers.
class SilentDns {
public:
    // The address starts zeroed, so bind asks for port 0 and the kernel picks a free one, which
    // getsockname then reads back.
    SilentDns() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~SilentDns() { close(m_fd); }
    int port() const { return m_port; }
    // True when a query arrives in time.
    bool waitForQuery(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout and a poll error both count as no query. With a timeout of 0 this only looks
        // at what is already queued.
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[512];
        // Takes the datagram out of the queue, so a later call reports a further query and not
        // this one again.
        return recv(m_fd, buffer, sizeof buffer, 0) > 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(SocketNetwork, DisconnectDuringDnsWaitEndsWithoutConnecting) {
    SilentDns dns;
    // Declared after dns and so destroyed before it: the setting's scope ends while the port is
    // still open.
    TestSupport::ScopedDnsServer dnsServer(TestSupport::loopbackDnsServer(dns.port()));
    XmppTest::TestClient client;
    client.configure("alice@example.test", "alicepass");
    testing::internal::CaptureStdout();
    client->connect(true);
    // Seeing the query proves that the lookup is under way, so the disconnect below lands in the
    // DNS wait and not before it.
    ASSERT_TRUE(dns.waitForQuery(10000));
    client->disconnect();
    uint32_t reason = 99;
    ASSERT_TRUE(client.events.waitDown(&reason, 10000));
    std::string out = testing::internal::GetCapturedStdout();
    // The stream was being closed on purpose: an orderly end.
    EXPECT_EQ(reason, Xmpp::DISCONNECT_ORDERLY);
    EXPECT_NE(out.find("No DNS SRV records for _xmpp-client._tcp.example.test\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Attempting XMPP connection"), std::string::npos) << out;
}

TEST(SocketNetwork, LiteralAddressMakesNoDnsQuery) {
    SilentDns dns;
    TestSupport::ScopedDnsServer dnsServer(TestSupport::loopbackDnsServer(dns.port()));
    int closedPort = 0;
    {
        // A port that was free a moment ago refuses the connection.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        closedPort = ntohs(a.sin_port);
        close(fd);
    }
    XmppTest::TestClient client;
    client.configure("alice@example.test", "alicepass", "127.0.0.1",
                     static_cast<uint16_t>(closedPort));
    testing::internal::CaptureStdout();
    client->connect(true);
    uint32_t reason = 99;
    ASSERT_TRUE(client.events.waitDown(&reason, 10000));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reason, Xmpp::DISCONNECT_CONNECTION_REFUSED);
    // The attempt is over once the down event has come, so a query sent during it would already be
    // queued and no waiting is needed.
    EXPECT_FALSE(dns.waitForQuery(0));
    // One attempt, to the literal address.
    std::string attempt = "Attempting XMPP connection to 127.0.0.1:" + std::to_string(closedPort);
    size_t first = out.find(attempt);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(attempt, first + 1), std::string::npos) << out;
}

}  // namespace
