// The resolver against a real DNS server (dnsmasq) started on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/dns_resolver/dns_resolver.h"
#include "common/dns_resolver/tests/dns_test_support.h"
#include "common/network_socket/network_socket.h"
#include "tools/test_support/dns_setting.h"
#include "tools/test_support/dnsmasq_service.h"
#include "tools/test_support/wait_for.h"

using namespace DnsTest;

namespace {

// One dnsmasq process serves the whole suite, so the tests share its records and must not depend
// on changing them. Each test makes its own resolver.
class DnsResolverDnsmasqTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        network_socket_initialise(nullptr, nullptr);
        s_dns = new TestSupport::DnsmasqService;
        // A failed start is only noted here; SetUp then reports the text in every test. A fatal
        // failure in SetUp keeps the test body from running, so no test goes on to query a server
        // that is not there.
        if (!s_dns->start({
                "host-record=xmpp1.example.test,127.0.0.11",
                "host-record=xmpp2.example.test,127.0.0.12,::12",
                "host-record=xmpp3.example.test,127.0.0.13",
                "srv-host=_xmpp-client._tcp.example.test,xmpp1.example.test,5222,10,60",
                "srv-host=_xmpp-client._tcp.example.test,xmpp2.example.test,5223,10,40",
                "srv-host=_xmpp-client._tcp.example.test,xmpp3.example.test,5224,20,0",
                "cname=alias1.example.test,alias2.example.test",
                "cname=alias2.example.test,xmpp1.example.test",
                "txt-record=_vn.example.test,\"v=1\"",
                "txt-record=_vn.example.test,\"V=2\"",
                "txt-record=_vn.example.test,\"vx=3\"",
            })) {
            s_error = s_dns->error();
        }
    }
    static void TearDownTestSuite() {
        delete s_dns;
        s_dns = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

    static Dns::ResolverConfig config() {
        Dns::ResolverConfig c;
        c.servers[0].address = v4(127, 0, 0, 1);
        // Read at each call, since the port belongs to the running service; config() is therefore
        // usable only after SetUpTestSuite.
        c.servers[0].port = static_cast<uint16_t>(s_dns->port());
        c.serverCount = 1;
        return c;
    }

    static TestSupport::DnsmasqService* s_dns;
    static std::string s_error;
};
TestSupport::DnsmasqService* DnsResolverDnsmasqTest::s_dns = nullptr;
std::string DnsResolverDnsmasqTest::s_error;

TEST_F(DnsResolverDnsmasqTest, AddressLookupsOfEachKind) {
    // xmpp2 has both an IPv4 and an IPv6 address, so asking for AAAA alone must leave the IPv4 one
    // out, and ADDRESS_ANY must bring both. The expected lists are in the sorted order that
    // addresses() returns. The mixed-case name must find the same record as the lower-case one.
    struct Case {
        const char* host;
        int kind;
        std::vector<std::string> expected;
    } cases[] = {
        {"xmpp1.example.test", Dns::ADDRESS_A, {"127.0.0.11"}},
        {"xmpp2.example.test", Dns::ADDRESS_AAAA, {"::12"}},
        {"xmpp2.example.test", Dns::ADDRESS_ANY, {"127.0.0.12", "::12"}},
        {"XMPP1.Example.Test", Dns::ADDRESS_A, {"127.0.0.11"}},
    };
    auto resolver = Dns::createAsyncDnsResolver(config());
    for (const Case& c : cases) {
        // A new client for each case, while the resolver is reused: this also shows that a
        // finished lookup leaves the resolver fit for the next one.
        RecordingClient client;
        ASSERT_TRUE(resolver->lookupAddress(&client, c.host, c.kind, 5000)) << c.host;
        ASSERT_TRUE(client.waitEnded(kWaitMs)) << c.host;
        EXPECT_EQ(client.completions(), 1) << c.host;
        EXPECT_EQ(client.addresses(), c.expected) << c.host << " kind " << c.kind;
    }
}

// alias1 leads to alias2 and that to xmpp1, two hops in all. However the answers are divided, the
// client must see one completion and the final address once.
TEST_F(DnsResolverDnsmasqTest, CnameChainIsFollowedToTheAddress) {
    auto resolver = Dns::createAsyncDnsResolver(config());
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupAddress(&client, "alias1.example.test", Dns::ADDRESS_A, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    EXPECT_EQ(client.completions(), 1);
    EXPECT_EQ(client.failures(), 0);
    EXPECT_EQ(client.addresses(), std::vector<std::string>{"127.0.0.11"});
}

TEST_F(DnsResolverDnsmasqTest, NameThatDoesNotExistCompletesWithoutAddresses) {
    auto resolver = Dns::createAsyncDnsResolver(config());
    RecordingClient client;
    ASSERT_TRUE(
        resolver->lookupAddress(&client, "nothing-here.example.test", Dns::ADDRESS_A, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    // An answer saying that the name does not exist is still an answer, so the lookup completes
    // with no addresses. Failure is what the client gets when no server replies at all, as
    // NoAnswerEndsInFailureAfterRetransmissions checks.
    EXPECT_EQ(client.completions(), 1);
    EXPECT_TRUE(client.addresses().empty());
}

TEST_F(DnsResolverDnsmasqTest, SrvReportsEveryTargetWithItsAddresses) {
    auto resolver = Dns::createAsyncDnsResolver(config());
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupSrv(&client, "_xmpp-client._tcp", "example.test", 3, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();  // no callback can come after this
    EXPECT_EQ(client.completions(), 1);
    EXPECT_EQ(client.failures(), 0);
    EXPECT_EQ(client.callsAfterEnd(), 0);
    std::vector<Dns::SrvRecord> records = client.srvRecords();
    ASSERT_EQ(records.size(), 3u);
    // The order in which targets are reported is not fixed, so the records are sorted by port,
    // which differs for each of the three: 5222, 5223, 5224.
    std::sort(records.begin(), records.end(),
              [](const Dns::SrvRecord& a, const Dns::SrvRecord& b) { return a.port < b.port; });
    EXPECT_EQ(records[0].port, 5222);
    EXPECT_EQ(records[0].priority, 10);
    EXPECT_EQ(records[0].weight, 60);
    // Fatal, unlike the checks around it, because the next line reads addresses[0].
    ASSERT_EQ(records[0].count, 1u);
    EXPECT_EQ(text(records[0].addresses[0]), "127.0.0.11");
    EXPECT_EQ(records[1].port, 5223);
    EXPECT_EQ(records[1].weight, 40);
    ASSERT_EQ(records[1].count, 2u);
    // The A and AAAA answers for xmpp2 may come in either order, so the two texts are sorted
    // before they are compared.
    std::vector<std::string> two = {text(records[1].addresses[0]), text(records[1].addresses[1])};
    std::sort(two.begin(), two.end());
    EXPECT_EQ(two, (std::vector<std::string>{"127.0.0.12", "::12"}));
    EXPECT_EQ(records[2].port, 5224);
    EXPECT_EQ(records[2].priority, 20);
    EXPECT_EQ(records[2].weight, 0);
    EXPECT_EQ(records[2].count, 1u);
}

TEST_F(DnsResolverDnsmasqTest, TxtReportsValuesOfTheKeyIgnoringCase) {
    auto resolver = Dns::createAsyncDnsResolver(config());
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupTxt(&client, "_vn", "example.test", "v", 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    EXPECT_EQ(client.completions(), 1);
    std::vector<std::string> values = client.txts();
    std::sort(values.begin(), values.end());
    // "v=1" and "V=2" match the key "v" whatever its case. "vx=3" must not: the key has to be
    // followed directly by '=', so a mere prefix is not enough.
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
}

TEST_F(DnsResolverDnsmasqTest, SilentServerIsRotatedAwayFrom) {
    // First server never answers; the retransmission goes to the second.
    FakeDnsServer silent([](const std::vector<uint8_t>&, std::vector<uint8_t>*, bool*) {});
    Dns::ResolverConfig c;
    c.servers[0].address = v4(127, 0, 0, 1);
    c.servers[0].port = silent.port();
    c.servers[1] = config().servers[0];
    c.serverCount = 2;
    c.retransmitMs = 50;  // the retransmission comes soon
    auto resolver = Dns::createAsyncDnsResolver(c);
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupAddress(&client, "xmpp1.example.test", Dns::ADDRESS_A, 8000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    EXPECT_EQ(client.completions(), 1);
    EXPECT_EQ(client.addresses(), std::vector<std::string>{"127.0.0.11"});
    // Proves that the silent server really was asked; without this the test would also pass if the
    // resolver had gone straight to the second one.
    EXPECT_GE(silent.queriesSeen(), 1);
}

TEST_F(DnsResolverDnsmasqTest, NoAnswerEndsInFailureAfterRetransmissions) {
    FakeDnsServer silentA([](const std::vector<uint8_t>&, std::vector<uint8_t>*, bool*) {});
    FakeDnsServer silentB([](const std::vector<uint8_t>&, std::vector<uint8_t>*, bool*) {});
    Dns::ResolverConfig c;
    c.servers[0].address = v4(127, 0, 0, 1);
    c.servers[0].port = silentA.port();
    c.servers[1].address = v4(127, 0, 0, 1);
    c.servers[1].port = silentB.port();
    c.serverCount = 2;
    // Many retransmissions within the lookup's time-out, in a short time.
    c.retransmitMs = 100;
    auto resolver = Dns::createAsyncDnsResolver(c);
    RecordingClient client;
    // The 1200 ms limit is twelve times the retransmit interval, which leaves room for each server
    // to be asked more than once before the lookup gives up.
    ASSERT_TRUE(resolver->lookupAddress(&client, "xmpp1.example.test", Dns::ADDRESS_A, 1200));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    // Destroying the resolver first means that no late callback can change the counts checked
    // below.
    resolver.reset();
    EXPECT_EQ(client.failures(), 1);
    EXPECT_EQ(client.completions(), 0);
    // The same query went to both servers in turn, repeated.
    EXPECT_GE(silentA.queriesSeen(), 2);
    EXPECT_GE(silentB.queriesSeen(), 1);
    std::vector<uint16_t> ids = silentA.idsSeen();
    // A retransmission repeats the id of the first transmission, so an answer to either one still
    // fits the query. With an empty list all_of is true and ids[0] is never read.
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [&](uint16_t id) { return id == ids[0]; }));
}

TEST_F(DnsResolverDnsmasqTest, ServerFromTheSettingIsUsed) {
    // Set before the resolver is created, and the configuration below is a default one, so the
    // port of dnsmasq can reach the resolver only through the setting. The object stays in scope
    // until the lookup has ended.
    TestSupport::ScopedDnsServer server(TestSupport::loopbackDnsServer(s_dns->port()));
    auto resolver = Dns::createAsyncDnsResolver(Dns::ResolverConfig{});
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupAddress(&client, "xmpp3.example.test", Dns::ADDRESS_A, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();
    EXPECT_EQ(client.addresses(), std::vector<std::string>{"127.0.0.13"});
}

TEST_F(DnsResolverDnsmasqTest, CancelledLookupGetsNoCallback) {
    FakeDnsServer silent([](const std::vector<uint8_t>&, std::vector<uint8_t>*, bool*) {});
    Dns::ResolverConfig c;
    c.servers[0].address = v4(127, 0, 0, 1);
    c.servers[0].port = silent.port();
    c.serverCount = 1;
    auto resolver = Dns::createAsyncDnsResolver(c);
    RecordingClient client;
    Dns::DnsLookup* lookup =
        resolver->lookupAddress(&client, "xmpp1.example.test", Dns::ADDRESS_A, 600);
    ASSERT_TRUE(lookup);
    resolver->cancel(lookup);
    // The wait of 1500 ms is well past the lookup's own limit of 600 ms. If cancel left the lookup
    // pending, its time-out would call lookupFailed within this time and the wait would return
    // true.
    EXPECT_FALSE(client.waitEnded(1500));
    resolver.reset();
    EXPECT_EQ(client.completions() + client.failures(), 0);
}

TEST_F(DnsResolverDnsmasqTest, AllSlotsBusyRefusesTheNextLookup) {
    FakeDnsServer silent([](const std::vector<uint8_t>&, std::vector<uint8_t>*, bool*) {});
    Dns::ResolverConfig c;
    c.servers[0].address = v4(127, 0, 0, 1);
    c.servers[0].port = silent.port();
    c.serverCount = 1;
    auto resolver = Dns::createAsyncDnsResolver(c);
    // Held by pointer because the resolver keeps each client's address, which must not move while
    // the vector grows.
    std::vector<std::unique_ptr<RecordingClient>> clients;
    std::vector<Dns::DnsLookup*> lookups;
    // The server is silent and the time-out argument is 0, and the test counts on all 256 lookups
    // staying pending together; if one ended early, its slot would be free and the refusal below
    // would not come.
    for (int i = 0; i < 256; ++i) {
        clients.push_back(std::make_unique<RecordingClient>());
        lookups.push_back(
            resolver->lookupAddress(clients.back().get(), "xmpp1.example.test", Dns::ADDRESS_A, 0));
        ASSERT_TRUE(lookups.back()) << i;
    }
    RecordingClient extra;
    // Refusal is a null return from lookupAddress itself, not a callback to the client.
    EXPECT_EQ(resolver->lookupAddress(&extra, "xmpp1.example.test", Dns::ADDRESS_A, 0), nullptr);
    // Cancelling any one lookup, here number 17, must free its slot at once: the next request is
    // made with no wait in between.
    resolver->cancel(lookups[17]);
    EXPECT_NE(resolver->lookupAddress(&extra, "xmpp1.example.test", Dns::ADDRESS_A, 0), nullptr);
}

}  // namespace
