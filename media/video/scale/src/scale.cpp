/*
 * Picks the cheapest way to bring a surface to a wanted size. Requests pass through
 * videosurface_scale, which tries the surface itself, then a cached copy, then a detour over a
 * closer or halved copy, then the pixel methods, and at last a conversion to YUV 4:2:0. The
 * detours call videosurface_scale again, so each has a condition that makes it decline in the
 * nested call. The two aspect-aware entry points only work out sizes and placement and leave the
 * scaling to videosurface_scale. Intermediate surfaces are held by a local reference that is given
 * up before returning.
 */
#include "media/video/scale/scale.h"

#include <algorithm>
#include <cmath>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/kernels/ipp/ipp_interface_video.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Rounds towards zero, so 7 with alignment 2 gives 6 and a side smaller than the alignment gives
// 0.
int alignDown(int v, int alignment) {
    return v - v % alignment;
}

uint32_t u32(int v) {
    return static_cast<uint32_t>(v);
}

// Step 5: a closer scaled copy of the same picture as the source.
videosurface* scaleFromCloserCopy(videosurface* s, int width, int height) {
    // The halvings are counted from the recorded original size, not from the size of s, so a zero
    // there leaves nothing to start from.
    if (s->source_width == 0 || s->source_height == 0) return nullptr;
    const scale_size half =
        scale_halving_size(s->fmt, s->source_width, s->source_height, width, height);
    // The size of s itself would gain nothing, and the target size was already looked up by
    // videosurface_scale.
    const bool differs = (half.width != s->width || half.height != s->height) &&
                         (half.width != width || half.height != height);
    if (!differs) return nullptr;
    vn_debugout_write("scale new src", u32(half.width), u32(half.height), 0, 0);
    videosurface* closer = videosurface_find_derived(s, half.width, half.height, s->fmt);
    if (!closer) return nullptr;
    videosurface* result = nullptr;
    // The copy must record the same original size as s. The nested call then reaches the same
    // halving size, finds it equal to the copy's own size and skips this step, which ends the
    // recursion.
    if (closer->source_width == s->source_width && closer->source_height == s->source_height) {
        result = videosurface_scale(closer, width, height);
    }
    videosurface_destroy(closer);
    return result;
}

// Step 6: large reductions through an exact halving first.
videosurface* scaleThroughHalf(videosurface* s, int width, int height) {
    const int alignment = videosurface_dimension_alignment(s->fmt);
    const int hw = alignDown(s->width / 2, alignment);
    const int hh = alignDown(s->height / 2, alignment);
    // Declining when the half is the target is what stops the recursion, because the call for hw x
    // hh below comes back here with exactly that size. With alignment 2, 1920x1080 to 640x360 goes
    // through 960x540, whose own half of 480x270 is too small, so the two thirds method finishes
    // it.
    if (hw < width || hh < height || (hw == width && hh == height)) return nullptr;
    vn_debugout_write("scale factor", u32(hw), u32(hh), 0, 0);
    videosurface* half = videosurface_scale(s, hw, hh);
    if (!half) return nullptr;
    videosurface* result = videosurface_scale(half, width, height);
    // An asynchronous job still reading the half holds its own reference, so ours can go now.
    videosurface_destroy(half);
    return result;
}

videosurface* scaleByMethods(videosurface* s, int width, int height) {
    using Method = videosurface* (*)(videosurface*, int, int);
    // The order is the preference: the first method to answer a surface wins, and none means the
    // job is passed on. scale_nearest also takes RGB32, NV12 and NV21.
    static const Method methods[] = {scale_half, scale_two_thirds, scale_fast,
                                     ipp_scale,  scale_bilinear,   scale_nearest};
    for (Method m : methods) {
        if (videosurface* d = m(s, width, height)) return d;
    }
    return nullptr;
}

}  // namespace

scale_size scale_halving_size(uint32_t fmt, int width, int height, int target_width,
                              int target_height) {
    const int alignment = videosurface_dimension_alignment(fmt);
    scale_size size{width, height};
    for (;;) {
        const int hw = alignDown(size.width / 2, alignment);
        const int hh = alignDown(size.height / 2, alignment);
        // The tests for zero end the loop when a target side is 0 or less. With alignment 2,
        // 1920x1080 towards 400x200 passes 960x540 and stops at 480x270, since 240x134 would be
        // too small.
        if (hw < target_width || hh < target_height || hw <= 0 || hh <= 0) return size;
        size = scale_size{hw, hh};
    }
}

videosurface* videosurface_scale(videosurface* s, int width, int height) {
    if (!s) return nullptr;
    videosurface_validate(s);
    vn_debugout_write("scale", s->fmt, u32(width), u32(height), 0);
    vn_media_assert(videosurface_validate_dimensions(s->fmt, width, height),
                    "scale failed dimension check %s %dx%d", videosurface_pixel_format_name(s->fmt),
                    width, height);
    // The caller may thus get the source itself, not a copy.
    if (s->width == width && s->height == height) return videosurface_reference(s);
    if (videosurface* found = videosurface_find_derived(s, width, height, s->fmt)) return found;
    if (videosurface* d = scaleFromCloserCopy(s, width, height)) return d;
    if (videosurface* d = scaleThroughHalf(s, width, height)) return d;
    if (videosurface* d = scaleByMethods(s, width, height)) return d;
    // This ends the recursion: the converted surface comes through here once and is not converted
    // again. A result reached this way is 4:2:0 whatever the format of s.
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) return nullptr;
    videosurface* yuv = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (!yuv) return nullptr;
    videosurface* d = videosurface_scale(yuv, width, height);
    videosurface_destroy(yuv);
    return d;
}

videosurface* videosurface_scale_to_fit(videosurface* s, int width, int height, bool keep_aspect,
                                        bool crop) {
    if (!s) return nullptr;
    // Ratio of the two shapes: 1920x1088 into 1280x720 gives about 0.993 and is simply stretched,
    // 1920x1080 into 640x480 gives 1.33 and is fitted.
    const float r = (static_cast<float>(s->width) / static_cast<float>(s->height)) /
                    (static_cast<float>(width) / static_cast<float>(height));
    if (!keep_aspect || (r > 0.97f && r < 1.03f)) return videosurface_scale(s, width, height);
    videosurface* converted = nullptr;
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV422) {
        converted = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        if (!converted) return nullptr;
        // From here s may be our converted copy; converted keeps the reference to give up at the
        // end.
        s = converted;
    }
    const int alignment = videosurface_dimension_alignment(s->fmt);
    // For 1920x1080 into 640x480 these are 360 and 853. Bars take the smaller sides, 640x360
    // placed at row 60; a crop takes the larger, 852x480 after alignment, cut from column 106.
    const int fitHeight = width * s->height / s->width;
    const int fitWidth = height * s->width / s->height;
    videosurface* d = nullptr;
    videosurface* scaled = nullptr;
    if (videosurface_create_checked(s->fmt, width, height, 0, &d) == 0) {
        videosurface_copy_metadata(s, d);
        const int sw =
            alignDown(crop ? std::max(fitWidth, width) : std::min(fitWidth, width), alignment);
        const int sh =
            alignDown(crop ? std::max(fitHeight, height) : std::min(fitHeight, height), alignment);
        // Very long shapes can round to a side of 0, as 4000x10 into 100x100 does, and
        // videosurface_scale would assert on it, so the size is checked first.
        scaled = videosurface_validate_dimensions(s->fmt, sw, sh) ? videosurface_scale(s, sw, sh)
                                                                  : nullptr;
        if (scaled && crop) {
            const video_rect from{static_cast<int16_t>(alignDown((sw - width) / 2, alignment)),
                                  static_cast<int16_t>(alignDown((sh - height) / 2, alignment)),
                                  static_cast<int16_t>(width), static_cast<int16_t>(height)};
            videosurface_clipped_copy(d, video_coords{0, 0}, scaled, from, nullptr);
        } else if (scaled) {
            // The fill must precede the copy, or it would wipe the picture.
            videosurface_fill_black(d);
            const video_coords at{static_cast<int16_t>(alignDown((width - sw) / 2, alignment)),
                                  static_cast<int16_t>(alignDown((height - sh) / 2, alignment))};
            const video_rect from{0, 0, static_cast<int16_t>(sw), static_cast<int16_t>(sh)};
            videosurface_clipped_copy(d, at, scaled, from, nullptr);
        } else {
            videosurface_destroy(d);
            d = nullptr;
        }
    }
    videosurface_destroy(scaled);
    videosurface_destroy(converted);
    return d;
}

videosurface* videosurface_scale_keep_aspect(videosurface* s, int width, int height, bool fit) {
    if (!s) return nullptr;
    const float sx = static_cast<float>(width) / static_cast<float>(s->width);
    const float sy = static_cast<float>(height) / static_cast<float>(s->height);
    // Fitting takes the smaller ratio: 1920x1080 in 640x640 becomes 640x360, and without fit
    // 1138x640.
    const float f = (fit && sy > sx) ? sx : sy;
    const int alignment = videosurface_dimension_alignment(s->fmt);
    // Rounded down to the alignment with or without fit, so that formats of
    // alignment 1 keep their whole size; at least one aligned unit, at most
    // the largest surface, whatever shape the picture has.
    auto target = [&](int side) {
        const int v = static_cast<int>(std::floor(static_cast<float>(side) * f + 0.5f));
        return std::clamp(alignDown(v, alignment), alignment, VIDEOSURFACE_MAX_DIMENSION);
    };
    return videosurface_scale(s, target(s->width), target(s->height));
}
