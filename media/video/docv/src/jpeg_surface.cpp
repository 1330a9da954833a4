#include "media/video/docv/jpeg_surface.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/kernels/ipp/ipp_interface_image.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// mflags bit: the aspect ratio follows the picture size (a guess, shown as
// "*" in decoder reports); a decoded JPEG states 1:1 instead.
constexpr uint32_t kParFollowsSize = 0x40;

// A YUV420 version of s (a new reference), or null.
videosurface* asYuv420(videosurface* s) {
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) return videosurface_reference(s);
    return videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
}

}  // namespace

videosurface* videosurface_decode_jpeg(const uint8_t* data, size_t length) {
    if (!data || length == 0) return nullptr;
    videosurface* decoded = ipp_jpeg_decode_to_surface(data, length);
    if (!decoded) return nullptr;
    videosurface* s = asYuv420(decoded);
    videosurface_destroy(decoded);
    if (!s) return nullptr;
    s->timestamp = media_time_90khz();
    s->par[0] = 1;
    s->par[1] = 1;
    s->mflags &= ~kParFollowsSize;
    return s;
}

size_t videosurface_encode_jpeg(videosurface* surface, uint8_t* buffer, size_t capacity,
                                int quality) {
    if (!surface || !buffer) return 0;
    // The kit codes 4:2:0 planes: a 4:2:2 picture loses half its vertical
    // chroma here, which the 4:2:0 decoders of our peers would do anyway.
    videosurface* s = asYuv420(surface);
    if (!s) return 0;
    ipp_jpeg_params params{};
    params.quality = std::clamp(quality, 1, 100);
    params.mode = 1;
    params.sampling = 1;
    std::vector<uint8_t> out;
    out.reserve(std::min<size_t>(capacity, 1u << 20));
    const int status = ipp_jpeg_encode_surface(s, &params, &out);
    videosurface_destroy(s);
    if (status != 0 || out.empty() || out.size() > capacity) return 0;
    memcpy(buffer, out.data(), out.size());
    return out.size();
}
