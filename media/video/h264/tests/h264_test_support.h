// Pictures and random blocks shared by the H.264 DSP tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "media/records/videosurface/videosurface.h"

namespace H264Test {

inline void fillRandom(uint8_t* p, size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(byte(rng));
    }
}

// A YUV 4:2:0 reference of random samples (sizes multiples of 16) with its
// margins extended. Owner: the caller (videosurface_destroy).
inline videosurface* randomReference(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    for (int r = 0; r < height; ++r) {
        fillRandom(s->y + r * s->stride_y, static_cast<size_t>(width), rng);
    }
    for (int r = 0; r < height / 2; ++r) {
        fillRandom(s->u + r * s->stride_uv, static_cast<size_t>(width / 2), rng);
        fillRandom(s->v + r * s->stride_uv, static_cast<size_t>(width / 2), rng);
    }
    videosurface_extend_margins(s);
    return s;
}

// A 16-byte aligned buffer of size bytes.
struct AlignedBytes {
    explicit AlignedBytes(size_t size) : storage(size + 16) {}
    uint8_t* data() {
        auto address = reinterpret_cast<uintptr_t>(storage.data());
        return storage.data() + ((16 - (address & 15)) & 15);
    }
    std::vector<uint8_t> storage;
};

}  // namespace H264Test
