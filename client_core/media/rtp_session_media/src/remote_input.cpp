/*
 * Turns remote input events into bytes and back, maps a decoded event to a platform keyboard or
 * mouse input, and keeps account of what such inputs have left pressed. The inputs toPlatformInput
 * makes are what the key rules classify and what RemoteInputPresses records, by scan code or by
 * virtual key as their flags say. That record is the one state kept between calls. It is right
 * only if noteInjected sees presses and releases in the order they were injected; releaseAll turns
 * it into the matching releases and empties it.
 */
#include "client_core/media/rtp_session_media/remote_input.h"

#include <cstdio>
#include <cstring>

namespace ClientCore {
namespace Media {
namespace RemoteControl {

namespace {

// Big-endian writer that refuses to pass the end.
struct Writer {
    uint8_t* data;
    size_t capacity;
    size_t used = 0;
    // Stays false once a put was refused, so a caller can chain puts and test it once at the end.
    bool ok = true;
    void put(uint32_t value, int bytes) {
        // used never exceeds capacity, so the subtraction cannot wrap. A field that does not fit
        // is refused whole, not cut.
        if (!ok || capacity - used < static_cast<size_t>(bytes)) {
            ok = false;
            return;
        }
        // Highest byte first: put(0x0102, 2) writes 01 02.
        for (int i = bytes - 1; i >= 0; --i) data[used++] = static_cast<uint8_t>(value >> (8 * i));
    }
};

// The counterpart of Writer. A read past the end gives 0 and clears ok for good, so a zero counts
// as data only while ok holds.
struct Reader {
    const uint8_t* data;
    size_t length;
    size_t used = 0;
    bool ok = true;
    uint32_t get(int bytes) {
        if (!ok || length - used < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | data[used++];
        return value;
    }
};

// The format must take exactly one unsigned value. The 64 bytes hold both messages used here even
// with a ten-digit number.
void say(std::string* logLine, const char* format, unsigned value) {
    if (!logLine) return;
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    *logLine = line;
}

}  // namespace

// Clearing the whole event also leaves version 0, the only one the decoder and toPlatformInput
// accept. The result points into *event and lives no longer than it does. The same holds for the
// two functions below.
RemoteInputKey* input_event_init_kind1(RemoteInputEvent* event) {
    std::memset(event, 0, sizeof *event);
    event->type = REMOTE_INPUT_KEY;
    return &event->key;
}

RemoteInputPointer* input_event_init_kind0(RemoteInputEvent* event) {
    std::memset(event, 0, sizeof *event);
    event->type = REMOTE_INPUT_POINTER;
    return &event->pointer;
}

RemoteInputLockKeys* input_event_init_lock_keys(RemoteInputEvent* event) {
    std::memset(event, 0, sizeof *event);
    event->type = REMOTE_INPUT_LOCK_KEYS;
    return &event->lockKeys;
}

// The layout is a version byte, a type byte and fixed fields, so a key event takes 1 + 1 + 4 + 4 +
// 4 = 14 bytes and a pointer event 10. On -1 the buffer may already hold the leading fields.
int encodeRemoteInputEvent(uint8_t* buffer, size_t capacity, const RemoteInputEvent* event) {
    if (!buffer || !event) return -1;
    Writer w{buffer, capacity};
    w.put(event->version, 1);
    w.put(event->type & 0xFF, 1);
    switch (event->type) {
        case REMOTE_INPUT_POINTER:
            w.put(event->pointer.flags, 4);
            w.put(event->pointer.x, 2);
            w.put(event->pointer.y, 2);
            break;
        case REMOTE_INPUT_KEY:
            w.put(event->key.flags, 4);
            w.put(event->key.scanCode, 4);
            w.put(event->key.virtualKey, 4);
            break;
        case REMOTE_INPUT_LOCK_KEYS:
            w.put(event->lockKeys.state, 4);
            break;
        case REMOTE_INPUT_VALUES:
            w.put(event->values.first, 2);
            w.put(event->values.second, 2);
            break;
        // An unknown type is no error here: just the two leading bytes are written.
        default:
            break;
    }
    return w.ok ? static_cast<int>(w.used) : -1;
}

// After false *out may be partly filled and must not be used.
bool decodeRemoteInputEvent(RemoteInputEvent* out, const uint8_t* data, size_t length,
                            std::string* logLine) {
    // Null data is let through with length 0 and then fails at the version read.
    if (!out || (!data && length)) return false;
    std::memset(out, 0, sizeof *out);
    Reader r{data, length};
    const uint32_t version = r.get(1);
    if (!r.ok) return false;
    // Checked before the type, as the meaning of the bytes that follow depends on it. out->version
    // needs no assignment: the memset left it 0.
    if (version != 0) {
        say(logLine, "unsupported event protocol version (%u)\n", version);
        return false;
    }
    const uint32_t type = r.get(1);
    if (!r.ok) return false;
    out->type = type;
    switch (type) {
        case REMOTE_INPUT_POINTER:
            out->pointer.flags = r.get(4);
            out->pointer.x = static_cast<uint16_t>(r.get(2));
            out->pointer.y = static_cast<uint16_t>(r.get(2));
            break;
        case REMOTE_INPUT_KEY:
            out->key.flags = r.get(4);
            out->key.scanCode = r.get(4);
            out->key.virtualKey = r.get(4);
            break;
        case REMOTE_INPUT_LOCK_KEYS:
            out->lockKeys.state = r.get(4);
            break;
        case REMOTE_INPUT_VALUES:
            out->values.first = static_cast<uint16_t>(r.get(2));
            out->values.second = static_cast<uint16_t>(r.get(2));
            break;
        default:
            say(logLine, "unsupported event type %u\n", type);
            return false;
    }
    // The field reads are not checked one by one; a short read in one of them fails the event
    // here. A key event of 13 bytes fails at virtualKey. Bytes after the last field are ignored.
    return r.ok;
}

namespace {

// Expects *out zeroed, since the flags are OR-ed in. A scan code takes precedence; the virtual key
// is used only when the scan code is 0.
bool keyInput(const RemoteInputKey& key, PlatformInput* out) {
    out->kind = PLATFORM_INPUT_KEYBOARD;
    if (key.flags & REMOTE_KEY_UP) out->keyFlags |= PLATFORM_KEY_KEYUP;
    if (key.flags & REMOTE_KEY_EXTENDED) out->keyFlags |= PLATFORM_KEY_EXTENDEDKEY;
    if (key.scanCode) {
        // Codes are 32 bits wide in the event but 16 in the platform input. A larger one is
        // refused, because cutting it would name a different key.
        if (key.scanCode > 0xFFFF) return false;
        out->keyFlags |= PLATFORM_KEY_SCANCODE;
        out->scanCode = static_cast<uint16_t>(key.scanCode);
        return true;
    }
    if (!key.virtualKey || key.virtualKey > 0xFFFF) return false;
    out->virtualKey = static_cast<uint16_t>(key.virtualKey);
    return true;
}

bool pointerInput(const RemoteInputPointer& p, const RemoteInputRect& window,
                  const RemoteInputRect& desktop, PlatformInput* out) {
    out->kind = PLATFORM_INPUT_MOUSE;
    // A wheel event ends here, before the coordinates, so it neither moves the pointer nor needs a
    // valid desktop. With both wheel flags set, TOWARDS wins.
    if (p.flags & (REMOTE_POINTER_WHEEL_AWAY | REMOTE_POINTER_WHEEL_TOWARDS)) {
        out->mouseFlags = PLATFORM_MOUSE_WHEEL;
        out->wheelDelta =
            (p.flags & REMOTE_POINTER_WHEEL_TOWARDS) ? -PLATFORM_WHEEL_DELTA : PLATFORM_WHEEL_DELTA;
        return true;
    }
    // Both values are divisors below.
    if (desktop.right <= 0 || desktop.bottom <= 0) return false;
    // The event's position is relative to the shared window. 64 bits are needed because the shift
    // by 16 below overflows 32 signed bits from 32768 on.
    const int64_t x = static_cast<int64_t>(p.x) + window.left;
    const int64_t y = static_cast<int64_t>(p.y) + window.top;
    if (x < 0 || y < 0) return false;
    // Scales to 65536 steps across the desktop. With p.x 100, window.left 860 and desktop.right
    // 1920, x is 960 and dx is (960 << 16) / 1920 = 32768, the middle.
    out->dx = static_cast<int32_t>((x << 16) / desktop.right);
    out->dy = static_cast<int32_t>((y << 16) / desktop.bottom);
    out->mouseFlags = PLATFORM_MOUSE_ABSOLUTE | PLATFORM_MOUSE_MOVE;
    // One flag serves every button the event names: they all go down or all go up. An event naming
    // no button is a plain move.
    const bool pressed = p.flags & REMOTE_POINTER_PRESSED;
    if (p.flags & REMOTE_POINTER_LEFT) {
        out->mouseFlags = PLATFORM_MOUSE_ABSOLUTE | PLATFORM_MOUSE_MOVE |
                          (pressed ? PLATFORM_MOUSE_LEFTDOWN : PLATFORM_MOUSE_LEFTUP);
    }
    if (p.flags & REMOTE_POINTER_RIGHT) {
        out->mouseFlags |= pressed ? PLATFORM_MOUSE_RIGHTDOWN : PLATFORM_MOUSE_RIGHTUP;
    }
    if (p.flags & REMOTE_POINTER_MIDDLE) {
        out->mouseFlags |= pressed ? PLATFORM_MOUSE_MIDDLEDOWN : PLATFORM_MOUSE_MIDDLEUP;
    }
    return true;
}

}  // namespace

// *out is cleared before the event is looked at, so it holds no stale input when the result is
// false.
bool toPlatformInput(const RemoteInputEvent& event, const RemoteInputRect& sharedWindow,
                     const RemoteInputRect& desktop, PlatformInput* out, std::string* logLine) {
    if (!out) return false;
    std::memset(out, 0, sizeof *out);
    if (event.version != 0) {
        say(logLine, "unsupported event protocol version (%u)\n", event.version);
        return false;
    }
    switch (event.type) {
        case REMOTE_INPUT_KEY:
            return keyInput(event.key, out);
        case REMOTE_INPUT_POINTER:
            return pointerInput(event.pointer, sharedWindow, desktop, out);
        default:
            return false;  // lock keys and type 3 change nothing here
    }
}

namespace {

// The keys the sharer's rules name.
enum class KeyName {
    other,
    shift,
    control,
    alt,
    super,
    tab,
    escape,
    f1,
    f2,
    desktopAlways,  // SysRq, Print Screen, power, sleep, wake
};

// By set-1 scan code (extended: the E0-prefixed one).
KeyName scanCodeName(uint16_t code, bool extended) {
    // The prefix can change the key: 0x37 alone is the keypad star, with E0 it is Print Screen.
    // Hence a table for each.
    if (extended) {
        switch (code) {
            case 0x1D:
                return KeyName::control;
            case 0x38:
                return KeyName::alt;
            case 0x5B:
            case 0x5C:
                return KeyName::super;
            case 0x37:
            case 0x5E:
            case 0x5F:
            case 0x63:
                return KeyName::desktopAlways;
            default:
                return KeyName::other;
        }
    }
    switch (code) {
        case 0x2A:
        case 0x36:
            return KeyName::shift;
        case 0x1D:
            return KeyName::control;
        case 0x38:
            return KeyName::alt;
        case 0x0F:
            return KeyName::tab;
        case 0x01:
            return KeyName::escape;
        case 0x3B:
            return KeyName::f1;
        case 0x3C:
            return KeyName::f2;
        case 0x54:
            return KeyName::desktopAlways;
        default:
            return KeyName::other;
    }
}

// By Windows virtual-key code.
KeyName virtualKeyName(uint16_t vk) {
    // Windows has a neutral code and left and right codes for a modifier, such as 0x10, 0xA0 and
    // 0xA1 for shift; they share one name here.
    switch (vk) {
        case 0x10:
        case 0xA0:
        case 0xA1:
            return KeyName::shift;
        case 0x11:
        case 0xA2:
        case 0xA3:
            return KeyName::control;
        case 0x12:
        case 0xA4:
        case 0xA5:
            return KeyName::alt;
        case 0x5B:
        case 0x5C:
            return KeyName::super;
        case 0x09:
            return KeyName::tab;
        case 0x1B:
            return KeyName::escape;
        case 0x70:
            return KeyName::f1;
        case 0x71:
            return KeyName::f2;
        case 0x2A:  // print
        case 0x2C:  // snapshot
        case 0x5F:  // sleep
            return KeyName::desktopAlways;
        default:
            return KeyName::other;
    }
}

KeyName keyName(const PlatformInput& key) {
    if (key.kind != PLATFORM_INPUT_KEYBOARD) return KeyName::other;
    // Looks at the field that identifies the key: keyInput leaves virtualKey 0 when it sets the
    // scan code flag.
    if (key.keyFlags & PLATFORM_KEY_SCANCODE)
        return scanCodeName(key.scanCode, key.keyFlags & PLATFORM_KEY_EXTENDEDKEY);
    return virtualKeyName(key.virtualKey);
}

bool sameKey(const PlatformInput& a, const PlatformInput& b) {
    // The key-up flag is left out so that a release matches its press. The extended flag stays in
    // because left and right control share scan code 0x1D. A press by scan code does not match a
    // release by virtual key.
    constexpr uint32_t kIdentity = PLATFORM_KEY_SCANCODE | PLATFORM_KEY_EXTENDEDKEY;
    if ((a.keyFlags & kIdentity) != (b.keyFlags & kIdentity)) return false;
    return (a.keyFlags & PLATFORM_KEY_SCANCODE) ? a.scanCode == b.scanCode
                                                : a.virtualKey == b.virtualKey;
}

// PLATFORM_MOUSE_*DOWN flag of each button, and its UP flag.
struct ButtonFlags {
    uint32_t down, up;
};
constexpr ButtonFlags kButtons[] = {
    {PLATFORM_MOUSE_LEFTDOWN, PLATFORM_MOUSE_LEFTUP},
    {PLATFORM_MOUSE_RIGHTDOWN, PLATFORM_MOUSE_RIGHTUP},
    {PLATFORM_MOUSE_MIDDLEDOWN, PLATFORM_MOUSE_MIDDLEUP},
};

}  // namespace

// Left and right keys give the same bit. Callers below also use a nonzero result as the test for a
// modifier.
uint32_t remoteKeyModifier(const PlatformInput& key) {
    switch (keyName(key)) {
        case KeyName::shift:
            return REMOTE_HELD_SHIFT;
        case KeyName::control:
            return REMOTE_HELD_CONTROL;
        case KeyName::alt:
            return REMOTE_HELD_ALT;
        case KeyName::super:
            return REMOTE_HELD_SUPER;
        default:
            return 0;
    }
}

bool remoteKeyActsOnDesktop(const PlatformInput& key, uint32_t held) {
    const KeyName name = keyName(key);
    // Must come before the modifier test, which would let super pass as a mere modifier.
    if (name == KeyName::super || name == KeyName::desktopAlways) return true;
    // With super down every key counts, even another modifier.
    if (held & REMOTE_HELD_SUPER) return true;
    if (remoteKeyModifier(key)) return false;  // a modifier alone acts on nothing
    const bool control = held & REMOTE_HELD_CONTROL;
    const bool alt = held & REMOTE_HELD_ALT;
    if (control && alt) return true;
    if (alt && (name == KeyName::tab || name == KeyName::escape || name == KeyName::f1 ||
                name == KeyName::f2))
        return true;
    // Shift is not looked at, so Control+Shift+Escape counts as well.
    return control && name == KeyName::escape;
}

void RemoteInputPresses::noteInjected(const PlatformInput& input) {
    if (input.kind == PLATFORM_INPUT_KEYBOARD) {
        auto held = m_keys.begin();
        while (held != m_keys.end() && !sameKey(*held, input)) ++held;
        if (input.keyFlags & PLATFORM_KEY_KEYUP) {
            // A release of a key that is not recorded changes nothing.
            if (held != m_keys.end()) m_keys.erase(held);
        } else if (held == m_keys.end()) {
            // A repeated press of a held key adds no second entry, so one release clears it.
            // Appending keeps the press order releaseAll relies on.
            m_keys.push_back(input);
        }
        return;
    }
    // m_buttons holds DOWN flags only; an UP flag clears the DOWN flag of its button.
    for (const ButtonFlags& b : kButtons) {
        if (input.mouseFlags & b.down) m_buttons |= b.down;
        if (input.mouseFlags & b.up) m_buttons &= ~b.down;
    }
}

bool RemoteInputPresses::holdsKey(const PlatformInput& keyUp) const {
    for (const PlatformInput& held : m_keys) {
        if (sameKey(held, keyUp)) return true;
    }
    return false;
}

// Worked out from m_keys at each call, so letting go of left shift keeps the shift bit while right
// shift is still down.
uint32_t RemoteInputPresses::heldModifiers() const {
    uint32_t modifiers = 0;
    for (const PlatformInput& held : m_keys) modifiers |= remoteKeyModifier(held);
    return modifiers;
}

// Catches a combination pressed in the other order: with Tab already down, pressing Alt gives
// Alt+Tab, though neither press alone acts on the desktop.
bool RemoteInputPresses::completesDesktopCombination(const PlatformInput& keyDown,
                                                     uint32_t held) const {
    const uint32_t modifier = remoteKeyModifier(keyDown);
    if (!modifier) return false;
    for (const PlatformInput& key : m_keys) {
        if (!remoteKeyModifier(key) && remoteKeyActsOnDesktop(key, held | modifier)) return true;
    }
    return false;
}

std::vector<PlatformInput> RemoteInputPresses::releaseAll() {
    std::vector<PlatformInput> releases;
    // Newest first: after Control then C, C goes up before Control.
    for (auto key = m_keys.rbegin(); key != m_keys.rend(); ++key) {
        // The copy keeps the code and its flags, so the release names the very key that was
        // pressed.
        PlatformInput up = *key;
        up.keyFlags |= PLATFORM_KEY_KEYUP;
        releases.push_back(up);
    }
    // All held buttons go up in one input. It has no move flag, so the pointer stays where it is.
    if (m_buttons) {
        PlatformInput up{};
        up.kind = PLATFORM_INPUT_MOUSE;
        for (const ButtonFlags& b : kButtons) {
            if (m_buttons & b.down) up.mouseFlags |= b.up;
        }
        releases.push_back(up);
    }
    m_keys.clear();
    m_buttons = 0;
    return releases;
}

}  // namespace RemoteControl
}  // namespace Media
}  // namespace ClientCore
