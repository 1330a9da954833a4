// The conversions between surface formats, their cache on the source and
// surfaces made from caller planes. Rows go through the kernels of
// colourspace_rows.h.
#include "media/kernels/colourspace/videosurface_convert.h"

#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/colourspace_rows.h"
#include "media/media_common/media_debug.h"
#include "media/records/video/video_error.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// Converts video surfaces between planar, semi-planar, packed YUV and RGB layouts, and builds new
// surfaces by copying caller planes. videosurface_convert is the caching entry: it looks for an
// earlier result, picks one direct converter by format pair, then ties the new surface to its
// source. The converters share one shape: create the target through make_target, wait for the
// source rows, then fill the target row by row or in row pairs. They return null when the target
// cannot be created, and none of them records a derivation, so calling one directly bypasses the
// reuse that videosurface_convert gives.
const int MAX_WIDTH = VIDEOSURFACE_MAX_DIMENSION;

// The two formats share a layout, a luma plane plus one plane of interleaved chroma pairs, and
// differ in which chroma sample comes first. Callers therefore test for either here and choose the
// order later.
bool is_nv(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21;
}

// The target of a conversion: same size, metadata copied. None when the size
// does not suit the target format.
videosurface* make_target(videosurface* s, uint32_t fmt, uint32_t flags, const char* trace) {
    vn_debugout_write(trace, s->fmt, fmt, static_cast<uint32_t>(s->width),
                      static_cast<uint32_t>(s->height));
    videosurface* d = nullptr;
    // The size check happens inside creation, so a refusal surfaces here as null and each
    // converter passes it on before touching any rows.
    if (videosurface_create_checked(fmt, s->width, s->height, flags, &d) != VIDEO_OK) {
        return nullptr;
    }
    videosurface_copy_metadata(s, d);
    return d;
}

// Goes row by row because the two strides may differ; only the width is copied, so padding in the
// target stays as creation left it. The caller must already have waited for the luma rows of s,
// and both surfaces must have the same size.
void copy_luma(videosurface* s, videosurface* d) {
    for (int r = 0; r < s->height; ++r) {
        memcpy(d->y + r * d->stride_y, s->y + r * s->stride_y, static_cast<size_t>(s->width));
    }
}

// One row of packed 4:2:2 (Y0 U Y1 V, or U Y0 V Y1) to planar samples.
void unpack_422_row(const uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                    bool uyvy) {
    // The byte offsets of the first luma and first chroma sample in a four-byte group; the second
    // of each lies two bytes further. With uyvy set, luma sits at 1 and 3 and chroma at 0 and 2;
    // otherwise the reverse.
    int yo = uyvy ? 1 : 0;
    int uo = uyvy ? 0 : 1;
    // Each group yields two luma samples and one of each chroma. For i = 1 it reads bytes 4 to 7
    // and fills y[2], y[3], u[1] and v[1]. The width has to be even, as an odd last pixel would
    // not be written.
    for (int i = 0; i < width / 2; ++i) {
        const uint8_t* p = packed + 4 * i;
        y[2 * i] = p[yo];
        y[2 * i + 1] = p[yo + 2];
        u[i] = p[uo];
        v[i] = p[uo + 2];
    }
}

// Halves round up: 10 and 13 give 24 >> 1 = 12. The sum is formed in int, so 255 and 255 give 511
// >> 1 = 255 without wrapping.
uint8_t average_up(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// 4:2:2 packed to planar 4:2:0 rows: luma copied, chroma of two rows averaged.
void packed_422_to_420(videosurface* s, uint8_t* y0, uint8_t* y1, int pair, uint8_t* u, uint8_t* v,
                       bool uyvy) {
    // Scratch chroma for the lower row of the pair. Like the other stack rows here, it relies on
    // the surface width not exceeding MAX_WIDTH.
    uint8_t u1[MAX_WIDTH / 2];
    uint8_t v1[MAX_WIDTH / 2];
    const uint8_t* row0 = s->yuv422 + 2 * pair * s->stride_yuv422;
    // The upper row's chroma goes straight into the caller's u and v, which then serve as both
    // input and output of the averaging below. Both need room for half the width. Pair 1 reads
    // source rows 2 and 3.
    unpack_422_row(row0, y0, u, v, s->width, uyvy);
    unpack_422_row(row0 + s->stride_yuv422, y1, u1, v1, s->width, uyvy);
    for (int i = 0; i < s->width / 2; ++i) {
        u[i] = average_up(u[i], u1[i]);
        v[i] = average_up(v[i], v1[i]);
    }
}

// Shared body for both packed byte orders; uyvy only changes which bytes unpack_422_row picks.
// Chroma is averaged vertically only, since 4:2:2 already has half the horizontal chroma
// resolution.
videosurface* convert_422_to_420(videosurface* s, const char* trace, bool uyvy) {
    videosurface* d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420, 0, trace);
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    for (int pair = 0; pair < s->height / 2; ++pair) {
        packed_422_to_420(s, d->y + 2 * pair * d->stride_y, d->y + (2 * pair + 1) * d->stride_y,
                          pair, d->u + pair * d->stride_uv, d->v + pair * d->stride_uv, uyvy);
    }
    return d;
}

// The conversion of the table for a pair, or none.
videosurface* convert_pair(videosurface* s, uint32_t target) {
    uint32_t f = s->fmt;
    switch (target) {
        case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
            if (f == VIDEOSURFACE_PIXEL_FORMAT_RGB32) return convert_rgb32_to_yuv420(s);
            if (f == VIDEOSURFACE_PIXEL_FORMAT_YUV422) return convert_yuv422_to_yuv420(s);
            if (is_nv(f)) return convert_nv_to_yuv420(s);
            if (f == VIDEOSURFACE_PIXEL_FORMAT_UYVY) return convert_uyvy_to_yuv420(s);
            return nullptr;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
            if (f == VIDEOSURFACE_PIXEL_FORMAT_YUV420) return convert_yuv420_to_rgb32(s);
            if (f == VIDEOSURFACE_PIXEL_FORMAT_YUV422) return convert_yuv422_to_rgb32(s);
            if (is_nv(f)) return convert_nv_to_rgb32(s);
            if (f == VIDEOSURFACE_PIXEL_FORMAT_RGB24) return convert_rgb24_to_rgb32(s);
            return nullptr;
        case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
            return f == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ? convert_yuv420_to_yuv422(s) : nullptr;
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
            // Both sides being semi-planar means the orders differ, because videosurface_convert
            // has already returned for equal formats. The converter swaps unconditionally and
            // depends on that.
            if (is_nv(f)) return convert_nvxy_to_nvyx(s, target);
            if (f == VIDEOSURFACE_PIXEL_FORMAT_RGB32) return convert_rgb32_to_nv(s, target);
            if (f == VIDEOSURFACE_PIXEL_FORMAT_YUV422) return convert_yuv422_to_nv(s, target);
            if (f == VIDEOSURFACE_PIXEL_FORMAT_YUV420) return convert_yuv420_to_nv(s, target);
            return nullptr;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
            return f == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ? convert_yuv420_to_rgb24(s) : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

// The steps run from cheapest to dearest: same format, earlier result, real conversion. s must not
// be null, and a null result means that no conversion exists or that the target could not be
// created.
videosurface* videosurface_convert(videosurface* s, uint32_t target_format) {
    vn_debugout_write("videosurface_convert", target_format, 0, 0, 0);
    videosurface_validate(s);
    if (target_format == s->fmt) {
        // No pixels are copied here, so the caller must not assume that the result is separate
        // from s.
        return videosurface_reference(s);
    }
    // The lookup is keyed by size as well as format. A hit is returned as it stands, with no
    // further reference taken here, and skips the alpha check below.
    videosurface* found = videosurface_find_derived(s, s->width, s->height, target_format);
    if (found) {
        return found;
    }
    // RGB32 to YUV420 is the only conversion that carries alpha over; the others would drop it
    // silently. The same-format return comes earlier, so it stays open to surfaces with alpha.
    VN_MEDIA_CHECK(!s->has_alpha || (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 &&
                                     target_format == VIDEOSURFACE_PIXEL_FORMAT_YUV420),
                   "videosurface_convert: alpha from %u to %u", s->fmt, target_format);
    videosurface* d = convert_pair(s, target_format);
    if (!d) {
        return nullptr;
    }
    // Taken from the source only where the conversion left the field unset, so a value already put
    // on the target is kept. The same holds for layout below.
    if (!d->mh) {
        d->mh = videosurface_mhint_reference(s->mh);
    }
    if (!d->layout) {
        d->layout = videosurface_layout_reference(s->layout);
    }
    // Recorded last, once the pixels and the shared fields are in place, so that the derived
    // surface is complete when it is tied to its source.
    videosurface_set_derivation(d, s);
    return d;
}

videosurface* convert_yuv420_to_rgb32(videosurface* s) {
    videosurface* d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 0, "convert_yuv420_to_rgb32");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    const colourspace_row_ops* ops = colourspace_rows_active();
    // Two luma rows share one chroma row in 4:2:0, so the kernel takes them together: pair 1
    // covers luma rows 2 and 3 with chroma row 1. A last row of odd height would not be converted.
    for (int pair = 0; pair < s->height / 2; ++pair) {
        int r = 2 * pair;
        ops->yuv420_to_rgb32_pair(s->y + r * s->stride_y, s->y + (r + 1) * s->stride_y,
                                  s->u + pair * s->stride_uv, s->v + pair * s->stride_uv,
                                  d->rgb + r * d->stride_rgb, d->rgb + (r + 1) * d->stride_rgb,
                                  s->width);
    }
    return d;
}

// Works in two steps, as the kernel writes 32-bit pixels: each row is converted into a scratch row
// and then packed to three bytes per pixel.
videosurface* convert_yuv420_to_rgb24(videosurface* s) {
    videosurface* d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB24, 0, "convert_yuv420_to_rgb24");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    const colourspace_row_ops* ops = colourspace_rows_active();
    uint32_t row[MAX_WIDTH];
    for (int r = 0; r < s->height; ++r) {
        // Halving the row number repeats each chroma row, so luma rows 0 and 1 both use chroma row
        // 0.
        const uint8_t* u = s->u + (r / 2) * s->stride_uv;
        const uint8_t* v = s->v + (r / 2) * s->stride_uv;
        ops->yuv_to_rgb32(s->y + r * s->stride_y, u, v, row, s->width);
        uint8_t* out = d->rgb24 + r * d->stride_rgb24;
        for (int x = 0; x < s->width; ++x) {
            // Red is stored first and the top byte is dropped: 0x00102030 becomes the bytes 0x10,
            // 0x20, 0x30. convert_rgb24_to_rgb32 reads the same order back.
            out[3 * x] = static_cast<uint8_t>(row[x] >> 16);
            out[3 * x + 1] = static_cast<uint8_t>(row[x] >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(row[x]);
        }
    }
    return d;
}

videosurface* convert_yuv420_to_nv(videosurface* s, uint32_t target_format) {
    videosurface* d = make_target(s, target_format, 0, "convert_yuv420_to_nv");
    if (!d) {
        return nullptr;
    }
    // Waiting for luma alone lets its copy start before the chroma rows are needed; the chroma
    // wait must still come before the interleaving.
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_LUMA);
    copy_luma(s, d);
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_CHROMA);
    const colourspace_row_ops* ops = colourspace_rows_active();
    bool nv12 = target_format == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
    for (int r = 0; r < s->height / 2; ++r) {
        const uint8_t* u = s->u + r * s->stride_uv;
        const uint8_t* v = s->v + r * s->stride_uv;
        // The first argument lands first in each pair, so NV12 passes u first and NV21 passes v
        // first. The count is in pairs, not bytes.
        ops->interleave(nv12 ? u : v, nv12 ? v : u, d->uv + r * d->stride_uv, s->width / 2);
    }
    return d;
}

videosurface* convert_yuv420_to_yuv422(videosurface* s) {
    videosurface* d =
        make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV422, 0, "convert_yuv420_to_yuv422");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    for (int r = 0; r < s->height; ++r) {
        const uint8_t* y = s->y + r * s->stride_y;
        // Vertical chroma is repeated, not interpolated: rows 0 and 1 of the target get identical
        // chroma from source row 0.
        const uint8_t* u = s->u + (r / 2) * s->stride_uv;
        const uint8_t* v = s->v + (r / 2) * s->stride_uv;
        uint8_t* out = d->yuv422 + r * d->stride_yuv422;
        for (int i = 0; i < s->width / 2; ++i) {
            // Writes the Y0 U Y1 V order that unpack_422_row reads with uyvy false. For i = 1,
            // bytes 4 to 7 come from y[2], u[1], y[3] and v[1].
            out[4 * i] = y[2 * i];
            out[4 * i + 1] = u[i];
            out[4 * i + 2] = y[2 * i + 1];
            out[4 * i + 3] = v[i];
        }
    }
    return d;
}

videosurface* convert_nv_to_rgb32(videosurface* s) {
    videosurface* d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 0, "convert_nv_to_rgb32");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    const colourspace_row_ops* ops = colourspace_rows_active();
    bool nv12 = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
    uint8_t u[MAX_WIDTH / 2];
    uint8_t v[MAX_WIDTH / 2];
    for (int r = 0; r < s->height; ++r) {
        // Chroma is split only on even rows, and the odd row that follows reuses what u and v
        // still hold: row 3 uses chroma row 1, loaded at row 2. The rows must therefore be visited
        // in order, starting from 0.
        if (r % 2 == 0) {
            ops->deinterleave(s->uv + (r / 2) * s->stride_uv, nv12 ? u : v, nv12 ? v : u,
                              s->width / 2);
        }
        ops->yuv_to_rgb32(s->y + r * s->stride_y, u, v, d->rgb + r * d->stride_rgb, s->width);
    }
    return d;
}

videosurface* convert_nv_to_yuv420(videosurface* s) {
    videosurface* d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420, 0, "convert_nv_to_yuv420");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_LUMA);
    copy_luma(s, d);
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_CHROMA);
    const colourspace_row_ops* ops = colourspace_rows_active();
    bool nv12 = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
    for (int r = 0; r < s->height / 2; ++r) {
        uint8_t* u = d->u + r * d->stride_uv;
        uint8_t* v = d->v + r * d->stride_uv;
        // Swapping the two destinations is enough to handle both orders, since the first sample of
        // each pair goes to the first one given.
        ops->deinterleave(s->uv + r * s->stride_uv, nv12 ? u : v, nv12 ? v : u, s->width / 2);
    }
    return d;
}

// Exchanging the samples of each pair is its own inverse, so one routine serves both directions.
// target_format only decides how the target is created; it must differ from the format of s, or
// the chroma would end up reversed for its label.
videosurface* convert_nvxy_to_nvyx(videosurface* s, uint32_t target_format) {
    videosurface* d = make_target(s, target_format, 0, "convert_nvxy_to_nvyx");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_LUMA);
    copy_luma(s, d);
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_CHROMA);
    const colourspace_row_ops* ops = colourspace_rows_active();
    for (int r = 0; r < s->height / 2; ++r) {
        ops->swap_pairs(s->uv + r * s->stride_uv, d->uv + r * d->stride_uv, s->width / 2);
    }
    return d;
}

videosurface* convert_rgb32_to_yuv420(videosurface* s) {
    // The flag has to follow has_alpha, because the loop at the end writes to the target's alpha
    // plane under that same condition.
    uint32_t flags = s->has_alpha ? VIDEOSURFACE_CREATE_ALPHA : 0;
    videosurface* d =
        make_target(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420, flags, "convert_rgb32_to_yuv420");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    const colourspace_row_ops* ops = colourspace_rows_active();
    for (int pair = 0; pair < s->height / 2; ++pair) {
        int r = 2 * pair;
        ops->rgb32_to_yuv420(s->rgb + r * s->stride_rgb, s->rgb + (r + 1) * s->stride_rgb,
                             d->y + r * d->stride_y, d->y + (r + 1) * d->stride_y,
                             d->u + pair * d->stride_uv, d->v + pair * d->stride_uv, s->width);
    }
    if (s->has_alpha) {
        for (int r = 0; r < s->height; ++r) {
            const uint32_t* in = s->rgb + r * s->stride_rgb;
            uint8_t* out = d->alpha + r * d->stride_alpha;
            for (int x = 0; x < s->width; ++x) {
                // Alpha is the top byte of the pixel, so 0x80FF0000 gives 0x80. It is kept at full
                // resolution, one sample per pixel, unlike the chroma.
                out[x] = static_cast<uint8_t>(in[x] >> 24);
            }
        }
    }
    return d;
}

videosurface* convert_rgb32_to_nv(videosurface* s, uint32_t target_format) {
    videosurface* d = make_target(s, target_format, 0, "convert_rgb32_to_nv");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    const colourspace_row_ops* ops = colourspace_rows_active();
    bool nv12 = target_format == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
    // The kernel writes planar chroma, so one row of each is held here and then interleaved into
    // the target. The buffers are refilled for every row pair.
    uint8_t u[MAX_WIDTH / 2];
    uint8_t v[MAX_WIDTH / 2];
    for (int pair = 0; pair < s->height / 2; ++pair) {
        int r = 2 * pair;
        ops->rgb32_to_yuv420(s->rgb + r * s->stride_rgb, s->rgb + (r + 1) * s->stride_rgb,
                             d->y + r * d->stride_y, d->y + (r + 1) * d->stride_y, u, v, s->width);
        ops->interleave(nv12 ? u : v, nv12 ? v : u, d->uv + pair * d->stride_uv, s->width / 2);
    }
    return d;
}

videosurface* convert_rgb24_to_rgb32(videosurface* s) {
    videosurface* d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 0, "convert_rgb24_to_rgb32");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    for (int r = 0; r < s->height; ++r) {
        const uint8_t* in = s->rgb24 + r * s->stride_rgb24;
        uint32_t* out = d->rgb + r * d->stride_rgb;
        for (int x = 0; x < s->width; ++x) {
            // The widening casts come before the shifts so that the arithmetic is unsigned 32-bit.
            // Bytes 0x10, 0x20, 0x30 become 0x00102030, with the top byte left at zero.
            out[x] = static_cast<uint32_t>(in[3 * x]) << 16 |
                     static_cast<uint32_t>(in[3 * x + 1]) << 8 | in[3 * x + 2];
        }
    }
    return d;
}

videosurface* convert_yuv422_to_yuv420(videosurface* s) {
    return convert_422_to_420(s, "convert_yuv422_to_yuv420", false);
}

videosurface* convert_uyvy_to_yuv420(videosurface* s) {
    return convert_422_to_420(s, "convert_yuv422_to_yuv420", true);
}

videosurface* convert_yuv422_to_nv(videosurface* s, uint32_t target_format) {
    videosurface* d = make_target(s, target_format, 0, "convert_yuv422_to_yuv420");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    const colourspace_row_ops* ops = colourspace_rows_active();
    bool nv12 = target_format == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
    uint8_t u[MAX_WIDTH / 2];
    uint8_t v[MAX_WIDTH / 2];
    for (int pair = 0; pair < s->height / 2; ++pair) {
        // Luma goes directly into the target rows, while the averaged chroma stops in u and v
        // because the target needs it interleaved.
        packed_422_to_420(s, d->y + 2 * pair * d->stride_y, d->y + (2 * pair + 1) * d->stride_y,
                          pair, u, v, false);
        ops->interleave(nv12 ? u : v, nv12 ? v : u, d->uv + pair * d->stride_uv, s->width / 2);
    }
    return d;
}

videosurface* convert_yuv422_to_rgb32(videosurface* s) {
    videosurface* d = make_target(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 0, "convert_yuv422_to_rgb32");
    if (!d) {
        return nullptr;
    }
    videosurface_wait_rows(s, 7);
    const colourspace_row_ops* ops = colourspace_rows_active();
    uint8_t y[MAX_WIDTH];
    uint8_t u[MAX_WIDTH / 2];
    uint8_t v[MAX_WIDTH / 2];
    for (int r = 0; r < s->height; ++r) {
        // Every packed row has chroma of its own, so all three scratch rows are refilled each
        // time, with no sharing between neighbouring rows as in the 4:2:0 conversions.
        unpack_422_row(s->yuv422 + r * s->stride_yuv422, y, u, v, s->width, false);
        ops->yuv_to_rgb32(y, u, v, d->rgb + r * d->stride_rgb, s->width);
    }
    return d;
}

// Copies the samples, so the caller's planes need not outlive the call. Each plane has its own
// stride in bytes and must hold full rows for the given size. Returns null for a missing plane or
// a size that creation refuses.
videosurface* videosurface_create_yuv420_from_planes(int width, int height, const uint8_t* y,
                                                     const uint8_t* u, const uint8_t* v,
                                                     int y_stride, int u_stride, int v_stride,
                                                     const uint64_t* timestamp,
                                                     const uint32_t* source_id) {
    videosurface* d = nullptr;
    // The pointers are tested first, so nothing has been created, and nothing needs releasing,
    // when one of them is null.
    if (!y || !u || !v ||
        videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0, &d) !=
            VIDEO_OK) {
        return nullptr;
    }
    // Both values are optional; a null pointer leaves whatever creation put in the field.
    if (timestamp) d->timestamp = *timestamp;
    if (source_id) d->source_id = *source_id;
    for (int r = 0; r < height; ++r) {
        // Widening the row number to ptrdiff_t keeps the offset from overflowing int on 64-bit
        // targets. It also stays signed, so a negative stride walks upwards from a pointer to the
        // top row.
        memcpy(d->y + r * d->stride_y, y + static_cast<ptrdiff_t>(r) * y_stride,
               static_cast<size_t>(width));
    }
    for (int r = 0; r < height / 2; ++r) {
        memcpy(d->u + r * d->stride_uv, u + static_cast<ptrdiff_t>(r) * u_stride,
               static_cast<size_t>(width / 2));
        memcpy(d->v + r * d->stride_uv, v + static_cast<ptrdiff_t>(r) * v_stride,
               static_cast<size_t>(width / 2));
    }
    return d;
}

// The stride counts pixels, not bytes, because rows is a pointer to 32-bit values: a tightly
// packed image 640 wide passes 640, and each row copies 2560 bytes.
videosurface* videosurface_create_rgb32_from_data(int width, int height, const uint32_t* rows,
                                                  int stride, bool with_alpha,
                                                  const uint64_t* timestamp,
                                                  const uint32_t* source_id) {
    videosurface* d = nullptr;
    // The flag only marks the surface as having alpha; the copy below takes whole pixels either
    // way, top byte included.
    uint32_t flags = with_alpha ? VIDEOSURFACE_CREATE_ALPHA : 0;
    if (!rows || videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_RGB32, width, height, flags,
                                             &d) != VIDEO_OK) {
        return nullptr;
    }
    if (timestamp) d->timestamp = *timestamp;
    if (source_id) d->source_id = *source_id;
    for (int r = 0; r < height; ++r) {
        memcpy(d->rgb + r * d->stride_rgb, rows + static_cast<ptrdiff_t>(r) * stride,
               static_cast<size_t>(width) * 4);
    }
    return d;
}
