// Intra macroblocks of the picture coder: the choice of the Intra 16x16
// mode, and the coding of an intra macroblock (Intra 16x16 or Intra 4x4,
// whichever costs less, with its chroma) into the picture. The coder's
// thread.
#pragma once

#include <cstdint>

#include "media/video/h264/encoder/src/h264_picture_state.h"

namespace H264Enc {

// The cheapest Intra 16x16 mode by sum of absolute differences, in *mode,
// and its cost: exact when below `bound`, else any cost of at least it (a
// mode at or above it is measured no further).
uint32_t chooseIntra16(const MbContext& m, int* mode, uint32_t bound = UINT32_MAX);

// Intra 16x16 against Intra 4x4 (whose blocks carry a bias of their extra
// header bits); the winner is left coded in the picture and in *d, and its
// cost answered. With the Intra 16x16 choice when the caller has made it
// (mode16 >= 0, cost16), else it is made here.
uint32_t codeIntra(const MbContext& m, MbDecision* d, int mode16 = -1, uint32_t cost16 = 0);

}  // namespace H264Enc
