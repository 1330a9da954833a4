/*
 * Tests ICE in RTP sessions from gathering to teardown, and the choice of local addresses on its
 * own. The paired tests create two sessions in one process, wait until both have gathered, swap
 * credentials and candidates in both directions and wait for the result, which is received media
 * in one test and equal DTLS keys in the other. Each session's end is watched through a counter
 * that its keying raises. Tests that need a host address are skipped on a machine without one.
 */
#include "client_core/media/rtp_session/ice_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_interface/network_interface.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/ice/ice_runtime.h"

namespace {

using namespace RtpSessionTest;

class IceSessions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ice::initialise(nullptr));
        m_host = network_interface_first_non_loopback_ipv4();
        // The paired tests need an address that can be a candidate, which loopback cannot, so
        // without one they are skipped rather than failed.
        if (!ip_address_is_valid(&m_host)) GTEST_SKIP() << "no non-loopback IPv4 address";
    }
    IpAddress m_host{};
};

// Creates a session whose keying counts its one destruction.
RtpSessionImplementation* makeSession(TestEnvironment* environment, RtpSessionOwner* owner,
                                      uint8_t agentFlag, std::atomic<int>* freed) {
    RtpSessionCreationRecord record;
    record.useIce = 1;
    record.agentFlag = agentFlag;
    record.owner = owner;
    RtpSessionHooks hooks;
    hooks.environment = environment;
    // The hook keeps only the pointer, so the counter must outlive the session; the tests wait for
    // the count before it goes out of scope.
    hooks.makeKeying = [freed](RtpSessionImplementation&) {
        return std::make_unique<FakeKeying>(freed);
    };
    return RtpSessionImplementation::create(record, &hooks);
}

// Covers one direction only, so a pair needs two calls. A failed ASSERT leaves this helper but not
// the test that called it.
void exchange(RtpSessionImplementation* from, RtpSessionImplementation* to) {
    char credentials[512];
    ASSERT_TRUE(from->localIceCredentials(credentials));
    ASSERT_TRUE(to->setRemoteIceCredentials(credentials));
    // Media and control are separate components, each with its own candidates and port.
    for (bool isMedia : {true, false}) {
        Ice::Candidate candidates[Ice::MAX_CANDIDATES];
        IpAddress host{};
        uint16_t port = 0;
        const uint32_t count =
            from->localCandidates(isMedia, candidates, Ice::MAX_CANDIDATES, &host, &port);
        ASSERT_GT(count, 0u);
        EXPECT_NE(port, 0);
        ASSERT_TRUE(to->configureRemoteCandidates(isMedia, candidates, count));
    }
}

TEST_F(IceSessions, HostPairCompletesAndMediaFlows) {
    TestEnvironment environment;
    environment.addInterface(m_host, false);
    // Added on purpose, so that the check for loopback candidates below has something to catch.
    environment.addInterface(address("127.0.0.1"), false);
    FakeOwner ownerA, ownerB;
    std::atomic<int> freedA{0}, freedB{0};
    // The two ends get opposite agent flags, 1 here and 0 for the other.
    RtpSessionImplementation* a = makeSession(&environment, &ownerA, 1, &freedA);
    RtpSessionImplementation* b = makeSession(&environment, &ownerB, 0, &freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    FakeRx receiverB;
    // A newly added receive stream is inactive. Unkeyed, it accepts the test packet whatever key
    // the packet does or does not carry.
    b->setRxUnkeyed(b->addRxMedia(&receiverB));
    // Gathering must be over first, since exchange expects candidates for both components.
    ASSERT_TRUE(waitFor([&] { return ownerA.gathered > 0 && ownerB.gathered > 0; }));
    // Loopback is never a candidate.
    Ice::Candidate candidates[Ice::MAX_CANDIDATES];
    const uint32_t count =
        a->localCandidates(true, candidates, Ice::MAX_CANDIDATES, nullptr, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_FALSE(ip_address_is_loopback(&candidates[i].address));
    }
    exchange(a, b);
    exchange(b, a);
    ASSERT_TRUE(waitFor([&] { return a->iceComplete() && b->iceComplete(); }));
    // Told at least once, and twice when b's checks completed a component
    // through a peer-reflexive pair before a had b's candidates for it: their
    // first installation is a significant change, and ICE completes again.
    EXPECT_GE(ownerA.completed.load(), 1);
    IpAddress remote{};
    uint16_t mediaPort = 0, controlPort = 0;
    ASSERT_TRUE(a->remoteAddress(&remote, &mediaPort, &controlPort));
    EXPECT_TRUE(ip_address_equal(&remote, &m_host));
    const std::vector<uint8_t> packet = rtpPacket(42);
    // Sends again on every poll, as a single datagram may be lost or come before the other end is
    // ready.
    ASSERT_TRUE(waitFor([&] {
        a->sendMedia(packet.data(), static_cast<uint32_t>(packet.size()));
        return receiverB.count() > 0;
    }));
    EXPECT_EQ(receiverB.last(), packet);
    // The sender check must not have refused anything from the real peer, before or after the path
    // was selected.
    EXPECT_EQ(b->strangersDropped(), 0u);

    StringWriter writer;
    a->dump(&writer);
    EXPECT_NE(writer.text.find("Ice complete: 1\n"), std::string::npos) << writer.text;

    // Teardown with ICE ends after the agent's shutdown notification.
    EXPECT_TRUE(destroyAndWait({a}, freedA)) << "a freed once";
    EXPECT_TRUE(destroyAndWait({b}, freedB)) << "b freed once";
}

// Runs the DTLS handshake over the path ICE finds, with no address configured by hand.
TEST_F(IceSessions, HostPairWithDtlsActpassPassiveKeysBothEndsEqually) {
    ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
    TestEnvironment environment;
    environment.addInterface(m_host, false);
    FakeOwner ownerA, ownerB;
    std::atomic<int> freedA{0}, freedB{0};
    RtpSessionImplementation* a = makeSecureSession(&environment, &ownerA, 1, &freedA);
    RtpSessionImplementation* b = makeSecureSession(&environment, &ownerB, 0, &freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    RtpSessionKeyingEngine* engineA = a->keying()->engine();
    RtpSessionKeyingEngine* engineB = b->keying()->engine();
    ASSERT_NE(engineA, nullptr);
    ASSERT_NE(engineB, nullptr);
    // The engines are given each other's description before the candidates are exchanged, so both
    // know their peer when a path opens.
    describeDtls(engineA, engineB);
    ASSERT_TRUE(waitFor([&] { return ownerA.gathered > 0 && ownerB.gathered > 0; }));
    exchange(a, b);
    exchange(b, a);
    // Waits longer than the default because ICE and the handshake must both finish at both ends.
    ASSERT_TRUE(
        waitFor([&] { return engineA->ready() && engineB->ready(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(keyedEqually(engineA, engineB));
    // Handshake datagrams that come before a path is selected must be recognised by the remote
    // candidates and not counted as strangers.
    EXPECT_EQ(a->strangersDropped() + b->strangersDropped(), 0u);
    EXPECT_TRUE(destroyAndWait({a}, freedA));
    EXPECT_TRUE(destroyAndWait({b}, freedB));
}

TEST_F(IceSessions, AThirdComponentIsRefusedAndItsGlueFreed) {
    TestEnvironment environment;
    environment.addInterface(m_host, false);
    std::atomic<int> freed{0};
    RtpSessionImplementation* session = makeSession(&environment, nullptr, 1, &freed);
    ASSERT_NE(session, nullptr);
    // The session was made with ICE and has its components already. The refusal must give null and
    // leave nothing behind that keeps the session from being freed below.
    EXPECT_EQ(IceComponent::create(session, true), nullptr);
    EXPECT_TRUE(destroyAndWait({session}, freed));
}

// Eleven socket pairs go in. Pair 0 is loopback and pair 10 has no interface, which leaves pairs 1
// to 9; the limit of eight then cuts off pair 9.
TEST(IceComponentGathering, OffersAtMostEightUsableAddressesWithTheirTurnServer) {
    TestEnvironment environment;
    std::vector<RtpLocalInterface> interfaces;
    std::vector<RtpSocketPair> pairs;
    for (int i = 0; i < 11; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, i == 0 ? "127.0.0.1" : "198.51.100.%d", i);
        RtpLocalInterface entry{};
        entry.address.address = address(text);
        entry.address.isTunnel = i == 2;
        entry.hasTurnServer = i == 1;
        // Each entry gets a server address, but only entry 1 has the flag set, so the checks on
        // the second base show that the flag decides.
        entry.turnServerAddress = address("203.0.113.9");
        entry.turnServerPort = 3478;
        if (i != 10) interfaces.push_back(entry);  // the last one was removed meanwhile
        RtpSocketPair pair;
        pair.address = entry.address.address;
        // Media ports are even and control ports are the next odd number: pair 1 has 10002 and
        // 10003.
        pair.mediaPort = static_cast<uint16_t>(10000 + 2 * i);
        pair.controlPort = static_cast<uint16_t>(10001 + 2 * i);
        pairs.push_back(pair);
    }
    environment.setInterfaces(interfaces);
    TurnCredentials credentials{};
    std::snprintf(credentials.user, sizeof credentials.user, "user");
    // The lengths leave out the terminating zero: 4 for the user, 6 for the password.
    credentials.userLength = 4;
    std::snprintf(credentials.password, sizeof credentials.password, "secret");
    credentials.passwordLength = 6;
    environment.setCredentials(credentials);

    for (bool isMedia : {true, false}) {
        Ice::ComponentConfiguration configuration{};
        IceComponent::gatherLocalAddresses(pairs.data(), pairs.size(), &environment, isMedia,
                                           &configuration);
        ASSERT_EQ(configuration.baseCount, 8u);
        // Pair 0 was left out, so each base is one behind its pair: base 0 is pair 1 and base 7 is
        // pair 8.
        EXPECT_TRUE(ip_address_equal(&configuration.bases[0].baseAddress, &pairs[1].address));
        EXPECT_EQ(configuration.bases[0].basePort, isMedia ? 10002 : 10003);
        EXPECT_EQ(configuration.bases[0].turnServerPort, 3478);
        EXPECT_EQ(std::string(configuration.bases[0].turnUser), "user");
        EXPECT_EQ(configuration.bases[0].turnPasswordLength, 6u);
        // Base 1 is pair 2, the tunnel. It is offered, but without a TURN server it gets no
        // credentials either.
        EXPECT_EQ(configuration.bases[1].tunnel, 1);
        EXPECT_FALSE(ip_address_is_valid(&configuration.bases[1].turnServerAddress));
        EXPECT_EQ(configuration.bases[1].turnUserLength, 0u);
        EXPECT_TRUE(ip_address_equal(&configuration.bases[7].baseAddress, &pairs[8].address));
    }
}

}  // namespace
