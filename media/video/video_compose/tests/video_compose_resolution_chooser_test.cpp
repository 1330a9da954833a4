/*
 * Checks which size, pixel aspect and frame period the resolution chooser picks for a demanded
 * size and a target period. Each test gets a fresh chooser, adds templates or none, and then calls
 * choose, mostly through a helper that fills in the arguments the tests leave alone. The chooser
 * keeps state between calls: it counts its runs and remembers the last demand, so the number and
 * order of calls matter in the tests of throttling and of the changed flag. Periods are in ticks
 * of 1/90000 second, so 3003 stands for 29.97 pictures a second.
 */
#include "media/video/video_compose/video_compose_resolution_chooser.h"

#include <gtest/gtest.h>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_memory.h"

namespace {

class Chooser : public ::testing::Test {
protected:
    void SetUp() override {
        allocator = media_block_allocator_create(media_get_allocator(), "chooser test", 4, 0);
        chooser = video_compose_resolution_chooser_create(allocator);
        ASSERT_NE(chooser, nullptr);
    }
    void TearDown() override {
        // The chooser was made from the allocator, so it has to go first.
        video_compose_resolution_chooser_destroy(chooser);
        media_block_allocator_destroy(allocator);
    }
    // A template without size: the built-in table up to 1620 macroblocks.
    void addTableTemplate() {
        resolution_choice c{};
        c.standard = 1;
        c.max_framesize_in_macroblocks = 1620;
        c.max_macroblocks_per_second = 108000;
        video_compose_resolution_chooser_add_choice(chooser, &c);
    }
    // Returns a reference to the chooser's own result and not a copy, so the tests read it before
    // they choose again. Each call also counts as one run.
    const video_compose_resolution_result& choose(uint32_t w, uint32_t h, uint32_t period,
                                                  bool single = true, int throttle = 0,
                                                  bool fixed = false) {
        return *video_compose_resolution_chooser_choose(chooser, w, h, period, throttle, single,
                                                        false, false, 1, 1, fixed);
    }
    media_block_allocator* allocator = nullptr;
    video_compose_resolution_chooser* chooser = nullptr;
};

TEST_F(Chooser, NoChoicesGiveCifAtTheTargetOrSlower) {
    // Without templates the period never goes below 3003: a target of 1500 is slowed down to it,
    // while a slower target of 12012 is kept.
    const struct {
        uint32_t target;
        uint32_t period;
    } cases[] = {{1500, 3003}, {3003, 3003}, {12012, 12012}};
    for (const auto& c : cases) {
        const video_compose_resolution_result& r = choose(1280, 720, c.target);
        EXPECT_EQ(r.width, 352u);
        EXPECT_EQ(r.height, 288u);
        EXPECT_EQ(r.par_x, 12);
        EXPECT_EQ(r.par_y, 11);
        EXPECT_EQ(r.frame_period, c.period);
    }
}

TEST_F(Chooser, TableTemplateStopsAtItsFrameSize) {
    addTableTemplate();
    // 864 by 480 is 54 by 30 macroblocks, exactly the template's limit of 1620. 1280 by 720 needs
    // 3600 and is left out.
    EXPECT_TRUE(video_compose_resolution_chooser_has_candidate(chooser, 864, 480));
    EXPECT_FALSE(video_compose_resolution_chooser_has_candidate(chooser, 1280, 720));
    const video_compose_resolution_result& r = choose(1280, 720, 3003);
    EXPECT_EQ(r.width, 864u);
    EXPECT_EQ(r.height, 480u);
}

TEST_F(Chooser, PeriodFollowsTheMacroblockRate) {
    resolution_choice c{};
    c.width = 640;
    c.height = 480;
    c.max_framesize_in_macroblocks = 1620;
    c.max_macroblocks_per_second = 108000;
    // 640 by 480 is 1200 macroblocks, so the rate would allow 90 pictures a second; the answer of
    // 1500 ticks is 60 a second. The larger size below breaks the frame size limit, and 0 says
    // that no period fits.
    EXPECT_EQ(video_compose_resolution_chooser_period_for_choice(&c), 1500u);
    c.width = 1280;
    c.height = 720;
    EXPECT_EQ(video_compose_resolution_chooser_period_for_choice(&c), 0u);
}

TEST_F(Chooser, TargetPeriodSnapsToTheNearestStandard) {
    // 2400 is a close case: it lies 600 above 1800 and 603 below 3003. 50000 comes down to 45000.
    const uint32_t cases[][2] = {{4000, 3600}, {2400, 1800}, {3003, 3003}, {50000, 45000}};
    for (const auto& c : cases)
        EXPECT_EQ(video_compose_resolution_chooser_snap_target(c[0]), c[1]) << c[0];
}

TEST_F(Chooser, DisplayLimitBoundsTheDemand) {
    addTableTemplate();
    video_compose_resolution_chooser_set_display_dimensions(chooser, 640, 360);
    const struct {
        uint32_t w, h;
        bool single;
    } cases[] = {{1280, 720, true}, {1280, 1024, false}};
    // The second demand has another shape and more than one pane, and is still held to the display
    // size.
    for (const auto& c : cases) {
        const video_compose_resolution_result& r = choose(c.w, c.h, 3003, c.single);
        EXPECT_EQ(r.width, 640u) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, 360u) << c.w << "x" << c.h;
    }
    // Zeros lift the limit, and the table's 864 by 480 is chosen again.
    video_compose_resolution_chooser_set_display_dimensions(chooser, 0, 0);
    EXPECT_EQ(choose(1280, 720, 3003).width, 864u);
}

TEST_F(Chooser, DivisorIsTheLargestMultipleShorterThanTheTarget) {
    resolution_choice c{};
    c.width = 640;
    c.height = 480;
    c.standard = 1;
    c.picture_period = 3003;
    video_compose_resolution_chooser_add_choice(chooser, &c);
    // Three periods of 3003 are exactly 9009, which is not shorter than the target, so the divisor
    // is 2. For 6006 two periods are likewise too long, which leaves 1. With the last argument
    // true the divisor stays 1 whatever the target.
    EXPECT_EQ(choose(640, 480, 9009, true, 0, false).frame_divisor, 2);
    EXPECT_EQ(choose(640, 480, 9009, true, 0, true).frame_divisor, 1);
    EXPECT_EQ(choose(640, 480, 6006, true, 0, false).frame_divisor, 1);
    EXPECT_EQ(choose(640, 480, 6006, true, 0, false).frame_period, 3003u);
}

TEST_F(Chooser, ThrottleChangesOnlyAtRunMultiplesOf32) {
    addTableTemplate();
    // This call is run 0 and the loop makes runs 1 to 31, so the call after it is run 32, the
    // first at which the new throttle counts. An extra call to choose in between would shift that.
    EXPECT_EQ(choose(1280, 720, 3003, true, 0).max_macroblocks_per_second, 108000u);
    for (int run = 1; run < 32; ++run)
        ASSERT_EQ(choose(1280, 720, 3003, true, 5).max_macroblocks_per_second, 108000u) << run;
    const video_compose_resolution_result& r = choose(1280, 720, 3003, true, 5);
    // A quarter of 108000. At about 30 pictures a second that leaves some 900 macroblocks for
    // each, too few for the 1620 of 864 by 480, so the size has to drop as well.
    EXPECT_EQ(r.max_macroblocks_per_second, 27000u);
    EXPECT_LT(r.width, 864u);
}

TEST_F(Chooser, ResultChangedFlagFollowsTheDemand) {
    addTableTemplate();
    // The first result counts as a change, since there is none before it. Repeating the demand
    // clears the flag, and a new height alone sets it again.
    EXPECT_EQ(choose(640, 360, 3003).changed, 1);
    EXPECT_EQ(choose(640, 360, 3003).changed, 0);
    EXPECT_EQ(choose(640, 480, 3003).changed, 1);
}

}  // namespace
