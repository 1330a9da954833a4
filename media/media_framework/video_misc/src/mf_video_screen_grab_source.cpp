#include "media/media_framework/video_misc/src/mf_video_screen_grab_source.h"

#include <cstring>
#include <new>

#include "media/video/screen_grab/screen_grab_inproc_x11.h"
#include "platform/desktop_x11/desktop_x11.h"
#include "platform/screen/screen_x11.h"

struct mf_screen_grab_source {
    screen_grab_inproc_x11* grab = nullptr;
    screen_grab_inproc_x11_params params{};
    mf_screen_grab_frame frame = nullptr;
    void* user = nullptr;
};

namespace {

void on_frame(void* context, videosurface* frame, const int*, const int*) {
    mf_screen_grab_source* s = static_cast<mf_screen_grab_source*>(context);
    s->frame(s->user, frame);
}

struct WindowSearch {
    uint32_t handle;
    bool found;
    VnDesktopWindow window;
};

void visit_window(void* context, const VnDesktopWindow* window) {
    WindowSearch* search = static_cast<WindowSearch*>(context);
    if (!search->found && window->handle == search->handle) {
        search->found = true;
        search->window = *window;
    }
}

// The rectangle the parameters name: width 0 for the whole screen. False
// when the window or monitor they name is not there.
bool target_of(const mf_screen_grab_params& p, screen_grab_inproc_x11_params* out) {
    if (p.one_window) {
        WindowSearch search{p.window, false, {}};
        if (!vn_desktop_enumerate_windows(visit_window, &search) || !search.found) return false;
        out->left = search.window.left;
        out->top = search.window.top;
        out->width = search.window.right - search.window.left;
        out->height = search.window.bottom - search.window.top;
        return out->width > 0 && out->height > 0;
    }
    if (p.one_monitor) {
        VnDesktopMonitor monitors[16];
        int count = 0;
        if (!vn_desktop_enumerate_monitors(monitors, 16, &count)) return false;
        for (int i = 0; i < count && i < 16; ++i) {
            if (monitors[i].handle != p.monitor) continue;
            out->left = monitors[i].left;
            out->top = monitors[i].top;
            out->width = monitors[i].right - monitors[i].left;
            out->height = monitors[i].bottom - monitors[i].top;
            return out->width > 0 && out->height > 0;
        }
        return false;
    }
    return true;
}

}  // namespace

mf_screen_grab_params mf_screen_grab_params_default() {
    mf_screen_grab_params p{};
    p.show_cursor = 1;
    return p;
}

mf_screen_grab_params mf_screen_grab_params_read(
    const uint8_t bytes[MF_SCREEN_GRAB_PARAMS_LENGTH]) {
    mf_screen_grab_params p{};
    p.one_window = bytes[0];
    p.one_monitor = bytes[1];
    p.use_helper = bytes[2];
    p.show_cursor = bytes[3];
    memcpy(&p.window, bytes + 4, 4);
    memcpy(&p.monitor, bytes + 8, 4);
    return p;
}

int mf_screen_grab_source_start(const mf_screen_grab_params* params, int option,
                                mf_screen_grab_frame frame, void* user,
                                mf_screen_grab_source** out) {
    *out = nullptr;
    if (!params || !frame) return SCREEN_X11_E_INVALID;
    mf_screen_grab_source* s = new (std::nothrow) mf_screen_grab_source;
    if (!s) return SCREEN_X11_E_INVALID;
    s->frame = frame;
    s->user = user;
    s->params.show_cursor = params->show_cursor != 0;
    s->params.option = option;
    if (!target_of(*params, &s->params)) {
        delete s;
        return SCREEN_X11_E_INVALID;
    }
    const int rc = screen_grab_inproc_x11_create(&s->params, s, on_frame, &s->grab);
    if (rc != 0) {
        delete s;
        return rc;
    }
    *out = s;
    return 0;
}

void mf_screen_grab_source_stop(mf_screen_grab_source* source) {
    if (!source) return;
    screen_grab_inproc_x11_destroy(source->grab);
    delete source;
}

void mf_screen_grab_source_set_params(mf_screen_grab_source*, const mf_screen_grab_params*) {}

void mf_screen_grab_source_set_option(mf_screen_grab_source* source, int option) {
    if (!source) return;
    source->params.option = option;
    screen_grab_inproc_x11_retarget(source->grab, &source->params);
}

int mf_screen_grab_source_option(const mf_screen_grab_source* source) {
    return source ? source->params.option : 0;
}
