// Rectangles and coordinates of the video operations, in pixels of a
// surface's luma plane. Plain values; the packed forms put x (or w) in the
// low half of a 32-bit word and y (or h) in the high half.
#pragma once

#include <cstdint>

struct video_rect {
    int16_t x;
    int16_t y;
    int16_t w;
    int16_t h;
};

struct video_coords {
    int16_t x;
    int16_t y;
};

inline uint32_t video_pack(int16_t low, int16_t high) {
    return static_cast<uint16_t>(low) | static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16;
}
inline video_coords video_unpack_coords(uint32_t packed) {
    return video_coords{static_cast<int16_t>(packed & 0xFFFF), static_cast<int16_t>(packed >> 16)};
}
