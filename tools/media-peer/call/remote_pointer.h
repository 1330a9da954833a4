// Peer a's end of the remote control check: pointer events its content's
// transmit stream accepted are injected on the content's X display (XTest,
// one connection of its own), and the pointer's position is read back from
// the display (another connection). inject() on the media receive thread,
// position() on another one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class InputInjector;
struct screen_x11;

namespace MediaPeer {

class RemotePointer {
public:
    RemotePointer() = default;
    ~RemotePointer();
    RemotePointer(const RemotePointer&) = delete;
    RemotePointer& operator=(const RemotePointer&) = delete;

    bool open(const std::string& display);
    // Moves the pointer to the pixel (the content sits at the screen's top left).
    void inject(uint16_t x, uint16_t y);
    bool position(int* x, int* y);
    uint32_t injected() const { return m_injected.load(); }

private:
    std::unique_ptr<InputInjector> m_injector;
    screen_x11* m_screen = nullptr;
    std::atomic<uint32_t> m_injected{0};
};

}  // namespace MediaPeer
