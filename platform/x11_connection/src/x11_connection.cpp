#include "platform/x11_connection/x11_connection.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "platform/annotations/annotated_mutex.h"

namespace {

// Xlib's shared state (its extension list, the display locks) is guarded
// only once XInitThreads ran, and that must come before any other Xlib call
// of the process, so it runs when the program loads. The opens below call it
// again in case one comes from another file's static initialiser first;
// after the first call it does nothing.
[[maybe_unused]] const bool g_xlibThreadsReady = XInitThreads() != 0;

// Held around every open and close of an X connection in the process, Xlib
// or xcb: both reach libXau, and XOpenDisplay runs over xcb_connect.
VnStdMutex& connectionLock() {
    static VnStdMutex* lock = new VnStdMutex;  // outlives every static destructor
    return *lock;
}

}  // namespace

Display* vn_x11_open_display(const char* name) {
    VnStdLock hold(connectionLock());
    XInitThreads();
    return XOpenDisplay(name);
}

void vn_x11_close_display(Display* display) {
    if (!display) return;
    VnStdLock hold(connectionLock());
    XCloseDisplay(display);
}

xcb_connection_t* vn_xcb_connect(const char* name, int* screen) {
    VnStdLock hold(connectionLock());
    return xcb_connect(name, screen);
}

void vn_xcb_disconnect(xcb_connection_t* connection) {
    if (!connection) return;
    VnStdLock hold(connectionLock());
    xcb_disconnect(connection);
}
