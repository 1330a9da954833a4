// Rectangle fills, alpha fills and the constant-colour blend through a mask.
#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/src/videoutils_internal.h"
#include "media/video/videoutils/videoutils.h"
#include "media/video/videoutils/videoutils_rows.h"

using namespace VideoUtils;

namespace {

// Fills rectangles with a colour or an alpha value, and blends a constant colour into a surface
// using another surface as per-sample weights. Each entry point checks its surfaces, clips the
// request to a window, waits for rows and only then writes, so the row helpers do no bounds checks
// of their own. Fully opaque colours are written directly, other colours are mixed with what is
// there. Colours are expected in the packing of the target surface, with Y, U and V from the low
// byte up for the YUV formats, as no colour conversion happens here. The whole-surface calls
// forward to the rectangle calls without a clip.
uint8_t* at(uint8_t* plane, int stride, int row, int x) {
    return plane + static_cast<ptrdiff_t>(row) * stride + x;
}

bool is_nv(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21;
}

// The chroma window of a luma window: widened to the alignment, halved.
FillWindow chroma_window(const FillWindow& w) {
    // Rounds the start down and the end up to even, so a partly covered chroma sample is included.
    // x 3 with w 4 gives 2 to 8, hence chroma x 1 and width 3, which also tints the neighbouring
    // luma columns 2 and 7.
    int x0 = w.x & ~1, y0 = w.y & ~1;
    int x1 = (w.x + w.w + 1) & ~1, y1 = (w.y + w.h + 1) & ~1;
    return FillWindow{x0 / 2, y0 / 2, (x1 - x0) / 2, (y1 - y0) / 2};
}

// The count is in pairs, so 2 * pairs bytes are written.
void fill_pairs(uint8_t* row, uint8_t first, uint8_t second, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        row[2 * i] = first;
        row[2 * i + 1] = second;
    }
}

void fill_alpha_window(videosurface* s, const FillWindow& w, uint8_t alpha) {
    for (int r = 0; r < w.h; ++r) {
        memset(at(s->alpha, s->stride_alpha, w.y + r, w.x), alpha, w.w);
    }
}

// Handles YUV420, NV12, NV21 and RGB32; other formats end in the fatal default.
void set_opaque(videosurface* s, const FillWindow& w, uint32_t colour) {
    uint8_t y = colour & 0xFF, u = (colour >> 8) & 0xFF, v = (colour >> 16) & 0xFF;
    FillWindow c = chroma_window(w);
    switch (s->fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
            for (int r = 0; r < w.h; ++r) memset(at(s->y, s->stride_y, w.y + r, w.x), y, w.w);
            for (int r = 0; r < c.h; ++r) {
                memset(at(s->u, s->stride_uv, c.y + r, c.x), u, c.w);
                memset(at(s->v, s->stride_uv, c.y + r, c.x), v, c.w);
            }
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21: {
            bool nv12 = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
            for (int r = 0; r < w.h; ++r) memset(at(s->y, s->stride_y, w.y + r, w.x), y, w.w);
            // Interleaved chroma uses two bytes per sample, so chroma column 3 starts at byte 6.
            // NV12 stores U first and NV21 stores V first, hence the swapped arguments.
            for (int r = 0; r < c.h; ++r)
                fill_pairs(at(s->uv, s->stride_uv, c.y + r, 2 * c.x), nv12 ? u : v, nv12 ? v : u,
                           c.w);
            break;
        }
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
            for (int r = 0; r < w.h; ++r) {
                // rgb points to 32-bit pixels, so stride_rgb counts pixels here and not bytes. The
                // colour goes in whole, including its top byte.
                uint32_t* row = s->rgb + (w.y + r) * s->stride_rgb + w.x;
                for (int x = 0; x < w.w; ++x) row[x] = colour;
            }
            break;
        default:
            vn_media_fatal("0");
    }
    // Resets any alpha under the rectangle to 255, so callers wanting another alpha must set it
    // after the fill.
    if (s->alpha) {  // an alpha plane: YUV420 only
        fill_alpha_window(s, w, 255);
    }
}

// Mixes the colour into the existing pixels and supports only YUV420 without an alpha plane; other
// surfaces are fatal.
void set_blended(videosurface* s, const FillWindow& w, uint32_t colour) {
    VN_MEDIA_CHECK(!videosurface_has_alpha(s), "!videosurface_has_alpha(s)");
    VN_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420, "0");
    const videoutils_row_ops* ops = videoutils_rows_active();
    // Scales alpha to a 7-bit weight: 0x80 becomes 64, and 254, the largest value that set_rect
    // sends here, becomes 127.
    int weight = static_cast<int>(colour >> 24) >> 1;
    FillWindow c = chroma_window(w);
    uint8_t k[3][2];
    // Each plane holds one component, so both bytes of its pair are equal. k[0] is Y, k[1] is U
    // and k[2] is V.
    for (int i = 0; i < 3; ++i) k[i][0] = k[i][1] = static_cast<uint8_t>(colour >> (8 * i));
    for (int r = 0; r < w.h; ++r)
        ops->blend_constant(at(s->y, s->stride_y, w.y + r, w.x), k[0], weight, w.w);
    for (int r = 0; r < c.h; ++r) {
        ops->blend_constant(at(s->u, s->stride_uv, c.y + r, c.x), k[1], weight, c.w);
        ops->blend_constant(at(s->v, s->stride_uv, c.y + r, c.x), k[2], weight, c.w);
    }
}

}  // namespace

// A null surface and an empty clipped window are quiet returns, while a format that the chosen
// path cannot handle is fatal. clip may be null.
void videosurface_set_rect(videosurface* s, video_rect rect, uint32_t colour,
                           const video_rect* clip) {
    vn_debugout_write("surface set 1", colour, 0, 0, 0);
    if (!s) {
        return;
    }
    videosurface_validate(s);
    FillWindow w;
    if (!clip_fill(s, rect, clip, &w)) {
        vn_debugout_write("surface set null", 0, 0, 0, 0);
        return;
    }
    videosurface_wait_rows(s, 7);
    // Only alpha 255 takes the direct path. Even 254 goes to the blend and so meets its stricter
    // format checks.
    if ((colour >> 24) == 255) {
        set_opaque(s, w, colour);
    } else {
        set_blended(s, w, colour);
    }
    vn_debugout_write("surface set done", 0, 0, 0, 0);
}

void videosurface_fill(videosurface* s, uint32_t colour) {
    if (!s) {
        return;
    }
    // The rectangle holds 16-bit sides, so the surface dimensions must fit in int16_t.
    videosurface_set_rect(
        s, video_rect{0, 0, static_cast<int16_t>(s->width), static_cast<int16_t>(s->height)},
        colour, nullptr);
}

void videosurface_fill_black(videosurface* s) {
    if (!s) {
        return;
    }
    bool rgb =
        s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 || s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB24;
    videosurface_fill(s, rgb ? VIDEOUTILS_BLACK_RGB : VIDEOUTILS_BLACK_YUV);
}

// Changes only the alpha plane and leaves the colours alone. The value is stored as given, not
// blended, and a surface without an alpha plane is fatal.
void videosurface_set_alpha_rect(videosurface* s, video_rect rect, uint8_t alpha,
                                 const video_rect* clip) {
    vn_debugout_write("surface set alpha 1", alpha, 0, 0, 0);
    if (!s) {
        return;
    }
    videosurface_validate(s);
    VN_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->alpha, "0");
    FillWindow w;
    if (!clip_fill(s, rect, clip, &w)) {
        return;
    }
    videosurface_wait_rows(s, 7);
    fill_alpha_window(s, w, alpha);
    vn_debugout_write("surface set alpha 3", 0, 0, 0, 0);
}

void videosurface_fill_alpha(videosurface* s, uint8_t alpha) {
    if (!s) {
        return;
    }
    videosurface_set_alpha_rect(
        s, video_rect{0, 0, static_cast<int16_t>(s->width), static_cast<int16_t>(s->height)}, alpha,
        nullptr);
}

// Y, U and V of the target are each weighted by the matching plane of the mask. A greyscale mask
// has no chroma, so with it only luma changes and the target keeps its U and V.
void videosurface_constant_source_blend(videosurface* dst, video_coords dst_coords, uint32_t colour,
                                        videosurface* mask, video_rect mask_rect,
                                        const video_rect* dst_clip) {
    vn_debugout_write("constant source blend 1", colour, 0, 0, 0);
    if (!dst || !mask) {
        vn_debugout_write("constant source blend null", 0, 0, 0, 0);
        return;
    }
    videosurface_validate(dst);
    videosurface_validate(mask);
    VN_MEDIA_CHECK(mask->fmt == VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE ||
                       mask->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || is_nv(mask->fmt),
                   "videosurface_constant_source_blend: mask format %u", mask->fmt);
    VN_MEDIA_CHECK(
        (dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || is_nv(dst->fmt)) && !dst->has_alpha,
        "videosurface_constant_source_blend: destination format %u", dst->fmt);
    CopyWindow w;
    if (!clip_copy(dst, mask, dst_coords, mask_rect, dst_clip, &w)) {
        return;
    }
    bool grey = mask->fmt == VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE;
    // Brings the mask to the layout of the target so that the chroma planes line up. Either branch
    // yields a reference owned here, which is why one destroy at the end serves both and leaves
    // the caller's mask in place.
    videosurface* m = grey || mask->fmt == dst->fmt ? videosurface_reference(mask)
                                                    : videosurface_convert(mask, dst->fmt);
    VN_MEDIA_CHECK(m != nullptr, "src_alpha");
    videosurface_wait_rows(dst, 7);
    // m may be a fresh conversion result, so it gets its own wait before its planes are read.
    videosurface_wait_rows(m, 7);
    const videoutils_row_ops* ops = videoutils_rows_active();
    uint8_t ky[2] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour)};
    for (int r = 0; r < w.h; ++r) {
        ops->blend_mask(at(dst->y, dst->stride_y, w.dy + r, w.dx), ky,
                        at(m->y, m->stride_y, w.sy + r, w.sx), w.w);
    }
    if (!grey) {
        uint8_t u = static_cast<uint8_t>(colour >> 8), v = static_cast<uint8_t>(colour >> 16);
        // The halves round down, so the chroma rows match the luma window only for even positions
        // and sizes; clip_copy has to deliver those.
        for (int r = 0; r < w.h / 2; ++r) {
            int dr = w.dy / 2 + r, sr = w.sy / 2 + r;
            if (dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                uint8_t ku[2] = {u, u}, kv[2] = {v, v};
                ops->blend_mask(at(dst->u, dst->stride_uv, dr, w.dx / 2), ku,
                                at(m->u, m->stride_uv, sr, w.sx / 2), w.w / 2);
                ops->blend_mask(at(dst->v, dst->stride_uv, dr, w.dx / 2), kv,
                                at(m->v, m->stride_uv, sr, w.sx / 2), w.w / 2);
            } else {
                bool nv12 = dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
                uint8_t k[2] = {nv12 ? u : v, nv12 ? v : u};
                // Offsets and count are not halved: an even luma column 6 is chroma sample 3,
                // which begins at byte 6 of the interleaved row, and w.w / 2 pairs take w.w bytes.
                ops->blend_mask(at(dst->uv, dst->stride_uv, dr, w.dx), k,
                                at(m->uv, m->stride_uv, sr, w.sx), w.w);
            }
        }
    }
    videosurface_destroy(m);
    vn_debugout_write("constant source blend done", 0, 0, 0, 0);
}
