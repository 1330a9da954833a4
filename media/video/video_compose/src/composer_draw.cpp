// The layout and drawing of one composer run: every pane's window and
// picture, the producers' hints, the auto-crop extent, the thumbnail strip,
// the layout_info, then the pictures, texts, overlay images, borders and the
// heads-up display through the compose queue. Runs on the composer's thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/scale/scale.h"
#include "media/video/video_compose/compose_geometry.h"
#include "media/video/video_compose/compose_layout.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/src/composer_state.h"
#include "media/video/video_compose/video_compose_text_decider.h"
#include "media/video/videoutils/picofont.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Goes into the hint as the limit when no bit rate is set; bit_rate_given then stays false unless
// the optimized bandwidth is on.
constexpr uint32_t kDefaultBitRateLimit = 20000000;
// A colour index for videoutils_colour_value, not a pixel value; it replaces the background colour
// in limit mode.
constexpr int kGrey = 5;

// State of one run, kept on compose_draw's stack. lay_out fills the extent, the strip and fw x fh;
// the drawing functions then read them, so nothing may be queued before lay_out is done.
struct frame_ctx {
    video_compose* c;
    compose_run_frame run;
    uint64_t now;
    uint32_t fmt;
    int a;  // output alignment
    // The full output size. Pane windows are placed against W x H and later moved into the drawn
    // frame fw x fh, which may be smaller.
    int W, H;
    // True when either source_info_all or logical_mode is; it changes the scaling of the panes and
    // makes the background grey.
    bool limit_mode;
    bool logical_mode;
    bool source_info_all;
    // Kept in full output coordinates: drawing subtracts its x and y from a pane's window to reach
    // the drawn frame.
    compose_rect extent;  // before rebasing
    // The shift added to panes that are not significant, on top of the rebasing by the extent; 0
    // when the strip stays where it was.
    int strip_dx, strip_dy;
    compose_rect strip;  // the thumbnails' visible area (w 0: none)
    int fw, fh;          // the frame drawn: the extent, or the zoomed extent
    compose_queue* q;
    // Pixels copied for the pane pictures, each side capped at the window; shown by the heads-up
    // display. A zoomed picture is not counted.
    double drawn_area;
};

compose_pane_place place_of(const compose_pane_settings& s) {
    return compose_pane_place{s.x, s.y, s.width, s.height, s.x_denominator, s.y_denominator};
}

// Clamps instead of wrapping: -8 becomes 0, where a plain cast would give 65528.
uint16_t u16(int v) {
    return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF));
}

// Requested size of a pane at reference size rw x rh: the pane's share.
int share(int position, int extent, int reference, int denominator, int a) {
    // Both edges are rounded and then subtracted, so panes that touch share an edge and leave no
    // gap. Three thirds of 1000 at alignment 1 give edges 0, 333, 666, 1000 and sizes 333, 333,
    // 334. The denominator must not be 0; place_opaque_pane checks that first.
    const auto at = [&](int v) {
        return compose_align(static_cast<int>(static_cast<int64_t>(v) * reference / denominator),
                             a);
    };
    return at(position + extent) - at(position);
}

// The hints the pane's producer reads on its own thread.
void publish_hints(const frame_ctx& f, compose_pane_state* pane, const compose_pane_settings& s) {
    video_compose* c = f.c;
    int rw = 0, rh = 0;
    // The size from the usage table wins, but not for content panes and not when either side is 0.
    // Next comes the whole hint size in zero delay runs, and last the pane's share of a reference
    // size.
    const bool usage = pane->usage_found && !s.content && pane->usage_w && pane->usage_h;
    if (usage) {
        rw = pane->usage_w;
        rh = pane->usage_h;
    } else if (f.run.zero_delay && c->hint_set) {
        rw = c->hint_w;
        rh = c->hint_h;
    } else {
        // The reference is the hint size if one is set, else 1920x1200 for content, else the
        // output size with its pixel aspect ratio taken out.
        int ref_w = f.W, ref_h = f.H;
        if (c->hint_set) {
            ref_w = c->hint_w;
            ref_h = c->hint_h;
        } else if (s.content) {
            ref_w = 1920;
            ref_h = 1200;
        } else if (c->par_y < c->par_x) {
            // The shorter axis is stretched to get square pixels, so no detail is given up:
            // 1440x1080 at par 4:3 asks for shares of 4 * 1440 / 3 = 1920 by 1080.
            ref_w = static_cast<int>(static_cast<int64_t>(c->par_x) * f.W / c->par_y);
        } else if (c->par_y > c->par_x) {
            ref_h = static_cast<int>(static_cast<int64_t>(c->par_y) * f.H / c->par_x);
        }
        rw = share(s.x, s.width, ref_w, s.x_denominator, f.a);
        rh = share(s.y, s.height, ref_h, s.y_denominator, f.a);
    }
    pane->place.requested_w = rw;
    pane->place.requested_h = rh;
    // The size is worked out before the lock is taken; the lock covers the writes to the hints,
    // which the producer's thread reads.
    VnStdLock guard(c->lock);
    video_backchannel& h = pane->hints;
    // A pane sized by the usage table takes its passthrough values from its own entry; the others
    // take the consumer's.
    h.passthrough_a = usage ? 1 : c->consumer.passthrough_a;
    h.passthrough_b = usage ? pane->usage_flags : c->consumer.passthrough_b;
    h.zero_delay_rate_bypass = c->consumer.zero_delay_rate_bypass;
    h.size_given = 1;
    h.width = u16(rw);
    h.height = u16(rh);
    uint32_t limit = c->bit_rate_set ? c->bit_rate : kDefaultBitRateLimit;
    // The lower of the two limits wins: with no rate set and an optimized value of 5000000 the
    // hint says min(20000000, 5000000) = 5000000, and bit_rate_given is true.
    if (c->optimized_bw_on) limit = std::min(limit, c->optimized_bw_value);
    h.bit_rate = limit;
    h.bit_rate_given = c->bit_rate_set || c->optimized_bw_on;
    h.second_bit_rate_given = c->stable_bit_rate_set;
    h.second_bit_rate = c->stable_bit_rate;
}

// Records where a pane lies and flags a change by comparing a hash with that of the last call. The
// logical rectangle is not a parameter: place_opaque_pane writes those four fields itself.
void update_location(compose_pane_state* pane, int out_w, int out_h, const compose_rect& window,
                     const compose_rect& picture, int source_w, int source_h) {
    compose_pane_location& l = pane->location;
    l.index = pane->input_index;
    l.output_width = u16(out_w);
    l.output_height = u16(out_h);
    l.window_x = u16(window.x);
    l.window_y = u16(window.y);
    l.window_w = u16(window.w);
    l.window_h = u16(window.h);
    l.picture_x = u16(picture.x);
    l.picture_y = u16(picture.y);
    l.picture_w = u16(picture.w);
    l.picture_h = u16(picture.h);
    l.source_width = u16(source_w);
    l.source_height = u16(source_h);
    // Two 16-bit fields share a word, so 1920x1080 becomes 0x07800438. The cast to uint32_t comes
    // before the shift because a uint16_t would be promoted to int, and values from 32768 up would
    // then reach its sign bit.
    const uint32_t words[9] = {static_cast<uint32_t>(l.index),
                               static_cast<uint32_t>(l.output_width) << 16 | l.output_height,
                               static_cast<uint32_t>(l.window_x) << 16 | l.window_y,
                               static_cast<uint32_t>(l.window_w) << 16 | l.window_h,
                               static_cast<uint32_t>(l.logical_x) << 16 | l.logical_y,
                               static_cast<uint32_t>(l.logical_w) << 16 | l.logical_h,
                               static_cast<uint32_t>(l.picture_x) << 16 | l.picture_y,
                               static_cast<uint32_t>(l.picture_w) << 16 | l.picture_h,
                               static_cast<uint32_t>(l.source_width) << 16 | l.source_height};
    const uint32_t hash = compose_pane_location_hash(words);
    ++pane->location_runs;
    // A pane that has not moved is flagged too once more than 120 runs are counted. Neither the
    // flag nor the counter is cleared here.
    if (hash != pane->location_hash || pane->location_runs > 120) pane->location_changed = true;
    pane->location_hash = hash;
}

// Gathers what compose_pane_scale needs for one pane. The pane must have a surface;
// place_opaque_pane returns before this call if it has none.
compose_scale_input scale_input(const frame_ctx& f, const compose_pane_state& pane,
                                const compose_pane_settings& s) {
    const videosurface* surf = pane.surf;
    compose_scale_input si{};
    si.surface_w = surf->width;
    si.surface_h = surf->height;
    // A pixel aspect ratio term of 0 is taken as 1, so 0:0 acts as square pixels.
    si.surface_par_x = static_cast<int>(std::max(1u, surf->par[0]));
    si.surface_par_y = static_cast<int>(std::max(1u, surf->par[1]));
    si.out_par_x = static_cast<int>(f.c->par_x);
    si.out_par_y = static_cast<int>(f.c->par_y);
    si.out_w = f.W;
    si.out_h = f.H;
    si.alignment = f.a;
    si.mismatch = s.mismatch;
    si.limit = f.limit_mode;
    si.spacing_crop_x = pane.spacing_crop_x;
    si.spacing_crop_y = pane.spacing_crop_y;
    // The usage size bounds the scaling only for a pane that is not content, has both sides given
    // and has a mismatch setting of practically 1.
    if (pane.usage_found && !s.content && s.mismatch > 0.99f && pane.usage_w && pane.usage_h) {
        si.limit_usage_w = pane.usage_w;
        si.limit_usage_h = pane.usage_h;
    }
    // Doubling the position avoids a division that would lose the half: x = 1 of 4 gives 2 < 4,
    // the left half, while x = 2 of 4 gives 4 < 4, which is false.
    si.left_half = 2 * s.x < s.x_denominator;
    si.top_half = 2 * s.y < s.y_denominator;
    return si;
}

// The pane's logical rectangle at the hint size (logical mode only).
compose_rect logical_picture(const frame_ctx& f, const compose_pane_state& pane,
                             const compose_pane_settings& s, const compose_rect& lwin) {
    // Starts from the same input as the real scaling, then swaps in square pixels, the hint size,
    // alignment 1 and no limit, so the result is in hint units and free of the output format's
    // rounding.
    compose_scale_input si = scale_input(f, pane, s);
    si.surface_par_x = si.surface_par_y = si.out_par_x = si.out_par_y = 1;
    si.out_w = f.c->hint_w;
    si.out_h = f.c->hint_h;
    si.alignment = 1;
    si.limit = false;
    const compose_scale_result r = compose_pane_scale(si, lwin);
    // A smaller picture is centred and a larger one is cut to the window. In a window 100 wide, a
    // picture of 80 starts 10 in and stays 80 wide; one of 120 starts at 0 and ends up 100 wide.
    const int x = r.window.x + std::max(0, (r.window.w - r.picture_w) / 2);
    const int y = r.window.y + std::max(0, (r.window.h - r.picture_h) / 2);
    const int right = std::min(r.window.x + r.window.w, x + r.picture_w);
    const int bottom = std::min(r.window.y + r.window.h, y + r.picture_h);
    return compose_rect{x, y, right - x, bottom - y};
}

// A view value of the far end's message, kept finite and within what any
// window could hold; the zoom's own limits bound the rest.
double view_value(float v) {
    // NaN and the infinities become 0, because casting them to int later would be undefined. With
    // the bound of 65536, a size up to 4096 and a view of at least 64, an offset in place_zoom
    // stays within 4096 * 65536 / 64 = 4194304 and fits an int.
    return std::isfinite(v) ? std::clamp(static_cast<double>(v), -65536.0, 65536.0) : 0.0;
}

// The scaled size of the source along one axis: the view's size, or the
// source's own when within 4 pixels of it or above.
int zoom_size(double view, uint32_t source, int a) {
    int g = compose_align(static_cast<int>(view), a);
    // A source of 0 means its size is not known, and the view decides alone. A view of 1278 on a
    // source of 1280 gives 1282 >= 1280, so the source's own size is used and a nearly full view
    // needs no scaling.
    if (source && view + 4.0 >= source)
        g = compose_align(static_cast<int>(std::min(source, 4096u)), a);
    return std::clamp(g, 64, 4096);
}

// Where the zoomed content picture goes, as the far end views it; its
// producer is asked for that size.
void place_zoom(const frame_ctx& f, compose_pane_state* pane) {
    video_compose* c = f.c;
    const compose_media_control_state& m = c->media_control;
    const double x0 = view_value(m.x0), x1 = view_value(m.x1);
    const double y0 = view_value(m.y0), y1 = view_value(m.y1);
    // The floor of 64 also covers a view whose ends are equal or swapped, so the divisions by zw
    // and zh below stay valid.
    const double zw = std::max(64.0, x1 - x0);
    const double zh = std::max(64.0, y1 - y0);
    const int gw = zoom_size(zw, m.source_width, f.a);
    const int gh = zoom_size(zh, m.source_height, f.a);
    // Moves the view's offset to the scaled picture. With x0 = -320, x1 = 960 and gw = 1280 the
    // view is 1280 wide and ox = 1280 * -320 / 1280 = -320. The bound of 0 keeps the picture's
    // left edge from being dragged inwards.
    int ox = std::min(0, compose_align(static_cast<int>(std::trunc(gw * x0 / zw)), f.a));
    int oy = std::min(0, compose_align(static_cast<int>(std::trunc(gh * y0 / zh)), f.a));
    // The clip area holds 8 extra pixels, 4 on each side. If the right edge falls short of the
    // area it is pulled back to it: with clip_w 1288, gw 1280 and ox -320, 960 < 1280 gives ox =
    // 0, and the 4 added below then centre the picture.
    if (ox + gw < c->zoom.clip_w - 8) ox = c->zoom.clip_w - gw - 8;
    if (oy + gh < c->zoom.clip_h - 8) oy = c->zoom.clip_h - gh - 8;
    c->zoom.w = gw;
    c->zoom.h = gh;
    c->zoom.x = ox + 4;
    c->zoom.y = oy + 4;
    // place_opaque_pane skips publish_hints for a zoomed pane, so the size is set here and the
    // other hint fields keep their last values.
    VnStdLock guard(c->lock);
    pane->hints.size_given = 1;
    pane->hints.width = u16(gw);
    pane->hints.height = u16(gh);
}

// The zoom holds while the first opaque content pane with a picture is the
// one the far end's message names; once ended it needs a new message.
void decide_zoom(const frame_ctx& f) {
    video_compose* c = f.c;
    // Cleared first, so that each early return below leaves the zoom off.
    c->zoom.active = false;
    if (!c->media_control.zoom_received) return;
    compose_zoom_pane zp{};
    // Slot order decides which content pane counts, and the loop ends at the first that fits. If
    // none does, zp.exists stays false and is passed on that way.
    for (int slot = 0; slot < COMPOSE_MAX_PANES && !zp.exists; ++slot) {
        const compose_pane_state* pane = c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        if (!pane || !s || s->transparent || !s->content || !pane->surf) continue;
        zp = compose_zoom_pane{true, pane->uid, pane->has_uid, pane->surf->source_width,
                               pane->surf->source_height};
    }
    if (!compose_media_control_zoom_holds(&c->media_control, zp, static_cast<uint32_t>(c->hint_w),
                                          static_cast<uint32_t>(c->hint_h), f.run.client_side)) {
        c->media_control.zoom_received = false;
        return;
    }
    c->zoom.active = true;
}

// Works out one opaque pane for this run: window, scaled picture, hints, position and its part of
// the extent. It needs decide_zoom to have run, and the extent is complete only after all opaque
// panes have passed through. On an early return the cleared placement keeps render false, so the
// pane is neither listed nor drawn.
void place_opaque_pane(frame_ctx& f, compose_pane_state* pane, const compose_pane_settings& s) {
    video_compose* c = f.c;
    pane->place = compose_pane_placement{};
    // Guards the divisions by the denominators in this function's callees.
    if (s.x_denominator <= 0 || s.y_denominator <= 0 || s.width <= 0 || s.height <= 0) return;
    const bool csc_border = f.run.client_side && pane->border;
    compose_rect lwin{0, 0, 0, 0};
    // The logical window comes first because its size is an input to the output window below.
    if (f.logical_mode)
        lwin = compose_pane_window(place_of(s), compose_window_params{c->hint_w, c->hint_h, 1, 0, 0,
                                                                      true, false, csc_border});
    const compose_rect window =
        compose_pane_window(place_of(s), compose_window_params{f.W, f.H, f.a, lwin.w, lwin.h, false,
                                                               f.run.inclusive_edges, csc_border});
    // Without a picture to show, the function leaves before publish_hints, so the producer keeps
    // the hints of an earlier run.
    if (window.w <= 0 || window.h <= 0 || !pane->surf || pane->blanked) return;
    const compose_scale_result sr = compose_pane_scale(scale_input(f, *pane, s), window);
    const bool zoomed = c->zoom.active && s.content;
    if (!zoomed) publish_hints(f, pane, s);
    compose_rect picture{sr.window.x, sr.window.y, 0, 0};
    // A picture of 16x8 or less in either direction is not positioned and its width stays 0, so
    // render ends up false. The hints were already published by then, so the producer still learns
    // the wanted size.
    if (sr.picture_w > 16 && sr.picture_h > 8) {
        picture = compose_picture_position(sr.window, sr.picture_w, sr.picture_h, f.a);
        update_location(pane, f.W, f.H, sr.window, picture, pane->surf->width, pane->surf->height);
    }
    compose_pane_placement& p = pane->place;
    p.window = sr.window;
    p.picture = picture;
    p.picture_wf = sr.picture_wf;
    p.picture_hf = sr.picture_hf;
    if (zoomed) place_zoom(f, pane);
    // The extent grows by the part of the picture inside the window, so empty bars around a
    // picture can be cropped away.
    compose_extent_add(&f.extent, compose_intersect(sr.window, picture));
    p.logical = f.logical_mode ? logical_picture(f, *pane, s, lwin) : sr.window;
    compose_pane_location& l = pane->location;
    l.logical_x = u16(p.logical.x);
    l.logical_y = u16(p.logical.y);
    l.logical_w = u16(p.logical.w);
    l.logical_h = u16(p.logical.h);
    p.render = picture.w > 0;
}

// With one significant picture over a strip of thumbnails, the strip is
// moved to sit 2 pixels below the main picture.
void place_strip(frame_ctx& f) {
    if (!f.run.client_side || f.c->media_control.peer_layout_version < 4) return;
    int significant = 0, others = 0, bottom = 0;
    // The minima start at the far edges and the maxima at 0, so the first thumbnail replaces them
    // all.
    int left = f.W, top = f.H, right = 0, strip_bottom = 0;
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = f.c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(f.c->table, slot);
        if (!pane || !s || s->transparent || !pane->place.render) continue;
        // Both groups are measured by their visible part, not by the window, so bars around the
        // main picture do not push the strip down.
        const compose_rect v = compose_intersect(pane->place.window, pane->place.picture);
        if (s->significant) {
            ++significant;
            bottom = std::max(bottom, v.y + v.h);
        } else {
            ++others;
            left = std::min(left, v.x);
            top = std::min(top, v.y);
            right = std::max(right, v.x + v.w);
            strip_bottom = std::max(strip_bottom, v.y + v.h);
        }
    }
    // With no main picture, several of them or no thumbnails, the strip and its shifts keep their
    // zeros.
    if (significant != 1 || !others) return;
    f.strip = compose_rect{left, top, right - left, strip_bottom - top};
    // Cancels the rebasing so that the strip starts at column 0: with extent.x = 0 and left = 320
    // the shift is -320, and a thumbnail at 320 is drawn at 0.
    f.strip_dx = f.extent.x - left;
    // With the main picture ending at 900 and the strip starting at 960, the shift is -58 and the
    // strip moves to 902, leaving rows 900 and 901 free.
    f.strip_dy = bottom - top + 2;
}

// Every 32nd layout: two panes with one uid are written to the trace once.
void check_duplicate_uids(video_compose* c) {
    if (++c->layouts_made % 32 || c->duplicate_uids_reported) return;
    for (int i = 0; i < COMPOSE_MAX_PANES; ++i) {
        const compose_pane_state* a = c->panes[i].get();
        if (!a || !a->has_uid) continue;
        // Starting at i + 1 compares a pair once and keeps a pane from matching itself.
        for (int j = i + 1; j < COMPOSE_MAX_PANES; ++j) {
            const compose_pane_state* b = c->panes[j].get();
            if (!b || !b->has_uid || b->uid != a->uid) continue;
            c->duplicate_uids_reported = true;
            media_trace_printf("comp %s hint %dx%d: panes %d and %d share uid %u\n",
                               c->name.c_str(), c->hint_w, c->hint_h, a->input_index,
                               b->input_index, a->uid);
            return;
        }
    }
}

// Lists the rendered opaque panes for the layout_info, with windows still in full output
// coordinates; the extent and the strip shifts go along in the parameters. Returns null when there
// is no such pane, so callers must accept that.
layout_info* make_layout(frame_ctx& f) {
    video_compose* c = f.c;
    std::vector<compose_layout_pane> panes;
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        if (!pane || !s || s->transparent || !pane->place.render) continue;
        const videosurface* surf = pane->surf;
        compose_layout_pane lp{};
        lp.window = pane->place.window;
        lp.picture = pane->place.picture;
        lp.logical = pane->place.logical;
        lp.has_surface = true;
        lp.significant = s->significant;
        lp.content = s->content;
        lp.border = pane->border;
        lp.loudest_speaker = pane->loudest;
        lp.focus = pane->focus;
        lp.highlight = pane->highlight;
        lp.has_uid = pane->has_uid;
        lp.uid = pane->uid;
        // Each side falls back to the surface's own size when the source size is 0.
        lp.source_width = surf->source_width ? surf->source_width : surf->width;
        lp.source_height = surf->source_height ? surf->source_height : surf->height;
        lp.zoomed = c->zoom.active && s->content;
        panes.push_back(lp);
    }
    compose_layout_params p{};
    p.hint_w = c->hint_w;
    p.hint_h = c->hint_h;
    p.peer_version = c->media_control.peer_layout_version;
    p.peer_received = c->media_control.layout_received;
    p.client_side_compose = f.run.client_side;
    p.server_encoder = c->usage.server_encoder != 0;
    p.client_encoder = c->usage.client_encoder != 0;
    p.logical_mode = f.logical_mode;
    p.source_info_all = f.source_info_all;
    p.extent = f.extent;
    p.strip_dx = f.strip_dx;
    p.strip_dy = f.strip_dy;
    p.dock_on = c->dock_on;
    p.dock_numerator = c->dock_numerator;
    p.dock_denominator = c->dock_denominator;
    const compose_zoom_geometry& z = c->zoom;
    p.zoom = compose_layout_zoom{z.active, z.x,      z.y,        z.w,       z.h,
                                 z.clip_w, z.clip_h, z.extent_w, z.extent_h};
    // Called before the empty check, so that layouts_made also counts runs without a rendered
    // pane.
    check_duplicate_uids(c);
    if (panes.empty()) return nullptr;
    return compose_make_layout_info(p, panes.data(), static_cast<int>(panes.size()));
}

// Transparent panes are placed against the drawn frame fw x fh, not the full output. They must
// therefore come after lay_out, and their windows need no rebasing when drawn.
void place_transparent_pane(const frame_ctx& f, compose_pane_state* pane,
                            const compose_pane_settings& s) {
    pane->place = compose_pane_placement{};
    const compose_rect w = compose_pane_window(
        place_of(s), compose_window_params{f.fw, f.fh, f.a, 0, 0, false, false, false});
    if (w.w <= 0 || w.h <= 0) return;
    update_location(pane, f.fw, f.fh, w, compose_rect{0, 0, 0, 0}, 0, 0);
    pane->place.window = w;
    pane->place.render = true;
}

uint32_t colour(const frame_ctx& f, int index) {
    return videoutils_colour_value(f.fmt, index);
}

// An empty rectangle queues nothing. draw_background relies on this when the dock covers all or
// none of the frame.
void fill(const frame_ctx& f, const compose_rect& r, int index, uint32_t flags) {
    if (r.w > 0 && r.h > 0) compose_queue_solid(f.q, r.x, r.y, r.w, r.h, colour(f, index), flags);
}

// One pass of an overlay chain over a reference rectangle; an entry whose
// image fails more than twice is dropped (the last such of the pass).
void draw_blob_chain(const frame_ctx& f, compose_blob_chain* chain, float rw, float rh, int ox,
                     int oy, int z) {
    video_compose* c = f.c;
    // Remembers one entry and erases it after the loop, so the indexes stay valid while the chain
    // is walked. Other failed entries keep their count and go in later runs.
    int failed = -1;
    for (size_t i = 0; i < chain->size() && c->blob_lookup; ++i) {
        compose_blob_entry& e = (*chain)[i];
        if (e.z != z) continue;
        // The 64-bit handle is split into its low and high halves: 0x0000000200000001 is looked up
        // as 1 and 2. The image returned must be destroyed on each path below.
        videosurface* image = c->blob_lookup(c->blob_context, static_cast<uint32_t>(e.handle),
                                             static_cast<uint32_t>(e.handle >> 32));
        if (!image || e.width <= 0 || e.height <= 0) {
            if (image) videosurface_destroy(image);
            // The count covers failures in a row, since a successful lookup resets it: the third
            // one marks the entry for removal.
            if (++e.failures > 2) failed = static_cast<int>(i);
            continue;
        }
        // e.width and e.height are the size in which the entry's position and image are measured.
        // With rw 1280 and e.width 640, an x of 100 becomes 200 and an image 64 wide becomes 128,
        // before alignment.
        const int x = compose_align(ox + static_cast<int>(rw * e.x / e.width), f.a);
        const int y = compose_align(oy + static_cast<int>(rh * e.y / e.height), f.a);
        // At least one alignment unit, so a small image on a small pane does not shrink to
        // nothing.
        const int w =
            std::max(f.a, compose_align(static_cast<int>(rw * image->width / e.width), f.a));
        const int h =
            std::max(f.a, compose_align(static_cast<int>(rh * image->height / e.height), f.a));
        // An image wholly outside the frame is not scaled, which saves the work. It still counts
        // as a success and resets the failures.
        const bool visible =
            x < f.fw && y < f.fh && x + w > 0 && y + h > 0 && x > -4096 && y > -4096;
        videosurface* scaled =
            visible ? videosurface_scale(image, std::min(w, 4096), std::min(h, 4096)) : nullptr;
        if (scaled) {
            compose_queue_copy(f.q, 0, 0, x, y, scaled->width, scaled->height, scaled, 255, 0);
            videosurface_destroy(scaled);
        }
        videosurface_destroy(image);
        e.failures = 0;
    }
    if (failed >= 0) chain->erase(chain->begin() + failed);
}

// A debug text box: white text on black at alpha 192, copied opaque without
// growing the drawn area; right_aligned boxes end at x.
void draw_hud_text(const frame_ctx& f, const char* text, int x, int y, bool right_aligned) {
    int tw = 0, th = 0;
    picofont_measure(text, &tw, &th);
    // Room for the 3 pixel margin at which the text is drawn, rounded down to an even size for the
    // subsampled chroma of YUV420: a text 100 wide gives 107 and then 106.
    const int w = std::min(1024, (tw + 7) & ~1);
    const int h = std::min(1024, (th + 7) & ~1);
    videosurface* box =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, VIDEOSURFACE_CREATE_ALPHA);
    if (!box) return;
    videosurface_fill(box, VIDEOUTILS_BLACK_YUV);
    videosurface_fill_alpha(box, 192);
    picofont_draw(box, text, 3, 3, 0);
    if (right_aligned) x -= w;
    // The bound of 0 keeps a right aligned box on screen when the pane is narrower than the box.
    compose_queue_copy(f.q, 0, 0, compose_align(std::max(0, x), f.a),
                       compose_align(std::max(0, y), f.a), w, h, box, 255,
                       COMPOSE_QUEUE_OP_NO_EXTENT);
    videosurface_destroy(box);
}

// Called after draw_pane has reset the clip, so the pane's clip does not cut the border. Nothing
// is drawn when the client composes or the layout is freeform.
void draw_borders(const frame_ctx& f, const compose_pane_state& pane, const compose_rect& window) {
    const video_compose* c = f.c;
    if (f.run.client_side || c->usage.freeform_layout || !(pane.border || pane.highlight)) return;
    // Style 0 puts the highlight in place of the border, with its own thickness and colour. Style
    // 1 keeps a plain 2 pixel border, if there is one, and adds a bar over it.
    const bool full_highlight = pane.highlight && c->highlight_style == 0;
    const int t = full_highlight ? c->highlight_scaled : 2;
    const int index = full_highlight ? c->highlight_colour : c->border_colour;
    if (pane.border || full_highlight) {
        const compose_border_fills b = compose_border_rects(window, t, f.fw, f.fh, f.a);
        for (const compose_rect& side : b.side) fill(f, side, index, 0);
    }
    if (pane.highlight && c->highlight_style == 1) {
        const compose_border_fills b = compose_border_rects(window, t, f.fw, f.fh, f.a);
        const int tb = c->highlight_scaled;
        // The bar is aligned with the lower end of side[1] and grows upwards: with side[1] at y
        // 718, 2 high, and tb = 6 it covers rows 714 to 719.
        const compose_rect bottom{b.side[0].x, b.side[1].y + b.side[1].h - tb, b.side[0].w, tb};
        fill(f, bottom, c->highlight_colour, 0);
    }
}

void draw_pane_hud(const frame_ctx& f, const compose_pane_state& pane, int crop_x, int crop_y,
                   int dst_x, int dst_y, int copy_w, int copy_h) {
    const videosurface* s = pane.surf;
    char text[512];
    std::snprintf(text, sizeof text,
                  "pane %d\nfmt %s res %dx%d par %u:%u%s %s\norig %dx%d par %u:%u mf %08x\n"
                  "scale->%dx%d\ncrop %dx%d at %d,%d\ncopy dst %d,%d\nlpu %d:%dx%d\npbch %dx%d\n%s",
                  pane.input_index, videosurface_pixel_format_name(s->fmt), s->width, s->height,
                  s->par[0], s->par[1], (s->mflags & 0x40u) ? " made up" : "",
                  pane.border ? "b" : "", s->source_width, s->source_height, s->source_par[0],
                  s->source_par[1], s->compose_word, pane.place.picture.w, pane.place.picture.h,
                  copy_w, copy_h, crop_x, crop_y, dst_x, dst_y, pane.usage_found ? 1 : 0,
                  pane.usage_w, pane.usage_h, pane.place.requested_w, pane.place.requested_h,
                  s->label[0] ? s->label : "no trace");
    // The box ends 8 pixels inside the right edge of the copied picture and starts 8 below its
    // top.
    draw_hud_text(f, text, dst_x + copy_w - 8, dst_y + 8, true);
}

// A large pane whose source is switching up holds the previous output for
// resolution_switchup_delay after each change of its stream.
void check_switch_up(const frame_ctx& f, compose_pane_state* pane, const compose_pane_settings& s) {
    const videosurface* surf = pane->surf;
    // A surface smaller than its source in either direction means that the full resolution has not
    // arrived yet.
    if (!s.large || !(surf->width < surf->source_width || surf->height < surf->source_height))
        return;
    // A new source_id restarts the wait, so several changes in quick succession extend the hold.
    if (surf->source_id != pane->switch_source_id) {
        pane->switch_source_id = surf->source_id;
        pane->switch_time = f.now;
    }
    // Both times are in 90 kHz ticks, so a delay of 45000 would hold for half a second. Drawing
    // goes on; the flag alone asks for the repeat.
    if (f.now - pane->switch_time < f.c->usage.resolution_switchup_delay)
        f.c->repeat_previous = true;
}

// Draws a pane's text; false when the text has no bitmap yet.
bool draw_text(const frame_ctx& f, compose_pane_state* pane, const compose_rect& window,
               uint32_t flags) {
    // A pane without text counts as ready, so it does not keep the run pending.
    if (!pane->text) return true;
    int tx = 0, ty = 0;
    videosurface* bitmap = text_decider_get_bitmap(pane->text, &tx, &ty);
    if (!bitmap) return false;
    // The pane keeps the bitmap after the copy is queued, so the previous one is released first.
    // If no bitmap is ready, the old one stays held but is not drawn.
    compose_release_surface(&pane->text_bitmap);
    pane->text_bitmap = bitmap;
    pane->text_x = tx;
    pane->text_y = ty;
    compose_queue_copy(f.q, 0, 0, compose_align(window.x + tx, f.a),
                       compose_align(window.y + ty, f.a), bitmap->width, bitmap->height, bitmap,
                       255, flags);
    return true;
}

// The zoomed content picture: the whole source scaled and placed as the far
// end views it, inside the clip area. Nothing else is drawn for it.
void draw_zoomed_pane(const frame_ctx& f, compose_pane_state* pane) {
    const compose_zoom_geometry& z = f.c->zoom;
    videosurface* scaled = videosurface_scale(pane->surf, z.w, z.h);
    if (!scaled) return;
    // A negative position becomes a crop of the scaled picture: x = -316 with w = 1280 starts 316
    // into the source, is drawn at 0 and is 964 wide.
    const int sx = std::max(0, -z.x), sy = std::max(0, -z.y);
    compose_queue_set_clip(f.q, 0, 0, z.clip_w, z.clip_h);
    compose_queue_copy(f.q, sx, sy, std::max(0, z.x), std::max(0, z.y), z.w - sx, z.h - sy, scaled,
                       255, 0);
    compose_queue_reset_clip(f.q);
    videosurface_destroy(scaled);
}

// Draws one opaque pane: picture, overlays and text inside the window's clip, then borders and the
// debug box without it. Returns false only if the text has no bitmap yet; a failed scaling returns
// true and skips the rest of the pane.
bool draw_pane(frame_ctx& f, compose_pane_state* pane, const compose_pane_settings& s) {
    if (f.c->zoom.active && s.content) {
        draw_zoomed_pane(f, pane);
        return true;
    }
    const compose_pane_placement& p = pane->place;
    // The strip shift applies to the thumbnails; the main picture stays in place.
    const int sdx = s.significant ? 0 : f.strip_dx;
    const int sdy = s.significant ? 0 : f.strip_dy;
    // From full output to drawn frame: a significant pane at x = 340 with extent.x = 320 is drawn
    // at 20.
    const compose_rect window{p.window.x - f.extent.x + sdx, p.window.y - f.extent.y + sdy,
                              p.window.w, p.window.h};
    // Centres the picture, and a negative result means a crop. In a window of 640, a picture of
    // 600 gives ox = 20; one of 700 gives ox = -30, so cx = 30 and copy_w = 700 - 60 = 640, before
    // alignment.
    const int ox = compose_align((window.w - p.picture.w) >> 1, f.a);
    const int oy = compose_align((window.h - p.picture.h) >> 1, f.a);
    const int cx = std::max(0, -ox), cy = std::max(0, -oy);
    check_switch_up(f, pane, s);
    videosurface* scaled = videosurface_scale(pane->surf, p.picture.w, p.picture.h);
    if (!scaled) return true;
    const int copy_w = compose_align(p.picture.w - 2 * cx, f.a);
    const int copy_h = compose_align(p.picture.h - 2 * cy, f.a);
    const int dst_x = compose_align(window.x + std::max(0, ox), f.a);
    const int dst_y = compose_align(window.y + std::max(0, oy), f.a);
    compose_queue_set_clip(f.q, window.x, window.y, window.w, window.h);
    compose_queue_copy(f.q, compose_align(cx, f.a), compose_align(cy, f.a), dst_x, dst_y, copy_w,
                       copy_h, scaled, 255, 0);
    videosurface_destroy(scaled);
    f.drawn_area += static_cast<double>(std::min(copy_w, window.w)) * std::min(copy_h, window.h);
    // Overlays follow the picture, not the window: they use its unrounded size and its uncropped
    // origin, which may lie left of or above the window. Pass 1 lands on top of pass 0.
    for (int z = 0; z < 2; ++z)
        draw_blob_chain(f, &pane->input_blobs, p.picture_wf, p.picture_hf, window.x + ox,
                        window.y + oy, z);
    const bool text_ready = draw_text(f, pane, window, 0);
    compose_queue_reset_clip(f.q);
    draw_borders(f, *pane, window);
    if (compose_hud_on()) draw_pane_hud(f, *pane, cx, cy, dst_x, dst_y, copy_w, copy_h);
    return text_ready;
}

void draw_background(const frame_ctx& f) {
    const video_compose* c = f.c;
    // Limit mode overrides the configured background colour; the dock colour is not affected.
    const int background = f.limit_mode ? kGrey : c->background_colour;
    const compose_rect whole{0, 0, f.fw, f.fh};
    if (!c->dock_on || !c->dock_denominator) {
        // The background covers the whole frame but must not grow the drawn area, hence the flag.
        fill(f, whole, background, COMPOSE_QUEUE_OP_NO_EXTENT);
        return;
    }
    // The first row of the dock: 720 rows at 3/4 give 540, leaving the lower 180 to the dock
    // colour. The product is 64 bits wide, and the clamp covers a fraction above 1.
    const int top = static_cast<int>(std::clamp<int64_t>(
        static_cast<int64_t>(f.fh) * c->dock_numerator / c->dock_denominator, 0, f.fh));
    fill(f, compose_rect{0, 0, f.fw, top}, background, COMPOSE_QUEUE_OP_NO_EXTENT);
    fill(f, compose_rect{0, top, f.fw, f.fh - top}, c->dock_colour, COMPOSE_QUEUE_OP_NO_EXTENT);
}

void draw_hud(frame_ctx& f, const compose_rect& extent_before) {
    video_compose* c = f.c;
    char text[256];
    std::snprintf(text, sizeof text,
                  "video_compose\nfmt %s res %dx%d par %u:%u%s\nextent x=%d y=%d w=%d h=%d\n"
                  "hint %dx%d\nactpix %f",
                  videosurface_pixel_format_name(f.fmt), f.W, f.H, c->par_x, c->par_y,
                  c->par_made_up ? " made up" : "", extent_before.x, extent_before.y,
                  extent_before.w, extent_before.h, c->hint_w, c->hint_h, f.drawn_area / 921600.0);
    draw_hud_text(f, text, 8, 8, false);
    // The corner colour changes with each 32 frames that show the display: index 2 for frames 0 to
    // 31, index 3 for 32 to 63. A still corner therefore shows that no new frames are drawn.
    const int index = (c->hud_frames++ / 32) % 2 ? 3 : 2;
    const int r = f.fw - 4, b = f.fh - 4;
    // Unlike the text box, the corners are queued with flags 0.
    for (const compose_rect& corner : {compose_rect{0, 0, 4, 4}, compose_rect{r, 0, 4, 4},
                                       compose_rect{0, b, 4, 4}, compose_rect{r, b, 4, 4}})
        fill(f, corner, index, 0);
}

uint32_t output_format(uint32_t allowed) {
    // The argument is a mask with one bit per format number. YUV420 wins if allowed, otherwise the
    // lowest allowed number from 1 up, leaving out the GPU format.
    if (allowed & (1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420)) return VIDEOSURFACE_PIXEL_FORMAT_YUV420;
    for (uint32_t fmt = 1; fmt < 32; ++fmt)
        if ((allowed & (1u << fmt)) && fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU) return fmt;
    return VIDEOSURFACE_PIXEL_FORMAT_YUV420;  // no allowed format: configuration fault
}

// The frame of a zoomed run: the clip area with the thumbnail strip 2
// pixels below it.
void zoom_extent(frame_ctx& f) {
    video_compose* c = f.c;
    const compose_media_control_state& m = c->media_control;
    compose_zoom_geometry& z = c->zoom;
    // The smallest of source, display and 4096, plus 8 for the margin of 4 on each side that
    // place_zoom counts on: a source of 1920 on a display of 1280 gives 1288.
    z.clip_w =
        compose_align(static_cast<int>(std::min({m.source_width, m.display_width, 4096u})), f.a) +
        8;
    z.clip_h =
        compose_align(static_cast<int>(std::min({m.source_height, m.display_height, 4096u})), f.a) +
        8;
    z.extent_w = z.clip_w;
    z.extent_h = z.clip_h;
    if (f.strip.w > 0) {
        z.extent_w = std::max(z.clip_w, f.strip.w);
        z.extent_h = z.clip_h + f.strip.h + 2;
        f.strip_dx = f.extent.x - f.strip.x;
        // The extent cancels out when draw_pane rebases, so the strip's top lands at clip_h + 2.
        // With clip_h 728 and a strip 180 high it covers rows 730 to 909, and extent_h is 910.
        f.strip_dy = f.extent.y - f.strip.y + 2 + z.clip_h;
    }
    z.extent_w = std::clamp(z.extent_w, 2, 4096);
    z.extent_h = std::clamp(z.extent_h, 2, 4096);
    f.fw = z.extent_w;
    f.fh = z.extent_h;
}

// The order matters: all opaque panes first, because they build the extent, then the strip, which
// is measured from their pictures, and last the frame size, which depends on both.
void lay_out(frame_ctx& f) {
    video_compose* c = f.c;
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        if (pane && s && !s->transparent) place_opaque_pane(f, pane, *s);
    }
    place_strip(f);
    if (c->zoom.active) {
        zoom_extent(f);
    } else {
        const bool auto_crop = c->usage.auto_crop && compose_auto_crop_default();
        const compose_extent_result e =
            compose_extent_finish(f.extent, f.W, f.H, f.strip_dy, auto_crop);
        f.extent = e.extent;
        // When compose_extent_finish says so, the strip shifts are dropped, and the thumbnails are
        // drawn where their windows place them.
        if (e.strip_reset) f.strip_dx = f.strip_dy = 0;
        f.fw = f.extent.w;
        f.fh = f.extent.h;
    }
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        if (!pane || !pane->text || !pane->place.render) continue;
        const compose_rect& w = pane->place.window;
        // The last value is the smaller of a twelfth of the window and a 24th of the output
        // height: at 1080 lines, a window 360 high gives min(30, 45) = 30 and a full one min(90,
        // 45) = 45.
        decider_set_pane(pane->text, w.w, w.h, std::min(w.h / 12, f.H / 24));
    }
}

// The only opaque rendered significant pane, its window and picture, and
// the top of the highest other window.
void mark_main_pane(const frame_ctx& f, videosurface* out) {
    const compose_pane_state* main = nullptr;
    int count = 0;
    // Starts at the bottom of the frame, so that value remains when there is no other window.
    int top = f.fh;
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        const compose_pane_state* pane = f.c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(f.c->table, slot);
        if (!pane || !s || s->transparent || !pane->place.render) continue;
        if (s->significant) {
            main = pane;
            ++count;
        } else {
            top = std::min(top, pane->place.window.y - f.extent.y + f.strip_dy);
        }
    }
    // With none or several such panes, the flag is false and the other main pane fields are not
    // written.
    out->main_pane_present = count == 1;
    if (count != 1) return;
    compose_rect w = main->place.window;
    compose_rect p = main->place.picture;
    const compose_zoom_geometry& z = f.c->zoom;
    const compose_pane_settings* ms = compose_pane_table_find(f.c->table, main->input_index);
    if (z.active && ms && ms->content) {
        // The zoom geometry is already in drawn frame coordinates. The extent is added because the
        // subtraction below takes it off again, so the window comes out at 0,0.
        w = compose_rect{f.extent.x, f.extent.y, z.clip_w, z.clip_h};
        p = compose_rect{z.x + f.extent.x, z.y + f.extent.y, z.w, z.h};
    }
    const int16_t window[4] = {static_cast<int16_t>(w.x - f.extent.x),
                               static_cast<int16_t>(w.y - f.extent.y), static_cast<int16_t>(w.w),
                               static_cast<int16_t>(w.h)};
    const int16_t picture[4] = {static_cast<int16_t>(p.x - f.extent.x),
                                static_cast<int16_t>(p.y - f.extent.y), static_cast<int16_t>(p.w),
                                static_cast<int16_t>(p.h)};
    std::copy(window, window + 4, out->main_pane_window);
    std::copy(picture, picture + 4, out->main_pane_picture);
    out->main_pane_new_surface = main->new_surface;
    out->main_pane_top = static_cast<int16_t>(top);
    // Written only when the strip was moved vertically.
    if (f.strip_dy) out->strip_top = static_cast<int16_t>(top);
}

}  // namespace

// One run from start to end: decide the modes and the zoom, lay out, build the layout_info, place
// the transparent panes, settle the texts, then queue everything and end the frame. Returns the
// queue's surface, which may be null. *layout is null if no opaque pane is rendered, and
// *text_pending is true if any text had no bitmap yet.
videosurface* compose_draw(video_compose* c, const compose_run_frame& run, layout_info** layout,
                           bool* text_pending) {
    frame_ctx f{};
    f.c = c;
    f.run = run;
    f.now = media_time_90khz();
    f.fmt = output_format(c->allowed_formats);
    f.a = videosurface_dimension_alignment(f.fmt);
    f.W = c->out_w;
    f.H = c->out_h;
    int with_surface = 0;
    for (const auto& pane : c->panes) with_surface += pane && pane->surf ? 1 : 0;
    const bool freeform = c->usage.freeform_layout != 0;
    const bool peer_v4 = c->media_control.peer_layout_version > 3;
    f.source_info_all = !run.client_side && freeform;
    // The logical mode needs a client side run, a peer of layout version 4 or later, a hint size
    // and at least two panes with a surface.
    f.logical_mode = run.client_side && peer_v4 && with_surface > 1 && c->hint_set;
    f.limit_mode = f.source_info_all || f.logical_mode;
    f.extent = compose_extent_empty(f.W, f.H);
    f.q = c->queue;
    // Must precede lay_out: place_opaque_pane reads zoom.active to choose between the normal hints
    // and place_zoom.
    decide_zoom(f);
    // The thickness is given for 1080 lines and scaled to the output: 6 at 720 lines gives 6 * 720
    // / 1080 = 4. It is at least 2.
    c->highlight_scaled = std::max(2, c->highlight_thickness * f.H / 1080);
    lay_out(f);
    const compose_rect extent_before = f.extent;
    *layout = make_layout(f);
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        if (!pane || !s || !s->transparent) continue;
        place_transparent_pane(f, pane, *s);
        if (pane->text && pane->place.render)
            decider_set_pane(pane->text, pane->place.window.w, pane->place.window.h, f.fh / 12);
    }
    // Comes after the decider_set_pane calls, so the window sizes are known, and before draw_text
    // fetches the bitmaps.
    text_decider_decide(c->decider, static_cast<int>(c->par_x), static_cast<int>(c->par_y));
    compose_queue_start_frame_new(f.q, f.fmt, f.fw, f.fh, COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    draw_background(f);
    *text_pending = false;
    // Panes of layer 1 are drawn over those of layer 0; within a layer, a higher slot covers a
    // lower one. A pane with another layer value is not drawn.
    for (int layer = 0; layer < 2; ++layer) {
        for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
            compose_pane_state* pane = c->panes[slot].get();
            const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
            if (!pane || !s || s->transparent || s->layer != layer || !pane->place.render) continue;
            if (!draw_pane(f, pane, *s)) *text_pending = true;
        }
    }
    // Transparent panes carry text alone and are drawn after all pictures, so that it lies over
    // them. Their windows are already in drawn frame coordinates.
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        if (!pane || !s || !s->transparent || !pane->place.render) continue;
        const compose_rect& w = pane->place.window;
        compose_queue_set_clip(f.q, w.x, w.y, w.w, w.h);
        if (!draw_text(f, pane, w, COMPOSE_QUEUE_OP_NO_EXTENT)) *text_pending = true;
        compose_queue_reset_clip(f.q);
    }
    // The composer's own overlays are scaled against the full output size and placed from the
    // origin of the drawn frame, above the panes and their texts.
    for (int z = 0; z < 2; ++z)
        draw_blob_chain(f, &c->blobs, static_cast<float>(f.W), static_cast<float>(f.H), 0, 0, z);
    if (compose_hud_on()) draw_hud(f, extent_before);
    videosurface* out = compose_queue_end_frame(f.q, nullptr, nullptr);
    if (out) mark_main_pane(f, out);
    if (out && c->zoom.active) {
        const compose_zoom_geometry& z = c->zoom;
        // The size comes before the position here, unlike in compose_rect.
        const int values[6] = {z.w, z.h, z.x, z.y, z.clip_w, z.clip_h};
        for (int i = 0; i < 6; ++i) out->zoom_geometry[i] = static_cast<int16_t>(values[i]);
        out->mflags |= 0x1000u | 0x2000u;
    }
    c->extent = f.extent;
    return out;
}

// Copies the usage table's entries into the panes. publish_hints and scale_input read these
// fields, so a new table takes effect in the compose_draw that follows this call.
void compose_take_pane_usage(video_compose* c) {
    const bool table = (c->usage_table.flags & 1u) && c->usage_table.count;
    for (auto& pane : c->panes) {
        if (!pane) continue;
        // Without a table or a uid the old usage is cleared, so a stale size cannot steer the
        // hints. not_visible_runs is left as it was.
        if (!table || !pane->has_uid) {
            pane->usage_found = false;
            pane->usage_w = pane->usage_h = 0;
            pane->usage_flags = 0;
            continue;
        }
        const layout_pane_usage_entry* e = layout_find_pane_entry(&c->usage_table, pane->uid);
        // The uid is compared again after the lookup, and a matching entry whose width, height and
        // flags are all 0 counts as not found.
        pane->usage_found = e && e->uid == pane->uid && (e->width || e->height || e->flags);
        pane->usage_w = e ? e->width : 0;
        pane->usage_h = e ? e->height : 0;
        pane->usage_flags = e ? e->flags : 0;
        // A width of 0, or no entry at all, counts as a run in which the pane was not visible; any
        // other width starts the count anew.
        if (pane->usage_w)
            pane->not_visible_runs = 0;
        else
            ++pane->not_visible_runs;
    }
}
