/*
 * Turns a video surface into a JPEG answer for the object that asked. The request carries the
 * callback, its target and four plain numbers; when the stage answers, the callback reads those
 * numbers back, scales if asked, encodes and sends. The order of the four values is thus a
 * contract between the two functions.
 */
#include "media/media_framework/video_objects/src/mf_video_encoder_snapshot.h"

#include <cstring>
#include <memory>
#include <new>

#include "media/media_framework/mf_object.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "media/video/scale/scale.h"

mf_video_snapshot_aspect mf_video_snapshot_aspect_of(const char* word) {
    if (word && std::strcmp(word, "pad") == 0) return MF_VIDEO_SNAPSHOT_PAD;
    if (word && std::strcmp(word, "crop") == 0) return MF_VIDEO_SNAPSHOT_CROP;
    return MF_VIDEO_SNAPSHOT_STRETCH;
}

video_snapshot_request mf_video_snapshot_request_make(mf_video_snapshot_target* target,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t quality,
                                                      mf_video_snapshot_aspect aspect) {
    video_snapshot_request request{};
    request.callback = mf_video_encoder_snapshot_done;
    request.user = target;
    request.values[0] = width;
    request.values[1] = height;
    request.values[2] = quality;
    request.values[3] = aspect;
    return request;
}

void mf_video_encoder_snapshot_done(void* user, videosurface* surface, const uint32_t values[4]) {
    auto* target = static_cast<mf_video_snapshot_target*>(user);
    if (!target) return;
    // No surface still gets an answer, so the requester is not left waiting.
    if (!surface) {
        mf_send_snapshot(target->framework, target->handle, nullptr, 0);
        return;
    }
    // Sizes come from a control message: only sizes the surface format
    // allows are scaled to, anything else keeps the surface's size.
    const uint32_t width = values[0];
    const uint32_t height = values[1];
    videosurface* picture = nullptr;
    // The upper bound keeps the casts to int from turning negative before the dimension check sees
    // them.
    if (width && height && width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu &&
        videosurface_validate_dimensions(surface->fmt, static_cast<int>(width),
                                         static_cast<int>(height)))
        picture = videosurface_scale_to_fit(
            surface, static_cast<int>(width), static_cast<int>(height),
            values[3] != MF_VIDEO_SNAPSHOT_STRETCH, values[3] == MF_VIDEO_SNAPSHOT_CROP);
    // A failed allocation leaves length at 0, and then no message is sent.
    std::unique_ptr<uint8_t[]> jpeg(new (std::nothrow) uint8_t[MF_VIDEO_SNAPSHOT_CAPACITY]);
    size_t length = 0;
    if (jpeg)
        length = videosurface_encode_jpeg(picture ? picture : surface, jpeg.get(),
                                          MF_VIDEO_SNAPSHOT_CAPACITY, static_cast<int>(values[2]));
    // Only the scaled copy is released here; it is null when the surface was encoded at its own
    // size. The surface itself stays with the caller.
    videosurface_destroy(picture);
    if (length)
        mf_send_snapshot(target->framework, target->handle, jpeg.get(),
                         static_cast<uint32_t>(length));
}
