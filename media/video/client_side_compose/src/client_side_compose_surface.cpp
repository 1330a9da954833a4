// A new received picture: the mode decision, the surface slot, and in smart
// mode the matching of the layout's panes to the objects by uid.
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/video/client_side_compose/src/csc_internal.h"

#include <algorithm>

namespace {

// Turns a received picture into the objects to draw. client_side_compose_new_surface screens the
// input, settles on smart or non-smart mode and hands over to show_smart or show_non_smart. A
// picture sits in a surface slot whose reference count holds one for being current and one for
// each object showing it, so an old picture can outlive its turn while objects fade. In smart mode
// the leavers are faded against the old layout first, then each fitting pane updates the object
// with its uid or gets a new one. csc_relink comes last, because placing only sets an object's
// layer field.
struct picture {
    client_side_compose_texture* texture;
    int width, height, aligned_width, aligned_height;
    uint32_t aspect_num, aspect_den;
};

// The smaller count bounds the pane walks here: num_panes 20 with max_panes 16 visits 16.
int pane_count(const layout_info* li) {
    return std::min<int>(li->num_panes, li->max_panes);
}

bool has_logical(const layout_info* li) {
    return (li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO) && li->lgl_w > 0 && li->lgl_h > 0;
}

// Decides whether a far-end layout can be laid out pane by pane.
bool smart_capable(client_side_compose* csc, const layout_info* li) {
    // Each refusal adds its bit to csc->reasons; bits set by earlier pictures stay, as nothing
    // here clears them.
    if (!li) {
        csc->reasons |= CLIENT_SIDE_COMPOSE_REASON_NO_LAYOUT;
        return false;
    }
    if (!(li->flags & LAYOUT_FLAG_CLIENT_SIDE_COMPOSE)) {
        csc->reasons |= CLIENT_SIDE_COMPOSE_REASON_NOT_CSC;
        return false;
    }
    const int n = pane_count(li);
    for (int i = 0; i < n; ++i) {
        if (!(li->panes[i].flags & LAYOUT_PANE_FLAG_HAS_UID)) {
            csc->reasons |= CLIENT_SIDE_COMPOSE_REASON_NO_UID;
            return false;
        }
        // Objects are looked up by uid, so two panes with one uid would compete for the same
        // object. Each pane is compared with those before it. A layout with no panes passes.
        for (int j = 0; j < i; ++j) {
            if (li->panes[j].uid == li->panes[i].uid) {
                csc->reasons |= CLIENT_SIDE_COMPOSE_REASON_DUPLICATE_UID;
                return false;
            }
        }
    }
    return true;
}

// A pane the far end placed outside its picture (or logical area) is not shown.
bool pane_fits(const layout_info* li, const layout_pane& p, const picture& pic) {
    if (p.w == 0 || p.h == 0) return false;
    // Touching the edge is allowed: in a 1280 wide picture x 1200 with w 80 fits, while w 81 does
    // not.
    if (p.x + p.w > pic.width || p.y + p.h > pic.height) return false;
    // A logical rectangle has meaning only against the layout's logical area, so a pane that has
    // one is refused when the layout has none.
    if (p.flags & LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO) {
        if (!has_logical(li) || p.lgl_w == 0 || p.lgl_h == 0) return false;
        if (p.lgl_x + p.lgl_w > li->lgl_w || p.lgl_y + p.lgl_h > li->lgl_h) return false;
    }
    return true;
}

// Takes a slot for the picture (the oldest non-current one when all four are
// in use, removing its objects at once) and makes it current.
int store_surface(client_side_compose* csc, const picture& pic, layout_info* layout) {
    int index = -1;
    for (int i = 0; i < CLIENT_SIDE_COMPOSE_MAX_SURFACES && index < 0; ++i)
        if (csc->surfaces[i].reference_count == 0) index = i;
    // A slot that is not current is held by objects alone, so dropping one reference for each
    // object showing it has to bring the count to zero, which the check below insists on.
    if (index < 0) {
        for (int i = 0; i < CLIENT_SIDE_COMPOSE_MAX_SURFACES; ++i) {
            if (i == csc->current) continue;
            if (index < 0 || csc->surfaces[i].arrival_us < csc->surfaces[index].arrival_us)
                index = i;
        }
        for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
            for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next) {
                if (o->surface_index != index) continue;
                // The object is only marked during the walk, which still needs its next pointer;
                // the single csc_relink afterwards deals with the lists.
                o->surface_index = CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
                o->layer = CLIENT_SIDE_COMPOSE_INVALID_LAYER;
                csc_surface_drop(csc, index);
            }
        }
        csc_relink(csc);
    }
    csc_surface& s = csc->surfaces[index];
    VN_MEDIA_CHECK(s.reference_count == 0, "csc: surface ref count=%d index=%d\n",
                   s.reference_count, index);
    s = csc_surface{};
    // This one reference stands for being current. Objects add their own when they are pointed at
    // the slot.
    s.reference_count = 1;
    s.arrival_us = media_time_us();
    // The slot holds its own references to texture and layout, so the caller keeps its own and
    // must still release them.
    s.texture = client_side_compose_texture_reference(pic.texture);
    s.layout = layout ? layout_info_reference(layout) : nullptr;
    s.width = pic.width;
    s.height = pic.height;
    s.aligned_width = pic.aligned_width;
    s.aligned_height = pic.aligned_height;
    s.aspect_num = pic.aspect_num;
    s.aspect_den = pic.aspect_den;
    // Without a logical area the picture's own size serves, so a plain 1280x720 picture gets a
    // logical size of 1280x720.
    const bool logical = layout && has_logical(layout);
    s.logical_width = logical ? layout->lgl_w : pic.width;
    s.logical_height = logical ? layout->lgl_h : pic.height;
    if (layout && (layout->flags & LAYOUT_FLAG_HAS_DOCK)) {
        s.dock = 1;
        s.dock_min_y = layout->dock_min_y;
        s.dock_max_y = layout->dock_max_y;
    }
    csc_fit(csc, &s);
    csc->current = static_cast<uint8_t>(index);
    return index;
}

void copy_pane(client_side_compose_object* o, const layout_pane& p) {
    o->pane.uid = p.uid;
    o->pane.x = p.x;
    o->pane.y = p.y;
    o->pane.w = p.w;
    o->pane.h = p.h;
    o->pane.flags = p.flags;
    o->pane.orig_w = p.orig_w;
    o->pane.orig_h = p.orig_h;
    o->pane.scale_w = p.scale_w;
    o->pane.scale_h = p.scale_h;
    o->pane.crop_l = p.crop_l;
    o->pane.crop_t = p.crop_t;
    o->pane.lgl_w = p.lgl_w;
    o->pane.lgl_h = p.lgl_h;
    o->pane.lgl_x = p.lgl_x;
    o->pane.lgl_y = p.lgl_y;
}

// Must run before copy_pane overwrites the stored values. Differences in orig, scale and crop
// fields alone do not count.
bool pane_differs(const client_side_compose_object* o, const layout_pane& p) {
    if (o->pane.uid != p.uid || o->pane.flags != p.flags) return true;
    if (o->pane.lgl_x != p.lgl_x || o->pane.lgl_y != p.lgl_y || o->pane.lgl_w != p.lgl_w ||
        o->pane.lgl_h != p.lgl_h)
        return true;
    // With logical info, the pixel position is only where the pane sits in the picture. If the far
    // end moves it from x 0 to x 640 but keeps the logical rectangle, nothing moves on screen and
    // no animation is wanted.
    const bool logical = (p.flags & LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO) != 0;
    return !logical &&
           (o->pane.x != p.x || o->pane.y != p.y || o->pane.w != p.w || o->pane.h != p.h);
}

// Layer 0 is used by show_non_smart for the whole picture, so panes go to 1 or 2.
uint8_t pane_layer(uint32_t flags) {
    return (flags & (LAYOUT_PANE_FLAG_SIGNIFICANT | LAYOUT_PANE_FLAG_CONTENT)) ? 1 : 2;
}

// The rectangle is ordered x0, x1, y0, y1, not as two corners. The braces fill the state by
// position, so this depends on its fields being declared as alpha, border and then the edges in
// that order.
client_side_compose_state pane_state(const float rect[4], float alpha, float border) {
    return client_side_compose_state{alpha, border, rect[0], rect[1], rect[2], rect[3]};
}

// The old whole-picture object and the current reference are given up before store_surface looks
// for a slot. If no object can be taken, the picture stays stored as current but is not drawn.
void show_non_smart(client_side_compose* csc, const picture& pic) {
    csc_free_layer(csc, 0);
    csc_drop_current(csc);
    const int index = store_surface(csc, pic, nullptr);
    client_side_compose_object* o = csc_take_object(csc);
    if (!o) return;
    o->kind = 1;
    o->flags = CLIENT_SIDE_COMPOSE_OBJECT_FLAG_SHOWN;
    o->layer = 0;
    // The narrowing is lossless because client_side_compose_new_surface refuses sizes above 4096.
    o->pane.w = static_cast<uint16_t>(pic.width);
    o->pane.h = static_cast<uint16_t>(pic.height);
    o->surface_index = static_cast<uint8_t>(index);
    csc_surface_reference(csc, index);
    float rect[4];
    csc_pane_rect(csc, &csc->surfaces[index], o, rect);
    o->current = pane_state(rect, 1, 0);
    // Equal start, current and end states make the picture appear at once, without a fade.
    o->from = o->to = o->current;
    o->home_x0 = rect[0];
    o->home_x1 = rect[1];
    o->home_y0 = rect[2];
    o->home_y1 = rect[3];
    o->last_change_ms = media_time_ms();
    o->next = csc->layers[0];
    csc->layers[0] = o;
}

bool has_uid_pane(const layout_info* li, uint32_t uid) {
    const int n = pane_count(li);
    for (int i = 0; i < n; ++i)
        if ((li->panes[i].flags & LAYOUT_PANE_FLAG_HAS_UID) && li->panes[i].uid == uid) return true;
    return false;
}

void fade_out(client_side_compose_object* o) {
    // A fade already under way is left alone, so a run of layout changes cannot keep restarting
    // it.
    if (o->to.alpha == 0 && (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING)) return;
    if (!(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING) && o->current.alpha == 0) return;
    // The target keeps the rectangle of this moment, so an object caught in motion stops there and
    // fades in place.
    client_side_compose_state to = o->current;
    to.alpha = 0;
    csc_start_animation(o, to);
    // place_found looks at this flag to bring the object back even if its pane is unchanged.
    o->flags |= CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FADING;
}

// A changed layout: objects whose participant left, and with a main-speaker
// swap the old and new main objects, fade out.
void fade_leavers(client_side_compose* csc, layout_info* li) {
    uint32_t uid = 0;
    bool valid = false;
    const uint32_t class_hash = layout_info_classify(li, &uid, &valid);
    const bool main_changed =
        valid != static_cast<bool>(csc->main_uid_valid) || (valid && uid != csc->main_uid);
    // A swap needs the same layout class with a different main uid. If main goes from 7 to 9 in
    // the same class, the objects of 7 and 9 both fade; if the class changed too, they stay and
    // are moved to their new panes.
    const bool swap = class_hash == csc->class_hash && main_changed;
    const uint32_t old_uid = csc->main_uid;
    const bool old_valid = csc->main_uid_valid;
    // The new values are stored for the next comparison, so the loop has to work from the old
    // copies taken above.
    csc->class_hash = class_hash;
    csc->main_uid = uid;
    csc->main_uid_valid = valid;
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next) {
            const bool has_uid = (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) != 0;
            const bool replaced =
                swap && has_uid && ((old_valid && o->uid == old_uid) || (valid && o->uid == uid));
            if (!replaced && has_uid && has_uid_pane(li, o->uid)) continue;
            fade_out(o);
            // The fading object no longer stands for its participant. In later layout changes it
            // takes the fade path again, where the early returns in fade_out leave a running fade
            // alone.
            if (replaced)
                o->flags &= static_cast<uint8_t>(~CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID);
        }
    }
}

void show_native(client_side_compose* csc, client_side_compose_object* o,
                 client_side_compose_state* to) {
    float w = o->pane.orig_w * csc->display_scale;
    float h = o->pane.orig_h * csc->display_scale;
    // If the home rectangle is larger in either direction, both sizes come from it, so native size
    // does not shrink the pane. A 640x360 original at scale 1 with an 800x450 home is shown at
    // 800x450.
    if (o->home_x1 - o->home_x0 > w || o->home_y1 - o->home_y0 > h) {
        w = o->home_x1 - o->home_x0;
        h = o->home_y1 - o->home_y0;
    }
    // The zoom centre is a fraction of the pane and lands in the middle of the window: with window
    // width 1000, w 1600 and centre 0.25, x0 is 500 - 400 = 100 and x1 is 1700.
    to->x0 = csc->window_width / 2.0f - w * o->zoom_centre_x;
    to->x1 = to->x0 + w;
    to->y0 = csc->window_height / 2.0f - h * o->zoom_centre_y;
    to->y1 = to->y0 + h;
}

void place_found(client_side_compose* csc, client_side_compose_object* o, const layout_pane& p,
                 int index, bool changed) {
    // The object's reference moves from the old slot to the new one; without the drop the old slot
    // would stay in use.
    if (o->surface_index != index) {
        const int old = o->surface_index;
        o->surface_index = static_cast<uint8_t>(index);
        csc_surface_reference(csc, index);
        if (old != CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX) csc_surface_drop(csc, old);
    }
    const bool fading = (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FADING) != 0;
    // An unchanged pane keeps whatever animation is running and only takes over the new source
    // values. A changed picture size or size hint forces a new placement, since the rectangle may
    // differ for the same pane.
    if (!(pane_differs(o, p) || changed || fading)) {
        copy_pane(o, p);
        return;
    }
    copy_pane(o, p);
    o->flags &= static_cast<uint8_t>(~CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FADING);
    float rect[4];
    csc_pane_rect(csc, &csc->surfaces[index], o, rect);
    o->home_x0 = rect[0];
    o->home_x1 = rect[1];
    o->home_y0 = rect[2];
    o->home_y1 = rect[3];
    // The object is still linked in its old list until csc_relink runs at the end of show_smart.
    o->layer = pane_layer(p.flags);
    client_side_compose_state to = pane_state(rect, 1, (p.flags & LAYOUT_PANE_FLAG_BORDER) ? 1 : 0);
    const bool native = o->native_size && csc_pane_has_source(o);
    // Only the animation target is replaced; the home fields keep the ordinary rectangle, which
    // show_native and zoom_adjusted measure against.
    if (native) show_native(csc, o, &to);
    csc_start_animation(o, to);
    if (native) csc_consider_type2(csc, o);
    o->last_change_ms = media_time_ms();
}

void place_new(client_side_compose* csc, const layout_pane& p, int index) {
    client_side_compose_object* o = csc_take_object(csc);
    if (!o) return;
    o->kind = 1;
    o->flags = CLIENT_SIDE_COMPOSE_OBJECT_FLAG_SHOWN;
    if (p.flags & LAYOUT_PANE_FLAG_HAS_UID) {
        o->flags |= CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID;
        o->uid = p.uid;
    }
    o->layer = pane_layer(p.flags);
    o->surface_index = static_cast<uint8_t>(index);
    csc_surface_reference(csc, index);
    copy_pane(o, p);
    float rect[4];
    csc_pane_rect(csc, &csc->surfaces[index], o, rect);
    o->home_x0 = rect[0];
    o->home_x1 = rect[1];
    o->home_y0 = rect[2];
    o->home_y1 = rect[3];
    const float border = (p.flags & LAYOUT_PANE_FLAG_BORDER) ? 1.0f : 0.0f;
    // Starts invisible at its final rectangle, so a new pane fades in without sliding.
    o->current = pane_state(rect, 0, 0);
    if (csc->animate_new) {
        csc_start_animation(o, pane_state(rect, 1, border));
    } else {
        o->current = o->from = o->to = pane_state(rect, 1, border);
    }
    o->last_change_ms = media_time_ms();
    // Linked at the head of its layer; csc_relink leaves it there.
    o->next = csc->layers[o->layer];
    csc->layers[o->layer] = o;
}

// While content is zoomed the strip of small panes moves to the bottom edge.
layout_info* zoom_adjusted(client_side_compose* csc, layout_info* li) {
    // A null result means the given layout is used as it is; otherwise the caller owns the
    // returned copy.
    if (!has_logical(li)) return nullptr;
    bool zoomed = false;
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS && !zoomed; ++layer) {
        for (client_side_compose_object* o = csc->layers[layer]; o && !zoomed; o = o->next) {
            if (!csc_pane_is_content(o)) continue;
            const float* r = csc_shown_rect(o);
            // The 1.1 leaves some slack: with a home width of 800, a shown width of 850 is not a
            // zoom but 900 is.
            zoomed = o->native_size || r[1] - r[0] > 1.1f * (o->home_x1 - o->home_x0) ||
                     r[3] - r[2] > 1.1f * (o->home_y1 - o->home_y0);
        }
    }
    if (!zoomed) return nullptr;
    const uint32_t big = LAYOUT_PANE_FLAG_SIGNIFICANT | LAYOUT_PANE_FLAG_CONTENT;
    int bottom = 0;
    const int n = pane_count(li);
    for (int i = 0; i < n; ++i)
        if (!(li->panes[i].flags & big))
            bottom = std::max(bottom, li->panes[i].lgl_y + li->panes[i].lgl_h);
    // Leaves 6 logical units below the strip. With lgl_h 720 and the lowest small pane ending at
    // 600, the shift is 114 and the strip ends at 714. A strip already that low is not moved.
    const int shift = li->lgl_h - bottom - 6;
    if (shift <= 0) return nullptr;
    layout_info* copy = layout_info_copy(li);
    if (!copy) return nullptr;
    for (int i = 0; i < n; ++i)
        if (!(copy->panes[i].flags & big))
            copy->panes[i].lgl_y = static_cast<uint16_t>(copy->panes[i].lgl_y + shift);
    layout_info_hash(copy, true);
    return copy;
}

void show_smart(client_side_compose* csc, const picture& pic, layout_info* given, bool size_changed,
                bool layout_size_changed) {
    layout_info* adjusted = zoom_adjusted(csc, given);
    layout_info* li = adjusted ? adjusted : given;
    const bool has_current = csc->current != CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
    layout_info* cur = has_current ? csc->surfaces[csc->current].layout : nullptr;
    // The slot stores the adjusted layout, so starting or ending a zoom counts as a change even
    // when the far end repeats the same layout.
    const bool layout_changed = !cur || !layout_info_equal(cur, li);
    if (layout_changed) fade_leavers(csc, li);
    // With size and layout unchanged, only the texture in the current slot is replaced and the
    // objects go on pointing at it. The new reference is taken before the old is released, in case
    // both are the same texture.
    if (!size_changed && !layout_changed && has_current) {
        csc_surface& s = csc->surfaces[csc->current];
        client_side_compose_texture* old = s.texture;
        s.texture = client_side_compose_texture_reference(pic.texture);
        client_side_compose_texture_release(old);
        s.arrival_us = media_time_us();
    } else {
        csc_drop_current(csc);
        const int index = store_surface(csc, pic, li);
        const int n = pane_count(li);
        for (int i = 0; i < n; ++i) {
            const layout_pane& p = li->panes[i];
            if (!pane_fits(li, p, pic)) continue;
            client_side_compose_object* o = csc_find_uid(csc, p.uid);
            if (o)
                place_found(csc, o, p, index, size_changed || layout_size_changed);
            else
                place_new(csc, p, index);
        }
    }
    csc->animate_new = 1;
    csc_relink(csc);
    // The slot took its own reference to the adjusted copy, so this gives up only the one from
    // zoom_adjusted.
    layout_info_release(adjusted);
}

}  // namespace

void client_side_compose_new_surface(client_side_compose* csc, client_side_compose_texture* texture,
                                     int width, int height, int aligned_width, int aligned_height,
                                     uint32_t aspect_num, uint32_t aspect_den,
                                     layout_info* layout) {
    csc_check(csc);
    if (layout) {
        // Referencing before releasing keeps the layout alive when the same one is passed again.
        // The latest layout is recorded even if the picture is refused below.
        layout_info* previous = csc->latest_layout;
        csc->latest_layout = layout_info_reference(layout);
        layout_info_release(previous);
    }
    if (!texture) {
        csc_log(csc, "client_side_compose_new_surface: null texture\n");
        return;
    }
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        csc_log(csc, "client_side_compose_new_surface: bad size %dx%d\n", width, height);
        return;
    }
    const uint64_t now = media_time_ms();
    if (layout && (layout->flags & LAYOUT_FLAG_PEER_LAYOUT_V4)) csc->peer_v4 = 1;
    csc_send_type1(csc, now);
    bool smart = false;
    if (csc->smart_allowed) {
        if (smart_capable(csc, layout)) {
            csc->smart_time_ms = now;
            smart = true;
        } else {
            // A picture that cannot be smart is dropped until 500 ms after the last capable one,
            // so a brief gap does not flip the mode. With the last capable one at 10000, a picture
            // at 10300 is dropped and one at 10500 goes on as non-smart. A zero or future time
            // starts the wait from now.
            if (csc->smart_time_ms == 0 || csc->smart_time_ms > now) csc->smart_time_ms = now;
            if (now - csc->smart_time_ms < 500) return;
        }
    } else {
        csc->smart_time_ms = 0;
    }
    if (smart != static_cast<bool>(csc->smart)) {
        csc_log(csc, "csc: changing to %s\n", smart ? "smart" : "non-smart");
        client_side_compose_reset(csc, false, false);
        csc->smart = smart;
    }
    const picture pic{texture,        width,      height,    aligned_width,
                      aligned_height, aspect_num, aspect_den};
    // Read after the possible reset, which can change what is current.
    const bool has_current = csc->current != CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
    const csc_surface* cur = has_current ? &csc->surfaces[csc->current] : nullptr;
    const bool size_changed = !cur || cur->width != width || cur->height != height ||
                              cur->aligned_width != aligned_width ||
                              cur->aligned_height != aligned_height ||
                              cur->aspect_num != aspect_num || cur->aspect_den != aspect_den;
    const bool layout_size_changed = !cur || (layout && cur->layout &&
                                              (cur->layout->size_hint_w != layout->size_hint_w ||
                                               cur->layout->size_hint_h != layout->size_hint_h));
    if (!smart) {
        show_non_smart(csc, pic);
        csc->animate_new = 1;
        csc_relink(csc);
        return;
    }
    show_smart(csc, pic, layout, size_changed, layout_size_changed);
}
