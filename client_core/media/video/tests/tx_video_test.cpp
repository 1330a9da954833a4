/*
 * Checks TxVideo, the sending half of a video stream, through the texts and connections it records
 * on a fake framework. The half links a camera or screen source to a compose object and that to
 * the encoder, while rates, packet sizes and remote descriptions arrive from the transport side.
 * Configuring needs both a remote description and sending switched on, in either order, and values
 * already in force are not sent again. Content halves also take remote input, which needs a pane
 * report before it can be mapped. The tests therefore mostly clear the record after setup and
 * compare what their own step adds.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tests/video_halves_support.h"
#include "client_core/media/video/tx_video.h"
#include "client_core/media/video/video_codec_table.h"
#include "common/session_description/media_codec.h"

namespace VideoHalvesTest {
namespace {

// Both lie far above the handles the recording framework counts up from 1, so a source cannot be
// mistaken for a compose object or an encoder.
constexpr uint64_t kCameraHandle = 500;
constexpr uint64_t kScreenHandle = 600;

class TxVideoTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The halves go first, while the fakes they report to and the descriptions they were given
        // still exist; the descriptions are freed last.
        halves.clear();
        resetVideoCodecTable();
        for (MediaDescription* d : descriptions) MediaDescription::destroy(d);
    }

    // Builds a camera half or, with content true, a screen half. The fixture keeps ownership, so
    // the reference stays valid until halves is cleared, even when a test makes a second half.
    TxVideo& make(bool content) {
        transport.session = &session;
        // Both sources are set again on each call, so a test that wants one missing has to remove
        // it after making its halves.
        sources.camera = &camera;
        sources.screen = &screen;
        // This struct ends with the call, but the pointers in it lead to fixture members that
        // outlive the half.
        const TxVideoWorld world{&framework, &sources, &injection};
        halves.push_back(
            std::make_unique<TxVideo>(host, transport, world, &handler, content ? 1 : 0));
        // The transport gets a plain pointer; ownership stays with halves.
        transport.transmitters.push_back(halves.back().get());
        return *halves.back();
    }

    // Keeps the description alive until TearDown, so the pointer handed to a half does not dangle
    // during the test. The third value of a RemoteCodec is the H264 packetization mode.
    const MediaDescription* remote(const std::vector<RemoteCodec>& codecs, uint32_t bandwidth) {
        descriptions.push_back(remoteDescription(codecs, bandwidth));
        return descriptions.back();
    }

    // Sending on with a remote H264 (mode 1) description; the record cleared.
    TxVideo& configured(bool content, uint32_t bandwidth = 2000000) {
        TxVideo& tx = make(content);
        // While sending is off this records nothing; the setSending(true) that follows does the
        // configuring.
        tx.setRemoteMediaDescription(remote({{CODEC_H264, 100, 1}}, bandwidth));
        tx.setSending(true);
        framework.clear();
        return tx;
    }

    // Filtering by handle keeps the texts of several halves apart, since they all record on the
    // same framework.
    std::vector<std::string> encoderTexts(TxVideo& tx) {
        return framework.texts(tx.encoderHandle());
    }
    std::vector<std::string> composeTexts(TxVideo& tx) {
        return framework.texts(tx.composeHandle());
    }

    // Feeds a pane position and size and the source size to the half. The report goes in through
    // encoderReport, but under the compose handle, because the compose object is the one that
    // places the pane.
    void reportPane(TxVideo& tx, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t sw,
                    uint32_t sh) {
        StatusRecord record{};
        record.composePane = {1, 1280, 720, x, y, w, h, sw, sh};
        tx.encoderReport(tx.composeHandle(), record);
    }

    FakeRtpSession session;
    RecordingFramework framework;
    FakeTxHost host;
    FakeTxTransport transport;
    FakeSources sources;
    FakeSource camera{framework, kCameraHandle};
    FakeSource screen{framework, kScreenHandle};
    RecordingInjection injection;
    RecordingEventHandler handler;
    std::vector<MediaDescription*> descriptions;
    std::vector<std::unique_ptr<TxVideo>> halves;
};

// Builds the expected text for the single pane that fills the picture; camera and content differ
// in the type at its end, which has no newline after it.
std::string paneCreate(const char* type) {
    return std::string(
               "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\nx 0\n"
               "y 0\ninput_mismatch_behaviour pad\nblanking_timeout 500\ntype ") +
           type;
}

TEST_F(TxVideoTest, ConstructionProgramsEncoderAndOnePaneCompose) {
    struct Case {
        bool content;
        const char* type;
        const char* quality;
    };
    for (const Case c : {Case{false, "normal", "quality motion\n"},
                         Case{true, "content", "quality sharpness\n"}}) {
        // The half of the first case is still alive in the second, so the record is cleared before
        // the next one is built.
        framework.clear();
        TxVideo& tx = make(c.content);
        EXPECT_EQ(framework.handleOf("video_encoder") != 0, true);
        const std::vector<std::string> encoder = {"rtp_configure\nssrc 1234abcd\n"};
        EXPECT_EQ(encoderTexts(tx), encoder);
        const std::vector<std::string> compose = {
            paneCreate(c.type),
            "input_buffering_control\nindex 0\nmin_delay_ms 0\nmax_delay_ms 0\n",
            "usage_hint\nclient_encoder\nsingle_pane\nno_overlay",
            "pane_location_report\nindex 0\nenabled yes\n",
            c.quality,
        };
        EXPECT_EQ(composeTexts(tx), compose) << c.type;
        EXPECT_EQ(tx.settings().maxPacketSize, 1200u);
        EXPECT_FALSE(tx.settings().started);
        // Construction links nothing; the connections wait for sending to start.
        EXPECT_TRUE(framework.callsOf("connect").empty());
    }
}

TEST_F(TxVideoTest, H264PacketizationModeOneIsChosenAndVp8NotWhileDisabled) {
    TxVideo& tx = make(false);
    tx.setSending(true);
    framework.clear();
    // The remote lists VP8 first, but its row is disabled, so the choice falls on H264 with the
    // payload type the remote gave it, 100.
    tx.setRemoteMediaDescription(remote({{CODEC_VP8, 97, 0}, {CODEC_H264, 100, 1}}, 2000000));
    // The start rate of 1500000 lies below the cap of 2000000 and is not a share of it: with a cap
    // of 500000, a later test expects 500000 itself.
    const std::vector<std::string> encoder = {
        "configure h264\npayload_type 100\nbit_rate 1500000\npacketization_mode 1",
        "rtp_configure\nmax_packet_size 1200\n",
    };
    EXPECT_EQ(encoderTexts(tx), encoder);
    // Old choices are dropped before the new one is added, or they would pile up with each
    // configuration. 3600 macroblocks of 16 x 16 pixels are 80 x 45, that is 1280 x 720, and
    // 108000 is that size thirty times a second.
    const std::vector<std::string> compose = {
        "resolution reset\n",
        "resolution add_choice\nmax_framesize_in_macroblocks 3600\nmax_macroblocks_per_second "
        "108000\nmax_bitrate 2000000\nmagic_match_source_size",
        "resolution_selection_hint\nbit_rate 1500000\nstable_bit_rate 2000000\n",
    };
    EXPECT_EQ(composeTexts(tx), compose);
    const TxVideoSettings s = tx.settings();
    EXPECT_EQ(s.configuredKind, static_cast<uint32_t>(CODEC_H264));
    EXPECT_EQ(s.bitRateCap, 2000000u);
    // The current rate already equals the cap here, although the encoder was told to start at
    // 1500000.
    EXPECT_EQ(s.currentBitRate, 2000000u);
    EXPECT_EQ(s.payloadType, 100);
    EXPECT_STREQ(s.codecName, "H264");
    const std::vector<std::string> printed = framework.printed();
    ASSERT_GE(printed.size(), 3u);
    EXPECT_EQ(printed[0], "TxVideo::configureEncoders\n");
    EXPECT_EQ(printed[1], "Configuring video encoder to h264\n");
    // Searching back from position 0 is a prefix test; whatever the line prints after "on " is
    // left unchecked.
    EXPECT_EQ(printed[2].rfind("\n\n\n\n\n\n\n\nInitialising media downspeeding on ", 0), 0u);

    // Only VP8 offered, its row disabled: nothing configured.
    TxVideo& other = make(false);
    other.setSending(true);
    framework.clear();
    other.setRemoteMediaDescription(remote({{CODEC_VP8, 97, 0}}, 2000000));
    EXPECT_TRUE(encoderTexts(other).empty());
    EXPECT_EQ(other.settings().configuredKind, 0u);
}

TEST_F(TxVideoTest, PacketizationModeZeroWhenTheRemoteHasNone) {
    TxVideo& tx = make(false);
    tx.setSending(true);
    framework.clear();
    // The mode in the configure text follows the remote's entry: 0 here, 1 in the test before.
    tx.setRemoteMediaDescription(remote({{CODEC_H264, 96, 0}}, 2000000));
    ASSERT_FALSE(encoderTexts(tx).empty());
    EXPECT_EQ(encoderTexts(tx)[0],
              "configure h264\npayload_type 96\nbit_rate 1500000\npacketization_mode 0");
}

TEST_F(TxVideoTest, SecondConfigureWithTheSameCodecSendsNothing) {
    TxVideo& tx = configured(false);
    tx.configureEncoders();
    // The description is a new object with the same content, so the half must compare what it
    // would configure, not the pointer.
    tx.setRemoteMediaDescription(remote({{CODEC_H264, 100, 1}}, 2000000));
    // Printing each unexpected call as its own failure shows which message was repeated.
    for (const Call& call : framework.calls()) {
        ADD_FAILURE() << call.what << " " << call.text;
    }
}

TEST_F(TxVideoTest, UnknownCodecsConfigureNothing) {
    TxVideo& tx = make(false);
    tx.setSending(true);
    framework.clear();
    // One codec is unknown and the other is audio. With no match not even a resolution reset goes
    // out, and the cap stays 0.
    tx.setRemoteMediaDescription(remote({{CODEC_UNKNOWN, 120, 0}, {CODEC_OPUS, 111, 0}}, 2000000));
    EXPECT_TRUE(framework.calls().empty());
    EXPECT_EQ(tx.settings().bitRateCap, 0u);
}

TEST_F(TxVideoTest, NothingIsConfiguredWhileSendingIsOff) {
    TxVideo& tx = make(false);
    framework.clear();
    tx.setRemoteMediaDescription(remote({{CODEC_H264, 100, 1}}, 2000000));
    EXPECT_TRUE(framework.calls().empty());
}

TEST_F(TxVideoTest, RateAboveTheCapSendsTheCapAndTheSameRateAgainNothing) {
    TxVideo& tx = configured(false);
    // A decision holds the bit rate, the pacing rate and the packet size, in that order.
    tx.applyRateDecision({800000, 900000, 1200});
    const std::vector<std::string> first = {"ratecontrol\nbit_rate 800000\n",
                                            "packet_pacing\nbit_rate 900000\n"};
    EXPECT_EQ(encoderTexts(tx), first);
    framework.clear();
    // 5000000 is cut to the cap of 2000000. The pacing rate is still 900000, so no pacing text is
    // expected this time.
    tx.applyRateDecision({5000000, 900000, 1200});
    const std::vector<std::string> capped = {"ratecontrol\nbit_rate 2000000\n"};
    EXPECT_EQ(encoderTexts(tx), capped);
    const std::vector<std::string> hint = {
        "resolution_selection_hint\nbit_rate 2000000\nstable_bit_rate 2000000\n"};
    EXPECT_EQ(composeTexts(tx), hint);
    const std::vector<std::string> printed = {"Changing tx video bitrate from 800000 to 2000000\n"};
    EXPECT_EQ(framework.printed(), printed);
    framework.clear();
    // The comparison comes after the cut: 5000000 becomes 2000000, which is already in force, so
    // nothing is sent or printed.
    tx.applyRateDecision({5000000, 900000, 1200});
    EXPECT_TRUE(framework.calls().empty());
    EXPECT_TRUE(framework.printed().empty());
}

TEST_F(TxVideoTest, PacketSizeOfADecisionCountsOnlyWithoutAMaximum) {
    TxVideo& tx = configured(false);
    // Both rates equal those in force after configured(), and the 900 is ignored because a maximum
    // of 1200 is set. Hence no text at all.
    tx.applyRateDecision({2000000, 2000000, 900});
    EXPECT_TRUE(encoderTexts(tx).empty());
    // A maximum of 0 means that none is set; from then on the packet size of a decision, 1000
    // below, reaches the encoder.
    tx.setMaxPacketSize(0);
    framework.clear();
    tx.applyRateDecision({2000000, 2000000, 1000});
    const std::vector<std::string> expected = {"rtp_configure\nmax_packet_size 1000\n"};
    EXPECT_EQ(encoderTexts(tx), expected);
}

TEST_F(TxVideoTest, BandwidthZeroMeansCapAndRateZeroAndReportBlocksChangeNothing) {
    TxVideo& tx = make(false);
    tx.setSending(true);
    framework.clear();
    // A remote bandwidth of 0 is taken literally: it gives a cap and a start rate of 0, not an
    // unlimited rate.
    tx.setRemoteMediaDescription(remote({{CODEC_H264, 100, 1}}, 0));
    ASSERT_FALSE(encoderTexts(tx).empty());
    EXPECT_EQ(encoderTexts(tx)[0],
              "configure h264\npayload_type 100\nbit_rate 0\npacketization_mode 1");
    EXPECT_EQ(tx.settings().bitRateCap, 0u);
    framework.clear();
    rtcp_report_block block{};
    block.fractionLost = 40;
    // Each block still passes its loss to the encoder, with the raw 40 from the report and no
    // conversion to percent. With a cap of 0 no rate decision reaches the transport.
    tx.reportBlockReceived(block);
    tx.reportBlockReceived(block);
    EXPECT_TRUE(transport.applied.empty());
    const std::vector<std::string> hints = {"encoder_hint\npacket_loss 40",
                                            "encoder_hint\npacket_loss 40"};
    EXPECT_EQ(encoderTexts(tx), hints);
}

TEST_F(TxVideoTest, CapFollowsTheTransmitLimitAndTheCodecMaximum) {
    // The share is set before the half exists, so it already counts when the first configuration
    // works out the cap.
    transport.share = {600000, 700000, 0, 0};
    TxVideo& tx = make(false);
    tx.setSending(true);
    framework.clear();
    descriptions.push_back(remoteDescription({{CODEC_H264, 100, 1}}, 2000000));
    // The codec maximum has to change before the half sees the description. The smallest limit
    // wins: of 2000000 from the remote, 600000 and 700000 from the share and 500000 here, the cap
    // becomes 500000.
    descriptions.back()->codecs->params.h264.maxBr = 500000;
    tx.setRemoteMediaDescription(descriptions.back());
    ASSERT_FALSE(encoderTexts(tx).empty());
    EXPECT_EQ(encoderTexts(tx)[0],
              "configure h264\npayload_type 100\nbit_rate 500000\npacketization_mode 1");
    EXPECT_EQ(tx.settings().bitRateCap, 500000u);
}

TEST_F(TxVideoTest, MaxPacketSizeEqualToTheStartValueSendsNothing) {
    TxVideo& tx = make(false);
    framework.clear();
    // 1200 is the value a new half starts with, so setting it again is no change. 1100 is one, and
    // it reaches the encoder even though sending is off.
    tx.setMaxPacketSize(1200);
    EXPECT_TRUE(framework.calls().empty());
    tx.setMaxPacketSize(1100);
    const std::vector<std::string> expected = {"rtp_configure\nmax_packet_size 1100\n"};
    EXPECT_EQ(encoderTexts(tx), expected);
    const std::vector<std::string> printed = {
        "Changing tx video max packet to new discovered value 1100\n"};
    EXPECT_EQ(framework.printed(), printed);
}

TEST_F(TxVideoTest, ChannelBandwidthIsPassedOnceForEachNewValue) {
    TxVideo& tx = make(false);
    framework.clear();
    tx.setChannelBandwidth(3000000);
    // The second call repeats the value, so it adds neither a text nor a printed line to the
    // record.
    tx.setChannelBandwidth(3000000);
    const std::vector<std::string> expected = {
        "packet_pacing\nauto_tune yes\nmax_bit_rate 3000000"};
    EXPECT_EQ(encoderTexts(tx), expected);
    const std::vector<std::string> printed = {"Changing tx rawChannelBandwidth to 3000000\n"};
    EXPECT_EQ(framework.printed(), printed);
}

TEST_F(TxVideoTest, ReportBlocksFeedDownspeedingAndHandTheDecisionToTheSession) {
    // The third value is the packet size and the fourth the channel bandwidth; the checks below
    // find 1300 and 2400000 again in what the transport was handed.
    transport.share = {1500000, 3000000, 1300, 2400000};
    TxVideo& tx = configured(false);
    rtcp_report_block block{};
    block.extendedHighestSequence = 100;
    framework.setNow(5000);
    tx.reportBlockReceived(block);
    // The second report comes 1000 clock steps later and 100 sequence numbers further on, so
    // downspeeding has an interval to work with.
    framework.setNow(6000);
    block.extendedHighestSequence = 200;
    tx.reportBlockReceived(block);
    // One decision per report block, with a bit rate that may vary but must stay within the cap of
    // 2000000.
    ASSERT_EQ(transport.applied.size(), 2u);
    for (const AppliedDecision& a : transport.applied) {
        EXPECT_EQ(a.channelBandwidth, 2400000u);
        EXPECT_LE(a.decision.bitRate, 2000000u);
        EXPECT_EQ(a.packetSize, 1300u) << "the session's packet size, not the decision's";
    }
    // The channel bandwidth of the share also ends up in the half's own settings.
    EXPECT_EQ(tx.settings().rawChannelBandwidth, 2400000u);
}

TEST_F(TxVideoTest, StartingConnectsSourceComposeAndEncoderAndStoppingUndoesIt) {
    TxVideo& tx = make(false);
    // Sending is off, so the description is only kept; the configure text appears later, as part
    // of the start.
    tx.setRemoteMediaDescription(remote({{CODEC_H264, 100, 1}}, 2000000));
    framework.clear();
    // Muting before the start shows that the event handler is told the current state when the half
    // begins to listen, without waiting for a change.
    sources.muted = true;
    tx.setSending(true);
    const uint64_t compose = tx.composeHandle();
    const uint64_t encoder = tx.encoderHandle();
    std::vector<std::string> lines;
    for (const Call& c : framework.calls()) {
        // The source's connection goes to the framework's global object (0).
        if (c.what == "control" && c.object != encoder && c.object != 0) continue;
        lines.push_back(c.what + " " + std::to_string(c.object) + " " + c.text +
                        (c.other ? " -> " + std::to_string(c.other) : ""));
    }
    const std::string e = std::to_string(encoder);
    const std::string k = std::to_string(compose);
    // The source is linked by a text to object 0 that names both handles in decimal. The casts are
    // there because uint64_t need not be the type that %llu expects.
    char connectText[96];
    std::snprintf(
        connectText, sizeof connectText, "connect\nproducer_handle %llu\nconsumer_handle %llu",
        static_cast<unsigned long long>(kCameraHandle), static_cast<unsigned long long>(compose));
    // The order matters here: source to compose, compose to encoder and the data route come first,
    // then a key frame request, and the codec is configured last. Texts to the compose object were
    // skipped above.
    const std::vector<std::string> expected = {
        "control " + e + " rtp_configure\nssrc 1234abcd\n",
        std::string("control 0 ") + connectText,
        "connect " + k + "  -> " + e,
        "registerDataRoute " + e + " ",
        "control " + e + " control\niframe\n",
        "control " + e +
            " configure h264\npayload_type 100\nbit_rate 1500000\npacketization_mode 1",
        "control " + e + " rtp_configure\nmax_packet_size 1200\n",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(camera.attached, 1);
    EXPECT_EQ(sources.listener, &handler);
    EXPECT_EQ(handler.states, std::vector<bool>{true});
    EXPECT_TRUE(tx.settings().started);

    framework.clear();
    tx.setSending(false);
    EXPECT_EQ(camera.detached, 1);
    EXPECT_EQ(sources.listener, nullptr);
    ASSERT_EQ(framework.callsOf("disconnect").size(), 1u);
    EXPECT_EQ(framework.callsOf("disconnect")[0].object, compose);
    ASSERT_EQ(framework.callsOf("unregisterDataRoutes").size(), 1u);
    EXPECT_FALSE(tx.settings().started);
    // Stopping forgets the configured codec. If it were kept, the next start would see the same
    // codec and send no configure text.
    EXPECT_EQ(tx.settings().configuredKind, 0u);

    // After a stop the codec is configured again.
    framework.clear();
    tx.setSending(true);
    EXPECT_EQ(framework.callsOf("connect").size(), 1u);
    bool configured = false;
    // The configure text is not the first one after a restart, so the loop looks through them all
    // and remembers a match.
    for (const std::string& text : encoderTexts(tx))
        configured |= text.rfind("configure h264", 0) == 0;
    EXPECT_TRUE(configured);
}

TEST_F(TxVideoTest, NothingStartsBeforeTheSessionIsReady) {
    transport.readyValue = false;
    TxVideo& tx = make(false);
    framework.clear();
    // The wish to send is remembered although the transport is not ready; transportStateChanged()
    // then completes the start without a second setSending.
    tx.setSending(true);
    EXPECT_TRUE(framework.callsOf("connect").empty());
    EXPECT_EQ(camera.attached, 0);
    transport.readyValue = true;
    tx.transportStateChanged();
    EXPECT_EQ(framework.callsOf("connect").size(), 1u);
    EXPECT_EQ(camera.attached, 1);
}

TEST_F(TxVideoTest, ContentAttachesTheScreenGrabAndLeavesTheCameraListenerAlone) {
    TxVideo& tx = make(true);
    tx.setSending(true);
    EXPECT_EQ(screen.attached, 1);
    EXPECT_EQ(camera.attached, 0);
    // The listener belongs to the camera's mute state, so a content half must neither set nor
    // clear it.
    EXPECT_EQ(sources.listenerChanges, 0);
    tx.setSending(false);
    EXPECT_EQ(screen.detached, 1);
}

TEST_F(TxVideoTest, NoVideoInputConfiguresTheEncoderWithoutResolutionChoices) {
    camera.availableValue = false;
    TxVideo& tx = make(false);
    tx.setSending(true);
    framework.clear();
    tx.setRemoteMediaDescription(remote({{CODEC_H264, 100, 1}}, 2000000));
    // The two texts are the codec configuration and the packet size. Without a source there is no
    // picture size to choose from, so the compose object gets nothing.
    EXPECT_EQ(encoderTexts(tx).size(), 2u);
    EXPECT_TRUE(composeTexts(tx).empty());
    const std::vector<std::string> printed = framework.printed();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "No video input\n");
}

TEST_F(TxVideoTest, RefreshRequestsAndFeedbackReachTheEncoder) {
    TxVideo& tx = make(false);
    framework.clear();
    // Each request gives its own key frame text; two in a row are not merged into one. Sending is
    // still off here, and they go out all the same.
    tx.refreshRequested();
    tx.refreshRequested();
    EXPECT_EQ(tx.refreshRequests(), 2u);
    const uint8_t data[4] = {18, 6, 0, 0};
    tx.applicationFeedback(data, sizeof data);
    const std::vector<Call> calls = framework.callsOf("control");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, "control\niframe\n");
    EXPECT_EQ(calls[1].text, "control\niframe\n");
    EXPECT_EQ(calls[2].text, "vn_media_control");
    // The bytes travel beside the text as binary data and arrive unchanged, zeros included.
    EXPECT_EQ(calls[2].data, std::vector<uint8_t>(data, data + 4));
}

// The button flag says which button, the pressed flag that it goes down; a button flag without it
// is a release.
constexpr uint32_t kPress =
    RemoteControl::REMOTE_POINTER_LEFT | RemoteControl::REMOTE_POINTER_PRESSED;

RemoteControl::RemoteInputEvent pointerAt(uint16_t x, uint16_t y, uint32_t flags = kPress) {
    RemoteControl::RemoteInputEvent event;
    // The initialiser turns the event into a pointer event and returns its pointer part, so it has
    // to run before the fields are set.
    RemoteControl::RemoteInputPointer* p = RemoteControl::input_event_init_kind0(&event);
    p->x = x;
    p->y = y;
    p->flags = flags;
    return event;
}

// The pane's pixels run from its corner to its size less one: its right and
// bottom edges are outside, as the source's are. A button release outside
// is taken at the pane's nearest pixel (what was pressed is let go); moves,
// presses and wheels outside are dropped.
TEST_F(TxVideoTest, PointerInsideThePaneIsMappedToTheSourceAndInjected) {
    sources.window = 0x4200007;
    TxVideo& tx = configured(true);
    // The pane is 640 x 360 at (100, 50) and shows a 1920 x 1080 source, so one pane pixel covers
    // three source pixels each way.
    reportPane(tx, 100, 50, 640, 360, 1920, 1080);
    constexpr uint32_t kRelease = RemoteControl::REMOTE_POINTER_LEFT;
    constexpr uint32_t kWheel = RemoteControl::REMOTE_POINTER_WHEEL_AWAY;
    struct Case {
        uint16_t x, y;
        uint32_t flags;
        bool injected;
        uint16_t mappedX, mappedY;
    };
    // Mapping subtracts the corner and multiplies by three: x 739 gives 639 * 3 = 1917, y 409
    // gives 359 * 3 = 1077. The release at (740, 410) is first moved to (739, 409) and so gives
    // the same pair. The one at (20, 100) moves to x 100, which is 0, and keeps y as 50 * 3 = 150.
    const Case cases[] = {
        {739, 50, kPress, true, 1917, 0},        // the last pixel of the top row
        {100, 409, kPress, true, 0, 1077},       // bottom-left pixel
        {420, 230, kPress, true, 960, 540},      // the middle
        {740, 50, kPress, false, 0, 0},          // the right edge: outside
        {100, 410, kPress, false, 0, 0},         // the bottom edge: outside
        {741, 60, kPress, false, 0, 0},          // right of the pane
        {99, 60, kPress, false, 0, 0},           // left of it
        {300, 411, kPress, false, 0, 0},         // below it
        {300, 49, kPress, false, 0, 0},          // above it
        {740, 60, 0, false, 0, 0},               // a move outside
        {740, 60, kWheel, false, 0, 0},          // a wheel outside
        {740, 410, kRelease, true, 1917, 1077},  // a release outside: at the corner
        {20, 100, kRelease, true, 0, 150},       // left of the pane
    };
    for (const Case& c : cases) {
        injection.events.clear();
        injection.windows.clear();
        tx.remoteInputEvent(pointerAt(c.x, c.y, c.flags));
        if (!c.injected) {
            EXPECT_TRUE(injection.events.empty()) << c.x << "," << c.y;
            continue;
        }
        ASSERT_EQ(injection.events.size(), 1u) << c.x << "," << c.y;
        EXPECT_EQ(injection.events[0].pointer.x, c.mappedX);
        EXPECT_EQ(injection.events[0].pointer.y, c.mappedY);
        EXPECT_EQ(injection.events[0].pointer.flags, c.flags);
        // The window handle of the source goes along with the event, next to the mapped
        // coordinates.
        EXPECT_EQ(injection.windows[0], 0x4200007u);
    }
}

// Keys pass unchanged once the pane is known and while the content is sent;
// when sending stops, what the far end held is let go and nothing passes.
TEST_F(TxVideoTest, KeyEventsPassUnchangedWhileTheContentIsSent) {
    TxVideo& tx = configured(true);
    RemoteControl::RemoteInputEvent key;
    RemoteControl::RemoteInputKey* k = RemoteControl::input_event_init_kind1(&key);
    k->scanCode = 0x1e;
    k->flags = RemoteControl::REMOTE_KEY_DOWN;
    tx.remoteInputEvent(key);
    EXPECT_TRUE(injection.events.empty());  // before the first pane report
    // Keys have no position to map, yet they wait for this report just as pointer events do.
    reportPane(tx, 0, 0, 1280, 720, 1280, 720);
    tx.remoteInputEvent(key);
    ASSERT_EQ(injection.events.size(), 1u);
    EXPECT_EQ(injection.events[0].type, static_cast<uint32_t>(RemoteControl::REMOTE_INPUT_KEY));
    EXPECT_EQ(injection.events[0].key.scanCode, 0x1eu);
    EXPECT_EQ(injection.events[0].key.flags, static_cast<uint32_t>(RemoteControl::REMOTE_KEY_DOWN));
    EXPECT_EQ(injection.releases, 0);
    tx.setSending(false);
    // A key was down when sending stopped. Without this release it would stay pressed at the
    // sharer, because its key-up event would no longer be let through.
    EXPECT_EQ(injection.releases, 1);
    tx.remoteInputEvent(key);
    EXPECT_EQ(injection.events.size(), 1u);
}

TEST_F(TxVideoTest, RemoteInputForACameraStreamOrWithoutPaneIsDropped) {
    TxVideo& cameraTx = configured(false);
    // The camera half has a valid pane, so the drop that follows comes from the kind of stream and
    // not from a missing report.
    reportPane(cameraTx, 0, 0, 1280, 720, 1280, 720);
    cameraTx.remoteInputEvent(pointerAt(10, 10));
    TxVideo& content = configured(true);
    content.remoteInputEvent(pointerAt(10, 10));  // no pane report yet
    StatusRecord invalid{};
    // A pane without width and height gives no scale to map with, so the report must not count as
    // a known pane.
    invalid.composePane = {1, 1280, 720, 0, 0, 0, 0, 1280, 720};  // no pane size
    content.encoderReport(content.composeHandle(), invalid);
    content.remoteInputEvent(pointerAt(10, 10));
    // Removed after both halves were made, since make() sets it. The report on the next line is
    // valid, which leaves the missing source as the reason for the drop.
    sources.screen = nullptr;
    reportPane(content, 0, 0, 1280, 720, 1280, 720);
    content.remoteInputEvent(pointerAt(10, 10));  // no screen-grab source
    EXPECT_TRUE(injection.events.empty());
}

TEST_F(TxVideoTest, DestructionUnregistersAndDestroysComposeAndEncoder) {
    TxVideo& tx = configured(false);
    tx.registerWithDispatcher();
    // The handles are copied now because the half is gone by the time the lines are compared.
    const uint64_t compose = tx.composeHandle();
    const uint64_t encoder = tx.encoderHandle();
    framework.clear();
    halves.clear();
    EXPECT_EQ(camera.detached, 1);
    std::vector<std::string> lines;
    for (const Call& c : framework.calls()) {
        // Control texts are left out; what counts is the order of links, routes and objects.
        if (c.what == "control") continue;
        lines.push_back(c.what + " " + std::to_string(c.object));
    }
    // Links and data routes go first, then the dispatcher routes, and the objects last, compose
    // before encoder, so no report can be routed to a handle that is already destroyed.
    const std::vector<std::string> expected = {
        "disconnect " + std::to_string(compose),
        "unregisterDataRoutes " + std::to_string(encoder),
        "removeEncoderRoute " + std::to_string(compose),
        "removeEncoderRoute " + std::to_string(encoder),
        "destroy " + std::to_string(compose),
        "destroy " + std::to_string(encoder),
    };
    EXPECT_EQ(lines, expected);
    // The transport still holds a pointer to the destroyed half, so it is dropped here.
    transport.transmitters.clear();
}

TEST_F(TxVideoTest, StatisticsShowTheSendCodecAndRates) {
    TxVideo& tx = configured(false);
    MediaStatistics media;
    VideoStatistics video;
    ASSERT_TRUE(tx.getStatistics(&media));
    ASSERT_TRUE(tx.getVideoStatistics(&video));
    EXPECT_EQ(media.payloadType, 100u);
    EXPECT_STREQ(media.codecName, "H264");
    EXPECT_EQ(media.clockRate, 90000u);
    EXPECT_EQ(media.maxPacketSize, 1200u);
    EXPECT_TRUE(media.enabled);
    // The statistics give the rate in force, 2000000, and not the 1500000 the encoder was started
    // with.
    EXPECT_EQ(video.configuredBitRate, 2000000u);
}

}  // namespace
}  // namespace VideoHalvesTest

namespace VideoHalvesTest {
namespace {

// The viewer's receive half sends the event over the side channel; the
// sharer's content transmit half accepts it (keyed, granted) and injects it
// mapped into the source; without a grant nothing arrives.
TEST_F(TxVideoTest, ViewerEventsReachTheSharersInjectionMapped) {
    CryptoAttribute key;
    CryptoAttribute::init(&key);
    key.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    // Since 7 is odd, no two bytes of the key are alike. Both ends get a copy of this key, which
    // the sharer needs to accept the viewer's packets.
    for (uint8_t i = 0; i < sizeof key.keySalt; ++i) key.keySalt[i] = static_cast<uint8_t>(i * 7);
    FakeRxHost viewerHost;
    viewerHost.keyed = true;
    viewerHost.key = key;
    FakeRxTransport viewerTransport;
    RecordingFramework viewerFramework;
    // The viewer's fakes are declared before it and so outlive it. It has a framework of its own,
    // so its calls do not mix with the sharer's record.
    RxVideo viewer(viewerHost, viewerTransport, viewerFramework, 0);
    // The sharer's offer carries X-IO at 97.
    viewer.setRemoteMediaDescription(remote({{CODEC_H264, 96, 1}, {CODEC_X_IO, 97, 0}}, 2000000));
    viewer.setControlMuxId(0x51);

    host.keyed = true;
    host.key = key;
    TxVideo& sharer = configured(true);
    reportPane(sharer, 100, 50, 640, 360, 1920, 1080);

    // In this event type kind 1 is a pointer and 0 a key, the reverse of the kind0 and kind1
    // initialisers used above.
    RemoteInputEvent press;
    press.kind = 1;
    press.x = 420;
    press.y = 230;
    press.flags = RemoteControl::REMOTE_POINTER_LEFT | RemoteControl::REMOTE_POINTER_PRESSED;
    RemoteInputEvent keyDown;
    keyDown.kind = 0;
    // The code packs two values: the scan code 0x1e in the low 16 bits and the virtual key 0x41
    // above them. The sharer's event has them apart again.
    keyDown.code = 0x1e | (0x41u << 16);
    keyDown.flags = RemoteControl::REMOTE_KEY_DOWN;
    RemoteInputEvent negative;
    negative.kind = 1;
    // Neither coordinate fits in 16 unsigned bits, so the viewer has to clamp them before they go
    // into a packet.
    negative.x = -5;
    negative.y = 70000;

    auto deliver = [&](const RemoteInputEvent& e) {
        // Clearing first keeps an older packet from being delivered twice. If the viewer sends
        // nothing, the result is a code that none of the checks below expects, so the test fails.
        viewerHost.lastPacket.clear();
        viewer.remoteInputEvent(e);
        if (viewerHost.lastPacket.empty()) return RemoteControl::REMOTE_INPUT_MALFORMED;
        return sharer.remoteInputPacket(viewerHost.lastPacket.data(), viewerHost.lastPacket.size(),
                                        true, 1000);
    };
    // Keys and payload types already match, so the missing grant alone accounts for the refusal.
    EXPECT_EQ(deliver(press), RemoteControl::REMOTE_INPUT_NOT_GRANTED);
    EXPECT_TRUE(injection.events.empty());
    sharer.setControlMuxId(0x51);
    EXPECT_EQ(deliver(press), RemoteControl::REMOTE_INPUT_ACCEPTED);
    EXPECT_EQ(deliver(keyDown), RemoteControl::REMOTE_INPUT_ACCEPTED);
    EXPECT_EQ(deliver(negative), RemoteControl::REMOTE_INPUT_ACCEPTED);  // clamped: outside
    // Three packets were accepted but two events injected: the clamped pointer lies outside the
    // pane and is dropped after it was accepted.
    ASSERT_EQ(injection.events.size(), 2u);
    EXPECT_EQ(injection.events[0].type, static_cast<uint32_t>(RemoteControl::REMOTE_INPUT_POINTER));
    // (420 - 100) * 3 = 960 and (230 - 50) * 3 = 540, as in the mapping test.
    EXPECT_EQ(injection.events[0].pointer.x, 960);
    EXPECT_EQ(injection.events[0].pointer.y, 540);
    EXPECT_EQ(injection.events[0].pointer.flags, press.flags);
    EXPECT_EQ(injection.events[1].type, static_cast<uint32_t>(RemoteControl::REMOTE_INPUT_KEY));
    EXPECT_EQ(injection.events[1].key.scanCode, 0x1eu);
    EXPECT_EQ(injection.events[1].key.virtualKey, 0x41u);
    // Revoking lets go of what the viewer held; a grant to the same key
    // again changes nothing, to another one starts clean.
    EXPECT_EQ(injection.releases, 0);
    sharer.setControlMuxId(0x51);
    EXPECT_EQ(injection.releases, 0);
    sharer.clearControlMuxId();
    EXPECT_EQ(injection.releases, 1);
    EXPECT_EQ(deliver(keyDown), RemoteControl::REMOTE_INPUT_NOT_GRANTED);
    // The revocation has already let everything go, so a grant after it releases nothing more and
    // the count stays at 1.
    sharer.setControlMuxId(0x51);
    EXPECT_EQ(injection.releases, 1);
    // Changing from 0x51 to 0x52 without a revocation in between has to release by itself, or the
    // new viewer would take over keys held by the old one.
    sharer.setControlMuxId(0x52);
    EXPECT_EQ(injection.releases, 2);
    // Releases are counted on their own and do not appear as injected events.
    EXPECT_EQ(injection.events.size(), 2u);
}

}  // namespace
}  // namespace VideoHalvesTest
