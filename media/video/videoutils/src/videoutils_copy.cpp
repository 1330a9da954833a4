// Clipped copies and blends between surfaces, whole-surface copies and the
// clipping of copy and fill rectangles.
#include <algorithm>
#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/src/videoutils_internal.h"
#include "media/video/videoutils/videoutils.h"
#include "media/video/videoutils/videoutils_rows.h"

namespace VideoUtils {

// Cuts a copy down to what lies inside the source, the destination and the optional clip. Whenever
// a left or top edge moves, the source and destination corners move by the same amount, so each
// remaining pixel keeps its partner. Returns false, with *out untouched, when nothing remains.
bool clip_copy(const videosurface* dst, const videosurface* src, video_coords dc, video_rect sr,
               const video_rect* clip, CopyWindow* out) {
    int dx = dc.x, dy = dc.y, sx = sr.x, sy = sr.y, w = sr.w, h = sr.h;
    // With sx = -4, w = 20 and dx = 10, the four missing source columns are cut: dx = 14, w = 16,
    // sx = 0.
    if (sx < 0) dx -= sx, w += sx, sx = 0;
    // Runs after the source fix and can only raise sx, so sx stays non-negative. For dx = -6, sx =
    // 0 and w = 16 the result is sx = 6, w = 10, dx = 0.
    if (dx < 0) sx -= dx, w += dx, dx = 0;
    // May turn w negative when the rectangle lies wholly outside; the test for an empty window
    // below catches that.
    w = std::min({w, src->width - sx, dst->width - dx});
    if (sy < 0) dy -= sy, h += sy, sy = 0;
    if (dy < 0) sy -= dy, h += dy, dy = 0;
    h = std::min({h, src->height - sy, dst->height - dy});
    if (clip) {
        // Columns left of the clip, or 0 when the copy already starts inside it. With clip->x = 20
        // and dx = 14, six columns go.
        int a = std::max(0, clip->x - dx);
        dx += a, sx += a, w -= a;
        // Uses the dx just moved, so it must follow the left-edge step.
        w = std::min(w, clip->x + clip->w - dx);
        int b = std::max(0, clip->y - dy);
        dy += b, sy += b, h -= b;
        h = std::min(h, clip->y + clip->h - dy);
    }
    if (w <= 0 || h <= 0) {
        return false;
    }
    VN_MEDIA_CHECK(sx >= 0 && sx + w <= src->width,
                   "src_rect->x>=0 && src_rect->x+src_rect->w<=src->width");
    VN_MEDIA_CHECK(sy >= 0 && sy + h <= src->height,
                   "src_rect->y>=0 && src_rect->y+src_rect->h<=src->height");
    VN_MEDIA_CHECK(
        !clip || (dx >= clip->x && dx + w <= clip->x + clip->w),
        "dst_coords->x>=dst_clip->x && dst_coords->x+src_rect->w<=dst_clip->x+dst_clip->w");
    VN_MEDIA_CHECK(
        !clip || (dy >= clip->y && dy + h <= clip->y + clip->h),
        "dst_coords->y>=dst_clip->y && dst_coords->y+src_rect->h<=dst_clip->y+dst_clip->h");
    // Tested on the clipped values, so a clip edge off the grid trips this even when the requested
    // rectangle was aligned. The planar and interleaved copies halve these values for chroma and
    // depend on it.
    int a = videosurface_alignment(dst);
    VN_MEDIA_CHECK(
        dx % a == 0 && dy % a == 0 && sx % a == 0 && sy % a == 0 && w % a == 0 && h % a == 0, "0");
    *out = CopyWindow{dx, dy, sx, sy, w, h};
    return true;
}

// The same clipping for a fill, with no source to keep in step: x = -3, w = 10 becomes x = 0, w =
// 7. Unlike clip_copy, it does not check alignment.
bool clip_fill(const videosurface* s, video_rect r, const video_rect* clip, FillWindow* out) {
    int x = r.x, y = r.y, w = r.w, h = r.h;
    if (x < 0) w += x, x = 0;
    w = std::min(w, s->width - x);
    if (y < 0) h += y, y = 0;
    h = std::min(h, s->height - y);
    if (clip) {
        int a = std::max(0, clip->x - x);
        x += a, w -= a;
        w = std::min(w, clip->x + clip->w - x);
        int b = std::max(0, clip->y - y);
        y += b, h -= b;
        h = std::min(h, clip->y + clip->h - y);
    }
    if (w <= 0 || h <= 0) {
        return false;
    }
    VN_MEDIA_CHECK(x >= 0 && x + w <= s->width,
                   "set_rect->x>=0 && set_rect->x+set_rect->w<=surf_width");
    VN_MEDIA_CHECK(y >= 0 && y + h <= s->height,
                   "set_rect->y>=0 && set_rect->y+set_rect->h<=surf_height");
    *out = FillWindow{x, y, w, h};
    return true;
}

// Brings alpha down to chroma resolution: one output for each 2 x 2 block, so both rows must hold
// 2 x count samples. It averages vertically, then horizontally, rounding halves up each time, so a
// block of 0, 0, 1, 0 gives 1 and not 0.
void chroma_alpha_row(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        int a = (row0[2 * i] + row1[2 * i] + 1) >> 1;
        int b = (row0[2 * i + 1] + row1[2 * i + 1] + 1) >> 1;
        out[i] = static_cast<uint8_t>((a + b + 1) >> 1);
    }
}

// Blends a source row over a destination that has alpha itself, updating colour p and alpha b in
// place. Source alpha 0 leaves both as they were, and 255 replaces them without arithmetic.
void alpha_over_alpha_row(uint8_t* p, uint8_t* b, const uint8_t* s, const uint8_t* alpha,
                          int count) {
    for (int i = 0; i < count; ++i) {
        int a = alpha[i];
        if (a == 255) {
            p[i] = s[i];
            b[i] = 255;
        } else if (a != 0) {
            // Combined coverage, scaled back to a byte; 65153 is 255 x 255 + 128. For b = 0, a =
            // 128 it gives 32768 >> 8 = 128. Since a is at least 1 here, c is at least 1 and the
            // division below cannot be by zero.
            int c = (65153 - (255 - b[i]) * (255 - a)) >> 8;
            // Each colour is weighted by its share of the coverage, then divided by the total.
            // With p = 100, b = 255, s = 200, a = 128, c is 254 and the value 150.
            int value = (p[i] * b[i] * (255 - a) + s[i] * a * 255) / (c * 255);
            // The shift rounds c down, so the quotient can pass 255: p = s = 255 in the case above
            // gives 256. Without the limit the cast would wrap it to 0.
            p[i] = static_cast<uint8_t>(std::min(255, value));
            b[i] = static_cast<uint8_t>(c);
        }
    }
}

}  // namespace VideoUtils

using namespace VideoUtils;

namespace {

// x is added unscaled, so it counts bytes; callers halve it themselves for the separate U and V
// planes.
uint8_t* row_of(uint8_t* plane, int stride, int row, int x) {
    return plane + static_cast<ptrdiff_t>(row) * stride + x;
}

// One chroma plane blended with per-sample alphas: the source's chroma alpha,
// and the destination's (computed afresh, then dropped) when it has alpha.
void blend_chroma_plane(videosurface* dst, videosurface* src, const CopyWindow& w, bool dst_u) {
    // Scratch for one chroma row, half a picture wide. The window must therefore not be wider than
    // VIDEOSURFACE_MAX_DIMENSION.
    uint8_t sa[VIDEOSURFACE_MAX_DIMENSION / 2];
    uint8_t da[VIDEOSURFACE_MAX_DIMENSION / 2];
    uint8_t* dplane = dst_u ? dst->u : dst->v;
    uint8_t* splane = dst_u ? src->u : src->v;
    int cw = w.w / 2;
    for (int r = 0; r < w.h / 2; ++r) {
        // Luma row numbers: chroma row r is covered by alpha rows 2r and 2r + 1 of the window, and
        // the plane rows below are these halved.
        int sr = w.sy + 2 * r, dr = w.dy + 2 * r;
        chroma_alpha_row(row_of(src->alpha, src->stride_alpha, sr, w.sx),
                         row_of(src->alpha, src->stride_alpha, sr + 1, w.sx), sa, cw);
        uint8_t* p = row_of(dplane, dst->stride_uv, dr / 2, w.dx / 2);
        const uint8_t* s = row_of(splane, src->stride_uv, sr / 2, w.sx / 2);
        if (dst->has_alpha) {
            // Worked out again for each plane, because the blend overwrites da and V must see the
            // same starting alpha as U.
            chroma_alpha_row(row_of(dst->alpha, dst->stride_alpha, dr, w.dx),
                             row_of(dst->alpha, dst->stride_alpha, dr + 1, w.dx), da, cw);
            alpha_over_alpha_row(p, da, s, sa, cw);
        } else {
            videoutils_rows_active()->blend_alpha(p, s, sa, cw);
        }
    }
}

// Blends when the source has alpha; otherwise it copies the planes and treats the source as
// opaque. Both surfaces must already be YUV420, and the window must come from clip_copy.
void copy_yuv420(videosurface* dst, videosurface* src, const CopyWindow& w) {
    if (src->has_alpha) {
        vn_debugout_write(dst->has_alpha ? "clipped copy yuv420 alpha" : "clipped copy src alpha",
                          0, 0, 0, 0);
        // Chroma first, against the destination alpha as it was.
        blend_chroma_plane(dst, src, w, true);
        blend_chroma_plane(dst, src, w, false);
        for (int r = 0; r < w.h; ++r) {
            uint8_t* p = row_of(dst->y, dst->stride_y, w.dy + r, w.dx);
            const uint8_t* s = row_of(src->y, src->stride_y, w.sy + r, w.sx);
            const uint8_t* a = row_of(src->alpha, src->stride_alpha, w.sy + r, w.sx);
            if (dst->has_alpha) {
                // This rewrites the destination's alpha plane, which is why both chroma planes
                // have to be finished before this loop.
                alpha_over_alpha_row(p, row_of(dst->alpha, dst->stride_alpha, w.dy + r, w.dx), s, a,
                                     w.w);
            } else {
                videoutils_rows_active()->blend_alpha(p, s, a, w.w);
            }
        }
        return;
    }
    vn_debugout_write("clipped copy no alpha", 0, 0, 0, 0);
    for (int r = 0; r < w.h; ++r) {
        memcpy(row_of(dst->y, dst->stride_y, w.dy + r, w.dx),
               row_of(src->y, src->stride_y, w.sy + r, w.sx), w.w);
        if (dst->has_alpha) {
            // The copied pixels fully cover the old ones, so their alpha becomes opaque too.
            memset(row_of(dst->alpha, dst->stride_alpha, w.dy + r, w.dx), 255, w.w);
        }
    }
    for (int r = 0; r < w.h / 2; ++r) {
        int sr = (w.sy / 2) + r, dr = (w.dy / 2) + r;
        memcpy(row_of(dst->u, dst->stride_uv, dr, w.dx / 2),
               row_of(src->u, src->stride_uv, sr, w.sx / 2), w.w / 2);
        memcpy(row_of(dst->v, dst->stride_uv, dr, w.dx / 2),
               row_of(src->v, src->stride_uv, sr, w.sx / 2), w.w / 2);
    }
}

// Plain copy for RGB32, NV12 and NV21, with no blending and no access to a separate alpha plane.
// Both surfaces must have the same format, since bytes are moved unchanged.
void copy_rows(videosurface* dst, videosurface* src, const CopyWindow& w) {
    if (dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
        vn_debugout_write("clipped copy rgb", 0, 0, 0, 0);
        for (int r = 0; r < w.h; ++r) {
            // The pointer arithmetic counts 4-byte pixels, stride included, while memcpy counts
            // bytes; hence the factor 4 in the size alone.
            memcpy(dst->rgb + (w.dy + r) * dst->stride_rgb + w.dx,
                   src->rgb + (w.sy + r) * src->stride_rgb + w.sx, 4u * w.w);
        }
        return;
    }
    vn_debugout_write("clipped copy nv12", 0, 0, 0, 0);
    for (int r = 0; r < w.h; ++r) {
        memcpy(row_of(dst->y, dst->stride_y, w.dy + r, w.dx),
               row_of(src->y, src->stride_y, w.sy + r, w.sx), w.w);
    }
    for (int r = 0; r < w.h / 2; ++r) {
        // U and V share one row, so only the row numbers are halved. A window 640 wide has 320
        // pairs, again 640 bytes, and starts at the same byte offset as luma.
        memcpy(row_of(dst->uv, dst->stride_uv, w.dy / 2 + r, w.dx),
               row_of(src->uv, src->stride_uv, w.sy / 2 + r, w.sx), w.w);
    }
}

// The source in the destination's format (a new reference), or none.
videosurface* in_format_of(videosurface* dst, videosurface* src) {
    if (src->fmt == dst->fmt) {
        // The extra reference lets the caller destroy the result in either case, converted or not,
        // without losing the original.
        return videosurface_reference(src);
    }
    return videosurface_convert(src, dst->fmt);
}

}  // namespace

// Clips, brings the source into the destination's format, waits for both surfaces and then copies
// or blends by format. Nothing is drawn, and nothing reported to the caller, when a surface is
// null, the window is empty or no converted source is obtained.
void videosurface_clipped_copy(videosurface* dst, video_coords dst_coords, videosurface* src,
                               video_rect src_rect, const video_rect* dst_clip) {
    vn_debugout_write("clipped copy 1", 0, 0, 0, 0);
    if (!dst || !src) {
        return;
    }
    videosurface_validate(dst);
    videosurface_validate(src);
    CopyWindow w;
    // Clipping comes before the conversion, so an empty copy never pays for one.
    if (!clip_copy(dst, src, dst_coords, src_rect, dst_clip, &w)) {
        vn_debugout_write("clipped copy empty", 0, 0, 0, 0);
        return;
    }
    videosurface* from = in_format_of(dst, src);
    if (!from) {
        return;
    }
    videosurface_wait_rows(dst, 7);
    // Waits on the surface that is actually read, which may be the converted one and not src.
    videosurface_wait_rows(from, 7);
    vn_debugout_write("clipped copy sync ok", 0, 0, 0, 0);
    switch (dst->fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
            copy_yuv420(dst, from, w);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
            copy_rows(dst, from, w);
            break;
        default:
            vn_media_fatal("0");
    }
    // Gives back the reference or the converted surface from in_format_of; the caller's src keeps
    // its own reference.
    videosurface_destroy(from);
    vn_debugout_write("clipped copy done", 0, 0, 0, 0);
}

// Fades the source into the destination with one weight for the whole window. Below 255, both
// surfaces must be YUV420 without alpha, as no conversion is done on this path.
void videosurface_clipped_copy_constant_alpha(videosurface* dst, video_coords dst_coords,
                                              videosurface* src, video_rect src_rect,
                                              const video_rect* dst_clip, uint8_t alpha) {
    vn_debugout_write("clipped copy ca 1", alpha, 0, 0, 0);
    // Full opacity goes to the ordinary copy, which converts formats, honours source alpha and
    // does its own null test.
    if (alpha == 255) {
        videosurface_clipped_copy(dst, dst_coords, src, src_rect, dst_clip);
        return;
    }
    if (!dst || !src) {
        vn_debugout_write("clipped copy ca null", 0, 0, 0, 0);
        return;
    }
    videosurface_validate(dst);
    videosurface_validate(src);
    VN_MEDIA_CHECK(!videosurface_has_alpha(dst), "!videosurface_has_alpha(dst)");
    VN_MEDIA_CHECK(!videosurface_has_alpha(src), "!videosurface_has_alpha(src)");
    VN_MEDIA_CHECK(dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 &&
                       src->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                   "0");
    CopyWindow w;
    if (!clip_copy(dst, src, dst_coords, src_rect, dst_clip, &w)) {
        return;
    }
    videosurface_wait_rows(dst, 7);
    videosurface_wait_rows(src, 7);
    const videoutils_row_ops* ops = videoutils_rows_active();
    // Halves the byte to a weight of 0..127, 255 having been dealt with above. Neighbouring values
    // share a weight: 128 and 129 both give 64.
    int weight = alpha >> 1;
    for (int r = 0; r < w.h; ++r) {
        ops->cross_fade(row_of(dst->y, dst->stride_y, w.dy + r, w.dx),
                        row_of(src->y, src->stride_y, w.sy + r, w.sx), weight, w.w);
    }
    for (int r = 0; r < w.h / 2; ++r) {
        for (bool u : {true, false}) {
            ops->cross_fade(row_of(u ? dst->u : dst->v, dst->stride_uv, w.dy / 2 + r, w.dx / 2),
                            row_of(u ? src->u : src->v, src->stride_uv, w.sy / 2 + r, w.sx / 2),
                            weight, w.w / 2);
        }
    }
    vn_debugout_write("clipped copy ca done", 0, 0, 0, 0);
}

// Makes a new surface of the same format and size, which the caller has to destroy. Null input
// gives null, while a failed allocation trips a check instead of returning null.
videosurface* videosurface_copy(videosurface* s) {
    vn_debugout_write("videosurface copy", 0, 0, 0, 0);
    if (!s) {
        return nullptr;
    }
    videosurface_validate(s);
    // NV12 and NV21 are accepted only without alpha, because copy_rows would leave an alpha plane
    // uncopied.
    VN_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ||
                       s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 ||
                       ((s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ||
                         s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21) &&
                        !s->has_alpha),
                   "videosurface_copy: format %u", s->fmt);
    // Alpha is requested exactly when the source has it, so the alpha rows below have somewhere to
    // go.
    videosurface* d = videosurface_create(s->fmt, s->width, s->height,
                                          s->has_alpha ? VIDEOSURFACE_CREATE_ALPHA : 0);
    VN_MEDIA_CHECK(d != nullptr, "dst");
    videosurface_copy_metadata(s, d);
    videosurface_wait_rows(s, 7);
    CopyWindow w{0, 0, 0, 0, s->width, s->height};
    // copy_yuv420 cannot be used here: with source alpha it would blend into the new surface's
    // undrawn pixels. A copy needs colour and alpha moved over unchanged.
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        for (int r = 0; r < s->height; ++r) {
            memcpy(row_of(d->y, d->stride_y, r, 0), row_of(s->y, s->stride_y, r, 0), s->width);
            if (s->has_alpha) {
                memcpy(row_of(d->alpha, d->stride_alpha, r, 0),
                       row_of(s->alpha, s->stride_alpha, r, 0), s->width);
            }
        }
        for (int r = 0; r < s->height / 2; ++r) {
            memcpy(row_of(d->u, d->stride_uv, r, 0), row_of(s->u, s->stride_uv, r, 0),
                   s->width / 2);
            memcpy(row_of(d->v, d->stride_uv, r, 0), row_of(s->v, s->stride_uv, r, 0),
                   s->width / 2);
        }
    } else {
        copy_rows(d, s, w);
    }
    // The copy takes its own reference to the source's mh, so the two surfaces can be destroyed in
    // either order.
    d->mh = videosurface_mhint_reference(s->mh);
    vn_debugout_write("videosurface copy done", 0, 0, 0, 0);
    return d;
}
