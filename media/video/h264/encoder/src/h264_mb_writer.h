// The syntax the picture coder writes: the CAVLC macroblock layer (the
// CABAC one is cabacWriteMacroblock), the slice header and end, the
// parameter sets, and the Annex B units of the picture in the coder's
// output. The coder's thread.
#pragma once

#include "media/media_common/bitstream.h"
#include "media/video/h264/encoder/src/h264_picture_state.h"

namespace H264Enc {

// The macroblock's decision d into w (CAVLC; skipped macroblocks only count
// into the skip run) or the CABAC coder, and its record st for the
// macroblocks after it; counts it in the picture's statistics.
void writeMacroblock(const MbContext& m, MbState* st, const MbDecision& d, bitstream_writer* w);

// The mask of frame_num in the coder's stream flavour.
int frameNumMask(const h264_picture_coder* c);

void writeSliceHeader(h264_picture_coder* c, int first_mb, bitstream_writer* w);

// Ends the slice's data and hands it to the output as one NAL unit; false
// when the slice or the output overflowed.
bool finishSlice(h264_picture_coder* c, bitstream_writer* w);

// The SPS and PPS into the output; false when the output is full.
bool writeParameterSets(h264_picture_coder* c);

// A picture that repeats the reference: one non-reference P slice of
// skipped macroblocks, as the whole output; false when it did not fit.
bool writeSkippedPicture(h264_picture_coder* c);

}  // namespace H264Enc
