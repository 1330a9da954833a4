// The per-block arithmetic of the H.264 encoder, decoders and deblocking
// filter, reached through one process-wide table of ten slots. Each slot holds
// a plain, an SSE2 or SSSE3, or a kit form; the choice is made once per
// process, on the first H.264 allocation (h264_block_allocator.h), from the
// processor's features and the kit preference installed beforehand. All forms
// of a slot give the same integers (the kit forms within the differences
// their adapters document).
//
// Threads: h264_dsp() may be called from any thread; the table it answers is
// complete and never changes afterwards. The slots keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;
struct h264_deblock_context;

// Blocks are 16 signed 16-bit values in raster order, stored back to back.
typedef void (*h264_inverse_transform_fn)(int16_t* blocks, int count);
// Quad results of four candidates: out[4 c .. 4 c + 3] for candidate c.
typedef void (*h264_sad_16x16_x4_fn)(const uint8_t* const refs[4], int ref_stride,
                                     const uint8_t* src, int src_stride, uint32_t out[16]);
// refs: 16 entries, each a YUV 4:2:0 surface with margin or null. False (and
// a block of 128) when the motion word names an empty entry.
typedef bool (*h264_mc_luma_fn)(videosurface* const refs[16], int x, int y, uint32_t motion,
                                uint8_t* dst, int dst_stride, int width, int height);
typedef bool (*h264_mc_chroma_fn)(videosurface* const refs[16], int x, int y, uint32_t motion,
                                  uint8_t* dst_u, uint8_t* dst_v, int dst_stride, int width,
                                  int height);
// Dequantises, inverse transforms and adds the coded blocks (one per set bit
// of the 16-bit mask, bit 15 - k for block k) to the prediction in dst. The
// blocks are changed in place.
typedef void (*h264_reconstruct_luma_fn)(uint8_t* dst, int stride, int16_t* blocks, uint32_t mask,
                                         int qp);
typedef void (*h264_intra_16x16_fn)(uint8_t* dst, int stride, int mode, bool left, bool top,
                                    bool top_left);
// True when the mode needed a neighbour that is not available.
typedef bool (*h264_intra_4x4_fn)(uint8_t* dst, int stride, int mode, bool left, bool top,
                                  bool top_left, bool top_right);
// Quantises the blocks of an n-bit mask; answers the mask of blocks left
// with a non-zero level.
typedef uint32_t (*h264_quantise_fn)(int16_t* blocks, int mask_bits, const uint16_t scale[16],
                                     uint32_t rounding, int shift, uint32_t mask, bool compact);
typedef void (*h264_deblock_fn)(h264_deblock_context* context, const uint32_t* records,
                                size_t words);

struct h264_dsp_table {
    h264_inverse_transform_fn inverse_transform_4x4;  // 0
    h264_sad_16x16_x4_fn sad_16x16_x4;                // 1
    h264_mc_luma_fn mc_luma;                          // 2
    h264_mc_chroma_fn mc_chroma;                      // 3
    h264_reconstruct_luma_fn reconstruct_luma_4x4;    // 4
    h264_intra_16x16_fn intra_pred_16x16;             // 5
    h264_intra_4x4_fn intra_pred_4x4;                 // 6
    h264_quantise_fn quantise_4x4;                    // 7
    h264_deblock_fn deblock_luma_edges;               // 8
    h264_deblock_fn deblock_chroma_edges;             // 9
};

// What the kit glue offers: its preference and its forms of slots 2, 4, 5,
// 6, 8 and 9 (a null entry keeps the own form).
struct h264_dsp_kit_slots {
    bool preferred;
    h264_mc_luma_fn mc_luma;
    h264_reconstruct_luma_fn reconstruct_luma_4x4;
    h264_intra_16x16_fn intra_pred_16x16;
    h264_intra_4x4_fn intra_pred_4x4;
    h264_deblock_fn deblock_luma_edges;
    h264_deblock_fn deblock_chroma_edges;
};

// The kit glue's start-up hands its slots over here, before the first H.264
// allocation; the record is copied. Later calls, and calls after the table
// was made, change nothing (false).
[[nodiscard]] bool h264_dsp_install_kit(const h264_dsp_kit_slots* kit);

// The table, made on first use (through h264_block_allocator_init). Any thread.
const h264_dsp_table& h264_dsp();

// Fills the table from the given processor feature flags (CPU_FEATURE_*)
// and kit record (null: none): the one-time start-up's rule, open to tests
// that force each variant.
void h264_dsp_fill(h264_dsp_table* table, uint32_t cpu_flags, const h264_dsp_kit_slots* kit);
// The plain forms of slots 2, 4, 5 and 6.
void h264_dsp_init_plain(h264_dsp_table* table);
