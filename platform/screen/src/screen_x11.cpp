#include "platform/screen/screen_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/sync.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/screen/src/screen_x11_events.h"
#include "platform/x11_connection/x11_connection.h"

namespace {

// Xlib reports protocol errors through one process-wide handler whose default
// ends the process. Calls that the server may refuse run inside an ErrorTrap,
// which swaps in a handler that only records the error and syncs on leaving.
std::atomic<int> g_trapped_error{0};

int recordError(Display*, XErrorEvent* event) {
    g_trapped_error.store(event->error_code ? event->error_code : 1);
    return 0;
}

class ErrorTrap {
public:
    // `settle` first waits for the answers to every earlier request, so
    // that their errors reach the handler before this trap's. Without it an
    // earlier request's late error counts as this trap's.
    explicit ErrorTrap(Display* display, bool settle = true) : m_display(display) {
        if (settle) XSync(m_display, False);
        g_trapped_error.store(0);
        m_previous = XSetErrorHandler(recordError);
    }
    ~ErrorTrap() { XSetErrorHandler(m_previous); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // True when the server refused anything since the trap was set.
    bool failed() {
        XSync(m_display, False);
        return g_trapped_error.load() != 0;
    }
    // The same right after a request whose reply has come: the server
    // answers in order, so every error of the requests before it has been
    // read already and no further round trip is needed.
    bool failedBeforeReply() const { return g_trapped_error.load() != 0; }

private:
    Display* m_display;
    XErrorHandler m_previous = nullptr;
};

}  // namespace

struct screen_x11 {
    std::string display_name;  // as given to open (empty: $DISPLAY)
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool use_shm = false;
    bool has_xfixes = false;
    bool has_composite = false;  // 0.2 or later: windows' pixmaps can be named
    Window redirected = 0;       // the window whose picture we keep off the screen
    bool cursor_events = false;  // the server tells us when the cursor's image changes
    bool cursor_changed = true;  // since the last fetch of the image
    XImage* image = nullptr;     // shared-memory image, owned; sized to the last grab
    // The root window's size as last asked, and when: copies clip to it
    // while it is under a second old (a refused copy makes them ask again),
    // or, once the event connection follows its changes, until it is
    // announced changed.
    int known_width = 0;
    int known_height = 0;
    std::chrono::steady_clock::time_point size_asked{};
    bool size_known = false;
    bool size_followed = false;  // asked after the event connection opened
    XShmSegmentInfo shm{};
    bool shm_attached = false;
    // Damage tracking of the root window, once asked for: made on the event
    // connection (whose announcements it gets), fetched on this one. It
    // ends with the event connection.
    Damage damage = 0;
    // The server announced damage since the last fetch. It announces only
    // the step from no damage to some, and a fetch empties the damage, so
    // without an announcement there is nothing to fetch.
    bool damage_announced = true;
    XserverRegion damage_parts = 0;  // receives the damage at each fetch
    // The server's millisecond clock (SYNC's SERVERTIME counter), which
    // paces pointer reads; 0 when it has none.
    bool sync_tried = false;
    XSyncCounter server_time = 0;
    ScreenEvents events;  // the second connection: events and paced reads

    ~screen_x11() {
        endRedirect();
        if (damage_parts) XFixesDestroyRegion(display, damage_parts);
        dropImage();
        vn_x11_close_display(display);
    }
    void dropImage() {
        if (shm_attached) XShmDetach(display, &shm);
        shm_attached = false;
        if (image) {
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
        }
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
        shm = XShmSegmentInfo{};
    }
    int makeImage(int width, int height);
    void endRedirect();
};

// The window may be gone: its redirection ended with it.
void screen_x11::endRedirect() {
    if (!redirected) return;
    ErrorTrap trap(display);
    XCompositeUnredirectWindow(display, redirected, CompositeRedirectAutomatic);
    trap.failed();
    redirected = 0;
}

int screen_x11::makeImage(int width, int height) {
    if (image && image->width == width && image->height == height) return 0;
    dropImage();
    image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return SCREEN_X11_E_SHM;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        dropImage();
        return SCREEN_X11_E_SHM;
    }
    shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    image->data = shm.shmaddr;
    shm.readOnly = False;
    bool refused = true;
    if (shm.shmaddr != reinterpret_cast<char*>(-1)) {
        ErrorTrap trap(display);
        shm_attached = XShmAttach(display, &shm) != 0;
        refused = trap.failed() || !shm_attached;
    }
    // Once both ends are attached the segment need not keep its id: marking
    // it removed now means no segment outlives a crash.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (refused) {
        dropImage();
        return SCREEN_X11_E_SHM;
    }
    return 0;
}

const char* screen_x11_error_text(int code) {
    switch (code) {
        case SCREEN_X11_E_INVALID:
            return "invalid argument";
        case SCREEN_X11_E_DISPLAY:
            return "cannot open the X display";
        case SCREEN_X11_E_FORMAT:
            return "root window is not 24/32-bit TrueColor";
        case SCREEN_X11_E_SHM:
            return "shared-memory image set-up failed";
        case SCREEN_X11_E_GRAB:
            return "the X server refused the screen copy";
        case SCREEN_X11_E_EMPTY:
            return "rectangle lies outside the screen";
        case SCREEN_X11_E_NO_CURSOR:
            return "no cursor image";
        case SCREEN_X11_E_NO_WAIT:
            return "the X server cannot wait for us (no SYNC extension)";
        case SCREEN_X11_E_FOCUS:
            return "the window could not be given the keyboard focus";
        case SCREEN_X11_E_NO_COMPOSITE:
            return "the X server cannot keep a window's picture (no Composite extension)";
        default:
            return "unknown screen error";
    }
}

int screen_x11_open(const char* display_name, screen_x11** out) {
    if (!out) return SCREEN_X11_E_INVALID;
    *out = nullptr;
    std::unique_ptr<screen_x11> s(new (std::nothrow) screen_x11);
    if (!s) return SCREEN_X11_E_INVALID;
    if (display_name) s->display_name = display_name;
    s->display = vn_x11_open_display(display_name);
    if (!s->display) return SCREEN_X11_E_DISPLAY;
    const int screen = DefaultScreen(s->display);
    s->root = RootWindow(s->display, screen);
    s->visual = DefaultVisual(s->display, screen);
    s->depth = DefaultDepth(s->display, screen);
    if ((s->depth != 24 && s->depth != 32) || s->visual->red_mask != 0xff0000 ||
        s->visual->green_mask != 0xff00 || s->visual->blue_mask != 0xff)
        return SCREEN_X11_E_FORMAT;
    s->use_shm = XShmQueryExtension(s->display) != 0;
    int event_base = 0, error_base = 0;
    s->has_xfixes = XFixesQueryExtension(s->display, &event_base, &error_base) != 0;
    int composite_major = 0, composite_minor = 0;
    s->has_composite = XCompositeQueryExtension(s->display, &event_base, &error_base) &&
                       XCompositeQueryVersion(s->display, &composite_major, &composite_minor) &&
                       (composite_major > 0 || composite_minor >= 2);
    *out = s.release();
    return 0;
}

void screen_x11_close(screen_x11* screen) {
    delete screen;
}

int screen_x11_size(screen_x11* screen, int* width, int* height) {
    if (!screen || !width || !height) return SCREEN_X11_E_INVALID;
    // Changes after an answer asked once the event connection was there are
    // announced on it.
    const bool followed = screen->events.opened();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(screen->display, screen->root, &attributes)) return SCREEN_X11_E_GRAB;
    screen->size_followed = followed;
    *width = attributes.width;
    *height = attributes.height;
    screen->known_width = attributes.width;
    screen->known_height = attributes.height;
    screen->size_asked = std::chrono::steady_clock::now();
    screen->size_known = true;
    return 0;
}

static void drainEvents(screen_x11* screen);

int screen_x11_known_size(screen_x11* screen, int* width, int* height) {
    if (!screen || !width || !height) return SCREEN_X11_E_INVALID;
    drainEvents(screen);
    if (screen->size_known &&
        (screen->size_followed ||
         std::chrono::steady_clock::now() - screen->size_asked < std::chrono::seconds(1))) {
        *width = screen->known_width;
        *height = screen->known_height;
        return 0;
    }
    return screen_x11_size(screen, width, height);
}

namespace {

int clipSize(screen_x11* screen, int* width, int* height) {
    return screen_x11_known_size(screen, width, height);
}

// `rect` clipped to the screen, or SCREEN_X11_E_EMPTY.
int clipToScreen(screen_x11* screen, const screen_x11_rect* rect, screen_x11_rect* clipped) {
    int screen_width = 0, screen_height = 0;
    if (int rc = clipSize(screen, &screen_width, &screen_height)) return rc;
    const int left = std::max(rect->left, 0);
    const int top = std::max(rect->top, 0);
    const int right = static_cast<int>(
        std::min<long long>(static_cast<long long>(rect->left) + rect->width, screen_width));
    const int bottom = static_cast<int>(
        std::min<long long>(static_cast<long long>(rect->top) + rect->height, screen_height));
    if (right <= left || bottom <= top) return SCREEN_X11_E_EMPTY;
    *clipped = {left, top, right - left, bottom - top};
    return 0;
}

// Copies `clipped` into the shared-memory image. Both requests answer, so
// their errors have come by the time the answer has: no extra round trip.
int shmCopy(screen_x11* screen, const screen_x11_rect& clipped) {
    if (screen->makeImage(clipped.width, clipped.height) != 0) {
        screen->use_shm = false;  // a remote server: plain copies from now on
        return SCREEN_X11_E_SHM;
    }
    ErrorTrap trap(screen->display, false);
    const bool ok = XShmGetImage(screen->display, screen->root, screen->image, clipped.left,
                                 clipped.top, AllPlanes) != 0;
    if (trap.failedBeforeReply() || !ok) {
        screen->size_known = false;  // perhaps the screen shrank
        return SCREEN_X11_E_GRAB;
    }
    if (screen->image->bits_per_pixel != 32) return SCREEN_X11_E_FORMAT;
    return 0;
}

}  // namespace

static void copyRows(const XImage* image, uint8_t* out, size_t stride) {
    const size_t row_bytes = static_cast<size_t>(image->width) * 4;
    for (int row = 0; row < image->height; ++row)
        std::memcpy(
            out + static_cast<size_t>(row) * stride,
            image->data + static_cast<size_t>(row) * static_cast<size_t>(image->bytes_per_line),
            row_bytes);
}

static int grab(screen_x11* screen, const screen_x11_rect* rect, uint8_t* out, size_t stride,
                screen_x11_rect* copied, bool plain) {
    if (!screen || !rect || !out || rect->width <= 0 || rect->height <= 0)
        return SCREEN_X11_E_INVALID;
    screen_x11_rect clipped{};
    if (int rc = clipToScreen(screen, rect, &clipped)) return rc;
    if (stride < static_cast<size_t>(clipped.width) * 4) return SCREEN_X11_E_INVALID;
    int rc = SCREEN_X11_E_SHM;
    if (!plain && screen->use_shm) rc = shmCopy(screen, clipped);
    if (rc == 0) {
        copyRows(screen->image, out, stride);
    } else if (rc != SCREEN_X11_E_SHM) {
        return rc;
    } else {
        ErrorTrap trap(screen->display, false);
        XImage* image = XGetImage(screen->display, screen->root, clipped.left, clipped.top,
                                  static_cast<unsigned>(clipped.width),
                                  static_cast<unsigned>(clipped.height), AllPlanes, ZPixmap);
        const bool refused = trap.failedBeforeReply();
        if (!image || refused) {
            if (image) XDestroyImage(image);
            screen->size_known = false;
            return SCREEN_X11_E_GRAB;
        }
        const bool usable = image->bits_per_pixel == 32;
        if (usable) copyRows(image, out, stride);
        XDestroyImage(image);
        if (!usable) return SCREEN_X11_E_FORMAT;
    }
    if (copied) *copied = clipped;
    return 0;
}

int screen_x11_grab(screen_x11* screen, const screen_x11_rect* rect, uint8_t* out, size_t stride,
                    screen_x11_rect* copied) {
    return grab(screen, rect, out, stride, copied, false);
}

int screen_x11_grab_small(screen_x11* screen, const screen_x11_rect* rect, uint8_t* out,
                          size_t stride, screen_x11_rect* copied) {
    return grab(screen, rect, out, stride, copied, true);
}

int screen_x11_grab_shared(screen_x11* screen, const screen_x11_rect* rect, uint8_t** pixels,
                           size_t* stride) {
    if (!screen || !rect || !pixels || !stride || rect->width <= 0 || rect->height <= 0)
        return SCREEN_X11_E_INVALID;
    *pixels = nullptr;
    *stride = 0;
    if (!screen->use_shm) return SCREEN_X11_E_SHM;
    screen_x11_rect clipped{};
    if (int rc = clipToScreen(screen, rect, &clipped)) return rc;
    if (clipped.left != rect->left || clipped.top != rect->top || clipped.width != rect->width ||
        clipped.height != rect->height)
        return SCREEN_X11_E_EMPTY;
    if (int rc = shmCopy(screen, clipped)) return rc;
    *pixels = reinterpret_cast<uint8_t*>(screen->image->data);
    *stride = static_cast<size_t>(screen->image->bytes_per_line);
    return 0;
}

int screen_x11_cursor_image(screen_x11* screen, screen_x11_cursor* out) {
    if (!screen || !out) return SCREEN_X11_E_INVALID;
    if (!screen->has_xfixes) return SCREEN_X11_E_NO_CURSOR;
    XFixesCursorImage* image = XFixesGetCursorImage(screen->display);
    if (!image) return SCREEN_X11_E_NO_CURSOR;
    const int width = image->width, height = image->height;
    if (width < 1 || width > 256 || height < 1 || height > 256) {
        XFree(image);
        return SCREEN_X11_E_NO_CURSOR;
    }
    out->x = image->x;
    out->y = image->y;
    out->xhot = image->xhot;
    out->yhot = image->yhot;
    out->width = width;
    out->height = height;
    out->argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The server hands premultiplied ARGB, one pixel per unsigned long.
    for (size_t i = 0; i < out->argb.size(); ++i) {
        const uint32_t p = static_cast<uint32_t>(image->pixels[i]);
        const uint32_t a = p >> 24;
        uint32_t straight = p;
        if (a != 0 && a != 255) {
            auto unmul = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
            straight = (a << 24) | (unmul((p >> 16) & 0xff) << 16) | (unmul((p >> 8) & 0xff) << 8) |
                       unmul(p & 0xff);
        }
        out->argb[i] = straight;
    }
    XFree(image);
    return 0;
}

// Takes the events that have come on the event connection: damage events
// only say "more came" (the region says where); a cursor notification is
// remembered. Each paced read brings the events sent before it: within a
// millisecond of one, those are taken without reading the connection again,
// and what came since is seen next time.
static void drainEvents(screen_x11* screen) {
    screen->events.drain(&screen->damage_announced, &screen->cursor_changed, &screen->known_width,
                         &screen->known_height);
}

int screen_x11_cursor_shape(screen_x11* screen, screen_x11_cursor* cursor, bool* fetched) {
    if (fetched) *fetched = false;
    if (!screen || !cursor) return SCREEN_X11_E_INVALID;
    if (!screen->has_xfixes) return SCREEN_X11_E_NO_CURSOR;
    // Without notifications (no event connection) the image is fetched on
    // every call.
    if (!screen->cursor_events) {
        const char* name = screen->display_name.empty() ? nullptr : screen->display_name.c_str();
        screen->cursor_events = screen->events.open(name) && screen->events.followCursor();
        screen->cursor_changed = true;
    }
    drainEvents(screen);
    if (screen->cursor_events && !screen->cursor_changed && !cursor->argb.empty()) return 0;
    // Taken as seen before the fetch: a change during it is fetched next time.
    screen->cursor_changed = false;
    const int rc = screen_x11_cursor_image(screen, cursor);
    if (rc != 0) {
        screen->cursor_changed = true;
        cursor->argb.clear();
        return rc;
    }
    if (fetched) *fetched = true;
    return 0;
}

static_assert(sizeof(screen_x11_window) == 4, "window handles stay 32-bit");

namespace {

// The child of the root that holds `window` (itself when it is one), or 0.
Window topLevelOf(Display* display, Window root, Window window) {
    for (int depth = 0; depth < 64 && window; ++depth) {
        Window found_root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &found_root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return 0;
}

// The _NET_WM_PID of a window or, for a window manager's frame, of the
// client inside it; 0 when none names a process.
uint32_t processOf(Display* display, Window window, Atom pid_atom, int depth = 0) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    uint32_t pid = 0;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data && format == 32 && items == 1) {
        pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    if (pid || depth > 0) return pid;
    Window found_root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &found_root, &parent, &children, &count) && children) {
        for (unsigned i = 0; i < count && !pid; ++i)
            pid = processOf(display, children[i], pid_atom, depth + 1);
        XFree(children);
    }
    return pid;
}

bool rootRect(Display* display, Window root, Window window, screen_x11_rect* out) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0)
        return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return false;
    *out = {x, y, attributes.width, attributes.height};
    return true;
}

}  // namespace

int screen_x11_window_rect(screen_x11* screen, screen_x11_window window, screen_x11_rect* out) {
    if (!screen || !out || !window) return SCREEN_X11_E_INVALID;
    ErrorTrap trap(screen->display);
    screen_x11_rect rect{};
    const bool ok = rootRect(screen->display, screen->root, window, &rect);
    if (trap.failed() || !ok) return SCREEN_X11_E_EMPTY;
    *out = rect;
    return 0;
}

namespace {

// The window's picture from its Composite pixmap, read from (x, y) of the
// pixmap; the trap covers the naming, the read and the freeing.
int copyWindowPixmap(screen_x11* screen, Window window, int x, int y, const screen_x11_rect& rect,
                     uint8_t* out, size_t stride) {
    Display* display = screen->display;
    ErrorTrap trap(display);
    if (screen->redirected != window) {
        screen->endRedirect();
        XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
        screen->redirected = window;
    }
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
    XImage* image = XGetImage(display, pixmap, x, y, static_cast<unsigned>(rect.width),
                              static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    XFreePixmap(display, pixmap);
    const bool refused = trap.failed();
    int rc = 0;
    if (!image || refused) {
        rc = SCREEN_X11_E_EMPTY;
    } else if (image->bits_per_pixel != 32 || image->width != rect.width ||
               image->height != rect.height) {
        rc = SCREEN_X11_E_FORMAT;
    } else {
        copyRows(image, out, stride);
    }
    if (image) XDestroyImage(image);
    return rc;
}

}  // namespace

int screen_x11_grab_window(screen_x11* screen, screen_x11_window window,
                           const screen_x11_rect* rect, uint8_t* out, size_t stride) {
    if (!screen || !window || !rect || !out || rect->width <= 0 || rect->height <= 0 ||
        stride < static_cast<size_t>(rect->width) * 4)
        return SCREEN_X11_E_INVALID;
    if (!screen->has_composite) return SCREEN_X11_E_NO_COMPOSITE;
    XWindowAttributes attributes{};
    int left = 0, top = 0;
    {
        ErrorTrap trap(screen->display);
        Window child = 0;
        const bool ok =
            XGetWindowAttributes(screen->display, window, &attributes) &&
            XTranslateCoordinates(screen->display, window, screen->root, 0, 0, &left, &top, &child);
        if (trap.failed() || !ok) return SCREEN_X11_E_EMPTY;
    }
    if (attributes.map_state != IsViewable) return SCREEN_X11_E_EMPTY;
    // The pixmap holds the border too: the inside starts at (border, border).
    const int x = rect->left - left, y = rect->top - top;
    if (x < 0 || y < 0 || x + rect->width > attributes.width ||
        y + rect->height > attributes.height)
        return SCREEN_X11_E_EMPTY;
    return copyWindowPixmap(screen, static_cast<Window>(window), x + attributes.border_width,
                            y + attributes.border_width, *rect, out, stride);
}

int screen_x11_occluders(screen_x11* screen, screen_x11_window window, uint32_t own_pid,
                         std::vector<screen_x11_rect>* out) {
    if (!screen || !out || !window) return SCREEN_X11_E_INVALID;
    out->clear();
    Display* display = screen->display;
    ErrorTrap trap(display);
    const Window top = topLevelOf(display, screen->root, window);
    Window found_root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!top || !XQueryTree(display, screen->root, &found_root, &parent, &children, &count)) {
        trap.failed();
        return SCREEN_X11_E_EMPTY;
    }
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    // Children come bottom first: walk down from the top to the shared window.
    for (unsigned i = count; i-- > 0 && children[i] != top;) {
        screen_x11_rect rect{};
        if (!rootRect(display, screen->root, children[i], &rect)) continue;
        const uint32_t pid = processOf(display, children[i], pid_atom);
        if (pid != 0 && pid == own_pid) continue;
        Window owner = 0;
        if (XGetTransientForHint(display, children[i], &owner) &&
            topLevelOf(display, screen->root, owner) == top)
            continue;
        out->push_back(rect);
    }
    if (children) XFree(children);
    trap.failed();  // a window that vanished meanwhile is simply left out
    return 0;
}

int screen_x11_process_windows(screen_x11* screen, uint32_t pid, size_t max,
                               std::vector<screen_x11_rect>* out) {
    if (!screen || !out) return SCREEN_X11_E_INVALID;
    out->clear();
    if (pid == 0 || max == 0) return 0;
    Display* display = screen->display;
    ErrorTrap trap(display);
    Window found_root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, screen->root, &found_root, &parent, &children, &count)) {
        trap.failed();
        return SCREEN_X11_E_EMPTY;
    }
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    // Children come bottom first: walk down from the top.
    for (unsigned i = count; i-- > 0 && out->size() < max;) {
        screen_x11_rect rect{};
        if (!rootRect(display, screen->root, children[i], &rect)) continue;
        if (processOf(display, children[i], pid_atom) == pid) out->push_back(rect);
    }
    if (children) XFree(children);
    trap.failed();  // a window that vanished meanwhile is simply left out
    return 0;
}

bool screen_x11_track_damage(screen_x11* screen) {
    if (!screen) return false;
    if (screen->damage) return true;
    // Subtracts go through this connection's own DAMAGE set-up.
    int event_base = 0, error_base = 0;
    if (!screen->has_xfixes || !XDamageQueryExtension(screen->display, &event_base, &error_base))
        return false;
    const char* name = screen->display_name.empty() ? nullptr : screen->display_name.c_str();
    uint32_t damage = 0;
    if (!screen->events.open(name) || !screen->events.trackDamage(&damage)) return false;
    ErrorTrap trap(screen->display);
    XserverRegion parts = XFixesCreateRegion(screen->display, nullptr, 0);
    if (trap.failed() || !parts) {
        if (parts) XFixesDestroyRegion(screen->display, parts);
        trap.failed();
        return false;
    }
    screen->damage = damage;
    screen->damage_parts = parts;
    screen->damage_announced = true;  // whatever came before tracking began
    return true;
}

bool screen_x11_take_damage(screen_x11* screen, std::vector<screen_x11_rect>* out) {
    if (!screen || !out || !screen->damage) return false;
    out->clear();
    Display* display = screen->display;
    drainEvents(screen);
    // Damage that came after the last fetch but whose announcement is still
    // on its way is fetched next time, as if it came after this call.
    if (!screen->damage_announced) return true;
    screen->damage_announced = false;
    ErrorTrap trap(display, false);
    XDamageSubtract(display, screen->damage, None, screen->damage_parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, screen->damage_parts, &count);
    const bool failed = trap.failedBeforeReply() || (!rects && count != 0);
    for (int i = 0; i < count && rects; ++i)
        out->push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    if (failed) screen->damage_announced = true;
    return !failed;
}

namespace {

// The server's millisecond clock, looked up once; 0 when it has none.
XSyncCounter serverTime(screen_x11* screen) {
    if (screen->sync_tried) return screen->server_time;
    screen->sync_tried = true;
    Display* display = screen->display;
    ErrorTrap trap(display, false);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(display, &event_base, &error_base) ||
        !XSyncInitialize(display, &major, &minor))
        return 0;
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
    for (int i = 0; i < count && counters; ++i)
        if (counters[i].name && std::strcmp(counters[i].name, "SERVERTIME") == 0)
            screen->server_time = counters[i].counter;
    if (counters) XSyncFreeSystemCounterList(counters);
    if (trap.failedBeforeReply()) screen->server_time = 0;
    return screen->server_time;
}

}  // namespace

int screen_x11_pointer_paced(screen_x11* screen, uint32_t period_us, int* x, int* y,
                             uint32_t* paced_us) {
    if (!screen || !x || !y || period_us == 0) return SCREEN_X11_E_INVALID;
    const XSyncCounter counter = serverTime(screen);
    const char* name = screen->display_name.empty() ? nullptr : screen->display_name.c_str();
    if (!counter || !screen->events.open(name)) return SCREEN_X11_E_NO_WAIT;
    bool late = false;
    uint32_t paced = 0;
    if (int rc = screen->events.pointerPaced(static_cast<uint32_t>(counter), period_us, x, y,
                                             &paced, &late))
        return rc;
    if (paced_us) *paced_us = paced;
    // A read that had waited for us is old: the position is read again.
    if (late) return screen_x11_pointer(screen, x, y);
    return 0;
}

void screen_x11_interrupt(screen_x11* screen) {
    if (screen) screen->events.interrupt();
}

int screen_x11_pointer(screen_x11* screen, int* x, int* y) {
    if (!screen || !x || !y) return SCREEN_X11_E_INVALID;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(screen->display, screen->root, &root, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask))
        return SCREEN_X11_E_NO_CURSOR;
    *x = root_x;
    *y = root_y;
    return 0;
}

namespace {

// The window, or one inside it, has the keyboard focus. PointerRoot (keys
// go wherever the pointer is) counts as not.
bool focusInside(Display* display, Window root, Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    for (int depth = 0; depth < 64 && focus > PointerRoot && focus != root; ++depth) {
        if (focus == window) return true;
        Window found_root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &found_root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

uint32_t modifierOf(KeySym symbol) {
    switch (symbol) {
        case XK_Shift_L:
        case XK_Shift_R:
            return SCREEN_X11_HELD_SHIFT;
        case XK_Control_L:
        case XK_Control_R:
            return SCREEN_X11_HELD_CONTROL;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return SCREEN_X11_HELD_ALT;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
            return SCREEN_X11_HELD_SUPER;
        default:
            return 0;
    }
}

}  // namespace

int screen_x11_focus_window(screen_x11* screen, screen_x11_window window) {
    if (!screen || !window) return SCREEN_X11_E_INVALID;
    Display* display = screen->display;
    ErrorTrap trap(display);
    screen_x11_rect rect{};
    if (!rootRect(display, screen->root, window, &rect) || trap.failed()) return SCREEN_X11_E_EMPTY;
    if (focusInside(display, screen->root, window)) return 0;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    if (trap.failed()) return SCREEN_X11_E_FOCUS;
    return focusInside(display, screen->root, window) ? 0 : SCREEN_X11_E_FOCUS;
}

int screen_x11_held_modifiers(screen_x11* screen, uint32_t* held) {
    if (!screen || !held) return SCREEN_X11_E_INVALID;
    char keys[32] = {};
    XQueryKeymap(screen->display, keys);
    uint32_t modifiers = 0;
    for (int keycode = 8; keycode < 256; ++keycode) {
        if (!(keys[keycode / 8] & (1 << (keycode % 8)))) continue;
        // Every level of the key's first group: Alt_L and Meta_L often
        // share a key.
        for (unsigned level = 0; level < 2; ++level) {
            modifiers |= modifierOf(
                XkbKeycodeToKeysym(screen->display, static_cast<KeyCode>(keycode), 0, level));
        }
    }
    *held = modifiers;
    return 0;
}
