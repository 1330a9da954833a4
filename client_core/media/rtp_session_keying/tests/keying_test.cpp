/*
 * Joins two keying engines in one process through fake transports and checks which keys they agree
 * on, or that they agree on none. An engine's outgoing DTLS lands in its transport's outbox; the
 * test takes it from there and passes it to the other engine's dtlsReceived, so nothing moves
 * until the test moves it. Descriptions start the work, local before remote, and the results are
 * read back through ready(), the select calls and what the transports recorded. The transports'
 * records are guarded by a mutex, since an engine may call them from a thread other than the
 * test's.
 */
#include "client_core/media/rtp_session_keying/keying.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace ClientCore::Media;

// isMedia travels with the bytes so that the other end receives them on the same path, media or
// control, they were sent on.
struct Datagram {
    bool isMedia;
    std::vector<uint8_t> bytes;
};

// A session stand-in: records what the keying asks of it; datagrams wait in
// a queue that the test hands to the other end.
class FakeTransport : public RtpKeyingTransport {
public:
    void sendDtls(bool isMedia, const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> hold(lock);
        // The bytes are copied because the queue outlives the call that lent the pointer.
        outbox.push_back({isMedia, std::vector<uint8_t>(data, data + length)});
        ++dtlsSent;
    }
    void setRtcpSendKey(const CryptoAttribute& key) override {
        std::lock_guard<std::mutex> hold(lock);
        rtcpSend = key;
        // The count tells a key that was never set from one whose bytes happen to be zero, and
        // gives pump() something to wait for.
        ++rtcpSendCount;
    }
    void setRtcpReceiveKey(const CryptoAttribute& key) override {
        std::lock_guard<std::mutex> hold(lock);
        rtcpReceive = key;
        ++rtcpReceiveCount;
    }
    void programMedia() override {
        std::lock_guard<std::mutex> hold(lock);
        ++programCount;
    }
    void transportReady() override {
        std::lock_guard<std::mutex> hold(lock);
        ++readyCount;
    }
    void logLine(const char* text, int condition) override {
        std::lock_guard<std::mutex> hold(lock);
        log += text;
        if (condition) conditions.push_back(condition);
    }
    // Swapping empties the outbox in one step under the lock. The caller then delivers the
    // datagrams without holding it, so an engine can queue more in the meantime.
    std::deque<Datagram> take() {
        std::lock_guard<std::mutex> hold(lock);
        std::deque<Datagram> out;
        out.swap(outbox);
        return out;
    }

    std::mutex lock;
    std::deque<Datagram> outbox;
    int dtlsSent = 0;
    CryptoAttribute rtcpSend{}, rtcpReceive{};
    int rtcpSendCount = 0, rtcpReceiveCount = 0, programCount = 0, readyCount = 0;
    std::string log;
    std::vector<int> conditions;
};

// Fills the key and salt with a rising pattern, so keys with different fills are easy to tell
// apart: fill 90 gives 90, 91, 92 and so on. The cast wraps values above 255.
CryptoAttribute sdes(uint32_t tag, uint32_t suite, uint8_t fill) {
    CryptoAttribute a;
    CryptoAttribute::init(&a);
    a.tag = tag;
    a.suite = suite;
    for (size_t i = 0; i < CRYPTO_KEY_SALT_SIZE; ++i) a.keySalt[i] = static_cast<uint8_t>(fill + i);
    return a;
}

// Descriptions come from MediaDescription::create, so they must go back through destroy and not
// through a plain delete.
struct DescriptionDeleter {
    void operator()(MediaDescription* m) const { MediaDescription::destroy(m); }
};
using Description = std::unique_ptr<MediaDescription, DescriptionDeleter>;

// Builds an RTP description without candidates, which lets the transport count as up. Both ends
// live in one process, so each description that asks for a fingerprint gets the same one, that of
// the process's certificate.
Description description(std::vector<CryptoAttribute> cryptos, uint32_t role, bool fingerprint) {
    Description d(MediaDescription::create());
    MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
    RtpBlock& rtp = d->block.rtp;
    rtp.cryptoCount = static_cast<uint8_t>(cryptos.size());
    for (size_t i = 0; i < cryptos.size(); ++i) rtp.crypto[i] = cryptos[i];
    rtp.setupRole = role;
    // The hash type is set only once the digest has been written, so a description never names a
    // hash without having its bytes.
    if (fingerprint && Ssl::getLocalCertificateFingerprintSha256(rtp.fingerprint)) {
        rtp.fingerprintHash = FINGERPRINT_SHA256;
    }
    return d;
}

// Compares suite and key bytes only. Tag and flags are left out, as the flags may differ between
// what one end offered and what the other selected.
bool sameKey(const CryptoAttribute& a, const CryptoAttribute& b) {
    return a.suite == b.suite && std::memcmp(a.keySalt, b.keySalt, sizeof a.keySalt) == 0;
}

class KeyingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vn_random_initialise();
        // No application folder: DTLS uses a certificate made for this process.
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
    }
    void SetUp() override {
        a = createRtpSessionKeying({}, ta);
        b = createRtpSessionKeying({}, tb);
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
    }
    // Carries datagrams both ways until done() or a generous deadline.
    template <typename Done>
    bool pump(Done done) {
        // The limit only bounds a failing run. done() is tested before each pass, so a condition
        // that already holds returns at once, and datagrams are delivered in the order they were
        // sent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            bool moved = false;
            for (auto& d : ta.take()) {
                b->dtlsReceived(d.isMedia, d.bytes.data(), d.bytes.size());
                moved = true;
            }
            for (auto& d : tb.take()) {
                a->dtlsReceived(d.isMedia, d.bytes.data(), d.bytes.size());
                moved = true;
            }
            // With nothing to carry, the thread gives way so that work going on elsewhere can
            // proceed.
            if (!moved) std::this_thread::yield();
        }
        return true;
    }
    // A offers actpass, B answers passive; both transports come up.
    void handshake(bool corruptFingerprintForB = false) {
        // Only starts the exchange; the caller must pump() to finish it. B, the passive end, gets
        // both of its descriptions before A, the client, gets its remote one.
        Description offer = description({}, SETUP_ACTPASS, true);
        Description answer = description({}, SETUP_PASSIVE, true);
        // Flipping one bit is enough for a mismatch, and XOR is certain to change the byte. The
        // answer stays intact, so only B has a reason to refuse.
        if (corruptFingerprintForB) offer->block.rtp.fingerprint[0] ^= 0x01;
        a->setLocalDescription(offer.get());
        b->setLocalDescription(answer.get());
        b->setRemoteDescription(offer.get());
        a->setRemoteDescription(answer.get());
    }

    // Declared before the engines, which refer to them, so that they are destroyed after them.
    FakeTransport ta, tb;
    std::unique_ptr<RtpSessionKeyingEngine> a, b;
};

TEST_F(KeyingTest, SdesKeysBothWaysFromTheFirstCommonTagIgnoringWeakeningFlags) {
    // Tag 0 exists only at A, so the match has to be tag 1, though it is not A's first entry. The
    // fills 50 and 90 then show whose key is used in which direction.
    Description la = description(
        {sdes(0, CRYPTO_AES_CM_128_HMAC_SHA1_80, 10), sdes(1, CRYPTO_AES_CM_128_HMAC_SHA1_32, 50)},
        SETUP_UNSET, false);
    Description lb = description({sdes(1, CRYPTO_AES_CM_128_HMAC_SHA1_32, 90)}, SETUP_UNSET, false);
    // B's line asks for no encryption and no authentication. A's receive key must come out with
    // both flags at 0.
    lb->block.rtp.crypto[0].unencryptedSrtp = 1;
    lb->block.rtp.crypto[0].unauthenticatedSrtp = 1;
    a->setLocalDescription(la.get());
    b->setLocalDescription(lb.get());
    a->setRemoteDescription(lb.get());
    b->setRemoteDescription(la.get());

    CryptoAttribute aTx, aRx, bTx, bRx;
    ASSERT_TRUE(a->selectTransmitCrypto(&aTx));
    ASSERT_TRUE(a->selectReceiveCrypto(&aRx));
    ASSERT_TRUE(b->selectTransmitCrypto(&bTx));
    ASSERT_TRUE(b->selectReceiveCrypto(&bRx));
    EXPECT_TRUE(sameKey(aTx, bRx));
    EXPECT_TRUE(sameKey(bTx, aRx));
    // Each end transmits with the key from its own description: A sends with its tag 1 key, and B
    // receives with the same one.
    EXPECT_TRUE(sameKey(aTx, la->block.rtp.crypto[1]));
    EXPECT_EQ(aRx.unencryptedSrtp, 0);
    EXPECT_EQ(aRx.unauthenticatedSrtp, 0);
    EXPECT_TRUE(a->ready());
    EXPECT_TRUE(b->ready());
    EXPECT_GE(ta.readyCount, 1);
    EXPECT_TRUE(sameKey(ta.rtcpSend, tb.rtcpReceive));
    EXPECT_EQ(ta.dtlsSent + tb.dtlsSent, 0) << "no DTLS without a fingerprint";
}

// One row of the table below. The local setup role and fingerprint are the same for each row, so
// only the crypto lists and the remote side vary.
struct NotReadyCase {
    const char* name;
    std::vector<CryptoAttribute> local, remote;
    uint32_t remoteRole;
    bool remoteFingerprint;
};

TEST_F(KeyingTest, UnusableKeyingLeavesTheSessionNotReadyAndUnkeyed) {
    // In the F8 row both tag and suite agree, so the refusal has to come from the suite itself. In
    // "suites differ" the tags agree but suites 1 and 2 do not. The last two rows have a valid
    // fingerprint but a remote role that does not settle who is the client.
    const NotReadyCase cases[] = {
        {"no common tag", {sdes(0, 1, 1)}, {sdes(1, 1, 2)}, SETUP_UNSET, false},
        {"no crypto at all", {sdes(0, 1, 1)}, {}, SETUP_UNSET, false},
        {"F8 suite", {sdes(0, 3, 1)}, {sdes(0, 3, 2)}, SETUP_UNSET, false},
        {"suites differ", {sdes(0, 1, 1)}, {sdes(0, 2, 2)}, SETUP_UNSET, false},
        {"fingerprint, role 0", {}, {}, SETUP_UNSET, true},
        {"fingerprint, role 4", {}, {}, SETUP_HOLDCONN, true},
    };
    for (const auto& c : cases) {
        // Each case gets a new transport and engine, so no state carries over from the row before;
        // the transport comes first because it must outlive the engine.
        FakeTransport t;
        auto k = createRtpSessionKeying({}, t);
        ASSERT_TRUE(k);
        Description local = description(c.local, SETUP_ACTPASS, true);
        Description remote = description(c.remote, c.remoteRole, c.remoteFingerprint);
        k->setLocalDescription(local.get());
        k->setRemoteDescription(remote.get());
        // Reports the transport as up, so that a session that stays unready cannot be put down to
        // a missing path.
        k->transportConfigured();
        CryptoAttribute out;
        EXPECT_FALSE(k->ready()) << c.name;
        EXPECT_FALSE(k->selectTransmitCrypto(&out)) << c.name;
        EXPECT_FALSE(k->selectReceiveCrypto(&out)) << c.name;
        EXPECT_EQ(t.readyCount, 0) << c.name;
        EXPECT_EQ(t.rtcpSendCount, 0) << c.name;
        EXPECT_EQ(t.dtlsSent, 0) << c.name << ": DTLS never started";
    }
}

TEST_F(KeyingTest, DtlsActpassPassiveGivesEqualKeysBothWays) {
    handshake();
    // Ready alone is not enough here: the control path has its own handshake, and its keys are
    // compared below, so both RTCP send keys must have arrived too.
    ASSERT_TRUE(
        pump([&] { return a->ready() && b->ready() && ta.rtcpSendCount && tb.rtcpSendCount; }));
    CryptoAttribute aTx, aRx, bTx, bRx;
    ASSERT_TRUE(a->selectTransmitCrypto(&aTx));
    ASSERT_TRUE(a->selectReceiveCrypto(&aRx));
    ASSERT_TRUE(b->selectTransmitCrypto(&bTx));
    ASSERT_TRUE(b->selectReceiveCrypto(&bRx));
    EXPECT_TRUE(sameKey(aTx, bRx));
    EXPECT_TRUE(sameKey(bTx, aRx));
    // The two directions must not share a key; the crossed comparisons above would also hold if
    // all four were equal.
    EXPECT_FALSE(sameKey(aTx, aRx));
    EXPECT_EQ(aTx.suite, static_cast<uint32_t>(CRYPTO_AES_CM_128_HMAC_SHA1_80));
    EXPECT_TRUE(sameKey(ta.rtcpSend, tb.rtcpReceive)) << "control path keyed apart";
    EXPECT_FALSE(sameKey(ta.rtcpSend, aTx));
    EXPECT_GE(ta.readyCount, 1);
    EXPECT_TRUE(ta.conditions.empty());
    // No key in any log line or dump, neither as bytes nor as hex.
    char dump[1024] = {};
    TextBuffer<char> writer(dump, sizeof dump);
    a->writeDump(&writer);
    const std::string texts = ta.log + tb.log + dump;
    for (const CryptoAttribute* k : {&aTx, &aRx, &ta.rtcpSend, &ta.rtcpReceive}) {
        // 30 bytes make 60 digits plus the terminator. Each snprintf writes two digits and a null,
        // which the next one overwrites.
        char hex[61] = {};
        for (int i = 0; i < 30; ++i) std::snprintf(hex + 2 * i, 3, "%02x", k->keySalt[i]);
        // Searches for the first 16 hex digits, that is 8 key bytes, so even a shortened print of
        // the key is caught. The raw search below also uses 8 bytes, with an explicit length so
        // that zero bytes do not cut it short.
        EXPECT_EQ(texts.find(std::string(hex, 16)), std::string::npos);
        EXPECT_EQ(texts.find(std::string(reinterpret_cast<const char*>(k->keySalt), 8)),
                  std::string::npos);
    }
}

TEST_F(KeyingTest, FingerprintMismatchReadsNoKeysAndRaisesCondition52) {
    handshake(true);
    // B's handshake ends (and it refuses the keys); A's ends too.
    ASSERT_TRUE(pump([&] { return !tb.conditions.empty() && ta.programCount >= 3; }));
    CryptoAttribute out;
    EXPECT_FALSE(b->ready());
    EXPECT_FALSE(b->selectTransmitCrypto(&out));
    EXPECT_FALSE(b->selectReceiveCrypto(&out));
    EXPECT_EQ(tb.conditions.front(), 52);
    EXPECT_NE(tb.log.find("does not match"), std::string::npos);
    EXPECT_EQ(tb.readyCount, 0);
}

TEST_F(KeyingTest, NullRemoteDescriptionResetsDtlsAndANewOneKeysAgain) {
    handshake();
    ASSERT_TRUE(pump([&] { return a->ready() && b->ready(); }));
    // Kept to show later that the second handshake did not simply bring back the old key.
    CryptoAttribute first;
    ASSERT_TRUE(a->selectTransmitCrypto(&first));

    a->setRemoteDescription(nullptr);
    b->setRemoteDescription(nullptr);
    CryptoAttribute out;
    EXPECT_FALSE(a->ready());
    EXPECT_FALSE(a->selectTransmitCrypto(&out));
    // Throws away datagrams left over from the first handshake, which would otherwise be delivered
    // into the second.
    ta.take();
    tb.take();

    handshake();
    ASSERT_TRUE(pump([&] { return a->ready() && b->ready(); }));
    CryptoAttribute second, peer;
    ASSERT_TRUE(a->selectTransmitCrypto(&second));
    ASSERT_TRUE(b->selectReceiveCrypto(&peer));
    EXPECT_TRUE(sameKey(second, peer));
    EXPECT_FALSE(sameKey(first, second)) << "a new handshake, new keys";
}

// With ICE, the client's transport may come up first: its client hello then
// reaches the server's end (from one of its candidates) before the server's
// own transport is configured, when its session has no path to answer on.
// The answer is held, and leaves as the transport comes up rather than when
// the client's retransmission timer has backed off.
TEST_F(KeyingTest, AnAnswerWrittenBeforeTheTransportIsUpLeavesWhenItComesUp) {
    Description offer = description({}, SETUP_ACTPASS, true);
    Description answer = description({}, SETUP_PASSIVE, true);
    // A candidate in the descriptions makes each end wait for transportConfigured(); without one
    // the transport counts as up and the hello would leave at once.
    for (Description* d : {&offer, &answer}) {
        (*d)->rtpCandidateCount = 1;
        (*d)->rtpCandidates[0].port = 9;
    }
    a->setLocalDescription(offer.get());
    b->setLocalDescription(answer.get());
    b->setRemoteDescription(offer.get());
    a->setRemoteDescription(answer.get());
    EXPECT_TRUE(ta.take().empty()) << "no transport, no hello";

    a->transportConfigured();
    // Taken directly after the call with no waiting, so the hello must have been queued by the
    // time transportConfigured() returned.
    const std::deque<Datagram> hello = ta.take();
    ASSERT_FALSE(hello.empty());
    // Carried by hand because pump() would run both directions, and the test needs to look at B
    // between receiving the hello and getting its transport.
    for (const Datagram& d : hello) b->dtlsReceived(d.isMedia, d.bytes.data(), d.bytes.size());
    EXPECT_TRUE(tb.take().empty()) << "answered while the transport is down";

    b->transportConfigured();
    // No time is allowed to pass here, so an answer that left only on a retransmission timer would
    // fail the next check.
    const std::deque<Datagram> answered = tb.take();
    ASSERT_FALSE(answered.empty()) << "the held answer leaves with the transport";
    for (const Datagram& d : answered) a->dtlsReceived(d.isMedia, d.bytes.data(), d.bytes.size());
    ASSERT_TRUE(pump([&] { return a->ready() && b->ready(); }));
    CryptoAttribute aTx, bRx;
    ASSERT_TRUE(a->selectTransmitCrypto(&aTx));
    ASSERT_TRUE(b->selectReceiveCrypto(&bRx));
    EXPECT_TRUE(sameKey(aTx, bRx));
}

TEST_F(KeyingTest, DumpNamesStatesAndNeverKeyBytes) {
    // The same description serves as local and remote, so tag 0 matches itself and SDES keying
    // completes without a second engine. The fill 0x41 makes the key begin with the letters ABCD.
    Description la = description({sdes(0, 1, 0x41)}, SETUP_UNSET, false);
    a->setLocalDescription(la.get());
    a->setRemoteDescription(la.get());
    char buffer[1024] = {};
    TextBuffer<char> writer(buffer, sizeof buffer);
    a->writeDump(&writer);
    const std::string dump(buffer);
    EXPECT_NE(dump.find("ready 1"), std::string::npos) << dump;
    // Key bytes 0x41.. are printable: none of their runs may appear.
    EXPECT_EQ(dump.find("ABCD"), std::string::npos) << dump;
    // Wrapping the expected names in std::string compares the text and not the pointers.
    EXPECT_EQ(srtpProfileName(1), std::string("SRTP_AES_128_CM_SHA1_80"));
    EXPECT_EQ(srtpProfileName(2), std::string("SRTP_AES_128_CM_SHA1_32"));
    EXPECT_EQ(srtpProfileName(3), std::string("SRTP_NONE"));
}

// Two ends of this client both offer actpass (no answerer chooses): the end
// with the lower certificate fingerprint starts DTLS as the client, the other
// waits as the server.
TEST_F(KeyingTest, BothActpassTheLowerFingerprintIsTheClient) {
    // Both ends would otherwise carry the same process-wide fingerprint, which gives no order. The
    // digests are overwritten with 0x11 and 0xEE bytes, so the first byte already decides: 0x11 is
    // lower and A becomes the client.
    Description low = description({}, SETUP_ACTPASS, true);
    Description high = description({}, SETUP_ACTPASS, true);
    std::memset(low->block.rtp.fingerprint, 0x11, FINGERPRINT_DIGEST_SIZE);
    std::memset(high->block.rtp.fingerprint, 0xEE, FINGERPRINT_DIGEST_SIZE);
    low->block.rtp.fingerprintHash = high->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
    a->setLocalDescription(low.get());
    b->setLocalDescription(high.get());
    b->setRemoteDescription(low.get());  // no candidates: the transport is up
    a->setRemoteDescription(high.get());
    // Nothing is pumped in this test, so B never receives A's hello. Anything in B's count would
    // therefore be a hello of its own, not an answer.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            std::lock_guard<std::mutex> hold(ta.lock);
            return ta.dtlsSent > 0;
        },
        std::chrono::seconds(20)));
    // The waiting lambda has released A's lock by now, so taking it again cannot deadlock. Holding
    // both locks keeps the two counts still while they are compared.
    std::lock_guard<std::mutex> holdA(ta.lock);
    std::lock_guard<std::mutex> holdB(tb.lock);
    EXPECT_GT(ta.dtlsSent, 0) << "the lower fingerprint's end says hello";
    EXPECT_EQ(tb.dtlsSent, 0) << "the higher one waits as the server";
}

}  // namespace
