// One input to inject, in the form of the Windows input record the remote
// control path was designed around: a key by scan code or virtual key, or a
// pointer action with an absolute position normalised to 0..65535 over the
// desktop. The injector turns it into X events on the shared display.
//
// Owner: the caller of openInputInjector. inject() from one thread at a time
// (the transmit video stream's receive path).
#pragma once

#include <cstdint>
#include <memory>

enum PlatformInputKind : uint32_t { PLATFORM_INPUT_MOUSE = 0, PLATFORM_INPUT_KEYBOARD = 1 };

// Pointer flags (same bits as the Windows mouse-event flags).
enum : uint32_t {
    PLATFORM_MOUSE_MOVE = 0x0001,
    PLATFORM_MOUSE_LEFTDOWN = 0x0002,
    PLATFORM_MOUSE_LEFTUP = 0x0004,
    PLATFORM_MOUSE_RIGHTDOWN = 0x0008,
    PLATFORM_MOUSE_RIGHTUP = 0x0010,
    PLATFORM_MOUSE_MIDDLEDOWN = 0x0020,
    PLATFORM_MOUSE_MIDDLEUP = 0x0040,
    PLATFORM_MOUSE_WHEEL = 0x0800,
    PLATFORM_MOUSE_ABSOLUTE = 0x8000,
};
// Key flags (same bits as the Windows key-event flags).
enum : uint32_t {
    PLATFORM_KEY_EXTENDEDKEY = 0x0001,
    PLATFORM_KEY_KEYUP = 0x0002,
    PLATFORM_KEY_SCANCODE = 0x0008,
};
constexpr int32_t PLATFORM_WHEEL_DELTA = 120;

struct PlatformInput {
    uint32_t kind;  // PlatformInputKind
    // Keyboard: flags, the set-1 scan code (with PLATFORM_KEY_SCANCODE) or
    // the virtual-key code.
    uint32_t keyFlags;
    uint16_t scanCode;
    uint16_t virtualKey;
    // Pointer: flags; dx, dy normalised to 0..65535 when absolute; wheel
    // delta (+120 away from the user, -120 towards).
    uint32_t mouseFlags;
    int32_t dx;
    int32_t dy;
    int32_t wheelDelta;
};

// The X keycode of a set-1 scan code (extended: the E0-prefixed one), by the
// evdev table (X keycode = evdev code + 8); 0 when it has none.
uint32_t platformInputScanCodeToKeycode(uint16_t scanCode, bool extended);

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Injects one input; false when it maps to nothing (unknown key, no
    // action) or the display refused it.
    virtual bool inject(const PlatformInput& input) = 0;
    // Screen size in pixels (for the normalised coordinates).
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// An injector on the named X display (null: $DISPLAY); null when the display
// cannot be opened or lacks XTest.
std::unique_ptr<InputInjector> openInputInjector(const char* displayName);
