/*
 * Resizes 8-bit grey planes, interleaved two-channel planes and 32-bit pixels, each through its
 * own entry point. A call that shrinks both width and height goes straight to libyuv's box filter;
 * the others go to a shared routine over libswscale. That routine also rejects null pointers and
 * sizes below 1, since such calls fail the test for the quick route. The libswscale context is
 * kept between calls, per thread and pixel kind, so repeated calls with the same geometry skip its
 * setup.
 */
#include "platform/codec_kit/scale_kit.h"

#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_uv.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// One cached scaler per thread and pixel kind; freed when the thread ends.
struct ScalerCache {
    SwsContext* context = nullptr;
    // sws_freeContext accepts null, so a thread that never built a scaler ends cleanly.
    ~ScalerCache() { sws_freeContext(context); }
};

int scale(ScalerCache& cache, AVPixelFormat format, const uint8_t* source, int sourceStride,
          int sourceWidth, int sourceHeight, uint8_t* destination, int destinationStride, int width,
          int height) {
    if (!source || !destination || sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 ||
        height <= 0)
        return CODEC_KIT_E_INVALID;
    const int flags = (scale_kit_choose(sourceWidth, sourceHeight, width, height) == SCALE_KIT_SUPER
                           ? SWS_AREA
                           : SWS_LANCZOS);
    // Returns the same context when sizes, format and flags match the last call; otherwise it
    // frees the old one and builds another. The result must therefore replace the cached pointer
    // at once, even when it is null.
    cache.context = sws_getCachedContext(cache.context, sourceWidth, sourceHeight, format, width,
                                         height, format, flags, nullptr, nullptr, nullptr);
    if (!cache.context) return CODEC_KIT_E_LIBRARY;
    // The library expects four planes; these packed formats use only the first.
    const uint8_t* const sources[4] = {source, nullptr, nullptr, nullptr};
    uint8_t* const destinations[4] = {destination, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {sourceStride, 0, 0, 0};
    const int destinationStrides[4] = {destinationStride, 0, 0, 0};
    // The whole source is passed as one slice starting at row 0, so a full result has exactly
    // height rows; anything else counts as failure.
    const int rows = sws_scale(cache.context, sources, sourceStrides, 0, sourceHeight, destinations,
                               destinationStrides);
    return rows == height ? 0 : CODEC_KIT_E_LIBRARY;
}

}  // namespace

scale_kit_interpolation scale_kit_choose(int source_width, int source_height, int width,
                                         int height) {
    // Both sides must shrink strictly: 640x480 to 320x240 gives SUPER, while 640x480 to 320x480
    // gives LANCZOS because the height stays the same.
    return width < source_width && height < source_height ? SCALE_KIT_SUPER : SCALE_KIT_LANCZOS;
}

namespace {

// Area averaging of reductions goes through libyuv's box filter, which
// computes the same averages several times faster than libswscale's.
bool reducesBoth(int sourceWidth, int sourceHeight, int width, int height) {
    // The size checks come first because scale_kit_choose alone would call a target of 0 or less a
    // reduction.
    return sourceWidth > 0 && sourceHeight > 0 && width > 0 && height > 0 &&
           scale_kit_choose(sourceWidth, sourceHeight, width, height) == SCALE_KIT_SUPER;
}

}  // namespace

int scale_kit_plane(const uint8_t* source, int source_stride, int source_width, int source_height,
                    uint8_t* destination, int destination_stride, int width, int height) {
    // A null pointer skips this branch and gets its error code from scale().
    if (source && destination && reducesBoth(source_width, source_height, width, height)) {
        libyuv::ScalePlane(source, source_stride, source_width, source_height, destination,
                           destination_stride, width, height, libyuv::kFilterBox);
        return 0;
    }
    // Each entry point has its own cache, so scaling the grey and two-channel planes of one
    // picture in turn does not rebuild a context each time.
    thread_local ScalerCache cache;
    return scale(cache, AV_PIX_FMT_GRAY8, source, source_stride, source_width, source_height,
                 destination, destination_stride, width, height);
}

int scale_kit_uv(const uint8_t* source, int source_stride, int source_width, int source_height,
                 uint8_t* destination, int destination_stride, int width, int height) {
    // libyuv answers 0 for success, and any other value becomes the kit's library error.
    if (source && destination && reducesBoth(source_width, source_height, width, height))
        return libyuv::UVScale(source, source_stride, source_width, source_height, destination,
                               destination_stride, width, height, libyuv::kFilterBox) == 0
                   ? 0
                   : CODEC_KIT_E_LIBRARY;
    // Two 8-bit channels filtered alike: grey with alpha.
    thread_local ScalerCache cache;
    return scale(cache, AV_PIX_FMT_YA8, source, source_stride, source_width, source_height,
                 destination, destination_stride, width, height);
}

int scale_kit_rgb32(const uint8_t* source, int source_stride, int source_width, int source_height,
                    uint8_t* destination, int destination_stride, int width, int height) {
    if (source && destination && reducesBoth(source_width, source_height, width, height))
        return libyuv::ARGBScale(source, source_stride, source_width, source_height, destination,
                                 destination_stride, width, height, libyuv::kFilterBox) == 0
                   ? 0
                   : CODEC_KIT_E_LIBRARY;
    thread_local ScalerCache cache;
    // BGRA is the byte order in memory that libyuv calls ARGB, so both routes read the same
    // channels. Alpha is filtered like a colour.
    return scale(cache, AV_PIX_FMT_BGRA, source, source_stride, source_width, source_height,
                 destination, destination_stride, width, height);
}
