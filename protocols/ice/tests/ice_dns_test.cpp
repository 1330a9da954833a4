// TURN host names resolved through the process-wide DNS resolver, against
// a local DNS server (dnsmasq): by an ICE component and by the TURN chooser.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "platform/net/platform_net.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/stun_message.h"
#include "protocols/ice/tests/ice_test_support.h"
#include "protocols/ice/turn_chooser.h"
#include "tools/test_support/dns_setting.h"
#include "tools/test_support/dnsmasq_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using IceTest::FakeClock;

using namespace Ice;

// Stands in for both the agent's owner and the component's socket, recording what the agent
// reports and tries to send. Packets go nowhere, so no server answers them. The vectors have no
// lock, so a test must read them on the thread that runs the callbacks.
class ResolvingOwner final : public AgentOwner, public ComponentOwner {
public:
    void shutdownComplete(bool) override {}
    void candidateGatheringComplete(bool final) override { gathering.push_back(final); }
    void log(const char*) override {}
    void iceComplete(const IceResult&) override {}
    void turnProblem(int code) override { problems.push_back(code); }
    bool sendPacket(const uint8_t* data, size_t length, const IpAddress&, uint16_t,
                    const IpAddress& to, uint16_t port) override {
        StunMessage m;
        // Other STUN traffic and data that doesn't parse are left out, so a test counts Allocate
        // requests alone.
        if (m.parse(data, length, 0) && m.method() == STUN_METHOD_ALLOCATE)
            allocateTargets.push_back({to, port});
        return true;
    }
    std::vector<bool> gathering;
    std::vector<int> problems;
    std::vector<std::pair<IpAddress, uint16_t>> allocateTargets;
};

class IceDnsTest : public ::testing::Test {
protected:
    // One server for the suite: the process-wide resolver reads its setting
    // from its own threads, so it is set before the resolver exists and kept.
    static void SetUpTestSuite() {
        vn_network_startup();
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        dns = new TestSupport::DnsmasqService;
        // turn.example.test gets an IPv4 address and v6only.example.test just an IPv6 one; no
        // other name is given a record. If the server fails to start, the early return leaves the
        // resolver uncreated, and SetUp, which takes port 0 for a failure, stops each test before
        // its body.
        if (!dns->start(
                {"host-record=turn.example.test,10.9.9.9", "host-record=v6only.example.test,::1"}))
            return;
        PlatformNet::setDnsServerSetting(TestSupport::loopbackDnsServer(dns->port()).c_str());
        dns_resolver_async_create_global();
    }
    static void TearDownTestSuite() {
        delete dns;
        dns = nullptr;
    }
    void SetUp() override { ASSERT_NE(dns->port(), 0) << dns->error(); }
    static TestSupport::DnsmasqService* dns;
    FakeClock clock{1000};
};

TestSupport::DnsmasqService* IceDnsTest::dns = nullptr;

// Builds one component with one base whose TURN server has a port and credentials but no valid
// address, so the address has to come from resolving host. host must fit turnHostName together
// with its terminator.
ComponentConfiguration namedTurn(const char* host) {
    ComponentConfiguration c{};
    std::strcpy(c.turnHostName, host);
    c.componentId = 1;
    c.baseCount = 1;
    LocalBase& base = c.bases[0];
    ip_address_parse(&base.baseAddress, "10.0.0.1", 8);
    base.basePort = 5000;
    ip_address_set_invalid(&base.turnServerAddress);
    base.turnServerPort = 3478;
    std::strcpy(base.turnUser, "alice");
    base.turnUserLength = 5;
    std::strcpy(base.turnPassword, "pw");
    base.turnPasswordLength = 2;
    return c;
}

// Runs the same steps for a name that resolves and one that doesn't, with a new owner and agent
// each round so that the recorded vectors start empty.
TEST_F(IceDnsTest, ComponentResolvesItsTurnHostNameBeforeAllocating) {
    struct Case {
        const char* host;
        bool resolves;
    } cases[] = {{"turn.example.test", true}, {"nothing.example.test", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ResolvingOwner owner;
        AgentConfiguration configuration{};
        configuration.gatheringTimeoutMs = 3000;
        Agent* agent = Agent::create(configuration, &owner, &clock);
        ASSERT_NE(agent, nullptr);
        Component* component = agent->createComponent(namedTurn(c.host), &owner);
        agent->activate();
        EXPECT_TRUE(owner.allocateTargets.empty());  // waits for the name
        // waitFor polls in real time, while nothing here moves the fake clock from its start. The
        // deadline is therefore met by the agent pulling it back once the name is settled, not by
        // the 3000 ms of gathering time running out.
        ASSERT_TRUE(TestSupport::waitFor([&] { return agent->nextDeadline() <= clock.now; }));
        agent->processTimeouts();
        if (c.resolves) {
            ASSERT_EQ(owner.allocateTargets.size(), 1u);
            IpAddress expected;
            ip_address_parse(&expected, "10.9.9.9", 8);
            EXPECT_TRUE(ip_address_equal(&owner.allocateTargets[0].first, &expected));
            EXPECT_EQ(owner.allocateTargets[0].second, 3478);
            EXPECT_TRUE(owner.problems.empty());
        } else {
            EXPECT_TRUE(owner.allocateTargets.empty());
            // Comparing the whole vector also rejects a second report of the same failure.
            EXPECT_EQ(owner.problems, std::vector<int>{TURN_PROBLEM_DNS});
            ASSERT_FALSE(owner.gathering.empty());  // host candidates only, at once
            EXPECT_TRUE(owner.gathering.back());
        }
        component->destroy();
        agent->destroy();
    }
}

// Accepts probes and drops them, as the test needs name resolution and no answering server. wakes
// is atomic because a wake may come from another thread while the test polls the count.
class NullProvider final : public TurnChooserProvider {
public:
    bool sendProbe(const IpAddress&, uint16_t, const uint8_t*, size_t) override { return true; }
    void wake() override { ++wakes; }
    std::atomic<int> wakes{0};
};

TEST_F(IceDnsTest, ChooserResolvesNamesAndReportsTheOutcome) {
    TurnChooser* chooser = TurnChooser::create(&clock);
    ASSERT_NE(chooser, nullptr);
    NullProvider provider;
    chooser->setProvider(&provider);
    IpAddress local;
    ip_address_parse(&local, "127.0.0.1", 9);
    // The local address is IPv4, while v6only.example.test has just an IPv6 record, hence the
    // TURN_STATE_WRONG_FAMILY expected for it below.
    chooser->setLocalAddress(local);
    struct Case {
        const char* host;
        int result;
    } cases[] = {{"turn.example.test", TURN_STATE_KNOWN},
                 {"v6only.example.test", TURN_STATE_WRONG_FAMILY},
                 {"missing.example.test", TURN_STATE_NO_ADDRESS}};
    std::vector<TurnServerDescriptor> list;
    for (size_t i = 0; i < 3; ++i) {
        TurnServerDescriptor d{};
        // Fills each id with one repeated byte, 1, 2 or 3, so the ids differ and none is all
        // zeros.
        std::memset(&d.id, int(i + 1), sizeof d.id);
        d.turn = 1;
        std::strcpy(d.hostName, cases[i].host);
        d.port = 3478;
        list.push_back(d);
    }
    chooser->setTurnServers(list.data(), uint32_t(list.size()));
    // Read before processPending, so wakes caused by the calls above don't pass for answers: had
    // there been one already, the wait below would run until the count reaches 4.
    const int before = provider.wakes;
    chooser->processPending();
    // The answers are in (each wakes the provider), perhaps not yet made
    // into servers: a name reads as resolving, or as its outcome with its
    // servers, never as known without one.
    ASSERT_TRUE(TestSupport::waitFor([&] { return provider.wakes >= before + 3; }));
    for (size_t i = 0; i < 3; ++i) {
        TurnServerState states[2];
        uint32_t count = 0;
        const int result = chooser->getServerState(list[i].id, &count, states, 2);
        if (result != TURN_STATE_RESOLVING) {
            EXPECT_EQ(result, cases[i].result) << cases[i].host;
        }
        EXPECT_EQ(count, result == TURN_STATE_KNOWN ? 1u : 0u) << cases[i].host;
    }
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].host);
        TurnServerState states[2];
        uint32_t count = 0;
        int result = -1;
        // Each poll lets the chooser take in pending answers before asking again. result and count
        // keep the last poll's values for the checks that follow.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            chooser->processPending();
            result = chooser->getServerState(list[i].id, &count, states, 2);
            return turnServerStateResultIsFinal(result);
        }));
        EXPECT_EQ(result, cases[i].result);
        if (result == TURN_STATE_KNOWN) {
            ASSERT_EQ(count, 1u);
            IpAddress expected;
            ip_address_parse(&expected, "10.9.9.9", 8);
            EXPECT_TRUE(ip_address_equal(&states[0].address, &expected));
        }
    }
    chooser->destroy();
}

}  // namespace
