/*
 * Shows pictures in an X11 window and reads the screen back into a picture, carrying luma only.
 * open() sets up the window, the image and the screen grabber, in that order, and has to succeed
 * before the others are used. paint() turns luma into grey pixels through lumaGrey() and sends
 * them to the window; grab() copies the area of the same size at the screen's top left and turns
 * it back through greyLuma().
 */
#include "tools/media-peer/call/x_content.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "media/records/videosurface/videosurface.h"
#include "platform/screen/screen_x11.h"
#include "platform/x11_connection/x11_connection.h"

namespace MediaPeer {

namespace {

// The screen grab's luma of a grey (R = G = B = g): Y = (109 g + 2112) >> 7,
// 16 for black to 235 for white.
uint8_t greyLuma(unsigned grey) {
    // Grey 128 gives (13952 + 2112) >> 7 = 125.
    return static_cast<uint8_t>((109 * grey + 2112) >> 7);
}

// The grey whose luma comes closest to y (below 16 and above 235: the ends).
unsigned lumaGrey(uint8_t y) {
    // Built once, on the first call. A step of one grey raises the luma by less than one, so no
    // luma between the ends is skipped and greyLuma() gives the same y back there.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int want = 0; want < 256; ++want) {
            int best = 0;
            for (int grey = 1; grey < 256; ++grey) {
                // The strict comparison keeps the darkest of equally close greys: 3 and 4 both
                // have luma 19, and 3 is chosen.
                if (std::abs(greyLuma(grey) - want) < std::abs(greyLuma(best) - want)) best = grey;
            }
            t[want] = static_cast<uint8_t>(best);
        }
        return t;
    }();
    return table[y];
}

bool waitViewable(Display* display, Window window) {
    // Polls for about ten seconds, 500 times 20 ms, before giving up.
    for (int i = 0; i < 500; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

XContent::~XContent() {
    screen_x11_close(m_screen);
    if (m_image) {
        auto* image = static_cast<XImage*>(m_image);
        // XDestroyImage frees the pixel data along with the image, so the pointer has to be
        // cleared first.
        image->data = nullptr;  // the vector's
        XDestroyImage(image);
    }
    if (m_display) {
        auto* display = static_cast<Display*>(m_display);
        // The window needs its connection, so it goes before the display is closed.
        if (m_window) XDestroyWindow(display, m_window);
        vn_x11_close_display(display);
    }
}

// Each failure leaves its reason in m_error and returns false; what was created by then stays in
// the members for the destructor to release.
bool XContent::open(const std::string& name, int width, int height) {
    Display* display = vn_x11_open_display(name.c_str());
    if (!display) {
        m_error = "cannot open display " + name;
        return false;
    }
    m_display = display;
    m_width = width;
    m_height = height;
    const int screen = DefaultScreen(display);
    XVisualInfo visual{};
    if (!XMatchVisualInfo(display, screen, 24, TrueColor, &visual)) {
        m_error = "no 24-bit TrueColor visual";
        return false;
    }
    // An application's top-level window (the screen grab shares those, not
    // unmanaged ones), of this process, at the top left: the test's display
    // runs no window manager to move it.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;
    m_window = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 24,
                             InputOutput, visual.visual, CWBackPixel, &attributes);
    XStoreName(display, m_window, "media-peer content");
    // Xlib reads format 32 property data as an array of longs, even where a long has 64 bits, so
    // the pid is widened first.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(display, m_window);
    XSync(display, False);
    // Shown before it is shared (a window manager may take a while): the
    // screen grab shares only a window that is on the screen.
    if (!waitViewable(display, m_window)) {
        m_error = "the content window was never shown";
        return false;
    }
    m_pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    m_grabbed.assign(m_pixels.size(), 0);
    // The image draws directly into m_pixels, four bytes a pixel, so that vector must not be
    // resized while the image exists.
    m_image = XCreateImage(display, visual.visual, 24, ZPixmap, 0,
                           reinterpret_cast<char*>(m_pixels.data()), static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 32, width * 4);
    if (!m_image) {
        m_error = "no image";
        return false;
    }
    const int opened = screen_x11_open(name.c_str(), &m_screen);
    if (opened != 0) {
        m_error = screen_x11_error_text(opened);
        return false;
    }
    return true;
}

void XContent::paint(const videosurface* picture) {
    if (!m_image || !picture) return;
    auto* image = static_cast<XImage*>(m_image);
    // Only the overlap of picture and window is written; with a smaller picture the rest keeps its
    // earlier pixels.
    for (int y = 0; y < m_height && y < picture->height; ++y) {
        const uint8_t* row = picture->y + static_cast<ptrdiff_t>(y) * picture->stride_y;
        for (int x = 0; x < m_width && x < picture->width; ++x) {
            const unsigned long grey = lumaGrey(row[x]);
            // The same value goes into all three channels: grey 128 becomes 0x808080.
            XPutPixel(image, x, y, grey << 16 | grey << 8 | grey);
        }
    }
    auto* display = static_cast<Display*>(m_display);
    XPutImage(display, m_window, DefaultGC(display, DefaultScreen(display)), image, 0, 0, 0, 0,
              static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
    // Waits until the server has handled the image, so that a grab made afterwards through the
    // screen handle can find it.
    XSync(display, False);
}

bool XContent::grab(videosurface* picture) {
    if (!m_screen || !picture) return false;
    const screen_x11_rect rect{0, 0, m_width, m_height};
    screen_x11_rect copied{};
    if (screen_x11_grab(m_screen, &rect, m_grabbed.data(), static_cast<size_t>(m_width) * 4,
                        &copied) != 0 ||
        copied.width != m_width || copied.height != m_height)
        return false;
    for (int y = 0; y < picture->height && y < m_height; ++y) {
        uint8_t* row = picture->y + static_cast<ptrdiff_t>(y) * picture->stride_y;
        const uint8_t* from = m_grabbed.data() + static_cast<size_t>(y) * m_width * 4;
        // One byte of the four is enough, as paint() makes the colour channels equal.
        for (int x = 0; x < picture->width && x < m_width; ++x) row[x] = greyLuma(from[4 * x]);
    }
    for (int y = 0; y < picture->height / 2; ++y) {
        // 128 is neutral chroma, which makes the picture grey; both planes have half the width and
        // height of the luma.
        std::memset(picture->u + static_cast<ptrdiff_t>(y) * picture->stride_uv, 128,
                    static_cast<size_t>(picture->width / 2));
        std::memset(picture->v + static_cast<ptrdiff_t>(y) * picture->stride_uv, 128,
                    static_cast<size_t>(picture->width / 2));
    }
    return true;
}

}  // namespace MediaPeer
