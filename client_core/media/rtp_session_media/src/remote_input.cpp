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
    bool ok = true;
    void put(uint32_t value, int bytes) {
        if (!ok || capacity - used < static_cast<size_t>(bytes)) {
            ok = false;
            return;
        }
        for (int i = bytes - 1; i >= 0; --i) data[used++] = static_cast<uint8_t>(value >> (8 * i));
    }
};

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

void say(std::string* logLine, const char* format, unsigned value) {
    if (!logLine) return;
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    *logLine = line;
}

}  // namespace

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
        default:
            break;
    }
    return w.ok ? static_cast<int>(w.used) : -1;
}

bool decodeRemoteInputEvent(RemoteInputEvent* out, const uint8_t* data, size_t length,
                            std::string* logLine) {
    if (!out || (!data && length)) return false;
    std::memset(out, 0, sizeof *out);
    Reader r{data, length};
    const uint32_t version = r.get(1);
    if (!r.ok) return false;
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
    return r.ok;
}

namespace {

bool keyInput(const RemoteInputKey& key, PlatformInput* out) {
    out->kind = PLATFORM_INPUT_KEYBOARD;
    if (key.flags & REMOTE_KEY_UP) out->keyFlags |= PLATFORM_KEY_KEYUP;
    if (key.flags & REMOTE_KEY_EXTENDED) out->keyFlags |= PLATFORM_KEY_EXTENDEDKEY;
    if (key.scanCode) {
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
    if (p.flags & (REMOTE_POINTER_WHEEL_AWAY | REMOTE_POINTER_WHEEL_TOWARDS)) {
        out->mouseFlags = PLATFORM_MOUSE_WHEEL;
        out->wheelDelta =
            (p.flags & REMOTE_POINTER_WHEEL_TOWARDS) ? -PLATFORM_WHEEL_DELTA : PLATFORM_WHEEL_DELTA;
        return true;
    }
    if (desktop.right <= 0 || desktop.bottom <= 0) return false;
    const int64_t x = static_cast<int64_t>(p.x) + window.left;
    const int64_t y = static_cast<int64_t>(p.y) + window.top;
    if (x < 0 || y < 0) return false;
    out->dx = static_cast<int32_t>((x << 16) / desktop.right);
    out->dy = static_cast<int32_t>((y << 16) / desktop.bottom);
    out->mouseFlags = PLATFORM_MOUSE_ABSOLUTE | PLATFORM_MOUSE_MOVE;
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

}  // namespace RemoteControl
}  // namespace Media
}  // namespace ClientCore
