// Pixel operations on video surfaces: full and clipped copies, blends (per
// pixel alpha, constant alpha, a constant colour through a mask), rectangle
// and alpha fills, plaques behind overlay text, lines, rectangles and crosses
// in indexed colours, the process-wide colour table, a 32-bit frame hash, a
// 16-bit frame code painted into a frame, and the generated mask images of
// the client-side composition.
//
// Every operation returns at once for a null surface and does nothing for an
// empty rectangle; it waits for the rows it reads of an asynchronous surface.
// Positions and sizes must be multiples of the format's alignment and the
// formats those each operation names: anything else is a programming error
// that stops the program (windows from outside reach a surface only through
// videosurface_crop_clipped). Reentrant; the caller keeps other writers off
// the surfaces during a call. The colour table has a lock of its own.
#pragma once

#include <cstdint>

#include "media/records/video/video_rect.h"

struct videosurface;

// Colour words: ARGB for RGB32 and RGB24 surfaces; Y, U, V, alpha in bytes
// 0..3 for the YUV formats.
#define VIDEOUTILS_BLACK_RGB 0xFF000000u
#define VIDEOUTILS_BLACK_YUV 0xFF808000u

void videosurface_clipped_copy(videosurface* dst, video_coords dst_coords, videosurface* src,
                               video_rect src_rect, const video_rect* dst_clip);
// alpha 255: videosurface_clipped_copy; otherwise a cross-fade of YUV420
// surfaces without alpha planes.
void videosurface_clipped_copy_constant_alpha(videosurface* dst, video_coords dst_coords,
                                              videosurface* src, video_rect src_rect,
                                              const video_rect* dst_clip, uint8_t alpha);
void videosurface_set_rect(videosurface* s, video_rect rect, uint32_t colour,
                           const video_rect* clip);
void videosurface_fill(videosurface* s, uint32_t colour);
void videosurface_fill_black(videosurface* s);
void videosurface_set_alpha_rect(videosurface* s, video_rect rect, uint8_t alpha,
                                 const video_rect* clip);
void videosurface_fill_alpha(videosurface* s, uint8_t alpha);
void videosurface_constant_source_blend(videosurface* dst, video_coords dst_coords, uint32_t colour,
                                        videosurface* mask, video_rect mask_rect,
                                        const video_rect* dst_clip);
// A new surface: same format, size, metadata, planes and alpha plane.
videosurface* videosurface_copy(videosurface* s);

// A YUV420 surface with alpha to put behind overlay text and where the text
// goes. kind 0: the text size, transparent; kind 1: padded, rounded corners
// (p1, p2 radii, p3 colour); kind 2: a band p1 wide (p2 colour, p3 vertical
// padding).
videosurface* videosurface_plaque(int text_width, int text_height, int kind, uint32_t p1,
                                  uint32_t p2, uint32_t p3, int horizontal_padding,
                                  int vertical_padding, int* text_x, int* text_y);

void videosurface_draw_line(videosurface* s, int x, int y, int dx, int dy, int colour_index);
void videosurface_draw_rect(videosurface* s, int x, int y, int w, int h, int colour_index);
void videosurface_draw_cross(videosurface* s, int x, int y, int size, int colour_index);

// Colour word of an index (1..7 fixed, 256 + i the table's entry i).
uint32_t videoutils_colour_value(uint32_t fmt, int colour_index);
// The index (256 and up) of an ARGB colour, registered when new.
int videoutils_colour_argb(uint32_t argb);
// Entries the colour table has room for now.
int videoutils_colour_table_capacity();

uint32_t videosurface_hash(videosurface* s, bool with_chroma);
void videosurface_write_frame_code(videosurface* s, uint32_t code);
// The code read from both places, or -1 (damaged, not YUV420, too small).
int videosurface_read_frame_code(videosurface* s);

// Mask images (pixels B, G, R, A in memory; every pixel first set to 0).
void videoutils_render_button_masks(uint8_t* dst, int w, int h, int stride, float radius,
                                    float outer, float inner, float shadow_offset, float disc,
                                    float glow_outer, float glow_inner, float glow_weight,
                                    float glow_offset);
void videoutils_render_band_shadow(uint8_t* dst, int w, int h, int stride, int total_radius,
                                   float solid_radius, float shadow_outer, float shadow_inner,
                                   float shadow_strength, float offset, uint32_t colour);
struct videoutils_panel_options {
    bool open_left;
    bool open_right;
    bool open_top;
    bool open_bottom;
    bool half_corners;
    bool extend;
    int device_pixel_ratio;  // 1, 2 or 3
    bool flat;
};
void videoutils_render_panel_masks(uint8_t* dst, int w, int h, int stride, float radius,
                                   float spare, float frame_radius, float border,
                                   const videoutils_panel_options* options);
