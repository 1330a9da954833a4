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

    IpAddress m_host{};
    TestSupport::CoturnService m_turn;
    TestEnvironment m_environment;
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
    FakeOwner ownerA, ownerB;
    std::atomic<int> freedA{0}, freedB{0};
    RtpSessionImplementation* a = makeSecureSession(&m_environment, &ownerA, 1, &freedA);
    RtpSessionImplementation* b = makeSecureSession(&m_environment, &ownerB, 0, &freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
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

    EXPECT_TRUE(destroyAndWait({a}, freedA));
    EXPECT_TRUE(destroyAndWait({b}, freedB));
}

}  // namespace
