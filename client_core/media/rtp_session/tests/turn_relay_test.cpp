// Two sessions that know only each other's relayed candidates complete ICE
// through coturn on loopback: both paths are relayed, every datagram carries
// a TURN channel header (DTLS on both paths, media), the DTLS handshakes
// through the relay key both ends alike, and media flows both ways.
#include <gtest/gtest.h>

#include <cstring>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_interface/network_interface.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/test_support/coturn_service.h"

namespace {

using namespace RtpSessionTest;

class RelaySessions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ice::initialise(nullptr));
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        m_host = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(&m_host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        ASSERT_TRUE(m_turn.start()) << m_turn.error();
        RtpLocalInterface entry{};
        entry.address.address = m_host;
        entry.hasTurnServer = true;
        entry.turnServer.data1 = 0x7E57;
        entry.turnServerAddress = address("127.0.0.1");
        entry.turnServerPort = static_cast<uint16_t>(m_turn.port());
        m_environment.setInterfaces({entry});
        TurnCredentials credentials{};
        std::snprintf(credentials.user, sizeof credentials.user, "%s", m_turn.user().c_str());
        credentials.userLength = static_cast<uint32_t>(std::strlen(credentials.user));
        std::snprintf(credentials.password, sizeof credentials.password, "%s",
                      m_turn.password().c_str());
        credentials.passwordLength = static_cast<uint32_t>(std::strlen(credentials.password));
        m_environment.setCredentials(credentials);
    }

    // Two secure sessions on the relayed interface: a controlling, b not.
    void makeSessions() {
        m_a = makeSecureSession(&m_environment, &m_ownerA, 1, &m_freedA);
        m_b = makeSecureSession(&m_environment, &m_ownerB, 0, &m_freedB);
        ASSERT_NE(m_a, nullptr);
        ASSERT_NE(m_b, nullptr);
    }
    void destroySessions() {
        EXPECT_TRUE(destroyAndWait({m_a}, m_freedA));
        EXPECT_TRUE(destroyAndWait({m_b}, m_freedB));
    }

    IpAddress m_host{};
    TestSupport::CoturnService m_turn;
    TestEnvironment m_environment;
    FakeOwner m_ownerA, m_ownerB;
    std::atomic<int> m_freedA{0}, m_freedB{0};
    RtpSessionImplementation* m_a = nullptr;
    RtpSessionImplementation* m_b = nullptr;
};

uint32_t relayedCandidates(RtpSessionImplementation* session, bool isMedia, Ice::Candidate* out) {
    Ice::Candidate all[Ice::MAX_CANDIDATES];
    const uint32_t count =
        session->localCandidates(isMedia, all, Ice::MAX_CANDIDATES, nullptr, nullptr);
    uint32_t relayed = 0;
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i) {
        if (all[i].type == Ice::CANDIDATE_RELAYED) out[relayed++] = all[i];
    }
    return relayed;
}

void offerRelayedOnly(RtpSessionImplementation* from, RtpSessionImplementation* to) {
    char credentials[512];
    ASSERT_TRUE(from->localIceCredentials(credentials));
    ASSERT_TRUE(to->setRemoteIceCredentials(credentials));
    for (bool isMedia : {true, false}) {
        Ice::Candidate relayed[Ice::MAX_CANDIDATES];
        const uint32_t count = relayedCandidates(from, isMedia, relayed);
        ASSERT_GT(count, 0u);
        ASSERT_TRUE(to->configureRemoteCandidates(isMedia, relayed, count));
    }
}

TEST_F(RelaySessions, RelayedOnlyCompletesWithChannelsAndMediaFlows) {
    ASSERT_NO_FATAL_FAILURE(makeSessions());
    RtpSessionImplementation* a = m_a;
    RtpSessionImplementation* b = m_b;
    RtpSessionKeyingEngine* engineA = a->keying()->engine();
    RtpSessionKeyingEngine* engineB = b->keying()->engine();
    ASSERT_NE(engineA, nullptr);
    ASSERT_NE(engineB, nullptr);
    describeDtls(engineA, engineB);
    FakeRx receiverA, receiverB;
    a->setRxUnkeyed(a->addRxMedia(&receiverA));
    b->setRxUnkeyed(b->addRxMedia(&receiverB));
    Ice::Candidate scratch[Ice::MAX_CANDIDATES];
    ASSERT_TRUE(waitFor([&] {
        return relayedCandidates(a, true, scratch) > 0 &&
               relayedCandidates(a, false, scratch) > 0 &&
               relayedCandidates(b, true, scratch) > 0 && relayedCandidates(b, false, scratch) > 0;
    }));
    offerRelayedOnly(a, b);
    offerRelayedOnly(b, a);
    ASSERT_TRUE(
        waitFor([&] { return a->iceComplete() && b->iceComplete(); }, std::chrono::seconds(20)));
    const uint16_t channelA = a->turnChannel(), channelB = b->turnChannel();
    EXPECT_GE(channelA, 0x4000);
    EXPECT_GE(channelB, 0x4000);
    IpAddress remote{};
    uint16_t mediaPort = 0;
    ASSERT_TRUE(a->remoteAddress(&remote, &mediaPort, nullptr));
    const IpAddress server = address("127.0.0.1");
    EXPECT_TRUE(ip_address_equal(&remote, &server));
    EXPECT_EQ(mediaPort, m_turn.port());
    ASSERT_TRUE(
        waitFor([&] { return engineA->ready() && engineB->ready(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(keyedEqually(engineA, engineB));

    const std::vector<uint8_t> fromA = rtpPacket(1), fromB = rtpPacket(2);
    const std::vector<uint8_t> framedA = channelData(channelA, fromA);
    const std::vector<uint8_t> framedB = channelData(channelB, fromB);
    ASSERT_TRUE(waitFor([&] {
        a->sendMedia(framedA.data(), static_cast<uint32_t>(framedA.size()));
        b->sendMedia(framedB.data(), static_cast<uint32_t>(framedB.size()));
        return receiverA.count() > 0 && receiverB.count() > 0;
    }));
    EXPECT_EQ(receiverB.last(), fromA);
    EXPECT_EQ(receiverA.last(), fromB);
    // Everything came from the TURN server on the selected channel.
    EXPECT_EQ(a->strangersDropped() + b->strangersDropped(), 0u);

    StringWriter writer;
    a->dump(&writer);
    EXPECT_EQ(writer.text.find(m_turn.password()), std::string::npos);

    destroySessions();
}

// The other end's first handshake record may come before ICE selects a
// path, relayed by our server on the channel we bound to its candidate: it
// is taken from there alone. a's checks never complete here (it was given
// its own credentials as the remote ones), so every record below meets the
// check made before a path is selected.
TEST_F(RelaySessions, EarlyHandshakeIsTakenOnlyOnAChannelBoundToACandidate) {
    ASSERT_NO_FATAL_FAILURE(makeSessions());
    RtpSessionImplementation* a = m_a;
    RtpSessionImplementation* b = m_b;
    Ice::Candidate relayed[Ice::MAX_CANDIDATES];
    ASSERT_TRUE(waitFor([&] {
        return relayedCandidates(a, true, relayed) > 0 && relayedCandidates(b, true, relayed) > 0;
    }));
    char credentials[512];
    ASSERT_TRUE(a->localIceCredentials(credentials));
    ASSERT_TRUE(a->setRemoteIceCredentials(credentials));
    const uint32_t count = relayedCandidates(b, true, relayed);
    ASSERT_TRUE(a->configureRemoteCandidates(true, relayed, count));
    // Pairing a relayed base with b's candidates bound the allocation's first
    // channel to one of them.
    const uint16_t bound = 0x4000;
    const IpAddress server = address("127.0.0.1");
    const uint16_t serverPort = static_cast<uint16_t>(m_turn.port());
    const std::vector<uint8_t> hello = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const auto route = [&](const std::vector<uint8_t>& datagram, const IpAddress& from,
                           uint16_t port) {
        a->routeMediaDatagram(datagram.data(), datagram.size(), m_host, 5000, from, port);
    };
    route(channelData(bound, hello), server, serverPort);
    EXPECT_EQ(a->strangersDropped(), 0u);
    route(channelData(bound + 9, hello), server, serverPort);             // never bound
    route(channelData(bound, hello), server, serverPort + 1);             // not our server
    route(channelData(bound, hello), address("192.0.2.77"), serverPort);  // a stranger
    route(hello, server, serverPort);  // the server itself is no candidate
    EXPECT_EQ(a->strangersDropped(), 4u);
    EXPECT_FALSE(a->iceComplete());

    destroySessions();
}

}  // namespace
