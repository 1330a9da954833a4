/*
 * Checks RxVideo, the receive half of a video stream, against fakes that record what it sends to
 * the media framework and its host. The tests build a half through the fixture, drive it with
 * reports, descriptions or display calls, and compare the outcome with exact texts and values.
 * Handles given out by the recording framework count up from 1, so in a fresh test the decoder is
 * 1 and the bitmapifier or display is 2. The codec table is shared by the whole process, so a test
 * changes it before building its offer and the fixture puts it back afterwards.
 */
#include <gtest/gtest.h>

#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tests/video_halves_support.h"
#include "client_core/media/video/video_codec_table.h"
#include "common/session_description/media_codec.h"
#include "common/session_description/sdp.h"

namespace VideoHalvesTest {
namespace {

// The fakes are members while each half is a local of the test body, so the half goes first and
// its destructor can still record calls on them.
class RxVideoTest : public ::testing::Test {
protected:
    // setVideoCodecEnabled changes shared rows; without this reset a row enabled in one test would
    // turn up in the next test's offer.
    void TearDown() override { resetVideoCodecTable(); }

    std::unique_ptr<RxVideo> make(uint8_t receiveOption) {
        // The session is hooked into the transport before construction, so it is there if the
        // constructor asks for it.
        transport.session = &session;
        return std::make_unique<RxVideo>(host, transport, framework, receiveOption);
    }

    FakeRtpSession session;
    RecordingFramework framework;
    FakeRxHost host;
    FakeRxTransport transport;
};

// Flattens each recorded call to one string: name, object, text and, when it is not zero, the
// second object. The space after the object stays even when the text is empty, hence
// "registerDataRoute 1 " with a trailing space and "connect 1  -> 2" with two spaces in the
// middle.
std::vector<std::string> callLines(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const Call& c : calls) {
        out.push_back(c.what + " " + std::to_string(c.object) + " " + c.text +
                      (c.other ? " -> " + std::to_string(c.other) : ""));
    }
    return out;
}

TEST_F(RxVideoTest, BuildsDecoderAndBitmapifierWithoutReceiveOption) {
    auto rx = make(0);
    // The decoder is created, set up and given its data route before the bitmapifier exists. The
    // connection comes last because it needs both handles.
    const std::vector<std::string> expected = {
        "create 1 video_decoder",
        "control 1 error_behaviour\nconcealment freeze",
        "registerDataRoute 1 ",
        "create 2 video_bitmapifier",
        "control 2 automatic_scaling\nenabled no",
        "connectIndexed 1 0:0 -> 2",
    };
    EXPECT_EQ(callLines(framework.calls()), expected);
    EXPECT_EQ(rx->bitmapifierHandle(), 2u);
    EXPECT_EQ(rx->displayHandle(), 0u);
    EXPECT_TRUE(rx->ownsHandle(1));
    EXPECT_TRUE(rx->ownsHandle(2));
    EXPECT_FALSE(rx->ownsHandle(3));
    // Zero marks an object that was not made. displayHandle() is 0 here, so a plain comparison
    // with the stored handles would claim handle 0 as owned.
    EXPECT_FALSE(rx->ownsHandle(0));
}

TEST_F(RxVideoTest, ReceiveOptionMakesTheFrameworkDisplayAndNoBitmapifier) {
    auto rx = make(1);
    // The display takes handle 2 in place of the bitmapifier and is joined with a plain connect,
    // where the bitmapifier uses connectIndexed with 0:0.
    const std::vector<std::string> expected = {
        "create 1 video_decoder",
        "control 1 error_behaviour\nconcealment freeze",
        "registerDataRoute 1 ",
        "create 2 video_io",
        "control 2 diagnostics\nenabled yes\n",
        "control 2 output potato\nwidth 1280\nheight 720\n",
        "connect 1  -> 2",
    };
    EXPECT_EQ(callLines(framework.calls()), expected);
    EXPECT_EQ(rx->bitmapifierHandle(), 0u);
    EXPECT_EQ(framework.handleOf("video_bitmapifier"), 0u);
    // With no bitmapifier the half answers null and 0 by itself; the count of surface queries
    // staying at 0 shows that the framework is not asked.
    EXPECT_EQ(rx->getSurface(0, 640, 360), nullptr);
    EXPECT_EQ(rx->query(0, 640, 360, 0), 0u);
    EXPECT_EQ(framework.surfaceQueries(), 0);
}

TEST_F(RxVideoTest, GetSurfaceAsksTheBitmapifier) {
    auto rx = make(0);
    framework.clear();
    EXPECT_EQ(rx->getSurface(0, 640, 360), nullptr);  // the recording framework has none
    // A null result would also fit a half that never asked, so the recorded call and its object
    // are what prove the path.
    ASSERT_EQ(framework.callsOf("getSurface").size(), 1u);
    EXPECT_EQ(framework.callsOf("getSurface")[0].object, rx->bitmapifierHandle());
}

TEST_F(RxVideoTest, DestructionUndoesConstructionInOrder) {
    auto rx = make(0);
    // Registering is what makes the two removeDecoderRoute lines appear below; the display test
    // that follows skips it and expects none.
    rx->registerWithDispatcher();
    framework.clear();
    rx.reset();
    // The bitmapifier is taken down completely before the decoder: link first, then route, then
    // the object itself. This way neither object is destroyed while it is still connected or
    // routed.
    const std::vector<std::string> expected = {
        "disconnectIndexed 1 0:0 -> 2", "removeDecoderRoute 2 ", "destroy 2 ",
        "unregisterDataRoutes 1 ",      "removeDecoderRoute 1 ", "destroy 1 ",
    };
    EXPECT_EQ(callLines(framework.calls()), expected);
}

TEST_F(RxVideoTest, DestructionWithDisplayDisconnectsAndDestroysIt) {
    auto rx = make(1);
    framework.clear();
    rx.reset();
    // The link is undone by the counterpart of the call that made it: disconnect for connect here,
    // disconnectIndexed for connectIndexed above.
    const std::vector<std::string> expected = {
        "disconnect 1  -> 2",
        "destroy 2 ",
        "unregisterDataRoutes 1 ",
        "destroy 1 ",
    };
    EXPECT_EQ(callLines(framework.calls()), expected);
}

TEST_F(RxVideoTest, RegistersDecoderAndBitmapifierWithTheDispatcher) {
    auto rx = make(0);
    framework.clear();
    rx->registerWithDispatcher();
    // Construction records no addDecoderRoute, so this separate call is needed before the
    // dispatcher has a route for either handle.
    const std::vector<std::string> expected = {"addDecoderRoute 1 ", "addDecoderRoute 2 "};
    EXPECT_EQ(callLines(framework.calls()), expected);
}

TEST_F(RxVideoTest, DescriptionOffersH264XioAndXbw) {
    auto rx = make(0);
    // The bandwidth changes after construction and still shows up in the offer, so it is read when
    // the description is built and not kept from the constructor.
    transport.bandwidth = 1750000;
    MediaDescription* d = rx->createLocalMediaDescription(true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mediaType, static_cast<uint32_t>(MEDIA_TYPE_VIDEO));
    EXPECT_EQ(d->block.rtp.bandwidth, 1750000u);
    // The three entries take dynamic payload types in list order: 96, 97 and 98.
    ASSERT_EQ(d->codecCount, 3u);
    const MediaCodec* h264 = MediaDescription::getCodecs(d);
    EXPECT_EQ(h264->kind, static_cast<uint32_t>(CODEC_H264));
    EXPECT_EQ(h264->payloadType, 96);
    EXPECT_EQ(h264->clockRate, 90000u);
    EXPECT_EQ(h264->feedbackFlags, 3u);
    const CodecParamsH264& p = h264->params.h264;
    // The profile field is an index into kH264ProfileCodes, not the code itself: 1 selects "42".
    EXPECT_EQ(p.profile, 1u);
    EXPECT_STREQ(kH264ProfileCodes[p.profile], "42");
    EXPECT_EQ(p.constraint, 0x80);
    EXPECT_EQ(p.packetizationMode, 0u);
    EXPECT_EQ(p.maxFs, 32400u);
    // The macroblock rate is the largest frame thirty times a second: 32400 * 30 = 972000.
    EXPECT_EQ(p.maxMbps, 32400u * 30);
    EXPECT_EQ(p.maxCpb, 4000u);
    EXPECT_EQ(p.maxDpb, 4752u);
    EXPECT_EQ(p.maxBr, 4000000u);
    EXPECT_EQ(p.maxSmbps, 0u);
    const MediaCodec* io = h264->next;
    EXPECT_EQ(io->kind, static_cast<uint32_t>(CODEC_X_IO));
    EXPECT_EQ(io->payloadType, 97);
    EXPECT_EQ(io->clockRate, 90000u);
    const MediaCodec* bw = io->next;
    EXPECT_EQ(bw->kind, static_cast<uint32_t>(CODEC_X_BW));
    EXPECT_EQ(bw->payloadType, 98);
    EXPECT_EQ(bw->params.bw.mtu, 1);
    // The caller owns the description that createLocalMediaDescription returns and has to free it.
    MediaDescription::destroy(d);
}

TEST_F(RxVideoTest, DescriptionWithoutBandwidthEstimationHasNoXbw) {
    transport.estimates = false;
    auto rx = make(0);
    MediaDescription* d = rx->createLocalMediaDescription(false);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->codecCount, 2u);
    EXPECT_EQ(d->codecs->next->kind, static_cast<uint32_t>(CODEC_X_IO));
    // The search covers the whole list, so null means that X-BW is absent and not merely in
    // another place.
    EXPECT_EQ(MediaDescription::findCodec(d, CODEC_X_BW, 90000), nullptr);
    MediaDescription::destroy(d);
}

TEST_F(RxVideoTest, DescriptionFollowsTheTableOrderAndItsPayloadTypes) {
    // The third argument decides whether a row enters the receive offer. The next test passes
    // false there for row 0, and the offer disappears.
    ASSERT_TRUE(setVideoCodecEnabled(2, false, true));  // H.263, static 34
    ASSERT_TRUE(setVideoCodecEnabled(5, false, true));  // VP8
    auto rx = make(0);
    MediaDescription* d = rx->createLocalMediaDescription(false);
    ASSERT_NE(d, nullptr);
    struct Expected {
        uint32_t kind;
        uint8_t payloadType;
    };
    // H.263 keeps its static 34 and uses up no dynamic number, so VP8 gets 97, not 98, and X-IO
    // and X-BW follow with 98 and 99.
    const Expected expected[] = {
        {CODEC_H264, 96}, {CODEC_H263, 34}, {CODEC_VP8, 97}, {CODEC_X_IO, 98}, {CODEC_X_BW, 99}};
    const MediaCodec* c = MediaDescription::getCodecs(d);
    for (const Expected& e : expected) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, e.kind);
        EXPECT_EQ(c->payloadType, e.payloadType) << c->kind;
        c = c->next;
    }
    // The list must end here; the loop alone would not notice an extra codec at the tail.
    EXPECT_EQ(c, nullptr);
    MediaDescription::destroy(d);
}

TEST_F(RxVideoTest, DescriptionWithNoReceiveRowIsNone) {
    // Without a video codec to receive, the result is null, not an offer that holds just X-IO and
    // X-BW.
    ASSERT_TRUE(setVideoCodecEnabled(0, true, false));
    auto rx = make(0);
    EXPECT_EQ(rx->createLocalMediaDescription(true), nullptr);
}

TEST_F(RxVideoTest, H263PlusAndH261CarryTheirLevelSizes) {
    // Switching the rows off first, H264 among them, makes row 3 the head of the list that
    // d->codecs points at.
    for (uint32_t i = 0; i < kVideoCodecRows; ++i)
        ASSERT_TRUE(setVideoCodecEnabled(i, false, false));
    ASSERT_TRUE(setVideoCodecEnabled(3, false, true));  // H.263+, level 8
    ASSERT_TRUE(setVideoCodecEnabled(4, false, true));  // H.261, level 8
    auto rx = make(0);
    MediaDescription* d = rx->createLocalMediaDescription(false);
    ASSERT_NE(d, nullptr);
    const MediaCodec* plus = d->codecs;
    ASSERT_EQ(plus->kind, static_cast<uint32_t>(CODEC_H263_1998));
    const CodecParamsH263& p = plus->params.h263;
    EXPECT_EQ(p.qcifMpi, 1);
    EXPECT_EQ(p.cifMpi, 1);
    EXPECT_EQ(p.cif4Mpi, 1);
    ASSERT_EQ(p.customCount, 5u);
    // Sizes are compared by position, so their order, largest area first, is part of what is
    // checked.
    const uint32_t sizes[5][2] = {{1280, 768}, {1280, 720}, {1024, 768}, {1024, 576}, {640, 480}};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p.custom[i].width, sizes[i][0]);
        EXPECT_EQ(p.custom[i].height, sizes[i][1]);
        EXPECT_EQ(p.custom[i].mpi, 1u);
    }
    const MediaCodec* h261 = plus->next;
    ASSERT_EQ(h261->kind, static_cast<uint32_t>(CODEC_H261));
    EXPECT_EQ(h261->payloadType, 31);
    EXPECT_EQ(h261->params.h261.qcifMpi, 1);
    EXPECT_EQ(h261->params.h261.cifMpi, 1);
    MediaDescription::destroy(d);
}

TEST_F(RxVideoTest, SenderReportBecomesLipSyncText) {
    auto rx = make(0);
    framework.clear();
    rtcp_sender_info info{};
    // Seconds and fraction are joined as two zero-padded groups of eight hex digits. 0x00abcdef
    // has to keep its leading zeros, or the digits of the 64-bit time would shift; 0x1f likewise
    // becomes 0000001f.
    info.ntpSeconds = 0xe1234567;
    info.ntpFraction = 0x00abcdef;
    info.rtpTimestamp = 0x1f;
    rx->senderReportReceived(info);
    const std::vector<std::string> expected = {
        "rtcp_lipsync\nntp_time e123456700abcdef\nrtp_time 0000001f\nuid 0000000000000000\n"};
    EXPECT_EQ(framework.texts(1), expected);
}

TEST_F(RxVideoTest, DisplayModeTexts) {
    struct Case {
        uint32_t diagnostics, format;
        std::vector<std::string> decoder, bitmapifier, printed;
    };
    // Format 1 gives yuv420 and 0 gives rgb32. For a value with no format, such as 7, the
    // bitmapifier is still reset, but no configure follows and nothing is printed.
    const Case cases[] = {
        {1,
         1,
         {"diagnostics\nenabled yes"},
         {"diagnostics\nenabled yes", "reset\n", "configure\nformats yuv420\n"},
         {"Rx Video setting bitmapifier to yuv420\n"}},
        {0,
         0,
         {"diagnostics\nenabled no"},
         {"diagnostics\nenabled no", "reset\n", "configure\nformats rgb32\n"},
         {"Rx Video setting bitmapifier to rgb32\n"}},
        {1, 7, {"diagnostics\nenabled yes"}, {"diagnostics\nenabled yes", "reset\n"}, {}},
    };
    for (const Case& c : cases) {
        // Each case gets a new half, so no switch or format carries over from the case before.
        auto rx = make(0);
        framework.clear();
        rx->control(c.diagnostics, c.format);
        EXPECT_EQ(framework.texts(rx->decoderHandle()), c.decoder) << c.format;
        EXPECT_EQ(framework.texts(rx->bitmapifierHandle()), c.bitmapifier) << c.format;
        EXPECT_EQ(framework.printed(), c.printed) << c.format;
    }
}

// The window's record is forgotten without touching the picture chain: a
// later attach finds the diagnostics switch and format the chain kept.
TEST_F(RxVideoTest, DetachingTheDisplayClearsTheRecordAlone) {
    struct Case {
        const char* name;
        bool throughAttachNull;
    };
    // A null attach has to act just as detachDisplay does, so both go through the same checks.
    const Case cases[] = {{"detachDisplay", false}, {"attachDisplay(null)", true}};
    for (const Case& c : cases) {
        auto rx = make(0);
        RxVideoInterface& window = *rx;
        RxVideoDisplay display;
        // Diagnostics go on before a display is attached; the switch has to outlive the detach to
        // show up in the last expected texts.
        window.control(1, 1);
        window.attachDisplay(&display, 1);
        EXPECT_EQ(rx->attachedDisplay(), &display) << c.name;
        framework.clear();
        if (c.throughAttachNull) {
            window.attachDisplay(nullptr, 0);
        } else {
            window.detachDisplay();
        }
        EXPECT_EQ(rx->attachedDisplay(), nullptr) << c.name;
        EXPECT_TRUE(framework.calls().empty()) << c.name;
        EXPECT_TRUE(framework.printed().empty()) << c.name;
        window.detachDisplay();  // nothing attached: nothing happens
        EXPECT_EQ(rx->attachedDisplay(), nullptr) << c.name;
        EXPECT_TRUE(framework.calls().empty()) << c.name;

        RxVideoDisplay next;
        window.attachDisplay(&next, 0);
        EXPECT_EQ(rx->attachedDisplay(), &next) << c.name;
        // "enabled yes" is left over from control(1, 1) above, while rgb32 follows from the 0
        // passed to this attach.
        const std::vector<std::string> expected = {"diagnostics\nenabled yes", "reset\n",
                                                   "configure\nformats rgb32\n"};
        EXPECT_EQ(framework.texts(rx->bitmapifierHandle()), expected) << c.name;
        framework.clear();
        EXPECT_EQ(window.query(0, 640, 360, 0), 0u) << c.name;  // the chain still answers
        // The 0 from query fits a framework without surfaces; this count shows that the question
        // did go out after the detach.
        EXPECT_EQ(framework.callsOf("getSurface").size(), 1u) << c.name;
    }
}

// A half on the framework's own display has no bitmapifier: detaching sends
// nothing there either.
TEST_F(RxVideoTest, DetachingWithTheFrameworkDisplaySendsNothing) {
    auto rx = make(1);
    RxVideoDisplay display;
    rx->attachDisplay(&display, 1);
    // Drops what construction and attaching recorded, so the empty record below speaks for the
    // detach alone.
    framework.clear();
    rx->detachDisplay();
    EXPECT_EQ(rx->attachedDisplay(), nullptr);
    EXPECT_TRUE(framework.calls().empty());
}

TEST_F(RxVideoTest, KeyFrameRequestIsAPliForTheStream) {
    auto rx = make(0);
    StatusRecord record{};
    record.decoder.present = 1;
    record.decoder.ssrc = 0x5150;
    record.decoder.packetsReceived = 10;
    // This report, given under the decoder's handle, tells the half the SSRC of the stream; the
    // PLI and the feedback below are both addressed with it.
    rx->decoderReport(1, record);
    rx->requestKeyFrame();
    ASSERT_EQ(host.plis.size(), 1u);
    EXPECT_EQ(host.plis[0], 0x5150u);
    const uint8_t data[3] = {18, 6, 0};
    rx->sendApplicationFeedback(data, sizeof data);
    EXPECT_EQ(host.feedbackSsrc, 0x5150u);
    EXPECT_EQ(host.feedback, std::vector<uint8_t>(data, data + 3));
}

TEST_F(RxVideoTest, RemoteInputWithoutXioInTheRemoteDescriptionSendsNothing) {
    auto rx = make(0);
    MediaDescription* remote = remoteDescription({{CODEC_H264, 96, 1}}, 1000000);
    rx->setRemoteMediaDescription(remote);
    // Even with a control id set, an input packet needs the payload type of X-IO, and this remote
    // description lists H264 alone.
    rx->setControlMuxId(0x77);
    RemoteInputEvent event;
    event.kind = 1;
    event.x = 10;
    event.y = 20;
    rx->remoteInputEvent(event);
    EXPECT_EQ(host.remoteInputPackets, 0);
    MediaDescription::destroy(remote);
}

TEST_F(RxVideoTest, StatisticsCopyTheDecoderReport) {
    auto rx = make(0);
    StatusRecord record{};
    record.decoder.present = 1;
    record.decoder.ssrc = 9;
    record.decoder.packetsReceived = 100;
    record.decoder.packetsDropped = 25;
    record.decoder.decodedWidth = 1280;
    record.decoder.decodedHeight = 720;
    record.decoder.framesDecoded = 30;
    rx->decoderReport(1, record);
    MediaStatistics media;
    VideoStatistics video;
    ASSERT_TRUE(rx->getStatistics(&media));
    ASSERT_TRUE(rx->getVideoStatistics(&video));
    EXPECT_EQ(media.ssrc, 9u);
    EXPECT_EQ(media.packets, 100u);
    EXPECT_EQ(media.lost, 25u);
    // The current loss is in thousandths: 25 dropped out of 100 + 25 = 125 packets is 0.2, so 200.
    EXPECT_EQ(media.currentLoss, 200u);
    EXPECT_EQ(video.width, 1280u);
    EXPECT_EQ(video.height, 720u);
    EXPECT_EQ(video.framesDecoded, 30u);
    // A null target is refused with false instead of being written to.
    EXPECT_FALSE(rx->getStatistics(nullptr));
}

}  // namespace
}  // namespace VideoHalvesTest

namespace VideoHalvesTest {
namespace {

// The offer survives the SDP writer and parser the peers use.
TEST_F(RxVideoTest, DescriptionRoundTripsThroughSdp) {
    auto rx = make(0);
    MediaDescription* d = rx->createLocalMediaDescription(false);
    ASSERT_NE(d, nullptr);
    // The test fills in port, direction and address itself, so that the description can be written
    // as a media section.
    d->port = 5004;
    d->block.rtp.send = 1;
    // This local hides the fixture's member of the same name for the rest of the test.
    SessionDescription* session = SessionDescription::create();
    std::snprintf(session->originUserName, sizeof session->originUserName, "%s", "desko");
    ip_address_parse(&session->originAddress, "127.0.0.1", 9);
    d->address = session->originAddress;
    // From here the session owns d: destroying the session frees it too, so there is no separate
    // MediaDescription::destroy.
    ASSERT_TRUE(SessionDescription::addMedia(session, d));
    std::vector<char> text(16384);
    const size_t length = sdpWriteSessionDescription(text.data(), text.size(), session);
    SessionDescription::destroy(session);
    const std::string sdp(text.data(), length);
    EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:97 X-IO/90000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:98 X-BW/90000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("max-fs=32400"), std::string::npos) << sdp;

    // The parser works in this buffer, so the buffer is declared first and outlives it.
    std::vector<char> scratch(4096);
    SdpParser parser(scratch.data(), scratch.size());
    ASSERT_TRUE(parser.feed(sdp.data(), sdp.size()));
    ASSERT_TRUE(parser.finish());
    // take() hands the parsed session over to the test, which destroys it at the end.
    SessionDescription* back = parser.take();
    ASSERT_NE(back, nullptr);
    const MediaDescription* media = back->media;
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->block.rtp.bandwidth, transport.bandwidth);
    const MediaCodec* h264 = MediaDescription::findCodec(media, CODEC_H264, 90000);
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->payloadType, 96);
    EXPECT_EQ(h264->params.h264.maxFs, 32400u);
    EXPECT_EQ(h264->params.h264.profile, 1u);
    EXPECT_EQ(h264->params.h264.packetizationMode, 0u);
    const MediaCodec* io = MediaDescription::findCodec(media, CODEC_X_IO, 90000);
    const MediaCodec* bw = MediaDescription::findCodec(media, CODEC_X_BW, 90000);
    ASSERT_NE(io, nullptr);
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(io->payloadType, 97);
    EXPECT_EQ(bw->payloadType, 98);
    SessionDescription::destroy(back);
}

}  // namespace
}  // namespace VideoHalvesTest
