#include "media/video/screen_grab/screen_grab_inproc_x11.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "media/video/screen_grab/screen_grab_inproc.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/screen/screen_x11.h"

namespace {

struct Target {
    screen_x11_rect rect;
    bool show_cursor;
    int option;
};

Target targetOf(const screen_grab_inproc_x11_params& p) {
    return {{p.left, p.top, p.width, p.height}, p.show_cursor, p.option};
}

}  // namespace

struct screen_grab_inproc_x11 {
    void* context = nullptr;
    screen_grab_inproc_x11_callback callback = nullptr;
    screen_x11* screen = nullptr;          // owned; used on the grab thread only after create
    screen_grab_inproc* engine = nullptr;  // owned; grab thread
    VnStdMutex lock;
    Target target VN_GUARDED_BY(lock){};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> frames{0};
    std::thread thread;
    // Grab thread only.
    std::vector<uint8_t> pixels;
    int cursor_before[2] = {0, 0};
    int cursor_after[2] = {0, 0};

    ~screen_grab_inproc_x11() {
        screen_grab_inproc_destroy(engine);
        screen_x11_close(screen);
    }
    void run();
    void captureOne(const Target& target);
    void cursorPosition(int position[2]) {
        screen_x11_cursor cursor;
        if (screen_x11_cursor_image(screen, &cursor) == 0) {
            position[0] = cursor.x;
            position[1] = cursor.y;
        }
    }
};

void screen_grab_inproc_x11::captureOne(const Target& target) {
    int screen_w = 0, screen_h = 0;
    if (screen_x11_size(screen, &screen_w, &screen_h) != 0) return;
    screen_x11_rect rect =
        target.rect.width > 0 ? target.rect : screen_x11_rect{0, 0, screen_w, screen_h};
    if (rect.height <= 0) return;
    rect.width = std::min(rect.width, 4096);
    rect.height = std::min(rect.height, 4096);
    pixels.assign(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height) * 4, 0);
    screen_x11_cursor cursor;
    const bool have_cursor = target.show_cursor && screen_x11_cursor_image(screen, &cursor) == 0;
    int before[2] = {cursor_before[0], cursor_before[1]};
    cursorPosition(before);
    screen_x11_rect copied{};
    const size_t stride = static_cast<size_t>(rect.width) * 4;
    // Parts of the rectangle off the screen stay black.
    if (screen_x11_grab(screen, &rect,
                        pixels.data() + static_cast<size_t>(std::max(0, -rect.top)) * stride +
                            static_cast<size_t>(std::max(0, -rect.left)) * 4,
                        stride, &copied) != 0)
        return;
    int after[2] = {before[0], before[1]};
    cursorPosition(after);
    screen_grab_inproc_cursor placed{};
    if (have_cursor)
        placed = {cursor.x - rect.left - cursor.xhot, cursor.y - rect.top - cursor.yhot,
                  cursor.width, cursor.height, cursor.argb.data()};
    screen_grab_inproc_frame frame{};
    if (screen_grab_inproc_convert(engine, pixels.data(), stride, rect.width, rect.height,
                                   frames.load(), have_cursor ? &placed : nullptr, &frame) != 0)
        return;
    const int x_moves[4] = {before[0] - cursor_before[0], after[0] - cursor_after[0],
                            before[0] - cursor_after[0], after[0] - cursor_before[0]};
    const int y_moves[4] = {before[1] - cursor_before[1], after[1] - cursor_after[1],
                            before[1] - cursor_after[1], after[1] - cursor_before[1]};
    cursor_before[0] = before[0], cursor_before[1] = before[1];
    cursor_after[0] = after[0], cursor_after[1] = after[1];
    videosurface* view =
        frame.width > 0 && frame.height > 0
            ? videosurface_crop_clipped(frame.surface, 0, 0, frame.width, frame.height)
            : nullptr;
    videosurface_destroy(frame.surface);
    if (!view) return;
    frames.fetch_add(1);
    if (callback) callback(context, view, x_moves, y_moves);
    videosurface_destroy(view);
}

void screen_grab_inproc_x11::run() {
    using Clock = std::chrono::steady_clock;
    float avg_us = 33000;
    while (!stop.load()) {
        Target now;
        {
            VnStdLock guard(lock);
            now = target;
        }
        const Clock::time_point start = Clock::now();
        captureOne(now);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        avg_us =
            screen_grab_inproc_average(avg_us, static_cast<uint32_t>(std::max<long long>(0, took)));
        const auto period =
            std::chrono::microseconds(screen_grab_inproc_period_us(avg_us, now.option));
        // Short steps, so that a stop is seen within 5 ms.
        while (!stop.load() && Clock::now() - start <= period)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    grab->stop.store(true);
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
