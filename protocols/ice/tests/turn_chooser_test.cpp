/*
 * Drives a TurnChooser on a fake clock and checks how it probes servers, judges their answers,
 * measures round trips and picks a server. A test hands over a server list, and the chooser's work
 * is done when the test calls processPending or runTimers. Probes leave through a provider, which
 * either records them or sends them over a loopback socket, and answers go back in through
 * receivedPacket. Time moves only when a test changes the clock, so the clock's value at the
 * moment an answer is handed in decides the round trip.
 */
#include "protocols/ice/turn_chooser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/stun_message.h"
#include "protocols/ice/tests/ice_test_support.h"
#include "tools/test_support/coturn_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using IceTest::FakeClock;
using IceTest::v4;

using namespace Ice;

// One recorded probe. The bytes are copied, so they stay usable after sendProbe returns, and at is
// fake-clock time.
struct Probe {
    std::vector<uint8_t> bytes;
    IpAddress address;
    uint16_t port;
    uint64_t at;
};

// Records instead of sending. wake only counts, so a test has to call processPending itself to get
// the work done.
class Provider : public TurnChooserProvider {
public:
    explicit Provider(FakeClock* clock) : m_clock(clock) {}
    bool sendProbe(const IpAddress& address, uint16_t port, const uint8_t* data,
                   size_t length) override {
        probes.push_back({std::vector<uint8_t>(data, data + length), address, port, m_clock->now});
        return true;
    }
    void wake() override { ++wakes; }
    void reachabilityChanged() override { ++changes; }
    std::vector<Probe> probes;
    int wakes = 0;
    int changes = 0;

private:
    FakeClock* m_clock;
};

TurnServerDescriptor descriptor(uint8_t idByte, const char* host, uint16_t port,
                                bool msEdge = false, bool own = false) {
    TurnServerDescriptor d{};
    // Every byte of the id gets the same value, so the tests can tell servers apart by the first
    // byte alone.
    std::memset(&d.id, idByte, sizeof d.id);
    d.turn = !msEdge && !own;
    d.msEdge = msEdge;
    d.own = own;
    // The copy is unbounded, so host must fit in hostName with its terminator.
    std::strcpy(d.hostName, host);
    d.port = port;
    return d;
}

// The answer to a probe, with the given class and extra attributes.
std::vector<uint8_t> answerTo(const Probe& probe, uint32_t cls, bool withLoad = false) {
    StunMessage request;
    EXPECT_TRUE(request.parse(probe.bytes.data(), probe.bytes.size(), 0));
    uint8_t id[16];
    // The answer repeats the probe's transaction id and method, which tie it to that one request.
    request.getTransactionId(id);
    StunMessage response;
    response.begin(cls, request.method(), id, 0, 0);
    if (cls == STUN_CLASS_ERROR)
        response.addErrorCode(Ice::STUN_ERROR_UNAUTHORIZED, "Unauthorized");
    else
        response.addXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, v4("198.51.100.4"), 4242);
    if (withLoad) {
        // The bytes 0x01, 0x2C make 300, which the choosing test reads back as currentLoad.
        uint8_t cur[] = {0, 0, 0x01, 0x2C, 0, 3, 'c', 'u', 'r'};
        response.addAttribute(STUN_ATTR_TAVRIN_PERCENTAGE, cur, sizeof cur);
        response.addU32Attribute(STUN_ATTR_TAVRIN_NUM_ALLOCATIONS, 17);
    }
    response.finish();
    return std::vector<uint8_t>(response.frame(), response.frame() + response.frameLength());
}

class TurnChooserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vn_random_initialise(); }
    void SetUp() override {
        chooser = TurnChooser::create(&clock);
        ASSERT_NE(chooser, nullptr);
        chooser->setProvider(&provider);
        chooser->setLocalAddress(v4("127.0.0.1"));
    }
    // Runs before the fixture's members are destroyed, so the clock and the provider still exist
    // while the chooser goes.
    void TearDown() override { chooser->destroy(); }
    // Advances the clock in steps, firing timers and doing the queued work.
    void advance(uint64_t ms, uint64_t step = 10) {
        // Steps of 10 ms hit the 50 ms probe times exactly, and the tests on exact gaps rely on
        // that. A span that is not a multiple of step is rounded up.
        for (uint64_t t = 0; t < ms; t += step) {
            clock.now += step;
            chooser->runTimers();
            chooser->processPending();
        }
    }
    // Returns the first state found, or a zeroed one when the server is not known. A zeroed state
    // also reads as unreachable, so pass result where that difference matters.
    TurnServerState stateOf(uint8_t idByte, int* result = nullptr) {
        vn_guid id;
        std::memset(&id, idByte, sizeof id);
        TurnServerState states[4];
        uint32_t count = 0;
        int r = chooser->getServerState(id, &count, states, 4);
        if (result) *result = r;
        EXPECT_EQ(r == TURN_STATE_KNOWN, count > 0);
        return count ? states[0] : TurnServerState{};
    }
    // Declared before the provider, which keeps a pointer to it.
    FakeClock clock{50000};
    Provider provider{&clock};
    TurnChooser* chooser = nullptr;
};

// Follows one server through a full round on a timeline: probes from 0 to 450 ms, an answer at
// 100, the verdict at 6000 and the next round at 10000.
TEST_F(TurnChooserTest, ProbesOneLiteralServerTenTimesAndJudgesItsAnswers) {
    TurnServerDescriptor d = descriptor(1, "192.0.2.10", 3478);
    chooser->setTurnServers(&d, 1);
    EXPECT_GT(provider.wakes, 0);
    chooser->processPending();
    // The host is a literal address, so a single processPending is enough for the first probe to
    // leave.
    ASSERT_EQ(provider.probes.size(), 1u);
    EXPECT_EQ(provider.probes[0].port, 3478);
    uint64_t start = clock.now;
    // The first request is answered 100 ms later; nothing else ever is.
    advance(100);
    std::vector<uint8_t> reply = answerTo(provider.probes[0], STUN_CLASS_SUCCESS);
    EXPECT_TRUE(chooser->receivedPacket(reply.data(), reply.size()));
    // Without its first byte the same packet no longer parses, and the chooser must leave it to
    // others.
    EXPECT_FALSE(chooser->receivedPacket(reply.data() + 1, reply.size() - 1));  // not STUN
    TurnServerState state = stateOf(1);
    EXPECT_TRUE(state.reachable);
    EXPECT_TRUE(state.rttKnown);
    EXPECT_EQ(state.rtt, 100u);
    EXPECT_EQ(state.mappedPort, 4242);
    // The first answer alone makes the server reachable and is reported once.
    EXPECT_EQ(provider.changes, 1);
    advance(5900 - 100);
    ASSERT_EQ(provider.probes.size(), 10u);
    for (size_t i = 1; i < provider.probes.size(); ++i)
        EXPECT_EQ(provider.probes[i].at - provider.probes[i - 1].at, 50u) << i;
    // Still reachable at 5900 ms, although nine of the ten requests went unanswered: the round is
    // not judged yet.
    EXPECT_TRUE(stateOf(1).reachable);
    advance(100);  // 6000 ms after the probe began: one answer is not enough
    EXPECT_FALSE(stateOf(1).reachable);
    EXPECT_EQ(provider.changes, 2);
    // A new probe every 10 s.
    advance(4000);
    EXPECT_EQ(provider.probes.size(), 11u);
    EXPECT_EQ(provider.probes[10].at - start, 10000u);
    std::string dump;
    chooser->dump(&dump);
    EXPECT_NE(dump.find("192.0.2.10:3478"), std::string::npos);
    EXPECT_NE(dump.find("RTT estimate: 100ms"), std::string::npos);
}

TEST_F(TurnChooserTest, RoundTripSamplesAreSmoothedAndErrorsCountAsAnswers) {
    TurnServerDescriptor d = descriptor(1, "192.0.2.10", 3478, true);
    chooser->setTurnServers(&d, 1);
    chooser->processPending();
    ASSERT_EQ(provider.probes.size(), 1u);
    StunMessage request;
    ASSERT_TRUE(request.parse(provider.probes[0].bytes.data(), provider.probes[0].bytes.size(), 0));
    EXPECT_EQ(request.method(), STUN_METHOD_ALLOCATE);  // an edge server gets an MS-TURN Allocate
    EXPECT_TRUE(request.isMsTurnMessage());
    // Moves the clock without running timers, so the answer is handed in exactly 100 ms after the
    // probe, before any other is sent.
    clock.now += 100;
    std::vector<uint8_t> first = answerTo(provider.probes[0], STUN_CLASS_ERROR);
    ASSERT_TRUE(chooser->receivedPacket(first.data(), first.size()));
    advance(10000 - 100);
    ASSERT_EQ(provider.probes.size(), 11u);
    clock.now += 200;
    // Probe 10 is the first of the second round, sent at 10000 ms and answered 200 ms later.
    std::vector<uint8_t> second = answerTo(provider.probes[10], STUN_CLASS_ERROR);
    ASSERT_TRUE(chooser->receivedPacket(second.data(), second.size()));
    // The new sample weighs one tenth: (9 * 100 + 200) / 10 = 110. The estimate therefore carries
    // over from one round to the next.
    EXPECT_EQ(stateOf(1).rtt, 110u);
}

TEST_F(TurnChooserTest, AddressesOfTheOtherFamilyArePassedOver) {
    // SetUp gave the chooser an IPv4 local address, so an IPv6 literal belongs to the other
    // family.
    TurnServerDescriptor d = descriptor(2, "::1", 3478);
    chooser->setTurnServers(&d, 1);
    chooser->processPending();
    int result = -1;
    stateOf(2, &result);
    EXPECT_EQ(result, TURN_STATE_WRONG_FAMILY);
    // Ruling a server out is reported as a change too, although no probe was sent.
    EXPECT_EQ(provider.changes, 1);
    EXPECT_TRUE(provider.probes.empty());
    // An id that was never listed gives a different result from a listed server that was ruled
    // out.
    stateOf(9, &result);
    EXPECT_EQ(result, TURN_STATE_UNKNOWN_ID);
    EXPECT_TRUE(turnServerStateResultIsFinal(TURN_STATE_WRONG_FAMILY));
    EXPECT_FALSE(turnServerStateResultIsFinal(TURN_STATE_RESOLVING));
}

TEST_F(TurnChooserTest, TheSameListKeepsEveryServerAndADroppedOneGoes) {
    TurnServerDescriptor list[2] = {descriptor(1, "192.0.2.10", 3478),
                                    descriptor(2, "192.0.2.11", 3478)};
    chooser->setTurnServers(list, 2);
    chooser->processPending();
    // The counters are read through a free function, not from this chooser, so the test compares
    // differences and not absolute values.
    TurnChooserCounters before = turnChooserCounters();
    size_t probes = provider.probes.size();
    chooser->setTurnServers(list, 2);
    chooser->processPending();
    TurnChooserCounters after = turnChooserCounters();
    EXPECT_EQ(after.dnsStatesCreated, before.dnsStatesCreated);
    EXPECT_EQ(after.serversCreated, before.serversCreated);
    EXPECT_EQ(provider.probes.size(), probes);
    // The dropped server is destroyed within this call; no processPending is needed before the
    // counter shows it.
    chooser->setTurnServers(list, 1);
    after = turnChooserCounters();
    EXPECT_EQ(after.serversDestroyed, before.serversDestroyed + 1);
    int result = -1;
    stateOf(2, &result);
    EXPECT_EQ(result, TURN_STATE_UNKNOWN_ID);
}

TEST_F(TurnChooserTest, ChoosesByRoundTripThenAllocationsAndByKind) {
    TurnServerDescriptor list[3] = {descriptor(1, "192.0.2.10", 3478, false, true),
                                    descriptor(2, "192.0.2.11", 3478, false, true),
                                    descriptor(3, "192.0.2.12", 3478, true)};
    chooser->setTurnServers(list, 3);
    chooser->processPending();
    // The probes come in list order, and the indexes below depend on it.
    ASSERT_EQ(provider.probes.size(), 3u);
    StunMessage ownRequest;
    ASSERT_TRUE(
        ownRequest.parse(provider.probes[0].bytes.data(), provider.probes[0].bytes.size(), 0));
    EXPECT_TRUE(ownRequest.hasAttribute(STUN_ATTR_TAVRIN_STATS));
    char software[16];
    ownRequest.getStringAttribute(STUN_ATTR_SOFTWARE, software, sizeof software);
    EXPECT_STREQ(software, "Tavrin");
    // Server 1 answers with load figures but its clock reading goes backwards
    // (no round trip); server 2 answers after 40 ms; the edge after 5 ms.
    clock.now += 40;
    // Only servers 2 and 3 are answered, both at 40 ms, so server 1 is left without a round-trip
    // time.
    std::vector<uint8_t> two = answerTo(provider.probes[1], STUN_CLASS_SUCCESS, true);
    std::vector<uint8_t> edge = answerTo(provider.probes[2], STUN_CLASS_ERROR);
    ASSERT_TRUE(chooser->receivedPacket(two.data(), two.size()));
    ASSERT_TRUE(chooser->receivedPacket(edge.data(), edge.size()));
    TurnServerState s2 = stateOf(2);
    EXPECT_EQ(s2.currentLoad, 300);
    EXPECT_EQ(s2.numAllocations, 17);
    // -1 marks a figure that the answer did not carry.
    EXPECT_EQ(s2.averageLoad, -1);
    vn_guid id;
    TurnServerState state;
    // Kind 0 must give server 2 although the edge has the same round trip; kind 1 gives the edge.
    ASSERT_TRUE(chooser->chooseServerOfKind(&id, &state, 0));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&id)[0], 2);  // never the edge for kind 0
    ASSERT_TRUE(chooser->chooseServerOfKind(&id, &state, 1));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&id)[0], 3);
    // With a round-trip time against without one, the round trip wins whatever the loads.
    TurnServerState withRtt{}, without{};
    withRtt.rttKnown = 1;
    withRtt.rtt = 900;
    withRtt.numAllocations = 1000;
    without.numAllocations = 0;
    EXPECT_LT(turnServerStateCompare(withRtt, without), 0);
    EXPECT_GT(turnServerStateCompare(without, withRtt), 0);
    EXPECT_STREQ(turnProbeFailureName(3), "HMAC verification failed");
}

// The provider of a real socket; the test thread reads the answers.
class SocketProvider final : public TurnChooserProvider {
public:
    SocketProvider() {
        IpAddress any = v4("127.0.0.1");
        // Port 0 lets the system choose. The socket may be null, so a test checks it before use;
        // it belongs to this object, which releases it.
        socket = network_socket_create_udp(0, any);
    }
    ~SocketProvider() override {
        if (socket) socket->release();
    }
    bool sendProbe(const IpAddress& address, uint16_t port, const uint8_t* data,
                   size_t length) override {
        return socket->sendTo(data, int(length), address, port, 0) == int(length);
    }
    // Nothing to do, as the test thread calls processPending itself.
    void wake() override {}
    // Hands what arrived to the chooser; true when something was consumed.
    bool pump(TurnChooser* chooser, int waitMs = 10) {
        NetworkSocketUdp* sockets[1] = {socket};
        NetworkSocketUdp* ready[1];
        bool consumed = false;
        // Reads until nothing arrives for waitMs, so even an idle call takes that long.
        while (network_socket_udp_select_timeout(sockets, 1, ready, 1, waitMs) > 0) {
            uint8_t buffer[2048];
            IpAddress from;
            uint16_t port;
            int n = socket->receiveFrom(buffer, sizeof buffer, &from, &port);
            // receivedPacket stands before consumed on purpose: the other way round, the short
            // circuit would skip every packet after the first consumed one.
            if (n > 0) consumed = chooser->receivedPacket(buffer, size_t(n)) || consumed;
        }
        return consumed;
    }
    NetworkSocketUdp* socket = nullptr;
};

TEST_F(TurnChooserTest, CoturnIsReachableAndADeadPortIsNot) {
    vn_network_startup();
    network_socket_initialise(nullptr, nullptr);
    TestSupport::CoturnService turn;
    ASSERT_TRUE(turn.start()) << turn.error();
    SocketProvider real;
    ASSERT_NE(real.socket, nullptr);
    chooser->setProvider(&real);
    // A port nobody listens on: bound once, then released.
    NetworkSocketUdp* probe = network_socket_create_udp(0, v4("127.0.0.1"));
    uint16_t deadPort = probe->localPort();
    probe->release();
    TurnServerDescriptor list[2] = {descriptor(1, "127.0.0.1", uint16_t(turn.port())),
                                    descriptor(2, "127.0.0.1", deadPort)};
    chooser->setTurnServers(list, 2);
    chooser->processPending();
    // The clock stands still while coturn answers, so the round trip is the
    // simulated 3 ms added below.
    clock.now += 3;
    // Waits in real time while the fake clock stands still, so however long coturn takes, the
    // first round trip is 3 ms.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        real.pump(chooser);
        return stateOf(1).reachable;
    }));
    TurnServerState state = stateOf(1);
    EXPECT_TRUE(state.rttKnown);
    EXPECT_EQ(state.rtt, 3u);
    IpAddress local = v4("127.0.0.1");
    EXPECT_TRUE(ip_address_equal(&state.mapped, &local));
    // There is no address translation on loopback, so the mapped address and port must be the
    // socket's own.
    EXPECT_EQ(state.mappedPort, real.socket->localPort());
    // 600 steps of 10 ms carry the fake clock past the verdict at 6000 ms. Pumping after each step
    // hands coturn's answers to the later probes to the chooser in time for it.
    for (int i = 0; i < 600; ++i) {
        advance(10);
        real.pump(chooser, 1);
    }
    EXPECT_TRUE(stateOf(1).reachable);
    EXPECT_FALSE(stateOf(2).reachable);
    vn_guid id;
    ASSERT_TRUE(chooser->chooseServer(&id, &state));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&id)[0], 1);
    // real is destroyed at the end of this scope, before TearDown destroys the chooser, which must
    // not be left with a dangling provider.
    chooser->setProvider(nullptr);
}

}  // namespace
