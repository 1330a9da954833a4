/*
 * Shows grey pictures in an X window of its own and reads the screen back into pictures. open sets
 * up the connection, window, image and screen grabber, and has to succeed before the rest is of
 * use. paint carries luma through the image into the window, and grab carries screen pixels
 * through a second buffer back into luma. Both work at the size given to open.
 */
#include "tools/media-peer/tool/x_content.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

#include "media/video/videosurface/videosurface.h"
#include "platform/screen/screen_x11.h"

namespace MediaPeer {

// open can fail midway, so the image, display and window are each tested before release. The
// window goes before the connection it was made on.
XContent::~XContent() {
    screen_x11_close(m_screen);
    if (m_image) {
        auto* image = static_cast<XImage*>(m_image);
        // XDestroyImage frees the data pointer too, which would release memory that m_pixels owns.
        image->data = nullptr;  // the vector's
        XDestroyImage(image);
    }
    if (m_display) {
        auto* display = static_cast<Display*>(m_display);
        if (m_window) XDestroyWindow(display, m_window);
        XCloseDisplay(display);
    }
}

bool XContent::open(const std::string& name, int width, int height) {
    Display* display = XOpenDisplay(name.c_str());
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
    XSetWindowAttributes attributes{};
    // The window manager leaves such a window alone, so it stays at 0,0 in its given size, the
    // very area grab reads.
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    m_window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, 24, InputOutput, visual.visual,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, m_window);
    XSync(display, False);
    m_pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    m_grabbed.assign(m_pixels.size(), 0);
    // The image only points into m_pixels, so that vector must not be resized while the image
    // exists. Rows are width * 4 bytes, with no padding.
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
    // The smaller of window and picture sets the limit; image pixels beyond the picture keep their
    // earlier values.
    for (int y = 0; y < m_height && y < picture->height; ++y) {
        const uint8_t* row = picture->y + static_cast<ptrdiff_t>(y) * picture->stride_y;
        for (int x = 0; x < m_width && x < picture->width; ++x) {
            const unsigned long grey = row[x];
            // The grey goes into all three colour channels: 0x80 becomes 0x808080.
            XPutPixel(image, x, y, grey << 16 | grey << 8 | grey);
        }
    }
    auto* display = static_cast<Display*>(m_display);
    XPutImage(display, m_window, DefaultGC(display, DefaultScreen(display)), image, 0, 0, 0, 0,
              static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
    XSync(display, False);
}

bool XContent::grab(videosurface* picture) {
    if (!m_screen || !picture) return false;
    const screen_x11_rect rect{0, 0, m_width, m_height};
    screen_x11_rect copied{};
    // A grab that copied less than the full window size counts as a failure, and the picture is
    // left untouched.
    if (screen_x11_grab(m_screen, &rect, m_grabbed.data(), static_cast<size_t>(m_width) * 4,
                        &copied) != 0 ||
        copied.width != m_width || copied.height != m_height)
        return false;
    for (int y = 0; y < picture->height && y < m_height; ++y) {
        uint8_t* row = picture->y + static_cast<ptrdiff_t>(y) * picture->stride_y;
        const uint8_t* from = m_grabbed.data() + static_cast<size_t>(y) * m_width * 4;
        // One byte of each four-byte pixel is enough, as paint gives the channels equal values.
        for (int x = 0; x < picture->width && x < m_width; ++x) row[x] = from[4 * x];
    }
    // 128 is neutral chroma, so the result is grey whatever the planes held before.
    for (int y = 0; y < picture->height / 2; ++y) {
        std::memset(picture->u + static_cast<ptrdiff_t>(y) * picture->stride_uv, 128,
                    static_cast<size_t>(picture->width / 2));
        std::memset(picture->v + static_cast<ptrdiff_t>(y) * picture->stride_uv, 128,
                    static_cast<size_t>(picture->width / 2));
    }
    return true;
}

}  // namespace MediaPeer
