// Residual path: extraction, transforms, (de)quantisation, reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "media/video/h264/h264_transform.h"
#include "media/video/h264/tests/h264_test_support.h"

namespace {

// The residual call compares each 4 x 4 block's SAD with the threshold. Random input and threshold
// 0 code all 16 blocks, so each block's differences sit at its own scan index in the output.
TEST(H264Residual, ThresholdZeroCodesAllAndAboveAnySadNone) {
    std::mt19937 rng(5);
    uint8_t src[16 * 16];
    uint8_t pred[16 * 16];
    H264Test::fillRandom(src, sizeof src, rng);
    H264Test::fillRandom(pred, sizeof pred, rng);
    alignas(16) int16_t out[16 * 16];
    uint64_t all = h264_residual_16x16_masked(src, 16, pred, 16, out, 0);
    // The low 16 bits are the block mask; the bits above it give one past the last coded block.
    EXPECT_EQ(all & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(all >> 16, 16u);
    // Block 2 (scan order) lies at x 0, y 4.
    EXPECT_EQ(out[2 * 16 + 0], src[4 * 16] - pred[4 * 16]);
    int16_t untouched[16 * 16];
    // A known pattern in the output shows whether any coefficient was written.
    memset(out, 0x5A, sizeof out);
    memcpy(untouched, out, sizeof out);
    // A 4 x 4 block's SAD is at most 16 x 255 = 4080, so 4081 can never be reached.
    EXPECT_EQ(h264_residual_16x16_masked(src, 16, pred, 16, out, 4081), 0u);
    EXPECT_EQ(memcmp(out, untouched, sizeof out), 0);
}

TEST(H264Residual, OnlyTheChangedBlockIsCodedInScanOrder) {
    uint8_t src[16 * 16] = {};
    uint8_t pred[16 * 16] = {};
    src[4 * 16 + 9] = 20;  // x 9, y 4: block 6 in scan order
    alignas(16) int16_t out[16 * 16];
    // With threshold 1 the unchanged blocks, whose SAD is 0, are left out.
    uint64_t r = h264_residual_16x16_masked(src, 16, pred, 16, out, 1);
    // The mask runs from the top bit down: block n is 0x8000 >> n.
    EXPECT_EQ(r & 0xFFFF, 0x8000u >> 6);
    // One block is coded, yet the value is 7: the index 6 plus one, not a count.
    EXPECT_EQ(r >> 16, 7u);
    // Coded blocks are packed from the front, so block 6 comes first in the output. Its column 8
    // is the block's column 0, which puts x 9 at index 1.
    EXPECT_EQ(out[1], 20);
    uint8_t a[8 * 8] = {};
    uint8_t b[8 * 8] = {};
    a[5 * 8 + 1] = 3;  // bottom-left quarter
    // The four-bit mask also starts at the top: quarter 2 is 8 >> 2 = 2. Row 5, column 1 becomes
    // row 1, column 1 of the packed block.
    EXPECT_EQ(h264_residual_8x8_masked(a, 8, b, 8, out, 1), 2);
    EXPECT_EQ(out[4 + 1], 3);
}

TEST(H264Transform, DcOnlyInverseEqualsDcFill) {
    // The values cover both signs and the rounding: 64 adds 1, -100 adds -2, 1000 adds 16, and 7
    // adds nothing, as (7 + 32) >> 6 is 0.
    for (int16_t d : {int16_t{64}, int16_t{-100}, int16_t{1000}, int16_t{7}}) {
        alignas(16) int16_t a[16] = {d};
        alignas(16) int16_t b[16] = {d};
        h264_inverse_transform_4x4(a, 1);
        h264_dc_fill_4x4(b, 1);
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << d;
        uint8_t pixels[4 * 4];
        memset(pixels, 100, sizeof pixels);
        h264_add_residual_4x4(pixels, 4, a);
        EXPECT_EQ(pixels[15], std::min(255, std::max(0, 100 + ((d + 32) >> 6))));
    }
}

// W = C X C^T as a matrix product.
TEST(H264Transform, ForwardIsTheCoreMatrixProduct) {
    const int C[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    std::mt19937 rng(6);
    // The range of a difference of two 8-bit samples. The largest product is 6 x 6 x 255 = 9180,
    // so the 16-bit result cannot overflow.
    std::uniform_int_distribution<int> value(-255, 255);
    alignas(16) int16_t x[16];
    for (int16_t& v : x) v = static_cast<int16_t>(value(rng));
    alignas(16) int16_t w[16];
    // The transform works in place, so x keeps the input for the matrix product.
    memcpy(w, x, sizeof x);
    h264_forward_transform_4x4(w, 1);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            int sum = 0;
            for (int k = 0; k < 4; ++k) {
                for (int l = 0; l < 4; ++l) sum += C[i][k] * x[4 * k + l] * C[j][l];
            }
            EXPECT_EQ(w[4 * i + j], sum) << i << "," << j;
        }
    }
}

TEST(H264Transform, AddResidualClips) {
    alignas(16) int16_t up[16];
    alignas(16) int16_t down[16];
    // At 64 units per sample step 640 is worth 10: 250 + 10 passes 255 and 3 - 10 falls below 0.
    // Wrapping instead of clipping would give 4 and 249.
    std::fill(up, up + 16, int16_t{640});
    std::fill(down, down + 16, int16_t{-640});
    uint8_t high[16];
    uint8_t low[16];
    memset(high, 250, 16);
    memset(low, 3, 16);
    h264_add_residual_4x4(high, 4, up);
    h264_add_residual_4x4(low, 4, down);
    EXPECT_TRUE(std::all_of(high, high + 16, [](uint8_t s) { return s == 255; }));
    EXPECT_TRUE(std::all_of(low, low + 16, [](uint8_t s) { return s == 0; }));
}

TEST(H264Transform, HadamardPairHalves) {
    // Two separate 2 x 2 blocks, four values each. A lone 1 gives 1 >> 1 = 0 everywhere, a lone 2
    // gives 1, and neither leaks into the other block.
    int16_t a[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    h264_hadamard_2x2_pair_half(a);
    const int16_t expected[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(memcmp(a, expected, sizeof a), 0);
    int16_t signs[8] = {0, 3, 0, 0, 0, 0, 0, 0};
    h264_hadamard_2x2_pair_half(signs);
    // (0 - 3 + 0 - 0) >> 1 = -2: the sign is applied before the shift.
    EXPECT_EQ(signs[1], -2);
    EXPECT_EQ(signs[0], 1);
}

TEST(H264Transform, HadamardFourByFour) {
    int16_t block[16] = {1};
    // A lone DC of 1 reaches all 16 outputs unscaled, so this variant does not halve.
    h264_hadamard_4x4(block);
    EXPECT_TRUE(std::all_of(block, block + 16, [](int16_t v) { return v == 1; }));
    int16_t flat[16];
    // Sixteen times 3 is 48, all of it in the first coefficient; the other sums cancel.
    std::fill(flat, flat + 16, int16_t{3});
    h264_hadamard_4x4_half(flat);
    EXPECT_EQ(flat[0], 24);  // 48 >> 1
    EXPECT_TRUE(std::all_of(flat + 1, flat + 16, [](int16_t v) { return v == 0; }));
}

TEST(H264Quantise, DequantisationKeepsTheLow16Bits) {
    // The product must wrap rather than saturate. The multiplier depends on the position: 16 at
    // positions 0 and 2, 20 at position 1.
    alignas(16) int16_t block[16] = {0x800, -3, 1};
    // QP 28: row 4, shift 4. 0x800 x 16 << 4 = 0x80000: low 16 bits 0.
    h264_dequant_4x4(block, 1, h264_dequant_table[28 % 6], 28 / 6);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], -3 * 20 * 16);
    EXPECT_EQ(block[2], 16 * 16);
}

TEST(H264Quantise, CompactDropsTheZeroBlockAndItsBit) {
    uint16_t scale[16];
    std::fill(scale, scale + 16, uint16_t{8192});
    alignas(16) int16_t blocks[48] = {};
    blocks[0] = 100;  // first masked block: level 100 x 8192 >> 15 = 25
    blocks[16] = 1;   // second: 8192 >> 15 = 0
    blocks[32 + 5] = -50;
    // Mask 0x8101 names blocks 0, 7 and 15, while the array holds just these three, packed. Block
    // 7 quantises to zero, so its bit 0x0100 goes.
    uint32_t kept = h264_quantise_4x4(blocks, 16, scale, 0, 15, 0x8101, true);
    EXPECT_EQ(kept, 0x8001u);
    EXPECT_EQ(blocks[0], 25);
    // 50 x 8192 >> 15 is 12 and the sign is put back afterwards; shifting the negative product
    // would give -13.
    EXPECT_EQ(blocks[16 + 5], -12);  // the third block moved up
    alignas(16) int16_t spread[48] = {};
    spread[0] = 100;
    spread[16] = 1;
    spread[32 + 5] = -50;
    // Without compaction the mask is the same, but the zero block keeps its slot and the third
    // block stays at index 32.
    EXPECT_EQ(h264_quantise_4x4(spread, 16, scale, 0, 15, 0x8101, false), 0x8001u);
    EXPECT_EQ(spread[16], 0);
    EXPECT_EQ(spread[32 + 5], -12);
}

TEST(H264Reconstruct, CodedBlocksLandAtTheirScanPositions) {
    uint8_t pixels[16 * 16];
    memset(pixels, 100, sizeof pixels);
    alignas(16) int16_t blocks[32] = {};
    blocks[0] = 4;    // block 0, DC 4 at QP 28: 4 x 16 << 4 = 1024 -> +16
    // Second in the array because its bit is the second one set in 0x8001; the mask, not the
    // index, gives the position in the picture.
    blocks[16] = -4;  // block 15
    h264_reconstruct_luma_4x4(pixels, 16, blocks, 0x8001, 28);
    EXPECT_EQ(pixels[0], 116);
    EXPECT_EQ(pixels[3 * 16 + 3], 116);
    EXPECT_EQ(pixels[4], 100);
    // Block 15 covers columns and rows 12 to 15, and -1024 takes 16 off the 100.
    EXPECT_EQ(pixels[15 * 16 + 15], 84);
    EXPECT_EQ(pixels[12 * 16 + 12], 84);
    // A QP word out of range is clipped: no fault, a defined picture.
    h264_reconstruct_luma_4x4(pixels, 16, blocks, 0x8001, 0x7FFFFFFF);
}

}  // namespace
