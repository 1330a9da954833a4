// Checked read of the helper's shared block (see screen_grab_block.h).
#include "media/video/screen_grab/screen_grab_block.h"

#include <cstring>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// Copies the bytes rather than casting, so the offset needs no alignment. The caller must already
// know that offset + 4 lies inside the block.
uint32_t read32(const uint8_t* block, size_t offset) {
    uint32_t v;
    std::memcpy(&v, block + offset, sizeof v);  // little-endian host
    return v;
}

}  // namespace

const char* screen_grab_error_text(int code) {
    switch (code) {
        case 0:
            return "ok";
        case SCREEN_GRAB_E_SIZE:
            return "frame size out of range";
        case SCREEN_GRAB_E_STRIDE:
            return "frame strides inconsistent";
        case SCREEN_GRAB_E_BLOCK:
            return "shared block too small";
        case SCREEN_GRAB_E_NO_INPUT:
            return "no grab, picture or frame";
        case SCREEN_GRAB_E_PICTURE:
            return "picture size or stride cannot hold the picture";
        default:
            return "unknown screen grab error";
    }
}

// Each field is read once into a local, so the values tested are the values returned in out. On
// any failure out is left untouched.
int screen_grab_block_check(const uint8_t* block, size_t size, screen_grab_frame_header* out) {
    if (!block || size < SCREEN_GRAB_BLOCK_SIZE || !out) return SCREEN_GRAB_E_BLOCK;
    uint32_t raw_width = read32(block, SCREEN_GRAB_BLOCK_WIDTH);
    uint32_t raw_height = read32(block, SCREEN_GRAB_BLOCK_HEIGHT);
    // Odd sizes round down to even, but the strides below are tested against the raw width. A raw
    // width of 1361 needs a map stride of 86, while the delivered 1360 has only 85 columns.
    uint32_t w = raw_width & ~1u, h = raw_height & ~1u;
    if (w < SCREEN_GRAB_MIN_SIDE || w > SCREEN_GRAB_MAX_WIDTH || h < SCREEN_GRAB_MIN_SIDE ||
        h > SCREEN_GRAB_MAX_HEIGHT) {
        return SCREEN_GRAB_E_SIZE;
    }
    uint32_t y_stride = read32(block, SCREEN_GRAB_BLOCK_Y_STRIDE);
    uint32_t uv_stride = read32(block, SCREEN_GRAB_BLOCK_UV_STRIDE);
    uint32_t map_stride = read32(block, SCREEN_GRAB_BLOCK_MAP_STRIDE);
    // The planes' room holds 2560 x 1600 luma and 1280 x 800 chroma: strides
    // within it keep every row read inside its plane.
    if (y_stride < raw_width || y_stride > SCREEN_GRAB_MAX_WIDTH || y_stride % 32 != 0 ||
        uv_stride != y_stride / 2 || map_stride != (raw_width + 15) / 16) {
        return SCREEN_GRAB_E_STRIDE;
    }
    *out = screen_grab_frame_header{
        w, h, y_stride, uv_stride, map_stride, block[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED] != 0};
    return 0;
}

// surface, hints and changed_blocks may each be null. A failed check leaves hints and
// changed_blocks as they were. A result of 0 covers the header only, so the caller must still test
// the surface for null.
int screen_grab_block_read(const uint8_t* block, size_t size, uint32_t source_id,
                           videosurface** surface, uint8_t* hints, uint32_t* changed_blocks) {
    if (surface) *surface = nullptr;
    screen_grab_frame_header hdr{};
    int code = screen_grab_block_check(block, size, &hdr);
    if (code != 0) return code;
    uint32_t changed = 0;
    uint32_t columns = ((hdr.width - 1) >> 4) + 1;
    for (uint32_t r = 0; 16 * r < hdr.height; ++r) {
        const uint8_t* row = block + SCREEN_GRAB_BLOCK_CHANGE_MAP + (size_t)r * hdr.map_stride;
        for (uint32_t c = 0; c < columns; ++c) {
            uint8_t v = row[c];
            changed += v == 0;
            // Hints are packed by columns, whereas the map is stepped by its own stride, which can
            // be one larger. Values above 1 all become 5.
            if (hints) hints[r * columns + c] = v == 0 ? 0 : v == 1 ? 1 : 5;
        }
    }
    if (changed_blocks) *changed_blocks = changed;
    if (surface) {
        *surface = videosurface_create_yuv420_from_planes(
            (int)hdr.width, (int)hdr.height, block + SCREEN_GRAB_BLOCK_Y_PLANE,
            block + SCREEN_GRAB_BLOCK_U_PLANE, block + SCREEN_GRAB_BLOCK_V_PLANE, (int)hdr.y_stride,
            (int)hdr.uv_stride, (int)hdr.uv_stride, nullptr, &source_id);
    }
    return 0;
}

// One millisecond per 256 changed blocks, but at least 28. The floor holds up to 7423 blocks; a
// full 160 x 100 map of 16000 gives 62.
uint32_t screen_grab_pace_ms(uint32_t changed_blocks) {
    uint32_t pace = changed_blocks / 256;
    return pace > 28 ? pace : 28;
}
