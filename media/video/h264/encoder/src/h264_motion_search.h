// Motion of a P macroblock against the picture coder's one reference: the
// vector predictions, the search for the 16x16 vector and the decision to
// split the macroblock into 16x8, 8x16 or 8x8 partitions. Vectors are in
// quarter samples. The coder's thread.
#pragma once

#include <cstdint>

#include "media/video/h264/encoder/src/h264_picture_state.h"
#include "media/video/h264/encoder/src/h264_subpel_window.h"

namespace H264Enc {

// The prediction of a 16x16 partition's vector (reference 0) from the
// macroblocks around the current one (MbContext::around).
Mv predictMv(const MbState* const* around);
// The P_Skip vector: zero when the left or upper macroblock is missing or
// has the zero vector, else the 16x16 prediction.
Mv predictSkipMv(const MbState* const* around);

// The 16x16 vector of least cost (sum of absolute differences plus lambda x
// the vector difference's bits against pred), with that cost in
// *best_cost. Builds the half-sample window around the whole-sample vector
// in *window (window->full null when the reference has no room for it).
Mv searchMotion(const MbContext& m, Mv pred, uint32_t* best_cost, SubpelWindow* window);

struct PartitionChoice {
    int partition = kPart16x16;
    Mv mv4[4];  // by quadrant
    Mv mvd[4];  // by partition in coding order
    uint32_t cost = UINT32_MAX;
};

// Splits the macroblock into 16x8, 8x16 or 8x8 partitions when that costs
// less than the 16x16 vector mv (at cost16): the best split, or kPart16x16
// with mv.
PartitionChoice decidePartitions(const MbContext& m, const SubpelWindow* window, Mv mv, Mv pred,
                                 Mv skip_mv, uint32_t cost16);

}  // namespace H264Enc
