// Residual dropping: what a block's levels are worth, and the luma
// quarters and chroma planes that are dropped for being too cheap.
#include "media/video/h264/encoder/src/h264_mb_residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/video/h264/h264_transform.h"

namespace {

TEST(H264MbResidual, LevelCostFollowsTheZeroRunBeforeEachLevel) {
    struct Case {
        std::vector<std::pair<int, int>> levels;  // scan position, level
        int first;
        int cost;
    };
    const Case cases[] = {
        {{{0, 1}}, 0, 3},                     // a lone 1 after no run
        {{{0, -1}, {2, 1}}, 0, 3 + 2},        // runs 0 and 1
        {{{3, 1}}, 0, 1},                     // run 3
        {{{6, 1}}, 0, 0},                     // run 6: free
        {{{1, 1}}, 1, 3},                     // AC scan from position 1
        {{{0, 2}}, 0, 128 + 3},               // a level above 1 keeps the block
        {{{0, 2}, {1, -3}}, 0, 128 + 3 + 3},  // 128 once per block
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        int16_t levels[16] = {};
        for (const auto& l : c.levels) levels[l.first] = static_cast<int16_t>(l.second);
        EXPECT_EQ(H264Enc::residualCost(levels, c.first), c.cost);
    }
}

// A flat difference in one 4x4 block of an inter macroblock: a small one
// quantises to a lone level that does not pay for itself.
TEST(H264MbResidual, LumaQuarterOfOneSmallLevelIsDropped) {
    struct Case {
        int difference;
        bool kept;
    };
    const Case cases[] = {{2, false}, {40, true}};
    for (const Case& c : cases) {
        uint8_t src[256], pred[256], recon[256];
        std::memset(pred, 100, sizeof pred);
        std::memcpy(src, pred, sizeof src);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) src[y * 16 + x] = static_cast<uint8_t>(100 + c.difference);
        H264Enc::LumaResidual all{}, out{};
        H264Enc::codeLuma(src, 16, pred, 16, recon, 16, 20, false, false, &all);
        EXPECT_EQ(all.cbp, 1) << c.difference;
        H264Enc::codeLuma(src, 16, pred, 16, recon, 16, 20, false, true, &out);
        EXPECT_EQ(out.cbp != 0, c.kept) << c.difference;
        // The reconstruction is the prediction when nothing is kept.
        if (!c.kept) {
            EXPECT_EQ(std::memcmp(recon, pred, sizeof recon), 0);
        }
    }
}

// The sums of absolute differences below which an inter 4x4 residual
// quantises to nothing: at one below the limit no pattern gives a level,
// even the ones that put the whole sum on one transform position's largest
// weight (1 for the DC, 2 for a mixed position, 4 for an odd-odd one); at
// the limit one of them does (the first block of a macroblock whose last
// block is coded).
TEST(H264MbResidual, ZeroSadLimitIsTheLargestSumThatQuantisesToNothing) {
    // Signs of the samples that carry the sum, 0 where none: the DC (all
    // +), coefficient (0, 1) (columns 0 and 3, opposite signs) and
    // coefficient (1, 1) (the corners, signs of the product of rows 1).
    const int kPatterns[3][16] = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 0, 0, -1, 1, 0, 0, -1, 1, 0, 0, -1, 1, 0, 0, -1},
        {1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 1},
    };
    for (int qp : {0, 10, 23, 30, 37, 45}) {
        SCOPED_TRACE(qp);
        uint32_t limit = H264Enc::zeroSadLimits(qp, false).block;
        ASSERT_GT(limit, 0u);
        bool any_level_at_limit = false;
        for (uint32_t sad : {limit - 1, limit}) {
            for (const auto& pattern : kPatterns) {
                int carriers = 0;
                for (int v : pattern) carriers += v != 0;
                if (sad > static_cast<uint32_t>(127 * carriers)) continue;
                uint8_t src[256], pred[256], recon[256];
                std::memset(pred, 128, sizeof pred);
                std::memcpy(src, pred, sizeof src);
                // The sum spread over the carriers, the first ones one larger.
                int index = 0;
                for (int i = 0; i < 16; ++i) {
                    if (pattern[i] == 0) continue;
                    int share = static_cast<int>(sad) / carriers +
                                (index++ < static_cast<int>(sad) % carriers ? 1 : 0);
                    src[(i / 4) * 16 + i % 4] = static_cast<uint8_t>(128 + pattern[i] * share);
                }
                // A large difference in the last block makes the coder
                // transform and quantise every block (no shortcut).
                for (int y = 12; y < 16; ++y)
                    for (int x = 12; x < 16; ++x) src[y * 16 + x] = 228;
                H264Enc::LumaResidual out{};
                H264Enc::codeLuma(src, 16, pred, 16, recon, 16, qp, false, false, &out);
                ASSERT_NE(out.cbp & 8, 0);
                bool level = false;
                for (int16_t v : out.levels[0]) level = level || v != 0;
                if (sad < limit) {
                    EXPECT_FALSE(level) << "sum " << sad;
                } else {
                    any_level_at_limit = any_level_at_limit || level;
                }
            }
        }
        EXPECT_TRUE(any_level_at_limit);
    }
}

// A skip attempt gives up at the first level above 1 (the macroblock then
// certainly carries a residual); otherwise its coding is the whole one.
TEST(H264MbResidual, GivingUpOnALargeLevelHappensExactlyWhenOneExists) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    int gave_up = 0, coded = 0;
    for (int round = 0; round < 64; ++round) {
        int qp = 16 + round % 24;
        int spread = 1 + round % 9;  // from faint noise to strong texture
        uint8_t src[256], pred[256], recon_all[256], recon_try[256];
        for (int i = 0; i < 256; ++i) {
            pred[i] = static_cast<uint8_t>(100 + next() % 16);
            src[i] = static_cast<uint8_t>(pred[i] + static_cast<int>(next() % (2 * spread + 1)) -
                                          spread);
        }
        H264Enc::LumaResidual all{}, tried{};
        ASSERT_TRUE(
            H264Enc::codeLuma(src, 16, pred, 16, recon_all, 16, qp, false, true, &all, false));
        bool large = false;
        for (const auto& block : all.levels)
            for (int16_t v : block) large = large || v > 1 || v < -1;
        bool done =
            H264Enc::codeLuma(src, 16, pred, 16, recon_try, 16, qp, false, true, &tried, true);
        EXPECT_EQ(done, !large) << "round " << round;
        if (done) {
            ++coded;
            EXPECT_EQ(tried.cbp, all.cbp);
            EXPECT_EQ(std::memcmp(tried.levels, all.levels, sizeof all.levels), 0);
            EXPECT_EQ(std::memcmp(recon_try, recon_all, sizeof recon_all), 0);
        } else {
            ++gave_up;
        }
    }
    // The table reaches both outcomes.
    EXPECT_GT(gave_up, 0);
    EXPECT_GT(coded, 0);
}

// The standard's forward core transform and inter quantiser, written out
// plainly: whether any coefficient of the 4x4 block of differences d (from
// position `first` on in raster order) gets a level at qp.
bool anyInterLevel(const int (&d)[16], int qp, int first, int* dc) {
    static const int kCore[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    static const int kScale[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                     {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
    int shift = 15 + qp / 6;
    bool any = false;
    for (int v = 0; v < 4; ++v) {
        for (int u = 0; u < 4; ++u) {
            int c = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) c += kCore[v][y] * d[4 * y + x] * kCore[u][x];
            if (u == 0 && v == 0) *dc = c;
            if (4 * v + u < first) continue;
            int cls = (u % 2 == 0 && v % 2 == 0) ? 0 : (u % 2 == 1 && v % 2 == 1) ? 1 : 2;
            int64_t level =
                (int64_t{std::abs(c)} * kScale[qp % 6][cls] + (int64_t{1} << shift) / 6) >> shift;
            any = any || level != 0;
        }
    }
    return any;
}

// The exact zero tests of inter residuals agree with the plain transform
// and quantiser, on residuals from nothing to strong, near the limits.
TEST(H264MbResidual, InterResidualsQuantisingToNothingAreFoundExactly) {
    static const int kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                      13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                      26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                                      35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    int luma_nothing = 0, luma_some = 0, chroma_nothing = 0, chroma_some = 0;
    for (int round = 0; round < 400; ++round) {
        int qp = 10 + round % 40;
        int spread = 1 + (round / 40) % 10 * (qp / 8 + 1);
        uint8_t src[256], pred[256];
        for (int i = 0; i < 256; ++i) {
            pred[i] = static_cast<uint8_t>(60 + next() % 128);
            int v =
                pred[i] + static_cast<int>(next() % static_cast<uint32_t>(2 * spread + 1)) - spread;
            src[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        // Luma: all sixteen blocks of the 16x16 area.
        bool any = false;
        for (int k = 0; k < 16; ++k) {
            int d[16], dc = 0;
            int bx = H264Enc::blockX(k), by = H264Enc::blockY(k);
            for (int i = 0; i < 16; ++i) {
                int at = (by + i / 4) * 16 + bx + i % 4;
                d[i] = src[at] - pred[at];
            }
            any = any || anyInterLevel(d, qp, 0, &dc);
        }
        bool nothing = H264Enc::lumaInterQuantisesToNothing(src, 16, pred, 16, qp);
        EXPECT_EQ(nothing, !any) << "luma round " << round;
        (nothing ? luma_nothing : luma_some)++;
        // Chroma: the two 8x8 planes are the left half's top and bottom.
        int qpc = kChromaQp[qp];
        any = false;
        for (int p = 0; p < 2; ++p) {
            int dcs[4];
            for (int b = 0; b < 4; ++b) {
                int d[16];
                for (int i = 0; i < 16; ++i) {
                    int at = (8 * p + 4 * (b >> 1) + i / 4) * 16 + 4 * (b & 1) + i % 4;
                    d[i] = src[at] - pred[at];
                }
                any = any || anyInterLevel(d, qpc, 1, &dcs[b]);
            }
            int f[4] = {dcs[0] + dcs[1] + dcs[2] + dcs[3], dcs[0] - dcs[1] + dcs[2] - dcs[3],
                        dcs[0] + dcs[1] - dcs[2] - dcs[3], dcs[0] - dcs[1] - dcs[2] + dcs[3]};
            int shift = 16 + qpc / 6;
            for (int v : f) {
                int64_t level = (int64_t{std::abs(v)} * (qpc % 6 == 0   ? 13107
                                                         : qpc % 6 == 1 ? 11916
                                                         : qpc % 6 == 2 ? 10082
                                                         : qpc % 6 == 3 ? 9362
                                                         : qpc % 6 == 4 ? 8192
                                                                        : 7282) +
                                 (int64_t{1} << shift) / 6) >>
                                shift;
                any = any || level != 0;
            }
        }
        const uint8_t* srcs[2] = {src, src + 8 * 16};
        const uint8_t* preds[2] = {pred, pred + 8 * 16};
        nothing = H264Enc::chromaInterQuantisesToNothing(srcs, 16, preds, 16, qp);
        EXPECT_EQ(nothing, !any) << "chroma round " << round;
        (nothing ? chroma_nothing : chroma_some)++;
    }
    // One sample's difference, every amplitude: each answer turns exactly
    // where the quantiser's first level appears.
    for (int qp : {12, 23, 30, 37, 45}) {
        for (int at = 0; at < 16; ++at) {
            for (int a = -254; a <= 254; ++a) {
                int d[16] = {}, dc = 0;
                d[at] = a;
                uint8_t src[256], pred[256];
                std::memset(pred, 128, sizeof pred);
                std::memcpy(src, pred, sizeof src);
                // Luma block 5 (x 4, y 8 of the macroblock) and chroma block 2
                // of the second plane (the left half's rows 12..15).
                int luma_at = (8 + at / 4) * 16 + 4 + at % 4;
                int chroma_at = (12 + at / 4) * 16 + at % 4;
                bool luma_any = anyInterLevel(d, qp, 0, &dc);
                int qpc = kChromaQp[qp];
                bool chroma_any = anyInterLevel(d, qpc, 1, &dc);
                int shift = 16 + qpc / 6;
                int64_t dc_level = (int64_t{std::abs(dc)} * (qpc % 6 == 0   ? 13107
                                                             : qpc % 6 == 1 ? 11916
                                                             : qpc % 6 == 2 ? 10082
                                                             : qpc % 6 == 3 ? 9362
                                                             : qpc % 6 == 4 ? 8192
                                                                            : 7282) +
                                    (int64_t{1} << shift) / 6) >>
                                   shift;
                chroma_any = chroma_any || dc_level != 0;
                src[luma_at] = static_cast<uint8_t>(128 + a / 2);
                pred[luma_at] = static_cast<uint8_t>(128 - (a - a / 2));
                ASSERT_EQ(H264Enc::lumaInterQuantisesToNothing(src, 16, pred, 16, qp), !luma_any)
                    << "qp " << qp << " sample " << at << " difference " << a;
                src[luma_at] = pred[luma_at] = 128;
                src[chroma_at] = static_cast<uint8_t>(128 + a / 2);
                pred[chroma_at] = static_cast<uint8_t>(128 - (a - a / 2));
                const uint8_t* srcs[2] = {src, src + 8 * 16};
                const uint8_t* preds[2] = {pred, pred + 8 * 16};
                ASSERT_EQ(H264Enc::chromaInterQuantisesToNothing(srcs, 16, preds, 16, qp),
                          !chroma_any)
                    << "qp " << qp << " sample " << at << " difference " << a;
            }
        }
    }
    // A nearly flat chroma difference whose sum grows by one: the DC level
    // appears first, and the answer turns exactly there.
    for (int qp : {30, 37, 45}) {
        int qpc = kChromaQp[qp];
        bool turned = false;
        for (int sum = 0; sum < 64 * 60 && !turned; ++sum) {
            uint8_t src[256], pred[256];
            std::memset(pred, 100, sizeof pred);
            std::memcpy(src, pred, sizeof src);
            int dcs[4] = {};
            bool any = false;
            for (int i = 0; i < 64; ++i)
                src[(i / 8) * 16 + i % 8] += static_cast<uint8_t>(sum / 64 + (i < sum % 64));
            for (int b = 0; b < 4; ++b) {
                int d[16];
                for (int i = 0; i < 16; ++i) {
                    int at = (4 * (b >> 1) + i / 4) * 16 + 4 * (b & 1) + i % 4;
                    d[i] = src[at] - pred[at];
                }
                any = any || anyInterLevel(d, qpc, 1, &dcs[b]);
            }
            int f[4] = {dcs[0] + dcs[1] + dcs[2] + dcs[3], dcs[0] - dcs[1] + dcs[2] - dcs[3],
                        dcs[0] + dcs[1] - dcs[2] - dcs[3], dcs[0] - dcs[1] - dcs[2] + dcs[3]};
            int shift = 16 + qpc / 6;
            for (int v : f) {
                int64_t level = (int64_t{std::abs(v)} * (qpc % 6 == 0   ? 13107
                                                         : qpc % 6 == 1 ? 11916
                                                         : qpc % 6 == 2 ? 10082
                                                         : qpc % 6 == 3 ? 9362
                                                         : qpc % 6 == 4 ? 8192
                                                                        : 7282) +
                                 (int64_t{1} << shift) / 6) >>
                                shift;
                any = any || level != 0;
            }
            const uint8_t* srcs[2] = {src, src + 8};
            const uint8_t* preds[2] = {pred, pred + 8};
            ASSERT_EQ(H264Enc::chromaInterQuantisesToNothing(srcs, 16, preds, 16, qp), !any)
                << "qp " << qp << " sum " << sum;
            turned = any;
        }
        EXPECT_TRUE(turned) << qp;
    }
    // The table reaches both answers for both.
    EXPECT_GT(luma_nothing, 0);
    EXPECT_GT(luma_some, 0);
    EXPECT_GT(chroma_nothing, 0);
    EXPECT_GT(chroma_some, 0);
}

}  // namespace

namespace {

// The standard's quantiser of one coefficient at raster position i: the
// scale of its position class (both even, both odd, mixed), the dead zone
// of a third (intra) or a sixth, levels limited to 2047.
int plainLevel(int value, int i, int qp, bool intra) {
    static const int kScale[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                     {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
    int x = i & 3, y = i >> 2;
    int kind = (x & 1) == 0 && (y & 1) == 0 ? 0 : (x & 1) == 1 && (y & 1) == 1 ? 1 : 2;
    int shift = 15 + qp / 6;
    int64_t level = (static_cast<int64_t>(std::abs(value)) * kScale[qp % 6][kind] +
                     (int64_t{1} << shift) / (intra ? 3 : 6)) >>
                    shift;
    level = std::min<int64_t>(level, 2047);
    return static_cast<int>(value < 0 ? -level : level);
}

// Both forms of the block quantiser give the standard's levels in scan
// order, their count and whether one exceeds 1, for every quantiser, both
// dead zones, with and without the DC position, over blocks of small,
// large and extreme coefficients.
TEST(H264MbResidual, QuantiserFormsGiveTheStandardsLevels) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 400; ++trial) {
        alignas(32) int16_t coeff[16];
        int range = trial % 4 == 0 ? 40 : trial % 4 == 1 ? 400 : trial % 4 == 2 ? 9180 : 32767;
        for (int16_t& c : coeff) {
            int v = static_cast<int>(random() % static_cast<unsigned>(2 * range + 1)) - range;
            c = static_cast<int16_t>(random() % 3 == 0 ? 0 : v);
        }
        if (trial == 7) coeff[3] = -32768;
        for (int qp = 0; qp < 52; ++qp) {
            for (int kind = 0; kind < 4; ++kind) {
                bool intra = kind & 1;
                int first = kind >> 1;
                int16_t want[16] = {};
                int count = 0;
                bool above_one = false;
                for (int s = first; s < 16; ++s) {
                    want[s] = static_cast<int16_t>(plainLevel(coeff[H264Enc::kZigzag4x4[s]],
                                                              H264Enc::kZigzag4x4[s], qp, intra));
                    count += want[s] != 0;
                    above_one = above_one || std::abs(want[s]) > 1;
                }
                for (bool sse2 : {true, false}) {
                    int16_t levels[16];
                    std::memset(levels, 0x55, sizeof levels);
                    bool large = false;
                    int n =
                        H264Enc::quantiseBlockForm(coeff, qp, intra, first, levels, &large, sse2);
                    ASSERT_EQ(n, count) << "trial " << trial << " qp " << qp << " kind " << kind
                                        << (sse2 ? " sse2" : " best");
                    ASSERT_EQ(large, above_one) << "trial " << trial << " qp " << qp;
                    for (int s = first; s < 16; ++s) {
                        ASSERT_EQ(levels[s], want[s])
                            << "trial " << trial << " qp " << qp << " scan " << s;
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// Both forms of the forward core transform give the plain transform's
// values (16-bit wrapping included) for every count of blocks up to 16.
TEST(H264MbResidual, TransformFormsGiveThePlainTransform) {
    std::mt19937 random(9);
    for (int trial = 0; trial < 200; ++trial) {
        int count = 1 + trial % 16;
        int range = trial % 3 == 0 ? 255 : trial % 3 == 1 ? 4000 : 32767;
        std::vector<int16_t> blocks(static_cast<size_t>(16 * count));
        for (int16_t& v : blocks) {
            v = static_cast<int16_t>(
                static_cast<int>(random() % static_cast<unsigned>(2 * range + 1)) - range);
        }
        std::vector<int16_t> want = blocks;
        h264_forward_transform_4x4(want.data(), count);
        for (bool sse2 : {true, false}) {
            std::vector<int16_t> got = blocks;
            H264Enc::forwardTransformForm(got.data(), count, sse2);
            EXPECT_TRUE(got == want)
                << "trial " << trial << " count " << count << (sse2 ? " sse2" : " best");
        }
    }
}

}  // namespace

namespace {

// The chroma copy of a skip attempt: the block arrives whole in its
// destination (and nothing beside it), and its four sums are each 4x4
// block's sum of absolute differences against the source, in raster order,
// up to the largest (all 0 against all 255).
TEST(H264MbResidual, ChromaCopyAnswersItsBlocksSums) {
    struct Case {
        int src_stride, dst_stride, source_stride;
        int fill;  // -1: random, else every source sample 255 - fill and every block sample fill
    };
    const Case cases[] = {{8, 8, 8, -1},   {40, 24, 16, -1}, {672, 680, 640, -1},
                          {17, 9, 33, -1}, {16, 16, 16, 0},  {16, 16, 16, 255}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<uint8_t> src(static_cast<size_t>(8 * c.src_stride));
            std::vector<uint8_t> source(static_cast<size_t>(8 * c.source_stride));
            for (uint8_t& v : src) v = static_cast<uint8_t>(c.fill < 0 ? random() % 256 : c.fill);
            for (uint8_t& v : source)
                v = static_cast<uint8_t>(c.fill < 0 ? random() % 256 : 255 - c.fill);
            // A destination with a guard byte on each side of every row.
            const int kGuard = 0x5a;
            std::vector<uint8_t> dst(static_cast<size_t>(8 * c.dst_stride + 2), kGuard);
            uint32_t sad[4] = {};
            H264Enc::copy8x8BlockSads(src.data(), c.src_stride, dst.data() + 1, c.dst_stride,
                                      source.data(), c.source_stride, sad);
            for (int b = 0; b < 4; ++b) {
                uint32_t want = 0;
                for (int r = 4 * (b >> 1); r < 4 * (b >> 1) + 4; ++r) {
                    for (int i = 4 * (b & 1); i < 4 * (b & 1) + 4; ++i) {
                        want += static_cast<uint32_t>(
                            std::abs(src[r * c.src_stride + i] - source[r * c.source_stride + i]));
                    }
                }
                EXPECT_EQ(sad[b], want) << "stride " << c.src_stride << " block " << b;
            }
            for (size_t k = 0; k < dst.size(); ++k) {
                int at = static_cast<int>(k) - 1, r = at / c.dst_stride, i = at % c.dst_stride;
                bool in_block = at >= 0 && r < 8 && i < 8;
                int want = in_block ? src[static_cast<size_t>(r * c.src_stride + i)] : kGuard;
                EXPECT_EQ(dst[k], want) << "stride " << c.dst_stride << " byte " << k;
            }
        }
    }
}

}  // namespace

namespace {

// The quantiser over a run of blocks (one quantiser set up for all) gives
// each block the levels of the block quantiser, marks exactly the blocks
// with a level, and with stop_on_large stops after the first block with a
// level above 1, leaving the later ones untouched.
TEST(H264MbResidual, QuantiserOverARunGivesEachBlocksLevels) {
    std::mt19937 random(13);
    for (int trial = 0; trial < 60; ++trial) {
        alignas(32) int16_t coeff[16][16];
        // Mostly small coefficients (blocks without levels or with ones),
        // a few large ones at a block chosen per trial.
        int loud = static_cast<int>(random() % 20);  // >= 16: no loud block
        for (int k = 0; k < 16; ++k) {
            int range = k == loud ? 9000 : trial % 3 == 0 ? 30 : 300;
            for (int16_t& c : coeff[k]) {
                int v = static_cast<int>(random() % static_cast<unsigned>(2 * range + 1)) - range;
                c = static_cast<int16_t>(random() % 2 == 0 ? 0 : v);
            }
        }
        for (int qp : {0, 12, 26, 40, 51}) {
            for (int kind = 0; kind < 4; ++kind) {
                bool intra = kind & 1;
                int first = kind >> 1;
                int16_t want[16][16];
                uint32_t want_coded = 0;
                int first_large = -1;
                for (int k = 0; k < 16; ++k) {
                    bool large = false;
                    if (H264Enc::quantiseBlockForm(coeff[k], qp, intra, first, want[k], &large,
                                                   true) > 0) {
                        want_coded |= 1u << k;
                    }
                    if (large && first_large < 0) first_large = k;
                }
                for (bool stop : {false, true}) {
                    int16_t levels[16][16];
                    std::memset(levels, 0x55, sizeof levels);
                    bool stopped = false;
                    uint32_t coded = H264Enc::quantiseBlocksForm(coeff, 16, qp, intra, first,
                                                                 levels, stop, &stopped);
                    int last = stop && first_large >= 0 ? first_large : 15;
                    uint32_t mask = (2u << last) - 1;
                    EXPECT_EQ(stopped, stop && first_large >= 0) << "trial " << trial;
                    EXPECT_EQ(coded, want_coded & mask) << "trial " << trial << " qp " << qp;
                    for (int k = 0; k < 16; ++k) {
                        for (int s = first; s < 16; ++s) {
                            int16_t expected = k <= last ? want[k][s] : int16_t{0x5555};
                            ASSERT_EQ(levels[k][s], expected)
                                << "trial " << trial << " qp " << qp << " block " << k;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
