#include "media/video/screen_grab/screen_grab_inproc_x11.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/screen_grab/screen_grab_inproc.h"
#include "media/video/screen_grab/src/screen_grab_hints.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/screen/screen_x11.h"

namespace {

struct Target {
    screen_x11_rect rect;
    bool show_cursor;
    int option;
    uint32_t window;
    uint32_t own_pid;
};

Target targetOf(const screen_grab_inproc_x11_params& p) {
    return {{p.left, p.top, p.width, p.height},
            p.show_cursor,
            p.option,
            p.window,
            p.own_pid ? p.own_pid : static_cast<uint32_t>(getpid())};
}

// Captures of every grabber of the process, for the condition's rhythm.
std::atomic<uint32_t> g_captures{0};

}  // namespace

struct screen_grab_inproc_x11 {
    void* context = nullptr;
    screen_grab_inproc_x11_callback callback = nullptr;
    screen_x11* screen = nullptr;          // owned; used on the grab thread only after create
    screen_grab_inproc* engine = nullptr;  // owned; grab thread
    VnStdMutex lock;
    Target target VN_GUARDED_BY(lock){};
    std::atomic<bool> stop{false};
    VnStdMutex stop_lock;  // with stop_changed: the grab thread waits out its period
    std::condition_variable stop_changed;
    std::atomic<uint32_t> frames{0};
    std::atomic<bool> diagnostics{false};
    std::atomic<uint64_t> owner{0};
    std::thread thread;
    // Covering windows of the followed window, rebuilt every 16 frames.
    VnStdMutex occluder_lock;
    std::vector<screen_x11_rect> occluders VN_GUARDED_BY(occluder_lock);
    // Grab thread only.
    // The last copy, a mirror of the screen while mirror_valid: the screen's
    // shared image, or `pixels` where that cannot serve.
    uint8_t* mirror = nullptr;
    size_t mirror_stride = 0;
    std::vector<uint8_t> pixels;
    bool tracking_tried = false;
    bool tracking = false;  // the server reports changed areas
    bool mirror_valid = false;
    screen_x11_rect mirror_rect{};
    std::vector<screen_x11_rect> damaged;
    std::vector<uint8_t> dirty;        // per block of the capture: copied again this turn
    bool dirty_marked = false;         // dirty holds a mark (else it is all clear)
    screen_grab_inproc_frame built{};  // this turn's frame (its hint buffer kept between turns)
    screen_grab_hint_keeper hints;     // the frames' hint map while nobody else holds it
    screen_x11_cursor cursor;    // its image, fetched again when the server announces a new one
    uint32_t cursor_serial = 0;  // names cursor's image for the frame engine (0: none yet)
    int screen_size[2] = {0, 0};
    bool ask_size = true;  // after a failed turn: the screen may have changed size
    int cursor_before[2] = {0, 0};
    int cursor_after[2] = {0, 0};

    ~screen_grab_inproc_x11() {
        screen_grab_inproc_destroy(engine);
        screen_x11_close(screen);
    }
    void run();
    // woken_at: the pointer's position read as the period ended (null: read
    // it now).
    void captureOne(const Target& target, const int* woken_at);
    bool copyScreen(const screen_x11_rect& rect, int screen_w, int screen_h, bool* partial,
                    bool* none);
    bool copyWhole(const screen_x11_rect& rect, bool on_screen);
    void markDirty(const screen_x11_rect& area, int width);
    bool paintCovers(videosurface* view, const Target& target, const screen_x11_rect& rect,
                     int screen_w, int screen_h);
    void cursorPosition(int position[2]) {
        int x = 0, y = 0;
        if (screen_x11_pointer(screen, &x, &y) == 0) {
            position[0] = x;
            position[1] = y;
        }
    }
};

void screen_grab_inproc_x11::captureOne(const Target& target, const int* woken_at) {
    // The screen's size is known without a round trip (the server announces
    // changes); asked anew after a failed turn.
    const int size_rc = ask_size ? screen_x11_size(screen, &screen_size[0], &screen_size[1])
                                 : screen_x11_known_size(screen, &screen_size[0], &screen_size[1]);
    ask_size = size_rc != 0;
    if (size_rc != 0) return;
    const int screen_w = screen_size[0], screen_h = screen_size[1];
    screen_x11_rect rect =
        target.rect.width > 0 ? target.rect : screen_x11_rect{0, 0, screen_w, screen_h};
    screen_x11_rect followed{};
    if (target.window && screen_x11_window_rect(screen, target.window, &followed) == 0)
        rect = followed;
    if (rect.height <= 0) return;
    rect.width = std::min(rect.width, 4096);
    rect.height = std::min(rect.height, 4096);
    bool fetched = false;
    const bool have_cursor =
        target.show_cursor && screen_x11_cursor_shape(screen, &cursor, &fetched) == 0;
    // Each image fetched gets a number of its own: the engine compares the
    // pixels of a still cursor only when they were fetched anew.
    if (fetched && ++cursor_serial == 0) cursor_serial = 1;
    int before[2] = {cursor_before[0], cursor_before[1]};
    if (woken_at) {
        before[0] = woken_at[0];
        before[1] = woken_at[1];
    } else {
        cursorPosition(before);
    }
    bool partial = false, none = false;
    if (!copyScreen(rect, screen_w, screen_h, &partial, &none)) {
        ask_size = true;
        return;
    }
    // Nothing had changed, so nothing was copied: the moments just before
    // and just after the copy are one, and so are the positions.
    int after[2] = {before[0], before[1]};
    if (!none) cursorPosition(after);
    screen_grab_inproc_cursor placed{};
    if (have_cursor)
        placed = {before[0] - rect.left - cursor.xhot,
                  before[1] - rect.top - cursor.yhot,
                  cursor.width,
                  cursor.height,
                  cursor.argb.data(),
                  cursor_serial};
    // Where the cursor was drawn before, the frame engine reads again itself.
    screen_grab_inproc_frame& frame = built;
    frame.surface = nullptr;
    // Nothing changed: the clear dirty map need not be read either.
    const screen_grab_inproc_cursor* drawn = have_cursor ? &placed : nullptr;
    const int built_rc =
        partial && none
            ? screen_grab_inproc_convert_unchanged(engine, mirror, mirror_stride, rect.width,
                                                   rect.height, frames.load(), drawn, &frame)
            : screen_grab_inproc_convert_dirty(engine, mirror, mirror_stride, rect.width,
                                               rect.height, frames.load(), drawn,
                                               partial ? dirty.data() : nullptr, &frame);
    if (built_rc != 0) return;
    // The delivered view: the last turn's record again while nobody else
    // holds it. It shares the frame's map, which it lets go of first so that
    // the map is rewritten in place. Only the rows whose hints changed are
    // looked at (the frame record is kept from turn to turn).
    videosurface* view = screen_grab_inproc_view(engine, &frame);
    const bool separate = view && view != frame.surface;
    if (separate) videosurface_mhint_release(&view->mh);
    screen_grab_attach_hints(frame.surface, frame.hints.data(), frame.blocks_x, frame.blocks_y,
                             &hints, frame.rows_changed.data());
    if (separate) view->mh = videosurface_mhint_reference(frame.surface->mh);
    const int x_moves[4] = {before[0] - cursor_before[0], after[0] - cursor_after[0],
                            before[0] - cursor_after[0], after[0] - cursor_before[0]};
    const int y_moves[4] = {before[1] - cursor_before[1], after[1] - cursor_after[1],
                            before[1] - cursor_after[1], after[1] - cursor_before[1]};
    cursor_before[0] = before[0], cursor_before[1] = before[1];
    cursor_after[0] = after[0], cursor_after[1] = after[1];
    videosurface_destroy(frame.surface);
    if (!view) return;
    const bool obscured = paintCovers(view, target, rect, screen_w, screen_h);
    view->timestamp = media_time_90khz();
    if (callback) callback(context, view, x_moves, y_moves);
    videosurface_destroy(view);
    if (g_captures.fetch_add(1) % 8 == 7) {
        media_diagnostics_set(owner.load(), MEDIA_DIAG_SHARED_WINDOW_OBSCURED, obscured ? 2 : 0, 0,
                              obscured ? 1000 : 50);
    }
}

// Marks the blocks `area` (capture coordinates) touches.
void screen_grab_inproc_x11::markDirty(const screen_x11_rect& area, int width) {
    const int blocks_x = (width + 15) / 16;
    const int blocks_y = static_cast<int>(dirty.size()) / std::max(1, blocks_x);
    if (area.width <= 0 || area.height <= 0) return;
    const int x0 = std::max(0, area.left / 16), y0 = std::max(0, area.top / 16);
    const int x1 = std::min(blocks_x - 1, (area.left + area.width - 1) / 16);
    const int y1 = std::min(blocks_y - 1, (area.top + area.height - 1) / 16);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) dirty[static_cast<size_t>(y) * blocks_x + x] = 1;
}

// Brings the mirror up to date with the screen: only the areas the server
// reports changed when the last copy is of the same rectangle, else the
// whole rectangle (parts off the screen black). partial: dirty marks the
// blocks that may have changed (none: there are none, nothing was copied).
bool screen_grab_inproc_x11::copyScreen(const screen_x11_rect& rect, int screen_w, int screen_h,
                                        bool* partial, bool* none) {
    *partial = false;
    *none = false;
    if (!tracking_tried) {
        tracking_tried = true;
        tracking = screen_x11_track_damage(screen);
    }
    const bool on_screen = rect.left >= 0 && rect.top >= 0 && rect.left + rect.width <= screen_w &&
                           rect.top + rect.height <= screen_h;
    // Taken before the copy: what changes after it is reported next turn.
    const bool known = tracking && screen_x11_take_damage(screen, &damaged);
    const bool same = mirror_valid && on_screen && rect.left == mirror_rect.left &&
                      rect.top == mirror_rect.top && rect.width == mirror_rect.width &&
                      rect.height == mirror_rect.height;
    if (!known || !same) return copyWhole(rect, on_screen);
    std::vector<screen_x11_rect> parts;
    long long area = 0;
    for (const screen_x11_rect& d : damaged) {
        const int l = std::max(d.left, rect.left), t = std::max(d.top, rect.top);
        const int r = std::min(d.left + d.width, rect.left + rect.width);
        const int b = std::min(d.top + d.height, rect.top + rect.height);
        if (r <= l || b <= t) continue;
        parts.push_back({l, t, r - l, b - t});
        area += static_cast<long long>(r - l) * (b - t);
    }
    // A still screen's map stays clear from turn to turn.
    const size_t blocks = static_cast<size_t>((rect.width + 15) / 16) * ((rect.height + 15) / 16);
    if (dirty_marked || dirty.size() != blocks) dirty.assign(blocks, 0);
    dirty_marked = !parts.empty();
    for (const screen_x11_rect& p : parts)
        markDirty({p.left - rect.left, p.top - rect.top, p.width, p.height}, rect.width);
    // Many or large changes: one whole copy is cheaper. What changes between
    // the damage taken above and that copy is in the copy without a mark;
    // it is reported, and so marked, next turn.
    if (parts.size() > 64 || area * 4 > static_cast<long long>(rect.width) * rect.height) {
        if (!copyWhole(rect, on_screen)) return false;
        *partial = true;
        return true;
    }
    for (const screen_x11_rect& p : parts) {
        uint8_t* at = mirror + static_cast<size_t>(p.top - rect.top) * mirror_stride +
                      static_cast<size_t>(p.left - rect.left) * 4;
        if (screen_x11_grab_small(screen, &p, at, mirror_stride, nullptr) != 0) {
            mirror_valid = false;
            return false;
        }
    }
    *partial = true;
    *none = parts.empty();
    return true;
}

// Copies the whole rectangle: into the screen's shared image, read in place,
// when it lies on the screen; else into a buffer of our own.
bool screen_grab_inproc_x11::copyWhole(const screen_x11_rect& rect, bool on_screen) {
    mirror_valid = false;
    if (on_screen) {
        uint8_t* shared = nullptr;
        size_t shared_stride = 0;
        const int rc = screen_x11_grab_shared(screen, &rect, &shared, &shared_stride);
        if (rc == 0) {
            mirror = shared;
            mirror_stride = shared_stride;
            mirror_valid = true;
            mirror_rect = rect;
            return true;
        }
        if (rc != SCREEN_X11_E_SHM) return false;
    }
    const size_t stride = static_cast<size_t>(rect.width) * 4;
    const size_t bytes = stride * static_cast<size_t>(rect.height);
    // The copy overwrites every byte of a rectangle on the screen; only one
    // reaching off it needs the rest cleared (those parts stay black).
    if (on_screen) {
        pixels.resize(bytes);
    } else {
        pixels.assign(bytes, 0);
    }
    mirror = pixels.data();
    mirror_stride = stride;
    screen_x11_rect copied{};
    if (screen_x11_grab(screen, &rect,
                        pixels.data() + static_cast<size_t>(std::max(0, -rect.top)) * stride +
                            static_cast<size_t>(std::max(0, -rect.left)) * 4,
                        stride, &copied) != 0)
        return false;
    mirror_valid = on_screen;
    mirror_rect = rect;
    return true;
}

// Other processes' windows over the followed window become a checkerboard;
// parts of the capture off the screen become black. True when a window
// covered anything.
bool screen_grab_inproc_x11::paintCovers(videosurface* view, const Target& target,
                                         const screen_x11_rect& rect, int screen_w, int screen_h) {
    const uint32_t count = frames.fetch_add(1) + 1;
    bool obscured = false;
    if (target.window) {
        // The first frame rebuilds too, so a cover shows from the start.
        if (count % 16 == 0 || count == 1) {
            std::vector<screen_x11_rect> found;
            if (screen_x11_occluders(screen, target.window, target.own_pid, &found) != 0)
                found.clear();
            VnStdLock guard(occluder_lock);
            occluders.swap(found);
        }
        VnStdLock guard(occluder_lock);
        for (const screen_x11_rect& r : occluders) {
            obscured |= screen_grab_inproc_checkerboard(view, r.left - rect.left, r.top - rect.top,
                                                        r.left - rect.left + r.width,
                                                        r.top - rect.top + r.height);
        }
    } else {
        VnStdLock guard(occluder_lock);
        occluders.clear();
    }
    const int w = view->width, h = view->height;
    if (rect.left < 0) screen_grab_inproc_black(view, 0, 0, -rect.left, h);
    if (rect.top < 0) screen_grab_inproc_black(view, 0, 0, w, -rect.top);
    if (rect.left + w > screen_w) screen_grab_inproc_black(view, screen_w - rect.left, 0, w, h);
    if (rect.top + h > screen_h) screen_grab_inproc_black(view, 0, screen_h - rect.top, w, h);
    return obscured;
}

void screen_grab_inproc_x11::run() {
    using Clock = std::chrono::steady_clock;
    float avg_us = 33000;
    // Periods up to this are paced by the server, which answers the next
    // turn's first pointer read when the period has passed: one wake-up a
    // turn and, with reads asked for a batch at a time, one write to the
    // server every few turns. A turn then starts when the server reads the
    // pointer, at least a period after the previous turn's read. Longer
    // periods wait here, where a stop ends them at once (as destroy ends a
    // paced read).
    constexpr auto kLongestServerWait = std::chrono::milliseconds(100);
    bool server_waits = true;
    bool woke_with_pointer = false;
    int woken_at[2] = {0, 0};
    while (!stop.load()) {
        Target now;
        {
            VnStdLock guard(lock);
            now = target;
        }
        const Clock::time_point start = Clock::now();
        captureOne(now, woke_with_pointer ? woken_at : nullptr);
        woke_with_pointer = false;
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        avg_us =
            screen_grab_inproc_average(avg_us, static_cast<uint32_t>(std::max<long long>(0, took)));
        const uint32_t period_us = screen_grab_inproc_period_us(avg_us, now.option);
        const auto period = std::chrono::microseconds(period_us);
        if (server_waits && period <= kLongestServerWait && !stop.load()) {
            uint32_t paced_us = 0;
            const int rc =
                screen_x11_pointer_paced(screen, period_us, &woken_at[0], &woken_at[1], &paced_us);
            if (rc == SCREEN_X11_E_NO_WAIT) server_waits = false;
            woke_with_pointer = rc == 0;
            // A read asked before the period grew leaves the rest to wait here.
            if (rc == 0 && paced_us >= period_us) continue;
        }
        if (Clock::now() >= start + period) continue;
        // Waited here, the position read before is stale: the turn reads it.
        woke_with_pointer = false;
        VnStdUniqueLock hold(stop_lock);
        stop_changed.wait_until(hold.native(), start + period, [this] { return stop.load(); });
    }
}

int screen_grab_inproc_x11_create(const screen_grab_inproc_x11_params* params, void* context,
                                  screen_grab_inproc_x11_callback callback,
                                  screen_grab_inproc_x11** out) {
    if (!params || !out) return SCREEN_X11_E_INVALID;
    *out = nullptr;
    std::unique_ptr<screen_grab_inproc_x11> grab(new (std::nothrow) screen_grab_inproc_x11);
    if (!grab) return SCREEN_X11_E_INVALID;
    if (int rc = screen_x11_open(params->display, &grab->screen)) return rc;
    grab->engine = screen_grab_inproc_create();
    if (!grab->engine) return SCREEN_X11_E_INVALID;
    grab->context = context;
    grab->callback = callback;
    {
        VnStdLock guard(grab->lock);
        grab->target = targetOf(*params);
    }
    grab->cursorPosition(grab->cursor_before);
    grab->cursor_after[0] = grab->cursor_before[0];
    grab->cursor_after[1] = grab->cursor_before[1];
    try {
        grab->thread = std::thread([g = grab.get()] { g->run(); });
    } catch (...) {
        return SCREEN_X11_E_INVALID;
    }
    *out = grab.release();
    return 0;
}

void screen_grab_inproc_x11_destroy(screen_grab_inproc_x11* grab) {
    if (!grab) return;
    {
        VnStdLock hold(grab->stop_lock);
        grab->stop.store(true);
    }
    grab->stop_changed.notify_all();
    // A paced pointer read the grab thread waits for ends now.
    screen_x11_interrupt(grab->screen);
    if (grab->thread.joinable()) grab->thread.join();
    delete grab;
}

void screen_grab_inproc_x11_retarget(screen_grab_inproc_x11* grab,
                                     const screen_grab_inproc_x11_params* params) {
    if (!grab || !params) return;
    VnStdLock guard(grab->lock);
    grab->target = targetOf(*params);
}

uint32_t screen_grab_inproc_x11_frames(screen_grab_inproc_x11* grab) {
    return grab ? grab->frames.load() : 0;
}

void screen_grab_inproc_x11_set_diagnostics(screen_grab_inproc_x11* grab, bool enabled,
                                            uint64_t owner_handle) {
    if (!grab) return;
    grab->owner = owner_handle;
    grab->diagnostics = enabled;
}
