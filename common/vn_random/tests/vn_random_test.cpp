#include "common/vn_random/vn_random.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(VnRandomDeathTest, DrawingBeforeInitialiseIsFatal) {
    // The threadsafe style re-runs this test alone in a fresh process, where
    // the module has not been initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vn_random_u32(), "initialised");
}

TEST(VnRandom, ValuesStayInRangeAndVary) {
    vn_random_initialise();
    std::set<uint64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        int v = vn_random_value();
        EXPECT_GE(v, 0);
        seen.insert(vn_random_u64());
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(VnRandom, FillCoversEveryByteValueOverManyDraws) {
    vn_random_initialise();
    uint8_t buffer[4096];
    vn_random_fill(buffer, sizeof buffer);
    int histogram[256] = {};
    for (uint8_t b : buffer) ++histogram[b];
    int zeroBuckets = 0;
    for (int count : histogram) zeroBuckets += count == 0;
    // 4096 uniform bytes leave a bucket empty with probability ~256 * e^-16.
    EXPECT_EQ(zeroBuckets, 0);
    uint16_t a = vn_random_u16();
    uint32_t b = vn_random_u32();
    (void)a;
    (void)b;
}

}  // namespace
