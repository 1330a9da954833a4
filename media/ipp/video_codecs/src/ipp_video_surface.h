// Decoded planes to a new YUV 4:2:0 surface, shared by the H.263 and H.261
// decoders.
#pragma once

#include <cstdint>

#include "media/video/videosurface/videosurface.h"
#include "platform/codec_kit/video_kit.h"

// mflags bit of an intra (key) picture.
#define IPP_VIDEO_KEY_FRAME_FLAG 0x8u

// A new surface (one reference) holding a copy of the planes with the
// timestamp (90 kHz) and capture time (NTP); none for a size no surface has.
videosurface* ipp_video_surface_from_planes(const video_kit_decoded& picture, uint64_t timestamp,
                                            uint64_t capture_time);
