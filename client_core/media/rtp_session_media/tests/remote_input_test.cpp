/*
 * Checks the steps that remote input passes through on either side of the network, without a
 * network or a display. Events are encoded to bytes and decoded again, then converted to platform
 * input with the pointer scaled to the desktop. Further tests decide which keys would act on the
 * desktop instead of the shared window, and follow the record of injected presses that is used to
 * release them later. Most tests are tables, so a new case is usually a new row.
 */
#include "client_core/media/rtp_session_media/remote_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ClientCore::Media::RemoteControl;

// A failed encode becomes an empty vector, which matches none of the expected encodings. The
// longest event in these tests takes 14 of the 32 bytes.
std::vector<uint8_t> encode(const RemoteInputEvent& e) {
    uint8_t buffer[32];
    const int n = encodeRemoteInputEvent(buffer, sizeof buffer, &e);
    return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(buffer, buffer + n);
}

TEST(RemoteInputCodec, EncodesEachTypeByteExactAndDecodesItBack) {
    RemoteInputEvent pointer, key, lock, values, unknown;
    *input_event_init_kind0(&pointer) = {0x9000, 100, 50};
    *input_event_init_kind1(&key) = {0x4100, 0x41, 0x1e};
    input_event_init_lock_keys(&lock)->state = 0x5;
    input_event_init_kind0(&values)->flags = 0;
    // The event was set up as a pointer event and is retyped here, before the fields of the new
    // type are filled in.
    values.type = REMOTE_INPUT_VALUES;
    values.values = {0x1234, 0xABCD};
    input_event_init_kind0(&unknown);
    unknown.type = 0x107;
    struct Case {
        const RemoteInputEvent* event;
        std::vector<uint8_t> wire;
    };
    // Byte 0 is the version, byte 1 the type, and the fields follow in big-endian order. A key
    // event carries its scan code before its virtual key, the reverse of the struct: {0x4100,
    // 0x41, 0x1e} is sent as 0x4100, 0x1e, 0x41.
    const Case cases[] = {
        {&pointer, {0, 0, 0, 0, 0x90, 0, 0, 0x64, 0, 0x32}},
        {&key, {0, 1, 0, 0, 0x41, 0, 0, 0, 0, 0x1e, 0, 0, 0, 0x41}},
        {&lock, {0, 2, 0, 0, 0, 5}},
        {&values, {0, 3, 0x12, 0x34, 0xAB, 0xCD}},
        {&unknown, {0, 7}},  // only the low byte of the type, no fields
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(*c.event), c.wire) << c.event->type;
        // The decoder refuses types above 3, so the unknown event is checked in one direction
        // only.
        if (c.event->type > 3) continue;
        RemoteInputEvent back;
        ASSERT_TRUE(decodeRemoteInputEvent(&back, c.wire.data(), c.wire.size()));
        // Encoding the decoded event again compares each field that travels, without needing an
        // equality operator on the event.
        EXPECT_EQ(encode(back), c.wire);
    }
    // One byte less than the pointer event needs; the encoder must refuse rather than write a
    // part.
    uint8_t small[9];
    EXPECT_EQ(encodeRemoteInputEvent(small, sizeof small, &pointer), -1);
}

TEST(RemoteInputCodec, RejectsTruncatedUnknownAndOtherVersions) {
    struct Case {
        std::vector<uint8_t> wire;
        const char* log;
    };
    // The last four rows are each one byte short of a whole event: 9 of 10, 13 of 14, 5 of 6 and 5
    // of 6. Truncation fails without a message; only an unknown version or type is logged.
    const Case cases[] = {
        {{}, ""},
        {{0}, ""},
        {{1, 0, 0, 0, 0x90, 0, 0, 0x64, 0, 0x32}, "unsupported event protocol version (1)\n"},
        {{0, 4}, "unsupported event type 4\n"},
        {{0, 0, 0, 0, 0x90, 0, 0, 0x64, 0}, ""},
        {{0, 1, 0, 0, 0x41, 0, 0, 0, 0, 0x1e, 0, 0, 0}, ""},
        {{0, 2, 0, 0, 0}, ""},
        {{0, 3, 0x12, 0x34, 0xAB}, ""},
    };
    for (const auto& c : cases) {
        RemoteInputEvent e;
        // A fresh log for each row, so that a message from one case cannot satisfy the next.
        std::string log;
        EXPECT_FALSE(decodeRemoteInputEvent(&e, c.wire.data(), c.wire.size(), &log))
            << c.wire.size();
        EXPECT_EQ(log, c.log);
    }
}

TEST(RemoteInputConversion, MapsKeysPointersAndWheelsLikeThePlatformExpects) {
    const RemoteInputRect screen{0, 0, 0, 0};
    // Only the origin of the shared rectangle counts in these rows, since its other two members
    // are zero. It shifts the point before scaling, so x 100 in this window is desktop x 140.
    const RemoteInputRect window{40, 30, 0, 0};
    // Absolute positions are scaled to 65536 steps across the desktop and rounded down: 100 *
    // 65536 / 640 = 10240 and 50 * 65536 / 480 = 6826. With the window's origin added, 140 gives
    // 14336 and 80 gives 10922.
    const RemoteInputRect desktop{0, 0, 640, 480};
    struct Case {
        uint32_t type;
        uint32_t flags, a, b;  // pointer: x, y; key: virtual key, scan code
        RemoteInputRect shared;
        bool ok;
        uint32_t kind, outFlags;
        int32_t dx, dy, wheel;
        uint16_t scan, vk;
    };
    // For buttons, bit 0x8000 of the event flags tells press from release: 0x9000 gives 0x8003 and
    // 0x1000 gives 0x8005. Wheel rows drop the position, so 5, 5 becomes 0, 0. A key with a scan
    // code is passed on by that code and its virtual key is cleared; with scan code 0 the virtual
    // key is used, and with neither the event is refused. Types 2 and 3 have no platform input.
    const Case cases[] = {
        {0, 0x9000, 100, 50, screen, true, PLATFORM_INPUT_MOUSE, 0x8003, 10240, 6826, 0, 0, 0},
        {0, 0x1000, 100, 50, window, true, PLATFORM_INPUT_MOUSE, 0x8005, 14336, 10922, 0, 0, 0},
        {0, 0xA000, 0, 0, screen, true, PLATFORM_INPUT_MOUSE, 0x8009, 0, 0, 0, 0, 0},
        {0, 0x4000, 0, 0, screen, true, PLATFORM_INPUT_MOUSE, 0x8041, 0, 0, 0, 0, 0},
        {0, 0, 320, 240, screen, true, PLATFORM_INPUT_MOUSE, 0x8001, 32768, 32768, 0, 0, 0},
        {0, 0x300, 5, 5, screen, true, PLATFORM_INPUT_MOUSE, 0x800, 0, 0, -120, 0, 0},
        {0, 0x200, 5, 5, screen, true, PLATFORM_INPUT_MOUSE, 0x800, 0, 0, 120, 0, 0},
        {1, 0x4000, 0x41, 0x1e, screen, true, PLATFORM_INPUT_KEYBOARD, 0x8, 0, 0, 0, 0x1e, 0},
        {1, 0x8100, 0x41, 0x48, screen, true, PLATFORM_INPUT_KEYBOARD, 0xB, 0, 0, 0, 0x48, 0},
        {1, 0x4000, 0x41, 0, screen, true, PLATFORM_INPUT_KEYBOARD, 0, 0, 0, 0, 0, 0x41},
        {1, 0x4000, 0, 0, screen, false, 0, 0, 0, 0, 0, 0, 0},
        {2, 7, 0, 0, screen, false, 0, 0, 0, 0, 0, 0, 0},
        {3, 0, 0, 0, screen, false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        RemoteInputEvent e;
        input_event_init_kind0(&e);
        e.type = c.type;
        if (c.type == 0) {
            e.pointer = {c.flags, static_cast<uint16_t>(c.a), static_cast<uint16_t>(c.b)};
        } else if (c.type == 1) {
            e.key = {c.flags, c.a, c.b};
        } else {
            e.lockKeys.state = c.flags;
        }
        PlatformInput in;
        const bool ok = toPlatformInput(e, c.shared, desktop, &in);
        EXPECT_EQ(ok, c.ok) << c.type << " " << c.flags;
        // On failure nothing is read from the result, which is not initialised here.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(in.kind, c.kind);
        // Only the fields that belong to the kind are compared.
        if (c.kind == PLATFORM_INPUT_MOUSE) {
            EXPECT_EQ(in.mouseFlags, c.outFlags) << std::hex << c.flags;
            EXPECT_EQ(in.dx, c.dx) << std::hex << c.flags;
            EXPECT_EQ(in.dy, c.dy) << std::hex << c.flags;
            EXPECT_EQ(in.wheelDelta, c.wheel) << std::hex << c.flags;
        } else {
            EXPECT_EQ(in.keyFlags, c.outFlags) << std::hex << c.flags;
            EXPECT_EQ(in.scanCode, c.scan);
            EXPECT_EQ(in.virtualKey, c.vk);
        }
    }
    // The conversion checks the version itself, so an event that never went through the decoder is
    // refused as well. With version 0 these flags would convert to a left press.
    RemoteInputEvent future;
    input_event_init_kind0(&future)->flags = 0x9000;
    future.version = 1;
    PlatformInput in;
    std::string log;
    EXPECT_FALSE(toPlatformInput(future, screen, desktop, &in, &log));
    EXPECT_EQ(log, "unsupported event protocol version (1)\n");
}

// The extended flag separates keys that share a scan code: 0x1D is the left Ctrl without it and
// the right Ctrl with it.
PlatformInput scanKey(uint16_t code, bool extended = false, bool up = false) {
    PlatformInput key{};
    key.kind = PLATFORM_INPUT_KEYBOARD;
    key.keyFlags = PLATFORM_KEY_SCANCODE | (extended ? PLATFORM_KEY_EXTENDEDKEY : 0u) |
                   (up ? PLATFORM_KEY_KEYUP : 0u);
    key.scanCode = code;
    return key;
}

// Without the scan code flag the key is identified by its virtual key alone.
PlatformInput virtualKey(uint16_t vk) {
    PlatformInput key{};
    key.kind = PLATFORM_INPUT_KEYBOARD;
    key.virtualKey = vk;
    return key;
}

TEST(RemoteInputConfinement, DesktopCombinationsAreToldFromKeysForTheWindow) {
    constexpr uint32_t kShift = REMOTE_HELD_SHIFT, kCtrl = REMOTE_HELD_CONTROL,
                       kAlt = REMOTE_HELD_ALT, kSuper = REMOTE_HELD_SUPER;
    struct Case {
        const char* name;
        PlatformInput key;
        // The modifiers already down, as a set of bits; the function is given them and does not
        // look them up.
        uint32_t held;
        bool desktop;
    };
    // Super counts alone and with any key tried here. Tab needs Alt, and Escape needs Alt or Ctrl.
    // Alt+F1 and Alt+F2 belong to the desktop while Alt+F4 stays with the window. With Ctrl and
    // Alt both held, even a plain letter counts, yet pressing the second of the two is still
    // allowed. The same key must get the same answer by scan code and by virtual key.
    const Case cases[] = {
        {"a", scanKey(0x1E), 0, false},
        {"Shift+a", scanKey(0x1E), kShift, false},
        {"Ctrl+c", scanKey(0x2E), kCtrl, false},
        {"Alt+f (a menu of the window)", scanKey(0x21), kAlt, false},
        {"Alt+F4 (closes the window)", scanKey(0x3E), kAlt, false},
        {"Tab", scanKey(0x0F), 0, false},
        {"Escape", scanKey(0x01), 0, false},
        {"Alt pressed with Ctrl held", scanKey(0x38), kCtrl, false},
        {"Ctrl pressed with Alt held", scanKey(0x1D, true), kAlt, false},
        {"left Super", scanKey(0x5B, true), 0, true},
        {"right Super", scanKey(0x5C, true), 0, true},
        {"Super by virtual key", virtualKey(0x5B), 0, true},
        {"Super+d", scanKey(0x20), kSuper, true},
        {"Alt+Tab", scanKey(0x0F), kAlt, true},
        {"Alt+Shift+Tab", scanKey(0x0F), kAlt | kShift, true},
        {"Alt+Tab by virtual key", virtualKey(0x09), kAlt, true},
        {"Alt+Escape", scanKey(0x01), kAlt, true},
        {"Ctrl+Escape", scanKey(0x01), kCtrl, true},
        {"Ctrl+Shift+Escape", scanKey(0x01), kCtrl | kShift, true},
        {"Alt+F1", scanKey(0x3B), kAlt, true},
        {"Alt+F2 by virtual key", virtualKey(0x71), kAlt, true},
        {"Ctrl+Alt+Delete", scanKey(0x53, true), kCtrl | kAlt, true},
        {"Ctrl+Alt+Backspace", scanKey(0x0E), kCtrl | kAlt, true},
        {"Ctrl+Alt+F1 (console)", scanKey(0x3B), kCtrl | kAlt, true},
        {"Ctrl+Alt+F12 by virtual key", virtualKey(0x7B), kCtrl | kAlt, true},
        {"Ctrl+Alt+l", scanKey(0x26), kCtrl | kAlt, true},
        {"SysRq", scanKey(0x54), 0, true},
        {"Print Screen", scanKey(0x37, true), 0, true},
        {"power", scanKey(0x5E, true), 0, true},
        {"sleep by virtual key", virtualKey(0x5F), 0, true},
        {"keypad * (not Print Screen)", scanKey(0x37), 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remoteKeyActsOnDesktop(c.key, c.held), c.desktop) << c.name;
    }
}

// After the sequence below, Ctrl, virtual key 0x41 and the left button remain held, which makes
// three releases.
TEST(RemoteInputConfinement, PressesAreHeldUntilReleasedAndReleaseAllUndoesTheRest) {
    RemoteInputPresses presses;
    EXPECT_TRUE(presses.empty());
    PlatformInput leftDown{};
    leftDown.kind = PLATFORM_INPUT_MOUSE;
    leftDown.mouseFlags = PLATFORM_MOUSE_ABSOLUTE | PLATFORM_MOUSE_MOVE | PLATFORM_MOUSE_LEFTDOWN;
    PlatformInput rightDown = leftDown;
    rightDown.mouseFlags = PLATFORM_MOUSE_ABSOLUTE | PLATFORM_MOUSE_MOVE | PLATFORM_MOUSE_RIGHTDOWN;
    PlatformInput rightUp = leftDown;
    rightUp.mouseFlags = PLATFORM_MOUSE_ABSOLUTE | PLATFORM_MOUSE_MOVE | PLATFORM_MOUSE_RIGHTUP;
    presses.noteInjected(scanKey(0x1D));  // Ctrl
    presses.noteInjected(scanKey(0x1E));  // a
    // A repeat must not count as a second press, because one release has to clear the key.
    presses.noteInjected(scanKey(0x1E));  // its repeat
    // Held apart from scan code 0x1E, so releasing that one leaves this one down.
    presses.noteInjected(virtualKey(0x41));
    presses.noteInjected(scanKey(0x1E, false, true));
    presses.noteInjected(leftDown);
    presses.noteInjected(rightDown);
    presses.noteInjected(rightUp);
    // The lookup is made with a release event: the key-up flag is ignored in the match, but the
    // extended flag is not.
    EXPECT_TRUE(presses.holdsKey(scanKey(0x1D, false, true)));
    EXPECT_FALSE(presses.holdsKey(scanKey(0x1D, true, true))) << "the right Ctrl is another key";
    EXPECT_FALSE(presses.holdsKey(scanKey(0x1E, false, true))) << "released";
    EXPECT_EQ(presses.heldModifiers(), static_cast<uint32_t>(REMOTE_HELD_CONTROL));
    EXPECT_EQ(presses.heldButtons(), static_cast<uint32_t>(PLATFORM_MOUSE_LEFTDOWN));

    // Keys come first, in reverse order of pressing, then the buttons.
    const std::vector<PlatformInput> releases = presses.releaseAll();
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(releases[0].kind, static_cast<uint32_t>(PLATFORM_INPUT_KEYBOARD));
    EXPECT_EQ(releases[0].virtualKey, 0x41) << "last pressed first";
    EXPECT_EQ(releases[0].keyFlags, static_cast<uint32_t>(PLATFORM_KEY_KEYUP));
    EXPECT_EQ(releases[1].scanCode, 0x1D);
    EXPECT_EQ(releases[1].keyFlags,
              static_cast<uint32_t>(PLATFORM_KEY_SCANCODE | PLATFORM_KEY_KEYUP));
    // The release carries neither the absolute nor the move flag; with them it would drag the
    // pointer to 0, 0 before letting go.
    EXPECT_EQ(releases[2].kind, static_cast<uint32_t>(PLATFORM_INPUT_MOUSE));
    EXPECT_EQ(releases[2].mouseFlags, static_cast<uint32_t>(PLATFORM_MOUSE_LEFTUP))
        << "released where the pointer is";
    EXPECT_TRUE(presses.empty());
    // Releasing also clears the record, so a second call cannot send the same releases twice.
    EXPECT_TRUE(presses.releaseAll().empty());
}

// The key check alone would miss the reverse order, where the ordinary key goes down first and the
// modifier follows. The second argument holds the modifiers already down.
TEST(RemoteInputConfinement, AModifierIsRefusedWhenItCompletesACombinationWithAHeldKey) {
    RemoteInputPresses presses;
    presses.noteInjected(scanKey(0x0F));  // Tab held: its repeat with Alt would switch windows
    EXPECT_TRUE(presses.completesDesktopCombination(scanKey(0x38), 0));
    EXPECT_FALSE(presses.completesDesktopCombination(scanKey(0x2A), 0)) << "Shift+Tab";
    EXPECT_FALSE(presses.completesDesktopCombination(scanKey(0x1E), REMOTE_HELD_ALT))
        << "not a modifier";
    // Tab has to go first, or Alt would still complete Alt+Tab and the last expectation would
    // fail.
    presses.noteInjected(scanKey(0x0F, false, true));
    presses.noteInjected(scanKey(0x20));  // d
    EXPECT_TRUE(presses.completesDesktopCombination(scanKey(0x5B, true), 0)) << "Super+d";
    // Alt alone with d is harmless to the desktop; the Ctrl passed as already held makes the
    // difference.
    EXPECT_TRUE(presses.completesDesktopCombination(scanKey(0x38), REMOTE_HELD_CONTROL))
        << "Ctrl+Alt+d";
    EXPECT_FALSE(presses.completesDesktopCombination(scanKey(0x38), 0)) << "Alt+d";
}

}  // namespace
