// Pane geometry of a composed picture: where each pane's window lies in the
// output, how its input picture is scaled and centred inside it, the
// auto-crop extent and the border rectangles. Pure arithmetic on plain
// records; the composer calls these on its own thread, tests call them
// directly.
#pragma once

#include <cstdint>

struct compose_rect {
    int x;
    int y;
    int w;
    int h;
};

// Position of a pane in units of its denominators.
struct compose_pane_place {
    int x;
    int y;
    int width;
    int height;
    int x_denominator;
    int y_denominator;
};

// Rounds v up to a multiple of the alignment a (1 or a power of two).
int compose_align(int v, int a);

struct compose_window_params {
    int out_w;             // Wx
    int out_h;             // Hx
    int alignment;         // output format alignment
    int limit_w;           // 0: no limits
    int limit_h;           // 0: no limits
    bool outer;            // the logical (outer) window: exclusive edges, thick border room
    bool inclusive_edges;  // every pane of the same width gets the same pixel width
    bool csc_border;       // client-side composition active and the pane has a border
};

// The pane's window; a pane whose denominators are not positive gets an
// empty window.
compose_rect compose_pane_window(const compose_pane_place& pane, const compose_window_params& p);

struct compose_scale_input {
    int surface_w;
    int surface_h;
    int surface_par_x;
    int surface_par_y;
    int out_par_x;
    int out_par_y;
    int out_w;
    int out_h;
    int alignment;
    double mismatch;  // 1: the whole picture fits (pad), 0: fills and crops (clip)
    bool limit;       // the picture may not exceed its source
    int spacing_crop_x;
    int spacing_crop_y;
    int limit_usage_w;  // pane-usage size limit; 0: none
    int limit_usage_h;
    bool left_half;  // the pane starts in the left half (keeps its right edge)
    bool top_half;   // the pane starts in the top half (keeps its bottom edge)
};

struct compose_scale_result {
    compose_rect window;  // after spacing crops / source limits
    int picture_w;
    int picture_h;
    float picture_wf;  // unaligned size, the overlays' reference
    float picture_hf;
};

// Scales the input into the window; the window may change (spacing crops,
// source limits).
compose_scale_result compose_pane_scale(const compose_scale_input& in, compose_rect window);

// The picture rectangle centred in the window (may stick out of it).
compose_rect compose_picture_position(const compose_rect& window, int picture_w, int picture_h,
                                      int alignment);

// Intersection of two rectangles; empty (w or h <= 0) when they do not meet.
compose_rect compose_intersect(const compose_rect& a, const compose_rect& b);

// The empty extent of a run over an out_w x out_h output.
compose_rect compose_extent_empty(int out_w, int out_h);
// Widens the extent by a rectangle of positive size.
void compose_extent_add(compose_rect* extent, const compose_rect& r);

struct compose_extent_result {
    compose_rect extent;
    bool strip_reset;  // the strip offsets must become 0
};

// Finishes the auto-crop extent of a run without content zoom: grown by the
// strip offset dy, the whole output when auto-crop is off or the extent is
// implausible (the strip offsets then reset), sizes clamped to 2..4096.
compose_extent_result compose_extent_finish(compose_rect extent, int out_w, int out_h, int dy,
                                            bool auto_crop);

// The four fills (top, bottom, left, right) of a border of thickness t
// around the window, inside a frame of frame_w x frame_h.
struct compose_border_fills {
    compose_rect side[4];
};
compose_border_fills compose_border_rects(const compose_rect& window, int t, int frame_w,
                                          int frame_h, int alignment);

// Hash of a pane location record's nine 32-bit words.
uint32_t compose_pane_location_hash(const uint32_t words[9]);
