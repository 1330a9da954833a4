// Call tables of the video object types, for the registration.
#pragma once

#include <cstdint>

#include "media/media_framework/mf_object.h"

struct videosurface;

extern const mf_object_call_table mf_video_compose_call_table;
extern const mf_object_call_table mf_video_decoder_call_table;
extern const mf_object_call_table mf_video_bitmapifier_call_table;
extern const mf_object_call_table mf_video_encoder_call_table;
extern const mf_object_call_table mf_video_io_call_table;

// The composer's overlay-image lookup: the blob table's surface for the
// 64-bit handle (a new reference), or null.
videosurface* mf_video_compose_get_blob_surface(void* context, uint32_t handle_low,
                                                uint32_t handle_high);
