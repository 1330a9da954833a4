// Motion compensation against the standard's interpolation written sample by
// sample over an edge-replicated picture, and the motion word's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/tests/h264_test_support.h"

namespace {

// Both sizes are multiples of 16, as randomReference requires.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Luma of the picture with edge replication (8.4.2.2.1's clipping of coordinates).
int sampleAt(const videosurface* s, int x, int y) {
    // Coordinates are clipped here instead of reading the surface's margins, so the expected
    // values do not depend on the margins being extended correctly.
    x = std::min(kWidth - 1, std::max(0, x));
    y = std::min(kHeight - 1, std::max(0, y));
    return s->y[y * s->stride_y + x];
}

// The weights add up to 32: one pass is scaled back by >> 5, two passes by >> 10.
int tap(int e, int f, int g, int h, int i, int j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

int clip(int v) {
    return std::min(255, std::max(0, v));
}

// Half sample between x and x + 1, left unrounded and unclipped; the caller does both.
int b1(const videosurface* s, int x, int y) {
    return tap(sampleAt(s, x - 2, y), sampleAt(s, x - 1, y), sampleAt(s, x, y),
               sampleAt(s, x + 1, y), sampleAt(s, x + 2, y), sampleAt(s, x + 3, y));
}

// Half sample between y and y + 1. It stays unrounded because j filters six of these again, and
// rounding early would change the result.
int h1(const videosurface* s, int x, int y) {
    return tap(sampleAt(s, x, y - 2), sampleAt(s, x, y - 1), sampleAt(s, x, y),
               sampleAt(s, x, y + 1), sampleAt(s, x, y + 2), sampleAt(s, x, y + 3));
}

// The standard's sample a..s at integer position (x, y) and phase (fx, fy),
// j from the vertical intermediates.
int standardLuma(const videosurface* s, int x, int y, int fx, int fy) {
    auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
    int G = sampleAt(s, x, y);
    int b = clip((b1(s, x, y) + 16) >> 5);
    int h = clip((h1(s, x, y) + 16) >> 5);
    // m is the vertical half sample one column to the right, sv the horizontal one a row below;
    // the phases of 3 average towards them.
    int m = clip((h1(s, x + 1, y) + 16) >> 5);
    int sv = clip((b1(s, x, y + 1) + 16) >> 5);
    // The second pass runs across the vertical intermediates of columns x - 2 to x + 3. Their
    // scale is 32 x 32 = 1024, hence 512 for rounding and a shift of 10.
    int j1 = tap(h1(s, x - 2, y), h1(s, x - 1, y), h1(s, x, y), h1(s, x + 1, y), h1(s, x + 2, y),
                 h1(s, x + 3, y));
    int j = clip((j1 + 512) >> 10);
    // Rows are fy, columns fx. Even pairs are whole or half samples; the others average two of
    // those, rounding up. For instance fx 3, fy 0 is the mean of b and the whole sample to its
    // right.
    const int table[4][4] = {
        {G, avg(G, b), b, avg(sampleAt(s, x + 1, y), b)},
        {avg(G, h), avg(b, h), avg(b, j), avg(b, m)},
        {h, avg(h, j), j, avg(j, m)},
        {avg(sampleAt(s, x, y + 1), h), avg(h, sv), avg(j, sv), avg(m, sv)},
    };
    return table[fy][fx];
}

struct McCase {
    int x, y, mvx, mvy, width, height;
};

// Holds one random reference in slot 3 and leaves the other slots null, so a motion word naming
// another slot meets an empty entry.
class H264McTest : public testing::Test {
protected:
    // The fixed seed gives the same picture in each test, so a failure can be repeated.
    void SetUp() override { refs[3] = H264Test::randomReference(kWidth, kHeight, 7); }
    void TearDown() override { videosurface_destroy(refs[3]); }
    void expectStandard(const McCase& c) {
        uint8_t out[16 * 16];
        // A failing ASSERT leaves only this helper, not the calling test, so later cases still
        // run.
        ASSERT_TRUE(h264_mc_luma(refs, c.x, c.y, h264_motion_pack(c.mvx, c.mvy, 3), out, 16,
                                 c.width, c.height));
        for (int r = 0; r < c.height; ++r) {
            for (int col = 0; col < c.width; ++col) {
                // The shift rounds down and the mask gives a phase of 0 to 3, also for negative
                // vectors: -5 becomes whole step -2 and phase 3, since -2 x 4 + 3 = -5.
                int xi = c.x + col + (c.mvx >> 2);
                int yi = c.y + r + (c.mvy >> 2);
                ASSERT_EQ(out[r * 16 + col], standardLuma(refs[3], xi, yi, c.mvx & 3, c.mvy & 3))
                    << "mv " << c.mvx << "," << c.mvy << " size " << c.width << "x" << c.height
                    << " at " << col << "," << r;
            }
        }
    }
    // Sixteen slots match the four-bit reference field of the motion word.
    videosurface* refs[16] = {};
};

TEST_F(H264McTest, LumaEqualsTheStandardAtEveryPhaseAndSize) {
    const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    for (const auto& size : sizes) {
        // The low two bits are the horizontal phase, the next two the vertical: phase 6 is fx 2,
        // fy 1.
        for (int phase = 0; phase < 16; ++phase) {
            // Inside the picture, and reaching into the margins on each side.
            expectStandard({16, 16, 4 * 3 + (phase & 3), -4 * 2 + (phase >> 2), size[0], size[1]});
            // Starts 12 columns left of the picture and 9 rows above it.
            expectStandard({0, 0, -4 * 12 + (phase & 3), -4 * 9 + (phase >> 2), size[0], size[1]});
            // Starts at column 58, row 43, so a 16 x 16 block runs to column 73 and row 58, past
            // the last column 63 and the last row 47.
            expectStandard({48, 32, 4 * 10 + (phase & 3), 4 * 11 + (phase >> 2), size[0], size[1]});
        }
    }
}

// Any motion word reads inside the surface: a vector far outside gives the
// replicated edge, as the standard's coordinate clipping does.
TEST_F(H264McTest, MotionFarOutsideGivesTheReplicatedEdge) {
    // The first rows take the ends of the signed 16-bit and 12-bit vector fields, or values next
    // to them. The last two leave the picture along one axis only, at phase 3: -401 is -101 x 4 +
    // 3.
    const McCase cases[] = {
        {0, 0, -32768, -2048, 16, 16}, {48, 32, 32767, 2047, 16, 16}, {16, 16, -32767, 2047, 8, 8},
        {0, 32, 32766, -2047, 4, 4},   {0, 0, -401, 0, 16, 16},       {0, 0, 0, 399, 16, 16},
    };
    for (const McCase& c : cases) {
        expectStandard(c);
    }
}

TEST_F(H264McTest, EmptyEntryGivesGreyAndFalse) {
    uint8_t out[16 * 16];
    uint8_t u[8 * 8];
    uint8_t v[8 * 8];
    // The fill with 7 makes sure the grey comes from the calls and not from what the buffers held
    // before.
    memset(out, 7, sizeof out);
    memset(u, 7, sizeof u);
    memset(v, 7, sizeof v);
    // Slot 2 is null. The call must still fill the whole block with 128, as the caller gets a
    // picture even when the result is false.
    EXPECT_FALSE(h264_mc_luma(refs, 0, 0, h264_motion_pack(5, 5, 2), out, 16, 16, 16));
    EXPECT_FALSE(h264_mc_chroma(refs, 0, 0, h264_motion_pack(5, 5, 2), u, v, 8, 8, 8));
    EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t s) { return s == 128; }));
    EXPECT_TRUE(std::all_of(u, u + sizeof u, [](uint8_t s) { return s == 128; }));
    EXPECT_TRUE(std::all_of(v, v + sizeof v, [](uint8_t s) { return s == 128; }));
}

TEST(H264Motion, VerticalFieldIsSignedTwelveBits) {
    // Bits 0-15 hold mvx, 16-27 mvy and 28-31 the reference. Bit 27 is therefore the sign of mvy:
    // 0x800 is -2048 and 0x7FF is 2047.
    EXPECT_EQ(h264_motion_unpack(0x08000000u).mvy, -2048);
    EXPECT_EQ(h264_motion_unpack(0x07FF0000u).mvy, 2047);
    EXPECT_EQ(h264_motion_unpack(0x0000FFFFu).mvx, -1);
    EXPECT_EQ(h264_motion_unpack(0xF0000000u).ref, 15);
    // Packs to 0x9FFBFFFD. Each negative part has to be cut to its field, or its sign bits would
    // overwrite the field above it.
    h264_motion m = h264_motion_unpack(h264_motion_pack(-3, -5, 9));
    EXPECT_EQ(m.mvx, -3);
    EXPECT_EQ(m.mvy, -5);
    EXPECT_EQ(m.ref, 9);
}

TEST_F(H264McTest, ZeroMotionCopiesLumaAndChroma) {
    uint8_t out[16 * 16];
    uint8_t u[8 * 8];
    uint8_t v[8 * 8];
    videosurface* s = refs[3];
    ASSERT_TRUE(h264_mc_luma(refs, 16, 16, h264_motion_pack(0, 0, 3), out, 16, 16, 16));
    // The position is given in luma samples for chroma too: (16, 16) is read at (8, 8) in the u
    // and v planes.
    ASSERT_TRUE(h264_mc_chroma(refs, 16, 16, h264_motion_pack(0, 0, 3), u, v, 8, 8, 8));
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(memcmp(out + 16 * r, s->y + (16 + r) * s->stride_y + 16, 16), 0);
    }
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(memcmp(u + 8 * r, s->u + (8 + r) * s->stride_uv + 8, 8), 0);
        EXPECT_EQ(memcmp(v + 8 * r, s->v + (8 + r) * s->stride_uv + 8, 8), 0);
    }
}

TEST_F(H264McTest, ChromaHalfStepIsTheRoundedMean) {
    uint8_t u[8 * 8];
    uint8_t v[8 * 8];
    videosurface* s = refs[3];
    // dx 4, dy 0: horizontal motion 4 quarter luma samples = half a chroma sample.
    ASSERT_TRUE(h264_mc_chroma(refs, 16, 16, h264_motion_pack(4, 0, 3), u, v, 8, 8, 8));
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Half a step weighs both neighbours equally, and the rounding reduces to (a + b + 1)
            // >> 1. The right neighbour is at most column 16 of 32, so no margin is involved.
            const uint8_t* a = s->u + (8 + r) * s->stride_uv + 8 + c;
            EXPECT_EQ(u[8 * r + c], (a[0] + a[1] + 1) >> 1);
        }
    }
}

}  // namespace
