// The decision of one macroblock of the picture coder: what it is coded as
// (P_Skip, inter with its vectors, Intra 16x16 or Intra 4x4) and its coding
// into the picture (prediction and reconstructed residual) and into the
// decision record the writers read. The coder's thread.
#pragma once

#include "media/video/h264/encoder/src/h264_picture_state.h"

namespace H264Enc {

void decide(const MbContext& m, MbDecision* d);

}  // namespace H264Enc
