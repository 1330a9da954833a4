// Client-side compositor: lays out the panes of a received composed picture
// inside the in-call video window. In smart mode every pane of the picture's
// layout_info becomes one drawable object that the compositor places, moves,
// fades, zooms and dims itself; in non-smart mode the whole picture is one
// letterboxed object. It also keeps the self video, four overlay images and
// the texture records of every image, and sends small media-control messages
// (the layout version it reads, the view of a zoomed content pane) back to
// the far end.
//
// The compositor draws nothing: its owner (the video window) supplies the
// render, texture upload / purge, media-control and self-video callbacks and
// walks the objects from its render callback. The compositor has no lock:
// the owner serialises every call (timer thread and user-interface thread
// alike) under one mutex of its own. Texture records and layout references
// are counted atomically, so the owner may release them outside that lock.
//
// Time: object and message times from media_time_ms, picture arrival from
// media_time_us, animations in 90 kHz ticks passed to client_side_compose_step.
// Tests move the media clock with media_time_set_counter.
//
// Far-end layouts are untrusted: a damaged one gives non-smart mode or an
// unshown pane. Faults of the compositor's own pools, layers and references
// are internal errors (vn_media_assert).
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;
struct layout_info;

#define CLIENT_SIDE_COMPOSE_MAX_SURFACES 4
#define CLIENT_SIDE_COMPOSE_MAX_OBJECTS 40
#define CLIENT_SIDE_COMPOSE_NUM_LAYERS 8
#define CLIENT_SIDE_COMPOSE_MAX_OVERLAYS 4
#define CLIENT_SIDE_COMPOSE_NUM_VIDEO_QUALITY_LEVELS 3
#define CLIENT_SIDE_COMPOSE_INVALID_SURFACE_INDEX 255
#define CLIENT_SIDE_COMPOSE_INVALID_LAYER 255

// Animation length in 90 kHz ticks (250 ms).
#define CLIENT_SIDE_COMPOSE_ANIMATION_TICKS 22500

enum : uint8_t {
    CLIENT_SIDE_COMPOSE_OBJECT_FLAG_SHOWN = 0x01,
    CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING = 0x04,
    CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID = 0x08,
    CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FREE = 0x10,
    CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FADING = 0x20,
};

// Reason flags (client_side_compose_take_flags).
enum : uint32_t {
    CLIENT_SIDE_COMPOSE_REASON_NO_LAYOUT = 1,
    CLIENT_SIDE_COMPOSE_REASON_NOT_CSC = 2,
    CLIENT_SIDE_COMPOSE_REASON_NO_UID = 4,
    CLIENT_SIDE_COMPOSE_REASON_DUPLICATE_UID = 8,
};

enum : int32_t {
    CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY = 1,
};

struct client_side_compose;

// One image as the owner's device sees it. The owner's upload callback sets
// type (2..5) and the device and uploaded-size words; its purge callback
// clears them and sets type 1 again.
struct client_side_compose_texture {
    int32_t reference_count;  // atomic
    uint32_t marker;
    videosurface* surface;  // reference
    int32_t type;
    uint8_t video;
    uint8_t flag2;  // the self video's paused flag for camera pictures
    uint8_t stale;
    uint8_t owner_byte;
    uintptr_t device[3];
    uintptr_t owner_word;
    client_side_compose* csc;  // not a reference: the compositor outlives it
    int32_t width, height;
    uint32_t aspect_num, aspect_den;
    int32_t uploaded_width[2], uploaded_height[2];
    float scale;  // shown at size / scale; 0 counts as 1
};

// Alpha, border alpha and the rectangle in window pixels.
struct client_side_compose_state {
    float alpha, border_alpha;
    float x0, x1, y0, y1;
};

struct client_side_compose_object {
    uint8_t kind;  // 1: a pane of a received picture
    uint8_t flags;
    uint8_t layer;          // 0..7; 255 = to be freed at the next relink
    uint8_t surface_index;  // 255 = none
    uint8_t index;          // place in the pool
    uint8_t native_size;    // content shown at its source size
    uint32_t uid;
    struct {
        uint32_t uid;
        uint16_t x, y, w, h;
        uint32_t flags;
        uint16_t orig_w, orig_h, scale_w, scale_h, crop_l, crop_t;
        uint16_t lgl_w, lgl_h, lgl_x, lgl_y;
    } pane;
    int32_t elapsed, duration;
    client_side_compose_state from, to, current;
    float home_x0, home_x1, home_y0, home_y1;
    float highlight;
    float zoom_centre_x, zoom_centre_y;
    uint64_t last_change_ms;
    client_side_compose_object* next;
};

typedef void (*client_side_compose_callback)(client_side_compose* csc, void* user_data);
typedef void (*client_side_compose_texture_callback)(client_side_compose_texture* texture);
typedef void (*client_side_compose_media_control_callback)(void* user_data, const uint8_t* bytes,
                                                           int length);
typedef void (*client_side_compose_self_video_event_callback)(void* user_data, int event,
                                                              const void* data, int length);
// Where the compositor's lines go (tests); null: the media trace.
typedef void (*client_side_compose_log_callback)(void* context, const char* line);

// --- life cycle and configuration (owner's thread, serialised) -------------

// Render, upload and purge are required (null: none made).
client_side_compose* client_side_compose_create(
    client_side_compose_callback init, client_side_compose_callback deinit,
    client_side_compose_callback render, client_side_compose_texture_callback upload,
    client_side_compose_texture_callback purge,
    client_side_compose_media_control_callback media_control,
    client_side_compose_self_video_event_callback self_video_event, void* user_data,
    bool smart_allowed);
void client_side_compose_destroy(client_side_compose* csc);  // null is fine
void client_side_compose_set_log(client_side_compose* csc, client_side_compose_log_callback log,
                                 void* context);

void client_side_compose_set_window_size(client_side_compose* csc, int width, int height,
                                         bool* changed, bool reset, int extra,
                                         int self_video_margin);
void client_side_compose_set_options(client_side_compose* csc, uint8_t red, uint8_t green,
                                     uint8_t blue);
void client_side_compose_set_quality(client_side_compose* csc, int quality);
void client_side_compose_set_display_scale(client_side_compose* csc, float scale);
void client_side_compose_set_running(client_side_compose* csc, bool running);
void client_side_compose_set_video_shown(client_side_compose* csc, bool shown);
void client_side_compose_reset(client_side_compose* csc, bool full, bool self_video);
uint32_t client_side_compose_take_flags(client_side_compose* csc);

// --- per frame ---------------------------------------------------------------

// A received composed picture; the texture and layout stay the caller's
// (the compositor takes references of its own).
void client_side_compose_new_surface(client_side_compose* csc, client_side_compose_texture* texture,
                                     int width, int height, int aligned_width, int aligned_height,
                                     uint32_t aspect_num, uint32_t aspect_den, layout_info* layout);
void client_side_compose_step(client_side_compose* csc, int ticks);
void client_side_compose_request_render(client_side_compose* csc);
void client_side_compose_dump(client_side_compose* csc, int debug_display);
void client_side_compose_purge_textures(client_side_compose* csc);

// --- what the owner reads while drawing --------------------------------------

client_side_compose_object* client_side_compose_layer_head(client_side_compose* csc, int layer);
// The texture of the slot an object shows, or null.
client_side_compose_texture* client_side_compose_object_texture(
    client_side_compose* csc, const client_side_compose_object* o);
// The texture record of the current picture, or null (the compositor's reference).
client_side_compose_texture* client_side_compose_current_texture(client_side_compose* csc);
// Size of the current picture (0 x 0 without one).
void client_side_compose_current_size(client_side_compose* csc, int* width, int* height);
void client_side_compose_window_size(client_side_compose* csc, int* width, int* height);
void client_side_compose_background(client_side_compose* csc, uint8_t rgb[3]);
// The owner's user data given at creation (the upload and purge callbacks
// reach their owner through a texture's compositor).
void* client_side_compose_user_data(client_side_compose* csc);
bool client_side_compose_video_shown(client_side_compose* csc);
bool client_side_compose_is_smart(client_side_compose* csc);
int client_side_compose_quality(client_side_compose* csc);
// The border image at scale 1 (0) or 2 (1), the edge-indicator image likewise.
client_side_compose_texture* client_side_compose_border_icon(client_side_compose* csc, int scale);
client_side_compose_texture* client_side_compose_edge_icon(client_side_compose* csc, int scale);
struct client_side_compose_self_video* client_side_compose_get_self_video(client_side_compose* csc);
// Overlay index 0..3: its texture (null when hidden) and rectangle.
client_side_compose_texture* client_side_compose_overlay(client_side_compose* csc, int index,
                                                         int rect[4]);

// --- textures ------------------------------------------------------------------

client_side_compose_texture* client_side_compose_texture_create(client_side_compose* csc,
                                                                videosurface* surface, int video,
                                                                int flag2, int owner_byte,
                                                                float scale);
client_side_compose_texture* client_side_compose_texture_reference(client_side_compose_texture* t);
void client_side_compose_texture_release(client_side_compose_texture* t);  // null is fine
void client_side_compose_texture_safe_destroy(client_side_compose_texture** holder);
void client_side_compose_texture_update(client_side_compose_texture* t, videosurface* surface,
                                        float scale);
bool client_side_compose_texture_prepare(client_side_compose_texture* t, int kind);
void client_side_compose_texture_purge(client_side_compose_texture* t);

// --- pointer, zoom, highlight, overlays (owner's thread, serialised) ----------

struct client_side_compose_hit_result {
    int32_t kind;  // 0 nothing, 1 pane, 2 overlay, 3 self video, 4 self-video button
    uint8_t has_uid;
    uint32_t uid;
    float x, y;  // picture coordinates; -1 without a current picture
    int32_t width, height;
    uint32_t pane_flags;
    int32_t button;
    int32_t overlay;
    uint8_t zoomable;
};

void client_side_compose_pointer_press(client_side_compose* csc, int x, int y);
void client_side_compose_pan(client_side_compose* csc, int x, int y);
// The moved flag; *content (optional) tells whether a content pane was released.
bool client_side_compose_pointer_release(client_side_compose* csc, int x, int y, bool animate,
                                         bool* content);
// True while a press started a drag that has not been released.
bool client_side_compose_dragging(client_side_compose* csc);
void client_side_compose_toggle_pane(client_side_compose* csc, bool apply);
void client_side_compose_wheel(client_side_compose* csc, float factor, bool relative, bool apply);
void client_side_compose_set_highlighted_uid(client_side_compose* csc, uint32_t uid);
void client_side_compose_clear_highlighted_uid(client_side_compose* csc);
// Image null: the overlay is removed at the next step.
void client_side_compose_set_overlay(client_side_compose* csc, int index, videosurface* image,
                                     float scale);
void client_side_compose_hit_test(client_side_compose* csc, int x, int y,
                                  client_side_compose_hit_result* result);
