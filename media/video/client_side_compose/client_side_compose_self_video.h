// The self video: the local camera as a small bordered view in one corner of
// the video window, with up to three buttons beside it. It can be dragged to
// another corner, hidden to the window's edge and shown again; button
// presses go to the owner as events. Created, stepped and destroyed by its
// compositor (client_side_compose.h), which also passes pointer presses on;
// the owner feeds it camera pictures, configures it and draws it from the
// fields of this record. Same thread rules as the compositor: every call under
// the owner's compositor lock.
#pragma once

#include <cstdint>

struct videosurface;
struct client_side_compose;
struct client_side_compose_texture;

#define CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS 3
#define CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTON_STATES 7
#define CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_IMAGES 11
#define CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_TL 0
#define CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_TR 1
#define CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_BL 2
#define CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_BR 3

// Events to the owner's self-video callback (user data, event, null, 0).
enum : int {
    CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_TRANSMIT = 1,
    CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_BUTTON1 = 2,
    CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_SHOWN = 3,
    CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_HIDDEN = 4,
};

struct client_side_compose_self_video_button_image {
    client_side_compose_texture* texture;
    int32_t value1, value2;
};

struct client_side_compose_self_video {
    uint32_t marker;
    client_side_compose* csc;  // owner
    // configuration
    int32_t mode;  // 0 picture-in-picture, 1 full window
    int32_t margin, button_width, area;
    uint8_t button_shown[CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS];
    int32_t border;
    int32_t draw_size[4];
    // images
    client_side_compose_texture* camera;
    client_side_compose_texture* images[2][CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_IMAGES];
    client_side_compose_self_video_button_image
        buttons[CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS]
               [CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTON_STATES];
    client_side_compose_texture* pause_image;
    uint8_t pause_stale;
    // geometry
    int32_t window_width, window_height, top_margin, right_margin;
    float x0, x1, y0, y1;
    float button_x[CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS][2];
    float button_y[CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS][2];
    float from[4], to[4];
    int32_t duration, elapsed;
    // camera
    int32_t picture_width, picture_height, display_width, display_height;
    uint32_t aspect_num, aspect_den;
    // The part of the camera picture's width that is not shown: crop_left
    // and crop_right out of crop_total (crop_total 0: the whole width).
    int32_t crop_left, crop_right, crop_total;
    int32_t position;
    uint8_t buttons_right;
    // fades
    float view_alpha, buttons_alpha, dim;
    // flags
    uint8_t enabled, running, shown, shown_before, paused, armed, pointer_inside;
    uint8_t drag, touch;
    int32_t touch_button;
    float touch_x, touch_y;
    float press_x, press_y;
    float press_rect[4];
    uint8_t flipping;  // buttons fading out to change sides
    // times
    uint64_t last_interaction_ms;
    uint64_t enable_time, shown_since;  // 90 kHz
    uint8_t fresh_seen;
    int32_t hide_timeout_ms;
};

void client_side_compose_self_video_configure(client_side_compose_self_video* sv, int mode,
                                              int margin, int button_width, int area,
                                              bool button1_shown);
void client_side_compose_self_video_set_button_image(client_side_compose_self_video* sv, int button,
                                                     int state, videosurface* image, int value1,
                                                     int value2, float scale);
void client_side_compose_self_video_set_placeholder(client_side_compose_self_video* sv,
                                                    videosurface* image, float scale);
void client_side_compose_self_video_invalidate(client_side_compose_self_video* sv);
void client_side_compose_self_video_set_hide_timeout(client_side_compose_self_video* sv, int ms);
void client_side_compose_self_video_set_mode_flag(client_side_compose_self_video* sv, bool paused);
void client_side_compose_self_video_set_enabled(client_side_compose_self_video* sv, bool enabled);
void client_side_compose_self_video_set_position(client_side_compose_self_video* sv, int position);
void client_side_compose_self_video_set_visible(client_side_compose_self_video* sv, bool shown);
void client_side_compose_self_video_set_hover(client_side_compose_self_video* sv, bool armed);
void client_side_compose_self_video_set_pointer_inside(client_side_compose_self_video* sv,
                                                       bool inside);
void client_side_compose_self_video_get_display_size(client_side_compose_self_video* sv, int* width,
                                                     int* height);
void client_side_compose_self_video_new_surface(client_side_compose_self_video* sv,
                                                client_side_compose_texture* camera, int width,
                                                int height, int display_width, int display_height,
                                                uint32_t aspect_num, uint32_t aspect_den);
// Shows only the camera picture's columns from left to total - right (out
// of total); a total of 0 shows the whole width again. The view takes the
// shape of what is shown. A crop that leaves nothing is logged and clears it.
void client_side_compose_self_video_set_crop(client_side_compose_self_video* sv, int left,
                                             int right, int total);
// Each frame before drawing; fmt is the pixel format of a placeholder.
void client_side_compose_self_video_update(client_side_compose_self_video* sv, uint32_t fmt);
void client_side_compose_self_video_touch(client_side_compose_self_video* sv);
bool client_side_compose_self_video_button_hit(client_side_compose_self_video* sv, int button);
