// The compositor record and the calls between its source files. Only the
// files of this module include it.
#pragma once

#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"

#include <cstdint>

// A slot in the fixed surfaces array, named by its index. An index kept after the last reference
// is gone may later stand for another picture, so hold a reference for as long as the index is in
// use.
struct csc_surface {
    int32_t reference_count;  // 0 = free
    client_side_compose_texture* texture;
    uint64_t arrival_us;
    layout_info* layout;
    int32_t width, height, aligned_width, aligned_height;
    uint32_t aspect_num, aspect_den;
    int32_t logical_width, logical_height;
    float scale_x, scale_y, offset_x, offset_y;
    uint8_t dock;
    uint16_t dock_min_y, dock_max_y;
};

// The state of one pointer press until its release. Pan, wheel and pane toggle act on what the
// press caught and change nothing without one. For example, with a pane's left edge at -480, a
// press at x 480 and a pan to 1080 move the pointer by 600, and the edge lands at 120.
struct csc_drag {
    uint8_t active;
    uint8_t self_video;
    uint32_t uid;
    float zoom;
    float press_x, press_y;
    float delta_x, delta_y;
    float last_x, last_y;
    uint8_t moved;
    float press_rect[4];  // x0, x1, y0, y1
};

struct csc_overlay {
    client_side_compose_texture* texture;
    // Setting an overlay to null has taken effect after the next client_side_compose_step: the
    // slot then reads as null and its y0 as 0.
    uint8_t remove_pending;
    int32_t rect[4];  // x0, x1, y0, y1
};

struct client_side_compose {
    uint32_t marker;
    client_side_compose_callback init, deinit, render;
    client_side_compose_media_control_callback media_control;
    client_side_compose_self_video_event_callback self_video_event;
    // These two get just the texture and no user_data, so an owner that needs state in them has to
    // keep it elsewhere, as TestOwner does with its file-level counters.
    client_side_compose_texture_callback upload, purge;
    void* user_data;
    client_side_compose_log_callback log;
    void* log_context;

    int32_t quality;
    uint8_t background[3];
    uint8_t video_shown;
    uint32_t border_colour, highlight_colour;
    int32_t border_width;

    // The objects are stored in the record itself, so the layers together can hold at most
    // CLIENT_SIDE_COMPOSE_MAX_OBJECTS of them.
    client_side_compose_object objects[CLIENT_SIDE_COMPOSE_MAX_OBJECTS];
    // Heads of lists chained through next. Owners draw from layer 0 upwards, so a higher layer
    // covers a lower one.
    client_side_compose_object* layers[CLIENT_SIDE_COMPOSE_NUM_LAYERS];
    client_side_compose_object* free_list;

    csc_surface surfaces[CLIENT_SIDE_COMPOSE_MAX_SURFACES];
    uint8_t current;

    client_side_compose_texture* border_icon[2];
    client_side_compose_texture* edge_icon[2];

    int32_t window_width, window_height, extra;
    float display_scale;

    uint8_t running, smart_allowed, smart, animate_new, peer_v4;
    uint64_t smart_time_ms;

    csc_drag drag;
    uint8_t highlight_active;
    uint32_t highlight_uid;

    uint32_t class_hash;
    uint32_t main_uid;
    // Validity is kept beside main_uid, so no uid value has to stand for none.
    uint8_t main_uid_valid;

    uint32_t reasons;
    layout_info* latest_layout;
    uint64_t dump_ms;
    uint8_t dumped;

    uint64_t type1_ms;
    uint8_t type1_sent;
    uint32_t type2_hash;
    uint64_t type2_ms;
    uint8_t type2_sent;

    client_side_compose_self_video* self_video;
    csc_overlay overlays[CLIENT_SIDE_COMPOSE_MAX_OVERLAYS];
};

// A line to the compositor's log (the media trace unless a test set one).
void csc_log(client_side_compose* csc, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void csc_check(const client_side_compose* csc);

// Objects and surfaces.
bool csc_pane_is_content(const client_side_compose_object* o);
bool csc_pane_has_source(const client_side_compose_object* o);
// The [4] in the parameter is not checked by the compiler: rect is a plain pointer, and the caller
// must supply room for four floats.
void csc_pane_rect(const client_side_compose* csc, const csc_surface* s,
                   const client_side_compose_object* o, float rect[4]);
void csc_start_animation(client_side_compose_object* o, const client_side_compose_state& to);
void csc_relink(client_side_compose* csc);
const float* csc_shown_rect(const client_side_compose_object* o);  // target while animating
client_side_compose_object* csc_find_uid(client_side_compose* csc, uint32_t uid);
void csc_end_drag(client_side_compose* csc);

// Messages.
void csc_consider_type2(client_side_compose* csc, client_side_compose_object* o);
void csc_update_zoom_centre(client_side_compose* csc, client_side_compose_object* o);

// Overlays.
void csc_overlay_layout(client_side_compose* csc);
void csc_overlay_step(client_side_compose* csc);
void csc_overlay_release_all(client_side_compose* csc);
bool csc_overlay_hit(client_side_compose* csc, int x, int y, client_side_compose_hit_result* r);

// Self video, called by the compositor.
client_side_compose_self_video* csc_self_video_create(client_side_compose* csc);
void csc_self_video_destroy(client_side_compose_self_video* sv);
void csc_self_video_set_area(client_side_compose_self_video* sv, int width, int height,
                             int top_margin, int right_margin);
void csc_self_video_set_running(client_side_compose_self_video* sv, bool running);
void csc_self_video_step(client_side_compose_self_video* sv, int ticks);
bool csc_self_video_press(client_side_compose_self_video* sv, float x, float y);
void csc_self_video_move(client_side_compose_self_video* sv, float x, float y);
void csc_self_video_release(client_side_compose_self_video* sv, float x, float y);
bool csc_self_video_contains(const client_side_compose_self_video* sv, float x, float y);
bool csc_self_video_hit(const client_side_compose_self_video* sv, float x, float y,
                        client_side_compose_hit_result* r);
void csc_self_video_purge(client_side_compose_self_video* sv);
void csc_self_video_reset(client_side_compose_self_video* sv);

// Surface slots (client_side_compose_objects.cpp).
void csc_surface_reference(client_side_compose* csc, int index);
void csc_surface_drop(client_side_compose* csc, int index);
void csc_drop_current(client_side_compose* csc);
void csc_fit(client_side_compose* csc, csc_surface* s);
void csc_free_layer(client_side_compose* csc, int layer);
void csc_free_all(client_side_compose* csc);
client_side_compose_object* csc_take_object(client_side_compose* csc);
// Ticks run at 90 kHz: the tests step 3000 ticks for 33333 us of clock. A 250 ms move is 22500
// ticks, so it ends within the eighth such step.
void csc_animate(client_side_compose_object* o, int ticks);

// Messages (client_side_compose_messages.cpp).
void csc_send_type1(client_side_compose* csc, uint64_t now_ms);
// The visible rectangle of a content pane (interaction file).
void csc_content_view(client_side_compose* csc, const client_side_compose_object* o, float rect[4]);
