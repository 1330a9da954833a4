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

}  // namespace RemoteControl
}  // namespace Media
}  // namespace ClientCore
