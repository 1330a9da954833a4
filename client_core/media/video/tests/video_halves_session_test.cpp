// The video halves on real RTP sessions (loopback, SDES from the halves' own
// descriptions, joined bandwidth probers): the sessions hand them their
// descriptions, readiness and rate decisions; the framework is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_probe.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/testing/counted_keying.h"
#include "client_core/media/testing/loopback_environment.h"
#include "client_core/media/video/tests/video_halves_support.h"
#include "common/network_socket/network_socket.h"
#include "common/session_description/media_codec.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/test_support/wait_for.h"

namespace VideoHalvesTest {
namespace {

// One end: a video RTP session with its two halves.
struct End {
    // Members are built in this order and destroyed in reverse: the camera's initialiser binds to
    // the framework, and the halves at the end go first, while the framework, sources and
    // injection they were given still exist.
    RecordingFramework framework;
    FakeSources sources;
    FakeSource camera{framework, 700};
    RecordingInjection injection;
    // A plain pointer, because End does not own the session: TearDown hands it to destroyAndWait.
    // It stays null if SetUp stops before creating it.
    RtpSessionImplementation* session = nullptr;
    std::unique_ptr<RxVideo> rx;
    std::unique_ptr<TxVideo> tx;
};

// Builds two identical ends in one process, so that either can play offerer or answerer. What the
// ends point at, the freed counter and the loopback environment, belongs to the fixture and is
// shared by both.
class VideoHalvesOnSessions : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp early and skips the test body, but TearDown still runs, so an
    // end may be left with no session and no halves.
    void SetUp() override {
        network_socket_initialise(nullptr, nullptr);
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        for (End* end : {&m_a, &m_b}) {
            RtpSessionCreationRecord record;
            record.useIce = 0;
            record.mediaKind = 1;
            record.estimateBandwidth = 1;
            // This limit and the next differ on purpose of the checks: 2,500,000 appears in the
            // local description and so becomes the far end's offer, while 1,800,000 caps sending.
            // The smaller of the two is what the encoder settings must show.
            record.receiveBandwidth = 2500000;
            record.transmitBitrateLimit = 1800000;
            RtpSessionHooks hooks;
            hooks.environment = &m_environment;
            auto security = makeRtpSessionSecurity({});
            // The lambda copies this pointer and the security factory, so it depends on no loop
            // variable. It wraps the session's real keying in a CountedKeying that is given the
            // shared counter TearDown waits on.
            std::atomic<int>* freed = &m_freed;
            hooks.makeKeying = [security, freed](RtpSessionImplementation& s) {
                return std::make_unique<ClientMediaTesting::CountedKeying>(security(s), freed);
            };
            RtpBandwidthProbeConfig config;
            // Probing starts without a delay and repeats every 20 ms, against the 20 seconds the
            // test is willing to wait for an estimate.
            config.firstDelayMs = 0;
            config.fastIntervalMs = 20;
            config.slowIntervalMs = 20;
            config.reportIntervalSeconds = 1;
            hooks.makeBandwidthProbe = makeRtpSessionBandwidthProbe(config);
            end->session = RtpSessionImplementation::create(record, &hooks);
            ASSERT_NE(end->session, nullptr);
            // Set before the transmit half is built, so that the half finds a camera whenever it
            // asks the sources for one.
            end->sources.camera = &end->camera;
            const TxVideoWorld world{&end->framework, &end->sources, &end->injection};
            end->tx = std::make_unique<TxVideo>(*end->session, nullptr, 0, world);
            end->rx = std::make_unique<RxVideo>(*end->session, 0, end->framework);
        }
    }

    // The halves were built on a reference to their session, so both are reset before the session
    // is destroyed. Resetting a half that was never made does nothing, and null sessions are left
    // out of the list.
    void TearDown() override {
        std::vector<RtpSessionImplementation*> made;
        for (End* end : {&m_a, &m_b}) {
            end->tx.reset();
            end->rx.reset();
            if (end->session) made.push_back(end->session);
        }
        EXPECT_TRUE(ClientMediaTesting::destroyAndWait(made, m_freed))
            << "each session frees itself";
    }

    // Declared before the ends and the environment, so it is destroyed after them. The keying
    // objects hold its address.
    std::atomic<int> m_freed{0};
    ClientMediaTesting::LoopbackEnvironment m_environment;
    End m_a, m_b;
};

// Walks one call from start to stop: check the local description, exchange descriptions, wait for
// keys, start sending on a, wait for a bandwidth estimate, feed a report block, then stop. Later
// steps rest on earlier ones, so preconditions use ASSERT and plain results use EXPECT. Only a
// sends video; b serves as the far end.
TEST_F(VideoHalvesOnSessions, DescriptionsReadinessAndRateDecisionsComeFromTheSession) {
    struct Deleter {
        void operator()(MediaDescription* d) const { MediaDescription::destroy(d); }
    };
    // The test owns both descriptions until the body ends and lends the raw pointers below to the
    // sessions. MediaDescription has its own destroy function, hence the custom deleter.
    const std::unique_ptr<MediaDescription, Deleter> heldA(
        m_a.rx->createLocalMediaDescription(true));
    const std::unique_ptr<MediaDescription, Deleter> heldB(
        m_b.rx->createLocalMediaDescription(true));
    MediaDescription* da = heldA.get();
    MediaDescription* db = heldB.get();
    ASSERT_NE(da, nullptr);
    ASSERT_NE(db, nullptr);
    // The figure is receiveBandwidth from the creation record, carried into the description by the
    // session.
    EXPECT_EQ(da->block.rtp.bandwidth, 2500000u);
    const MediaCodec* h264 = MediaDescription::findCodec(da, CODEC_H264, 90000);
    const MediaCodec* io = MediaDescription::findCodec(da, CODEC_X_IO, 90000);
    const MediaCodec* bw = MediaDescription::findCodec(da, CODEC_X_BW, 90000);
    ASSERT_NE(h264, nullptr);
    ASSERT_NE(io, nullptr);
    ASSERT_NE(bw, nullptr) << "the session probes bandwidth";
    // The three codecs take consecutive numbers from 96, where RTP's dynamic payload types begin.
    EXPECT_EQ(h264->payloadType, 96);
    EXPECT_EQ(io->payloadType, 97);
    EXPECT_EQ(bw->payloadType, 98);
    EXPECT_NE(da->port, 0) << "the session filled the transport";

    // Offer and answer: a takes the active role, b the passive one.
    EXPECT_EQ(da->block.rtp.setupRole, static_cast<uint32_t>(SETUP_ACTPASS));
    // DTLS needs one side to open the handshake and the other to wait, so the two roles must be
    // opposite. They are changed before the sessions see the descriptions, because the same object
    // serves as one end's local and the other end's remote description.
    da->block.rtp.setupRole = SETUP_ACTIVE;
    db->block.rtp.setupRole = SETUP_PASSIVE;
    // Both ends get their local description before either gets a remote one. da is a's local and
    // b's remote, db the reverse.
    m_a.session->setLocalMediaDescription(da);
    m_b.session->setLocalMediaDescription(db);
    m_a.session->setRemoteMediaDescription(db);
    m_b.session->setRemoteMediaDescription(da);
    // Both descriptions carry this process's fingerprint: DTLS keys them.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return m_a.session->keying()->keysIn() && m_b.session->keying()->keysIn(); },
        std::chrono::seconds(20)));

    // Drops what construction recorded, so that the first text and the route count below belong to
    // setSending alone. Handles stay valid, since clear leaves the list of created types in place.
    m_a.framework.clear();
    m_a.tx->setSending(true);
    const TxVideoSettings s = m_a.tx->settings();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.configuredKind, static_cast<uint32_t>(CODEC_H264));
    EXPECT_EQ(s.bitRateCap, 1800000u) << "the transmit limit under the far end's 2,500,000";
    char ssrcText[48];
    // The SSRC is expected in lower-case hex with no prefix or padding. At its longest the text is
    // 19 characters, 8 digits and a newline, 28 in all, which fits the 48-byte buffer.
    std::snprintf(ssrcText, sizeof ssrcText, "rtp_configure\nssrc %x\n", m_a.session->ssrc(0));
    const std::vector<std::string> texts = m_a.framework.texts(m_a.tx->encoderHandle());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], ssrcText);
    EXPECT_EQ(m_a.framework.callsOf("registerDataRoute").size(), 1u);
    EXPECT_EQ(m_a.camera.attached, 1);

    // Once the probers estimate, a report block hands the estimate to the
    // encoder's pacing through the session's transmitters (entry 0 leads).
    uint32_t estimate = 0;
    // Waits for both the estimate and the packet size, because the report block below is expected
    // to deliver both and either could still be zero when the other arrives.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            int32_t count = 0;
            m_a.session->bandwidthProbe()->estimate(&estimate, &count);
            return estimate != 0 && m_a.session->bandwidthProbe()->packetSize() != 0;
        },
        std::chrono::seconds(20)));
    // The block is handed straight to the transmit half rather than awaited over RTCP, so the
    // moment of the rate decision is known. Fields other than the sequence number stay zero, which
    // reports no loss.
    rtcp_report_block block{};
    block.extendedHighestSequence = 10;
    m_a.tx->reportBlockReceived(block);
    EXPECT_NE(m_a.tx->settings().rawChannelBandwidth, 0u);
    bool paced = false;
    for (const std::string& text : m_a.framework.texts(m_a.tx->encoderHandle())) {
        // rfind with position 0 matches only at the start of the text, so this is a prefix test.
        // The rate that follows depends on the live estimate and is left unchecked; one matching
        // text among all those sent is enough.
        paced |= text.rfind("packet_pacing\nauto_tune yes\nmax_bit_rate ", 0) == 0;
    }
    EXPECT_TRUE(paced);
    // The estimator's packet size reaches the encoder the same way.
    const uint32_t packetSize = m_a.session->bandwidthProbe()->packetSize();
    ASSERT_NE(packetSize, 0u);
    EXPECT_EQ(m_a.tx->settings().maxPacketSize, packetSize);
    // Here the value is known, so the whole text is compared, unlike the pacing text above. It may
    // sit anywhere among the encoder's texts.
    const std::string sized = "rtp_configure\nmax_packet_size " + std::to_string(packetSize) + "\n";
    const std::vector<std::string> sent = m_a.framework.texts(m_a.tx->encoderHandle());
    EXPECT_NE(std::find(sent.begin(), sent.end(), sized), sent.end());

    // Stopping must undo the start: the camera's detach count reaches 1 to match the single attach
    // checked earlier.
    m_a.tx->setSending(false);
    EXPECT_FALSE(m_a.tx->settings().started);
    EXPECT_EQ(m_a.camera.detached, 1);
}

}  // namespace
}  // namespace VideoHalvesTest
