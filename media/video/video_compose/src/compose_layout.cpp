/*
 * Builds the layout record that describes where each pane with a surface sits in the composed
 * output. compose_make_layout_info sizes the record, fills the output-wide fields and then has
 * fill_pane write one packed entry per such pane. Whether logical coordinates are included is
 * decided once and passed to both levels, so the record's flag and the panes' flags agree.
 */
#include "media/video/video_compose/compose_layout.h"

#include "media/records/layout/layout.h"

#include <algorithm>

namespace {

// Out of range values saturate: -8 becomes 0, where a plain cast would give 65528.
uint16_t u16(int v) {
    return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF));
}

uint8_t layout_flags(const compose_layout_params& p, bool logical) {
    uint8_t f = 0;
    if (p.client_side_compose) f |= LAYOUT_FLAG_CLIENT_SIDE_COMPOSE;
    if (p.server_encoder) f |= LAYOUT_FLAG_SERVER_ENCODER;
    if (p.client_encoder) f |= LAYOUT_FLAG_CLIENT_ENCODER;
    // The version alone is not enough, since it reads 4 before the far end has announced one.
    if (p.peer_received && p.peer_version > 3) f |= LAYOUT_FLAG_PEER_LAYOUT_V4;
    if (logical) f |= LAYOUT_FLAG_HAS_LOGICAL_INFO;
    return f;
}

uint32_t pane_flags(const compose_layout_pane& s) {
    uint32_t f = 0;
    if (s.significant) f |= LAYOUT_PANE_FLAG_SIGNIFICANT;
    if (s.has_uid) f |= LAYOUT_PANE_FLAG_HAS_UID;
    if (s.border) f |= LAYOUT_PANE_FLAG_BORDER;
    if (s.loudest_speaker) f |= LAYOUT_PANE_FLAG_LOUDEST_SPEAKER;
    if (s.content) f |= LAYOUT_PANE_FLAG_CONTENT;
    if (s.focus) f |= LAYOUT_PANE_FLAG_FOCUS;
    if (s.highlight) f |= LAYOUT_PANE_FLAG_HIGHLIGHT;
    return f;
}

void fill_pane(const compose_layout_params& p, const compose_layout_pane& s, bool logical,
               layout_pane* out) {
    // Both rectangles are moved to the extent's origin first, so the reported position is relative
    // to the cropped output.
    const compose_rect w{s.window.x - p.extent.x, s.window.y - p.extent.y, s.window.w, s.window.h};
    const compose_rect pic{s.picture.x - p.extent.x, s.picture.y - p.extent.y, s.picture.w,
                           s.picture.h};
    const int x = std::max(0, std::max(w.x, pic.x));
    const int y = std::max(0, std::max(w.y, pic.y));
    int wx = std::max(0, std::min(pic.x + pic.w, w.x + w.w) - x);
    int hy = std::max(0, std::min(pic.y + pic.h, w.y + w.h) - y);
    // Only panes that are not significant move with the strip. The crops below use the unshifted
    // rectangles, so the shift does not alter them.
    const int dx = s.significant ? 0 : p.strip_dx;
    const int dy = s.significant ? 0 : p.strip_dy;
    out->x = u16(x + dx);
    out->y = u16(y + dy);
    out->w = u16(wx);
    out->h = u16(hy);
    out->flags = pane_flags(s);
    out->uid = s.has_uid ? s.uid : 0;
    if (logical) {
        out->flags |= LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO;
        out->lgl_x = u16(s.logical.x);
        out->lgl_y = u16(s.logical.y);
        out->lgl_w = u16(s.logical.w);
        out->lgl_h = u16(s.logical.h);
    }
    // A zoomed pane replaces the rectangle written above. With z.x = -100, z.w = 1480 and clip_w =
    // 1280, crop_l is 100, x is 0 and w is 1280.
    if (s.zoomed && p.zoom.active) {
        const compose_layout_zoom& z = p.zoom;
        out->flags |= LAYOUT_PANE_FLAG_HAS_SOURCE_INFO;
        out->orig_w = u16(s.source_width);
        out->orig_h = u16(s.source_height);
        out->scale_w = u16(z.w);
        out->scale_h = u16(z.h);
        out->crop_l = u16(z.x < 0 ? -z.x : 0);
        out->crop_t = u16(z.y < 0 ? -z.y : 0);
        const int zx = std::max(0, z.x);
        const int zy = std::max(0, z.y);
        out->x = u16(zx);
        out->y = u16(zy);
        out->w = u16(std::min(z.clip_w, z.x + z.w) - zx);
        out->h = u16(std::min(z.clip_h, z.y + z.h) - zy);
    } else if (s.content || p.source_info_all) {
        out->flags |= LAYOUT_PANE_FLAG_HAS_SOURCE_INFO;
        out->orig_w = u16(s.source_width);
        out->orig_h = u16(s.source_height);
        out->scale_w = u16(pic.w);
        out->scale_h = u16(pic.h);
        // Crops are in pixels of the scaled picture, not of the source: a picture at -80 in a
        // window at 0 gives crop_l 80.
        out->crop_l = u16(pic.x < w.x ? w.x - pic.x : 0);
        out->crop_t = u16(pic.y < w.y ? w.y - pic.y : 0);
    }
}

}  // namespace

layout_info* compose_make_layout_info(const compose_layout_params& p,
                                      const compose_layout_pane* panes, int count) {
    if (!panes || count < 0) return nullptr;
    int with_surface = 0;
    for (int i = 0; i < count; ++i) with_surface += panes[i].has_surface ? 1 : 0;
    // Without surfaces the record still has room for one pane, but num_panes is 0.
    layout_info* li = layout_info_create(std::max(1, with_surface));
    if (!li) return nullptr;
    const bool logical = p.logical_mode || p.zoom.active || p.strip_dx || p.strip_dy;
    li->num_panes = static_cast<uint8_t>(with_surface);
    li->size_hint_w = u16(p.hint_w);
    li->size_hint_h = u16(p.hint_h);
    li->preferred_tx_version = p.peer_version;
    li->flags = layout_flags(p, logical);
    if (logical) {
        const int extent_w = p.zoom.active ? p.zoom.extent_w : p.extent.w;
        // Takes the strip shift back out of the height: 540 with strip_dy -60 gives 600.
        const int extent_h = p.zoom.active ? p.zoom.extent_h : p.extent.h - p.strip_dy;
        li->lgl_w = u16(p.logical_mode ? p.hint_w : extent_w);
        li->lgl_h = u16(p.logical_mode ? p.hint_h : extent_h);
    }
    // The dock range is measured in logical rows, so lgl_h must be set first. For 720 rows and 3/4
    // it runs from 540 to 720.
    if (logical && p.dock_on && p.dock_denominator) {
        li->flags |= LAYOUT_FLAG_HAS_DOCK;
        li->dock_max_y = li->lgl_h;
        const int64_t min_y =
            static_cast<int64_t>(li->lgl_h) * p.dock_numerator / p.dock_denominator;
        li->dock_min_y = u16(static_cast<int>(std::clamp<int64_t>(min_y, 0, li->lgl_h)));
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
        // The same test as in the count above keeps n within the allocated entries. Entries are
        // packed, so their position is not the index in panes.
        if (panes[i].has_surface) fill_pane(p, panes[i], logical, &li->panes[n++]);
    }
    return li;
}
