// Helpers the video object types share.
#pragma once

#include <cstdint>

#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_objects/mf_video_objects.h"

struct videosurface;

// The composer's overlay-image lookup: the blob table's surface for the
// 64-bit handle (a new reference), or null.
videosurface* mf_video_compose_get_blob_surface(void* context, uint32_t handle_low,
                                                uint32_t handle_high);
