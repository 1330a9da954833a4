// The H.261 glue: sizes, RFC 4587 headers and the carried bits, packet
// planning, received payloads, rate settings and round trips through RTP
// packets into the decoder.
#include "media/video/h261_h263/ipp_h261.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h261_h263/tests/ipp_video_test_support.h"

namespace {

using IppVideoTest::Capture;
using IppVideoTest::DecodedFrames;
using IppVideoTest::makePicture;

// Fixture for the tests that create encoders, decoders or surfaces. The pure payload tests use the
// suite name IppH261Payload instead, because GoogleTest does not allow TEST and TEST_F in one
// suite.
class IppH261 : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the allocator is in place before a codec
    // object is created.
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
    }
};

// The switch lies at the CIF area of 352 * 288 = 101376 pixels: 351x288 has 101088 and already
// drops to QCIF, while 640x480 with 307200 becomes CIF.
TEST(IppH261Payload, SizesAreCifOrQcifByArea) {
    const int cases[][4] = {{640, 480, 352, 288},
                            {320, 240, 176, 144},
                            {352, 288, 352, 288},
                            {351, 288, 176, 144},
                            {1920, 1080, 352, 288}};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        ipp_h261_picture_size(c[0], c[1], &w, &h);
        EXPECT_EQ(w, c[2]);
        EXPECT_EQ(h, c[3]);
    }
}

// The list holds the GOB start bits followed by the end bit, so {3, 200, 405} means two GOBs. Both
// fit into 1000 bytes and give one span, which is also the last and so has the marker.
TEST(IppH261Payload, CarriedBitsGiveTheNextFrameItsSbit) {
    // The previous frame ended at bit 8 k + 3: this frame starts at bit 3 of
    // the carried byte and ends at bit 8 * 50 + 5 (EBIT 3).
    const std::vector<ipp_h261_span> p = ipp_h261_plan_spans({3, 200, 405}, 1000);
    ASSERT_EQ(p.size(), 1u);
    uint8_t header[4];
    ipp_h261_write_payload_header(p[0], header);
    const uint8_t expect[4] = {3 << 5 | 3 << 2 | 1, 0, 0, 0};
    EXPECT_EQ(memcmp(header, expect, 4), 0);
    EXPECT_TRUE(p[0].marker);
}

// A boundary inside a byte puts that byte into both packets: bit 483 is bit 3 of byte 60, so the
// span before it ends there with EBIT 5 and this one starts there with SBIT 3. The two counts add
// up to 8.
TEST(IppH261Payload, GroupsAndFragmentsShareBytes) {
    // GOBs of 60 bytes, 100-byte payloads (m = 94): one GOB per group.
    std::vector<ipp_h261_span> p = ipp_h261_plan_spans({0, 483, 963, 1443}, 100);
    // 94 bytes are 752 bits, and two GOBs already need 963, so no two can share a packet.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].start_bit, 483u);
    EXPECT_EQ(p[1].gob_index, 1);
    uint8_t header[4];
    ipp_h261_write_payload_header(p[1], header);
    EXPECT_EQ(header[0], 3 << 5 | 5 << 2 | 1);  // SBIT 3, EBIT 5 (963 = 8 * 120 + 3)
    EXPECT_EQ(header[1], 0);
    // One GOB of 250 bytes: fragments of 8 m bits; later ones carry the GOB index.
    p = ipp_h261_plan_spans({0, 100, 2100}, 100);
    // The 100-bit GOB stands alone. The next one, of 2000 bits, is cut at 852 and 1604 and ends at
    // 2100, which makes three more spans.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1].start_bit, 100u);
    EXPECT_EQ(p[2].start_bit, 100u + 752);
    EXPECT_FALSE(p[2].first_of_group);
    ipp_h261_write_payload_header(p[2], header);
    // A fragment that does not begin with a GOB start has its GOB index in the upper four bits of
    // byte 1. A span that begins with one has 0 there, as checked above.
    EXPECT_EQ(header[1], 1 << 4);
    EXPECT_TRUE(p.back().marker);
    // A single entry is only an end without a GOB, so there is nothing to send.
    EXPECT_TRUE(ipp_h261_plan_spans({0}, 100).empty());
}

// Start and end are bit positions in the whole payload, counted from its first byte, so the 4-byte
// header accounts for the first 32.
TEST(IppH261Payload, ReceivedPayloadsGiveTheirBits) {
    uint32_t start = 0, end = 0;
    const uint8_t twoBytes[2] = {0, 0};
    EXPECT_FALSE(ipp_h261_read_payload(twoBytes, 2, &start, &end));
    const uint8_t covered[5] = {7 << 5 | 1 << 2 | 1, 0, 0, 0, 0xAA};
    ASSERT_TRUE(ipp_h261_read_payload(covered, 5, &start, &end));
    // SBIT 7 and EBIT 1 use up the only data byte: 32 + 7 = 39 and 40 - 1 = 39. The payload is
    // accepted with an empty range, not refused.
    EXPECT_EQ(start, end);
    const uint8_t normal[6] = {3 << 5 | 2 << 2 | 1, 0, 0, 0, 0xAA, 0xBB};
    ASSERT_TRUE(ipp_h261_read_payload(normal, 6, &start, &end));
    // 32 + 3 = 35 for the start, and 48 - 2 = 46 for the end of the six bytes.
    EXPECT_EQ(start, 35u);
    EXPECT_EQ(end, 46u);
}

// A record is {QP, bit rate}. A new encoder already runs at 320000, so the first record changes
// nothing and must not raise the request.
TEST_F(IppH261, RateSettingsRequestReinitialisationOnChangeOnly) {
    ipp_h261_encoder* e = ipp_h261_encoder_create(nullptr);
    ipp_h261_encoder_state st{};
    ipp_rate_record rate{0, 320000};
    ipp_h261_set_rate(e, &rate);
    ipp_h261_encoder_get_state(e, &st);
    EXPECT_FALSE(st.reinit_request);  // already on at that rate
    rate.bit_rate = 256000;
    ipp_h261_set_rate(e, &rate);
    ipp_h261_encoder_get_state(e, &st);
    EXPECT_TRUE(st.reinit_request);
    EXPECT_EQ(st.bit_rate, 256000u);
    ipp_h261_encoder_destroy(e);

    // A new encoder has no request pending, so the flag seen below can only come from the fixed QP
    // of 9.
    e = ipp_h261_encoder_create(nullptr);
    rate = {9, 0};
    ipp_h261_set_rate(e, &rate);
    ipp_h261_encoder_get_state(e, &st);
    EXPECT_TRUE(st.reinit_request);
    EXPECT_EQ(st.qp, 9);
    ipp_h261_encoder_destroy(e);
}

// The first size is coded as it is, the second is scaled to CIF. Each picture passes through
// encoder, packets and decoder before the next one is made, so the reports can be matched to i.
TEST_F(IppH261, PacketsDecodeBackToThePictures) {
    const int sizes[][4] = {{176, 144, 176, 144}, {640, 480, 352, 288}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size[0]);
        IppVideoTest::PacketSink sink(31, 500);
        ipp_encoder_create_record record{};
        record.builder = sink.builder;
        ipp_h261_encoder* e = ipp_h261_encoder_create(&record);
        const ipp_rate_record rate{5, 0};
        ipp_h261_set_rate(e, &rate);
        DecodedFrames decoded;
        ipp_h261_decoder* d = ipp_h261_decoder_create(&decoded.record);
        for (int i = 0; i < 4; ++i) {
            videosurface* s = makePicture(size[0], size[1], 3003u * i);
            ipp_h261_encode(e, &s);
            ASSERT_FALSE(sink.packets.empty());
            for (rtp_packet* p : sink.packets) {
                EXPECT_LE(p->length - p->header_length, 500);
                const ipp_decode_input input{nullptr, 0, {0, 0}, p};
                ipp_h261_decode_packet(d, &input);
            }
            EXPECT_TRUE(sink.packets.back()->flags & RTP_PACKET_MARKER);
            sink.clear();
            // There is one report for each picture, however many packets carried it.
            ASSERT_EQ(decoded.reports.size(), static_cast<size_t>(i + 1));
            const ipp_frame_report& r = decoded.reports.back();
            EXPECT_EQ(r.status, IPP_VIDEO_STATUS_OK);
            // The first call never delivers a surface.
            EXPECT_EQ(r.no_surface, i == 0 ? 1 : 0);
            if (i > 0) {
                ASSERT_NE(r.surface, nullptr);
                EXPECT_EQ(r.surface->width, size[2]);
                EXPECT_EQ(r.surface->height, size[3]);
                // The comparison needs planes of equal size, so the 640x480 picture that comes
                // back as 352x288 is checked by its dimensions only.
                if (size[0] == size[2]) {
                    EXPECT_GT(IppVideoTest::planePsnr(s, r.surface), 28.0);
                }
            }
            videosurface_destroy(s);
        }
        ipp_h261_decoder_destroy(d);
        ipp_h261_encoder_destroy(e);
    }
}

// The first input arrives as an RTP packet with a payload header, the second as raw bytes with a
// null packet. The covered payload has the range 39 to 39 and so no bits.
TEST_F(IppH261, EmptyAndBadPacketsGiveStatusCodes) {
    DecodedFrames decoded;
    ipp_h261_decoder* d = ipp_h261_decoder_create(&decoded.record);
    const uint8_t covered[5] = {7 << 5 | 1 << 2 | 1, 0, 0, 0, 0xAA};
    rtp_packet* p = rtp_packet_create(nullptr, 31, true, 1, 3003, 5, covered, sizeof covered);
    ipp_decode_input input{nullptr, 0, {0, 0}, p};
    ipp_h261_decode_packet(d, &input);
    rtp_packet_release(p);
    ASSERT_EQ(decoded.reports.size(), 1u);
    EXPECT_EQ(decoded.reports[0].status, IPP_VIDEO_STATUS_NO_BITS);
    EXPECT_EQ(decoded.reports[0].no_surface, 1);
    // Drops the first report, so that index 0 below is the one for the garbage.
    decoded.clear();
    const uint8_t garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    input = {garbage, sizeof garbage, {0, 0}, nullptr};
    ipp_h261_decode_packet(d, &input);
    ASSERT_EQ(decoded.reports.size(), 1u);
    EXPECT_EQ(decoded.reports[0].status, IPP_VIDEO_STATUS_BAD_HEADER);
    ipp_h261_decoder_destroy(d);
}

// The callback runs while the decode call is still on the stack, so the decoder must outlive that
// call although it has been destroyed. The test does not destroy it again at the end, since that
// would be a second time.
TEST_F(IppH261, DecoderDestroyedInsideItsCallbackIsFreedAfterIt) {
    struct Sink {
        ipp_h261_decoder* decoder = nullptr;
        int reports = 0;
    } sink;
    ipp_decoder_create_record record{};
    record.user = &sink;
    record.callback = [](void* user, const ipp_frame_report*) {
        auto* self = static_cast<Sink*>(user);
        ++self->reports;
        ipp_h261_decoder_destroy(self->decoder);
    };
    // The record needs the sink's address and the sink needs the decoder, so the handle is stored
    // here, before the decode call whose callback reads it.
    sink.decoder = ipp_h261_decoder_create(&record);
    const uint8_t covered[5] = {7 << 5 | 1 << 2 | 1, 0, 0, 0, 0xAA};
    rtp_packet* p = rtp_packet_create(nullptr, 31, true, 1, 3003, 5, covered, sizeof covered);
    const ipp_decode_input input{nullptr, 0, {0, 0}, p};
    ipp_h261_decode_packet(sink.decoder, &input);
    rtp_packet_release(p);
    EXPECT_EQ(sink.reports, 1);
}

// The record has no packet builder set by the test, so the coded frame arrives whole in the
// callback and can be parsed with the glue's own header and GOB readers.
TEST_F(IppH261, FramesWithoutBuilderGoToTheCallback) {
    Capture capture;
    ipp_h261_encoder* e = ipp_h261_encoder_create(&capture.record);
    videosurface* s = makePicture(176, 144, 0);
    ipp_h261_encode(e, &s);
    ASSERT_EQ(capture.frames.size(), 1u);
    const std::vector<uint8_t>& frame = capture.frames[0];
    int w = 0, h = 0;
    ASSERT_TRUE(ipp_h261_read_picture_header(frame.data(), frame.size(), &w, &h));
    EXPECT_EQ(w, 176);
    // QCIF has GOBs 1, 3 and 5.
    EXPECT_EQ(ipp_h261_find_gobs(frame.data(), frame.size(), 0).size(), 3u);
    videosurface_destroy(s);
    ipp_h261_encoder_destroy(e);
}

}  // namespace
