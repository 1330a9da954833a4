/*
 * Turns a client's grab request into a running screen grab and passes its surfaces to a callback.
 * A request is first checked against the live desktop: a named window or monitor must exist and
 * have an area before it reaches a grabber. The source object is the context the grabber hands
 * back with a surface, and it leads to the client's callback and user pointer. It must therefore
 * outlive the grab, so stopping ends the grab before freeing the source.
 */
#include "media/media_framework/video_misc/src/mf_video_screen_grab_source.h"

#include <cstring>
#include <new>

#include "media/video/screen_grab/screen_grab.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "platform/desktop_x11/desktop_x11.h"
#include "platform/screen/screen_x11.h"

struct mf_screen_grab_source {
    screen_grab* grab = nullptr;
    int option = 0;
    mf_screen_grab_frame frame = nullptr;
    void* user = nullptr;
};

namespace {

enum : int { max_monitors = 8 };  // the front end looks up as many

// Runs on the grab's thread and reads only frame and user, which start sets before the grab exists
// and nothing changes later, so it needs no lock.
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
    // The first match is kept. The visitor cannot end the enumeration, so found makes it ignore
    // the windows that follow.
    if (!search->found && window->handle == search->handle) {
        search->found = true;
        search->window = *window;
    }
}

// The grabbers' parameters for the client's: the monitor handle becomes the
// monitor's place in the desktop's list. False when the window or monitor
// named is not there (the grab then shares nothing rather than more than
// the user chose).
bool target_of(const mf_screen_grab_params& p, screen_grab_params* out) {
    *out = screen_grab_params{p.one_window ? uint8_t{1} : uint8_t{0},
                              p.one_monitor ? uint8_t{1} : uint8_t{0},
                              p.use_helper ? uint8_t{1} : uint8_t{0},
                              p.show_cursor ? uint8_t{1} : uint8_t{0},
                              p.window,
                              0};
    // Tested first, so with both flags set the monitor handle is not looked up.
    if (p.one_window) {
        WindowSearch search{p.window, false, {}};
        if (!vn_desktop_enumerate_windows(visit_window, &search) || !search.found) return false;
        // A window without an area is refused too: left 100 and right 100 gives false.
        return search.window.right > search.window.left && search.window.bottom > search.window.top;
    }
    if (p.one_monitor) {
        VnDesktopMonitor monitors[max_monitors];
        int count = 0;
        if (!vn_desktop_enumerate_monitors(monitors, max_monitors, &count)) return false;
        for (int i = 0; i < count && i < max_monitors; ++i) {
            if (monitors[i].handle != p.monitor) continue;
            // A position, not a handle: a match on the third entry stores 2.
            out->monitor_handle = static_cast<uint32_t>(i);
            return monitors[i].right > monitors[i].left && monitors[i].bottom > monitors[i].top;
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
    // memcpy because the byte array need not be aligned for a uint32_t. On a little-endian machine
    // bytes 01 00 00 02 give window 0x02000001.
    memcpy(&p.window, bytes + 4, 4);
    memcpy(&p.monitor, bytes + 8, 4);
    return p;
}

int mf_screen_grab_source_start(const mf_screen_grab_params* params, int option,
                                mf_screen_grab_frame frame, void* user,
                                mf_screen_grab_source** out) {
    *out = nullptr;
    if (!params || !frame) return SCREEN_X11_E_INVALID;
    screen_grab_params target{};
    if (!target_of(*params, &target)) return SCREEN_X11_E_INVALID;
    mf_screen_grab_source* s = new (std::nothrow) mf_screen_grab_source;
    if (!s) return SCREEN_X11_E_INVALID;
    // Set before screen_grab_create, since on_frame may need them as soon as the grab's thread
    // runs.
    s->frame = frame;
    s->user = user;
    s->option = option;
    const int rc = screen_grab_create(s, &target, on_frame, &s->grab);
    if (rc != 0) {
        delete s;
        return rc;
    }
    screen_grab_set_option(s->grab, option);
    *out = s;
    return 0;
}

void mf_screen_grab_source_stop(mf_screen_grab_source* source) {
    if (!source) return;
    screen_grab_destroy(source->grab);
    delete source;
}

int mf_screen_grab_source_set_params(mf_screen_grab_source* source,
                                     const mf_screen_grab_params* params) {
    if (!source || !params) return SCREEN_X11_E_INVALID;
    // An in-process grab answers 0 before the lookup, so that result does not tell whether the
    // named window or monitor exists.
    if (!screen_grab_uses_helper(source->grab)) return 0;
    screen_grab_params target{};
    if (!target_of(*params, &target)) return SCREEN_X11_E_INVALID;
    screen_grab_set_params(source->grab, &target);
    return 0;
}

void mf_screen_grab_source_set_option(mf_screen_grab_source* source, int option) {
    if (!source) return;
    source->option = option;
    screen_grab_set_option(source->grab, option);
}

int mf_screen_grab_source_option(const mf_screen_grab_source* source) {
    return source ? source->option : 0;
}

void mf_screen_grab_source_set_output(mf_screen_grab_source* source, bool diagnostics,
                                      uint64_t owner_handle) {
    if (source) screen_grab_set_output(source->grab, diagnostics, owner_handle);
}

bool mf_screen_grab_source_uses_helper(const mf_screen_grab_source* source) {
    return source && screen_grab_uses_helper(source->grab);
}

const char* mf_screen_grab_source_error_text(int code) {
    // Codes from SCREEN_GRAB_E_BLOCK up to SCREEN_GRAB_E_SIZE, both included, have their texts in
    // the front end; other codes go to the X11 grabber's table.
    if (code <= SCREEN_GRAB_E_SIZE && code >= SCREEN_GRAB_E_BLOCK) {
        return screen_grab_error_text(code);
    }
    return screen_x11_error_text(code);
}
