// Residual dropping: what a block's levels are worth, and the luma
// quarters and chroma planes that are dropped for being too cheap.
#include "media/video/h264/encoder/src/h264_mb_residual.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

}  // namespace
