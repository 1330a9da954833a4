// Screen copies and the cursor image from an X server: a rectangle of the
// root window through MIT-SHM (plain XGetImage where the server lacks it)
// and the cursor through XFixes. Owner: the caller of screen_x11_open.
// One thread uses a screen_x11 at a time (it holds its own Xlib connection,
// and a second one through xcb for events and paced reads), apart from
// screen_x11_interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Failure codes (range "screen platform").
enum {
    SCREEN_X11_E_INVALID = -5600,    // null or malformed argument
    SCREEN_X11_E_DISPLAY = -5601,    // the display could not be opened
    SCREEN_X11_E_FORMAT = -5602,     // the root window is not 24/32-bit TrueColor
    SCREEN_X11_E_SHM = -5603,        // shared-memory image set-up failed
    SCREEN_X11_E_GRAB = -5604,       // the server refused the copy
    SCREEN_X11_E_EMPTY = -5605,      // the rectangle lies outside the screen
    SCREEN_X11_E_NO_CURSOR = -5606,  // no XFixes, or no usable cursor image
    SCREEN_X11_E_NO_WAIT = -5607,    // the server cannot wait for us (no SYNC)
    SCREEN_X11_E_FOCUS = -5608,      // the server kept the keyboard focus elsewhere
    SCREEN_X11_E_NO_COMPOSITE = -5609,  // no Composite extension (0.2 or later)
};
const char* screen_x11_error_text(int code);

typedef struct screen_x11 screen_x11;

struct screen_x11_rect {
    int left;
    int top;
    int width;
    int height;
};

// The cursor as the server draws it: straight (not premultiplied) ARGB,
// row by row, width x height with 1 <= width, height <= 256.
struct screen_x11_cursor {
    int x = 0;  // pointer position on the screen
    int y = 0;
    int xhot = 0;  // hot spot inside the image
    int yhot = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// display_name null means $DISPLAY.
int screen_x11_open(const char* display_name, screen_x11** out);
void screen_x11_close(screen_x11* screen);  // null is fine

// The root window's size as it is now (it follows XRandR size changes).
int screen_x11_size(screen_x11* screen, int* width, int* height);
// The size as last known, which copies clip to: asked once, then followed
// through the server's announcements of changes once the screen follows
// its events (screen_x11_track_damage, screen_x11_cursor_shape or a paced
// read opened the connection for them), else asked again once a second. A
// copy the server refused makes it ask again.
int screen_x11_known_size(screen_x11* screen, int* width, int* height);

// Copies `rect`, clipped to the screen, into `out` as 32-bit B, G, R, X
// pixels, `stride` bytes a row, starting at out's first byte; `copied` (may
// be null) gets the clipped rectangle. `out` must hold copied->height rows
// of copied->width pixels: give it rect's size.
int screen_x11_grab(screen_x11* screen, const screen_x11_rect* rect, uint8_t* out, size_t stride,
                    screen_x11_rect* copied);

// The same through a plain image request: for small rectangles of changing
// sizes, which would each need a new shared-memory image.
int screen_x11_grab_small(screen_x11* screen, const screen_x11_rect* rect, uint8_t* out,
                          size_t stride, screen_x11_rect* copied);

// Copies `rect`, which must lie wholly on the screen (else
// SCREEN_X11_E_EMPTY), into the screen's own shared-memory image without a
// further copy: *pixels gets its first row (32-bit B, G, R, X pixels),
// *stride the bytes from one row to the next. The caller may read and
// write them until the next screen_x11_grab or screen_x11_grab_shared, or
// the close. SCREEN_X11_E_SHM when the server shares no memory with us:
// use screen_x11_grab.
int screen_x11_grab_shared(screen_x11* screen, const screen_x11_rect* rect, uint8_t** pixels,
                           size_t* stride);

int screen_x11_cursor_image(screen_x11* screen, screen_x11_cursor* out);
// Keeps `cursor` the server's cursor image at the price of one fetch per
// change: the image is asked for only when the server has announced a new
// cursor since the last fetch (or `cursor` holds none); *fetched says
// whether it was. x and y are the pointer's position at the last fetch:
// callers that follow the pointer ask screen_x11_pointer.
int screen_x11_cursor_shape(screen_x11* screen, screen_x11_cursor* cursor, bool* fetched);
// The pointer's position on the screen, without its image (one request).
int screen_x11_pointer(screen_x11* screen, int* x, int* y);
// The same read paced by the server: it reads the pointer once `period_us`
// has passed (in its own millisecond clock, SYNC's SERVERTIME) since its
// previous paced read, or since the first call. The caller is blocked until
// then: one wake-up a read. Reads are asked for several at a time on a
// connection of their own, so a caller in step writes to the server once
// every few reads; a changed period applies from the next batch, and
// *paced_us (may be null) says the period this read kept. A read the caller
// comes for late, more than its period after the previous one, is made again
// at once (an old position is never given). SCREEN_X11_E_NO_WAIT when the
// server cannot pace (no SYNC) and after screen_x11_interrupt: sleep, then
// ask.
int screen_x11_pointer_paced(screen_x11* screen, uint32_t period_us, int* x, int* y,
                             uint32_t* paced_us);
// Ends a paced read another thread waits for at once; later paced reads and
// event reads fail, the rest works on. Any thread, while the screen is open.
void screen_x11_interrupt(screen_x11* screen);

// Starts tracking which parts of the screen change (XDamage on the root
// window). False when the server cannot.
bool screen_x11_track_damage(screen_x11* screen);
// The rectangles changed since the previous call (or since tracking began),
// in root coordinates. False when they are not known: treat all as changed.
bool screen_x11_take_damage(screen_x11* screen, std::vector<screen_x11_rect>* out);

// X11 window ids are 29-bit values: they travel as 32-bit handles.
typedef uint32_t screen_x11_window;

// The window's rectangle in root coordinates. SCREEN_X11_E_EMPTY when the
// window is gone, unmapped or empty.
int screen_x11_window_rect(screen_x11* screen, screen_x11_window window, screen_x11_rect* out);

// Copies the part `rect` (root coordinates, as screen_x11_window_rect gives
// it, perhaps clipped) of the window's own picture, as the window holds it
// even where other windows lie over it: the window's pixmap of the
// Composite extension. The first copy of a window redirects it
// (automatically: the server still shows it as before) until a copy of
// another window or the close. `out` as for screen_x11_grab, rect's size.
// SCREEN_X11_E_NO_COMPOSITE without the extension; SCREEN_X11_E_EMPTY when
// the window is gone or rect is not inside it; SCREEN_X11_E_FORMAT for a
// window whose pixels are not 32-bit.
int screen_x11_grab_window(screen_x11* screen, screen_x11_window window,
                           const screen_x11_rect* rect, uint8_t* out, size_t stride);

// The rectangles of the windows that cover `window`: top-level windows
// above the one holding it in the stacking order that are viewable and not
// empty, belong to another process than own_pid (by _NET_WM_PID; a window
// that names no process counts as another's) and are not transient for
// it. Top of the stack first. SCREEN_X11_E_EMPTY when `window` is gone.
int screen_x11_occluders(screen_x11* screen, screen_x11_window window, uint32_t own_pid,
                         std::vector<screen_x11_rect>* out);

// The rectangles of the viewable, non-empty top-level windows of process
// `pid` (by _NET_WM_PID, of the window or of a child the window manager's
// frame holds), top of the stack first, at most `max`. None for pid 0.
int screen_x11_process_windows(screen_x11* screen, uint32_t pid, size_t max,
                               std::vector<screen_x11_rect>* out);

// Keyboard focus for a window that remote control types into: gives it the
// focus unless it or a window inside it has it already. 0 once it has the
// focus; SCREEN_X11_E_EMPTY when the window is gone, unmapped or empty;
// SCREEN_X11_E_FOCUS when the focus stayed elsewhere.
int screen_x11_focus_window(screen_x11* screen, screen_x11_window window);

// The modifiers the keyboard holds down now, physical and synthetic keys
// alike, by the symbols the server's keymap gives their keys (AltGr, which
// it calls ISO_Level3_Shift, is no Alt).
enum {
    SCREEN_X11_HELD_SHIFT = 0x1,
    SCREEN_X11_HELD_CONTROL = 0x2,
    SCREEN_X11_HELD_ALT = 0x4,    // Alt or Meta
    SCREEN_X11_HELD_SUPER = 0x8,  // Super or Hyper
};
int screen_x11_held_modifiers(screen_x11* screen, uint32_t* held);
