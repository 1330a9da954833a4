// Resizing of 8-bit planes and 32-bit pixels: area averaging
// (super-sampling, libyuv's box filter) when the target is smaller in both
// width and height, Lanczos (libswscale) otherwise. Each thread keeps its
// own scaler cache.
#pragma once

#include <cstdint>

#include "platform/codec_kit/codec_kit_error.h"

enum scale_kit_interpolation {
    SCALE_KIT_SUPER = 8,  // area averaging
    SCALE_KIT_LANCZOS = 16,
};

scale_kit_interpolation scale_kit_choose(int source_width, int source_height, int width,
                                         int height);

// Strides in bytes. 0 or CODEC_KIT_E_INVALID / CODEC_KIT_E_LIBRARY.
int scale_kit_plane(const uint8_t* source, int source_stride, int source_width, int source_height,
                    uint8_t* destination, int destination_stride, int width, int height);
// Interleaved two-byte samples (the chroma plane of NV12 and NV21); width
// and height count sample pairs.
int scale_kit_uv(const uint8_t* source, int source_stride, int source_width, int source_height,
                 uint8_t* destination, int destination_stride, int width, int height);
int scale_kit_rgb32(const uint8_t* source, int source_stride, int source_width, int source_height,
                    uint8_t* destination, int destination_stride, int width, int height);
