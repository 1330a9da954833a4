/*
 * Prepares an X server for tests through Xlib and XRandR: it paints the root window white or with
 * ramps, splits the screen into two monitors, and builds a path next to the running program. The
 * functions that talk to the server each open a connection of their own and close it again, so
 * what they share is the state left in the server. When the display is the Xvfb started here,
 * startWhiteScreen has to come first.
 */
#include "apps/tavrinshare/tests/tavrinshare_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <unistd.h>

#include <cstdlib>

bool startWhiteScreen(TestSupport::Xvfb* xvfb, const char* screen) {
    // A display name that is already set counts as a running server, and nothing is repainted:
    // ramps drawn on it earlier stay.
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

bool addMonitors(const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (!display) return false;
    Window root = DefaultRootWindow(display);
    const struct {
        const char* name;
        int x, width;
    } wanted[] = {{"LEFT", 0, 600}, {"RIGHT", 600, 766}};
    // The left one takes the screen's output, whose own monitor then goes.
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    // 0 means no output was found; both monitors are then created without one.
    RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : 0;
    if (resources) XRRFreeScreenResources(resources);
    for (const auto& w : wanted) {
        const bool with_output = output != 0 && w.x == 0;
        XRRMonitorInfo* m = XRRAllocateMonitor(display, with_output ? 1 : 0);
        if (!m) break;
        if (with_output) m->outputs[0] = output;
        m->name = XInternAtom(display, w.name, False);
        m->x = w.x;
        m->y = 0;
        m->width = w.width;
        m->height = 768;
        // Millimetres at four pixels each: 600 gives 150, 766 gives 191, and the height of 768
        // gives 192.
        m->mwidth = w.width / 4;
        m->mheight = 192;
        XRRSetMonitor(display, root, m);
        XRRFreeMonitors(m);
    }
    int after = 0;
    XRRMonitorInfo* now = XRRGetMonitors(display, root, False, &after);
    if (now) XRRFreeMonitors(now);
    XCloseDisplay(display);
    // Exactly two, so a monitor left over beside the new ones also counts as failure.
    return after == 2;
}

bool paintRamps(const char* display_name, int width, int height) {
    Display* display = XOpenDisplay(display_name);
    if (!display) return false;
    const int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    // Xlib frees the pixels with the image.
    auto* pixels = static_cast<char*>(std::malloc(4 * (size_t)width * height));
    XImage* image = pixels ? XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                          pixels, width, height, 32, 4 * width)
                           : nullptr;
    // Without an image nobody else owns the pixels, so they are freed here.
    if (!image) {
        std::free(pixels);
        XCloseDisplay(display);
        return false;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division keeps each channel below 255: at width 256 the last column, x =
            // 255, gives 254.
            unsigned long r = 255ul * x / width, g = 255ul * y / height,
                          b = 255ul * (x + y) / (width + height);
            XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
        }
    }
    Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSync(display, 0);
    XFreeGC(display, gc);
    // The server keeps the pixmap for as long as the root's background uses it, so our reference
    // can go.
    XFreePixmap(display, pixmap);
    XDestroyImage(image);
    XCloseDisplay(display);
    return true;
}

std::string besideTheTests(const char* name) {
    char path[4096];
    // readlink writes no terminator; one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return name;
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/') + 1) + name;
}
