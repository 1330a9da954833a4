// The composer's run: early exits and their delays, the zero-delay switch,
// blanking, the size demand, the display size hint and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "media/records/videosurface/videosurface.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/tests/composer_fixture.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"

namespace {

// The steps build on each other. In the last one the output is connected and there are still no
// panes, yet the delay is 12000 and not 3000, so suspension takes precedence over missing panes.
TEST_F(Composer, EarlyExitsAskForTheirDelays) {
    uint32_t delay = 0;
    EXPECT_FALSE(video_compose_run(m_c, 0, true, &delay, g_ticks));
    EXPECT_EQ(delay, 12000u) << "unconnected";
    connectOutput();
    EXPECT_FALSE(video_compose_run(m_c, 0, true, &delay, g_ticks));
    EXPECT_EQ(delay, 3000u) << "no panes: the last frame period";
    video_compose_set_suspended(m_c, true);
    EXPECT_FALSE(video_compose_run(m_c, 0, true, &delay, g_ticks));
    EXPECT_EQ(delay, 12000u) << "suspended";
    EXPECT_EQ(m_consumer.delivered, 0);
}

// The periodic run, with true as its third argument, carries out the switch. After that, runs with
// false are made right after each delivery and compose on demand.
TEST_F(Composer, ZeroDelaySwitchRunGivesNothingThenOnDemandFrame) {
    connectOutput();
    fullFramePane(0);
    compose_usage_hint hint{};
    // The hint is read first and written back with one field changed, so the other fields keep
    // their values.
    video_compose_get_usage_hint(m_c, &hint);
    hint.client_encoder = 1;
    video_compose_set_usage_hint(m_c, &hint);
    uint32_t delay = 0;
    EXPECT_FALSE(video_compose_run(m_c, 0, true, &delay, g_ticks)) << "the switching run";
    deliver(0, 320, 240, 900000);
    EXPECT_TRUE(video_compose_run(m_c, 0, false, &delay, 0));
    EXPECT_EQ(m_consumer.delivered, 1);
    EXPECT_TRUE(m_consumer.had_layout);
    const uint64_t first = m_consumer.last_timestamp;
    // 4500 ticks are 50 ms, more than a frame period. The clock does not move in this test, so the
    // output's step of 4500 can only come from the picture's timestamp.
    deliver(0, 320, 240, 900000 + 4500);
    EXPECT_TRUE(video_compose_run(m_c, 0, false, &delay, 0));
    EXPECT_EQ(m_consumer.last_timestamp - first, 4500u) << "timed by the input";
    // Only 900 ticks, or 10 ms, after the picture before. This run is refused, which is why the
    // report below counts two frames and not three.
    deliver(0, 320, 240, 900000 + 4500 + 900);
    EXPECT_FALSE(video_compose_run(m_c, 0, false, &delay, 0)) << "closer than a frame period";
    char report[1024];
    ASSERT_GT(video_compose_write_report(m_c, report, sizeof(report)), 0);
    // The line break is part of the searched text, so a value that merely begins with 1 would not
    // match.
    EXPECT_NE(std::string(report).find("ComposeZeroDelay 1\n"), std::string::npos) << report;
    EXPECT_NE(std::string(report).find("ComposeFramesOutput 2\n"), std::string::npos) << report;
}

TEST_F(Composer, PeriodicRunComposesAFrameWithLayout) {
    connectOutput();
    fullFramePane(0);
    uint32_t delay = 0;
    bool delivered = false;
    // The test doesn't fix how many runs pass before the first composition; it allows 40, each
    // with a new picture.
    for (int i = 0; i < 40 && !delivered; ++i) {
        deliver(0, 320, 180, 3000u * static_cast<uint64_t>(i + 1));
        // The clock moves between delivery and run, so each picture is one period of 3000 ticks
        // old when the composer sees it.
        g_ticks += 3000;
        delivered = video_compose_run(m_c, 0, true, &delay, g_ticks);
    }
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(m_consumer.had_layout);
    EXPECT_GT(m_consumer.last_w, 0);
    EXPECT_GT(delay, 0u);
}

// Covers both directions of one link: the id goes from the pane's picture to the output, and the
// size and bit rate hints go back from the composer to the pane's producer.
TEST_F(Composer, LargePaneHandsOnItsPassthroughIdAndItsProducerGetsHints) {
    connectOutput();
    fullFramePane(0);
    video_compose_set_bit_rate(m_c, 512000);
    bool delivered = false;
    for (int i = 0; i < 40 && !delivered; ++i) {
        deliver(0, 320, 180, 3000u * static_cast<uint64_t>(i + 1), 0, 0, 0x1234);
        g_ticks += 3000;
        delivered = video_compose_run(m_c, 0, true, nullptr, g_ticks);
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(m_consumer.passthrough_id, 0x1234u);
    // The three reason bits in this mask are all clear for one pane that fills the output; the
    // test with two small panes expects all three set.
    EXPECT_EQ(m_consumer.passthrough_reason & 0x38000u, 0u)
        << std::hex << m_consumer.passthrough_reason;
    mf_video_input_connection* in = video_compose_get_input(m_c, 0);
    video_backchannel hints{};
    // Asks through the pane's input, the way a producer joined to it would. This comes after a
    // delivered picture, because the expected size is taken from that picture.
    in->requirements(in->user, &hints);
    // The hinted width has the pixel aspect worked in: an output 352 wide with 12:11 pixels would
    // ask for 352 * 12 / 11 = 384. The height is used as it is.
    EXPECT_EQ(hints.size_given, 1);
    // The window's share of the output in square pixels.
    EXPECT_EQ(hints.width,
              m_consumer.last_w * m_consumer.last_par[0] / std::max(1u, m_consumer.last_par[1]));
    EXPECT_EQ(hints.height, m_consumer.last_h);
    EXPECT_EQ(hints.bit_rate_given, 1);
    EXPECT_EQ(hints.bit_rate, 512000u);
}

TEST_F(Composer, TwoSmallPanesGiveNotPassthroughReasons) {
    connectOutput();
    for (int index = 0; index < 2; ++index) {
        video_compose_create_pane(m_c, index);
        // Two cells side by side in the top row of a 2 by 2 grid, so each pane covers a quarter of
        // the output.
        video_compose_set_pane_geometry(m_c, index, 2, 2, index, 0, 1, 1);
        ComposeLinks::setConnected(video_compose_get_input(m_c, index), true);
    }
    bool delivered = false;
    for (int i = 0; i < 40 && !delivered; ++i) {
        for (int index = 0; index < 2; ++index)
            deliver(index, 160, 90, 3000u * static_cast<uint64_t>(i + 1), 0, 0, 0x99);
        g_ticks += 3000;
        delivered = video_compose_run(m_c, 0, true, nullptr, g_ticks);
    }
    ASSERT_TRUE(delivered);
    // Both panes carry the id 0x99, yet none is handed on, since neither picture alone makes up
    // the output.
    EXPECT_EQ(m_consumer.passthrough_id, 0u);
    EXPECT_EQ(m_consumer.passthrough_reason & 0x38000u, 0x38000u)
        << std::hex << m_consumer.passthrough_reason;
}

// No picture is ever delivered, so the pane's timeout has long passed before the first run. What
// is tested is that blanking still waits for the eighth run.
TEST_F(Composer, BlankingStartsAtARunThatIsAMultipleOfEight) {
    connectOutput();
    fullFramePane(0);
    video_compose_set_pane_blanking_timeout(m_c, 0, 100);
    g_ticks += 90000;  // well past the timeout since the pane was made
    char text[512];
    // Starts at a value that is no pane index, so the check for 0 below shows that the report call
    // wrote it.
    int index = -1;
    // The report is read before each run, so it shows the pane not yet blanked after one to seven
    // runs. Only the read after the loop follows the eighth.
    for (int run = 1; run <= 8; ++run) {
        int n = video_compose_get_pane_report(m_c, 0, text, sizeof(text), &index);
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)).find("Blanked\n"), std::string::npos)
            << "before run " << run;
        (void)video_compose_run(m_c, 0, true, nullptr, g_ticks);
    }
    const int n = video_compose_get_pane_report(m_c, 0, text, sizeof(text), &index);
    EXPECT_EQ(index, 0);
    EXPECT_NE(std::string(text, static_cast<size_t>(n)).find("Blanked\n"), std::string::npos);
    // The two failures differ: index 64 is refused with -1, while index 5, where no pane was made,
    // gives an empty report of length 0.
    EXPECT_EQ(video_compose_get_pane_report(m_c, 64, text, sizeof(text), &index), -1);
    EXPECT_EQ(video_compose_get_pane_report(m_c, 5, text, sizeof(text), &index), 0);
}

TEST_F(Composer, SixteenByNineSourceMakesSixteenByNineDemandWhenDownscaled) {
    connectOutput();
    fullFramePane(0);
    for (int i = 0; i < 40; ++i) {
        // The picture itself is 4:3, but it says it was scaled down from 1280 by 720. The demand
        // has to follow that source size and not the 320 by 240 that arrived.
        deliver(0, 320, 240, 3000u * static_cast<uint64_t>(i + 1), 1280, 720);
        g_ticks += 3000;
        (void)video_compose_run(m_c, 0, true, nullptr, g_ticks);
        // The demand reads as zero until a size has been chosen, so the loop ends at the first
        // nonzero width.
        int w = 0, h = 0;
        video_compose_get_demand(m_c, &w, &h);
        if (w) break;
    }
    int w = 0, h = 0;
    video_compose_get_demand(m_c, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

TEST_F(Composer, DisplaySizeWithAZeroClearsTheHint) {
    int w = 0, h = 0;
    video_compose_set_display_size(m_c, 640, 360);
    EXPECT_TRUE(video_compose_get_display_size(m_c, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // A zero in either place or both, a negative size, and a width of 1048576, which is too large,
    // all have to clear the hint.
    const int cases[][2] = {{0, 360}, {640, 0}, {0, 0}, {-5, 360}, {1 << 20, 360}};
    for (const auto& sizes : cases) {
        // A valid size is set again before each case, so that there is a hint to clear every time.
        video_compose_set_display_size(m_c, 640, 360);
        video_compose_set_display_size(m_c, sizes[0], sizes[1]);
        EXPECT_FALSE(video_compose_get_display_size(m_c, &w, &h)) << sizes[0] << "x" << sizes[1];
    }
}

TEST_F(Composer, ReportWithoutOutputGivesZeroLatency) {
    char report[1024];
    const int n = video_compose_write_report(m_c, report, sizeof(report));
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(report).find("ComposeAvgLatency 0\n"), std::string::npos) << report;
    EXPECT_EQ(std::string(report).find("ComposeResolutionChanges"), std::string::npos);
    // With a buffer of 8 bytes the returned length stays below 8, so it never claims more than the
    // buffer can hold.
    EXPECT_LT(video_compose_write_report(m_c, report, 8), 8);
}

TEST_F(Composer, MediaControlIsTakenOnlyWithItsCheckValue) {
    connectOutput();
    fullFramePane(0);
    // Points into the consumer's record, which is copied out at each request, so bytes changed
    // here reach the composer the next time it asks.
    uint8_t* m = m_consumer.record.media_control;
    m_consumer.record.media_control_present = 1;
    m[0] = 18;  // media-control header of type 6, 8 payload bytes
    m[1] = 6;
    m[3] = 8;
    m[8] = 1;
    m[9] = 16;
    m[12] = 7;
    // Computed while bytes 10 and 11, where the check value itself goes, are still zero. Changing
    // any other byte afterwards would call for a new value.
    const uint16_t check = compose_media_control_check(m, 16);
    struct Case {
        uint16_t check;
        int version;
    };
    // The wrong value comes first and must leave the version at 4. In the other order the 7 from
    // byte 12 would already be in place, and a refusal could not be told from an acceptance.
    const Case cases[] = {{static_cast<uint16_t>(check ^ 0x0101u), 4}, {check, 7}};
    uint64_t t = 0;
    for (const Case& k : cases) {
        // The check value is stored with its low byte first.
        m[10] = static_cast<uint8_t>(k.check);
        m[11] = static_cast<uint8_t>(k.check >> 8);
        // Ten runs give the composer time to ask for the record. The timestamps go on rising from
        // one case to the next.
        for (int i = 0; i < 10; ++i) {
            deliver(0, 320, 180, t += 3000);
            g_ticks += 3000;
            (void)video_compose_run(m_c, 0, true, nullptr, g_ticks);
        }
        EXPECT_EQ(video_compose_get_peer_layout_version(m_c), k.version) << k.check;
    }
}

TEST_F(Composer, PanesShareSlotsAndSecondCreateKeepsTheFirst) {
    fullFramePane(3);
    mf_video_input_connection* first = video_compose_get_input(m_c, 3);
    // The input record must stay the same, because a producer is already joined to it.
    video_compose_create_pane(m_c, 3);
    EXPECT_EQ(video_compose_get_input(m_c, 3), first);
    // 67 is 3 + 64. It is made while pane 3 exists and gets an input of its own.
    video_compose_create_pane(m_c, 67);
    EXPECT_NE(video_compose_get_input(m_c, 67), nullptr);
    EXPECT_EQ(video_compose_get_input(m_c, 5), nullptr);
    video_compose_destroy_pane(m_c, 67);
    EXPECT_EQ(video_compose_get_input(m_c, 67), nullptr);
    ComposeLinks::setConnected(video_compose_get_input(m_c, 3), false);
}

TEST_F(Composer, AbsurdPaneDelaysAreBoundedAndFramesFlowAfterwards) {
    connectOutput();
    fullFramePane(0);
    // At 90 ticks a millisecond the largest value is about 193 billion ticks, far beyond 32 bits.
    // The extremes are set as both minimum and maximum delay.
    for (const int ms : {INT32_MAX, INT32_MIN, -1}) {
        video_compose_set_pane_min_delay(m_c, 0, ms);
        video_compose_set_pane_max_delay(m_c, 0, ms);
    }
    // Back to an ordinary range of 0 to 200 ms. Pictures must flow again, which shows that the
    // extreme values left nothing behind.
    video_compose_set_pane_min_delay(m_c, 0, 0);
    video_compose_set_pane_max_delay(m_c, 0, 200);
    bool delivered = false;
    for (int i = 0; i < 40 && !delivered; ++i) {
        deliver(0, 320, 180, 3000u * static_cast<uint64_t>(i + 1));
        g_ticks += 3000;
        delivered = video_compose_run(m_c, 0, true, nullptr, g_ticks);
    }
    EXPECT_TRUE(delivered);
}

// A source aspect too wide for the chooser's 16-bit fields leaves the chosen
// size without one, so the composer makes it up from the output size: a CIF
// picture is 12:11 (wider than tall pixels), never the inverse.
TEST_F(Composer, MadeUpAspectOfACifOutputIsTwelveToEleven) {
    // The reset makes the choice added below the only one, so the output takes the size of the
    // source, 352 by 288.
    video_compose_resolution_chooser* chooser = video_compose_get_resolution_chooser(m_c);
    video_compose_resolution_chooser_reset(chooser);
    resolution_choice source_only{};
    source_only.magic_match_source_size = 1;
    source_only.max_framesize_in_macroblocks = 1;  // no table row fits
    video_compose_resolution_chooser_add_choice(chooser, &source_only);
    connectOutput();
    fullFramePane(0);
    bool delivered = false;
    for (int i = 0; i < 40 && !delivered; ++i) {
        // Built by hand because the fixture's deliver has no parameter for the pixel aspect.
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 352, 288, 0);
        videosurface_fill(s, VIDEOUTILS_BLACK_YUV);
        // 65536 to 65536 is a square aspect, but neither number fits in 16 bits, whose largest
        // value is 65535.
        s->par[0] = s->par[1] = 1u << 16;
        s->timestamp = 3000u * static_cast<uint64_t>(i + 1);
        s->origin_time = g_ticks;
        mf_video_input_connection* in = video_compose_get_input(m_c, 0);
        in->frame_entry(in->user, s);
        videosurface_destroy(s);
        g_ticks += 3000;
        delivered = video_compose_run(m_c, 0, true, nullptr, g_ticks);
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(m_consumer.last_w, 352);
    EXPECT_EQ(m_consumer.last_h, 288);
    EXPECT_EQ(m_consumer.last_par[0], 12u);
    EXPECT_EQ(m_consumer.last_par[1], 11u);
    char report[512];
    const int n = video_compose_write_report(m_c, report, sizeof(report));
    EXPECT_NE(std::string(report, static_cast<size_t>(n)).find("ComposePar 12 11 *\n"),
              std::string::npos);
}

}  // namespace
