// The whole-sample motion search: its two forms end at the same vector with
// the same cost, and that cost is the vector's complete 16x16 sum plus its
// vector bits (the early stops of the sums never leak into a result).
#include "media/video/h264/encoder/src/h264_whole_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "media/media_common/cpu_info.h"

namespace {

constexpr int kCostBits = 64;

uint32_t plainSad(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    uint32_t sum = 0;
    for (int r = 0; r < 16; ++r) {
        for (int i = 0; i < 16; ++i)
            sum += static_cast<uint32_t>(std::abs(a[r * a_stride + i] - b[r * b_stride + i]));
    }
    return sum;
}

TEST(H264WholeSearch, FormsEndAtTheSameVectorWithItsWholeCost) {
    const bool avx2 = (cpu_info_flags() & CPU_FEATURE_AVX2) != 0;
    // A reference of 128 x 96 samples with a margin of 32; the block is cut
    // from it at a known displacement plus noise, so that searches find
    // both clear minima and near ties.
    const int kWidth = 128, kHeight = 96, kMargin = 32;
    const int stride = kWidth + 2 * kMargin;
    std::vector<uint8_t> plane(static_cast<size_t>(stride * (kHeight + 2 * kMargin)));
    std::mt19937 random(11);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(random() % 256);
    // Smooth it a little: real pictures have slopes the steps can follow.
    for (size_t i = 1; i < plane.size(); ++i)
        plane[i] = static_cast<uint8_t>((plane[i] + 3 * plane[i - 1]) / 4);
    const uint8_t* origin = plane.data() + kMargin * stride + kMargin;
    for (double lambda : {0.5, 4.0, 40.0}) {
        uint32_t costs[kCostBits];
        for (int b = 0; b < kCostBits; ++b) costs[b] = static_cast<uint32_t>(lambda * b);
        for (int trial = 0; trial < 60; ++trial) {
            int mbx = static_cast<int>(random() % (kWidth / 16));
            int mby = static_cast<int>(random() % (kHeight / 16));
            int dx = static_cast<int>(random() % 25) - 12,
                dy = static_cast<int>(random() % 25) - 12;
            int sx = std::min(std::max(mbx * 16 + dx, -16), kWidth);
            int sy = std::min(std::max(mby * 16 + dy, -16), kHeight);
            uint8_t src[256];
            int noise = trial % 3 == 0 ? 0 : static_cast<int>(trial % 40);
            for (int r = 0; r < 16; ++r) {
                for (int i = 0; i < 16; ++i) {
                    int v = origin[(sy + r) * stride + sx + i] +
                            (noise ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0);
                    src[r * 16 + i] = static_cast<uint8_t>(std::min(std::max(v, 0), 255));
                }
            }
            H264Enc::WholeSearch s;
            s.ref = origin + mby * 16 * stride + mbx * 16;
            s.ref_stride = stride;
            s.src = src;
            s.src_stride = 16;
            s.min_x = -mbx * 16;
            s.min_y = -mby * 16;
            s.max_x = (kWidth / 16 - mbx - 1) * 16;
            s.max_y = (kHeight / 16 - mby - 1) * 16;
            s.pred_x = static_cast<int>(random() % 97) - 48;
            s.pred_y = static_cast<int>(random() % 97) - 48;
            s.mv_costs = costs;
            s.mv_cost_count = kCostBits;
            s.lambda = lambda;
            H264Enc::WholeSearchResult plain = H264Enc::wholeSampleSearch(s, false);
            int bits =
                H264Enc::seBits(plain.x * 4 - s.pred_x) + H264Enc::seBits(plain.y * 4 - s.pred_y);
            uint32_t whole =
                plainSad(s.ref + plain.y * stride + plain.x, stride, src, 16) + costs[bits];
            EXPECT_EQ(plain.cost, whole) << "trial " << trial;
            EXPECT_GE(plain.x, s.min_x);
            EXPECT_LE(plain.x, s.max_x);
            EXPECT_GE(plain.y, s.min_y);
            EXPECT_LE(plain.y, s.max_y);
            if (avx2) {
                H264Enc::WholeSearchResult wide = H264Enc::wholeSampleSearch(s, true);
                EXPECT_EQ(wide.x, plain.x) << "trial " << trial;
                EXPECT_EQ(wide.y, plain.y) << "trial " << trial;
                EXPECT_EQ(wide.cost, plain.cost) << "trial " << trial;
            }
        }
    }
}

}  // namespace
