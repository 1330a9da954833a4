/*
 * Checks the bitstream syntax helpers of the encoder against values worked out by hand: NAL
 * escaping, SEI messages, level choice, QP wrapping, the SPS and the recovery point payload. Most
 * tests loop over a table of cases. The SEI and SPS tests attach a bitstream_writer to a buffer,
 * write, and close with h264_finish_rbsp before looking at the bytes.
 */
#include "media/video/h264/encoder/h264_syntax.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The result is trimmed to the returned length, so a refusal (0) comes back as an empty vector.
std::vector<uint8_t> annexb(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out(h264_annexb_capacity(rbsp.size()));
    size_t n = h264_write_annexb_nal(0x65, rbsp.data(), rbsp.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

TEST(H264Syntax, EscapesEveryStartCodePrefixInsideTheUnit) {
    struct Case {
        std::vector<uint8_t> rbsp;
        std::vector<uint8_t> body;
    };
    // Two zeros followed by a byte of 0 to 3 get a 3 in between, and the zero count then restarts:
    // 0 0 0 0 2 becomes 0 0 3 0 0 3 2. A unit ending in two zeros gets a closing 3.
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 3, 1}},
        {{0, 0, 0, 0, 2}, {0, 0, 3, 0, 0, 3, 2}},
        {{0, 0, 3, 0, 0, 4}, {0, 0, 3, 3, 0, 0, 4}},
        {{5, 0, 0}, {5, 0, 0, 3}},
        {{0, 1, 0, 4}, {0, 1, 0, 4}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> expected = {0, 0, 0, 1, 0x65};
        expected.insert(expected.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(annexb(c.rbsp), expected);
    }
}

TEST(H264Syntax, WorstCaseEmulationFitsTheCapacity) {
    // All zeros is the densest input: one escape per pair, 500 for these 1000 bytes.
    std::vector<uint8_t> zeros(1000, 0);
    std::vector<uint8_t> out = annexb(zeros);
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size(), h264_annexb_capacity(zeros.size()));
    // Too short even for the start code and the header byte.
    uint8_t small[4];
    EXPECT_EQ(h264_write_annexb_nal(0x65, zeros.data(), zeros.size(), small, sizeof small), 0u);
}

TEST(H264Syntax, SeiSizeIsWrittenInRunsOf255) {
    struct Case {
        size_t size;
        std::vector<uint8_t> size_bytes;
    };
    // A size byte below 255 ends the run, so a multiple of 255 needs a closing 0: 510 = 255 + 255
    // + 0.
    const Case cases[] = {
        {0, {0}}, {254, {254}}, {255, {0xFF, 0}}, {256, {0xFF, 1}}, {510, {0xFF, 0xFF, 0}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> payload(c.size, 0x55), buffer(1024);
        bitstream_writer w;
        bitstream_writer_init(&w, buffer.data(), buffer.size());
        h264_write_sei(&w, 5, payload.data(), payload.size());
        size_t n = h264_finish_rbsp(&w);
        ASSERT_EQ(n, 1 + c.size_bytes.size() + c.size + 1) << c.size;
        EXPECT_EQ(buffer[0], 5);
        EXPECT_EQ(
            std::vector<uint8_t>(buffer.begin() + 1, buffer.begin() + 1 + c.size_bytes.size()),
            c.size_bytes)
            << c.size;
        EXPECT_EQ(buffer[n - 1], 0x80);
    }
}

TEST(H264Syntax, LevelFollowsPictureSizeAndBitRate) {
    struct Case {
        int width, height;
        uint32_t rate;
        int level;
    };
    // One bit per second over 64000 moves 10 to 11. Size alone can decide too: 640x360 is 40 x 23
    // = 920 macroblocks, hence 22 at a low rate.
    const Case cases[] = {
        {176, 144, 64000, 10},     {176, 144, 64001, 11},     {1280, 720, 1500000, 31},
        {352, 288, 2000000, 20},   {1920, 1080, 4000000, 40}, {1920, 1088, 8000000, 40},
        {4096, 4096, 1000000, 51}, {640, 360, 300000, 22},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h264_select_level(c.width, c.height, c.rate), c.level)
            << c.width << "x" << c.height << " at " << c.rate;
    }
}

TEST(H264Syntax, QpDeltaWrapsIntoTheCodedRange) {
    struct Case {
        int delta, coded;
    };
    // Deltas wrap modulo 52 into -26..25: 30 - 52 = -22, -51 + 52 = 1.
    const Case cases[] = {{30, -22}, {-27, 25}, {25, 25}, {26, -26}, {-26, -26}, {0, 0}, {-51, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(h264_qp_delta_wrap(c.delta), c.coded) << c.delta;
    }
}

TEST(H264Syntax, SpsCropsToTheEvenPictureSize) {
    h264_sps_fields f{};
    f.width = 170;
    f.height = 100;
    f.bitrate = 64000;
    f.log2_max_frame_num = 6;
    f.poc_type = 2;
    std::vector<uint8_t> buffer(64);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer.data(), buffer.size());
    h264_write_sps(&w, &f);
    size_t n = h264_finish_rbsp(&w);
    bitstream_reader r;
    bitstream_reader_init(&r, buffer.data(), static_cast<int64_t>(n * 8));
    EXPECT_EQ(bitstream_read_bits(&r, 8), 66u);
    EXPECT_EQ(bitstream_read_bits(&r, 8), 0u);
    EXPECT_EQ(bitstream_read_bits(&r, 8), 10u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 31), 0u);
    // Coded minus four, so 6 reads as 2.
    EXPECT_EQ(bitstream_read_ue_max(&r, 12), 2u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 2), 2u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 16), 1u);
    EXPECT_EQ(bitstream_read_bits(&r, 1), 0u);
    // 170x100 needs 11 x 7 macroblocks, each coded minus one.
    EXPECT_EQ(bitstream_read_ue_max(&r, 1000), 10u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 1000), 6u);
    EXPECT_EQ(bitstream_read_bits(&r, 3), 7u);  // frame_mbs_only, direct_8x8, cropping
    EXPECT_EQ(bitstream_read_ue_max(&r, 100), 0u);
    // Cropping counts in steps of two luma samples: (176 - 170) / 2 = 3 at the right, (112 - 100)
    // / 2 = 6 at the bottom.
    EXPECT_EQ(bitstream_read_ue_max(&r, 100), 3u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 100), 0u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 100), 6u);
}

}  // namespace

TEST(H264Syntax, RecoveryPointPayloadIsByteAligned) {
    struct Case {
        uint32_t frames;
        std::vector<uint8_t> bytes;
    };
    // ue(6) = 00111, four zero flag bits, then the alignment 1 and zeros.
    const Case cases[] = {{6, {0x38, 0x40}}, {0, {0x84}}, {22, {0x0B, 0x84}}};
    for (const Case& c : cases) {
        uint8_t out[8] = {};
        size_t n = h264_recovery_point_payload(c.frames, out, sizeof out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.frames;
    }
}
