// The shared block between the main program and the screen-grab helper:
// its layout, and the consumer's checked read of one waiting frame. The
// helper is another process, so every header field is outside input: a
// frame is read only after its header passes the checks below, else it is
// dropped and counted.
//
// Stateless; any thread. The caller owns the mapping and reads frame_ready
// (with acquire order) before calling the reader.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;

enum : size_t {
    SCREEN_GRAB_BLOCK_WIDTH = 0,
    SCREEN_GRAB_BLOCK_HEIGHT = 4,
    SCREEN_GRAB_BLOCK_FRAME_COUNT = 8,
    SCREEN_GRAB_BLOCK_Y_STRIDE = 12,
    SCREEN_GRAB_BLOCK_UV_STRIDE = 16,
    SCREEN_GRAB_BLOCK_MAP_STRIDE = 20,
    SCREEN_GRAB_BLOCK_MAIN_PROCESS_ID = 24,
    SCREEN_GRAB_BLOCK_FRAME_READY = 28,
    SCREEN_GRAB_BLOCK_PARAMS_CHANGED = 32,
    SCREEN_GRAB_BLOCK_FRAME_UNCHANGED = 47,
    SCREEN_GRAB_BLOCK_HELPER_FAILED = 48,
    SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT = 52,
    SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT = 56,
    SCREEN_GRAB_BLOCK_SHARED_ID = 60,
    SCREEN_GRAB_BLOCK_Y_PLANE = 64,
    SCREEN_GRAB_BLOCK_U_PLANE = 4096064,
    SCREEN_GRAB_BLOCK_V_PLANE = 5120064,
    SCREEN_GRAB_BLOCK_CHANGE_MAP = 6144064,
    SCREEN_GRAB_BLOCK_SIZE = 6160064,
};

#define SCREEN_GRAB_MAX_WIDTH 2560
#define SCREEN_GRAB_MAX_HEIGHT 1600
#define SCREEN_GRAB_MIN_SIDE 16

// Results of the header check and the in-process conversion: 0 or one of these (row "screen grab",
// -5380..-5399, of common/vn_error_codes/vn_error_ranges.h).
enum {
    SCREEN_GRAB_E_SIZE = -5380,    // width or height outside 16..2560 x 16..1600
    SCREEN_GRAB_E_STRIDE = -5381,  // y_stride, uv_stride or map_stride inconsistent
    SCREEN_GRAB_E_BLOCK = -5382,   // the mapping is smaller than the block
    // Of the in-process conversion (screen_grab_inproc.h):
    SCREEN_GRAB_E_NO_INPUT = -5383,  // no grab, picture or frame
    SCREEN_GRAB_E_PICTURE = -5384,   // a picture size or stride that cannot hold it
};
const char* screen_grab_error_text(int code);

struct screen_grab_frame_header {
    uint32_t width;  // rounded down to even
    uint32_t height;
    uint32_t y_stride;
    uint32_t uv_stride;
    uint32_t map_stride;
    bool unchanged;
};

// Reads and checks the header fields of the waiting frame.
[[nodiscard]] int screen_grab_block_check(const uint8_t* block, size_t size,
                                          screen_grab_frame_header* out);

// The frame as a new YUV420 surface (one reference) with source_id, and the
// block hints (0 changed, 1 unchanged once, 5 longer; (width+15)/16 columns
// by (height+15)/16 rows) in hints when given (room for 160 x 100). Answers
// 0, or a check failure (no surface). changed_blocks counts change-map 0s.
[[nodiscard]] int screen_grab_block_read(const uint8_t* block, size_t size, uint32_t source_id,
                                         videosurface** surface, uint8_t* hints,
                                         uint32_t* changed_blocks);

// Milliseconds between delivered frames: 28, or changed_blocks / 256 when larger.
uint32_t screen_grab_pace_ms(uint32_t changed_blocks);
