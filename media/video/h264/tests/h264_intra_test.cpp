// Intra predictors: substitutes for unavailable neighbours and results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "media/video/h264/h264_intra.h"

namespace {

constexpr int kStride = 32;

// A picture area with the block at (8, 8) and its neighbours around it.
struct Picture {
    // The 32 x 32 area leaves 8 samples around a 16 x 16 block at (8, 8), so the row above, the
    // left column and the corner are all inside the array.
    uint8_t bytes[kStride * 32];
    // Neighbours a test does not write read as 0, and a block no predictor touched can be
    // recognised by blockIs(size, 0).
    Picture() { memset(bytes, 0, sizeof bytes); }
    uint8_t* block() { return bytes + 8 * kStride + 8; }
    bool blockIs(int size, uint8_t v) {
        for (int r = 0; r < size; ++r) {
            for (int c = 0; c < size; ++c) {
                if (block()[r * kStride + c] != v) return false;
            }
        }
        return true;
    }
};

TEST(H264Intra16x16, DcFromWhatIsAvailable) {
    Picture p;
    // The three flags are left, top and top-left. They alone say what may be used: with none set,
    // mode 2 gives 128, not the zeros in memory.
    h264_intra_pred_16x16(p.block(), kStride, 2, false, false, false);
    EXPECT_TRUE(p.blockIs(16, 128));
    for (int r = 0; r < 16; ++r) p.block()[r * kStride - 1] = 200;
    h264_intra_pred_16x16(p.block(), kStride, 2, true, false, false);
    EXPECT_TRUE(p.blockIs(16, 200));
    // With both edges, DC is (16 x 200 + 16 x 100 + 16) >> 5 = 150.
    memset(p.block() - kStride, 100, 16);
    h264_intra_pred_16x16(p.block(), kStride, 2, true, true, false);
    EXPECT_TRUE(p.blockIs(16, 150));
    // Mode 0 needs the row above. It holds 100 here, but its flag is false, so the substitute 128
    // must appear.
    h264_intra_pred_16x16(p.block(), kStride, 0, true, false, false);
    EXPECT_TRUE(p.blockIs(16, 128));
    // Modes above 3 write nothing.
    h264_intra_pred_16x16(p.block(), kStride, 4, true, true, true);
    EXPECT_TRUE(p.blockIs(16, 128));
}

TEST(H264Intra16x16, PlaneOfAFlatEdgeIsFlat) {
    Picture p;
    // 17 bytes from the corner on: the corner itself and the 16 samples above. With equal edges
    // both plane gradients are 0.
    memset(p.block() - kStride - 1, 90, 17);
    for (int r = 0; r < 16; ++r) p.block()[r * kStride - 1] = 90;
    h264_intra_pred_16x16(p.block(), kStride, 3, true, true, true);
    EXPECT_TRUE(p.blockIs(16, 90));
}

TEST(H264Intra4x4, DiagonalDownRightWithoutCornerUses128) {
    Picture p;
    // Nine bytes cover the corner, four above and four above-right. The corner in memory is 60, so
    // a predictor ignoring the flag would give 60 instead of (60 + 256 + 60 + 2) >> 2 = 94.
    memset(p.block() - kStride - 1, 60, 9);
    for (int r = 0; r < 4; ++r) p.block()[r * kStride - 1] = 60;
    EXPECT_TRUE(h264_intra_pred_4x4(p.block(), kStride, 4, true, true, false, true));
    // The diagonal x == y: (top 0 + 2 corner + left 0 + 2) >> 2 with corner 128.
    EXPECT_EQ(p.block()[0], (60 + 2 * 128 + 60 + 2) >> 2);
    // Sample (3, 0) depends on the row above only, so the substituted corner does not reach it.
    EXPECT_EQ(p.block()[3], 60);
    EXPECT_FALSE(h264_intra_pred_4x4(p.block(), kStride, 4, true, true, true, true));
    EXPECT_EQ(p.block()[0], 60);
}

TEST(H264Intra4x4, DiagonalDownLeftRepeatsTheLastTopSample) {
    Picture p;
    // The 250s are in memory but flagged unavailable; reading them would make the bottom-right
    // sample 250. The false result shows that a missing above-right is not reported.
    const uint8_t top[8] = {10, 20, 30, 40, 250, 250, 250, 250};
    memcpy(p.block() - kStride, top, 8);
    EXPECT_FALSE(h264_intra_pred_4x4(p.block(), kStride, 3, true, true, true, false));
    // Above-right taken as 40, 40, 40, 40: the bottom-right is (40 + 3 x 40 + 2) >> 2.
    EXPECT_EQ(p.block()[3 * kStride + 3], 40);
    EXPECT_EQ(p.block()[0], (10 + 2 * 20 + 30 + 2) >> 2);
}

TEST(H264Intra4x4, ResultNamesTheMissingNeighbours) {
    struct Case {
        int mode;
        bool left, top, topLeft;
        bool expected;
    };
    // True means a neighbour the mode needs is missing, or the mode itself is out of range, as 9
    // is. Mode 7 is content with the top alone and mode 8 with the left alone, while mode 2 can do
    // without both.
    const Case cases[] = {
        {0, true, false, true, true},    {1, false, true, true, true},
        {2, false, false, false, false}, {3, true, false, true, true},
        {5, true, true, false, true},    {6, false, true, true, true},
        {7, false, true, false, false},  {8, true, false, false, false},
        {9, true, true, true, true},
    };
    for (const Case& c : cases) {
        Picture p;
        EXPECT_EQ(h264_intra_pred_4x4(p.block(), kStride, c.mode, c.left, c.top, c.topLeft, true),
                  c.expected)
            << c.mode;
    }
    Picture none;
    EXPECT_FALSE(h264_intra_pred_4x4(none.block(), kStride, 2, false, false, false, false));
    EXPECT_TRUE(none.blockIs(4, 128));
}

TEST(H264IntraChroma, CostWithoutNeighboursIsUnavailableAndWritesNothing) {
    Picture p;
    // The pointer passed is top + 1, so that index -1 is the corner sample.
    uint8_t top[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t source[64] = {};
    EXPECT_EQ(h264_intra_chroma_cost(p.block(), kStride, top + 1, 3, true, true, false, source, 8),
              0xFFFFFF);
    EXPECT_TRUE(p.blockIs(8, 0));
    EXPECT_EQ(h264_intra_chroma_cost(p.block(), kStride, top + 1, 2, true, false, true, source, 8),
              0xFFFFFF);
    // DC needs nothing: 128 everywhere against a zero source.
    EXPECT_EQ(
        h264_intra_chroma_cost(p.block(), kStride, top + 1, 0, false, false, false, source, 8),
        128 * 64);
}

TEST(H264IntraChroma, DcWithTopOnlyFillsBottomLeftFromTheFirstFourAbove) {
    Picture p;
    // The first four above give (10 + 10 + 10 + 14 + 2) >> 2 = 11, the last four 50. Different
    // halves show which one each quarter takes.
    const uint8_t top[9] = {0, 10, 10, 10, 14, 50, 50, 50, 50};
    h264_intra_pred_chroma_8x8(p.block(), kStride, top + 1, 0, false, true);
    EXPECT_EQ(p.block()[0], 11);
    EXPECT_EQ(p.block()[4], 50);
    EXPECT_EQ(p.block()[4 * kStride], 11);
    EXPECT_EQ(p.block()[4 * kStride + 4], 50);
}

}  // namespace
