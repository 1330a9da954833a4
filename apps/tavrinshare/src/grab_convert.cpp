// The helper's frame step (see grab_convert.h). The integer weights: Y =
// (23 R + 78 G + 8 B + 2112) >> 7; per pixel Cb' = 112 B - 83 G - 25 R and
// Cr' = 112 R - 101 G - 9 B after averaging the two rows (rounding up); U,
// V = (left' + right' + 65792) >> 9, floored and clamped. Every per-pixel
// intermediate fits in 16 bits, so the SIMD paths' saturating packs never
// change a result: all three paths give the same bytes.
#include "apps/tavrinshare/grab_convert.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "apps/tavrinshare/src/grab_convert_rows.h"
#include "media/video/screen_grab/screen_grab_block.h"

namespace {

// In pixels, and the same for every picture size: the stored pixel of column x, row y is at y *
// kReferencePitch + x.
constexpr size_t kReferencePitch = SCREEN_GRAB_MAX_WIDTH;

struct Bgra {
    int b, g, r;
};

Bgra averaged(const uint8_t* a, const uint8_t* b) {
    return Bgra{(a[0] + b[0] + 1) >> 1, (a[1] + b[1] + 1) >> 1, (a[2] + b[2] + 1) >> 1};
}

// 2112 is 16 * 128 + 64: the studio offset of 16 plus a half for rounding. Black gives 2112 >> 7 =
// 16 and white (109 * 255 + 2112) >> 7 = 233, so the result fits a byte without a clamp.
uint8_t luma(const uint8_t* p) {
    return (uint8_t)((23 * p[2] + 78 * p[1] + 8 * p[0] + 2112) >> 7);
}

// The weights are scaled by 256 and two columns are summed, hence the shift by 9; 65792 is 128 *
// 512 + 256, the chroma midpoint plus a half. Pure blue gives (2 * 112 * 255 + 65792) >> 9 = 240
// for U.
uint8_t chromaOf(int left, int right) {
    int v = (left + right + 65792) >> 9;  // arithmetic: floors
    return (uint8_t)std::min(255, std::max(0, v));
}

// Columns c and c + 1 (c + 1 may be past the picture: then c again) of
// rows a and b (b may be a again, for the odd last row).
void chromaPair(const uint8_t* a, const uint8_t* b, bool right_inside, uint8_t* u, uint8_t* v) {
    Bgra l = averaged(a, b);
    // The pixels at a + 4 and b + 4 are read only when the right column exists. Otherwise the left
    // one counts twice, which keeps the divisor right.
    Bgra r = right_inside ? averaged(a + 4, b + 4) : l;
    *u = chromaOf(112 * l.b - 83 * l.g - 25 * l.r, 112 * r.b - 83 * r.g - 25 * r.r);
    *v = chromaOf(112 * l.r - 101 * l.g - 9 * l.b, 112 * r.r - 101 * r.g - 9 * r.b);
}

}  // namespace

// Converts columns from..to - 1 of one or two rows. `from` must be even, since chroma is paired
// from there and stored at x / 2. A null yb marks a single last row; b must still be readable and
// is then a again. Columns 0 to 4 give chroma samples 0, 1 and 2, the last from column 4 alone.
void grab_convert_rows_plain(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb,
                             uint8_t* u, uint8_t* v, int from, int to) {
    for (int x = from; x < to; ++x) {
        ya[x] = luma(a + 4 * x);
        if (yb) yb[x] = luma(b + 4 * x);
    }
    for (int x = from; x < to; x += 2) {
        chromaPair(a + 4 * x, b + 4 * x, x + 1 < to, u + x / 2, v + x / 2);
    }
}

namespace {

void convertRows(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u,
                 uint8_t* v, int width, grab_convert_path path) {
    switch (path) {
        case GRAB_CONVERT_SSSE3:
            grab_convert_rows_ssse3(a, b, ya, yb, u, v, width);
            break;
        case GRAB_CONVERT_SSE2:
            grab_convert_rows_sse2(a, b, ya, yb, u, v, width);
            break;
        default:
            grab_convert_rows_plain(a, b, ya, yb, u, v, 0, width);
            break;
    }
}

// Plain copies in the machine's byte order; what publishes them to the other process is the later
// release store of frame_ready.
void put32(uint8_t* block, size_t offset, uint32_t value) {
    std::memcpy(block + offset, &value, sizeof value);
}

uint32_t get32(const uint8_t* block, size_t offset) {
    uint32_t v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

}  // namespace

grab_convert_path grab_convert_best_path(bool* sse2, bool* ssse3) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool has_sse2 = false, has_ssse3 = false;
    // Leaf 1 reports SSE2 in bit 26 of edx and SSSE3 in bit 9 of ecx. If the leaf is not available
    // both flags stay false, yet the path returned is still SSE2.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        has_sse2 = (edx >> 26) & 1;
        has_ssse3 = (ecx >> 9) & 1;
    }
    if (sse2) *sse2 = has_sse2;
    if (ssse3) *ssse3 = has_ssse3;
    // x86-64 always has SSE2.
    return has_ssse3 ? GRAB_CONVERT_SSSE3 : GRAB_CONVERT_SSE2;
}

void grab_frame_store_init(grab_frame_store* store, grab_convert_path path) {
    // 2560 * 1600 * 4 = 16,384,000 bytes, zeroed. The zeros are never taken for a real previous
    // frame, because valid is false and forces the first frame to convert every block.
    store->pixels.reset(new uint32_t[kReferencePitch * SCREEN_GRAB_MAX_HEIGHT]());
    store->width = store->height = store->y_stride = 0;
    store->valid = false;
    store->path = path;
}

bool grab_block_compare_convert(const uint8_t* source, size_t source_stride, uint8_t* y, uint8_t* u,
                                uint8_t* v, size_t y_stride, size_t uv_stride, int block_width,
                                int block_height, uint32_t* reference, size_t reference_pitch,
                                bool force, grab_convert_path path) {
    const size_t row_bytes = 4 * (size_t)block_width;
    bool changed = force;
    for (int r = 0; r < block_height; ++r) {
        const uint8_t* from = source + r * source_stride;
        uint32_t* to = reference + r * reference_pitch;
        // After the first differing row the rest are copied without a compare; the rows before it
        // were equal and need no copy. If row 5 of 16 differs, rows 5 to 15 are copied. The
        // compare covers all four bytes, so a change in alpha alone also converts the block.
        if (changed || std::memcmp(from, to, row_bytes) != 0) {
            changed = true;
            std::memcpy(to, from, row_bytes);
        }
    }
    if (!changed) return false;
    // Chroma needs the whole block even if one row changed, so all rows are converted. With an odd
    // height, such as 7, row 6 goes alone: it is averaged with itself and has no second luma row.
    for (int p = 0; p < block_height; p += 2) {
        const uint8_t* a = source + p * source_stride;
        bool pair = p + 1 < block_height;
        const uint8_t* b = pair ? a + source_stride : a;
        convertRows(a, b, y + p * y_stride, pair ? y + (p + 1) * y_stride : nullptr,
                    u + (p / 2) * uv_stride, v + (p / 2) * uv_stride, block_width, path);
    }
    return true;
}

int grab_frame_write(uint8_t* block, grab_frame_store* store, const grab_picture* picture,
                     int capture_width, int capture_height) {
    auto* ready = reinterpret_cast<std::atomic<uint32_t>*>(block + SCREEN_GRAB_BLOCK_FRAME_READY);
    if (ready->load(std::memory_order_acquire) == 1) return GRAB_FRAME_UNTAKEN;
    // Both early returns come before any write to block or store. A picture of width 0 may have
    // null pixels: it passes and goes out as an empty frame.
    if (!picture || picture->width < 0 || picture->height < 0 ||
        (picture->width > 0 &&
         (!picture->pixels || picture->stride < 4 * (size_t)picture->width))) {
        return GRAB_FRAME_BAD_PICTURE;
    }
    const uint32_t width = (uint32_t)std::max(
        0, std::min({capture_width, picture->width, (int)SCREEN_GRAB_MAX_WIDTH}));
    const uint32_t height = (uint32_t)std::max(
        0, std::min({capture_height, picture->height, (int)SCREEN_GRAB_MAX_HEIGHT}));
    // Taken from the picture's width, not the captured width, and rounded up to 32: 1366 gives 43
    // * 32 = 1376, with a chroma stride of 688.
    const uint32_t y_stride =
        (std::min(picture->width, (int)SCREEN_GRAB_MAX_WIDTH) + 31u) / 32 * 32;
    const uint32_t uv_stride = y_stride / 2;
    const uint32_t map_stride = (width + 15) / 16;
    put32(block, SCREEN_GRAB_BLOCK_WIDTH, width);
    put32(block, SCREEN_GRAB_BLOCK_HEIGHT, height);
    put32(block, SCREEN_GRAB_BLOCK_Y_STRIDE, y_stride);
    put32(block, SCREEN_GRAB_BLOCK_UV_STRIDE, uv_stride);
    put32(block, SCREEN_GRAB_BLOCK_FRAME_COUNT, get32(block, SCREEN_GRAB_BLOCK_FRAME_COUNT) + 1);
    put32(block, SCREEN_GRAB_BLOCK_MAP_STRIDE, map_stride);
    // The planes of another geometry say nothing of this one's samples.
    const bool force = !store->valid || store->width != width || store->height != height ||
                       store->y_stride != y_stride;
    store->valid = true;
    store->width = width;
    store->height = height;
    store->y_stride = y_stride;
    uint32_t changed = 0;
    for (uint32_t y = 0; y < height; y += 16) {
        for (uint32_t x = 0; x < width; x += 16) {
            const uint8_t* source = picture->pixels + y * picture->stride + 4 * (size_t)x;
            bool block_changed = grab_block_compare_convert(
                source, picture->stride, block + SCREEN_GRAB_BLOCK_Y_PLANE + y * y_stride + x,
                block + SCREEN_GRAB_BLOCK_U_PLANE + (y / 2) * uv_stride + x / 2,
                block + SCREEN_GRAB_BLOCK_V_PLANE + (y / 2) * uv_stride + x / 2, y_stride,
                uv_stride, (int)std::min(16u, width - x), (int)std::min(16u, height - y),
                store->pixels.get() + y * kReferencePitch + x, kReferencePitch, force, store->path);
            // The count lives in the block from frame to frame, so its old value is read back
            // here. A forced frame sets every count in use to 0, which removes values left by
            // another map layout.
            uint8_t* count = block + SCREEN_GRAB_BLOCK_CHANGE_MAP + (y / 16) * map_stride + x / 16;
            if (block_changed) {
                *count = 0;
                ++changed;
            } else if (*count < 255) {
                ++*count;  // stays 255: an old block never reads as changed
            }
        }
    }
    // Also 1 for an empty frame, which has no blocks to change.
    block[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED] = changed == 0 ? 1 : 0;
    ready->store(1, std::memory_order_release);
    return GRAB_FRAME_WRITTEN;
}
