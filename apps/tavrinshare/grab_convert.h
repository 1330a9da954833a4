// The helper's frame step: a captured picture of 32-bit pixels (blue,
// green, red, alpha) into the shared grab block as YUV 4:2:0 with a change
// map of 16x16 blocks. Only blocks whose pixels differ from the previous
// frame's are converted; every map byte of the frame is 0 for a changed
// block, else the count of frames it stayed as it was (up to 255).
//
// Owner: the helper's one thread holds the store; nothing here locks. The
// block's header and planes are written before frame_ready goes to 1
// (release order); the main program takes the frame and writes 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum grab_convert_path {
    GRAB_CONVERT_PLAIN = 0,  // portable C++
    GRAB_CONVERT_SSE2 = 1,
    GRAB_CONVERT_SSSE3 = 2,  // gives the same bytes as the two above
};

// The previous frame's pixels (one full-sized frame, made once) and the
// geometry they were taken with: a new geometry converts every block.
struct grab_frame_store {
    std::unique_ptr<uint32_t[]> pixels;  // 2560 x 1600, pitch 2560
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t y_stride = 0;
    bool valid = false;
    grab_convert_path path = GRAB_CONVERT_PLAIN;
};

// The fastest path this processor runs (CPUID leaf 1).
grab_convert_path grab_convert_best_path(bool* sse2, bool* ssse3);

void grab_frame_store_init(grab_frame_store* store, grab_convert_path path);

struct grab_picture {
    const uint8_t* pixels;  // row 0 at the top
    int width;
    int height;
    size_t stride;  // bytes from one row to the next, at least 4 x width
};

enum {
    GRAB_FRAME_WRITTEN = 0,
    GRAB_FRAME_UNTAKEN = 1,  // frame_ready was still 1: nothing written
    GRAB_FRAME_BAD_PICTURE = -1,
};

// Writes one frame of the picture's top-left min(capture, picture, 2560 x
// 1600) pixels into the block (SCREEN_GRAB_BLOCK_SIZE bytes).
int grab_frame_write(uint8_t* block, grab_frame_store* store, const grab_picture* picture,
                     int capture_width, int capture_height);

// One block of up to 16 x 16 pixels: compares it with the store (pitch in
// pixels) and, when it differs or `force`, copies it there and converts it.
// True when converted. The Y, U and V addresses are the block's top-left
// samples.
bool grab_block_compare_convert(const uint8_t* source, size_t source_stride, uint8_t* y, uint8_t* u,
                                uint8_t* v, size_t y_stride, size_t uv_stride, int block_width,
                                int block_height, uint32_t* reference, size_t reference_pitch,
                                bool force, grab_convert_path path);
