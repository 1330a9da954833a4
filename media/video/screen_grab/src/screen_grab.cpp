// The screen-grab front end (see screen_grab.h).
#include "media/video/screen_grab/screen_grab.h"

#include <memory>
#include <new>

#include "media/media_common/media_config.h"
#include "media/video/screen_grab/screen_grab_inproc_x11.h"
#include "media/video/screen_grab/screen_grab_process.h"
#include "platform/desktop_x11/desktop_x11.h"
#include "platform/screen/screen_x11.h"

static_assert(sizeof(screen_x11_window) == sizeof(screen_grab_params::window_handle),
              "window handles are X11 ids in 32 bits");

// Each grabber remembers its own kind, so two grabbers of different kinds
// never have their calls routed to the wrong one.
struct screen_grab {
    bool helper = false;
    void* context = nullptr;
    screen_grab_callback callback = nullptr;
    screen_grab_process* process = nullptr;    // owned, helper kind
    screen_grab_inproc_x11* inproc = nullptr;  // owned, in-process kind
    screen_grab_inproc_x11_params inproc_params{};
};

namespace {

void onProcessFrame(void* context, videosurface* frame) {
    auto* g = static_cast<screen_grab*>(context);
    if (g->callback) g->callback(g->context, frame, nullptr, nullptr);
}

void onInprocFrame(void* context, videosurface* frame, const int x_moves[4], const int y_moves[4]) {
    auto* g = static_cast<screen_grab*>(context);
    if (g->callback) g->callback(g->context, frame, x_moves, y_moves);
}

screen_grab_process_params processParams(const screen_grab_params& p) {
    return {p.capture_window != 0, p.capture_monitor != 0, p.show_cursor != 0, p.window_handle,
            p.monitor_handle};
}

// The monitor a handle names: the one listed with that handle (what the
// share menu's sources carry), else the one at that XRandR index; null
// when neither is there.
const VnDesktopMonitor* monitorNamed(const VnDesktopMonitor* monitors, int count, uint32_t handle) {
    for (int i = 0; i < count; ++i)
        if (monitors[i].handle == handle) return &monitors[i];
    return handle < (uint32_t)count ? &monitors[handle] : nullptr;
}

// The in-process target: the window (followed on every turn), the monitor
// the handle names, or the whole screen. A monitor that is not there gives
// a rectangle of no height, which captures nothing.
void inprocTarget(const screen_grab_params& p, screen_grab_inproc_x11_params* out) {
    out->left = out->top = out->width = out->height = 0;
    out->window = p.capture_window ? p.window_handle : 0;
    out->show_cursor = p.show_cursor != 0;
    if (p.capture_window || !p.capture_monitor) return;
    VnDesktopMonitor monitors[8];
    int count = 0;
    const VnDesktopMonitor* named = nullptr;
    if (vn_desktop_enumerate_monitors(monitors, 8, &count))
        named = monitorNamed(monitors, count, p.monitor_handle);
    if (named) {
        const VnDesktopMonitor& m = *named;
        out->left = m.left;
        out->top = m.top;
        out->width = m.right - m.left;
        out->height = m.bottom - m.top;
    }
    if (out->width <= 0 || out->height <= 0) {
        out->width = 1;
        out->height = 0;
    }
}

}  // namespace

int screen_grab_create(void* context, const screen_grab_params* params,
                       screen_grab_callback callback, screen_grab** out) {
    if (!params || !out) return SCREEN_X11_E_INVALID;
    *out = nullptr;
    std::unique_ptr<screen_grab> g(new (std::nothrow) screen_grab);
    if (!g) return SCREEN_X11_E_INVALID;
    bool force_fallback = false;
    config_file_read_bool("force_fallback_sharing", &force_fallback);
    g->helper = params->use_helper && !force_fallback;
    g->context = context;
    g->callback = callback;
    if (g->helper) {
        const screen_grab_process_params p = processParams(*params);
        if (int rc = screen_grab_process_create(nullptr, &p, g.get(), onProcessFrame, &g->process))
            return rc;
    } else {
        inprocTarget(*params, &g->inproc_params);
        if (int rc = screen_grab_inproc_x11_create(&g->inproc_params, g.get(), onInprocFrame,
                                                   &g->inproc))
            return rc;
    }
    *out = g.release();
    return 0;
}

void screen_grab_destroy(screen_grab* g) {
    if (!g) return;
    screen_grab_process_destroy(g->process);
    screen_grab_inproc_x11_destroy(g->inproc);
    delete g;
}

void screen_grab_set_params(screen_grab* g, const screen_grab_params* params) {
    if (!g || !params) return;
    if (g->helper) {
        const screen_grab_process_params p = processParams(*params);
        screen_grab_process_set_params(g->process, &p);
        return;
    }
    inprocTarget(*params, &g->inproc_params);
    screen_grab_inproc_x11_retarget(g->inproc, &g->inproc_params);
}

void screen_grab_set_option(screen_grab* g, int option) {
    if (!g) return;
    if (g->helper) {
        screen_grab_process_set_option(g->process, option);
        return;
    }
    g->inproc_params.option = option;
    screen_grab_inproc_x11_retarget(g->inproc, &g->inproc_params);
}

void screen_grab_set_output(screen_grab* g, bool diagnostics, uint64_t owner_handle) {
    if (!g) return;
    if (g->helper) {
        screen_grab_process_set_diagnostics(g->process, diagnostics, owner_handle);
    } else {
        screen_grab_inproc_x11_set_diagnostics(g->inproc, diagnostics, owner_handle);
    }
}

bool screen_grab_uses_helper(const screen_grab* g) {
    return g && g->helper;
}
