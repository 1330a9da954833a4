// The content peer a shares: an X client of its own that paints each coded
// picture's luma as grey into a top-level window at the top left of an X
// display (the grey chosen so that the screen grab's RGB to YUV conversion,
// limited-range BT.601, gives the luma back), and a copy of the in-process
// screen grab (platform/screen) that takes the pixels back off the display
// into a YUV420 picture the same way, for a content leg on the media bases.
// One thread uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct videosurface;
struct screen_x11;

namespace MediaPeer {

class XContent {
public:
    XContent() = default;
    ~XContent();
    XContent(const XContent&) = delete;
    XContent& operator=(const XContent&) = delete;

    // False (with the reason in error()) when the display cannot be used.
    bool open(const std::string& display, int width, int height);
    // Paints the picture's luma (R = G = B = Y) and waits until the server has it.
    void paint(const videosurface* picture);
    // Copies the window's pixels off the screen into picture (its size):
    // luma from the grey, neutral chroma. False when the grab failed.
    bool grab(videosurface* picture);
    const std::string& error() const { return m_error; }
    // The window painted into (an X window id), 0 before open.
    uint32_t window() const { return static_cast<uint32_t>(m_window); }

private:
    void* m_display = nullptr;  // Display*
    unsigned long m_window = 0;
    void* m_image = nullptr;  // XImage*
    screen_x11* m_screen = nullptr;
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_pixels;   // the painted image, 4 bytes a pixel
    std::vector<uint8_t> m_grabbed;  // B, G, R, X
    std::string m_error;
};

}  // namespace MediaPeer
