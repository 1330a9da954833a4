// The residual path on 4x4 blocks of 16-bit coefficients: extraction with a
// per-block SAD threshold, forward and inverse core transforms, Hadamard
// transforms of DC values, dequantisation, quantisation and the addition of
// reconstructed residuals with clipping.
//
// A block is 16 int16_t in raster order (4 row + column), 16-byte aligned;
// routines with a count work on blocks stored back to back. Block k (0..15)
// of a macroblock lies at x = 8 (k >> 2 & 1) + 4 (k & 1), y = 8 (k >> 3 & 1)
// + 4 (k >> 1 & 1); a coded mask has bit 15 - k for block k and a coded
// array holds the set blocks in that order. Arithmetic wraps to 16 bits
// where the blocks hold it (defined, never an overflow). Any thread; no state.
#pragma once

#include <cstdint>

// normAdjust4x4 by QP mod 6, raster order.
extern const uint8_t h264_dequant_table[6][16];

// Low 16 bits: coded mask; bits 16-31: one more than the scan index of the
// last coded block (0 when none). threshold is compared as a signed 16-bit value.
uint64_t h264_residual_16x16_masked(const uint8_t* src, int src_stride, const uint8_t* pred,
                                    int pred_stride, int16_t* out, int threshold);
// The chroma quarter mask: bit 3 top-left, 2 top-right, 1 bottom-left, 0 bottom-right.
int h264_residual_8x8_masked(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride,
                             int16_t* out, int threshold);
void h264_residual_4x4(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride,
                       int16_t* out);

void h264_forward_transform_4x4(int16_t* blocks, int count);
// Slot 0 (the shipped form is SSE2): without the final (x + 32) >> 6.
void h264_inverse_transform_4x4(int16_t* blocks, int count);
void h264_inverse_transform_4x4_plain(int16_t* blocks, int count);
void h264_hadamard_4x4(int16_t* block);
void h264_hadamard_4x4_half(int16_t* block);
// U four then V four, each c0 c1 / c2 c3.
void h264_hadamard_2x2_pair_half(int16_t values[8]);
void h264_dc_fill_4x4(int16_t* blocks, int count);
// value x row[i] << shift, low 16 bits kept; shift is limited to 0..15.
void h264_dequant_4x4(int16_t* blocks, int count, const uint8_t row[16], int shift);

// Slot 4, plain form. A QP outside 0..51 is clipped into it.
void h264_reconstruct_luma_4x4(uint8_t* dst, int stride, int16_t* blocks, uint32_t mask, int qp);
// Slot 7, plain form: the blocks of the mask_bits-bit mask (1..32), each level
// ((rounding + scale[j] |w|) >> shift) with w's sign (32-bit unsigned
// arithmetic, shift limited to 0..31, saturated to 32767); with compact the
// blocks left all zero drop out of the array. Answers the non-zero blocks' bits.
uint32_t h264_quantise_4x4(int16_t* blocks, int mask_bits, const uint16_t scale[16],
                           uint32_t rounding, int shift, uint32_t mask, bool compact);

// sample + ((value + 32) >> 6), clipped to 0..255.
void h264_add_residual_4x4(uint8_t* dst, int stride, const int16_t* block);
// Four blocks: top-left, top-right, bottom-left, bottom-right.
void h264_add_residual_8x8(uint8_t* dst, int stride, const int16_t* blocks);
