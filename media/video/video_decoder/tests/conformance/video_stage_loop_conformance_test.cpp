// The stage loop (video_stage_loop_support.h) at full size: 720p H.264 at
// the bit rate of a call. Too slow for the sanitizer builds of CI (the
// 360p case of video_stage_loop_test.cpp runs there), so label
// conformance, run by hand.
#include <gtest/gtest.h>

#include "media/video/video_decoder/tests/video_stage_loop_support.h"

using VideoStageLoopTest::checkLoop;

TEST(VideoStageLoopConformance, H264At720pAndOneAndAHalfMegabits) {
    for (int loss : {20, 0}) {
        SCOPED_TRACE(loss);
        checkLoop({"h264", 1280, 720, 1500000, 24, 32.0f, loss});
    }
}
