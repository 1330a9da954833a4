// The self video: geometry, fades and button states of the camera
// picture-in-picture. Drawing is the owner's.
#include "media/video/client_side_compose/client_side_compose_self_video.h"

#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/src/csc_internal.h"
#include "media/video/videoutils/videoutils.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t kStaleBeforeShown = 90000;  // 1 s in 90 kHz ticks
constexpr uint64_t kEarlyAfterEnable = 9000;   // 100 ms

void check(const client_side_compose_self_video* sv) {
    VN_MEDIA_CHECK(sv != nullptr, "csc self-video: null");
    media_marker_check(&sv->marker, "client_side_compose_self_video");
}

bool right_side(int position) {
    return position == CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_TR ||
           position == CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_BR;
}

bool bottom_side(int position) {
    return position == CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_BL ||
           position == CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_BR;
}

void send_event(client_side_compose_self_video* sv, int event) {
    client_side_compose* csc = sv->csc;
    if (csc->self_video_event) csc->self_video_event(csc->user_data, event, nullptr, 0);
}

// Reports the combined state on each call, not just on a change: SHOWN needs shown, running and
// enabled together.
void send_shown_event(client_side_compose_self_video* sv) {
    const bool visible = sv->shown && sv->running && sv->enabled;
    send_event(sv, visible ? CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_SHOWN
                           : CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_HIDDEN);
}

// Stacks the shown buttons in a column beside the view, over its full height. It must run again
// after a change of the rectangle, of buttons_right or of button_shown, since the hit tests read
// the ranges stored here.
void layout_buttons(client_side_compose_self_video* sv) {
    int shown[CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS];
    int n = 0;
    for (int i = 0; i < CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS; ++i) {
        sv->button_x[i][0] = sv->button_x[i][1] = sv->button_y[i][0] = sv->button_y[i][1] = 0;
        if (sv->button_shown[i]) shown[n++] = i;
    }
    const float bx0 = sv->buttons_right ? sv->x1 : sv->x0 - sv->button_width;
    const float bx1 = sv->buttons_right ? sv->x1 + sv->button_width : sv->x0;
    // The bounds between stacked buttons. Four entries serve up to three shown buttons; a fourth
    // button would read past the end.
    float edges[4] = {sv->y0, sv->y1, sv->y1, sv->y1};
    if (n == 2) {
        edges[1] = std::trunc((sv->y0 + sv->y1) / 2);
        edges[2] = sv->y1;
    } else if (n == 3) {
        const float b = static_cast<float>(sv->border);
        // The outer buttons get e + 1.5 b and the middle one e + b. For a view from 0 to 200 with
        // b 8, e is 56 and the cuts fall at 68 and 132, which makes buttons of 68, 64 and 68
        // pixels.
        const float e = (sv->y1 - sv->y0 - 4 * b) / 3;
        edges[1] = std::trunc(sv->y0 + e + 1.5f * b);
        edges[2] = std::trunc(sv->y1 - e - 1.5f * b);
        edges[3] = sv->y1;
    }
    for (int k = 0; k < n; ++k) {
        const int i = shown[k];
        sv->button_x[i][0] = bx0;
        sv->button_x[i][1] = bx1;
        sv->button_y[i][0] = edges[k];
        sv->button_y[i][1] = edges[k + 1];
    }
}

// The share of the camera picture's width that is shown.
double shown_width(const client_side_compose_self_video* sv) {
    if (sv->crop_total <= 0) return 1.0;
    // Cutting 100 on the left and 100 on the right of 800 leaves 0.75.
    // client_side_compose_self_video_set_crop keeps the two cuts below the total, so the share
    // stays above 0.
    return double(sv->crop_total - sv->crop_left - sv->crop_right) / sv->crop_total;
}

// The camera's shape: display size (else picture size, else 1280 x 720) and
// its aspect ratio (1:1 unless both parts are known), of the part shown.
void camera_shape(const client_side_compose_self_video* sv, double* wc, double* hc) {
    double w = sv->display_width, h = sv->display_height;
    if (w <= 0 || h <= 0) {
        w = sv->picture_width;
        h = sv->picture_height;
    }
    if (w <= 0 || h <= 0) {
        w = 1280;
        h = 720;
    }
    // Only the ratio of the two results matters, since layout scales them to the wanted area: 720
    // x 576 with 16:15 gives 11520 x 8640, which is 4:3.
    const bool aspect = sv->aspect_num > 0 && sv->aspect_den > 0;
    *wc = (aspect ? sv->aspect_num : 1) * w * shown_width(sv);
    *hc = (aspect ? sv->aspect_den : 1) * h;
}

void set_rect(client_side_compose_self_video* sv, const float r[4]) {
    sv->x0 = r[0];
    sv->x1 = r[1];
    sv->y0 = r[2];
    sv->y1 = r[3];
}

// Places the view for its mode, position and shown state. With animate in mode 0 the rectangle
// stays where it is and csc_self_video_step moves it to the target; a duration above 0 marks a
// running animation. Each call replaces an earlier animation.
void layout(client_side_compose_self_video* sv, bool animate) {
    float r[4];
    // Mode 1 fills the window less the margins and a button column on the right. It ends a running
    // animation, even when animate is set.
    if (sv->mode == 1) {
        r[0] = static_cast<float>(sv->margin);
        r[1] = static_cast<float>(sv->window_width - sv->button_width - sv->margin);
        r[2] = static_cast<float>(sv->margin);
        r[3] = static_cast<float>(sv->window_height - sv->margin);
        set_rect(sv, r);
        sv->duration = 0;
        layout_buttons(sv);
        return;
    }
    double wc, hc;
    camera_shape(sv, &wc, &hc);
    // The picture keeps its shape and covers about sv->area pixels. For 1280 x 720 and an area of
    // 20736 the scale is 0.15, so the picture is 192 x 108 and, with a border of 8 on each side,
    // the view is 208 x 124.
    const double scale = std::sqrt(sv->area / (wc * hc));
    const int w = static_cast<int>(wc * scale + 0.5) + 2 * sv->border;
    const int h = static_cast<int>(hc * scale + 0.5) + 2 * sv->border;
    const bool right = right_side(sv->position);
    const int cx =
        right ? sv->window_width - sv->right_margin - w / 2 - sv->margin : w / 2 + sv->margin;
    const int cy = bottom_side(sv->position) ? sv->window_height - h / 2 - sv->margin
                                             : sv->top_margin + h / 2 + sv->margin;
    int x0 = cx - w / 2;
    if (!sv->shown) {
        // Hidden: border - 2 pixels stay visible at the view's side.
        x0 = right ? sv->window_width - sv->right_margin - (sv->border - 2) : (sv->border - 2) - w;
    }
    const int y0 = cy - h / 2;
    r[0] = static_cast<float>(x0);
    r[1] = static_cast<float>(x0 + w);
    r[2] = static_cast<float>(y0);
    r[3] = static_cast<float>(y0 + h);
    if (animate) {
        // Starting from the current rectangle lets a move that interrupts another go on from where
        // the view is, without a jump.
        sv->from[0] = sv->x0;
        sv->from[1] = sv->x1;
        sv->from[2] = sv->y0;
        sv->from[3] = sv->y1;
        std::copy(r, r + 4, sv->to);
        sv->duration = CLIENT_SIDE_COMPOSE_ANIMATION_TICKS;
        sv->elapsed = 0;
    } else {
        set_rect(sv, r);
        sv->duration = 0;
    }
    layout_buttons(sv);
}

// Renders the panel masks at single and double scale from border, mode and draw_size, which must
// be set before. A texture that exists is updated in place, so repeated configuring does not
// create new ones.
void paint_images(client_side_compose_self_video* sv) {
    for (int scale = 1; scale <= 2; ++scale) {
        for (int kind = 0; kind < CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_IMAGES; ++kind) {
            const int w = sv->draw_size[2] * scale, h = sv->draw_size[3] * scale;
            videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, w, h,
                                                  VIDEOSURFACE_CREATE_ALPHA);
            videoutils_panel_options o{};
            // From kind 3 on, each run of four is open below, then above and below, then above,
            // then neither. For kinds 0 to 2 hk is negative, which is why the lines below also
            // test kind >= 3.
            const int hk = (kind - 3) % 4;
            o.open_left = kind == 1 || kind >= 7;
            o.open_right = kind == 2 || (kind >= 3 && kind <= 6);
            o.open_top = kind >= 3 && (hk == 1 || hk == 2);
            o.open_bottom = kind >= 3 && (hk == 0 || hk == 1);
            o.half_corners = kind >= 3 && sv->mode == 0;
            o.extend = sv->mode == 1;
            o.device_pixel_ratio = scale;
            o.flat = false;
            videoutils_render_panel_masks(reinterpret_cast<uint8_t*>(s->rgb), w, h,
                                          s->stride_rgb * 4, static_cast<float>(sv->border * scale),
                                          static_cast<float>(sv->draw_size[0] * scale),
                                          static_cast<float>(sv->draw_size[1] * scale), 1, &o);
            client_side_compose_texture*& t = sv->images[scale - 1][kind];
            if (t)
                client_side_compose_texture_update(t, s, 0.0f);
            else
                t = client_side_compose_texture_create(sv->csc, s, 0, 0, 0, 0.0f);
            videosurface_destroy(s);
        }
    }
}

// Restarts the quiet time after which step_buttons fades the buttons.
void interaction(client_side_compose_self_video* sv) {
    sv->last_interaction_ms = media_time_ms();
}

bool in_range(const float r[2], float v) {
    return r[0] <= v && v <= r[1];
}

bool in_view(const client_side_compose_self_video* sv, float x, float y) {
    return sv->x0 <= x && x <= sv->x1 && sv->y0 <= y && y <= sv->y1;
}

// The highest shown button whose ranges hold the point (bounds as given), or -1.
int button_at(const client_side_compose_self_video* sv, float x, float y, bool inclusive) {
    for (int i = CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS - 1; i >= 0; --i) {
        if (!sv->button_shown[i]) continue;
        const float* bx = sv->button_x[i];
        const float* by = sv->button_y[i];
        // With inclusive bounds two stacked buttons share the edge between them. The downward loop
        // gives such a point to the higher index, which is the lower button on the screen.
        const bool inside = inclusive ? (in_range(bx, x) && in_range(by, y))
                                      : (bx[0] <= x && x < bx[1] && by[0] <= y && y < by[1]);
        if (inside) return i;
    }
    return -1;
}

bool active(const client_side_compose_self_video* sv) {
    return sv && sv->enabled && sv->running && sv->view_alpha >= 0.1f;
}

// Runs when either switch has changed. Once both are on the view starts over: fresh_seen 0 makes
// the update judge the camera picture against the new times, and view_alpha 0 makes the view fade
// in.
void enable_or_run_changed(client_side_compose_self_video* sv) {
    interaction(sv);
    if (sv->enabled && sv->running) {
        sv->enable_time = sv->shown_since = media_time_90khz();
        sv->fresh_seen = 0;
        sv->view_alpha = 0;
    }
}

}  // namespace

client_side_compose_self_video* csc_self_video_create(client_side_compose* csc) {
    auto* sv = static_cast<client_side_compose_self_video*>(
        vn_calloc(sizeof(client_side_compose_self_video), "vn_malloc"));
    // The marker must be set before configure is called, because configure checks it. paint_images
    // also relies on the image slots starting as null.
    media_marker_set(&sv->marker);
    sv->csc = csc;
    sv->enabled = 1;
    sv->shown = 1;
    sv->buttons_right = 1;
    sv->dim = 1;
    sv->hide_timeout_ms = 3000;
    sv->window_width = csc->window_width;
    sv->window_height = csc->window_height;
    // Comes last because it creates textures through sv->csc and lays the view out in the window
    // size set above.
    client_side_compose_self_video_configure(sv, 0, 20, 50, 20736, false);
    return sv;
}

void csc_self_video_destroy(client_side_compose_self_video* sv) {
    if (!sv) return;
    check(sv);
    sv->shown = 0;
    client_side_compose_texture_safe_destroy(&sv->camera);
    for (auto& scale : sv->images)
        for (auto*& t : scale) client_side_compose_texture_safe_destroy(&t);
    for (auto& button : sv->buttons)
        for (auto& state : button) client_side_compose_texture_safe_destroy(&state.texture);
    client_side_compose_texture_safe_destroy(&sv->pause_image);
    media_marker_destroy(&sv->marker, "client_side_compose_self_video");
    vn_free(sv);
}

void client_side_compose_self_video_configure(client_side_compose_self_video* sv, int mode,
                                              int margin, int button_width, int area,
                                              bool button1_shown) {
    check(sv);
    VN_MEDIA_CHECK(mode == 0 || mode == 1, "csc self-video: mode %d", mode);
    sv->mode = mode;
    sv->margin = margin;
    sv->button_width = button_width;
    // An area of at least 1 keeps the scale in layout above 0.
    sv->area = std::max(1, area);
    sv->button_shown[0] = mode == 0;
    sv->button_shown[1] = button1_shown;
    sv->button_shown[2] = 1;
    sv->border = mode == 0 ? 8 : 1;
    // One row for each mode, which is why mode is checked first. The first two numbers go to the
    // mask renderer, the last two are the image's width and height.
    const int sizes[2][4] = {{8, 16, 32, 32}, {8, 8, 32, 32}};
    std::copy(sizes[mode], sizes[mode] + 4, sv->draw_size);
    paint_images(sv);
    layout(sv, false);
}

void client_side_compose_self_video_set_button_image(client_side_compose_self_video* sv, int button,
                                                     int state, videosurface* image, int value1,
                                                     int value2, float scale) {
    check(sv);
    VN_MEDIA_CHECK(button >= 0 && button < CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS &&
                       state >= 0 && state < CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTON_STATES,
                   "csc self-video: button %d state %d", button, state);
    client_side_compose_self_video_button_image& b = sv->buttons[button][state];
    if (image && b.texture)
        client_side_compose_texture_update(b.texture, image, scale);
    else if (image)
        b.texture = client_side_compose_texture_create(sv->csc, image, 0, 0, 0, scale);
    // The values are stored even for a null image, which leaves the texture as it was.
    b.value1 = value1;
    b.value2 = value2;
}

void client_side_compose_self_video_set_placeholder(client_side_compose_self_video* sv,
                                                    videosurface* image, float scale) {
    check(sv);
    if (!image) return;
    if (sv->pause_image)
        client_side_compose_texture_update(sv->pause_image, image, scale);
    else
        sv->pause_image = client_side_compose_texture_create(sv->csc, image, 0, 0, 0, scale);
    sv->pause_stale = 0;
}

void client_side_compose_self_video_invalidate(client_side_compose_self_video* sv) {
    check(sv);
    // The old placeholder stays until a new one is set or csc_self_video_step has brought dim back
    // to 1, so it does not vanish in the middle of the fade.
    sv->pause_stale = 1;
}

// A value of 1 fades the buttons out at once and a larger one after that many quiet milliseconds;
// with 0 or less, quiet time does not fade them.
void client_side_compose_self_video_set_hide_timeout(client_side_compose_self_video* sv, int ms) {
    check(sv);
    sv->hide_timeout_ms = ms;
}

void client_side_compose_self_video_set_mode_flag(client_side_compose_self_video* sv, bool paused) {
    check(sv);
    sv->paused = paused;
}

void client_side_compose_self_video_set_enabled(client_side_compose_self_video* sv, bool enabled) {
    check(sv);
    if (static_cast<bool>(sv->enabled) != enabled) {
        sv->enabled = enabled;
        enable_or_run_changed(sv);
    }
    send_shown_event(sv);
}

void csc_self_video_set_running(client_side_compose_self_video* sv, bool running) {
    check(sv);
    if (static_cast<bool>(sv->running) != running) {
        sv->running = running;
        enable_or_run_changed(sv);
    }
    send_shown_event(sv);
}

void client_side_compose_self_video_set_position(client_side_compose_self_video* sv, int position) {
    check(sv);
    VN_MEDIA_CHECK(position >= 0 && position <= 3, "csc self-video: position %d", position);
    // A drag still running would set the rectangle from press_rect again on the next move, so it
    // is ended before the new layout.
    if (sv->drag) csc_end_drag(sv->csc);
    sv->position = position;
    layout(sv, false);
}

void client_side_compose_self_video_set_visible(client_side_compose_self_video* sv, bool shown) {
    check(sv);
    if (static_cast<bool>(sv->shown) != shown) {
        interaction(sv);
        // The camera texture may hold a picture from before the view was hidden. The new time and
        // the cleared fresh_seen make the next update check its timestamp.
        if (shown) {
            sv->shown_since = media_time_90khz();
            sv->fresh_seen = 0;
        }
        sv->shown = shown;
    }
    // Layout and event follow even when shown has not changed; in mode 0 the slide then starts
    // again from the current rectangle.
    layout(sv, true);
    send_shown_event(sv);
}

void client_side_compose_self_video_set_hover(client_side_compose_self_video* sv, bool armed) {
    check(sv);
    if (static_cast<bool>(sv->armed) == armed) return;
    sv->armed = armed;
    interaction(sv);
}

void client_side_compose_self_video_set_pointer_inside(client_side_compose_self_video* sv,
                                                       bool inside) {
    check(sv);
    if (static_cast<bool>(sv->pointer_inside) == inside) return;
    sv->pointer_inside = inside;
    interaction(sv);
    // In mode 0 the view follows the pointer, sliding out when it leaves and back when it enters.
    // In mode 1 the pointer just restarts the quiet time.
    if (sv->mode != 0) return;
    if (!inside && sv->shown) client_side_compose_self_video_set_visible(sv, false);
    if (inside && !sv->shown) client_side_compose_self_video_set_visible(sv, true);
}

void client_side_compose_self_video_get_display_size(client_side_compose_self_video* sv, int* width,
                                                     int* height) {
    check(sv);
    const float b = 2.0f * sv->border;
    if (width) *width = std::max(0, static_cast<int>(sv->x1 - sv->x0 - b));
    if (height) *height = std::max(0, static_cast<int>(sv->y1 - sv->y0 - b));
}

void client_side_compose_self_video_new_surface(client_side_compose_self_video* sv,
                                                client_side_compose_texture* camera, int width,
                                                int height, int display_width, int display_height,
                                                uint32_t aspect_num, uint32_t aspect_den) {
    check(sv);
    if (!camera) {
        csc_log(sv->csc, "client_side_compose_self_video_new_surface: null texture\n");
        return;
    }
    client_side_compose_texture* old = sv->camera;
    // The new reference is taken before the old one is dropped, so passing the texture that is
    // already held cannot free it in between.
    sv->camera = client_side_compose_texture_reference(camera);
    client_side_compose_texture_release(old);
    const bool has_display = display_width > 0 && display_height > 0;
    const bool differs =
        has_display ? (display_width != sv->display_width || display_height != sv->display_height)
                    : (width != sv->picture_width || height != sv->picture_height);
    sv->picture_width = width;
    sv->picture_height = height;
    // With an unchanged shape there is no new layout, so the next camera picture does not disturb
    // a running drag or animation.
    if (!differs && aspect_num == sv->aspect_num && aspect_den == sv->aspect_den) return;
    sv->display_width = display_width;
    sv->display_height = display_height;
    sv->aspect_num = aspect_num;
    sv->aspect_den = aspect_den;
    if (sv->drag) csc_end_drag(sv->csc);
    layout(sv, false);
}

void client_side_compose_self_video_set_crop(client_side_compose_self_video* sv, int left,
                                             int right, int total) {
    check(sv);
    // Some width must remain: 100 + 100 of 800 passes, 400 + 400 of 800 does not. Comparing left
    // with total - right avoids the overflow that left + right could have.
    const bool valid = total > 0 && left >= 0 && right >= 0 && left < total - right;
    if (total != 0 && !valid) {
        csc_log(sv->csc, "csc self-video: crop %d+%d of %d ignored\n", left, right, total);
        left = right = total = 0;
    }
    // A total of 0 means no crop. Clearing the sides as well lets the comparison below treat two
    // such calls as equal.
    if (total == 0) left = right = 0;
    if (left == sv->crop_left && right == sv->crop_right && total == sv->crop_total) return;
    sv->crop_left = left;
    sv->crop_right = right;
    sv->crop_total = total;
    if (sv->drag) csc_end_drag(sv->csc);
    layout(sv, false);
}

void client_side_compose_self_video_update(client_side_compose_self_video* sv, uint32_t fmt) {
    check(sv);
    if (sv->camera && !sv->fresh_seen) {
        const uint64_t t = sv->camera->surface ? sv->camera->surface->timestamp : 0;
        // A picture passes if it is at most 1 s older than the last showing and at least 100 ms
        // younger than the last enabling. The times are unsigned, so the tests add and do not
        // subtract, which could wrap. A texture without a surface counts as time 0 and is dropped.
        const bool stale =
            t + kStaleBeforeShown < sv->shown_since || t < sv->enable_time + kEarlyAfterEnable;
        if (stale)
            client_side_compose_texture_safe_destroy(&sv->camera);
        else if (sv->running)
            sv->fresh_seen = 1;
    }
    if (sv->camera) return;
    // Counted from enabling, the camera has 250 ms in mode 1 and 3 s in mode 0 to deliver before a
    // plain picture stands in. A hidden view does not wait.
    const uint64_t wait = sv->mode == 1 ? 22500 : 270000;
    if (sv->shown && media_time_90khz() < sv->enable_time + wait) return;
    const uint32_t format =
        fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ? fmt : VIDEOSURFACE_PIXEL_FORMAT_RGB32;
    videosurface* s = videosurface_create(format, 16, 16, 0);
    videosurface_fill(s, format == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ? 0xFF808033u : 0xFF333333u);
    s->timestamp = media_time_90khz();
    client_side_compose_texture* t =
        client_side_compose_texture_create(sv->csc, s, 1, sv->paused, 0, 0.0f);
    videosurface_destroy(s);
    // Passing the last known shape as the display size keeps the 16 x 16 picture from making the
    // view square. Unknown values become 1280 x 720 and 1:1.
    const int dw = sv->display_width > 0 ? sv->display_width : 1280;
    const int dh = sv->display_height > 0 ? sv->display_height : 720;
    const uint32_t an = sv->aspect_num ? sv->aspect_num : 1;
    const uint32_t ad = sv->aspect_den ? sv->aspect_den : 1;
    client_side_compose_self_video_new_surface(sv, t, 16, 16, dw, dh, an, ad);
    // Otherwise the next call would judge the plain picture like a camera picture and drop it if
    // it was made within 100 ms of enabling, as can happen for a hidden view.
    sv->fresh_seen = 1;
    // The view took its own reference in new_surface, so the one from creation is dropped here.
    client_side_compose_texture_release(t);
}

void client_side_compose_self_video_touch(client_side_compose_self_video* sv) {
    check(sv);
    interaction(sv);
}

// True while a press that began on this button is held and the pointer is over it. Sliding off
// gives false, sliding back gives true again.
bool client_side_compose_self_video_button_hit(client_side_compose_self_video* sv, int button) {
    check(sv);
    if (!sv->touch || sv->touch_button != button) return false;
    return in_range(sv->button_x[button], sv->touch_x) &&
           in_range(sv->button_y[button], sv->touch_y);
}

void csc_self_video_set_area(client_side_compose_self_video* sv, int width, int height,
                             int top_margin, int right_margin) {
    check(sv);
    const bool same = sv->window_width == width && sv->window_height == height &&
                      sv->top_margin == top_margin && sv->right_margin == right_margin;
    if (same) return;
    sv->window_width = width;
    sv->window_height = height;
    sv->top_margin = top_margin;
    sv->right_margin = right_margin;
    // During a drag the numbers are just stored; the layout on release uses them.
    if (!sv->drag) layout(sv, false);
}

namespace {

float towards(float value, float target, float amount) {
    return value < target ? std::min(target, value + amount) : std::max(target, value - amount);
}

void step_buttons(client_side_compose_self_video* sv, float g) {
    const bool left = !right_side(sv->position);
    // The buttons belong on the side facing the window's middle: right of a view on the left, left
    // of one on the right. When the view has changed sides they fade out, switch while invisible
    // and fade in again.
    const bool must_flip = sv->buttons_right ? !left : left;
    bool fade_out = must_flip;
    // With a top or right margin set, quiet time does not fade the buttons.
    if (!must_flip && sv->top_margin <= 0 && sv->right_margin <= 0) {
        const int timeout = sv->hide_timeout_ms;
        const uint64_t quiet = media_time_ms() - sv->last_interaction_ms;
        fade_out = timeout == 1 || (timeout > 0 && quiet >= static_cast<uint64_t>(timeout));
    }
    sv->buttons_alpha = std::clamp(sv->buttons_alpha + (fade_out ? -g : g), 0.0f, 1.0f);
    if (must_flip && sv->buttons_alpha < 0.001f) sv->buttons_right = !sv->buttons_right;
}

}  // namespace

void csc_self_video_step(client_side_compose_self_video* sv, int ticks) {
    check(sv);
    if (!sv->enabled) return;
    if (!sv->running) {
        csc_log(sv->csc, "csc self-video %p: step while not running\n", static_cast<void*>(sv));
        return;
    }
    if (ticks < 0) {
        csc_log(sv->csc, "csc self-video %p: step negative time delta %d\n", static_cast<void*>(sv),
                ticks);
        return;
    }
    if (sv->mode == 1) {
        sv->buttons_alpha = 1;
        sv->buttons_right = 1;
    }
    if (sv->duration > 0) {
        sv->elapsed += ticks;
        if (sv->elapsed < sv->duration) {
            const float t = std::clamp(static_cast<float>(sv->elapsed) / sv->duration, 0.0f, 1.0f);
            // Eases out, fast at first and slow at the end: at half the time t is 0.5 and e is
            // already 0.875.
            const float e = 1 - (1 - t) * (1 - t) * (1 - t);
            float r[4];
            for (int i = 0; i < 4; ++i) r[i] = sv->from[i] * (1 - e) + sv->to[i] * e;
            set_rect(sv, r);
        } else {
            set_rect(sv, sv->to);
            sv->duration = 0;
        }
    }
    // A full fade takes 15000 ticks, so 1500 ticks move an alpha by 0.1. dim moves at half that
    // rate but just between 0.5 and 1, so it takes equally long.
    const float g = static_cast<float>(ticks) / 15000.0f;
    float amount = g / 2;
    // In the first step after the view is shown dim jumps to its end value; in the first step
    // after it is hidden dim holds still. Both rest on shown_before being stored at the end of the
    // step.
    if (sv->shown && !sv->shown_before) amount = 5;
    if (!sv->shown && sv->shown_before) amount = 0;
    if (sv->paused) {
        sv->dim = std::max(0.5f, sv->dim - amount);
    } else {
        sv->dim = std::min(1.0f, sv->dim + amount);
        if (sv->dim >= 1.0f && sv->pause_stale) {
            client_side_compose_texture_safe_destroy(&sv->pause_image);
            sv->pause_stale = 0;
        }
    }
    // A hidden view starts to fade once its buttons are invisible. A shown view without a camera
    // picture keeps the alpha it has.
    if (!sv->shown && sv->buttons_alpha < 0.001f)
        sv->view_alpha = towards(sv->view_alpha, 0, g);
    else if (sv->camera)
        sv->view_alpha = towards(sv->view_alpha, 1, g);
    if (sv->mode == 0) step_buttons(sv, g);
    // The animation may have moved the rectangle and step_buttons may have switched the side, so
    // the button ranges are worked out again after both.
    layout_buttons(sv);
    sv->shown_before = sv->shown;
}

bool csc_self_video_press(client_side_compose_self_video* sv, float x, float y) {
    if (!active(sv)) return false;
    const int button = button_at(sv, x, y, false);
    if (button >= 0 || in_view(sv, x, y)) interaction(sv);
    if (button >= 0) {
        sv->touch = 1;
        sv->touch_button = button;
        sv->touch_x = x;
        sv->touch_y = y;
        return true;
    }
    if (sv->mode != 0 || !in_view(sv, x, y)) return false;
    sv->drag = 1;
    // Stops a running animation, which would overwrite the dragged rectangle in the next step.
    sv->duration = 0;
    sv->press_x = x;
    sv->press_y = y;
    sv->press_rect[0] = sv->x0;
    sv->press_rect[1] = sv->x1;
    sv->press_rect[2] = sv->y0;
    sv->press_rect[3] = sv->y1;
    return true;
}

void csc_self_video_move(client_side_compose_self_video* sv, float x, float y) {
    check(sv);
    if (sv->touch) {
        sv->touch_x = x;
        sv->touch_y = y;
        return;
    }
    if (!sv->drag) return;
    // The shift is measured from the press, not from the last move, so cutting it to whole pixels
    // does not add up over many moves. A press at 100 and a pointer at 107.8 shift the view by 7.
    const float dx = std::trunc(x - sv->press_x), dy = std::trunc(y - sv->press_y);
    const float r[4] = {sv->press_rect[0] + dx, sv->press_rect[1] + dx, sv->press_rect[2] + dy,
                        sv->press_rect[3] + dy};
    set_rect(sv, r);
    layout_buttons(sv);
}

void csc_self_video_release(client_side_compose_self_video* sv, float x, float y) {
    check(sv);
    if (sv->touch) {
        sv->touch_x = x;
        sv->touch_y = y;
        const int b = sv->touch_button;
        // Cleared before an event is sent, so the owner's callback finds no press in progress.
        // Letting go outside the button ends the press without an action.
        sv->touch = 0;
        if (!in_range(sv->button_x[b], x) || !in_range(sv->button_y[b], y)) return;
        if (b == 0) {
            client_side_compose_self_video_set_visible(sv, !sv->shown);
        } else if (b == 1) {
            send_event(sv, CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_BUTTON1);
            client_side_compose_self_video_set_visible(sv, true);
        } else if (sv->armed) {
            csc_log(sv->csc, "tx button toggled\n");
            send_event(sv, CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_TRANSMIT);
        }
        return;
    }
    if (!sv->drag) return;
    sv->drag = 0;
    const float cx = (sv->x0 + sv->x1) / 2, cy = (sv->y0 + sv->y1) / 2;
    // The view's centre picks the corner, measured in the window less its top and right margins.
    // With a width of 1280 and no right margin the limit is 640, so a centre at 700 goes right.
    const bool right = cx > (sv->window_width - sv->right_margin) / 2.0f;
    const bool bottom = cy > (sv->window_height + sv->top_margin) / 2.0f;
    // Adds 1 for the right side and 2 for the bottom; the position constants tested in right_side
    // and bottom_side must follow the same numbering.
    sv->position = (bottom ? 2 : 0) + (right ? 1 : 0);
    layout(sv, true);
}

bool csc_self_video_contains(const client_side_compose_self_video* sv, float x, float y) {
    if (!active(sv)) return false;
    if (in_view(sv, x, y)) return true;
    return sv->buttons_alpha > 0.1f && button_at(sv, x, y, true) >= 0;
}

bool csc_self_video_hit(const client_side_compose_self_video* sv, float x, float y,
                        client_side_compose_hit_result* r) {
    if (!active(sv)) return false;
    // The buttons are tested before the view, so a point on the edge they share belongs to the
    // button. Buttons at 0.1 or fainter are passed over, and r stays untouched when nothing is
    // hit.
    if (sv->buttons_alpha > 0.1f) {
        const int b = button_at(sv, x, y, true);
        if (b >= 0) {
            r->kind = 4;
            r->button = b;
            return true;
        }
    }
    if (!in_view(sv, x, y)) return false;
    r->kind = 3;
    return true;
}

// Goes through the same textures as csc_self_video_destroy but leaves the view's pointers in
// place. A new texture field has to be added to both.
void csc_self_video_purge(client_side_compose_self_video* sv) {
    check(sv);
    client_side_compose_texture_purge(sv->camera);
    for (auto& scale : sv->images)
        for (auto* t : scale) client_side_compose_texture_purge(t);
    for (auto& button : sv->buttons)
        for (auto& state : button) client_side_compose_texture_purge(state.texture);
    client_side_compose_texture_purge(sv->pause_image);
}

// Drops the camera picture and any animation but keeps the other textures and the times. If the
// wait since enabling is already over, the next update puts in the plain picture at once.
void csc_self_video_reset(client_side_compose_self_video* sv) {
    check(sv);
    client_side_compose_texture_safe_destroy(&sv->camera);
    layout(sv, false);
}
