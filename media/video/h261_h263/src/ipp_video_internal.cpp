/*
 * Gives a decoded picture a surface of its own: a checked create makes the target, the three
 * planes are copied into it, and the two times are stamped on last. Null comes back when the
 * create fails.
 */
#include "media/video/h261_h263/src/ipp_video_internal.h"

#include <cstring>

namespace {

void copyPlane(const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride,
               int width, int height) {
    // Goes row by row because the two strides may differ, and only the visible width is copied.
    for (int row = 0; row < height; ++row)
        memcpy(destination + row * destinationStride, source + row * sourceStride,
               static_cast<size_t>(width));
}

}  // namespace

videosurface* ipp_video_surface_from_planes(const video_kit_decoded& picture, uint64_t timestamp,
                                            uint64_t capture_time) {
    videosurface* s = nullptr;
    if (videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, picture.width, picture.height,
                                    0, &s) != 0 ||
        !s)
        return nullptr;
    copyPlane(picture.y, picture.y_stride, s->y, s->stride_y, picture.width, picture.height);
    // Chroma is halved both ways: a 176x144 picture copies 88x72 samples.
    copyPlane(picture.u, picture.chroma_stride, s->u, s->stride_uv, picture.width / 2,
              picture.height / 2);
    copyPlane(picture.v, picture.chroma_stride, s->v, s->stride_uv, picture.width / 2,
              picture.height / 2);
    s->timestamp = timestamp;
    s->ntp_time = capture_time;
    return s;
}
