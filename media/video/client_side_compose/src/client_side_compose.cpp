// Life cycle, configuration, window size and what the owner reads while drawing.
#include "media/video/client_side_compose/client_side_compose.h"

#include "media/media_common/display_debug.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/src/csc_internal.h"
#include "media/video/videoutils/videoutils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Creates, resizes, resets and destroys the compositor, and hands out the lists, textures and
// settings read while drawing. Creation puts each object on a free list; a new window size either
// drops the picture with its objects or moves them to the new fit. Reset and destroy share an
// order: end a running drag, free the objects, then drop the current surface. The
// client_side_compose_ functions that take a csc check its marker before they read it.
void csc_log(client_side_compose* csc, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (csc && csc->log)
        csc->log(csc->log_context, line);
    else
        media_trace_write(line);
}

void csc_check(const client_side_compose* csc) {
    VN_MEDIA_CHECK(csc != nullptr, "csc: null compositor");
    media_marker_check(&csc->marker, "client_side_compose");
}

namespace {

// An RGB32 image with alpha painted by paint(pixels, size, stride).
template <typename Paint>
client_side_compose_texture* make_icon(client_side_compose* csc, int size, Paint paint) {
    videosurface* s =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, size, size, VIDEOSURFACE_CREATE_ALPHA);
    paint(reinterpret_cast<uint8_t*>(s->rgb), size, s->stride_rgb * 4);
    client_side_compose_texture* t = client_side_compose_texture_create(csc, s, 0, 0, 0, 0.0f);
    videosurface_destroy(s);
    return t;
}

// Slot 0 gets a 32 pixel icon and slot 1 a 64 pixel one; s is 1 or 2 and scales the measurements
// with the size, so 7.5 becomes 15 in the larger icon.
void make_icons(client_side_compose* csc) {
    for (int i = 0; i < 2; ++i) {
        const float s = static_cast<float>(i + 1);
        csc->border_icon[i] = make_icon(csc, 32 * (i + 1), [s](uint8_t* p, int n, int stride) {
            videoutils_render_button_masks(p, n, n, stride, 8 * s, 7.5f * s, 2.5f * s, 0.5f * s,
                                           4 * s, 7 * s, 2 * s, 0.5f, s);
        });
        csc->edge_icon[i] = make_icon(csc, 32 * (i + 1), [s, i](uint8_t* p, int n, int stride) {
            videoutils_render_band_shadow(p, n, n, stride, i == 0 ? 6 : 12, 4 * s, 6 * s, 2.5f * s,
                                          1, 0, 0xC0FFFFFFu);
        });
    }
}

// The window changed size without a reset: every object follows the new fit
// of the current picture; zoomed content keeps its centre at the window's.
void relayout(client_side_compose* csc) {
    if (csc->current == CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX) return;
    csc_surface* s = &csc->surfaces[csc->current];
    // csc_fit overwrites the scale and offset in place, so the old fit is copied first.
    const csc_surface old = *s;
    csc_fit(csc, s);
    // A window position is scale * picture position + offset, so old positions turn into new ones
    // by a * x + c. Scale 1 to 2 and offset 10 to 0 give a = 2 and c = -20: picture column 100
    // moves from 110 to 200. An old scale of zero leaves the factor at 1 instead of dividing by
    // it.
    const float a = old.scale_x != 0 ? s->scale_x / old.scale_x : 1.0f;
    const float b = old.scale_y != 0 ? s->scale_y / old.scale_y : 1.0f;
    const float c = s->offset_x - a * old.offset_x;
    const float d = s->offset_y - b * old.offset_y;
    const uint64_t now = media_time_ms();
    auto map = [&](float& x0, float& x1, float& y0, float& y1) {
        x0 = a * x0 + c;
        x1 = a * x1 + c;
        y0 = b * y0 + d;
        y1 = b * y1 + d;
    };
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next) {
            map(o->home_x0, o->home_x1, o->home_y0, o->home_y1);
            if (o->native_size && csc_pane_has_source(o)) {
                const float* r = csc_shown_rect(o);
                // A pane at native size keeps its size and is only shifted, until its zoom centre
                // lies in the middle of the window. In a window 800 wide, a pane at 100..1100 with
                // centre 0.5 gets 400 - 500 - 100 = -200 and ends at -100..900. r points into the
                // object, so both shifts are worked out before the loop changes the coordinates.
                const float sx = csc->window_width / 2.0f - (r[1] - r[0]) * o->zoom_centre_x - r[0];
                const float sy =
                    csc->window_height / 2.0f - (r[3] - r[2]) * o->zoom_centre_y - r[2];
                // The three states move by the same amount, so a running animation goes on without
                // a jump.
                for (client_side_compose_state* st : {&o->from, &o->to, &o->current}) {
                    st->x0 += sx;
                    st->x1 += sx;
                    st->y0 += sy;
                    st->y1 += sy;
                }
                csc_consider_type2(csc, o);
            } else {
                for (client_side_compose_state* st : {&o->from, &o->to, &o->current})
                    map(st->x0, st->x1, st->y0, st->y1);
            }
            o->last_change_ms = now;
        }
    }
}

}  // namespace

client_side_compose* client_side_compose_create(
    client_side_compose_callback init, client_side_compose_callback deinit,
    client_side_compose_callback render, client_side_compose_texture_callback upload,
    client_side_compose_texture_callback purge,
    client_side_compose_media_control_callback media_control,
    client_side_compose_self_video_event_callback self_video_event, void* user_data,
    bool smart_allowed) {
    if (!render || !upload || !purge) return nullptr;
    // The code counts on zeroed memory: free_list, the layers and the reference counts are read
    // before anything sets them.
    auto* csc = static_cast<client_side_compose*>(vn_calloc(sizeof(client_side_compose), "csc"));
    media_marker_set(&csc->marker);
    csc->init = init;
    csc->deinit = deinit;
    csc->render = render;
    csc->upload = upload;
    csc->purge = purge;
    csc->media_control = media_control;
    csc->self_video_event = self_video_event;
    csc->user_data = user_data;
    csc->smart_allowed = smart_allowed;
    csc->quality = 1;
    csc->video_shown = 1;
    csc->border_colour = 0xFFC0C0C0u;
    csc->highlight_colour = 0xC000A0A0u;
    csc->border_width = 8;
    csc->window_width = 352;
    csc->window_height = 288;
    csc->display_scale = 1.0f;
    csc->animate_new = 1;
    csc->current = CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
    // Objects are pushed on the front of the free list, so counting down leaves object 0 at its
    // head and csc_take_object starts with the lowest index.
    for (int i = CLIENT_SIDE_COMPOSE_MAX_OBJECTS - 1; i >= 0; --i) {
        client_side_compose_object* o = &csc->objects[i];
        o->index = static_cast<uint8_t>(i);
        o->layer = CLIENT_SIDE_COMPOSE_INVALID_LAYER;
        o->surface_index = CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
        o->flags = CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FREE;
        o->next = csc->free_list;
        csc->free_list = o;
    }
    csc->self_video = csc_self_video_create(csc);
    make_icons(csc);
    // init runs last, so the callback gets a csc with its pool, self video and icons in place.
    if (csc->init) csc->init(csc, csc->user_data);
    return csc;
}

void client_side_compose_destroy(client_side_compose* csc) {
    if (!csc) return;
    csc_check(csc);
    // Ending the drag needs the self video and the objects still alive: the release looks the pane
    // up on the layers or passes the point to the self video. It can also send a last type 2
    // message through media_control.
    csc_end_drag(csc);
    csc_self_video_destroy(csc->self_video);
    csc->self_video = nullptr;
    csc_overlay_release_all(csc);
    // Objects and the current picture hold surface references; once both are gone, the loop below
    // expects each count to be zero.
    csc_free_all(csc);
    csc_drop_current(csc);
    for (int i = 0; i < CLIENT_SIDE_COMPOSE_MAX_SURFACES; ++i)
        VN_MEDIA_CHECK(csc->surfaces[i].reference_count == 0,
                       "0==csc->surfaces[i].reference_count");
    if (csc->deinit) csc->deinit(csc, csc->user_data);
    for (int i = 0; i < 2; ++i) {
        client_side_compose_texture_safe_destroy(&csc->border_icon[i]);
        client_side_compose_texture_safe_destroy(&csc->edge_icon[i]);
    }
    layout_info_release(csc->latest_layout);
    media_marker_destroy(&csc->marker, "client_side_compose");
    vn_free(csc);
}

void client_side_compose_set_log(client_side_compose* csc, client_side_compose_log_callback log,
                                 void* context) {
    csc_check(csc);
    csc->log = log;
    csc->log_context = context;
}

void client_side_compose_set_window_size(client_side_compose* csc, int width, int height,
                                         bool* changed, bool reset, int extra,
                                         int self_video_margin) {
    csc_check(csc);
    // Later comparisons use the clamped size, so asking for 8 and then 10 pixels counts as no
    // change: both become 16.
    width = std::clamp(width, 16, 4096);
    height = std::clamp(height, 16, 4096);
    const bool differs =
        width != csc->window_width || height != csc->window_height || extra != csc->extra;
    // A change of exactly 270 in width alone, such as 1280 to 1010, is reported as a change but
    // moves no objects unless reset is set. The picture and its objects then keep the same old
    // fit, so a later relayout still starts from matching values.
    const bool width_only_270 = height == csc->window_height && extra == csc->extra &&
                                std::abs(width - csc->window_width) == 270;
    // Stored before the reset or relayout, since csc_fit and the end of a drag read the size from
    // csc.
    csc->window_width = width;
    csc->window_height = height;
    csc->extra = extra;
    if (differs) {
        if (reset) {
            client_side_compose_reset(csc, false, false);
            csc->animate_new = 0;
        } else if (!width_only_270) {
            relayout(csc);
        }
    }
    if (changed) *changed = differs;
    // Runs even when nothing differs, because self_video_margin is not part of that comparison.
    csc_self_video_set_area(csc->self_video, width, height, self_video_margin, 0);
    csc_overlay_layout(csc);
}

void client_side_compose_set_options(client_side_compose* csc, uint8_t red, uint8_t green,
                                     uint8_t blue) {
    csc_check(csc);
    csc->background[0] = red;
    csc->background[1] = green;
    csc->background[2] = blue;
}

void client_side_compose_set_quality(client_side_compose* csc, int quality) {
    csc_check(csc);
    csc->quality = std::clamp(quality, 0, CLIENT_SIDE_COMPOSE_NUM_VIDEO_QUALITY_LEVELS - 1);
}

// The scale divides the view coordinates in type 2 messages, so zero, a negative value or NaN
// becomes 1.
void client_side_compose_set_display_scale(client_side_compose* csc, float scale) {
    csc_check(csc);
    csc->display_scale = scale > 0 ? scale : 1.0f;
}

void client_side_compose_set_running(client_side_compose* csc, bool running) {
    csc_check(csc);
    csc->running = running;
    // Clearing the time limit lets the next client_side_compose_dump through at once.
    csc->dumped = 0;
    csc->dump_ms = 0;
    csc_self_video_set_running(csc->self_video, running);
}

void client_side_compose_set_video_shown(client_side_compose* csc, bool shown) {
    csc_check(csc);
    // A repeated call must stop here, or it would throw away the current picture and its objects
    // although nothing changed.
    if (static_cast<bool>(csc->video_shown) == shown) return;
    csc->video_shown = shown;
    client_side_compose_reset(csc, true, false);
}

void client_side_compose_reset(client_side_compose* csc, bool full, bool self_video) {
    csc_check(csc);
    csc_end_drag(csc);
    csc_free_all(csc);
    csc_drop_current(csc);
    csc->class_hash = 0;
    csc->main_uid = 0;
    csc->main_uid_valid = 0;
    // Zero makes the next type 2 message due at once. It is cleared after csc_end_drag, because
    // the release may have sent one and set the time.
    csc->type2_ms = 0;
    if (self_video) csc_self_video_reset(csc->self_video);
    if (!full) return;
    csc->smart_time_ms = 0;
    csc->animate_new = 1;
    csc->type1_ms = 0;
    // The next type 1 message goes out without waiting, and with peer_v4 cleared the period falls
    // back from 15 s to 1 s.
    csc->type1_sent = 0;
    csc->peer_v4 = 0;
    csc->highlight_active = 0;
    csc->highlight_uid = 0;
    csc->type2_hash = 0;
    csc->type2_sent = 0;
}

// Reading clears the reasons, so the caller must act on the returned flags or keep them: the next
// call does not repeat them.
uint32_t client_side_compose_take_flags(client_side_compose* csc) {
    csc_check(csc);
    const uint32_t flags = csc->reasons;
    csc->reasons = 0;
    return flags;
}

void client_side_compose_request_render(client_side_compose* csc) {
    csc_check(csc);
    csc->render(csc, csc->user_data);
}

void client_side_compose_dump(client_side_compose* csc, int debug_display) {
    csc_check(csc);
    const uint64_t now = media_time_ms();
    // Dumps closer together than a second are dropped; the dumped flag lets the first one pass
    // whatever the clock says.
    if (csc->dumped && now - csc->dump_ms <= 1000) return;
    csc->dumped = 1;
    csc->dump_ms = now;
    char text[4096];
    int n = std::snprintf(text, sizeof text, "Most recent layout info:\n");
    if (csc->latest_layout)
        layout_info_dump(text + n, static_cast<int>(sizeof text) - n, csc->latest_layout);
    display_debug_set_csc(debug_display, text);
}

void client_side_compose_purge_textures(client_side_compose* csc) {
    csc_check(csc);
    for (csc_surface& s : csc->surfaces)
        if (s.reference_count > 0) client_side_compose_texture_purge(s.texture);
    for (int i = 0; i < 2; ++i) {
        client_side_compose_texture_purge(csc->border_icon[i]);
        client_side_compose_texture_purge(csc->edge_icon[i]);
    }
    csc_self_video_purge(csc->self_video);
    for (csc_overlay& o : csc->overlays) client_side_compose_texture_purge(o.texture);
}

client_side_compose_object* client_side_compose_layer_head(client_side_compose* csc, int layer) {
    csc_check(csc);
    if (layer < 0 || layer >= CLIENT_SIDE_COMPOSE_NUM_LAYERS) return nullptr;
    return csc->layers[layer];
}

client_side_compose_texture* client_side_compose_object_texture(
    client_side_compose* csc, const client_side_compose_object* o) {
    csc_check(csc);
    // Uses the object's own slot, not csc->current, since an object holds its own surface
    // reference.
    if (!o || o->surface_index >= CLIENT_SIDE_COMPOSE_MAX_SURFACES) return nullptr;
    return csc->surfaces[o->surface_index].texture;
}

client_side_compose_texture* client_side_compose_current_texture(client_side_compose* csc) {
    csc_check(csc);
    if (csc->current == CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX) return nullptr;
    return csc->surfaces[csc->current].texture;
}

void client_side_compose_current_size(client_side_compose* csc, int* width, int* height) {
    csc_check(csc);
    const bool has = csc->current != CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX;
    if (width) *width = has ? csc->surfaces[csc->current].width : 0;
    if (height) *height = has ? csc->surfaces[csc->current].height : 0;
}

void client_side_compose_window_size(client_side_compose* csc, int* width, int* height) {
    csc_check(csc);
    if (width) *width = csc->window_width;
    if (height) *height = csc->window_height;
}

void client_side_compose_background(client_side_compose* csc, uint8_t rgb[3]) {
    csc_check(csc);
    std::copy(csc->background, csc->background + 3, rgb);
}

void* client_side_compose_user_data(client_side_compose* csc) {
    csc_check(csc);
    return csc->user_data;
}

bool client_side_compose_video_shown(client_side_compose* csc) {
    csc_check(csc);
    return csc->video_shown != 0;
}

bool client_side_compose_is_smart(client_side_compose* csc) {
    csc_check(csc);
    return csc->smart != 0;
}

int client_side_compose_quality(client_side_compose* csc) {
    csc_check(csc);
    return csc->quality;
}

client_side_compose_texture* client_side_compose_border_icon(client_side_compose* csc, int scale) {
    csc_check(csc);
    // Only scale 1 picks the 64 pixel icon; other values, 2 included, get the 32 pixel one.
    return csc->border_icon[scale == 1 ? 1 : 0];
}

client_side_compose_texture* client_side_compose_edge_icon(client_side_compose* csc, int scale) {
    csc_check(csc);
    return csc->edge_icon[scale == 1 ? 1 : 0];
}

client_side_compose_self_video* client_side_compose_get_self_video(client_side_compose* csc) {
    csc_check(csc);
    return csc->self_video;
}
