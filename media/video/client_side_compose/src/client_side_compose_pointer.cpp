// Pointer interaction: dragging and zooming content panes (press, pan,
// wheel, double-click toggle, release with its shift back into place), the
// content view reported to the far end, and hit testing.
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/video/client_side_compose/src/csc_internal.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns pointer input into movement of one content pane or of the self video. A press stores the
// pane's uid and rectangle in csc->drag; pan, wheel and toggle change the offset and zoom there,
// and the shown rectangle is worked out afresh from the press rectangle, so rounding does not add
// up. Release limits the zoom, shifts the pane back into place and reports the new view. The pane
// is looked up by uid each time, so the drag moves nothing once that uid has left the layers.
constexpr float kMinZoom = 0.0625f;
constexpr float kMaxZoom = 16.0f;
constexpr float kMoveSlop = 6.0f;

client_side_compose_object* grabbed(client_side_compose* csc) {
    return csc->drag.active && !csc->drag.self_video ? csc_find_uid(csc, csc->drag.uid) : nullptr;
}

// The largest zoom relative to the home size.
float max_zoom(const client_side_compose* csc, const client_side_compose_object* o) {
    if (!csc_pane_has_source(o)) return 2.5f;
    const float home_w = o->home_x1 - o->home_x0;
    if (home_w <= 0) return 1.0f;
    // At display scale 1, a source 1920 wide in a home 960 wide may grow to 2 times the home size;
    // at display scale 2 it may reach 4. A source smaller than its home stays at 1.
    return std::max(1.0f, o->pane.orig_w / home_w * csc->display_scale);
}

// The press-relative ratio r = press width / home width (1 for an empty home).
float press_ratio(const csc_drag& d, const client_side_compose_object* o) {
    const float home_w = o->home_x1 - o->home_x0;
    const float press_w = d.press_rect[1] - d.press_rect[0];
    return home_w > 0 && press_w > 0 ? press_w / home_w : 1.0f;
}

// Zoom kept within the home size and the largest zoom; true when it changed.
bool limit_zoom(const client_side_compose* csc, const client_side_compose_object* o,
                const csc_drag& d, float* zoom, bool set_native, client_side_compose_object* m) {
    // zoom is relative to the size at the press, but the limits are relative to the home size; r
    // converts between them. A pane pressed at 1.5 times home with a largest zoom of 2 may take
    // zooms from 0.67 to 1.33. m is written only with set_native, so csc_content_view can pass
    // null.
    const float r = press_ratio(d, o);
    const float top = max_zoom(csc, o);
    if (*zoom * r < 1) {
        *zoom = 1 / r;
        if (set_native) m->native_size = 0;
        return true;
    }
    if (*zoom * r > top) {
        *zoom = top / r;
        if (set_native) m->native_size = 1;
        return true;
    }
    return false;
}

// Scales about the pressed point, which stays under the pointer. Press at 100 on a pane at
// 50..250, zoom 2, moved by 10: the edges become 110 - 100 = 10 and 110 + 300 = 410.
void dragged_rect(const csc_drag& d, float zoom, float rect[4]) {
    rect[0] = d.press_x + d.delta_x + zoom * (d.press_rect[0] - d.press_x);
    rect[1] = d.press_x + d.delta_x + zoom * (d.press_rect[1] - d.press_x);
    rect[2] = d.press_y + d.delta_y + zoom * (d.press_rect[2] - d.press_y);
    rect[3] = d.press_y + d.delta_y + zoom * (d.press_rect[3] - d.press_y);
}

// Shifts a0..a1 so that it covers h0..h1 when it lies off to one side.
bool cover(float& a0, float& a1, float h0, float h1) {
    // Acts only when both edges are off to the same side: 120..420 over a home of 100..300 moves
    // left by 20 to 100..400. A pane that spans its home or lies within it is left alone.
    if (a1 > h1 && a0 > h0) {
        const float s = a0 - h0;
        a0 -= s;
        a1 -= s;
        return true;
    }
    if (a1 < h1 && a0 < h0) {
        const float s = h1 - a1;
        a0 += s;
        a1 += s;
        return true;
    }
    return false;
}

// Shifts a0..a1 back towards lo..hi by no more than it needs.
bool keep_inside(float& a0, float& a1, float lo, float hi) {
    if (a1 > hi && a0 > lo) {
        // The smaller overhang decides, so the other edge is not pulled past its own bound:
        // 50..900 in 0..800 moves by 50, not 100, to 0..850.
        const float s = std::min(a1 - hi, a0 - lo);
        a0 -= s;
        a1 -= s;
        return true;
    }
    if (a1 < hi && a0 < lo) {
        const float s = std::min(hi - a1, lo - a0);
        a0 += s;
        a1 += s;
        return true;
    }
    return false;
}

// The bottom bound of a released pane: the top of the thumbnail strip - 6,
// never above the pane's home bottom; the window height without a strip.
float bottom_bound(client_side_compose* csc, const client_side_compose_object* o) {
    bool strip = false;
    float top = 0;
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* p = csc->layers[layer]; p; p = p->next) {
            if (p->pane.flags & (LAYOUT_PANE_FLAG_SIGNIFICANT | LAYOUT_PANE_FLAG_CONTENT)) continue;
            if (p->kind != 1 || !(p->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_SHOWN) || p == o)
                continue;
            top = strip ? std::min(top, p->home_y0) : p->home_y0;
            strip = true;
        }
    }
    if (!strip) return static_cast<float>(csc->window_height);
    // A strip top of 500 gives 494, but a home bottom of 520 wins over that, so a pane resting at
    // home is not pushed up.
    return std::max(top - 6, o->home_y1);
}

client_side_compose_object* object_at(client_side_compose* csc, float x, float y) {
    // Higher layers win, and within a layer the object nearest the head. The right and bottom
    // edges are excluded, so a hit also means that width and height are above zero.
    for (int layer = CLIENT_SIDE_COMPOSE_NUM_LAYERS - 1; layer >= 0; --layer) {
        for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next) {
            if (!(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_SHOWN) || o->kind != 1) continue;
            const client_side_compose_state& c = o->current;
            if (c.x0 <= x && x < c.x1 && c.y0 <= y && y < c.y1) return o;
        }
    }
    return nullptr;
}

void apply_zoom(client_side_compose* csc) {
    client_side_compose_object* o = grabbed(csc);
    if (!o) return;
    float rect[4];
    dragged_rect(csc->drag, csc->drag.zoom, rect);
    o->current.x0 = rect[0];
    o->current.x1 = rect[1];
    o->current.y0 = rect[2];
    o->current.y1 = rect[3];
    o->last_change_ms = media_time_ms();
}

}  // namespace

void csc_end_drag(client_side_compose* csc) {
    if (!csc->drag.active) return;
    client_side_compose_pointer_release(csc, static_cast<int>(csc->drag.last_x),
                                        static_cast<int>(csc->drag.last_y), false, nullptr);
}

void client_side_compose_pointer_press(client_side_compose* csc, int x, int y) {
    csc_check(csc);
    csc_end_drag(csc);
    csc->drag.moved = 0;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (csc_self_video_press(csc->self_video, fx, fy)) {
        csc->drag = csc_drag{};
        csc->drag.active = 1;
        csc->drag.self_video = 1;
        csc->drag.last_x = fx;
        csc->drag.last_y = fy;
        return;
    }
    // The self video shields the panes beneath it even where it did not take the press itself.
    if (!csc->smart || csc_self_video_contains(csc->self_video, fx, fy)) return;
    client_side_compose_object* o = object_at(csc, fx, fy);
    if (!o || !(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) || !csc_pane_is_content(o))
        return;
    csc->drag = csc_drag{};
    csc->drag.active = 1;
    csc->drag.uid = o->uid;
    csc->drag.zoom = 1;
    csc->drag.press_x = csc->drag.last_x = fx;
    csc->drag.press_y = csc->drag.last_y = fy;
    csc->drag.press_rect[0] = o->current.x0;
    csc->drag.press_rect[1] = o->current.x1;
    csc->drag.press_rect[2] = o->current.y0;
    csc->drag.press_rect[3] = o->current.y1;
    o->last_change_ms = media_time_ms();
}

void client_side_compose_pan(client_side_compose* csc, int x, int y) {
    csc_check(csc);
    if (!csc->drag.active) return;
    csc->drag.last_x = static_cast<float>(x);
    csc->drag.last_y = static_cast<float>(y);
    if (csc->drag.self_video) {
        csc_self_video_move(csc->self_video, csc->drag.last_x, csc->drag.last_y);
        return;
    }
    csc->drag.delta_x = csc->drag.last_x - csc->drag.press_x;
    csc->drag.delta_y = csc->drag.last_y - csc->drag.press_y;
    // Up to 6 pixels along each axis does not count as movement; once passed, moved stays set even
    // if the pointer returns.
    if (std::abs(csc->drag.delta_x) > kMoveSlop || std::abs(csc->drag.delta_y) > kMoveSlop)
        csc->drag.moved = 1;
    apply_zoom(csc);
}

void client_side_compose_wheel(client_side_compose* csc, float factor, bool relative, bool apply) {
    csc_check(csc);
    if (!csc->drag.active || csc->drag.self_video) return;
    float zoom = relative ? csc->drag.zoom * factor : factor;
    csc->drag.moved = 1;
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (client_side_compose_object* o = grabbed(csc)) limit_zoom(csc, o, csc->drag, &zoom, true, o);
    csc->drag.zoom = zoom;
    if (apply) apply_zoom(csc);
}

void client_side_compose_toggle_pane(client_side_compose* csc, bool apply) {
    csc_check(csc);
    if (!csc->drag.active || csc->drag.self_video) return;
    csc->drag.moved = 1;
    client_side_compose_object* o = grabbed(csc);
    if (!o) return;
    const float home_w = o->home_x1 - o->home_x0;
    const float press_w = std::max(1.0f, csc->drag.press_rect[1] - csc->drag.press_rect[0]);
    const bool was_native = o->native_size != 0;
    o->native_size = was_native ? 0 : 1;
    if (was_native) {
        // Both zooms overshoot, and the limit at release brings them back. With a home width of
        // 400 and a press width of 800, 0.4 shows the pane 320 wide, and release raises the zoom
        // to 0.5, which is the home width.
        csc->drag.zoom = 0.8f * home_w / press_w;
    } else {
        const float widest =
            csc_pane_has_source(o) ? o->pane.orig_w * csc->display_scale : 2.5f * home_w;
        csc->drag.zoom = 1.2f * widest / press_w;
    }
    if (apply) apply_zoom(csc);
}

bool client_side_compose_dragging(client_side_compose* csc) {
    csc_check(csc);
    return csc->drag.active != 0;
}

bool client_side_compose_pointer_release(client_side_compose* csc, int x, int y, bool animate,
                                         bool* content) {
    csc_check(csc);
    if (content) *content = false;
    if (!csc->drag.active) return false;
    csc_drag d = csc->drag;
    d.last_x = static_cast<float>(x);
    d.last_y = static_cast<float>(y);
    // Must come before active is cleared, since grabbed returns null without an active drag.
    client_side_compose_object* o = grabbed(csc);
    csc->drag.active = 0;
    if (d.self_video) {
        csc_self_video_release(csc->self_video, d.last_x, d.last_y);
        return d.moved != 0;
    }
    if (!o) return d.moved != 0;
    if (content && csc_pane_is_content(o)) *content = true;
    float zoom = d.zoom;
    bool corrected = limit_zoom(csc, o, d, &zoom, false, o);
    float r[4];
    dragged_rect(d, zoom, r);
    // The pane is first made to cover its home, then moved back towards the window and the space
    // above the strip.
    corrected |= cover(r[0], r[1], o->home_x0, o->home_x1);
    corrected |= cover(r[2], r[3], o->home_y0, o->home_y1);
    corrected |= keep_inside(r[0], r[1], 0, static_cast<float>(csc->window_width));
    corrected |= keep_inside(r[2], r[3], 0, bottom_bound(csc, o));
    const client_side_compose_state to{
        o->current.alpha, o->current.border_alpha, r[0], r[1], r[2], r[3]};
    // A corrected pane animates even when animate is false, as it does after csc_end_drag.
    if (corrected || animate) {
        csc_start_animation(o, to);
    } else {
        o->current = to;
        o->from = o->to = to;
        o->flags &= static_cast<uint8_t>(~CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING);
    }
    // This call and the next read csc_shown_rect, which gives the target just set, so they must
    // come after it. With active cleared, the view no longer comes from the drag.
    csc_consider_type2(csc, o);
    csc_update_zoom_centre(csc, o);
    o->last_change_ms = media_time_ms();
    return d.moved != 0;
}

void csc_update_zoom_centre(client_side_compose* csc, client_side_compose_object* o) {
    if (!csc_pane_has_source(o)) {
        o->native_size = 0;
        o->zoom_centre_x = o->zoom_centre_y = 0.5f;
        return;
    }
    const float* r = csc_shown_rect(o);
    if (r[1] - r[0] <= 0 || r[3] - r[2] <= 0) return;
    // Stores which fraction of the pane lies at the window's middle, for relayout to restore. A
    // pane at -200..1800 in a window 800 wide gives (400 + 200) / 2000 = 0.3.
    o->zoom_centre_x = (csc->window_width / 2.0f - r[0]) / (r[1] - r[0]);
    o->zoom_centre_y = (csc->window_height / 2.0f - r[2]) / (r[3] - r[2]);
}

void csc_content_view(client_side_compose* csc, const client_side_compose_object* o,
                      float rect[4]) {
    const bool dragging = csc->drag.active && !csc->drag.self_video &&
                          (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) &&
                          o->uid == csc->drag.uid;
    // During a drag, the view is taken from limited copies of the zoom and rectangle, so the far
    // end hears about a settled position while the object itself stays as dragged.
    if (dragging) {
        float zoom = csc->drag.zoom;
        limit_zoom(csc, o, csc->drag, &zoom, false, nullptr);
        dragged_rect(csc->drag, zoom, rect);
    } else {
        std::copy(csc_shown_rect(o), csc_shown_rect(o) + 4, rect);
    }
    cover(rect[0], rect[1], o->home_x0, o->home_x1);
    cover(rect[2], rect[3], o->home_y0, o->home_y1);
    keep_inside(rect[0], rect[1], 0, static_cast<float>(csc->window_width));
    keep_inside(rect[2], rect[3], 0, o->home_y1);
}

void client_side_compose_hit_test(client_side_compose* csc, int x, int y,
                                  client_side_compose_hit_result* result) {
    csc_check(csc);
    if (!result) return;
    *result = client_side_compose_hit_result{};
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // The order decides who gets the point: first what the self video reports as a hit, then
    // overlays, then the rest of the self video, which ends the search before the panes beneath
    // it.
    if (csc_self_video_hit(csc->self_video, fx, fy, result)) return;
    if (csc_overlay_hit(csc, x, y, result)) return;
    if (csc_self_video_contains(csc->self_video, fx, fy)) return;
    client_side_compose_object* o = object_at(csc, fx, fy);
    if (!o) return;
    result->kind = 1;
    if (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) {
        result->has_uid = 1;
        result->uid = o->uid;
    }
    result->pane_flags = o->pane.flags;
    const client_side_compose_state& c = o->current;
    result->width = static_cast<int32_t>(c.x1 - c.x0);
    result->height = static_cast<int32_t>(c.y1 - c.y0);
    result->x = result->y = -1;
    if (csc->current != CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX) {
        const csc_surface& s = csc->surfaces[csc->current];
        // Undoes the zoom, then the fit. A pane shown at 0..800 with its home at 200..600 maps 400
        // back to 400, and scale 0.5 with offset 0 makes that picture column 800. The divisor is
        // above zero, because object_at skips empty rectangles.
        const float wx = (fx - c.x0) / (c.x1 - c.x0) * (o->home_x1 - o->home_x0) + o->home_x0;
        const float wy = (fy - c.y0) / (c.y1 - c.y0) * (o->home_y1 - o->home_y0) + o->home_y0;
        result->x = s.scale_x != 0 ? (wx - s.offset_x) / s.scale_x : -1;
        result->y = s.scale_y != 0 ? (wy - s.offset_y) / s.scale_y : -1;
    }
    result->zoomable = 1;
    // Without source information a pane counts as zoomable; with it, only if the source exceeds
    // the home in width or height.
    if (csc_pane_has_source(o))
        result->zoomable =
            o->pane.orig_w > o->home_x1 - o->home_x0 || o->pane.orig_h > o->home_y1 - o->home_y0;
}
