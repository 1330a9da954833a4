/*
 * Moves the pointer of an X display through an input injector and reads its position back through
 * a separate screen handle. Without an injector inject() does nothing, and without a screen
 * position() returns false.
 */
#include "tools/media-peer/call/remote_pointer.h"

#include "platform/input/platform_input.h"
#include "platform/screen/screen_x11.h"

namespace MediaPeer {

RemotePointer::~RemotePointer() {
    screen_x11_close(m_screen);
}

bool RemotePointer::open(const std::string& display) {
    m_injector = openInputInjector(display.c_str());
    return m_injector && screen_x11_open(display.c_str(), &m_screen) == 0;
}

void RemotePointer::inject(uint16_t x, uint16_t y) {
    // A side of one pixel would make the divisor below zero.
    if (!m_injector || m_injector->width() < 2 || m_injector->height() < 2) return;
    PlatformInput input{};
    input.kind = PLATFORM_INPUT_MOUSE;
    input.mouseFlags = PLATFORM_MOUSE_MOVE | PLATFORM_MOUSE_ABSOLUTE;
    // The pixel's normalised position, rounded so that it maps back onto it.
    input.dx = static_cast<int32_t>((x * 65535 + (m_injector->width() - 1) / 2) /
                                    (m_injector->width() - 1));
    // With a height of 1080, y = 540 gives (35388900 + 539) / 1079 = 32798, and the last row,
    // 1079, gives exactly 65535.
    input.dy = static_cast<int32_t>((y * 65535 + (m_injector->height() - 1) / 2) /
                                    (m_injector->height() - 1));
    if (m_injector->inject(input)) ++m_injected;
}

bool RemotePointer::position(int* x, int* y) {
    return m_screen && screen_x11_pointer(m_screen, x, y) == 0;
}

}  // namespace MediaPeer
