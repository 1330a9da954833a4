/*
 * Tests the receiving and sending media objects and the media source without a real session or
 * media framework. FakeHost plays the session for both directions and offers keys that a test can
 * change or withdraw; RecordingControl keeps each message that would go to a decoder, encoder or
 * source. Tests drive the objects through their calls and compare recorded messages, statistics
 * and requests to the host. The host and control of a fixture are shared by all objects in one
 * test, so some tests clear the records between steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"
#include "common/vn_random/vn_random.h"

namespace {

using namespace ClientCore::Media;

// The comma expression runs the initialiser for its effect and yields true. It happens during
// static initialisation, before a test builds an RxMedia, whose constructor draws random key
// material.
const bool g_randomReady = (vn_random_initialise(), true);

struct Message {
    uint64_t object;
    std::string text;
    std::vector<uint8_t> data;
};

class RecordingControl : public MediaControlChannel {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        // Text and bytes are copied during the call, since sendSrtpSettings wipes the key right
        // after it. With null data the range is empty, so a message without data is stored with an
        // empty vector.
        const auto* bytes = static_cast<const uint8_t*>(data);
        messages.push_back(
            {object, text, std::vector<uint8_t>(bytes, bytes + (data ? length : 0))});
        return 0;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m.text);
        return out;
    }
    std::vector<Message> messages;
};

// Fills the whole key and salt with one byte, so a test can tell by value which key arrived: 0x33
// for media, 0x44 for remote input.
CryptoAttribute sdes(uint8_t fill) {
    CryptoAttribute a;
    CryptoAttribute::init(&a);
    a.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    std::memset(a.keySalt, fill, sizeof a.keySalt);
    return a;
}

// The RTP session as the media objects see it.
class FakeHost : public RxMediaHost, public TxMediaHost {
public:
    bool selectReceiveCrypto(CryptoAttribute* out) override { return pick(out); }
    bool selectTransmitCrypto(CryptoAttribute* out) override { return pick(out); }
    // Like pick, this writes a key even when it returns false, so the objects under test have to
    // go by the result and not by what was written.
    bool remoteInputCrypto(CryptoAttribute* out) override {
        *out = sideKey;
        return sideKeyed;
    }
    void sendPli(uint32_t ssrc) override { requests.push_back("PLI " + std::to_string(ssrc)); }
    void sendFir(uint32_t ssrc) override { requests.push_back("FIR " + std::to_string(ssrc)); }
    void updateReceiveStatistics(const RtpReceiveUpdate& u) override { receiveUpdate = u; }
    void updateSendStatistics(const RtpSendUpdate& u) override { sendUpdate = u; }
    void sendReportsNow() override { ++reportsAsked; }
    void sendApplicationFeedback(uint32_t, const uint8_t*, size_t) override {}
    bool sendRemoteInputPacket(const uint8_t* data, size_t length) override {
        // Keeps only the latest packet, which the remote-input test then hands to the sharer.
        wire.assign(data, data + length);
        return true;
    }
    void setReceiveEntry(bool, bool, uint32_t) override {}
    bool receiveNeedsKeys() override { return needsKeys; }
    bool needsKeys = false;
    void setRemoteInputEntry(uint32_t key) override { remoteInputEntry = key; }
    // Fixed, so a remote-input packet built by RxMedia is stamped 1000 * 90 = 90000.
    uint32_t millisecondClock() override { return 1000; }
    uint64_t txClock = 5;
    uint64_t nowMs() override { return txClock; }

    // Both directions get the same key, and keyed = false stands for a session that has none to
    // offer.
    bool pick(CryptoAttribute* out) {
        *out = key;
        return keyed;
    }
    CryptoAttribute key = sdes(0x33);
    bool keyed = true;
    CryptoAttribute sideKey = sdes(0x44);
    bool sideKeyed = true;
    std::vector<std::string> requests;
    RtpReceiveUpdate receiveUpdate{};
    RtpSendUpdate sendUpdate{};
    int reportsAsked = 0;
    std::vector<uint8_t> wire;
    uint32_t remoteInputEntry = 0;
};

class TestRx : public RxMedia {
public:
    // The decoder is set at once, as programming and configuring skip an object without one. 77
    // here and 88 for the encoder let a test see whom a message was meant for.
    TestRx(FakeHost& host, RecordingControl& control) : RxMedia(host, control) { setDecoder(77); }
};

class TestTx : public TxMedia {
public:
    TestTx(FakeHost& host, RecordingControl& control) : TxMedia(host, control) { setEncoder(88); }
    void remoteInputEvent(const RemoteControl::RemoteInputEvent& event) override {
        events.push_back(event);
    }
    std::vector<RemoteControl::RemoteInputEvent> events;
};

struct DescriptionDeleter {
    void operator()(MediaDescription* m) const { MediaDescription::destroy(m); }
};
using Description = std::unique_ptr<MediaDescription, DescriptionDeleter>;

// Builds an RTP description with a single codec, enough for the lookups by codec type and by
// payload type.
Description withCodec(uint32_t kind, uint8_t payloadType, uint32_t clock, uint32_t feedback) {
    Description d(MediaDescription::create());
    MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
    MediaCodec* c = MediaCodec::create(payloadType);
    MediaCodec::setType(c, kind);
    c->clockRate = clock;
    c->feedbackFlags = feedback;
    EXPECT_TRUE(MediaDescription::addCodec(d.get(), c));
    return d;
}

class MediaObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g_randomReady); }
    FakeHost host;
    RecordingControl control;
};

TEST_F(MediaObjectsTest, DecoderReportsGiveLossRatesAndNoDivisionBelowElevenMs) {
    struct Case {
        uint32_t received, dropped, period, octets, frames;
        uint32_t perMille, bitrate, frameRate;
    };
    // Row one: 25 * 1000 / 125 = 200 per mille, 125000 * 1000 / 125 = 1000000 bits per second and
    // 30 * 10000 / 1000 = 300 tenths of a frame. Row two has the same traffic in 10 ms, so its
    // rates are 0 but its loss stays. Row three has no packets and no period to divide by. Row
    // four is the shortest period with rates: 11 / 8 is 1, so 100 * 1000 / 1 = 100000, and 10000 /
    // 11 is 909.
    const Case cases[] = {
        {100, 25, 1000, 125000, 30, 200, 1000000, 300},
        {100, 25, 10, 125000, 30, 200, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {3, 1, 11, 100, 1, 250, 100000, 909},
    };
    for (const auto& c : cases) {
        TestRx rx(host, control);
        StatusRecord record{};
        record.decoder.present = 1;
        record.decoder.ssrc = 0x1234;
        record.decoder.payloadType = 96;
        record.decoder.packetsReceived = c.received;
        record.decoder.packetsDropped = c.dropped;
        // Recovered packets are added to the loss told to the host, so row one reports 25 + 2 =
        // 27, but they leave lossPerMille as it is.
        record.decoder.packetsFecRecovered = 2;
        record.decoder.reportPeriodMs = c.period;
        record.decoder.octetsReceived = c.octets;
        record.decoder.framesDecoded = c.frames;
        // 20 ms of jitter at 90000 Hz is 20 * 90000 / 1000 = 1800 clock units.
        record.decoder.networkJitterMs = 20;
        record.decoder.rtpTimestampFrequency = 90000;
        rx.decoderReport(77, record);
        const RtpMediaStatistics s = rx.statistics();
        EXPECT_EQ(s.lossPerMille, c.perMille) << c.received << "/" << c.dropped;
        EXPECT_EQ(s.bitrate, c.bitrate) << c.period;
        EXPECT_EQ(s.frameRate, c.frameRate) << c.period;
        EXPECT_EQ(host.receiveUpdate.lost, c.dropped + 2);
        EXPECT_EQ(host.receiveUpdate.jitterRtpUnits, 1800u);
    }
}

// Four calls give three messages. The second call finds an equal key and sends nothing; the third
// has no key and sends a reset, which also forgets the record, so the fourth sends the same key
// again.
TEST_F(MediaObjectsTest, EqualKeysAreProgrammedOnceAndAgainAfterAReset) {
    TestRx rx(host, control);
    rx.programDecoderSrtp();
    rx.programDecoderSrtp();
    host.keyed = false;
    rx.programDecoderSrtp();
    EXPECT_EQ(rx.statistics().srtpState, 0u);
    host.keyed = true;
    rx.programDecoderSrtp();
    const std::vector<std::string> expected = {"srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80\n",
                                               "srtp_reset\n",
                                               "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80\n"};
    EXPECT_EQ(control.texts(), expected);
    // The 30 bytes are the key and salt together, as they were before the sender wiped its copy.
    EXPECT_EQ(control.messages[0].data, std::vector<uint8_t>(30, 0x33));
    EXPECT_EQ(control.messages[0].object, 77u);
    EXPECT_EQ(rx.statistics().srtpState, 1u);

    TestTx tx(host, control);
    // The sending object keeps its own record, so the key already given to the decoder is still
    // new to the encoder, though only once.
    control.messages.clear();
    tx.programEncoderSrtp();
    tx.programEncoderSrtp();
    EXPECT_EQ(control.messages.size(), 1u);
    EXPECT_EQ(control.messages[0].object, 88u);
}

// A receive entry may be opened before the session has keys (the session
// layer opens it when the stream selection comes): while security is asked
// for, its decoder, which would take clear RTP, gets nothing until keys
// that protect were sent to it.
TEST_F(MediaObjectsTest, WithSecurityAskedForPacketsReachOnlyADecoderThatHasKeys) {
    struct Case {
        const char* name;
        bool needsKeys;
        std::vector<int> keys;  // what the host offers at each programming: suite, -1 none
        uint64_t target;
    };
    // The target is what packetArrived returns: 77 for the decoder, 0 for nobody.
    // CRYPTO_SUITE_NONE counts as a chosen crypto and is sent, but it doesn't open the gate.
    // Without a need for keys the gate is open from the start.
    const Case cases[] = {
        {"no security, never keyed", false, {}, 77},
        {"security, never keyed", true, {}, 0},
        {"security, keyed", true, {CRYPTO_AES_CM_128_HMAC_SHA1_80}, 77},
        {"security, keyed with the short tag", true, {CRYPTO_AES_CM_128_HMAC_SHA1_32}, 77},
        {"security, keyed then reset", true, {CRYPTO_AES_CM_128_HMAC_SHA1_80, -1}, 0},
        {"security, keys that protect nothing", true, {CRYPTO_SUITE_NONE}, 0},
        {"security, reset then keyed again",
         true,
         {CRYPTO_AES_CM_128_HMAC_SHA1_80, -1, CRYPTO_AES_CM_128_HMAC_SHA1_80},
         77},
    };
    // 0x80 is RTP version 2 and 96 the payload type; packetArrived doesn't read the bytes.
    const uint8_t packet[12] = {0x80, 96};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.needsKeys = c.needsKeys;
        TestRx rx(host, control);
        RtpRxStreamMedia& entry = rx;
        for (int suite : c.keys) {
            // -1 stands for a host without keys. The key bytes stay the same throughout, so only
            // the suite and the reset make one programming differ from the next.
            host.keyed = suite >= 0;
            host.key.suite = suite >= 0 ? static_cast<uint32_t>(suite) : 0;
            rx.programDecoderSrtp();
        }
        EXPECT_EQ(entry.packetArrived(packet, sizeof packet), c.target);
    }
}

TEST_F(MediaObjectsTest, FirReportAsksForPliWhenBothAreOffered) {
    struct Case {
        uint32_t feedback;
        const char* request;
    };
    // Bit 0 of the feedback flags offers NACK PLI and bit 1 CCM FIR, so 3 offers both and PLI is
    // chosen. With 0 the decoder's request goes unanswered.
    const Case cases[] = {{3, "PLI 9"}, {1, "PLI 9"}, {2, "FIR 9"}, {0, nullptr}};
    for (const auto& c : cases) {
        TestRx rx(host, control);
        Description local = withCodec(CODEC_H264, 96, 90000, c.feedback);
        rx.setLocalMediaDescription(local.get());
        host.requests.clear();
        StatusRecord record{};
        // The request is present, for SSRC 9 and payload type 96. The decoder part stays zero, so
        // decoderReport returns after the request.
        record.fir = {1, 9, 96};
        rx.decoderReport(77, record);
        if (c.request) {
            EXPECT_EQ(host.requests, std::vector<std::string>{c.request}) << c.feedback;
        } else {
            EXPECT_TRUE(host.requests.empty()) << c.feedback;
        }
    }
    ASSERT_FALSE(control.messages.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(control.messages[0].text.rfind("configure ", 0), 0u);
    EXPECT_NE(control.messages[0].text.find("\npayload_type 96"), std::string::npos);
}

TEST_F(MediaObjectsTest, StreamKeyTravelsMostSignificantByteFirst) {
    TestTx tx(host, control);
    tx.setStreamKey(0x01020304);
    ASSERT_EQ(control.messages.size(), 1u);
    EXPECT_EQ(control.messages[0].text, "rfc5285_header_extension\nID 1\n");
    EXPECT_EQ(control.messages[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Setting a stream key also switches sending on; no separate setActive call is needed.
    EXPECT_TRUE(tx.active());
    EXPECT_TRUE(static_cast<RtpTxStreamMedia&>(tx).isActive());
    EXPECT_EQ(tx.statistics().key, 0x01020304u);

    rtcp_report_block block{};
    // 64 / 256 is a quarter, so the statistics show 250 per mille, while the encoder gets the
    // unscaled 64.
    block.fractionLost = 64;
    block.cumulativeLost = 7;
    block.roundTrip = 33;
    tx.reportBlockReceived(block);
    EXPECT_EQ(tx.statistics().lossPerMille, 250u);
    EXPECT_EQ(control.messages.back().text, "encoder_hint\npacket_loss 64");
}

// Follows one event from viewer to sharer. The viewer refuses until it has a payload type, a
// remote-input key and crypto, in that order; the sharer refuses until the key is granted and
// again once it is cleared.
TEST_F(MediaObjectsTest, RemoteInputGoesFromViewerToGrantedSharerOnly) {
    TestRx viewer(host, control);
    TestTx sharer(host, control);
    RemoteControl::RemoteInputEvent e;
    *RemoteControl::input_event_init_kind0(&e) = {0x9000, 100, 50};
    EXPECT_FALSE(viewer.sendRemoteInput(e)) << "no X-IO payload type yet";
    Description remote = withCodec(CODEC_X_IO, 118, 90000, 0);
    viewer.setRemoteMediaDescription(remote.get());
    EXPECT_FALSE(viewer.sendRemoteInput(e)) << "no remote-input key yet";
    viewer.setRemoteInputKey(0xCAFE);

    host.sideKeyed = false;
    EXPECT_FALSE(viewer.sendRemoteInput(e)) << "never in the clear";
    host.sideKeyed = true;
    ASSERT_TRUE(viewer.sendRemoteInput(e));
    // The second RTP byte holds the marker bit and the payload type, so 118 also shows that the
    // marker is clear.
    EXPECT_EQ(host.wire[1], 118);
    // The sharer gets a writable copy because host.wire is needed unchanged below. The same packet
    // is accepted after the grant, so being refused here must not mark it as already seen.
    std::vector<uint8_t> copy = host.wire;
    EXPECT_EQ(sharer.remoteInputPacket(copy.data(), copy.size(), true, 5),
              RemoteControl::REMOTE_INPUT_NOT_GRANTED);

    sharer.setRemoteInputKey(0xCAFE);
    EXPECT_EQ(host.remoteInputEntry, 0xCAFEu);
    // Through the session's hook (the sender check already passed there).
    RtpTxStreamMedia& hook = sharer;
    hook.remoteInputPacket(host.wire.data(), host.wire.size());
    ASSERT_EQ(sharer.events.size(), 1u);
    EXPECT_EQ(sharer.events[0].pointer.x, 100);
    sharer.clearRemoteInputKey();
    // The viewer still has its key and sends; it is the sharer that turns the packet away, and the
    // event count stays at 1.
    ASSERT_TRUE(viewer.sendRemoteInput(e));
    copy = host.wire;
    EXPECT_EQ(sharer.remoteInputPacket(copy.data(), copy.size(), true, 6),
              RemoteControl::REMOTE_INPUT_NOT_GRANTED);
    EXPECT_EQ(sharer.events.size(), 1u);
}

TEST_F(MediaObjectsTest, LocalDescriptionOffersTwoSuitesSharingOneKey) {
    TestRx rx(host, control);
    Description d(rx.createLocalMediaDescription(true));
    ASSERT_TRUE(d);
    const RtpBlock& rtp = d->block.rtp;
    ASSERT_EQ(rtp.cryptoCount, 2);
    EXPECT_EQ(rtp.crypto[0].tag, 0u);
    EXPECT_EQ(rtp.crypto[0].suite, static_cast<uint32_t>(CRYPTO_AES_CM_128_HMAC_SHA1_80));
    EXPECT_EQ(rtp.crypto[1].tag, 1u);
    EXPECT_EQ(rtp.crypto[1].suite, static_cast<uint32_t>(CRYPTO_AES_CM_128_HMAC_SHA1_32));
    // Both entries carry the same 30 bytes of key and salt; only tag and suite differ.
    EXPECT_EQ(0, std::memcmp(rtp.crypto[0].keySalt, rtp.crypto[1].keySalt, 30));
    EXPECT_EQ(rtp.headerExtensionCount, 1);
    EXPECT_EQ(rtp.headerExtensions[0].type, static_cast<uint32_t>(HDREXT_MULTIPLEX_ID));
    TestRx other(host, control);
    Description d2(other.createLocalMediaDescription(true));
    // Each object draws its own random key, so two of them must not offer the same one.
    EXPECT_NE(0, std::memcmp(rtp.crypto[0].keySalt, d2->block.rtp.crypto[0].keySalt, 30));
}

class TestSource : public MediaSource {
public:
    explicit TestSource(RecordingControl& control) : MediaSource(control) { setSource(5); }
    void consumerAttached() override { ++attached; }
    void consumerDetached() override { ++detached; }
    int attached = 0, detached = 0;
};

// The consumer stays attached while routing is off: 9 can still be detached afterwards, and 10,
// which was refused, can't. Disabling routing has already sent the disconnect, so detaching sends
// no second one, and enabling it with no consumer sends no connect.
TEST_F(MediaObjectsTest, SourceConnectsItsOneConsumerWhileRoutingIsEnabled) {
    {
        TestSource source(control);
        EXPECT_TRUE(source.attachConsumer(9));
        EXPECT_FALSE(source.attachConsumer(10)) << "one consumer";
        source.disableRouting();
        EXPECT_FALSE(source.detachConsumer(10));
        EXPECT_TRUE(source.detachConsumer(9)) << "no disconnect: routing was off";
        source.enableRouting();
        // Each hook ran twice, although the list below holds one connect and one disconnect, so
        // hook calls and messages don't match one to one.
        EXPECT_EQ(source.attached, 2);
        EXPECT_EQ(source.detached, 2);
    }
    // Compared after the inner scope has closed, because the destroy message is expected from the
    // end of the source's life.
    const std::vector<std::string> expected = {
        "connect\nproducer_handle 5\nconsumer_handle 9",
        "disconnect\nproducer_handle 5\nconsumer_handle 9",
        "destroy\nhandle 5",
    };
    EXPECT_EQ(control.texts(), expected);
}

}  // namespace
