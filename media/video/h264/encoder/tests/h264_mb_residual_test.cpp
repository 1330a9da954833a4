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

}  // namespace
