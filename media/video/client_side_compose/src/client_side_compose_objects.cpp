// The object pool, the layer lists and the surface slots' references.
#include "media/media_common/media_debug.h"
#include "media/records/layout/layout.h"
#include "media/video/client_side_compose/src/csc_internal.h"

#include <algorithm>

// Keeps a fixed pool of objects on linked lists and counts the references held on the surface
// slots. To move or free an object, code sets o->layer, and csc_relink later does the list work.
// Freeing drops the object's surface, and the last drop of a slot releases its texture and layout.
// csc_fit sets the scale and offset that csc_pane_rect uses to turn pane coordinates into window
// coordinates.
void csc_surface_reference(client_side_compose* csc, int index) {
    VN_MEDIA_CHECK(index >= 0 && index < CLIENT_SIDE_COMPOSE_MAX_SURFACES, "csc: surface index %d",
                   index);
    csc->surfaces[index].reference_count++;
}

void csc_surface_drop(client_side_compose* csc, int index) {
    VN_MEDIA_CHECK(index >= 0 && index < CLIENT_SIDE_COMPOSE_MAX_SURFACES, "csc: surface index %d",
                   index);
    csc_surface& s = csc->surfaces[index];
    VN_MEDIA_CHECK(s.reference_count > 0, "csc: surface ref count=%d index=%d\n", s.reference_count,
                   index);
    if (--s.reference_count > 0) return;
    client_side_compose_texture_safe_destroy(&s.texture);
    layout_info_release(s.layout);
    s.layout = nullptr;
    s.arrival_us = 0;
}

void csc_drop_current(client_side_compose* csc) {
    if (csc->current == CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX) return;
    const int index = csc->current;
    // Cleared before the drop, so csc->current does not name a slot whose texture is being
    // destroyed.
    csc->current = CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
    csc_surface_drop(csc, index);
}

void csc_fit(client_side_compose* csc, csc_surface* s) {
    const double m = csc->window_height + csc->extra;
    const double w = csc->window_width;
    const double l = std::max(1, s->logical_width);
    const double h = std::max(1, s->logical_height);
    const double n = s->aspect_num ? s->aspect_num : 1;
    const double d = s->aspect_den ? s->aspect_den : 1;
    double sx, sy;
    // Compares the two ways to fill the area, cross-multiplied to avoid a division; sx / sy is n /
    // d in both. A 1600x900 picture with square pixels in an 800x600 window gives 960000 > 720000,
    // so the width limits: both scales are 0.5, and 75 pixels stay free above and below.
    if (m * l * n > w * h * d) {
        sx = w / l;
        sy = d * w / (n * l);
    } else {
        sy = m / h;
        sx = n * m / (d * h);
    }
    s->scale_x = static_cast<float>(sx);
    s->scale_y = static_cast<float>(sy);
    s->offset_x = static_cast<float>((w - l * sx) / 2);
    // The area is window_height + extra tall and begins extra pixels above the window, so its top
    // is at -extra.
    s->offset_y = static_cast<float>((m - h * sy) / 2 - csc->extra);
}

// The object must be off its layer list already, since next is overwritten to link it into the
// free list.
static void return_to_pool(client_side_compose* csc, client_side_compose_object* o) {
    VN_MEDIA_CHECK(!(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FREE), "csc: object %d freed twice",
                   o->index);
    if (o->surface_index != CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX) {
        const int index = o->surface_index;
        o->surface_index = CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
        csc_surface_drop(csc, index);
    }
    o->flags = CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FREE;
    o->layer = CLIENT_SIDE_COMPOSE_INVALID_LAYER;
    o->next = csc->free_list;
    csc->free_list = o;
}

// Works in two passes: objects whose layer field no longer matches their list are first collected,
// then freed or pushed on the front of their new layer. Both passes reverse the order, so objects
// moving together keep theirs.
void csc_relink(client_side_compose* csc) {
    client_side_compose_object* moved = nullptr;
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        // link is the pointer that leads to o, so the head of a list is unlinked like the others.
        client_side_compose_object** link = &csc->layers[layer];
        while (*link) {
            client_side_compose_object* o = *link;
            VN_MEDIA_CHECK(!(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FREE),
                           "csc: free object %d on layer %d", o->index, layer);
            if (o->layer == layer) {
                link = &o->next;
                continue;
            }
            *link = o->next;
            o->next = moved;
            moved = o;
        }
    }
    while (moved) {
        client_side_compose_object* o = moved;
        moved = o->next;
        o->next = nullptr;
        if (o->layer == CLIENT_SIDE_COMPOSE_INVALID_LAYER) {
            return_to_pool(csc, o);
            continue;
        }
        VN_MEDIA_CHECK(o->layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS, "csc: layer %d", o->layer);
        o->next = csc->layers[o->layer];
        csc->layers[o->layer] = o;
    }
}

void csc_free_layer(client_side_compose* csc, int layer) {
    for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next)
        o->layer = CLIENT_SIDE_COMPOSE_INVALID_LAYER;
    csc_relink(csc);
}

void csc_free_all(client_side_compose* csc) {
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer)
        for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next)
            o->layer = CLIENT_SIDE_COMPOSE_INVALID_LAYER;
    csc_relink(csc);
}

// A zeroed object off the free list, not yet on a layer; null when none is left.
client_side_compose_object* csc_take_object(client_side_compose* csc) {
    client_side_compose_object* o = csc->free_list;
    if (!o) return nullptr;
    csc->free_list = o->next;
    // The wipe also clears the FREE flag, which csc_relink refuses on a layer; only the index has
    // to outlive it.
    const uint8_t index = o->index;
    *o = client_side_compose_object{};
    o->index = index;
    o->layer = CLIENT_SIDE_COMPOSE_INVALID_LAYER;
    o->surface_index = CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
    o->highlight = 1.0f;
    o->zoom_centre_x = o->zoom_centre_y = 0.5f;
    return o;
}

// Starts at the current state, so a new target given in mid-flight does not make the object jump.
void csc_start_animation(client_side_compose_object* o, const client_side_compose_state& to) {
    o->from = o->current;
    o->to = to;
    o->elapsed = 0;
    o->duration = CLIENT_SIDE_COMPOSE_ANIMATION_TICKS;
    o->flags |= CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING;
}

// While the object animates, this is where it will end up. Callers read four floats as x0, x1, y0,
// y1, so these members must stay together in this order in the state struct.
const float* csc_shown_rect(const client_side_compose_object* o) {
    return (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING) ? &o->to.x0 : &o->current.x0;
}

static float mix(float a, float b, float e) {
    return a * (1 - e) + b * e;
}

void csc_animate(client_side_compose_object* o, int ticks) {
    if (!(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING)) return;
    o->elapsed += ticks;
    if (o->elapsed < o->duration) {
        float t = o->duration <= 0 ? 1.0f : static_cast<float>(o->elapsed) / o->duration;
        t = std::clamp(t, 0.0f, 1.0f);
        const float u = 1 - t;
        // Quick at first, slow at the end. After half the time e is 1 - 0.125 = 0.875, so an edge
        // going from 0 to 100 is already at 87.5.
        const float e = 1 - u * u * u;
        o->current.alpha = mix(o->from.alpha, o->to.alpha, e);
        o->current.border_alpha = mix(o->from.border_alpha, o->to.border_alpha, e);
        o->current.x0 = mix(o->from.x0, o->to.x0, e);
        o->current.x1 = mix(o->from.x1, o->to.x1, e);
        o->current.y0 = mix(o->from.y0, o->to.y0, e);
        o->current.y1 = mix(o->from.y1, o->to.y1, e);
        return;
    }
    o->flags &= static_cast<uint8_t>(~CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING);
    o->current = o->from = o->to;
    // A faded object is only marked here; it stays on its list until the next csc_relink frees it.
    if (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FADING)
        o->layer = CLIENT_SIDE_COMPOSE_INVALID_LAYER;
}

client_side_compose_object* csc_find_uid(client_side_compose* csc, uint32_t uid) {
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer)
        for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next)
            if ((o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) && o->uid == uid) return o;
    return nullptr;
}

bool csc_pane_is_content(const client_side_compose_object* o) {
    return (o->pane.flags & LAYOUT_PANE_FLAG_CONTENT) != 0;
}

bool csc_pane_has_source(const client_side_compose_object* o) {
    return csc_pane_is_content(o) && (o->pane.flags & LAYOUT_PANE_FLAG_HAS_SOURCE_INFO) != 0;
}

void csc_pane_rect(const client_side_compose* csc, const csc_surface* s,
                   const client_side_compose_object* o, float rect[4]) {
    (void)csc;
    float px = o->pane.x, py = o->pane.y, pw = o->pane.w, ph = o->pane.h;
    if (s->layout && (o->pane.flags & LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO)) {
        px = o->pane.lgl_x;
        py = o->pane.lgl_y;
        pw = o->pane.lgl_w;
        ph = o->pane.lgl_h;
    }
    // The result is left, right, top, bottom. With scale 0.5 and offset_y 75, a pane at y 100 with
    // height 200 covers 125 to 225.
    rect[0] = px * s->scale_x + s->offset_x;
    rect[1] = (px + pw) * s->scale_x + s->offset_x;
    rect[2] = py * s->scale_y + s->offset_y;
    rect[3] = (py + ph) * s->scale_y + s->offset_y;
}
