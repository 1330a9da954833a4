// The stage loop of the video tests: encoder stage -> RTP sender -> network
// emulator with loss -> decoder stage, for the codecs of both stages;
// pictures carry their frame number in a row of blocks so that the
// receiver can tell which frame it got. The CI cases use small pictures
// (video_stage_loop_test.cpp); the full-size ones are conformance runs
// (conformance/video_stage_loop_conformance_test.cpp).
#pragma once

#include <cstdint>

namespace VideoStageLoopTest {

// One run of the loop: codec, picture size, bit rate, frames, the lowest
// PSNR a shown picture may have, and the loss in packets per thousand.
struct LoopCase {
    const char* codec;
    int width, height;
    uint32_t bitRate;
    int frames;
    float minPsnr;
    int lossPerMille;
};

// Runs the loop at the case's loss; the codes must rise (gaps only where
// frames were lost, none without loss) and every picture shown must match
// its source.
void checkLoop(const LoopCase& c);

}  // namespace VideoStageLoopTest
