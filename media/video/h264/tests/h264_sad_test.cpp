// SAD primitives: the averaged phases, the quad order and the candidates.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/video/h264/h264_sad.h"
#include "media/video/h264/tests/h264_test_support.h"

namespace {

constexpr int kStride = 48;

class H264SadTest : public testing::Test {
protected:
    H264SadTest() : srcBytes(16 * 16), refBytes(kStride * 24) {
        src = srcBytes.data();
        ref = refBytes.data();
    }
    H264Test::AlignedBytes srcBytes;
    H264Test::AlignedBytes refBytes;
    uint8_t* src;
    uint8_t* ref;
};

// Columns alternating 0 and 255: on even columns A = 0 and B = 255, on odd
// ones the reverse. Each phase's prediction, written as the source, leaves
// a SAD of zero.
TEST_F(H264SadTest, HorizontalPhasesAverageRoundingUp) {
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < kStride; ++c) {
            ref[r * kStride + c] = c & 1 ? 255 : 0;
        }
    }
    struct Case {
        int fx;
        uint8_t even;  // A = 0, B = 255
        uint8_t odd;   // A = 255, B = 0
    };
    for (Case c : {Case{2, 128, 128}, Case{1, 64, 192}, Case{3, 192, 64}}) {
        for (int i = 0; i < 256; ++i) {
            src[i] = i & 1 ? c.odd : c.even;
        }
        for (int fy = 0; fy < 4; ++fy) {
            uint32_t out[4];
            h264_sad_subpel_16x16(ref, kStride, src, 16, c.fx, fy, out);
            EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0u) << c.fx << "," << fy;
        }
    }
}

TEST_F(H264SadTest, PhaseZeroIsThePlainSadAndQuadOrderHolds) {
    std::mt19937 rng(3);
    H264Test::fillRandom(ref, kStride * 24, rng);
    for (int r = 0; r < 16; ++r) {
        memcpy(src + 16 * r, ref + r * kStride, 16);
    }
    uint32_t out[4];
    h264_sad_subpel_16x16(ref, kStride, src, 16, 0, 0, out);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0u);
    // Rows 8-15, columns 0-7 changed: the first value only.
    src[16 * 9 + 2] ^= 0x10;
    h264_sad_subpel_16x16(ref, kStride, src, 16, 0, 0, out);
    EXPECT_EQ(out[0], 16u);
    EXPECT_EQ(out[1] | out[2] | out[3], 0u);
    EXPECT_EQ(h264_sad_8x8(ref + 8 * kStride, kStride, src + 16 * 8, 16), 16);
    EXPECT_EQ(h264_sad_4x4(src + 16 * 8, 16, ref + 8 * kStride, kStride), 16);
}

TEST_F(H264SadTest, FourIdenticalCandidatesGiveOneQuadFourTimes) {
    std::mt19937 rng(4);
    H264Test::fillRandom(ref, kStride * 24, rng);
    H264Test::fillRandom(src, 256, rng);
    const uint8_t* refs[4] = {ref + 3, ref + 3, ref + 3, ref + 3};
    uint32_t out[16];
    h264_sad_16x16_x4(refs, kStride, src, 16, out);
    uint32_t quad[4];
    h264_sad_subpel_16x16(ref + 3, kStride, src, 16, 0, 0, quad);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(memcmp(out + 4 * c, quad, sizeof quad), 0) << c;
    }
}

}  // namespace
