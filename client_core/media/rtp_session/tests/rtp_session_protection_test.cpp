// With security asked for, none of the session's own RTP or RTCP leaves
// before the keys are in: report ticks, feedback, PLI, restart and teardown
// are dropped and counted, while DTLS still goes out. Without it, everything
// leaves as before. Remote descriptions that key nothing leave it so.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"

namespace {

using namespace RtpSessionTest;

const IpAddress kLoopback = address("127.0.0.1");

enum class Keying { fake, notRequired, required };

// A session without ICE on loopback with the chosen keying.
RtpSessionImplementation* makeSession(TestEnvironment* environment, Keying keying,
                                      std::atomic<int>* freed) {
    RtpSessionCreationRecord record;
    record.useIce = 0;
    RtpSessionHooks hooks;
    hooks.environment = environment;
    if (keying == Keying::fake) {
        hooks.makeKeying = [freed](RtpSessionImplementation&) {
            return std::make_unique<FakeKeying>(freed);
        };
    } else {
        RtpKeyingConfig config;
        config.requireSecurity = keying == Keying::required;
        auto security = makeRtpSessionSecurity(config);
        hooks.makeKeying = [freed, security](RtpSessionImplementation& session) {
            return std::make_unique<CountedKeying>(security(session), freed);
        };
    }
    return RtpSessionImplementation::create(record, &hooks);
}

// What a plain socket peer saw on one port.
struct Seen {
    int clearRtpOrRtcp = 0;  // first byte 128..191: RTP or RTCP not inside DTLS
    int dtls = 0;            // first byte 20..63
};

// Reads what the port holds. Called once the session is gone: whatever it
// sent is queued there by then (a send on loopback is delivered before it
// returns), so nothing can come later.
void drain(NetworkSocketUdp* socket, Seen* seen) {
    uint8_t buffer[2048];
    for (;;) {
        pollfd ready{socket->descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) return;
        IpAddress from{};
        uint16_t port = 0;
        const int n = socket->receiveFrom(buffer, sizeof buffer, &from, &port);
        if (n <= 0) return;
        if (buffer[0] >= 128 && buffer[0] <= 191) ++seen->clearRtpOrRtcp;
        if (buffer[0] >= 20 && buffer[0] <= 63) ++seen->dtls;
    }
}

class RtpSessionProtection : public ::testing::Test {
protected:
    void SetUp() override {
        vn_random_initialise();
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        m_environment.addInterface(kLoopback, true);
    }
    TestEnvironment m_environment;
};

// Every RTP and RTCP path of the session, once: a clear RTP packet from the
// media, a report tick, a sender's statistics update (an immediate report), a
// PLI, application feedback, a restart (BYE of announced SSRCs).
void triggerEverySendPath(RtpSessionImplementation* session, FakeTx* transmitter) {
    const std::vector<uint8_t> packet = rtpPacket(1);
    session->sendMediaPacket(packet.data(), static_cast<uint32_t>(packet.size()));
    Rtcp::SendSource* source = session->addTxMedia(transmitter);
    {
        VnNamedMutexLock hold(session->rtcpMutex());
        session->rtcp().sendReportsNow(true);
        Rtcp::SendStatistics statistics{session->ssrc(0), 1, 2, 3, 4, 400};
        session->rtcp().updateSendStatistics(source, statistics);
        session->rtcp().sendPli(0x01020304, 0);
    }
    const uint8_t feedback[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    session->sendApplicationFeedback(0x01020304, feedback, sizeof feedback);
    session->restart();
    {
        VnNamedMutexLock hold(session->rtcpMutex());
        session->rtcp().sendReportsNow(true);
    }
    session->removeTxMedia(source);
}

TEST_F(RtpSessionProtection, BeforeTheHandshakeNothingLeavesClearOnlyWhenSecurityWasAskedFor) {
    struct Case {
        const char* name;
        Keying keying;
        bool clearLeaves;
    };
    const Case cases[] = {
        {"no security keying", Keying::fake, true},
        {"keying without security required", Keying::notRequired, true},
        {"security required, handshake pending", Keying::required, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkSocketUdp* peerMedia = network_socket_create_udp(0, kLoopback);
        NetworkSocketUdp* peerControl = network_socket_create_udp(0, kLoopback);
        ASSERT_NE(peerMedia, nullptr);
        ASSERT_NE(peerControl, nullptr);

        std::atomic<int> freed{0};
        RtpSessionImplementation* session = makeSession(&m_environment, c.keying, &freed);
        ASSERT_NE(session, nullptr);
        session->configureRemoteAddress(&kLoopback, peerMedia->localPort(),
                                        peerControl->localPort());
        if (RtpSessionKeyingEngine* engine =
                session->keying() ? session->keying()->engine() : nullptr) {
            // The peer answers passive: the session starts DTLS as the client,
            // and the socket peer never answers.
            Description local = dtlsDescription(SETUP_ACTPASS);
            Description remote = dtlsDescription(SETUP_PASSIVE);
            engine->setLocalDescription(local.get());
            engine->setRemoteDescription(remote.get());
            session->keying()->transportReady();
        }
        FakeTx transmitter;
        triggerEverySendPath(session, &transmitter);
        const uint64_t dropped = session->unprotectedDropped();
        const bool controlMayLeave = session->mayLeave(false);
        EXPECT_TRUE(destroyAndWait({session}, freed));

        Seen media, control;
        drain(peerMedia, &media);
        drain(peerControl, &control);
        if (c.clearLeaves) {
            EXPECT_GE(media.clearRtpOrRtcp, 1) << "the RTP packet";
            EXPECT_GE(control.clearRtpOrRtcp, 4) << "reports, PLI, feedback";
            EXPECT_EQ(dropped, 0u);
            EXPECT_TRUE(controlMayLeave);
        } else {
            EXPECT_EQ(media.clearRtpOrRtcp, 0);
            EXPECT_EQ(control.clearRtpOrRtcp, 0);
            EXPECT_GE(dropped, 5u) << "RTP, reports, PLI, feedback";
            EXPECT_FALSE(controlMayLeave);
            EXPECT_GE(media.dtls + control.dtls, 1) << "DTLS still leaves";
        }
        peerMedia->release();
        peerControl->release();
    }
}

// Two sessions keyed over DTLS: media flows; after a null remote description
// reset a's keys, none of a's RTP or RTCP leaves.
TEST_F(RtpSessionProtection, AfterANullRemoteDescriptionNothingLeaves) {
    std::atomic<int> freedA{0}, freedB{0};
    FakeRx receiverB;
    FakeTx transmitterA;
    // However the test ends, the sessions' threads are gone before the
    // media above and the fixture's environment.
    SessionGuard sessions;
    RtpSessionImplementation* a =
        sessions.keep(makeSession(&m_environment, Keying::required, &freedA), freedA);
    RtpSessionImplementation* b =
        sessions.keep(makeSession(&m_environment, Keying::required, &freedB), freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    RtpSessionKeyingEngine* engineA = a->keying()->engine();
    RtpSessionKeyingEngine* engineB = b->keying()->engine();
    ASSERT_NE(engineA, nullptr);
    ASSERT_NE(engineB, nullptr);
    b->setRxUnkeyed(b->addRxMedia(&receiverB));
    Rtcp::SendSource* sourceA = a->addTxMedia(&transmitterA);
    ASSERT_NE(sourceA, nullptr);
    IpAddress addressA{}, addressB{};
    uint16_t mediaA = 0, controlA = 0, mediaB = 0, controlB = 0;
    ASSERT_TRUE(a->activePair(&addressA, &mediaA, &controlA));
    ASSERT_TRUE(b->activePair(&addressB, &mediaB, &controlB));
    a->configureRemoteAddress(&addressB, mediaB, controlB);
    b->configureRemoteAddress(&addressA, mediaA, controlA);

    const std::vector<uint8_t> packet = rtpPacket(9);
    const uint32_t length = static_cast<uint32_t>(packet.size());
    EXPECT_EQ(a->sendMedia(packet.data(), length), 0) << "nothing described yet";

    describeDtls(engineA, engineB);
    // b (passive) first: a's client hello then finds b's endpoint, rather
    // than being dropped and resent after OpenSSL's timer of 1, 2, 4, 8 s.
    b->keying()->transportReady();
    a->keying()->transportReady();
    ASSERT_TRUE(waitFor([&] { return a->mayLeave(false) && b->mayLeave(false); }));
    EXPECT_TRUE(keyedEqually(engineA, engineB));
    EXPECT_EQ(a->sendMedia(packet.data(), length), static_cast<int>(length));
    ASSERT_TRUE(waitFor([&] { return receiverB.count() == 1; }));

    engineA->setRemoteDescription(nullptr);
    EXPECT_FALSE(a->mayLeave(true));
    EXPECT_FALSE(a->mayLeave(false));
    const uint64_t before = a->unprotectedDropped();
    EXPECT_EQ(a->sendMedia(packet.data(), length), 0);
    {
        VnNamedMutexLock hold(a->rtcpMutex());
        Rtcp::SendStatistics statistics{a->ssrc(0), 1, 2, 3, 4, 400};
        a->rtcp().updateSendStatistics(sourceA, statistics);
        a->rtcp().sendReportsNow(true);
        a->rtcp().sendPli(0x01020304, 0);
    }
    EXPECT_GE(a->unprotectedDropped(), before + 4) << "RTP, two reports, PLI";
    // A datagram after those, waited for: b has routed anything of a's by then.
    ASSERT_TRUE(flushMediaReceive(*b));
    EXPECT_EQ(receiverB.count(), 1u);

    a->removeTxMedia(sourceA);
    EXPECT_TRUE(sessions.destroyAndWait(a));
    EXPECT_TRUE(sessions.destroyAndWait(b));
}

// Remote descriptions that key nothing, given to the session itself (the
// transport from the description, no candidates): the session stays not
// ready and none of its RTP or RTCP reaches the peer's sockets.
TEST_F(RtpSessionProtection, UnusableRemoteDescriptionsLeaveTheSessionNotReadyAndNothingClear) {
    struct Case {
        const char* name;
        uint32_t remoteSuite;
        uint32_t remoteTag;
        bool fingerprint;
        uint32_t role;
    };
    const Case cases[] = {
        {"no common SDES tag", CRYPTO_AES_CM_128_HMAC_SHA1_80, 7, false, SETUP_UNSET},
        {"same tag, another suite", CRYPTO_AES_CM_128_HMAC_SHA1_32, 1, false, SETUP_UNSET},
        {"F8 suite", CRYPTO_F8_128_HMAC_SHA1_80, 1, false, SETUP_UNSET},
        {"fingerprint with role 4", CRYPTO_SUITE_NONE, 0, true, SETUP_HOLDCONN},
        {"fingerprint without role", CRYPTO_SUITE_NONE, 0, true, SETUP_UNSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkSocketUdp* peerMedia = network_socket_create_udp(0, kLoopback);
        NetworkSocketUdp* peerControl = network_socket_create_udp(0, kLoopback);
        ASSERT_NE(peerMedia, nullptr);
        ASSERT_NE(peerControl, nullptr);
        std::atomic<int> freed{0};
        RtpSessionImplementation* session = makeSession(&m_environment, Keying::required, &freed);
        ASSERT_NE(session, nullptr);

        Description local(MediaDescription::create());
        MediaDescription::setMediaKind(local.get(), MEDIA_KIND_RTP);
        local->block.rtp.cryptoCount = 1;
        CryptoAttribute::init(&local->block.rtp.crypto[0]);
        local->block.rtp.crypto[0].tag = 1;
        local->block.rtp.crypto[0].suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
        vn_random_fill(local->block.rtp.crypto[0].keySalt, CRYPTO_KEY_SALT_SIZE);
        Description remote =
            c.fingerprint ? dtlsDescription(c.role) : Description(MediaDescription::create());
        if (!c.fingerprint) MediaDescription::setMediaKind(remote.get(), MEDIA_KIND_RTP);
        remote->address = kLoopback;
        remote->port = peerMedia->localPort();
        remote->block.rtp.rtcpPort = peerControl->localPort();
        if (c.remoteSuite != CRYPTO_SUITE_NONE) {
            remote->block.rtp.cryptoCount = 1;
            CryptoAttribute::init(&remote->block.rtp.crypto[0]);
            remote->block.rtp.crypto[0].tag = c.remoteTag;
            remote->block.rtp.crypto[0].suite = c.remoteSuite;
            vn_random_fill(remote->block.rtp.crypto[0].keySalt, CRYPTO_KEY_SALT_SIZE);
        }
        session->setLocalMediaDescription(local.get());
        session->setRemoteMediaDescription(remote.get());
        EXPECT_TRUE(session->remoteAddress(nullptr, nullptr, nullptr));
        EXPECT_FALSE(session->keying()->keysIn());

        FakeTx transmitter;
        triggerEverySendPath(session, &transmitter);
        const uint64_t dropped = session->unprotectedDropped();
        EXPECT_TRUE(destroyAndWait({session}, freed));
        Seen media, control;
        drain(peerMedia, &media);
        drain(peerControl, &control);
        EXPECT_EQ(media.clearRtpOrRtcp, 0);
        EXPECT_EQ(control.clearRtpOrRtcp, 0);
        EXPECT_GE(dropped, 5u) << "RTP, reports, PLI, feedback";
        peerMedia->release();
        peerControl->release();
    }
}

}  // namespace
