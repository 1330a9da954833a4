/*
 * Checks that pixel ratios map to their idc and back, and that fractions come out in lowest terms.
 */
#include "media/video/videoutils/aspect_ratio.h"

#include <gtest/gtest.h>

namespace {

TEST(AspectRatio, IdcOfRatios) {
    struct Case {
        uint32_t n, d;
        uint8_t idc;
    } cases[] = {{12, 11, 2}, {16, 11, 4}, {2, 2, 1},     {5, 4, 255},
                 {7, 0, 0},   {8, 6, 14},  {320, 198, 13}};
    // 8:6 must match as 4:3 and 320:198 as 160:99; the unlisted 5:4 gives 255, a zero term 0.
    for (const Case& c : cases)
        EXPECT_EQ(aspect_ratio_idc_from_par(c.n, c.d), c.idc) << c.n << ":" << c.d;
    for (int idc = 1; idc <= 16; ++idc) {
        uint32_t n = 0, d = 0;
        par_from_aspect_ratio_idc(idc, &n, &d);
        EXPECT_EQ(aspect_ratio_idc_from_par(n, d), idc);
    }
    // Starting from 9 proves that the unknown idc 17 overwrites both outputs.
    uint32_t n = 9, d = 9;
    par_from_aspect_ratio_idc(17, &n, &d);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(d, 0u);
}

TEST(AspectRatio, ReducedFractions) {
    uint32_t a = 0, b = 0;
    ratio_reduce(1280, 720, &a, &b);
    EXPECT_EQ(a, 16u);
    EXPECT_EQ(b, 9u);
    ratio_reduce(0, 5, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    ratio_divide(4, 3, 16, 9, &a, &b);  // (4 x 9) : (3 x 16)
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 4u);
}

}  // namespace
