// The limit the video_compose object hands its composer from its bandwidth
// settings and the composer's pixel rate.
#include <gtest/gtest.h>

#include <string>

#include "media/media_framework/video_objects/src/mf_video_compose_bandwidth.h"

namespace {

// One row: the settings, one or two pixel rates and the limit expected from them. The factor
// counts in 128ths, so 128 leaves the wanted rate as it is.
struct LimitCase {
    const char* name;
    uint32_t factor;  // 0: automatic limit off
    bool manual;
    uint32_t manual_bit_rate;
    float pixels_before;  // a rate taken earlier (0: none)
    float pixels;         // the rate of this report
    bool enabled;
    uint32_t limit;
};

// The conservative row doubles the wanted 400000 (256 / 128). With both limits on, the lower one
// counts: manual 300000 against automatic 400000. With both off, the record still carries
// 20000000, but enabled is false.
const LimitCase limit_cases[] = {
    // 400000 bit/s wanted (pixel rate in [3041280, 6912000)): 400000 x 80 / 128.
    {"aggressive", 80, false, 0, 0, 4000000.0f, true, 250000},
    {"conservative", 256, false, 0, 0, 4000000.0f, true, 800000},
    {"manual below automatic", 128, true, 300000, 0, 4000000.0f, true, 300000},
    // 50000 x 128 / 128 is below the floor: no rate seen yet gives 1000000.
    {"floor before any rate", 128, false, 0, 0, 0.0f, true, 1000000},
    {"floor after a rate", 128, false, 0, 100000.0f, 0.0f, true, 128000},
    {"manual alone", 0, true, 300000, 0, 4000000.0f, true, 300000},
    {"both off", 0, false, 0, 0, 4000000.0f, false, 20000000},
};

TEST(VideoComposeBandwidth, LimitFollowsTheSettingsAndThePixelRate) {
    for (const LimitCase& c : limit_cases) {
        SCOPED_TRACE(c.name);
        mf_video_compose_bandwidth state{};
        state.automatic_factor = c.factor;
        state.automatic_limit_on = c.factor != 0;
        state.manual_limit_on = c.manual;
        state.manual_bit_rate = c.manual_bit_rate;
        // An earlier rate above 0 sets the seen flag. That flag alone separates the two floor
        // rows, where the report itself is 0 both times: 1000000 without it, 128000 with it.
        if (c.pixels_before != 0) mf_video_compose_bandwidth_take(&state, true, c.pixels_before, 0);
        mf_video_compose_bandwidth_take(&state, true, c.pixels, 0);
        const mf_video_compose_limit limit = mf_video_compose_bandwidth_limit(&state, true);
        EXPECT_EQ(limit.enabled, c.enabled);
        EXPECT_EQ(limit.bit_rate, c.limit);
    }
}

// The invalid report passes the same 4000000 pixels, so the zeros show that the rate is ignored
// when the report is not valid. The flag stays because it records that a rate was ever seen.
TEST(VideoComposeBandwidth, InvalidReportClearsTheRateButNotTheSeenFlag) {
    mf_video_compose_bandwidth state{};
    mf_video_compose_bandwidth_take(&state, true, 4000000.0f, 0);
    EXPECT_EQ(state.desired_bandwidth, 400000u);
    mf_video_compose_bandwidth_take(&state, false, 4000000.0f, 0);
    EXPECT_EQ(state.desired_bandwidth, 0u);
    EXPECT_EQ(state.pixels_per_second, 0.0f);
    EXPECT_TRUE(state.pixel_rate_seen);
}

// The state starts at 0 consumers, so 2 is a change and a second 2 is not. The count is taken from
// an invalid report too: going back to 0 is reported although the rate is not valid.
TEST(VideoComposeBandwidth, ConsumerCountChangeIsReportedOnce) {
    mf_video_compose_bandwidth state{};
    EXPECT_TRUE(mf_video_compose_bandwidth_take(&state, true, 0.0f, 2));
    EXPECT_FALSE(mf_video_compose_bandwidth_take(&state, true, 0.0f, 2));
    EXPECT_TRUE(mf_video_compose_bandwidth_take(&state, false, 0.0f, 0));
}

TEST(VideoComposeBandwidth, UsageTextNamesConsumersOnlyWhenThereAreSome) {
    mf_video_compose_bandwidth state{};
    char text[256];
    mf_video_compose_bandwidth_take(&state, true, 4000000.0f, 0);
    // Compared as std::string, since comparing a char array with a literal would compare
    // addresses. The rate is printed as a whole number, and the consumer line is left out entirely
    // at 0.
    mf_video_compose_usage_text(&state, text, sizeof text);
    EXPECT_EQ(std::string(text),
              "ComposeUsageReport\nDesiredBandwidth 400000\nPixelsPerSecond 4000000\n");
    mf_video_compose_bandwidth_take(&state, true, 4000000.0f, 3);
    mf_video_compose_usage_text(&state, text, sizeof text);
    EXPECT_EQ(std::string(text),
              "ComposeUsageReport\nDesiredBandwidth 400000\nPixelsPerSecond "
              "4000000\nNumberOfConsumers 3\n");
}

}  // namespace
