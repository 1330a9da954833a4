/*
 * Starts a virtual X server unless it already has a display name, and paints its root window white
 * over a short-lived Xlib connection that is closed before returning.
 */
#include "apps/tavrinshare/tests/white_screen_support.h"

#include <X11/Xlib.h>

bool startWhiteScreen(TestSupport::Xvfb* xvfb, const char* screen) {
    if (!xvfb->display().empty()) return true;
    if (!xvfb->start(screen)) return false;
    Display* display = XOpenDisplay(xvfb->display().c_str());
    if (!display) return false;
    Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, WhitePixel(display, DefaultScreen(display)));
    XClearWindow(display, root);
    XSync(display, 0);
    XCloseDisplay(display);
    return true;
}
