#include "media/video/h264/encoder/h264_ratecontrol.h"

#include <gtest/gtest.h>

#include <cmath>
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

// A picture of 1.5 s of bits at 100 kbit/s takes the buffer to its floor of
// half a second in debt. While frames may be skipped the second it overdrew
// is owed: the buffer stays at its floor (frames are skipped) until the
// credit has repaid it. Without frame skipping it is written off and the
// buffer refills at once.
TEST(H264Ratecontrol, BitsPastTheFloorAreOwedOnlyWhileFramesMaySkip) {
    for (bool skipping : {true, false}) {
        SCOPED_TRACE(skipping ? "skipping" : "not skipping");
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.target_bitrate = 100000;
        h264_ratecontrol_set_frame_skipping(&rc, skipping);
        h264_ratecontrol_spend(&rc, 150000);
        EXPECT_EQ(rc.bit_buffer, -50000.0f);
        EXPECT_EQ(rc.overdraft, skipping ? 100000.0f : 0.0f);
        for (int tick = 0; tick < 10; ++tick) h264_ratecontrol_update_rate(&rc, 0.1f, 0, false, 0);
        // A second of credit: it has repaid the overdraft, or refilled the
        // buffer up to its cap.
        EXPECT_NEAR(rc.bit_buffer, skipping ? -50000.0f : 5 * 100000 * rc.frame_interval, 1.0f);
        EXPECT_NEAR(rc.overdraft, 0.0f, 1.0f);
        h264_ratecontrol_update_rate(&rc, 0.1f, 0, false, 0);
        EXPECT_GT(rc.bit_buffer, -50000.0f + 9000.0f);
    }
    // Frame skipping turned off drops what is owed.
    h264_ratecontrol rc;
    h264_ratecontrol_init(&rc);
    rc.target_bitrate = 100000;
    h264_ratecontrol_set_frame_skipping(&rc, true);
    h264_ratecontrol_spend(&rc, 150000);
    h264_ratecontrol_set_frame_skipping(&rc, false);
    EXPECT_EQ(rc.overdraft, 0.0f);
}

// The quantiser that fits an inter picture into what the buffer can owe (its
// credit and half a second of bits) comes from the complexity of the inter
// pictures so far, or before the first of them from the IDR pictures';
// none is expected before the first picture.
TEST(H264Ratecontrol, FittingQuantiserComesFromEarlierPictures) {
    struct Case {
        int inter_seen, idr_seen;
        float complexity, bit_buffer;
        float qp;
    };
    const float room = 60000;  // 10000 of credit and half a second at 100 kbit/s
    const Case cases[] = {
        {0, 0, room, 10000, 0},
        {3, 1, room * static_cast<float>(std::pow(1.12, 30)), 10000, 30},
        {3, 0, room * static_cast<float>(std::pow(1.12, 45)), 10000, 45},
        {3, 1, 50000 * static_cast<float>(std::pow(1.12, 36)), 0, 36},     // the buffer empty
        {0, 1, room * static_cast<float>(std::pow(1.12, 40)), 10000, 40},  // IDR pictures'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qp);
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.target_bitrate = 100000;
        rc.layer = 1;
        const int kind = c.inter_seen > 0 ? 1 : 0;
        rc.layer_frames[0] = c.idr_seen;
        rc.layer_frames[1] = c.inter_seen;
        rc.layer_complexity[kind] = c.complexity;
        rc.bit_buffer = c.bit_buffer;
        EXPECT_NEAR(h264_ratecontrol_fitting_qp(&rc), c.qp, 0.01f);
    }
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

TEST(H264Ratecontrol, SliceRangeBySizeAndKind) {
    struct Case {
        int mbs;
        bool idr, static_content, skipping;
        int intra_offset, inter_offset;
        float floor, ceiling;
    };
    const Case cases[] = {
        {99, false, false, false, 0, 0, 8, 50},    // QCIF: the whole syntax range above 8
        {576, true, false, true, 0, 0, 16, 38},    // first class, IDR
        {577, false, false, true, 0, 0, 12, 34},   // second class
        {1590, true, true, true, 0, 0, 8, 50},     // static content: floor 8, ceiling raised
        {1591, false, true, true, 0, 0, 8, 48},    // static inter picture
        {3600, true, false, true, 0, 0, 24, 42},   // 720p IDR while skipping
        {3600, true, false, false, 0, 0, 24, 50},  // 720p IDR, no skipping
        {3600, false, false, true, 0, 0, 16, 36},  // 720p inter picture
        {8160, false, false, true, 0, 0, 20, 38},  // 1080p inter picture
        {8160, true, false, true, 3, 1, 31, 47},   // offsets: the intra one on an IDR
        {8160, false, false, true, 3, 1, 21, 39},  // the inter one otherwise
        {8160, true, false, true, 9, 0, 37, 50},   // the ceiling stays at most 50
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mbs) + (c.idr ? " idr" : "") +
                     (c.static_content ? " static" : "") + (c.skipping ? " skipping" : ""));
        float floor_qp = -1, ceiling_qp = -1;
        h264_ratecontrol_qp_range(c.mbs, c.idr, c.static_content, c.skipping, c.intra_offset,
                                  c.inter_offset, &floor_qp, &ceiling_qp);
        EXPECT_EQ(floor_qp, c.floor);
        EXPECT_EQ(ceiling_qp, c.ceiling);
    }
    // A slice's own range is kept inside the picture's.
    h264_ratecontrol rc;
    h264_ratecontrol_init(&rc);
    h264_ratecontrol_set_qp_range(&rc, 24, 42);
    h264_ratecontrol_start_slice(&rc, 4, 50);
    EXPECT_EQ(rc.qp_floor, 24.0f);
    EXPECT_EQ(rc.qp_ceiling, 42.0f);
    h264_ratecontrol_start_slice(&rc, 30, 35);
    EXPECT_EQ(rc.qp_floor, 30.0f);
    EXPECT_EQ(rc.qp_ceiling, 35.0f);
}

// The first picture of a 720p stream at 1.5 Mbit/s (no history, starting
// quantiser 42), its blocks costing what the camera's test picture costs
// (bits x 1.12^QP per 20-macroblock block, busier blocks every third): it
// overspends its target, so the block quantisers rise, and while frames may
// be skipped the picture's ceiling holds them at 42.
TEST(H264Ratecontrol, FirstPictureBlocksStayInsideThePictureRange) {
    for (bool skipping : {true, false}) {
        SCOPED_TRACE(skipping ? "skipping" : "not skipping");
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.target_bitrate = 1500000;
        rc.buffer_target = 150000;
        h264_ratecontrol_update_rate(&rc, 3003.0f / 90000.0f, 0, false, 0);
        float floor_qp = 0, ceiling_qp = 0;
        h264_ratecontrol_qp_range(3600, true, false, skipping, 0, 0, &floor_qp, &ceiling_qp);
        h264_ratecontrol_set_qp_range(&rc, floor_qp, ceiling_qp);
        h264_ratecontrol_start_frame(&rc, 1280, 720, true, false, 0, false, 20);
        ASSERT_EQ(rc.num_blocks, 180);
        EXPECT_EQ(h264_ratecontrol_current_qp(&rc), 42.0f);
        h264_ratecontrol_start_slice(&rc, 4, 50);  // the slice coder's syntax range
        float qp = h264_ratecontrol_current_qp(&rc);
        float highest = 0, spent = 0;
        for (int block = 0; block < rc.num_blocks; ++block) {
            int slice_qp = h264_ratecontrol_slice_qp(qp);
            float complexity = block % 3 == 0 ? 1.6e5f : 1.0e5f;
            float bits = complexity / static_cast<float>(std::pow(1.12, slice_qp));
            spent += bits;
            ASSERT_TRUE(
                h264_ratecontrol_block_done(&rc, 20, bits, static_cast<float>(slice_qp), &qp));
            highest = std::max(highest, qp);
            EXPECT_GE(qp, floor_qp);
        }
        EXPECT_GT(spent, rc.frame_target);
        h264_ratecontrol_end_frame(&rc);
        if (skipping) {
            EXPECT_EQ(highest, 42.0f);
            EXPECT_EQ(rc.frame_qp, 42.0f);  // the average the next picture starts from
        } else {
            EXPECT_GT(highest, 43.0f);
            EXPECT_GT(rc.frame_qp, 42.0f);
        }
        h264_ratecontrol_destroy(&rc);
    }
}

// A picture of more than half a second of bits prints its figures once; a
// smaller one prints nothing.
TEST(H264Ratecontrol, LargePictureLine) {
    struct Case {
        float bits_per_block;
        bool printed;
    };
    const Case cases[] = {{5000.0f, true}, {500.0f, false}};
    for (const Case& c : cases) {
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.name = "cam";
        h264_ratecontrol_update_rate(&rc, 0.0333f, 0, false, 0);  // 64000 bit/s
        h264_ratecontrol_start_frame(&rc, 176, 144, true, false, 0, false, 11);
        h264_ratecontrol_start_slice(&rc, 4, 50);
        float qp = 0;
        for (int block = 0; block < rc.num_blocks; ++block) {
            ASSERT_TRUE(h264_ratecontrol_block_done(&rc, 11, c.bits_per_block, 42, &qp));
        }
        testing::internal::CaptureStdout();
        h264_ratecontrol_end_frame(&rc);
        const std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(out);
        if (c.printed) {
            EXPECT_EQ(out.rfind("cam rc: large frame 703.125000 ms (targ ", 0), 0u);
            EXPECT_NE(out.find("tot 45000.000000 l 0 nf 1 bl 9) aqp "), std::string::npos);
            EXPECT_NE(out.find(" init 42.000000 r 4.000000->50.000000\n"), std::string::npos);
        } else {
            EXPECT_EQ(out, "");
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
