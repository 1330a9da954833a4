// Stand-in for the window-event hooks and the window and monitor enumeration
// of the desktop: X11 top-level windows (the EWMH client list when a window
// manager keeps one, else the root's children) and XRandR monitors.
//
// Every call opens its own display connection ($DISPLAY), so any thread may
// call; the monitor listings share one kept open (one listing at a time; a
// new one for another $DISPLAY or after its server went away). Without a
// display the calls fail (false) and report nothing. X errors about windows
// that vanish while being read are ignored.
#pragma once

#include <cstdint>

struct VnDesktopWindow {
    uintptr_t handle;                  // the X window id
    char title[256];                   // UTF-8, NUL-terminated
    int32_t left, top, right, bottom;  // root coordinates; zero in events
};

struct VnDesktopMonitor {
    uintptr_t handle;  // stable across calls while the monitor exists
    int32_t left, right, top, bottom;
};

// Visits the qualifying windows (viewable, not minimised, not pop-ups,
// non-empty) top of the stack first. False without a display.
typedef void (*VnDesktopWindowVisit)(void* context, const VnDesktopWindow* window);
bool vn_desktop_enumerate_windows(VnDesktopWindowVisit visit, void* context);

// Fills up to max monitors in the order the server reports them. False
// without a display.
bool vn_desktop_enumerate_monitors(VnDesktopMonitor* out, int max, int* count);

enum VnDesktopWindowEvent {
    VN_DESKTOP_WINDOW_SHOWN = 1,
    VN_DESKTOP_WINDOW_GONE = 2,
    VN_DESKTOP_WINDOW_RENAMED = 3,
    // The watch ended because its display went away (window is null); the
    // last call of that watch. A later vn_desktop_watch_windows watches anew.
    VN_DESKTOP_WATCH_ENDED = 4,
};
// Called on the watch thread. For GONE only the handle is meaningful.
typedef void (*VnDesktopWindowEventFunction)(void* context, int event,
                                             const VnDesktopWindow* window);

// Starts a thread that reports top-level windows of other processes being
// created, mapped, unmapped, destroyed (SHOWN when the window qualifies, else
// GONE) and renamed (RENAMED for resizable windows only). The thread runs
// until the display goes away (then ENDED) or the process ends. False (no
// thread) without a display.
bool vn_desktop_watch_windows(VnDesktopWindowEventFunction function, void* context);
