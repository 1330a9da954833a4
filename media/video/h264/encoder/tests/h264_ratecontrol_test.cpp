#include "media/video/h264/encoder/h264_ratecontrol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(H264Ratecontrol, FixedQuantiserDependsOnThePictureKind) {
    struct Case {
        bool idr;
        int layer_index;
        bool previous_not_reference;
        float qp;
    };
    const Case cases[] = {
        {true, 0, false, 28}, {false, 1, false, 34}, {false, 2, true, 34},
        {false, 0, true, 31}, {false, 0, false, 30},
    };
    for (const Case& c : cases) {
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.fixed_qp = 30;
        h264_ratecontrol_start_frame(&rc, 176, 144, c.idr, false, c.layer_index,
                                     c.previous_not_reference, 8);
        EXPECT_EQ(h264_ratecontrol_current_qp(&rc), c.qp) << c.idr << " " << c.layer_index;
        float qp = 0;
        EXPECT_FALSE(h264_ratecontrol_block_done(&rc, 8, 5000, 30, &qp));
    }
}

TEST(H264Ratecontrol, IdrTargetIsFiveTimesTheAverage) {
    for (bool idr : {true, false}) {
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.target_bitrate = 300000;
        rc.buffer_target = 30000;
        h264_ratecontrol_update_rate(&rc, 0.0333f, 0, false, 0);
        h264_ratecontrol_spend(&rc,
                               rc.bit_buffer - rc.effective_buffer_target);  // buffer at its target
        h264_ratecontrol_start_frame(&rc, 176, 144, idr, false, 0, false, 8);
        EXPECT_NEAR(rc.frame_target, (idr ? 5.0f : 1.0f) * rc.frame_bits_average, 1.0f);
        EXPECT_EQ(rc.frame_qp, 42.0f);  // no history yet
    }
}

TEST(H264Ratecontrol, IdrTargetIsCappedAtHalfASecond) {
    for (bool static_content : {false, true}) {
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.target_bitrate = 100000;
        rc.buffer_target = 0;
        h264_ratecontrol_update_rate(&rc, 1.0f, 0, false, 0);  // long pictures: large average
        h264_ratecontrol_start_frame(&rc, 176, 144, true, static_content, 0, false, 8);
        EXPECT_LE(rc.frame_target, static_content ? 100000.0f : 50000.0f);
    }
}

TEST(H264Ratecontrol, BufferAfterAPauseIsCapped) {
    h264_ratecontrol rc;
    h264_ratecontrol_init(&rc);
    rc.target_bitrate = 200000;
    h264_ratecontrol_update_rate(&rc, 10.0f, 0, false, 0);
    EXPECT_LE(rc.bit_buffer, 5 * 200000 * 0.0333f * 1.5f + 1);
    EXPECT_LE(rc.frame_interval, 0.0333f * 1.5f);
    h264_ratecontrol_spend(&rc, 1e9f);
    EXPECT_EQ(rc.bit_buffer, -100000.0f);
}

TEST(H264Ratecontrol, OverspendingBlockRaisesTheQuantiser) {
    h264_ratecontrol rc;
    h264_ratecontrol_init(&rc);
    rc.target_bitrate = 300000;
    rc.buffer_target = 30000;
    h264_ratecontrol_update_rate(&rc, 0.0333f, 0, false, 0);
    h264_ratecontrol_start_frame(&rc, 352, 288, false, false, 0, false, 8);
    h264_ratecontrol_start_slice(&rc, 4, 50);
    float start = h264_ratecontrol_current_qp(&rc);
    float expected = rc.frame_target / static_cast<float>(rc.num_blocks);
    float qp = 0;
    EXPECT_FALSE(h264_ratecontrol_block_done(&rc, 4, expected, start, &qp));  // under 8 macroblocks
    ASSERT_TRUE(h264_ratecontrol_block_done(&rc, 4, expected, start, &qp));
    EXPECT_GT(qp, start);
    float after_first = qp;
    ASSERT_TRUE(h264_ratecontrol_block_done(&rc, 8, 0, qp, &qp));  // then nothing spent
    EXPECT_LT(qp, after_first);
    h264_ratecontrol_end_frame(&rc);
    EXPECT_EQ(rc.layer_frames[1], 1);
    EXPECT_GE(rc.layer_complexity[1], 1.0f);
    h264_ratecontrol_destroy(&rc);
}

// Every layer index the per-frame flow can pass gives the picture a share of
// the bits: the quantisers stay finite and within the slice's range.
TEST(H264Ratecontrol, LayerAboveThePatternStillGetsBits) {
    struct Case {
        int pattern;
        int layer_index;
        int entry;
    };
    const Case cases[] = {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1},
                          {2, 1, 2}, {2, 3, 2}, {3, 2, 3}, {3, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pattern) + " " + std::to_string(c.layer_index));
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.target_bitrate = 300000;
        rc.buffer_target = 30000;
        h264_ratecontrol_set_layer_pattern(&rc, c.pattern);
        for (int picture = 0; picture < 3; ++picture) {
            h264_ratecontrol_update_rate(&rc, 0.0333f, 0, false, 0);
            h264_ratecontrol_start_frame(&rc, 176, 144, false, false, c.layer_index, false, 8);
            EXPECT_EQ(rc.layer, c.entry);
            EXPECT_GT(rc.frame_target, 0.0f);
            h264_ratecontrol_start_slice(&rc, 4, 50);
            float qp = 0;
            for (int block = 0; block < rc.num_blocks; ++block) {
                ASSERT_TRUE(h264_ratecontrol_block_done(&rc, 11, block % 2 ? 0.0f : 3000.0f,
                                                        h264_ratecontrol_current_qp(&rc), &qp));
                EXPECT_GE(qp, 4.0f);
                EXPECT_LE(qp, 50.0f);
            }
            h264_ratecontrol_end_frame(&rc);
            EXPECT_GE(rc.frame_qp, 4.0f);
            EXPECT_LE(rc.frame_qp, 50.0f);
        }
        h264_ratecontrol_destroy(&rc);
    }
}

TEST(H264Ratecontrol, SliceQuantiserRoundsIntoRange) {
    struct Case {
        float in;
        int out;
    };
    const Case cases[] = {{3.4f, 4},    {50.6f, 50}, {26.5f, 27},
                          {26.49f, 26}, {-3.0f, 4},  {99.0f, 50}};
    for (const Case& c : cases) EXPECT_EQ(h264_ratecontrol_slice_qp(c.in), c.out) << c.in;
}

}  // namespace
