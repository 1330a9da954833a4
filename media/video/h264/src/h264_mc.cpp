// Luma six-tap and chroma bilinear interpolation (H.264 8.4.2.2), plain forms.
#include "media/video/h264/h264_mc.h"

#include <algorithm>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_dsp.h"
#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

// Bounds the stack arrays of the centre kernels, so sizes must pass valid_block before a kernel
// runs.
constexpr int kMaxBlock = 16;
// Rows of horizontal intermediates a centre kernel needs: height + 5.
constexpr int kTapRows = kMaxBlock + 5;

uint8_t clip255(int v) {
    return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}

// The weights add up to 32, so one pass is normalised by a shift of 5 and two passes by a shift of
// 10.
int tap6(int e, int f, int g, int h, int i, int j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// Unrounded half sample between p[0] and p[step].
int half_raw(const uint8_t* p, int step) {
    // A step of 1 filters along a row and a step of the stride filters down a column. Two samples
    // before p and three after it must be readable.
    return tap6(p[-2 * step], p[-step], p[0], p[step], p[2 * step], p[3 * step]);
}

// The outer taps are negative, so a raw value can fall below 0 or exceed 255 after the shift and
// needs the clip. An edge 0, 0, 0, 255, 255, 255 gives raw 4080, and (4080 + 16) >> 5 = 128.
uint8_t round_half(int raw) {
    return clip255((raw + 16) >> 5);
}

uint8_t avg(int u, int v) {
    return static_cast<uint8_t>((u + v + 1) >> 1);
}

// The two unnamed parameters are the phase, kept so that each kernel fits the one function type of
// h264_luma_kernels.
void luma_copy(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width, int height,
               int, int) {
    for (int r = 0; r < height; ++r) {
        memcpy(dst + r * dst_stride, src + r * stride, static_cast<size_t>(width));
    }
}

void luma_half_h(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width,
                 int height, int, int) {
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + r * stride;
        for (int c = 0; c < width; ++c) {
            dst[r * dst_stride + c] = round_half(half_raw(s + c, 1));
        }
    }
}

// Filters down the columns, so it reads from two rows above the block to three rows below its
// last.
void luma_half_v(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width,
                 int height, int, int) {
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + r * stride;
        for (int c = 0; c < width; ++c) {
            dst[r * dst_stride + c] = round_half(half_raw(s + c, stride));
        }
    }
}

void luma_quarter_h(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width,
                    int height, int fx, int) {
    // The half sample is averaged with the whole sample nearer to the wanted position: s[c] for
    // phase 1, s[c + 1] for phase 3.
    int near = fx == 3 ? 1 : 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + r * stride;
        for (int c = 0; c < width; ++c) {
            dst[r * dst_stride + c] = avg(round_half(half_raw(s + c, 1)), s[c + near]);
        }
    }
}

void luma_quarter_v(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width,
                    int height, int, int fy) {
    // The same choice in the vertical direction, where the nearer whole sample for phase 3 is one
    // row down.
    int near = fy == 3 ? stride : 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + r * stride;
        for (int c = 0; c < width; ++c) {
            dst[r * dst_stride + c] = avg(round_half(half_raw(s + c, stride)), s[c + near]);
        }
    }
}

void luma_quarter_diag(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width,
                       int height, int fx, int fy) {
    // Both phases are odd here. The result averages a horizontal half sample from the nearer row
    // with a vertical one from the nearer column: fx 3, fy 1 takes b from the current row and h
    // from the column to the right.
    const uint8_t* row_b = src + (fy == 3 ? stride : 0);
    const uint8_t* col_h = src + (fx == 3 ? 1 : 0);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            int b = round_half(half_raw(row_b + r * stride + c, 1));
            int h = round_half(half_raw(col_h + r * stride + c, stride));
            dst[r * dst_stride + c] = avg(b, h);
        }
    }
}

// j from the horizontal intermediates of rows -2 .. height + 2, optionally
// averaged with b of row y (fy 1) or y + 1 (fy 3).
void luma_centre_hv(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width,
                    int height, int, int fy) {
    // Holds unrounded values, which lie in -2550..10710 for 8-bit input and so fit in int16_t. Row
    // r of mid comes from source row r - 2.
    int16_t mid[kTapRows][kMaxBlock];
    for (int r = 0; r < height + 5; ++r) {
        const uint8_t* s = src + (r - 2) * stride;
        for (int c = 0; c < width; ++c) {
            mid[r][c] = static_cast<int16_t>(half_raw(s + c, 1));
        }
    }
    // Because of that offset of two, mid[r + 2] belongs to the current row and mid[r + 3] to the
    // one below.
    int b_row = fy == 3 ? 3 : 2;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The second pass can reach 475320, far past 16 bits, so it is computed in int.
            int j1 = tap6(mid[r][c], mid[r + 1][c], mid[r + 2][c], mid[r + 3][c], mid[r + 4][c],
                          mid[r + 5][c]);
            // Rounding happens once, after both passes. Their combined gain is 32 * 32 = 1024,
            // hence the shift by 10; rounding the intermediates first would change the samples.
            uint8_t j = clip255((j1 + 512) >> 10);
            dst[r * dst_stride + c] = fy == 2 ? j : avg(j, round_half(mid[r + b_row][c]));
        }
    }
}

// j from the vertical intermediates of columns -2 .. width + 2, averaged
// with h of column x (fx 1) or x + 1 (fx 3).
void luma_centre_vh(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int width,
                    int height, int fx, int) {
    // Here the longer dimension is horizontal: each row keeps width + 5 columns, and entry c comes
    // from source column c - 2.
    int16_t mid[kMaxBlock][kTapRows];
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + r * stride;
        for (int c = 0; c < width + 5; ++c) {
            mid[r][c] = static_cast<int16_t>(half_raw(s + c - 2, stride));
        }
    }
    // Entry c + 2 is the vertical half sample of the current column and c + 3 that of the next,
    // matching the column offset of mid.
    int h_col = fx == 3 ? 3 : 2;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int16_t* m = &mid[r][c];
            int j1 = tap6(m[0], m[1], m[2], m[3], m[4], m[5]);
            uint8_t j = clip255((j1 + 512) >> 10);
            dst[r * dst_stride + c] = avg(j, round_half(mid[r][c + h_col]));
        }
    }
}

// The block's first sample position: wanted, moved as little as needed for
// the reads (before samples ahead of the block, after behind its last) to
// stay inside [-margin, extent + margin). False when the plane cannot hold
// the block at all.
bool clamp_position(int64_t wanted, int extent, int margin, int block, int before, int after,
                    int* pos) {
    // With extent 64, margin 32, block 16, before 2 and after 3, the limits are -30 and 77. At 77
    // the last read is 77 + 15 + 3 = 95, the final sample inside the margin, and a wanted position
    // of 200 becomes 77.
    int lo = -margin + before;
    int hi = extent + margin - after - block;
    if (lo > hi) {
        return false;
    }
    *pos = static_cast<int>(std::min<int64_t>(hi, std::max<int64_t>(lo, wanted)));
    return true;
}

bool valid_block(int width, int height, int limit) {
    return width >= 1 && height >= 1 && width <= limit && height <= limit;
}

// Rounds up to a multiple of 16, so 1080 becomes 1088 and the padded rows count as part of the
// plane when positions are limited.
int aligned16(int v) {
    return (v + 15) & ~15;
}

// Gives null for a missing list, an empty entry, another pixel format or an absent plane, which
// callers turn into a grey block. m.ref indexes the list directly, so it has to lie in 0..15.
const videosurface* reference_of(videosurface* const refs[16], const h264_motion& m) {
    const videosurface* s = refs ? refs[m.ref] : nullptr;
    if (!s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || !s->y || !s->u || !s->v) {
        return nullptr;
    }
    return s;
}

}  // namespace

// Indexed by 4 * fy + fx, so each line is one vertical phase. fx 2 with any nonzero fy uses the
// horizontal-first centre kernel, and fy 2 with odd fx the vertical-first one; entry 9, for
// example, is fy 2, fx 1.
const h264_luma_kernel h264_luma_kernels[16] = {
    luma_copy,      luma_quarter_h,    luma_half_h,    luma_quarter_h,
    luma_quarter_v, luma_quarter_diag, luma_centre_hv, luma_quarter_diag,
    luma_half_v,    luma_centre_vh,    luma_centre_hv, luma_centre_vh,
    luma_quarter_v, luma_quarter_diag, luma_centre_hv, luma_quarter_diag,
};

// A size outside 1..16 is ignored and dst stays unchanged. The caller must make sure the filter's
// border samples around src are readable, as h264_mc_luma_prepare does.
void h264_luma_interpolate(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                           int width, int height, int fx, int fy) {
    if (valid_block(width, height, kMaxBlock)) {
        h264_luma_kernels[4 * (fy & 3) + (fx & 3)](src, src_stride, dst, dst_stride, width, height,
                                                   fx & 3, fy & 3);
    }
}

// Does the work that comes before filtering, so different filter implementations can share it. On
// true, out is filled and dst is not yet written. False has two meanings for dst: untouched for a
// bad size, filled with 128 when the reference is unusable or too small.
bool h264_mc_luma_prepare(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                          int dst_stride, int width, int height, h264_luma_source* out) {
    if (!valid_block(width, height, kMaxBlock)) {
        return false;
    }
    h264_motion m = h264_motion_unpack(motion);
    const videosurface* s = reference_of(refs, m);
    int px = 0;
    int py = 0;
    // Six taps: two samples before the block, three after its last.
    if (!s ||
        !clamp_position(int64_t{x} + (m.mvx >> 2), aligned16(s->width), s->margin, width, 2, 3,
                        &px) ||
        !clamp_position(int64_t{y} + (m.mvy >> 2), aligned16(s->height), s->margin, height, 2, 3,
                        &py)) {
        h264_fill_block(dst, dst_stride, width, height, 128);
        return false;
    }
    // py may be negative, pointing into the margin above the picture, so the offset is formed as a
    // signed value wide enough for a pointer.
    out->src = s->y + static_cast<ptrdiff_t>(py) * s->stride_y + px;
    out->stride = s->stride_y;
    // The vector is in quarter samples and splits into a floor and a fraction of 0..3, also when
    // negative: -5 gives -2 and 3, which is -2 + 3/4 = -1.25. The fraction is kept even if the
    // whole position was clamped.
    out->fx = m.mvx & 3;
    out->fy = m.mvy & 3;
    return true;
}

bool h264_mc_luma(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                  int dst_stride, int width, int height) {
    h264_luma_source l;
    if (!h264_mc_luma_prepare(refs, x, y, motion, dst, dst_stride, width, height, &l)) {
        return false;
    }
    h264_luma_interpolate(l.src, l.stride, dst, dst_stride, width, height, l.fx, l.fy);
    return true;
}

// Each output blends a 2 x 2 group of samples. The column to the right and the row below are read
// even when their weight is 0, so they must be readable for dx or dy of 0 too.
void h264_chroma_interpolate(const uint8_t* src, int stride, uint8_t* dst, int dst_stride,
                             int width, int height, int dx, int dy) {
    // The four weights add up to 64, matching the rounding 32 and the shift by 6. For dx 2 and dy
    // 4 they are 24, 8, 24 and 8.
    int wa = (8 - dx) * (8 - dy);
    int wb = dx * (8 - dy);
    int wc = (8 - dx) * dy;
    int wd = dx * dy;
    for (int r = 0; r < height; ++r) {
        const uint8_t* a = src + r * stride;
        const uint8_t* c = a + stride;
        for (int i = 0; i < width; ++i) {
            dst[r * dst_stride + i] = static_cast<uint8_t>(
                (wa * a[i] + wb * a[i + 1] + wc * c[i] + wd * c[i + 1] + 32) >> 6);
        }
    }
}

namespace {

// Where both chroma forms agree: the plane positions, or false for a grey block.
bool chroma_source(videosurface* const refs[16], int x, int y, uint32_t motion, int width,
                   int height, const uint8_t** u, const uint8_t** v, int* stride, int* dx,
                   int* dy) {
    h264_motion m = h264_motion_unpack(motion);
    const videosurface* s = reference_of(refs, m);
    int cx = 0;
    int cy = 0;
    // Chroma planes have half the luma size in each direction, so the margin is halved as well.
    // The test on s is needed because the null check comes later.
    int margin = s ? s->margin / 2 : 0;
    if (!s ||
        !clamp_position(int64_t{x >> 1} + (m.mvx >> 3), aligned16(s->width) / 2, margin, width, 0,
                        1, &cx) ||
        !clamp_position(int64_t{y >> 1} + (m.mvy >> 3), aligned16(s->height) / 2, margin, height, 0,
                        1, &cy)) {
        return false;
    }
    // One offset serves both chroma planes, since they share stride_uv. The luma quarter-sample
    // vector counts eighths of a chroma sample, hence the shift by 3 and mask of 7: 13 gives 1 and
    // 5/8.
    ptrdiff_t offset = static_cast<ptrdiff_t>(cy) * s->stride_uv + cx;
    *u = s->u + offset;
    *v = s->v + offset;
    *stride = s->stride_uv;
    *dx = m.mvx & 7;
    *dy = m.mvy & 7;
    return true;
}

}  // namespace

// Sizes are in chroma samples, at most 8 each way, while x and y are luma positions. A rejected
// size leaves both outputs alone; a source that cannot be used fills both with 128.
bool h264_mc_chroma_prepare(videosurface* const refs[16], int x, int y, uint32_t motion,
                            uint8_t* dst_u, uint8_t* dst_v, int dst_stride, int width, int height,
                            h264_chroma_source* out) {
    if (!valid_block(width, height, kMaxBlock / 2)) {
        return false;
    }
    if (!chroma_source(refs, x, y, motion, width, height, &out->u, &out->v, &out->stride, &out->dx,
                       &out->dy)) {
        h264_fill_block(dst_u, dst_stride, width, height, 128);
        h264_fill_block(dst_v, dst_stride, width, height, 128);
        return false;
    }
    return true;
}

bool h264_mc_chroma(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst_u,
                    uint8_t* dst_v, int dst_stride, int width, int height) {
    h264_chroma_source c;
    if (!h264_mc_chroma_prepare(refs, x, y, motion, dst_u, dst_v, dst_stride, width, height, &c)) {
        return false;
    }
    // Both planes use the same fractions, and the outputs share one stride.
    h264_chroma_interpolate(c.u, c.stride, dst_u, dst_stride, width, height, c.dx, c.dy);
    h264_chroma_interpolate(c.v, c.stride, dst_v, dst_stride, width, height, c.dx, c.dy);
    return true;
}

// A negative width counts as 0, because converting it to size_t would give a huge length. A height
// of 0 or less writes nothing.
void h264_fill_block(uint8_t* dst, int stride, int width, int height, uint8_t value) {
    for (int r = 0; r < height; ++r) {
        memset(dst + static_cast<ptrdiff_t>(r) * stride, value,
               static_cast<size_t>(std::max(0, width)));
    }
}
