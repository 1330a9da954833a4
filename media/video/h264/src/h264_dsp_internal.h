// Inside the module: the one-time table start-up and the SIMD forms the
// table picks from. Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/h264_dsp.h"

// The chroma planes' source of one block, shared by the chroma forms.
struct h264_chroma_source {
    const uint8_t* u;
    const uint8_t* v;
    int stride;
    int dx;
    int dy;
};
// False when the block is invalid or grey (both planes then filled with 128
// where the size is valid).
bool h264_mc_chroma_prepare(videosurface* const refs[16], int x, int y, uint32_t motion,
                            uint8_t* dst_u, uint8_t* dst_v, int dst_stride, int width, int height,
                            h264_chroma_source* out);

// The luma plane's source of one block (the integer sample position) and
// its quarter-sample phase.
struct h264_luma_source {
    const uint8_t* src;
    int stride;
    int fx;
    int fy;
};
// False when the block is invalid or grey (then filled with 128 where the
// size is valid).
bool h264_mc_luma_prepare(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                          int dst_stride, int width, int height, h264_luma_source* out);

// Fills the process-wide table (h264_block_allocator_init only).
void h264_dsp_init();

// SSE2 forms.
void h264_inverse_transform_4x4_sse2(int16_t* blocks, int count);
void h264_sad_16x16_x4_sse2(const uint8_t* const refs[4], int ref_stride, const uint8_t* src,
                            int src_stride, uint32_t out[16]);
// SSSE3 forms (run only where the processor reports SSSE3).
bool h264_mc_luma_ssse3(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                        int dst_stride, int width, int height);
bool h264_mc_chroma_ssse3(videosurface* const refs[16], int x, int y, uint32_t motion,
                          uint8_t* dst_u, uint8_t* dst_v, int dst_stride, int width, int height);
void h264_deblock_luma_edges_ssse3(h264_deblock_context* context, const uint32_t* records,
                                   size_t words);
void h264_deblock_chroma_edges_ssse3(h264_deblock_context* context, const uint32_t* records,
                                     size_t words);
// AVX2 forms (run only where the processor reports AVX2 and SSSE3).
void h264_deblock_luma_edges_avx2(h264_deblock_context* context, const uint32_t* records,
                                  size_t words);
void h264_deblock_chroma_edges_avx2(h264_deblock_context* context, const uint32_t* records,
                                    size_t words);
uint32_t h264_quantise_4x4_ssse3(int16_t* blocks, int mask_bits, const uint16_t scale[16],
                                 uint32_t rounding, int shift, uint32_t mask, bool compact);
