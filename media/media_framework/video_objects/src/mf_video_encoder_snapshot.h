// The framework's answer to a snapshot request of a video stage (the
// encoder's input, the decoder's output, the composer's picture): the
// surface as a JPEG in a "Snapshot" data message for the object, or a
// "Snapshot" message without data when there is no surface. Runs on the
// worker of the stage that answers.
#pragma once

#include <cstdint>

#include "media/media_framework/media_framework.h"
#include "media/records/video/video_snapshot.h"

struct mf_context;
struct videosurface;

// The JPEG buffer: a picture that does not fit sends nothing.
#define MF_VIDEO_SNAPSHOT_CAPACITY 0x60000u

enum mf_video_snapshot_aspect : uint32_t {
    MF_VIDEO_SNAPSHOT_STRETCH = 0,
    MF_VIDEO_SNAPSHOT_PAD = 1,   // keeps the aspect ratio, pads
    MF_VIDEO_SNAPSHOT_CROP = 2,  // keeps the aspect ratio, crops
};

// Where the answer goes; the requesting object keeps it alive while its
// request is installed.
struct mf_video_snapshot_target {
    mf_context* framework;
    mf_object_handle_t handle;
};

// "pad", "crop", anything else (or null) stretches.
mf_video_snapshot_aspect mf_video_snapshot_aspect_of(const char* word);

// A request answered by mf_video_encoder_snapshot_done; values are width,
// height (0 keeps the surface's size), quality and aspect mode.
video_snapshot_request mf_video_snapshot_request_make(mf_video_snapshot_target* target,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t quality,
                                                      mf_video_snapshot_aspect aspect);

// The answer (user: the mf_video_snapshot_target). The surface is scaled to
// width x height when both are given and pass the dimension check for its
// format; any other size keeps the surface's own.
void mf_video_encoder_snapshot_done(void* user, videosurface* surface, const uint32_t values[4]);
