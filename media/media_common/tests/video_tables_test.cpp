/*
 * Checks the video sizing tables, a weighted histogram and the jitter buffer decisions built from
 * timed depth samples. The table tests probe both sides of each limit, where a wrong comparison
 * would show. The histogram tests share a fixture and read its fields directly. The jitter buffer
 * tests feed just enough samples to close a window, then look at the state it chose.
 */
#include <gtest/gtest.h>

#include "media/media_common/histogram.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/video_bitrate_tables.h"
#include "media/media_common/video_jitter_buffer.h"

namespace {

// A size that equals a limit stays in the lower row: 352 x 288 is 101376 pixels and gives 0, while
// one more line, 101728 pixels, gives 250000.
TEST(VideoBitrateTables, BitrateForPixels) {
    struct Case {
        uint32_t w, h, bitrate;
    } cases[] = {
        {352, 288, 0},         {352, 289, 250000},    {640, 360, 250000},    {640, 361, 400000},
        {864, 488, 400000},    {864, 489, 550000},    {1280, 720, 750000},   {1920, 1080, 1400000},
        {1920, 1088, 1400000}, {1920, 1089, 2200000}, {3840, 2160, 2200000}, {3840, 2161, 10000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(video_bitrate_for_pixels(c.w, c.h), c.bitrate) << c.w << "x" << c.h;
    }
}

TEST(VideoBitrateTables, PixelRateAndLevels) {
    // Here a limit belongs to the higher row, the opposite of the pixel table: 122880 itself
    // already gives 100000.
    EXPECT_EQ(video_bitrate_for_pixel_rate(122879), 50000u);
    EXPECT_EQ(video_bitrate_for_pixel_rate(122880), 100000u);
    EXPECT_EQ(video_bitrate_for_pixel_rate(27000000), 1400000u);
    EXPECT_EQ(video_bitrate_for_pixel_rate(27648000), 2000000u);
    EXPECT_EQ(video_bitrate_table_key(1), 270000u);
    EXPECT_EQ(video_bitrate_table_value(6), 750000u);
    // Indexes outside the table still give an answer, 0 for -3 and 128 for 99, and do not fail.
    EXPECT_EQ(video_bitrate_table_value(-3), 0u);
    EXPECT_EQ(video_bitrate_table_value(99), 128u);
    EXPECT_FLOAT_EQ(video_bitrate_estimate(1280, 720, 15), 1280.0f * 720 * 0.00625f / 2);
}

TEST(VideoBitrateTables, FitResolutionToBitrate) {
    uint32_t w = 1280, h = 720;
    // 300000 pays for the 250000 row but not for the 400000 row, so the picture shrinks to the 640
    // x 360 limit.
    video_resolution_fit_bitrate(&w, &h, 300000);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);
    w = 1280;
    h = 720;
    video_resolution_fit_bitrate(&w, &h, 500000);  // the 864 x 488 row
    EXPECT_LE(static_cast<uint64_t>(w) * h, 864u * 488u);
    // Scaling to whole pixels need not hit the limit of 421632 exactly, so up to two percent below
    // it is accepted.
    EXPECT_GT(static_cast<uint64_t>(w) * h, 864u * 488u * 98 / 100);
    w = 640;
    h = 360;
    video_resolution_fit_bitrate(&w, &h, 250000);  // already fits
    EXPECT_EQ(w, 640u);
    w = 0;
    h = 0;
    // An empty size must come back unchanged, without a division by its zero area.
    video_resolution_fit_bitrate(&w, &h, 1);
    EXPECT_EQ(w, 0u);
}

TEST(VideoBitrateTables, Cost) {
    // 3840 x 2200 has more pixels than the 3840 x 2160 reference of 8294400; the shortfall counts
    // as 0 and not as a negative cost.
    EXPECT_FLOAT_EQ(video_resolution_cost(3840, 2200, 1, 1, 30, 1, 1), 0.0f);
    EXPECT_FLOAT_EQ(video_resolution_cost(1920, 1080, 500, 10, 30, 1000, 10),
                    8294400.0f - 2073600.0f + 2500000.0f);
    // The wanted rate scales with the frame rate: 15 fps halves it.
    EXPECT_FLOAT_EQ(video_resolution_cost(1920, 1080, 1000, 50, 15, 1000, 200),
                    8294400.0f - 2073600.0f + 2500000.0f);
}

class HistogramTest : public ::testing::Test {
protected:
    // A range of 0 to 100 in steps of 10 gives ten buckets, and each test starts with an empty
    // histogram.
    void SetUp() override { h = histogram_create(get_default_block_allocator(), 0, 100, 10); }
    void TearDown() override { histogram_destroy(h); }
    histogram* h = nullptr;
};

TEST_F(HistogramTest, BucketsAndBounds) {
    EXPECT_EQ(h->n, 10);
    // Values outside the range go to the nearest end: 1000 joins 95 in the last bucket, making 1 +
    // 2 = 3, and -50 lands in the first. The total sums the weights, while additions counts the
    // calls.
    histogram_add(h, 95, 1);
    histogram_add(h, 1000, 2);
    histogram_add(h, -50, 4);
    histogram_add(h, 14, 8);
    EXPECT_FLOAT_EQ(h->buckets[9], 3);
    EXPECT_FLOAT_EQ(h->buckets[0], 4);
    EXPECT_FLOAT_EQ(h->buckets[1], 8);
    EXPECT_FLOAT_EQ(h->total, 15);
    EXPECT_EQ(h->additions, 4u);
}

TEST_F(HistogramTest, PercentileNormaliseAndShifts) {
    h->buckets[0] = 1;
    h->buckets[1] = 1;
    h->buckets[2] = 2;
    // The buckets were filled directly, so the total has to be set by hand for the percentiles to
    // work.
    h->total = 4;
    // Half of 4 is reached at the second bucket, 1 + 1 = 2, and the answer is that bucket's lower
    // edge, 10.
    EXPECT_FLOAT_EQ(histogram_percentile(h, 0.5f), 10);
    EXPECT_FLOAT_EQ(histogram_percentile(h, 1.0f), 20);
    EXPECT_FLOAT_EQ(histogram_percentile(h, 2.0f), 100);  // never reached: n buckets
    histogram_normalise(h);
    EXPECT_FLOAT_EQ(h->buckets[2], 0.5f);
    EXPECT_NEAR(h->total, 1.0f, 1e-6);
    histogram_shift_down(h, 10);
    EXPECT_FLOAT_EQ(h->buckets[0], 0.5f);  // old 0 and old 1 together
    EXPECT_FLOAT_EQ(h->buckets[1], 0.5f);
    EXPECT_FLOAT_EQ(h->buckets[9], 0);
    h->buckets[9] = 0.25f;
    // Shifting up moves each bucket one place higher and empties the first; the last bucket keeps
    // its weight because there is none above it.
    histogram_shift_up(h, 10);
    EXPECT_FLOAT_EQ(h->buckets[0], 0);
    EXPECT_FLOAT_EQ(h->buckets[1], 0.5f);
    EXPECT_FLOAT_EQ(h->buckets[9], 0.25f);  // kept at the top
    histogram_reset(h);
    EXPECT_FLOAT_EQ(h->total, 0);
    EXPECT_FLOAT_EQ(h->buckets[1], 0);
}

TEST_F(HistogramTest, ShiftByAnotherStepIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Shifts move whole buckets, so only a step equal to the bucket size of 10 is accepted.
    EXPECT_DEATH(histogram_shift_down(h, 5), "v==h->bucket_size");
}

TEST(VideoJitterBuffer, WaitsForAWindowThenResetsLowersAndRaises) {
    video_jitter_buffer j;
    video_jitter_buffer_init(&j, 15, 20);
    video_jitter_buffer_set_min_delay(&j, 60);
    auto window = [&j](float depth) {
        // Samples 30 ms apart: a 375 ms window closes at the 13th.
        for (int i = 0; i < 13; ++i) {
            video_jitter_buffer_update(&j, depth, 30, 0, false);
        }
    };
    for (int i = 0; i < 12; ++i) {
        video_jitter_buffer_update(&j, 100, 30, 0, false);
    }
    // Twelve samples cover 360 ms, short of the 375 ms window, so nothing has been decided yet;
    // the thirteenth brings it to 390.
    EXPECT_EQ(j.decisions, 0);
    video_jitter_buffer_update(&j, 100, 30, 0, false);
    EXPECT_EQ(j.decisions, 1);
    // Deeper than twice the floor while learning: reset to the target.
    EXPECT_EQ(j.state, VJB_RESET);
    EXPECT_FLOAT_EQ(j.new_target, 60);
    EXPECT_EQ(j.state_count, 100);
    window(100);
    EXPECT_EQ(j.decisions, 2);
    EXPECT_EQ(j.state, VJB_RESET);
    // From the third decision: deeper than target + 12 lowers.
    window(100);
    window(100);
    EXPECT_EQ(j.state, VJB_LOWER);
    // The count covers decisions in a row with the same state and starts again when the state
    // changes.
    EXPECT_EQ(j.state_count, 2);
    // Shallower than target - 12 raises.
    window(30);
    EXPECT_EQ(j.state, VJB_RAISE);
    EXPECT_EQ(j.state_count, 1);
    window(60);
    EXPECT_EQ(j.state, VJB_RAISE);  // the window still held the last 30 ms sample
    window(60);
    // A depth of 60 lies between 48 and 72, so the buffer is steady and the run count drops to 0.
    // The lower and raise totals are kept.
    EXPECT_EQ(j.state, VJB_STEADY);
    EXPECT_EQ(j.state_count, 0);
    EXPECT_EQ(j.lower_count, 2);
    EXPECT_EQ(j.raise_count, 2);
    char text[256];
    video_jitter_buffer_print(&j, text, sizeof(text));
    EXPECT_STREQ(text, "VJB: 60->60->60 BA 0\n");
}

TEST(VideoJitterBuffer, ReportListsUnderrunsAndAdjustments) {
    video_jitter_buffer j;
    video_jitter_buffer_init(&j, 15, 20);
    video_jitter_buffer_set_min_delay(&j, 20);
    for (int i = 0; i < 13; ++i) {
        video_jitter_buffer_update(&j, 10, 30, 0, false);
    }
    char text[256];
    // The last argument adds the underruns line; here each of the 13 samples counted as one.
    video_jitter_buffer_report(&j, text, sizeof(text), true);
    EXPECT_STREQ(text, "AvgDelay 10\nMinDelay 10\nMaxDelay 10\nUnderruns 13\n");
    video_jitter_buffer_report(&j, text, sizeof(text), false);
    EXPECT_STREQ(text, "AvgDelay 10\nMinDelay 10\nMaxDelay 10\n");
    // A sample at the maximum delay decides at once; such a window is bad.
    video_jitter_buffer_update(&j, 2000, 1, 0, false);
    // Only 1 ms was added since the last window closed, so elapsed time could not have caused this
    // decision.
    EXPECT_EQ(j.bad_windows, 1);
}

}  // namespace
