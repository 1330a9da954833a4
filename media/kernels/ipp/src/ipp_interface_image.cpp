/*
 * Decodes JPEG data into a new videosurface and encodes RGB24 or YUV420 surfaces to JPEG through
 * the JPEG kit. During a decode the kit hands over rows through two callbacks that share a
 * DecodeTarget; the first usable call creates the surface and later calls fill it.
 */
#include "media/kernels/ipp/ipp_interface_image.h"

#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/codec_kit/jpeg_kit.h"

namespace {

// What the row sinks fill during one decode.
struct DecodeTarget {
    videosurface* surface = nullptr;  // owned until handed to the caller
    // Creation is tried on the first YUV call only, so after a failure the later rows are dropped
    // instead of starting a surface that lacks its top.
    bool triedYuv = false;
};

// Odd sizes are cut to even ones, so 641x481 is checked as 640x480.
bool evenSizeValid(uint32_t fmt, int width, int height) {
    return videosurface_validate_dimensions(fmt, width & ~1, height & ~1);
}

void yuvRows(void* context, int width, int height, int first, int rows, const uint8_t* y,
             int yStride, const uint8_t* u, const uint8_t* v, int cStride) {
    auto* target = static_cast<DecodeTarget*>(context);
    if (!target->triedYuv) {
        target->triedYuv = true;
        if (evenSizeValid(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height))
            target->surface =
                videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width & ~1, height & ~1, 0);
    }
    videosurface* s = target->surface;
    if (!s) return;
    for (int i = 0; i < rows && first + i < s->height; i++)
        memcpy(s->y + static_cast<ptrdiff_t>(first + i) * s->stride_y,
               y + static_cast<ptrdiff_t>(i) * yStride, s->width);
    // Rounds up so an odd batch still delivers its last chroma row. For a 17-row picture the
    // surface has 16 rows; a final batch with first = 16 and rows = 1 offers chroma row 8, which
    // the height limit rejects.
    for (int i = 0; i < (rows + 1) / 2 && first / 2 + i < s->height / 2; i++) {
        const ptrdiff_t to = static_cast<ptrdiff_t>(first / 2 + i) * s->stride_uv;
        memcpy(s->u + to, u + static_cast<ptrdiff_t>(i) * cStride, s->width / 2);
        memcpy(s->v + to, v + static_cast<ptrdiff_t>(i) * cStride, s->width / 2);
    }
}

void rgbRow(void* context, int width, int height, int row, const uint8_t* rgb) {
    auto* target = static_cast<DecodeTarget*>(context);
    if (!target->surface && row == 0 &&
        evenSizeValid(VIDEOSURFACE_PIXEL_FORMAT_RGB32, width, height))
        target->surface =
            videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, width & ~1, height & ~1, 0);
    videosurface* s = target->surface;
    // Also ignores RGB rows when the YUV callback has already made the surface.
    if (!s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_RGB32 || row >= s->height) return;
    uint32_t* out = s->rgb + static_cast<ptrdiff_t>(row) * s->stride_rgb;
    for (int x = 0; x < s->width; x++)
        out[x] = static_cast<uint32_t>(rgb[3 * x]) << 16 |
                 static_cast<uint32_t>(rgb[3 * x + 1]) << 8 | rgb[3 * x + 2];
}

}  // namespace

// The caller owns the result. Null can also follow a successful kit decode, when no surface could
// be created.
videosurface* ipp_jpeg_decode_to_surface(const uint8_t* data, size_t length) {
    DecodeTarget target;
    const jpeg_kit_sink sink = {&target, yuvRows, rgbRow};
    const int status = jpeg_kit_decode(data, length, &sink);
    vn_debugout_write("ipp jpeg decode", static_cast<uint32_t>(length),
                      static_cast<uint32_t>(-status), 0, 0);
    if (status != 0) {
        videosurface_safe_destroy(&target.surface, false);
        return nullptr;
    }
    return target.surface;
}

// Returns 0, -7 for missing arguments or an unusable surface, -10 for refused parameters and -4
// for any kit failure. The colour field is set before the later checks, so it changes even when
// the call is refused.
int ipp_jpeg_encode_surface(videosurface* s, ipp_jpeg_params* params, std::vector<uint8_t>* out) {
    if (!s || !params || !out) return -7;
    const bool rgb24 = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB24;
    params->colour = rgb24 ? 3 : 10;
    // The comment is checked but not written: no reader of ours uses it.
    if (params->comment_length < 0 || params->comment_length > 65533) return -10;
    if (rgb24 ? !s->rgb24 : (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || !s->y)) return -7;
    if (params->mode != 1) return -10;
    const jpeg_kit_encode_params kit = {params->quality, params->restart_interval,
                                        params->huffman_optimise != 0};
    const int status =
        rgb24 ? jpeg_kit_encode_rgb24(s->rgb24, s->stride_rgb24, s->width, s->height, &kit, out)
              : jpeg_kit_encode_yuv420(s->y, s->stride_y, s->u, s->v, s->stride_uv, s->width,
                                       s->height, &kit, out);
    return status == 0 ? 0 : -4;
}
