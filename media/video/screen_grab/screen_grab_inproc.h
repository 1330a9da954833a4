// The in-process screen grabber's frame engine: turns one screen copy (32-bit
// B, G, R, X rows) into a YUV420 frame, finding the 16 x 16 blocks that
// changed since the previous copy, converting only those and copying the rest
// from the previous frame, and drawing the cursor in; plus the grab thread's
// period rule and the grey checkerboard for covered parts of a window.
//
// Owner: the caller of create; one thread (the grab thread) at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct videosurface;

// The period in microseconds after a capture, from the running average of
// capture times and the CPU trade-off (-1 low, 0 balanced, 1 high).
uint32_t screen_grab_inproc_period_us(float avg_us, int option);
// The running average after a capture of `took_us` microseconds (start 33000).
float screen_grab_inproc_average(float avg_us, uint32_t took_us);

// A cursor image in straight ARGB, placed at (x, y) of the capture (its hot
// spot already subtracted). Null pixels or a zero size: no cursor.
// image_serial: 0, or a number the caller gives each image it fetches; the
// same non-zero number as the previous call's says the pixels are those of
// that call, which are then not compared again.
struct screen_grab_inproc_cursor {
    int x;
    int y;
    int width;
    int height;
    const uint32_t* argb;
    uint32_t image_serial;
};

struct screen_grab_inproc_frame {
    videosurface* surface;  // padded_width x padded_height YUV420, one reference for the caller
    int width;              // the capture size rounded down to even: the size to deliver (0: none)
    int height;
    int blocks_x;  // hint map size in blocks; hints[] holds blocks_x * blocks_y entries,
    int blocks_y;  // 0 for a converted block and 3 for one copied from the previous frame
    std::vector<uint8_t> hints;
    uint32_t changed_blocks;
    // Per block row, 1 when its hints may differ from what `hints` held
    // before the call: a frame record given to call after call (hints
    // written by the engine alone) then shows which rows a kept copy of
    // the hints needs anew. A still screen changes two rows a frame.
    std::vector<uint8_t> rows_changed;
    // The engine's own, per block row: the one value all the row's hints
    // hold, or 0xFF. A row that stays uniform is not written again.
    std::vector<uint8_t> row_fill;
};

typedef struct screen_grab_inproc screen_grab_inproc;

screen_grab_inproc* screen_grab_inproc_create();
void screen_grab_inproc_destroy(screen_grab_inproc* grab);  // null is fine

// Builds the frame of one screen copy of width x height pixels (each 1 to
// 4096). frame_count picks the block row refreshed whatever it shows (one in
// 32); a new size converts every block. cursor may be null. Answers 0, or
// (with no frame) SCREEN_GRAB_E_NO_INPUT, SCREEN_GRAB_E_PICTURE or the
// surfaces' code when the picture cannot be made.
[[nodiscard]] int screen_grab_inproc_convert(screen_grab_inproc* grab, const uint8_t* bgrx,
                                             size_t stride, int width, int height,
                                             uint32_t frame_count,
                                             const screen_grab_inproc_cursor* cursor,
                                             screen_grab_inproc_frame* out);

// The same, told which blocks may have changed since the previous copy:
// dirty holds one byte per 16 x 16 block (rows of (width + 15) / 16); a
// block marked 0 that is neither forced nor under the cursor is taken as
// unchanged without being read, as is one under the very cursor of the
// previous call (same place, size and pixels). Blocks a different cursor
// covered are read again. Null: every block is compared.
[[nodiscard]] int screen_grab_inproc_convert_dirty(screen_grab_inproc* grab, const uint8_t* bgrx,
                                                   size_t stride, int width, int height,
                                                   uint32_t frame_count,
                                                   const screen_grab_inproc_cursor* cursor,
                                                   const uint8_t* dirty,
                                                   screen_grab_inproc_frame* out);

// The same for a copy known unchanged since the previous one (a dirty map
// with no block marked, which is not read).
[[nodiscard]] int screen_grab_inproc_convert_unchanged(screen_grab_inproc* grab,
                                                       const uint8_t* bgrx, size_t stride,
                                                       int width, int height, uint32_t frame_count,
                                                       const screen_grab_inproc_cursor* cursor,
                                                       screen_grab_inproc_frame* out);

// The frame of the last call cropped to frame->width x frame->height (the
// delivered picture, sharing the frame's planes), one reference for the
// caller; null when the crop fails. The engine keeps one too: while nobody
// else holds it, the next call's frame is rewritten in place as if the view
// were not there, and the next call here gives the same record again (its
// metadata and hint map as the caller left them). Null arguments: null.
videosurface* screen_grab_inproc_view(screen_grab_inproc* grab,
                                      const screen_grab_inproc_frame* frame);

// The vector code the conversion and the change check use: 1 SSSE3, 0
// none; -1 (or one the processor lacks) the best it has, which is the
// choice until this is called. Answers the level in use. For tests, which
// compare them; not while a grab runs.
int screen_grab_inproc_set_vector_level(int level);

// Paints (left, top, right, bottom) as a grey checkerboard of 8-pixel
// squares (luma 144 / 112, chroma 128) on a YUV420 surface, the rectangle
// clipped to it with left and top rounded down and right and bottom up to
// even. True when anything was painted.
bool screen_grab_inproc_checkerboard(videosurface* surface, int left, int top, int right,
                                     int bottom);
bool screen_grab_inproc_black(videosurface* surface, int left, int top, int right, int bottom);
