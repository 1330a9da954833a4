// The picture coder's walk over a picture: the source made readable, the
// slices coded macroblock by macroblock (decision, then writer) in batches
// that report their bits to the rate control, and the in-loop filter run a
// row behind the coding. Intra prediction reads unfiltered samples of the
// row above and the left macroblock, and filtering row r changes only rows r
// and r - 1, so row r is handed over once row r + 1 is coded for good (a
// slice's rewind takes back only its macroblock being coded). A reference
// picture's margins are extended a row behind the filter, while its rows
// are still in the cache. The coder's thread.
#pragma once

#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/src/h264_picture_state.h"

namespace H264Enc {

// Makes the source macroblocks readable: each macroblock row is read from
// the caller's planes where they hold whole rows of whole macroblocks with
// the coder's strides (when `direct` allows it), else from the coder's copy
// padded to whole macroblocks (src_base: the plane each macroblock row is
// read from, at the same offsets in both).
void copySource(h264_picture_coder* c, const h264_yuv_planes* in, bool direct = false);

// Opens the picture's loop filter; no row is finished yet.
void startRows(h264_picture_coder* c);

// Codes the picture's slices into the output; false when the picture could
// not be coded.
bool codeSlices(h264_picture_coder* c);

// Finishes the rows left once all the picture's slices are coded.
void finishPicture(h264_picture_coder* c);

}  // namespace H264Enc
