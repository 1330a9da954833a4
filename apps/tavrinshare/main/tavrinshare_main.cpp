// tavrinshare --block NAME ID: the screen-grab helper program. It maps the
// block the main program made (NAME), checks that the block holds ID (the
// last argument, hexadecimal), then every 20 ms copies the screen, one
// monitor or one window (its own picture, through the Composite extension,
// so that windows over it do not show; else its rectangle of the screen)
// of the X display into the block as
// YUV 4:2:0 with a change map, until the main program says stop, changes
// the identifier or falls silent for more than 5 s. Exit code 0 on every
// path; its lines go to standard output, each beginning "tavrinshare: ".
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "apps/tavrinshare/grab_app.h"
#include "apps/tavrinshare/grab_convert.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "platform/desktop_x11/desktop_x11.h"
#include "platform/ipc/shared_block.h"
#include "platform/screen/screen_x11.h"

namespace {

constexpr int kMaxMonitors = 8;
constexpr size_t kMaxExclusions = 32;
constexpr char kBlockPrefix[] = "/tavrin-grab-";

struct Monitor {
    uint32_t handle;
    screen_x11_rect rect;
};

struct Helper {
    ipc_shared_block block{};
    screen_x11* screen = nullptr;
    grab_app_state state;
    grab_frame_store store;
    Monitor monitors[kMaxMonitors]{};
    int monitor_count = 0;
    bool show_cursor = false;
    std::vector<uint8_t> copy;                  // where the screen shares no memory with us
    std::vector<screen_x11_rect> main_windows;  // room kept between ticks
};

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Only a block of ours: the name the main program makes, and the open
// checks owner, mode 0600 and the exact size.
bool mapBlock(int argc, char** argv, ipc_shared_block* block) {
    if (argc < 3 || std::strcmp(argv[1], "--block") != 0) return false;
    const char* name = argv[2];
    if (std::strncmp(name, kBlockPrefix, sizeof kBlockPrefix - 1) != 0 ||
        std::strchr(name + 1, '/') || std::strlen(name) > 255) {
        return false;
    }
    return ipc_shared_block_open(name, SCREEN_GRAB_BLOCK_SIZE, block);
}

// The main program names a monitor by its place in the display's XRandR
// listing, the same listing as here.
void listMonitors(Helper* h) {
    VnDesktopMonitor found[kMaxMonitors];
    int count = 0;
    if (!vn_desktop_enumerate_monitors(found, kMaxMonitors, &count)) return;
    for (int i = 0; i < count && i < kMaxMonitors; ++i) {
        h->monitors[h->monitor_count++] =
            Monitor{(uint32_t)i,
                    screen_x11_rect{found[i].left, found[i].top, found[i].right - found[i].left,
                                    found[i].bottom - found[i].top}};
    }
}

// The rectangle to capture, or false (with a line) when the window is gone.
bool captureRect(Helper* h, screen_x11_rect* rect) {
    int width = 0, height = 0;
    if (screen_x11_size(h->screen, &width, &height) != 0) return false;
    *rect = screen_x11_rect{0, 0, width, height};
    if (grab_app_block_wants_window(h->block.data)) {
        if (screen_x11_window_rect(h->screen, h->state.window, rect) != 0) {
            std::printf("tavrinshare: window rect failure in grab app window=0x%x\n",
                        h->state.window);
            return false;
        }
    }
    if (h->state.capture_monitor) {
        for (int i = 0; i < h->monitor_count; ++i) {
            if (h->monitors[i].handle == h->state.monitor) {
                *rect = h->monitors[i].rect;
                break;
            }
        }
    }
    // What lies off the screen cannot be copied.
    int right = std::min(rect->left + rect->width, width);
    int bottom = std::min(rect->top + rect->height, height);
    rect->left = std::max(rect->left, 0);
    rect->top = std::max(rect->top, 0);
    rect->width = std::max(0, right - rect->left);
    rect->height = std::max(0, bottom - rect->top);
    return true;
}

// Draws the cursor image over the picture (straight alpha).
void drawCursor(Helper* h, const screen_x11_rect& rect, uint8_t* pixels, size_t stride) {
    screen_x11_cursor cursor;
    if (screen_x11_cursor_image(h->screen, &cursor) != 0) return;
    const int left = cursor.x - cursor.xhot - rect.left, top = cursor.y - cursor.yhot - rect.top;
    for (int cy = std::max(0, -top); cy < cursor.height && top + cy < rect.height; ++cy) {
        uint8_t* row = pixels + (size_t)(top + cy) * stride;
        for (int cx = std::max(0, -left); cx < cursor.width && left + cx < rect.width; ++cx) {
            uint32_t argb = cursor.argb[(size_t)cy * cursor.width + cx];
            uint32_t a = argb >> 24;
            uint8_t* px = row + 4 * (size_t)(left + cx);
            for (int c = 0; c < 3; ++c) {
                uint32_t src = (argb >> (8 * c)) & 0xff;
                px[c] = (uint8_t)((src * a + px[c] * (255 - a) + 127) / 255);
            }
        }
    }
}

// In screen and monitor capture the main program's own windows are kept
// out of the picture: each becomes a grey checkerboard of 8-pixel squares
// (luma 144 and 112), as the in-process grabber paints what it must not
// show. At most 32 windows, top of the stack first.
void paintOutMainWindows(Helper* h, const screen_x11_rect& rect, uint8_t* pixels, size_t stride) {
    std::vector<screen_x11_rect>& windows = h->main_windows;
    if (screen_x11_process_windows(h->screen, h->state.main_pid, kMaxExclusions, &windows) != 0)
        return;
    for (const screen_x11_rect& w : windows) {
        const int left = std::max(w.left - rect.left, 0);
        const int top = std::max(w.top - rect.top, 0);
        const int right = std::min(w.left + w.width - rect.left, rect.width);
        const int bottom = std::min(w.top + w.height - rect.top, rect.height);
        for (int y = top; y < bottom; ++y) {
            uint8_t* row = pixels + (size_t)y * stride;
            for (int x = left; x < right; ++x) {
                const uint8_t grey = ((x >> 3) + (y >> 3)) & 1 ? 113 : 150;
                std::memset(row + 4 * (size_t)x, grey, 3);
            }
        }
    }
}

// The window's own picture, windows over it left out; SCREEN_X11_E_NO_COMPOSITE
// when the server cannot keep it.
int copyWindow(Helper* h, const screen_x11_rect& rect, uint8_t** pixels, size_t* stride) {
    *stride = 4 * (size_t)rect.width;
    h->copy.resize(*stride * (size_t)rect.height);
    *pixels = h->copy.data();
    return screen_x11_grab_window(h->screen, h->state.window, &rect, *pixels, *stride);
}

void capture(Helper* h) {
    screen_x11_rect rect{};
    if (!captureRect(h, &rect)) return;
    grab_picture picture{nullptr, rect.width, rect.height, 0};
    uint8_t* pixels = nullptr;
    size_t stride = 0;
    if (rect.width > 0 && rect.height > 0) {
        const bool window = grab_app_block_wants_window(h->block.data);
        int code = window ? copyWindow(h, rect, &pixels, &stride) : SCREEN_X11_E_NO_COMPOSITE;
        if (code == SCREEN_X11_E_NO_COMPOSITE)
            code = screen_x11_grab_shared(h->screen, &rect, &pixels, &stride);
        if (code == SCREEN_X11_E_SHM) {
            stride = 4 * (size_t)rect.width;
            h->copy.resize(stride * (size_t)rect.height);
            pixels = h->copy.data();
            screen_x11_rect copied{};
            code = screen_x11_grab(h->screen, &rect, pixels, stride, &copied);
            if (code == 0 && (copied.width != rect.width || copied.height != rect.height))
                code = SCREEN_X11_E_EMPTY;
        }
        if (code != 0) {
            std::printf("tavrinshare: screen copy failed (%s)\n", screen_x11_error_text(code));
            return;
        }
        if (!window) paintOutMainWindows(h, rect, pixels, stride);
        if (h->show_cursor) drawCursor(h, rect, pixels, stride);
        picture.pixels = pixels;
        picture.stride = stride;
    }
    grab_frame_write(h->block.data, &h->store, &picture, rect.width, rect.height);
}

// The 20 ms tick on a timer of the kernel's, until a tick says leave.
void run(Helper* h) {
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) {
        std::printf("tavrinshare: timer failed\n");
        grab_app_mark_failed(h->block.data);
        return;
    }
    itimerspec period{};
    period.it_interval.tv_nsec = 20000000;
    period.it_value.tv_nsec = 20000000;
    timerfd_settime(timer, 0, &period, nullptr);
    for (;;) {
        pollfd wait{timer, POLLIN, 0};
        if (poll(&wait, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        uint64_t expirations = 0;
        if (read(timer, &expirations, sizeof expirations) < 0 && errno != EAGAIN) break;
        grab_app_step step = grab_app_tick(&h->state, h->block.data, nowNs(), stdout);
        std::fflush(stdout);
        if (step == GRAB_APP_EXIT) break;
        if (step == GRAB_APP_CAPTURE) capture(h);
        std::fflush(stdout);
    }
    close(timer);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("tavrinshare: Hello from app\n");
    bool sse2 = false, ssse3 = false;
    grab_convert_path path = grab_convert_best_path(&sse2, &ssse3);
    std::printf("tavrinshare: has sse2 %d has ssse3 %d \n", sse2 ? 1 : 0, ssse3 ? 1 : 0);
    static Helper h;
    if (!mapBlock(argc, argv, &h.block)) {
        std::printf("tavrinshare: bad block\n");
        return 0;
    }
    uint8_t* block = h.block.data;
    const bool display = screen_x11_open(nullptr, &h.screen) == 0;
    if (!display) {
        std::printf("tavrinshare: MagInitialize failed\n");
        grab_app_mark_failed(block);
    } else {
        listMonitors(&h);
    }
    const uint32_t own_id = grab_app_parse_id(argv[argc - 1]);
    uint32_t block_id = 0;
    std::memcpy(&block_id, block + SCREEN_GRAB_BLOCK_SHARED_ID, sizeof block_id);
    if (own_id != block_id) {
        std::printf("tavrinshare: initial shared id failure %x %x\n", own_id, block_id);
        return 0;
    }
    std::printf("tavrinshare: initial shared id ok %x %x\n", own_id, block_id);
    grab_app_start(&h.state, block, own_id, nowNs());
    if (!display) {
        std::printf("tavrinshare: Host window create failed\n");
        grab_app_mark_failed(block);
        return 0;
    }
    h.show_cursor = block[GRAB_APP_SHOW_CURSOR] != 0;
    grab_frame_store_init(&h.store, path);
    h.main_windows.reserve(kMaxExclusions);
    run(&h);
    screen_x11_close(h.screen);
    ipc_shared_block_close(&h.block);
    return 0;
}
