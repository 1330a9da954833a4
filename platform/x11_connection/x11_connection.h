// Every X server connection of the process is opened and closed here.
// Opening one reads the X authority through libXau, whose lookup keeps
// static state: two threads opening at once corrupt each other. These
// functions take one process-wide lock around XOpenDisplay/XCloseDisplay and
// xcb_connect/xcb_disconnect, and Xlib's own locking (XInitThreads) is turned
// on when the program loads, before any display exists, so that displays may
// be used from any thread (each by one thread at a time, or with
// XLockDisplay). Each Xlib display is also entered in libXext's display
// tables under that lock (the Generic Event one, and MIT-SHM and SYNC at
// the first open), which libXext would otherwise make unguarded on
// whichever threads first use them, losing one to a race.
// Any thread; the lock is taken last (callers may hold locks of their own).
// The caller owns what an open returns and gives it back to the
// matching close.
#pragma once

typedef struct _XDisplay Display;
typedef struct xcb_connection_t xcb_connection_t;

// name: nullptr for $DISPLAY. nullptr when the server cannot be reached.
Display* vn_x11_open_display(const char* name);
void vn_x11_close_display(Display* display);  // nullptr is fine

// Runs use(display, context) under the lock of the opens and closes: for the
// first use of an extension whose library makes its display table as
// libXext does, without a lock (XTest, loaded at run time). use must not
// open or close a display.
void vn_x11_locked_use(Display* display, void (*use)(Display*, void*), void* context);

// name: nullptr for $DISPLAY; screen may be nullptr. Like xcb_connect, never
// nullptr in practice: check xcb_connection_has_error.
xcb_connection_t* vn_xcb_connect(const char* name, int* screen);
void vn_xcb_disconnect(xcb_connection_t* connection);  // nullptr is fine
