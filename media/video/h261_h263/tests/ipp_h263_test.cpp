// The H.263 glue: sizes, payload headers byte for byte, packet planning,
// received payloads, picture headers, rate control and fallback, and round
// trips through RTP packets into the decoder.
#include "media/video/h261_h263/ipp_h263.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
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
using IppVideoTest::planePsnr;

// Used by the tests that need codec objects or surfaces. The size and payload tests work on plain
// values and stand in suites of their own, as GoogleTest does not allow TEST and TEST_F in one
// suite.
class IppH263 : public ::testing::Test {
protected:
    // Once for the suite, before its first test creates an encoder, decoder or surface.
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
    }
};

// The standard choice is not by area alone: 1280x720 has 921600 pixels and gets CIF, while 704x768
// with 540672 gets 704x576. The dynamic sizes keep the width here and round the height up to a
// multiple of 16, so 360 becomes 23 * 16 = 368 and 1080 becomes 1088. They report source format 0,
// even for 176x144.
TEST(IppH263Sizes, PictureSizesFollowThePayloadType) {
    struct Case {
        int width, height;
        bool standard;
        int expectWidth, expectHeight, format;
    };
    const Case cases[] = {
        {1280, 720, true, 352, 288, 3}, {704, 768, true, 704, 576, 4},
        {704, 755, true, 352, 288, 3},  {320, 240, true, 176, 144, 2},
        {352, 288, true, 352, 288, 3},  {640, 360, false, 640, 368, 0},
        {176, 144, false, 176, 144, 0}, {1920, 1080, false, 1920, 1088, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const ipp_h263_size size = c.standard ? ipp_h263_standard_size(c.width, c.height)
                                              : ipp_h263_dynamic_size(c.width, c.height);
        EXPECT_EQ(size.width, c.expectWidth);
        EXPECT_EQ(size.height, c.expectHeight);
        EXPECT_EQ(size.source_format, c.format);
    }
    EXPECT_EQ(ipp_h263_fallback_size(1).width, 1024);
    EXPECT_EQ(ipp_h263_fallback_size(2).height, 576);
    EXPECT_EQ(ipp_h263_fallback_size(5).width, 352);
    // The limit goes by steps and not in proportion to the area: CIF has four times the pixels of
    // QCIF and four times its limit, but 704x576 has four times the pixels of CIF and only twice
    // its limit.
    EXPECT_EQ(ipp_h263_output_limit(176, 144), 8192);
    EXPECT_EQ(ipp_h263_output_limit(352, 288), 32768);
    EXPECT_EQ(ipp_h263_output_limit(704, 576), 65536);
    EXPECT_EQ(ipp_h263_output_limit(1024, 768), 131072);
}

// A span is {start bit, end bit, GOB start, marker}. With RFC 2190 the GOB start flag picks mode A
// with 4 bytes or mode B with 8. With RFC 4629 the header has 2 bytes, and the flag allows the
// zero bytes to be left out. That is not done for the span of 16 bits, which would have nothing
// left to send.
TEST(IppH263Payload, HeadersAreByteExact) {
    uint8_t frame[16] = {0, 0, 0x83, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    struct Case {
        ipp_h263_span span;
        bool rfc2190;
        bool intra;
        int length;
        int skip;
        uint8_t header[8];
    };
    const Case cases[] = {
        // Mode A: SRC 3 (CIF), I = 0 for an intra picture, 1 for an inter one.
        {{0, 128, true, false}, true, true, 4, 0, {0x00, 0x60, 0, 0, 0, 0, 0, 0}},
        {{0, 128, true, false}, true, false, 4, 0, {0x00, 0x70, 0, 0, 0, 0, 0, 0}},
        // SBIT 3, EBIT 5.
        {{3, 123, true, false}, true, false, 4, 0, {0x1D, 0x70, 0, 0, 0, 0, 0, 0}},
        // Mode B: F set, I in byte 4.
        {{16, 128, false, false}, true, false, 8, 0, {0x80, 0x60, 0, 0, 0x80, 0, 0, 0}},
        {{16, 128, false, false}, true, true, 8, 0, {0x80, 0x60, 0, 0, 0x00, 0, 0, 0}},
        // RFC 4629: a start code's two zero bytes are left out (P = 1).
        {{0, 128, true, true}, false, true, 2, 2, {0x04, 0, 0, 0, 0, 0, 0, 0}},
        {{0, 16, true, true}, false, true, 2, 0, {0x00, 0, 0, 0, 0, 0, 0, 0}},
        {{24, 128, false, true}, false, true, 2, 0, {0x00, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.span.start_bit << " " << c.rfc2190);
        uint8_t header[8];
        // Starts at a value that no case expects, so a writer that leaves it untouched fails the
        // check.
        int skip = -1;
        EXPECT_EQ(
            ipp_h263_write_payload_header(c.span, frame, c.rfc2190, 3, c.intra, header, &skip),
            c.length);
        EXPECT_EQ(skip, c.skip);
        // Compares all eight bytes whatever length was returned, so the writer must also clear the
        // unused ones: after a 2-byte header six zeros are expected. The array is not initialised
        // here, so they cannot come from the test.
        EXPECT_EQ(memcmp(header, c.header, 8), 0);
    }
}

// The list holds the GOB start bits and then the end bit. Whole GOBs are grouped while they fit
// behind a 4-byte header, and a GOB too long for that is cut into fragments with room for an
// 8-byte header.
TEST(IppH263Payload, SpansGroupGobsAndCutLongOnes) {
    // Four GOBs of 100 bytes, 1000-byte payloads: all in one packet.
    std::vector<ipp_h263_span> p = ipp_h263_plan_spans({0, 800, 1600, 2400, 3200}, 1000);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].end_bit, 3200u);
    EXPECT_TRUE(p[0].gob_start);
    EXPECT_TRUE(p[0].marker);
    // 250-byte payloads: groups of two GOBs (200 bytes <= 246).
    p = ipp_h263_plan_spans({0, 800, 1600, 2400, 3200}, 250);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].start_bit, 0u);
    EXPECT_EQ(p[0].end_bit, 1600u);
    EXPECT_FALSE(p[0].marker);
    EXPECT_EQ(p[1].start_bit, 1600u);
    EXPECT_TRUE(p[1].marker);
    // One GOB of 1000 bytes, 300-byte payloads: fragments of 8 * 292 - 32 bits,
    // only the first a GOB start; a short rest moves the cut back 64 bits.
    p = ipp_h263_plan_spans({0, 8000}, 300);
    // Cuts fall at 2304, 4608 and 6912, and the rest of 1088 bits makes the fourth span.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(p[0].gob_start);
    EXPECT_FALSE(p[1].gob_start);
    EXPECT_EQ(p[0].end_bit, 2304u);
    EXPECT_EQ(p[3].end_bit, 8000u);
    EXPECT_TRUE(p[3].marker);
    p = ipp_h263_plan_spans({0, 2304 + 40}, 300);
    ASSERT_EQ(p.size(), 2u);
    // A cut at 2304 would leave only 40 bits for the last packet. Moved back to 2240, it leaves
    // 104.
    EXPECT_EQ(p[0].end_bit, 2304u - 64);
    // Unaligned GOB starts are rounded up to whole bytes.
    p = ipp_h263_plan_spans({0, 805, 1600}, 120);
    ASSERT_EQ(p.size(), 2u);
    // 805 becomes 8 * 101 = 808, and the next span starts at the same bit. No byte is shared
    // between packets here, unlike in the H.261 planner, which keeps the exact bit.
    EXPECT_EQ(p[0].end_bit, 808u);
    EXPECT_EQ(p[1].start_bit, 808u);
    EXPECT_TRUE(ipp_h263_plan_spans({0}, 1000).empty());
    // A payload of 8 bytes is used up by the longer header alone, so no plan is possible.
    EXPECT_TRUE(ipp_h263_plan_spans({0, 800}, 8).empty());
}

// The expected bits are positions in the whole payload, header included. With RFC 2190 a single
// data byte is too few: 5 bytes in mode A and 9 in mode B are refused, 6 and 10 are taken. With
// RFC 4629 one data byte is enough. The zero prefix tells the caller that the two zero bytes of
// the start code were left out and have to be put back.
TEST(IppH263Payload, ReceivedPayloadsGiveTheirBits) {
    struct Case {
        std::vector<uint8_t> payload;
        bool rfc2190;
        bool taken;
        uint32_t start, end;
        bool zeroPrefix;
    };
    // In the first case SBIT 3 gives 32 + 3 = 35 and EBIT 5 gives 48 - 5 = 43. PLEN sits above the
    // low three bits of byte 1, so 0x10 is 2: header and extra bytes together take 4, the whole
    // payload.
    const Case cases[] = {
        {{0x1D, 0x60, 0, 0, 0xFF, 0xFF}, true, true, 35, 43, false},  // SBIT 3, EBIT 5
        {{0x00, 0x60, 0, 0, 0xFF}, true, false, 0, 0, false},         // not longer than 5
        // Mode B of header + 9 bytes: ignored; header + 10: taken.
        {{0x80, 0x60, 0, 0, 0, 0, 0, 0, 0xFF}, true, false, 0, 0, false},
        {{0x80, 0x60, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, true, true, 64, 80, false},
        // Mode C (F and P): 12 header bytes.
        {{0xC0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, true, true, 96, 112, false},
        {{0x07, 0x60, 0, 0, 0x80, 0}, true, true, 32, 41, false},  // EBIT 7
        {{0x04, 0x00, 0x80, 0x02}, false, true, 16, 32, true},
        {{0x00, 0x00, 0x80}, false, true, 16, 24, false},
        {{0x02, 0x00, 0x55, 0x80}, false, true, 24, 32, false},  // VRC byte
        {{0x00, 0x08, 0xAA, 0x80}, false, true, 24, 32, false},  // PLEN 1
        {{0x00, 0x10, 0xAA, 0x80}, false, false, 0, 0, false},   // PLEN 2: nothing left
        {{0x00, 0x00}, false, false, 0, 0, false},
        {{0x00, 0x18, 0, 0}, false, false, 0, 0, false},  // PLEN 3 beyond the end
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        ipp_h263_payload_bits bits{};
        const bool taken =
            ipp_h263_read_payload(c.payload.data(), c.payload.size(), c.rfc2190, &bits);
        EXPECT_EQ(taken, c.taken);
        // The positions count only when the payload was taken as expected. A wrong verdict has
        // already been recorded above, so comparing the fields would just add noise.
        if (!taken || !c.taken) continue;
        EXPECT_EQ(bits.start_bit, c.start);
        EXPECT_EQ(bits.end_bit, c.end);
        EXPECT_EQ(bits.zero_prefix, c.zeroPrefix);
    }
}

// PTYPE begins in the low two bits of byte 3, so byte 4 holds the format and the picture type:
// 0x0C is format 3 and intra, 0x0E is the same with the inter bit, 0x08 is format 2. The PB-frames
// bit is 0x20 of byte 5. It does not make the read fail, it sets optional_modes, and the decoder
// test for bad input relies on that.
TEST(IppH263Payload, PictureHeadersAreRead) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool read;
        int width, height, type;
        bool optional;
    };
    // PSC 0000 0000 0000 0000 1000 00, TR 0, PTYPE 10 000 011 0 0000 (CIF, I).
    const Case cases[] = {
        {{0x00, 0x00, 0x80, 0x02, 0x0C, 0x00, 0x00}, true, 352, 288, 0, false},
        {{0x00, 0x00, 0x80, 0x02, 0x0E, 0x00, 0x00}, true, 352, 288, 1, false},
        {{0x00, 0x00, 0x80, 0x02, 0x0D, 0x00, 0x00}, true, 352, 288, 0, false},  // UMV: taken
        {{0x00, 0x00, 0x80, 0x02, 0x0C, 0x20, 0x00}, true, 352, 288, 0, true},   // PB frames
        {{0x00, 0x00, 0x80, 0x02, 0x08, 0x00, 0x00}, true, 176, 144, 0, false},
        // PLUSPTYPE, UFEP 1, custom format: 640x368, P picture.
        // after PTYPE's "10 000 111": UFEP 001, format 110, 0, ten mode bits 0, 1000;
        // MPPTYPE 001 00 0 001; CPM 0; PAR 0010, 159 (640), 1, 92 (368).
        {{0x00, 0x00, 0x80, 0x02, 0x1C, 0xE0, 0x01, 0x04, 0x11, 0x27, 0xE5, 0xC0, 0x00, 0x00},
         true,
         640,
         368,
         1,
         false},
        {{0x00, 0x00, 0x84, 0x02, 0x0C, 0x00}, false, 0, 0, 0, false},  // a GOB, not a picture
        {{0x00, 0x00, 0x80, 0x02, 0x00, 0x00}, false, 0, 0, 0, false},  // format 0
        {{0x00, 0x00, 0x80}, false, 0, 0, 0, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        ipp_h263_picture_header h{};
        EXPECT_EQ(ipp_h263_read_picture_header(c.bytes.data(), c.bytes.size(), &h), c.read);
        // When a read is meant to fail, the header fields carry no promise and are not compared.
        if (!c.read) continue;
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.picture_type, c.type);
        EXPECT_EQ(h.optional_modes, c.optional);
    }
    // Holds a picture start at byte 1, a GOB start at byte 5 and another picture at byte 8. The
    // six upper bits of the third byte decide: 0x80 and 0x81 have a zero group number and are
    // pictures, 0x86 has group 1.
    const uint8_t stream[] = {1, 0, 0, 0x80, 2, 0, 0, 0x86, 0, 0, 0x81, 0};
    EXPECT_EQ(ipp_h263_find_picture(stream, sizeof stream, 0), 1);
    EXPECT_EQ(ipp_h263_find_picture(stream, sizeof stream, 2), 8);
    // The GOB search gives bit positions, 5 * 8 = 40, while the picture search above gives byte
    // positions. The two pictures are not listed as GOBs.
    EXPECT_EQ(ipp_h263_find_gobs(stream, sizeof stream), std::vector<uint32_t>({40}));
}

// Checks the rate control's book-keeping on the first frame, then how far the QP may fall from one
// frame to the next.
TEST_F(IppH263, FirstFrameFillsTheBufferFor70Ms) {
    Capture capture;
    ipp_h263_encoder* e = ipp_h263_encoder_create(&capture.record);
    ASSERT_NE(e, nullptr);
    videosurface* s = makePicture(176, 144, 0);
    ipp_h263_encode(e, &s);
    ipp_h263_encoder_state st{};
    ipp_h263_encoder_get_state(e, &st);
    ASSERT_EQ(capture.frames.size(), 1u);
    EXPECT_EQ(st.frames_coded, 1);
    // The level falls by the bits of the coded frame, so adding them back gives the level before
    // it. 26880 is 70 ms at 384000 bit/s, and 25600 is that rate divided by 15, the same ratio as
    // 150000 to 10000 in the rate record test.
    EXPECT_DOUBLE_EQ(st.buffer_level + 8.0 * capture.frames[0].size(), 25600 + 26880);
    // The next QP stays at 13 or above after 16.
    EXPECT_GE(st.last_qp, 2);
    videosurface_destroy(s);
    s = makePicture(176, 144, 3003);
    ipp_h263_encode(e, &s);
    ipp_h263_encoder_state next{};
    ipp_h263_encoder_get_state(e, &next);
    // The QP may drop by an eighth, in whole numbers, plus one: from 16 to 16 - 2 - 1 = 13.
    EXPECT_GE(next.last_qp, st.last_qp - st.last_qp / 8 - 1);
    videosurface_destroy(s);
    ipp_h263_encoder_destroy(e);
}

// A record is {QP, bit rate}. With a rate given, the levels follow from it: 150000 / 15 = 10000
// for both level and target, and 150000 / 8 = 18750 for the maximum.
TEST_F(IppH263, RateRecordsSetLevelsAndFixedQpIsClamped) {
    ipp_h263_encoder* e = ipp_h263_encoder_create(nullptr);
    ipp_rate_record rate{0, 150000};
    ipp_h263_set_rate(e, &rate);
    ipp_h263_encoder_state st{};
    ipp_h263_encoder_get_state(e, &st);
    EXPECT_EQ(st.bit_rate, 150000u);
    EXPECT_DOUBLE_EQ(st.buffer_level, 10000);
    EXPECT_DOUBLE_EQ(st.target_level, 10000);
    EXPECT_DOUBLE_EQ(st.max_level, 18750);
    // With a bit rate of 0 the QP field counts, and it is brought into 1 to 31. So {0, 0} means a
    // fixed QP of 1, not "no change".
    const int qps[][2] = {{0, 1}, {40, 31}, {12, 12}};
    for (const auto& q : qps) {
        rate = {q[0], 0};
        ipp_h263_set_rate(e, &rate);
        ipp_h263_encoder_get_state(e, &st);
        EXPECT_EQ(st.fixed_qp, q[1]);
    }
    ipp_h263_encoder_destroy(e);
}

// The three refused calls are a picture too small, a wrong pixel format and a null pointer. None
// may reach the callback.
TEST_F(IppH263, PicturesOf16x16OrLessAndOtherFormatsAreRefused) {
    Capture capture;
    ipp_h263_encoder* e = ipp_h263_encoder_create(&capture.record);
    videosurface* tiny = makePicture(16, 16, 0);
    ipp_h263_encode(e, &tiny);
    videosurface* rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 48, 0);
    ipp_h263_encode(e, &rgb);
    ipp_h263_encode(e, nullptr);
    EXPECT_TRUE(capture.frames.empty());
    // The same encoder then codes a valid picture, which shows that the refusals left it usable.
    videosurface* fine = makePicture(32, 32, 3003);
    ipp_h263_encode(e, &fine);
    EXPECT_EQ(capture.frames.size(), 1u);
    videosurface_destroy(tiny);
    videosurface_destroy(rgb);
    videosurface_destroy(fine);
    ipp_h263_encoder_destroy(e);
}

// At QP 31 the encoder cannot quantise more coarsely, so noise that does not fit has to be
// dropped, and smaller pictures are the only way left to save bits.
TEST_F(IppH263, OverflowAtQp31FallsBackTo1024x768For60Frames) {
    Capture capture;
    ipp_h263_encoder* e = ipp_h263_encoder_create(&capture.record);
    const ipp_rate_record rate{31, 0};
    ipp_h263_set_rate(e, &rate);
    videosurface* noise = IppVideoTest::makeNoise(1920, 1080, 0);
    ipp_h263_encode(e, &noise);
    ipp_h263_encoder_state st{};
    ipp_h263_encoder_get_state(e, &st);
    // The dropped picture was still tried at full width. The fallback takes effect with the next
    // one.
    ASSERT_EQ(st.width, 1920);
    EXPECT_EQ(st.frames_dropped, 1);
    EXPECT_EQ(st.fallback_counter, IPP_H263_FALLBACK_FRAMES);
    EXPECT_EQ(st.fallback_level, 1);
    EXPECT_TRUE(capture.frames.empty());
    // The surface is still 1920x1080, so the 1024x768 below is the encoder's own choice. It
    // matches fallback level 1 in the size test, and this frame uses up one of the counted ones.
    videosurface* small = makePicture(1920, 1080, 3003);
    ipp_h263_encode(e, &small);
    ipp_h263_encoder_get_state(e, &st);
    EXPECT_EQ(st.width, 1024);
    EXPECT_EQ(st.height, 768);
    EXPECT_EQ(st.fallback_counter, IPP_H263_FALLBACK_FRAMES - 1);
    videosurface_destroy(noise);
    videosurface_destroy(small);
    ipp_h263_encoder_destroy(e);
}

// Encodes moving pictures into RTP packets and decodes them again.
struct RoundTrip {
    // Type 34 is the static one and goes with RFC 2190 headers and the standard sizes. 96 is from
    // the dynamic range, where 640x360 is coded as 640x368.
    int payloadType;
    int width, height;
    int expectWidth, expectHeight;
};

// The encoder and decoder are new for each case, so picture 0 is intra and the three after it are
// inter each time.
TEST_F(IppH263, PacketsDecodeBackToThePictures) {
    const RoundTrip cases[] = {{34, 176, 144, 176, 144},
                               {34, 352, 288, 352, 288},
                               {96, 640, 360, 640, 368},
                               {96, 176, 144, 176, 144}};
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.payloadType << " " << c.width);
        IppVideoTest::PacketSink sink(c.payloadType, 600);
        ipp_encoder_create_record record{};
        record.builder = sink.builder;
        ipp_h263_encoder* e = ipp_h263_encoder_create(&record);
        const ipp_rate_record rate{0, 1000000};
        ipp_h263_set_rate(e, &rate);
        DecodedFrames decoded;
        ipp_h263_decoder* d = ipp_h263_decoder_create(&decoded.record);
        for (int i = 0; i < 4; ++i) {
            videosurface* s = makePicture(c.width, c.height, 3003u * i);
            ipp_h263_encode(e, &s);
            ASSERT_FALSE(sink.packets.empty());
            // The packets go to the decoder in sending order, before the sink is cleared for the
            // next picture.
            for (rtp_packet* p : sink.packets) {
                EXPECT_LE(p->length - p->header_length, 600);
                const ipp_decode_input input{nullptr, 0, {0, 0}, p};
                ipp_h263_decode_packet(d, &input);
            }
            EXPECT_TRUE(sink.packets.back()->flags & RTP_PACKET_MARKER);
            if (c.payloadType == 34) {
                // Mode A on the first packet: SRC and I (0 on the first, intra picture).
                const uint8_t* header = sink.packets[0]->data + sink.packets[0]->header_length;
                EXPECT_EQ(header[0] & 0x80, 0);
                // Source format 2 stands for QCIF and 3 for CIF, in the upper three bits of byte
                // 1.
                EXPECT_EQ(header[1] >> 5, c.width == 176 ? 2 : 3);
                EXPECT_EQ((header[1] >> 4) & 1, i == 0 ? 0 : 1);
            }
            sink.clear();
            ASSERT_EQ(decoded.reports.size(), static_cast<size_t>(i + 1));
            const ipp_frame_report& r = decoded.reports.back();
            EXPECT_EQ(r.status, IPP_VIDEO_STATUS_OK);
            EXPECT_EQ(r.intra, i == 0 ? 1 : 0);
            EXPECT_EQ(r.inter, i == 0 ? 0 : 1);
            // Unlike the H.261 decoder, which holds back its first surface, this one must deliver
            // a surface for picture 0 too.
            ASSERT_FALSE(r.no_surface);
            videosurface* got = decoded.surfaces.back();
            EXPECT_EQ(got->width, c.expectWidth);
            EXPECT_EQ(got->height, c.expectHeight);
            // The surface has to carry the time of its own picture, which shows that the timestamp
            // passed through the packets and that no picture was swapped.
            EXPECT_EQ(got->timestamp, 3003u * i);
            // PSNR needs planes of equal size, so 640x360 against 640x368 is left out.
            if (c.width == c.expectWidth && c.height == c.expectHeight) {
                EXPECT_GT(planePsnr(s, got), 30.0);
            }
            // Destroyed only now, because the PSNR check above still reads the source picture.
            videosurface_destroy(s);
        }
        ipp_h263_decoder_destroy(d);
        ipp_h263_encoder_destroy(e);
    }
}

// The frame callback may destroy the decoder: nothing more is reported and
// nothing touches it afterwards.
struct DestroyingSink {
    // Filled in after the decoder is created, since creation already needs the record that points
    // here. It must be set before the first decode call.
    ipp_h263_decoder* decoder = nullptr;
    int reports = 0;
    // Static, so that it fits a plain callback pointer. The sink itself comes back through user
    // and has to live until the decode call returns.
    static void onFrame(void* user, const ipp_frame_report*) {
        auto* self = static_cast<DestroyingSink*>(user);
        ++self->reports;
        ipp_h263_decoder_destroy(self->decoder);
    }
};

// Two coded frames are joined into one raw input, so a second picture is still waiting when the
// report for the first one destroys the decoder.
TEST_F(IppH263, DecoderDestroyedInsideItsCallbackStops) {
    Capture capture;
    ipp_h263_encoder* e = ipp_h263_encoder_create(&capture.record);
    for (int i = 0; i < 2; ++i) {
        videosurface* s = makePicture(176, 144, 3003u * i);
        ipp_h263_encode(e, &s);
        videosurface_destroy(s);
    }
    ipp_h263_encoder_destroy(e);
    ASSERT_EQ(capture.frames.size(), 2u);
    std::vector<uint8_t> both = capture.frames[0];
    both.insert(both.end(), capture.frames[1].begin(), capture.frames[1].end());
    DestroyingSink sink;
    ipp_decoder_create_record record{};
    record.callback = DestroyingSink::onFrame;
    record.user = &sink;
    sink.decoder = ipp_h263_decoder_create(&record);
    const ipp_decode_input input{both.data(), static_cast<int>(both.size()), {0, 0}, nullptr};
    ipp_h263_decode_packet(sink.decoder, &input);
    // Exactly one report means that the loop over the input stopped after the callback. There is
    // no destroy call here, as the callback has already made it.
    EXPECT_EQ(sink.reports, 1);
}

// All cases run through one decoder in turn, so a bad input must also not disturb the handling of
// the next one.
TEST_F(IppH263, BadInputGivesStatusCodes) {
    DecodedFrames decoded;
    ipp_h263_decoder* d = ipp_h263_decoder_create(&decoded.record);
    struct Case {
        std::vector<uint8_t> bytes;
        int status;
    };
    // A status of -1 is this table's own mark for "no report expected". The second case has a
    // start code but source format 0, which the header reader refuses. The last has a header that
    // reads well, so the failure only shows when the picture data is decoded.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, IPP_VIDEO_STATUS_NO_PICTURE},
        {{0, 0, 0x80, 0x02, 0x00, 0, 0, 0}, IPP_VIDEO_STATUS_BAD_HEADER},
        // A CIF picture using the PB-frames mode: skipped, nothing decoded.
        {{0, 0, 0x80, 0x02, 0x0C, 0x20, 0, 0}, -1},
        // A CIF intra header with garbage after it.
        {{0, 0, 0x80, 0x02, 0x0C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         IPP_VIDEO_STATUS_NOT_DECODED},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        // Reports would otherwise pile up over the cases, and the checks below look at index 0 and
        // a count of one.
        decoded.clear();
        const ipp_decode_input input{
            cases[i].bytes.data(), static_cast<int>(cases[i].bytes.size()), {0, 0}, nullptr};
        ipp_h263_decode_packet(d, &input);
        if (cases[i].status < 0) {
            EXPECT_TRUE(decoded.reports.empty());
            continue;
        }
        EXPECT_EQ(decoded.reports.size(), 1u);
        // The count check does not stop the test, so this keeps an empty list from being indexed.
        if (decoded.reports.empty()) continue;
        EXPECT_EQ(decoded.reports[0].status, cases[i].status);
        EXPECT_EQ(decoded.reports[0].no_surface, 1);
    }
    ipp_h263_decoder_destroy(d);
}

}  // namespace
