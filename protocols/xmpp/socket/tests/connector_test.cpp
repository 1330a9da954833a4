// The connector's decisions, with no network: which address comes next and
// how an attempt fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/xmpp/socket/src/connector.h"
#include "protocols/xmpp/xmpp_network.h"

namespace {

IpAddress v4(const char* text) {
    IpAddress a;
    // A mistyped literal fails the test here rather than showing up later as a wrong address
    // order.
    EXPECT_TRUE(ip_address_parse(&a, text, std::strlen(text)));
    return a;
}

uint32_t firstDraw(void*) {
    return 0;  // the first record of each priority wins the weighted draw
}

// Takes every remaining address as "address:port" text, so one comparison checks both the order
// and the count. It uses up the connector's candidates, which is why failureReason is asked
// afterwards.
std::vector<std::string> drain(Xmpp::Connector& c) {
    std::vector<std::string> out;
    IpAddress a;
    uint16_t port = 0;
    while (c.next(&a, &port)) {
        char text[64];
        size_t n = ip_address_to_string(text, sizeof text, &a);
        out.push_back(std::string(text, n) + ":" + std::to_string(port));
    }
    return out;
}

TEST(Connector, LiteralAddressNeedsNoLookup) {
    Xmpp::Connector c;
    c.setServer("127.0.0.1", 5222);
    EXPECT_EQ(c.begin(), Xmpp::Connector::Lookup::None);
    // A literal address is ready straight after begin, with no lookupEnded call.
    EXPECT_TRUE(c.lookupDone());
    EXPECT_EQ(drain(c), std::vector<std::string>{"127.0.0.1:5222"});
    // There was an address to try, so running out of them reads as a refused connection, not a
    // lookup problem.
    EXPECT_EQ(c.failureReason(), Xmpp::DISCONNECT_CONNECTION_REFUSED);
}

TEST(Connector, SrvRecordsAreTriedByPriorityAndEveryAddressInTurn) {
    Xmpp::Connector c;
    c.setServerSrv("example.test", 1);
    ASSERT_EQ(c.begin(), Xmpp::Connector::Lookup::Srv);
    EXPECT_STREQ(c.lookupName(), "_xmpp-client._tcp.example.test\n");
    // The less preferred record is added first, so the expected order can only come from sorting
    // by priority: 10 before 20, although 20 arrived earlier.
    Dns::SrvRecord low, high;
    low.priority = 20;
    low.port = 5223;
    low.addresses[0] = v4("10.0.0.3");
    low.count = 1;
    high.priority = 10;
    high.port = 5222;
    high.addresses[0] = v4("10.0.0.1");
    high.addresses[1] = v4("10.0.0.2");
    high.count = 2;
    EXPECT_TRUE(c.addSrvResult(low));
    EXPECT_TRUE(c.addSrvResult(high));
    IpAddress a;
    uint16_t port;
    EXPECT_FALSE(c.next(&a, &port));  // nothing before the lookup has ended
    c.lookupEnded(false, firstDraw, nullptr);
    EXPECT_FALSE(c.addSrvResult(low));  // late results are dropped
    EXPECT_EQ(drain(c),
              (std::vector<std::string>{"10.0.0.1:5222", "10.0.0.2:5222", "10.0.0.3:5223"}));
    EXPECT_EQ(c.failureReason(), Xmpp::DISCONNECT_CONNECTION_REFUSED);
    EXPECT_FALSE(c.noAddresses());
}

// The reason depends on whether the lookup timed out and whether it gave any address. One address
// is enough to turn even a timed-out lookup into a refused connection.
TEST(Connector, HowAnAttemptWithoutAddressesFails) {
    struct Case {
        const char* name;
        bool timedOut;
        bool result;
        uint32_t reason;
        bool noAddresses;
    } cases[] = {
        {"no records", false, false, Xmpp::DISCONNECT_NO_DNS_RECORDS, true},
        {"timed out empty", true, false, Xmpp::DISCONNECT_LOOKUP_FAILED, false},
        {"timed out with a result", true, true, Xmpp::DISCONNECT_CONNECTION_REFUSED, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Xmpp::Connector c;
        c.setServer("xmpp.example.test", 5222);
        ASSERT_EQ(c.begin(), Xmpp::Connector::Lookup::Address);
        if (k.result) c.addAddressResult(v4("10.0.0.9"));
        c.lookupEnded(k.timedOut, firstDraw, nullptr);
        // The candidates are used up first, as a transport would do before asking why the attempt
        // failed.
        drain(c);
        EXPECT_EQ(c.failureReason(), k.reason);
        EXPECT_EQ(c.noAddresses(), k.noAddresses);
    }
}

TEST(Connector, ResultsBeyondTheCapAreDroppedAndANewAttemptStartsClean) {
    Xmpp::Connector c;
    c.setServer("xmpp.example.test", 5222);
    c.begin();
    // The same address each time: duplicates are kept and count towards the cap.
    for (uint32_t i = 0; i < Xmpp::Connector::kMaxResults; ++i)
        EXPECT_TRUE(c.addAddressResult(v4("10.0.0.1")));
    EXPECT_FALSE(c.addAddressResult(v4("10.0.0.2")));
    c.lookupEnded(false, firstDraw, nullptr);
    // The refused extra address must not appear, so the count is exactly the cap.
    EXPECT_EQ(drain(c).size(), Xmpp::Connector::kMaxResults);
    // A second begin forgets the first attempt's addresses and its finished lookup. An empty
    // lookup then gives the no-records reason, not the refused one left from before.
    c.begin();
    EXPECT_FALSE(c.lookupDone());
    c.lookupEnded(false, firstDraw, nullptr);
    EXPECT_TRUE(drain(c).empty());
    EXPECT_EQ(c.failureReason(), Xmpp::DISCONNECT_NO_DNS_RECORDS);
}

}  // namespace
