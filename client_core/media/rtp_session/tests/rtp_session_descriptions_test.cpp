// Two RTP sessions keyed by their descriptions alone: SDES without ICE
// (remote transport from the description, keys from the crypto attributes,
// media protected both ways), a null description taking it down again, two
// video sessions whose joined probers estimate over protected "X-BW" probes,
// and ICE sessions completing ICE and DTLS from their descriptions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_probe.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "protocols/ice/ice_runtime.h"

namespace {

using namespace RtpSessionTest;

// Payload type for the "X-BW" codec, from RTP's dynamic range of 96 to 127. Both ends'
// descriptions come from sdesDescription, so both name the same number.
constexpr uint8_t kProbeType = 98;

// The sessions made through session() are collected here and destroyed in TearDown, while the
// environment and the counter they point to still exist. A test that makes its sessions another
// way has to destroy them itself.
class DescribedSessions : public ::testing::Test {
protected:
    void SetUp() override {
        network_socket_initialise(nullptr, nullptr);
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        m_environment.addInterface(address("127.0.0.1"), true);
    }
    // GoogleTest runs this after a failed ASSERT in the body too, but the body's locals are gone
    // by then. Receive media living in a test must therefore be removed from its session before
    // the test's scope ends.
    void TearDown() override {
        EXPECT_TRUE(destroyAndWait(m_sessions, m_freed)) << "each session frees itself once";
    }

    // Makes a session without ICE whose keying is wrapped to count its release in m_freed. With
    // probing it becomes a video session that estimates bandwidth; without, it stays audio and
    // gets no probe hook.
    RtpSessionImplementation* session(bool probing) {
        RtpSessionCreationRecord record;
        record.useIce = 0;
        record.mediaKind = probing ? 1 : 0;
        record.estimateBandwidth = probing ? 1 : 0;
        RtpSessionHooks hooks;
        hooks.environment = &m_environment;
        auto security = makeRtpSessionSecurity({});
        // The hook captures the counter's address rather than the fixture, so m_freed has to
        // outlive the keying object.
        std::atomic<int>* freed = &m_freed;
        hooks.makeKeying = [freed, security](RtpSessionImplementation& s) {
            return std::make_unique<CountedKeying>(security(s), freed);
        };
        if (probing) {
            RtpBandwidthProbeConfig config;
            // Probing starts at once and repeats every 20 ms at either pace, with a report each
            // second, so that an estimate can form well within the test's 30 second wait.
            config.firstDelayMs = 0;
            config.fastIntervalMs = 20;
            config.slowIntervalMs = 20;
            config.reportIntervalSeconds = 1;
            hooks.makeBandwidthProbe = makeRtpSessionBandwidthProbe(config);
        }
        RtpSessionImplementation* made = RtpSessionImplementation::create(record, &hooks);
        m_sessions.push_back(made);
        return made;
    }

    // The session's own transport, SDES keys of its own, no fingerprint and
    // no candidates; "X-BW" when asked for.
    static Description sdesDescription(RtpSessionImplementation* s, bool probe) {
        Description d(MediaDescription::create());
        d->mediaType = probe ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_AUDIO;
        MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
        s->fillLocalTransport(d.get());
        RtpBlock& rtp = d->block.rtp;
        // Both ends offer tag 1 with the same suite, since a differing tag or suite would leave
        // them without keys. The key and salt are random on each call, so the two directions
        // differ and a second exchange brings new keys.
        rtp.cryptoCount = 1;
        CryptoAttribute::init(&rtp.crypto[0]);
        rtp.crypto[0].tag = 1;
        rtp.crypto[0].suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
        vn_random_fill(rtp.crypto[0].keySalt, sizeof rtp.crypto[0].keySalt);
        if (probe) {
            MediaCodec* bw = MediaCodec::create(kProbeType);
            MediaCodec::setType(bw, CODEC_X_BW);
            bw->clockRate = 90000;
            MediaDescription::addCodec(d.get(), bw);
        }
        return d;
    }

    // Both descriptions are built before either is applied, and both local ones are set before the
    // remote ones. Each session thus already holds its own SDES key when the peer's arrives to be
    // matched with it.
    static void exchange(RtpSessionImplementation* a, RtpSessionImplementation* b, bool probe) {
        const Description da = sdesDescription(a, probe);
        const Description db = sdesDescription(b, probe);
        a->setLocalMediaDescription(da.get());
        b->setLocalMediaDescription(db.get());
        a->setRemoteMediaDescription(db.get());
        b->setRemoteMediaDescription(da.get());
    }

    std::atomic<int> m_freed{0};

private:
    TestEnvironment m_environment;
    // Plain pointers: clearing the vector frees no session, destroyAndWait in TearDown does.
    std::vector<RtpSessionImplementation*> m_sessions;
};

// One RTP packet protected with the session's transmit key.
std::vector<uint8_t> protectedPacket(RtpSessionImplementation* from, uint16_t sequence) {
    CryptoAttribute key;
    std::vector<uint8_t> packet = rtpPacket(sequence);
    // Without a transmit key the result is an empty packet, which callers can check before
    // sending.
    if (!from->keying()->engine()->selectTransmitCrypto(&key)) return {};
    // The first argument is 1 for protecting; the receiving side below passes 0. A new context for
    // each call starts with a rollover count of zero, which fits the small sequence numbers used
    // here.
    vn_srtp* srtp = vn_srtp_create(1, nullptr);
    EXPECT_EQ(0, vn_srtp_set_key(srtp, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key.keySalt,
                                 static_cast<int>(sizeof key.keySalt)));
    int length = static_cast<int>(packet.size());
    // SRTP appends its authentication tag in place, so the buffer needs spare room. The suite's
    // 80-bit tag takes 10 bytes: a packet of N bytes is grown to N + 16, processed, and cut back
    // to the N + 10 reported in length.
    packet.resize(packet.size() + 16);
    EXPECT_EQ(0, vn_srtp_process(srtp, packet.data(), &length, static_cast<int>(packet.size()), 0));
    packet.resize(static_cast<size_t>(length));
    vn_srtp_destroy(srtp);
    std::memset(&key, 0, sizeof key);
    return packet;
}

TEST_F(DescribedSessions, SdesWithoutIceKeysBothEndsFromTheDescriptionsAndANullOneTakesItDown) {
    RtpSessionImplementation* a = session(false);
    RtpSessionImplementation* b = session(false);
    FakeRx received;
    // Takes the receiver out of the session on any way out of the test, a failed ASSERT included.
    // It is declared after the receiver and so is destroyed before it, and TearDown destroys the
    // session only later.
    struct Registered {
        RtpSessionImplementation* session;
        Rtcp::ReceiveSource* source;
        ~Registered() { session->removeRxMedia(source); }
    } registered{b, b->addRxMedia(&received)};
    // The packets from rtpPacket(sequence) carry no stream key, so the entry has to be opened for
    // unkeyed media to get them.
    b->setRxUnkeyed(registered.source);
    EXPECT_FALSE(a->mayLeave(true)) << "security asked for, no keys yet";

    exchange(a, b, false);
    EXPECT_TRUE(a->iceComplete()) << "a description without candidates completes the transport";
    EXPECT_TRUE(a->keying()->keysIn());
    EXPECT_TRUE(b->keying()->keysIn());
    EXPECT_TRUE(keyedEqually(a->keying()->engine(), b->keying()->engine()));
    IpAddress remote{};
    uint16_t mediaPort = 0, controlPort = 0;
    // What a took from b's description has to be the address and both ports that b itself reports
    // as its active pair.
    ASSERT_TRUE(a->remoteAddress(&remote, &mediaPort, &controlPort));
    IpAddress bAddress{};
    uint16_t bMedia = 0, bControl = 0;
    ASSERT_TRUE(b->activePair(&bAddress, &bMedia, &bControl));
    EXPECT_TRUE(ip_address_equal(&remote, &bAddress));
    EXPECT_EQ(mediaPort, bMedia);
    EXPECT_EQ(controlPort, bControl);

    for (uint16_t sequence = 1; sequence <= 5; ++sequence) {
        const std::vector<uint8_t> packet = protectedPacket(a, sequence);
        ASSERT_FALSE(packet.empty());
        // The session carries media as it is given: sendMedia does not encrypt and the receiver
        // gets the bytes still protected. That is why the test protects before sending and
        // unprotects after arrival.
        a->sendMedia(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    ASSERT_TRUE(waitFor([&] { return received.count() == 5; }));
    // What arrived unprotects under b's receive key.
    CryptoAttribute key;
    ASSERT_TRUE(b->keying()->engine()->selectReceiveCrypto(&key));
    vn_srtp* srtp = vn_srtp_create(0, nullptr);
    EXPECT_EQ(0, vn_srtp_set_key(srtp, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key.keySalt,
                                 static_cast<int>(sizeof key.keySalt)));
    // One packet is enough to prove the key. The fresh context accepts sequence 5 without having
    // seen 1 to 4, and since unprotecting shortens the packet, its own length serves as the
    // capacity.
    std::vector<uint8_t> last = received.last();
    int length = static_cast<int>(last.size());
    EXPECT_EQ(vn_srtp_process(srtp, last.data(), &length, length, 0), 0);
    vn_srtp_destroy(srtp);

    // A null remote description clears the remote transport and the keys together. The calls below
    // check both, with null outputs where just the yes or no of remoteAddress matters.
    a->setRemoteMediaDescription(nullptr);
    EXPECT_FALSE(a->iceComplete());
    EXPECT_FALSE(a->keying()->keysIn());
    EXPECT_FALSE(a->remoteAddress(nullptr, nullptr, nullptr));
    const uint64_t dropped = a->unprotectedDropped();
    // Sent in the clear because a has no transmit key left, so protectedPacket would return
    // nothing. The refusal shows twice: a return value of 0 and one more counted drop.
    const std::vector<uint8_t> late = rtpPacket(9);
    EXPECT_EQ(a->sendMedia(late.data(), static_cast<uint32_t>(late.size())), 0);
    EXPECT_EQ(a->unprotectedDropped(), dropped + 1) << "nothing leaves once the transport is down";

    // New descriptions key both ends again.
    exchange(a, b, false);
    EXPECT_TRUE(a->keying()->keysIn());
    EXPECT_TRUE(keyedEqually(a->keying()->engine(), b->keying()->engine()));
    // Counted from here, as the five packets of the first round are still in the receiver's total.
    const size_t before = received.count();
    const std::vector<uint8_t> again = protectedPacket(a, 100);
    ASSERT_FALSE(again.empty());
    a->sendMedia(again.data(), static_cast<uint32_t>(again.size()));
    EXPECT_TRUE(waitFor([&] { return received.count() == before + 1; }));
}

TEST_F(DescribedSessions, JoinedProbersEstimateOverProtectedProbes) {
    RtpSessionImplementation* a = session(true);
    RtpSessionImplementation* b = session(true);
    ASSERT_TRUE(a->hasBandwidthProbe());
    exchange(a, b, true);
    // Kept outside the lambda so that a timeout prints the last dump of both sessions. Both must
    // have lost the "Unknown" text in the same pass for the wait to end.
    std::string dumpA, dumpB;
    ASSERT_TRUE(waitFor(
        [&] {
            StringWriter wa, wb;
            a->dump(&wa);
            b->dump(&wb);
            dumpA = wa.text;
            dumpB = wb.text;
            return dumpA.find("Estimated bandwidth: Unknown") == std::string::npos &&
                   dumpB.find("Estimated bandwidth: Unknown") == std::string::npos;
        },
        std::chrono::seconds(30)))
        << dumpA << dumpB;
    // No transmit media was added to a, so the estimate rests on probes and not on any stream's
    // traffic.
    EXPECT_NE(dumpA.find("results) over 0 tx streams"), std::string::npos) << dumpA;
    EXPECT_EQ(a->strangersDropped(), 0u);
}

// The call's way: each ICE session describes its own transport (address,
// ports, credentials, candidates) with a DTLS fingerprint, offer actpass and
// answer passive; the descriptions alone complete ICE and key both ends.
TEST_F(DescribedSessions, IceDescriptionsCompleteIceAndDtlsKeysBothEnds) {
    // The fixture leaves this out because the sessions from session() run without ICE.
    ASSERT_TRUE(Ice::initialise(nullptr));
    // This test needs a non-loopback host, so it has an environment, owners and counters of its
    // own. Its sessions are not in m_sessions, and the last lines destroy them before these locals
    // go.
    TestEnvironment environment;
    const IpAddress host = network_interface_first_non_loopback_ipv4();
    if (!ip_address_is_valid(&host)) GTEST_SKIP() << "no non-loopback IPv4 address";
    environment.addInterface(host, true);
    FakeOwner ownerA, ownerB;
    std::atomic<int> freedA{0}, freedB{0};
    RtpSessionImplementation* a = makeSecureSession(&environment, &ownerA, 1, &freedA);
    RtpSessionImplementation* b = makeSecureSession(&environment, &ownerB, 0, &freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    FakeRx receiver;
    struct Registered {
        RtpSessionImplementation* session;
        Rtcp::ReceiveSource* source;
        // The session is null once the test has removed the receiver itself; b is destroyed before
        // this guard, which must not touch it then.
        ~Registered() {
            if (session) session->removeRxMedia(source);
        }
    } registered{b, b->addRxMedia(&receiver)};
    b->setRxUnkeyed(registered.source);
    // Gathering has to finish first, or fillLocalTransport would describe the sessions without
    // their candidates.
    ASSERT_TRUE(waitFor([&] { return ownerA.gathered > 0 && ownerB.gathered > 0; }));

    Description offer = dtlsDescription(SETUP_ACTPASS);
    Description answer = dtlsDescription(SETUP_PASSIVE);
    a->fillLocalTransport(offer.get());
    b->fillLocalTransport(answer.get());
    EXPECT_GT(offer->rtpCandidateCount, 0u);
    EXPECT_GT(offer->rtcpCandidateCount, 0u);
    EXPECT_NE(offer->iceUfrag[0], '\0');
    EXPECT_NE(offer->port, 0);
    a->setLocalMediaDescription(offer.get());
    b->setLocalMediaDescription(answer.get());
    // b learns of a first, so its checks can reach a before a knows b's candidates. The completion
    // count below allows for that.
    b->setRemoteMediaDescription(offer.get());
    a->setRemoteMediaDescription(answer.get());
    ASSERT_TRUE(waitFor([&] { return a->keying()->keysIn() && b->keying()->keysIn(); },
                        std::chrono::seconds(20)));
    EXPECT_TRUE(a->iceComplete());
    // Twice when b's checks completed a component through a peer-reflexive
    // pair before a's description installed b's candidates for it (a
    // significant change: ICE completes again).
    EXPECT_GE(ownerA.completed.load(), 1);
    EXPECT_TRUE(keyedEqually(a->keying()->engine(), b->keying()->engine()));
    const std::vector<uint8_t> packet = protectedPacket(a, 1);
    // The same packet is sent again until one arrives, as UDP may lose it. The receiver merely
    // counts arrivals, so the repeated sequence number does no harm.
    ASSERT_TRUE(waitFor([&] {
        a->sendMedia(packet.data(), static_cast<uint32_t>(packet.size()));
        return receiver.count() > 0;
    }));
    EXPECT_EQ(a->strangersDropped() + b->strangersDropped(), 0u);
    // The order matters: the receiver leaves b while b still exists, the guard is disarmed, and
    // then both sessions are destroyed ahead of the owners and environment they point to.
    b->removeRxMedia(registered.source);
    registered.session = nullptr;
    EXPECT_TRUE(destroyAndWait({a}, freedA));
    EXPECT_TRUE(destroyAndWait({b}, freedB));
}

// DTLS between two sessions without ICE (the descriptions carry the
// transport), b describing a certificate that is not a's: b reads no keys,
// stays not ready and nothing of its media reaches a; a, whose view of b's
// certificate is right, keys.
TEST_F(DescribedSessions, AFingerprintMismatchLeavesTheSessionNotReadyAndNothingReachesThePeer) {
    RtpSessionImplementation* a = session(false);
    RtpSessionImplementation* b = session(false);
    FakeRx received;
    struct Registered {
        RtpSessionImplementation* session;
        Rtcp::ReceiveSource* source;
        ~Registered() { session->removeRxMedia(source); }
    } registered{a, a->addRxMedia(&received)};
    a->setRxUnkeyed(registered.source);
    Description offer = dtlsDescription(SETUP_ACTPASS);
    Description answer = dtlsDescription(SETUP_PASSIVE);
    a->fillLocalTransport(offer.get());
    b->fillLocalTransport(answer.get());
    // A clone, so that a's own description stays true and just b's view of it is wrong. Flipping
    // all eight bits guarantees a different byte, for example 0x3C becomes 0xC3.
    Description forged(MediaDescription::clone(offer.get(), false));
    forged->block.rtp.fingerprint[0] ^= 0xFF;  // what b is told of a's certificate
    a->setLocalMediaDescription(offer.get());
    b->setLocalMediaDescription(answer.get());
    // b answers passive, which makes a the DTLS client. b gets its remote description first and so
    // has it before a can start the handshake.
    b->setRemoteMediaDescription(forged.get());
    a->setRemoteMediaDescription(answer.get());
    ASSERT_TRUE(waitFor([&] { return a->keying()->keysIn(); }, std::chrono::seconds(20)))
        << "a checks b's certificate and keys";
    StringWriter dump;
    b->dump(&dump);
    EXPECT_FALSE(b->keying()->keysIn()) << dump.text;
    // Missing keys alone would also fit a handshake still under way; the word in the dump shows
    // that b's has ended in failure.
    EXPECT_NE(dump.text.find("failed"), std::string::npos) << dump.text;
    const std::vector<uint8_t> packet = rtpPacket(1);
    EXPECT_EQ(b->sendMedia(packet.data(), static_cast<uint32_t>(packet.size())), 0);
    EXPECT_GE(b->unprotectedDropped(), 1u);
    // A datagram after it, waited for: a has routed anything of b's by then.
    ASSERT_TRUE(flushMediaReceive(*a));
    EXPECT_EQ(received.count(), 0u) << "nothing of b's reached a";
}

}  // namespace
