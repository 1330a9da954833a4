// Sums of absolute differences for the encoder's motion search and mode
// decision. The source block is 16 rows of 16 samples, 16-byte aligned, with
// a stride that is a multiple of 16; reference reads may be unaligned.
// Quad result: the SADs of the 8x8 quarters in the order rows 8-15 columns
// 0-7, rows 8-15 columns 8-15, rows 0-7 columns 0-7, rows 0-7 columns 8-15.
// Any thread; no state. The shipped forms use SSE2; the _plain forms compute
// the same integers and exist for comparison.
#pragma once

#include <cstdint>

// Quad result at the reference displaced by (fx / 4, fy / 4), fx and fy in
// 0..3 (other values are taken modulo 4), with the averaged interpolation
// used for ranking: reads rows 0..16 and columns 0..16 of the reference.
void h264_sad_subpel_16x16(const uint8_t* ref, int ref_stride, const uint8_t* src, int src_stride,
                           int fx, int fy, uint32_t out[4]);
typedef void (*h264_sad_phase_fn)(const uint8_t* ref, int ref_stride, const uint8_t* src,
                                  int src_stride, uint32_t out[4]);
// By index fx + 4 fy.
extern const h264_sad_phase_fn h264_sad_subpel_phase[16];

// Slot 1: the quad results of four candidates, out[4 c ..] for candidate c.
void h264_sad_16x16_x4(const uint8_t* const refs[4], int ref_stride, const uint8_t* src,
                       int src_stride, uint32_t out[16]);
int h264_sad_4x4(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride);
int h264_sad_8x8(const uint8_t* pred, int pred_stride, const uint8_t* src, int src_stride);

void h264_sad_subpel_16x16_plain(const uint8_t* ref, int ref_stride, const uint8_t* src,
                                 int src_stride, int fx, int fy, uint32_t out[4]);
void h264_sad_16x16_x4_plain(const uint8_t* const refs[4], int ref_stride, const uint8_t* src,
                             int src_stride, uint32_t out[16]);
