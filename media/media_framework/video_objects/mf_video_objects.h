// The framework's video object types. video_compose wraps one composer of
// media/video/video_compose and is driven by control messages;
// video_bitmapifier hands decoded surfaces to a display that asks for them.
// Register the types once before the first "create" that names them.
#pragma once

#include <cstdint>

#include "media/media_framework/media_framework.h"

struct mf_object_call_table;
struct videosurface;

// The types' call tables, for the client start-up's registration of every
// type (media/media_framework/registry).
extern const mf_object_call_table mf_video_compose_call_table;
extern const mf_object_call_table mf_video_decoder_call_table;
extern const mf_object_call_table mf_video_bitmapifier_call_table;
extern const mf_object_call_table mf_video_encoder_call_table;
extern const mf_object_call_table mf_video_io_call_table;

// Once per process; any thread; returns when the types are registered.
void mf_video_objects_register();

// The display's call (its own thread): the surface of the video_bitmapifier
// object due at time (90 kHz; 0 = now), a new reference with all planes
// written, or none. The display size becomes the object's size hint to its
// producer. None when the handle names no live video_bitmapifier.
videosurface* mf_video_bitmapifier_get_surface(mf_framework_handle_t framework,
                                               mf_object_handle_t object, int64_t time,
                                               uint32_t display_width, uint32_t display_height);
// The same through the client helper's framework instance.
videosurface* mf_helper_bitmapifier_get_surface(mf_object_handle_t object, int64_t time,
                                                uint32_t display_width, uint32_t display_height);
