// Video surfaces to and from JPEG bytes, over the codec kit's baseline JPEG
// coder. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;

// A new YUV420 surface (one reference) holding the decoded picture, or null
// when the bytes are not a JPEG this decoder reads. The sample time is the
// media time of the call, the pixel aspect ratio 1:1.
videosurface* videosurface_decode_jpeg(const uint8_t* data, size_t length);

// Writes one baseline JPEG of the surface at quality 1..100 (others are
// clamped) into buffer. Answers the bytes written, or 0 when the surface
// cannot be coded or the picture does not fit capacity.
size_t videosurface_encode_jpeg(videosurface* surface, uint8_t* buffer, size_t capacity,
                                int quality);
