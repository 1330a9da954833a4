// Remote input events: one mouse, wheel or keyboard action of a viewer who
// controls a shared screen; their wire form (the payload of an "X-IO" RTP
// packet) and their conversion into a platform input on the sharer.
//
// Wire form, all numbers big-endian: version (1 byte, 0), type (1 byte), then
// type 0 pointer: flags (4), x (2), y (2); type 1 key: flags (4), scan code
// (4), virtual-key code (4); type 2 lock keys: state (4); type 3: two 16-bit
// values.
//
// The types live in RemoteControl: the session layer's interface has an
// event record of its own in ClientCore::Media.
//
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/input/platform_input.h"

namespace ClientCore {
namespace Media {
namespace RemoteControl {

enum RemoteInputType : uint32_t {
    REMOTE_INPUT_POINTER = 0,
    REMOTE_INPUT_KEY = 1,
    REMOTE_INPUT_LOCK_KEYS = 2,
    REMOTE_INPUT_VALUES = 3,
};
// Pointer flags.
enum : uint32_t {
    REMOTE_POINTER_EXTRA1 = 0x1,
    REMOTE_POINTER_EXTRA2 = 0x2,
    REMOTE_POINTER_WHEEL_TOWARDS = 0x100,
    REMOTE_POINTER_WHEEL_AWAY = 0x200,
    REMOTE_POINTER_LEFT = 0x1000,
    REMOTE_POINTER_RIGHT = 0x2000,
    REMOTE_POINTER_MIDDLE = 0x4000,
    REMOTE_POINTER_PRESSED = 0x8000,
};
// Key flags.
enum : uint32_t {
    REMOTE_KEY_EXTENDED = 0x100,
    REMOTE_KEY_DOWN = 0x4000,
    REMOTE_KEY_UP = 0x8000,
};

struct RemoteInputPointer {
    uint32_t flags;
    uint16_t x, y;  // pixels of the picture the viewer sees
};
struct RemoteInputKey {
    uint32_t flags;
    uint32_t virtualKey;
    uint32_t scanCode;
};
struct RemoteInputLockKeys {
    uint32_t state;  // bit 0 Scroll, 1 Num, 2 Caps, 3 Kana
};
struct RemoteInputValues {
    uint16_t first, second;
};

// Zero-filled before use (the init functions do it).
struct RemoteInputEvent {
    uint8_t version;  // always 0
    uint32_t type;    // RemoteInputType; only the low byte travels
    union {
        RemoteInputPointer pointer;
        RemoteInputKey key;
        RemoteInputLockKeys lockKeys;
        RemoteInputValues values;
    };
};

// Clear the event, set its type and answer where the type's fields go.
RemoteInputKey* input_event_init_kind1(RemoteInputEvent* event);
RemoteInputPointer* input_event_init_kind0(RemoteInputEvent* event);
RemoteInputLockKeys* input_event_init_lock_keys(RemoteInputEvent* event);

// The largest encoded event.
constexpr size_t REMOTE_INPUT_MAX_ENCODED = 14;

// Length written, or -1 when it does not fit. A type above 3 writes only the
// two header bytes.
int encodeRemoteInputEvent(uint8_t* buffer, size_t capacity, const RemoteInputEvent* event);

// True only for version 0, a type of 0 to 3 and every field of that type
// present. A failure's log line ("unsupported event protocol version (%u)\n",
// "unsupported event type %u\n") goes to logLine when given.
bool decodeRemoteInputEvent(RemoteInputEvent* out, const uint8_t* data, size_t length,
                            std::string* logLine = nullptr);

// A rectangle in desktop pixels.
struct RemoteInputRect {
    int32_t left, top, right, bottom;
};

// The platform input of an event (pointer coordinates already mapped to the
// shared source): sharedWindow all zero when a whole screen is shared.
// False (nothing to inject) for other versions, lock keys, type 3 and a key
// with neither scan code nor virtual key.
bool toPlatformInput(const RemoteInputEvent& event, const RemoteInputRect& sharedWindow,
                     const RemoteInputRect& desktop, PlatformInput* out,
                     std::string* logLine = nullptr);

// ---- What the sharer lets through ----

// Modifiers held on the shared display's keyboard.
enum : uint32_t {
    REMOTE_HELD_SHIFT = 0x1,
    REMOTE_HELD_CONTROL = 0x2,
    REMOTE_HELD_ALT = 0x4,
    REMOTE_HELD_SUPER = 0x8,
};

// The modifier (REMOTE_HELD_*) a key input is; 0 for any other key.
uint32_t remoteKeyModifier(const PlatformInput& key);

// True when pressing the key (a key-down input) while `held` are down acts
// on the desktop rather than on the window that has the focus: the Super
// keys and whatever is pressed with Super held; window switching (Alt+Tab,
// Alt+Esc, Ctrl+Esc) and the desktop shell's Alt+F1 and Alt+F2; session and
// console keys (Ctrl+Alt with any other key, such as Ctrl+Alt+Del,
// Ctrl+Alt+Backspace and Ctrl+Alt+F1..F12; SysRq, Print Screen, power and
// sleep). Keys are told apart by scan code or, without one, virtual key.
bool remoteKeyActsOnDesktop(const PlatformInput& key, uint32_t held);

// What the far end holds pressed on the sharer's display through the
// channel: keys (by scan code or virtual key) and the three buttons. It
// notes each input injected for the channel and answers the inputs that
// release it all. One user at a time (the injection's lock).
class RemoteInputPresses {
public:
    // An input that was injected: a key or button down is held from then
    // on, an up releases it.
    void noteInjected(const PlatformInput& input);
    // The key that a key-up input releases is held.
    bool holdsKey(const PlatformInput& keyUp) const;
    // The PLATFORM_MOUSE_*DOWN flags of the buttons held.
    uint32_t heldButtons() const { return m_buttons; }
    // The modifiers (REMOTE_HELD_*) among the held keys.
    uint32_t heldModifiers() const;
    // Pressing keyDown, a modifier, while `held` are down would make a
    // desktop combination with a key held already (its repeat would act).
    bool completesDesktopCombination(const PlatformInput& keyDown, uint32_t held) const;
    // Key-up inputs for every held key (last pressed first), then one
    // pointer input releasing the held buttons where the pointer is (no
    // move); forgets them.
    std::vector<PlatformInput> releaseAll();
    bool empty() const { return m_keys.empty() && !m_buttons; }

private:
    std::vector<PlatformInput> m_keys;  // key-down inputs, oldest first
    uint32_t m_buttons = 0;
};

}  // namespace RemoteControl
}  // namespace Media
}  // namespace ClientCore
