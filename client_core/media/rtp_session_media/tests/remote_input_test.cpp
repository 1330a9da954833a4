#include "client_core/media/rtp_session_media/remote_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ClientCore::Media::RemoteControl;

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
    values.type = REMOTE_INPUT_VALUES;
    values.values = {0x1234, 0xABCD};
    input_event_init_kind0(&unknown);
    unknown.type = 0x107;
    struct Case {
        const RemoteInputEvent* event;
        std::vector<uint8_t> wire;
    };
    const Case cases[] = {
        {&pointer, {0, 0, 0, 0, 0x90, 0, 0, 0x64, 0, 0x32}},
        {&key, {0, 1, 0, 0, 0x41, 0, 0, 0, 0, 0x1e, 0, 0, 0, 0x41}},
        {&lock, {0, 2, 0, 0, 0, 5}},
        {&values, {0, 3, 0x12, 0x34, 0xAB, 0xCD}},
        {&unknown, {0, 7}},  // only the low byte of the type, no fields
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(*c.event), c.wire) << c.event->type;
        if (c.event->type > 3) continue;
        RemoteInputEvent back;
        ASSERT_TRUE(decodeRemoteInputEvent(&back, c.wire.data(), c.wire.size()));
        EXPECT_EQ(encode(back), c.wire);
    }
    uint8_t small[9];
    EXPECT_EQ(encodeRemoteInputEvent(small, sizeof small, &pointer), -1);
}

TEST(RemoteInputCodec, RejectsTruncatedUnknownAndOtherVersions) {
    struct Case {
        std::vector<uint8_t> wire;
        const char* log;
    };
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
        std::string log;
        EXPECT_FALSE(decodeRemoteInputEvent(&e, c.wire.data(), c.wire.size(), &log))
            << c.wire.size();
        EXPECT_EQ(log, c.log);
    }
}

TEST(RemoteInputConversion, MapsKeysPointersAndWheelsLikeThePlatformExpects) {
    const RemoteInputRect screen{0, 0, 0, 0};
    const RemoteInputRect window{40, 30, 0, 0};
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
        if (!ok || !c.ok) continue;
        EXPECT_EQ(in.kind, c.kind);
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
    RemoteInputEvent future;
    input_event_init_kind0(&future)->flags = 0x9000;
    future.version = 1;
    PlatformInput in;
    std::string log;
    EXPECT_FALSE(toPlatformInput(future, screen, desktop, &in, &log));
    EXPECT_EQ(log, "unsupported event protocol version (1)\n");
}

}  // namespace
