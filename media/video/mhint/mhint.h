// Motion-hint maps: one 8-byte entry per 16 x 16 block of a picture, row by
// row, reference counted and attached to surfaces. Screen grabbers mark the
// blocks that changed, decoders store each block's kind and motion vector,
// the encoder reads them and a debug view draws them. The producer fills the
// entries before it shares the map; afterwards they are only read. The count
// is atomic: reference and release on any thread.
#pragma once

#include <cstdint>

struct videosurface;

struct mhint_entry {
    uint8_t flags;  // the screen grabbers' change value
    uint8_t mode;   // the decoders' block kind
    uint8_t reserved[2];
    int16_t mv_x;  // quarter pixels
    int16_t mv_y;
};

struct mhint {
    mhint_entry* mb;
    int32_t stride;  // entries per row
    uint16_t width, height;
    uint16_t mb_cols, mb_rows;
    int32_t num_mbs;
    int64_t reference_surface_sample_time;
    int64_t surface_sample_time;
    uint8_t intra_frame;
    uint8_t is_reference;
    int32_t reference_count;  // atomic
};

// One reference; entries zeroed when clear is set. Null for a size outside
// 1..4096.
mhint* mhint_create(int width, int height, bool clear);
mhint* mhint_reference(mhint* map);
void mhint_release(mhint* map);
void mhint_safe_destroy(mhint** map);  // null-safe; clears the holder's pointer
void mhint_check(const mhint* map);
// Entry (column, row); outside the map stops the program.
mhint_entry* mhint_entry_at(mhint* map, int column, int row);

// A copy of the surface with every block drawn by its kind and vector; none
// unless both exist and the map has the surface's size.
videosurface* videosurface_draw_mhint(videosurface* s, mhint* map);
