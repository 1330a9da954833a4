// The stage loop (video_stage_loop_support.h) at the sizes CI runs: small
// pictures, few frames. The full-size runs are conformance tests
// (conformance/video_stage_loop_conformance_test.cpp, label conformance).
#include <gtest/gtest.h>

#include "media/video/video_decoder/tests/video_stage_loop_support.h"

using VideoStageLoopTest::checkLoop;

TEST(VideoStageLoop, DocvAtQuality75) {
    for (int loss : {20, 0}) {
        SCOPED_TRACE(loss);
        checkLoop({"docv", 640, 360, 4000000, 32, 30.0f, loss});
    }
}

// The far encoder learns the decoder's capabilities through the hello; the
// decoder then holds its last good picture while out of sync and asks for
// a refresh, so no picture predicted from a lost one is shown. The decoder
// takes discardable pictures, so the encoder alternates reference and
// discardable pictures, each kind with its own share of the bits.
TEST(VideoStageLoop, H264At360pAndOneMegabit) {
    for (int loss : {20, 0}) {
        SCOPED_TRACE(loss);
        checkLoop({"h264", 640, 360, 1000000, 24, 32.0f, loss});
    }
}
