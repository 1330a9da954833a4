// The kit forms of the H.264 DSP slots 2, 4, 5, 6, 8 and 9 (h264_dsp.h) and
// the adapters through which the deblocking slots reach the kit's edge
// filters. The kit's H.264 primitives are stand-ins built on our own
// routines behind the parameter shapes the adapters pass; every form gives
// the samples of the plain form, except where noted:
//   - ipp_h264_intra_pred_4x4 never reports a mode that needed unavailable
//     neighbours (always false);
//   - the edge filters take bS 4 on any quarter as the strong filter, as
//     the standard does, where the plain form keeps the strong filter for
//     edges with bS 4 on all four quarters (the only bS 4 edges the
//     deblocking queue writes).
// The table's one-time start-up (h264_dsp.cpp) takes these forms when the
// kit glue's start-up preferred the kit (media/kernels/ipp/ipp_stuff.h).
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct h264_deblock_context;
struct h264_dsp_kit_slots;
struct videosurface;

// Slot 2. False with a block of 128 when the motion word names an empty
// reference entry.
bool ipp_h264_mc_luma(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                      int dst_stride, int width, int height);
void ipp_h264_fill_block(uint8_t* dst, int stride, int width, int height, uint8_t value);
// Slot 4: the coded blocks from bit 15 down, 16 coefficients each.
void ipp_h264_reconstruct_luma_4x4(uint8_t* dst, int stride, int16_t* blocks, uint32_t mask,
                                   int qp);
// Slots 5 and 6.
void ipp_h264_intra_pred_16x16(uint8_t* dst, int stride, int mode, bool left, bool top,
                               bool top_left);
bool ipp_h264_intra_pred_4x4(uint8_t* dst, int stride, int mode, bool left, bool top, bool top_left,
                             bool top_right);

// Deblocking adapters: one macroblock, record words as the deblocking
// filter writes them (h264_deblock_filters.h); offsets are FilterOffsetA
// and FilterOffsetB (twice the slice header's halves).
void ipp_h264_deblock_luma_mb(uint8_t* mb, int stride, uint32_t qp_word,
                              const uint32_t strengths[4], int offset_a, int offset_b);
void ipp_h264_deblock_luma_mb_outer(uint8_t* mb, int stride, uint32_t qp_word, uint32_t strength,
                                    int offset_a, int offset_b);
// strength_inner: the word of the edge 4 chroma samples in, or 0.
void ipp_h264_deblock_chroma_mb(uint8_t* u, uint8_t* v, int stride, uint32_t qp_word,
                                uint32_t strength_outer, uint32_t strength_inner, int offset_a,
                                int offset_b);

// Kit forms of slots 8 and 9: the records of one queued row through the
// adapters above. Records outside the context's picture are skipped.
void h264_deblock_luma_edges_kit(h264_deblock_context* context, const uint32_t* records,
                                 size_t words);
void h264_deblock_chroma_edges_kit(h264_deblock_context* context, const uint32_t* records,
                                   size_t words);

// The record of the kit forms above with the preference.
void ipp_h264_kit_slots(bool preferred, h264_dsp_kit_slots* out);
// Hands the kit forms and the preference to the H.264 DSP table (before the
// first H.264 allocation; later calls change nothing). False when refused.
[[nodiscard]] bool ipp_h264_install(bool preferred);
