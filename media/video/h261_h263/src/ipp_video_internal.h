// What the H.263 and H.261 glue share: owners of the kit objects and
// surfaces, and decoded planes to a new YUV 4:2:0 surface.
#pragma once

#include <cstdint>
#include <memory>

#include "media/records/videosurface/videosurface.h"
#include "platform/codec_kit/video_kit.h"

struct bitbuffer;
void bitbuffer_destroy(bitbuffer* bb);

struct IppKitEncoderFree {
    void operator()(video_kit_encoder* e) const { video_kit_encoder_destroy(e); }
};
struct IppKitDecoderFree {
    void operator()(video_kit_decoder* d) const { video_kit_decoder_destroy(d); }
};
struct IppBitbufferFree {
    void operator()(bitbuffer* b) const { bitbuffer_destroy(b); }
};
struct IppSurfaceRelease {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using IppSurfacePtr = std::unique_ptr<videosurface, IppSurfaceRelease>;

// mflags bit of an intra (key) picture.
#define IPP_VIDEO_KEY_FRAME_FLAG 0x8u

// A new surface (one reference) holding a copy of the planes with the
// timestamp (90 kHz) and capture time (NTP); none for a size no surface has.
videosurface* ipp_video_surface_from_planes(const video_kit_decoded& picture, uint64_t timestamp,
                                            uint64_t capture_time);
