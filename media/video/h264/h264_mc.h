// Motion compensation (slots 2 and 3 of h264_dsp.h) and the reading of the
// motion word. Reference surfaces are YUV 4:2:0 with margins extended
// (videosurface_extend_margins). A block whose reads would leave the margin
// is read at the nearest position inside it, which gives the same samples as
// the edge replication of the standard; a surface too small for that gives a
// grey block. So any motion word gives a defined block.
// Any thread; no state.
#pragma once

#include <cstdint>

struct videosurface;

// Motion word: bits 0-15 horizontal, 16-27 vertical (both signed, quarter
// luma samples), 28-31 reference index.
struct h264_motion {
    int mvx;
    int mvy;
    int ref;
};
inline h264_motion h264_motion_unpack(uint32_t motion) {
    h264_motion m;
    m.mvx = static_cast<int16_t>(motion & 0xFFFFu);
    // Bits 16-27 as a signed 12-bit value.
    int v = static_cast<int>((motion >> 16) & 0xFFFu);
    m.mvy = v >= 0x800 ? v - 0x1000 : v;
    m.ref = static_cast<int>(motion >> 28);
    return m;
}
inline uint32_t h264_motion_pack(int mvx, int mvy, int ref) {
    return (static_cast<uint32_t>(mvx) & 0xFFFFu) | ((static_cast<uint32_t>(mvy) & 0xFFFu) << 16) |
           ((static_cast<uint32_t>(ref) & 0xFu) << 28);
}

// Luma prediction of a width x height block (1..16 each) at picture
// position (x, y). False with a block of 128 when the entry is empty.
bool h264_mc_luma(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                  int dst_stride, int width, int height);
// Chroma prediction of both planes, width x height chroma samples (1..8
// each) for the luma position (x, y).
bool h264_mc_chroma(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst_u,
                    uint8_t* dst_v, int dst_stride, int width, int height);

// Sets a width x height block of bytes to value.
void h264_fill_block(uint8_t* dst, int stride, int width, int height, uint8_t value);

// One interpolation kernel: src at the integer sample, phase (fx, fy).
typedef void (*h264_luma_kernel)(const uint8_t* src, int stride, uint8_t* dst, int dst_stride,
                                 int width, int height, int fx, int fy);
// By index 4 fy + fx.
extern const h264_luma_kernel h264_luma_kernels[16];
// The kernel of phase (fx, fy) (each taken modulo 4) on a block of 1..16 by
// 1..16 (other sizes write nothing); src must have 2 samples before and 3
// after the block readable in both directions.
void h264_luma_interpolate(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                           int width, int height, int fx, int fy);

// The bilinear chroma interpolation of one plane (dx, dy in 0..7).
void h264_chroma_interpolate(const uint8_t* src, int stride, uint8_t* dst, int dst_stride,
                             int width, int height, int dx, int dy);
