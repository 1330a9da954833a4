// Intra prediction (H.264 8.3.1.2, 8.3.3, 8.3.4) written in place: dst is the
// block's place in the picture being built, whose neighbouring samples are
// read from there. Unavailable neighbours read as 128 where the rules below
// say so. Mode numbers are the standard's; a mode outside the range writes
// nothing. Any thread; no state.
#pragma once

#include <cstdint>

// Slot 5, plain form: 0 vertical, 1 horizontal, 2 DC, 3 plane.
void h264_intra_pred_16x16(uint8_t* dst, int stride, int mode, bool left, bool top, bool top_left);
// Slot 6, plain form: modes 0..8; true when the mode needed a neighbour that
// is not available (and for a mode outside the range).
bool h264_intra_pred_4x4(uint8_t* dst, int stride, int mode, bool left, bool top, bool top_left,
                         bool top_right);
// One 8x8 chroma plane: 0 DC, 1 horizontal, 2 vertical, 3 plane. top holds
// the eight samples above, top[-1] the top-left one; the left column is read
// from the picture.
void h264_intra_pred_chroma_8x8(uint8_t* dst, int stride, const uint8_t* top, int mode, bool left,
                                bool top_available);
// The SAD of the mode's prediction (written to dst) against source, or
// H264_INTRA_COST_UNAVAILABLE, writing nothing, when the mode's neighbours
// are not all available.
#define H264_INTRA_COST_UNAVAILABLE 0xFFFFFF
int h264_intra_chroma_cost(uint8_t* dst, int stride, const uint8_t* top, int mode, bool left,
                           bool top_available, bool top_left, const uint8_t* source,
                           int source_stride);
