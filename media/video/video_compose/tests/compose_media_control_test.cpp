/*
 * Checks how media-control messages from the peer are parsed and how the resulting state is used.
 * Helpers build a layout or zoom message byte by byte and seal it last, since the check value
 * covers fields written before. The parser then either updates a state or returns a reason and
 * leaves the zoom unset. The later tests work on that state, limiting the view to the source and
 * deciding whether a zoom applies to a pane.
 */
#include "media/video/video_compose/compose_media_control.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Message = std::array<uint8_t, COMPOSE_MEDIA_CONTROL_BYTES>;

// Writes the low byte first: 1920 (0x780) becomes 80 07 00 00. The offset counts from the start of
// the message, header included.
void put32(Message& m, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The media-control header of type 6 and the check value.
void seal(Message& m) {
    m[0] = 18;
    m[1] = 6;
    m[2] = 0;
    // Byte 9 holds the record's length and must be set before sealing. The header's payload length
    // is 8 less: 8 for a layout record of 16, 40 for a zoom record of 48.
    m[3] = static_cast<uint8_t>(m[9] - 8);
    // Computed after the other fields are final; in both builders bytes 10 and 11 are still zero
    // at this point. Any later change to the payload makes the value stale.
    const uint16_t check = compose_media_control_check(m.data(), m[9]);
    m[10] = static_cast<uint8_t>(check);
    m[11] = static_cast<uint8_t>(check >> 8);
}

Message layoutMessage(uint8_t version, uint8_t flags) {
    Message m{};
    m[8] = 1;
    m[9] = 16;
    m[12] = version;
    m[13] = flags;
    seal(m);
    return m;
}

// A zoom on (100, 50)-(740, 410) of a 1920x1080 source shown at 1280x720.
Message zoomMessage() {
    Message m{};
    m[8] = 2;
    m[9] = 48;
    put32(m, 12, 77);
    put32(m, 16, 1920);
    put32(m, 20, 1080);
    put32(m, 24, 1280);
    put32(m, 28, 720);
    // Coordinates are in 1/256 pixel and ordered x0, x1, y0, y1. The extra 128 makes y0 50.5, so a
    // parser that dropped the fraction would be noticed.
    put32(m, 32, 100 * 256);
    put32(m, 36, 740 * 256);
    put32(m, 40, 50 * 256 + 128);
    put32(m, 44, 410 * 256);
    seal(m);
    return m;
}

compose_media_control_state fresh() {
    compose_media_control_state s;
    compose_media_control_init(&s);
    return s;
}

TEST(ComposeMediaControl, TakesALayoutRecord) {
    compose_media_control_state s = fresh();
    // Version 4 is assumed until a layout record says otherwise; the record below lowers it to 3.
    EXPECT_EQ(s.peer_layout_version, 4);
    const Message m = layoutMessage(3, 1);
    // The whole buffer is passed although the record is 16 bytes long, so unused bytes after it
    // must not be an error.
    EXPECT_EQ(compose_media_control_take(m.data(), m.size(), &s), COMPOSE_MEDIA_CONTROL_TAKEN);
    EXPECT_TRUE(s.layout_received);
    EXPECT_EQ(s.peer_layout_version, 3);
    EXPECT_EQ(s.peer_flags, 1);
}

TEST(ComposeMediaControl, TakesAZoomRequest) {
    compose_media_control_state s = fresh();
    const Message m = zoomMessage();
    ASSERT_EQ(compose_media_control_take(m.data(), m.size(), &s), COMPOSE_MEDIA_CONTROL_TAKEN);
    EXPECT_TRUE(s.zoom_received);
    EXPECT_EQ(s.uid, 77u);
    EXPECT_EQ(s.display_width, 1280u);
    EXPECT_FLOAT_EQ(s.x1, 740.0f);
    EXPECT_FLOAT_EQ(s.y0, 50.5f);
}

TEST(ComposeMediaControl, BadMessagesChangeNothing) {
    struct Case {
        const char* what;
        int byte;
        uint8_t value;
        compose_media_control_result result;
    };
    // The values are XOR masks, not replacements: length 48 ^ 47 becomes 31, type 2 ^ 6 becomes 4,
    // and the header's payload length 40 ^ 1 becomes 41.
    const Case cases[] = {
        {"check", 10, 0x5A, COMPOSE_MEDIA_CONTROL_CHECK},
        {"payload after sealing", 20, 0x01, COMPOSE_MEDIA_CONTROL_CHECK},
        {"length", 9, 47, COMPOSE_MEDIA_CONTROL_LENGTH},
        {"type", 8, 6, COMPOSE_MEDIA_CONTROL_UNKNOWN},
        {"header version", 0, 0x03, COMPOSE_MEDIA_CONTROL_HEADER},
        {"header type", 1, 0x0C, COMPOSE_MEDIA_CONTROL_HEADER},
        {"header payload length", 3, 0x01, COMPOSE_MEDIA_CONTROL_LENGTH},
    };
    for (const Case& c : cases) {
        Message m = zoomMessage();
        // The message is not sealed again after the change. Length, type and header faults must
        // still be reported as such and not as a check failure.
        m[static_cast<size_t>(c.byte)] ^= c.value;
        compose_media_control_state s = fresh();
        EXPECT_EQ(compose_media_control_take(m.data(), m.size(), &s), c.result) << c.what;
        EXPECT_FALSE(s.zoom_received) << c.what;
    }
    compose_media_control_state s = fresh();
    const Message m = zoomMessage();
    // 40 bytes are fewer than the 48 the record declares, and 4 do not even reach its length byte.
    EXPECT_EQ(compose_media_control_take(m.data(), 40, &s), COMPOSE_MEDIA_CONTROL_SHORT);
    EXPECT_EQ(compose_media_control_take(m.data(), 4, &s), COMPOSE_MEDIA_CONTROL_SHORT);
    EXPECT_FALSE(s.zoom_received);
}

TEST(ComposeMediaControl, ViewIsClampedToTheSource) {
    compose_media_control_state s = fresh();
    s.x0 = -20.0f;
    s.x1 = 5000.0f;
    s.y0 = 900.0f;
    s.y1 = 100.0f;
    // Both x values are pulled into 0 to 1920. y1 lies above y0 and is raised to 900, which leaves
    // an empty view and not an inverted one.
    compose_media_control_clamp_view(&s, 1920, 1080);
    EXPECT_FLOAT_EQ(s.x0, 0.0f);
    EXPECT_FLOAT_EQ(s.x1, 1920.0f);
    EXPECT_FLOAT_EQ(s.y0, 900.0f);
    EXPECT_FLOAT_EQ(s.y1, 900.0f);
}

TEST(ComposeMediaControl, ZoomHoldsOnlyForTheMatchingPane) {
    compose_media_control_state base = fresh();
    const Message m = zoomMessage();
    ASSERT_EQ(compose_media_control_take(m.data(), m.size(), &base), COMPOSE_MEDIA_CONTROL_TAKEN);
    const compose_zoom_pane pane{true, 77, true, 1920, 1080};
    // The accepted case comes first, so each refusal below can be put down to the values it
    // changes.
    EXPECT_TRUE(compose_media_control_zoom_holds(&base, pane, 1280, 720, true));
    struct Case {
        const char* what;
        uint32_t display_w;
        uint32_t hint_w;
        uint32_t uid;
        bool csc;
        uint8_t version;
    };
    const Case cases[] = {
        {"display 0", 0, 0, 77, true, 4},          {"display absurd", 5000, 5000, 77, true, 4},
        {"hint differs", 1280, 1024, 77, true, 4}, {"other uid", 1280, 1280, 78, true, 4},
        {"no csc", 1280, 1280, 77, false, 4},      {"old peer", 1280, 1280, 77, true, 3},
    };
    for (const Case& c : cases) {
        compose_media_control_state s = base;
        s.display_width = c.display_w;
        s.peer_layout_version = c.version;
        compose_zoom_pane p = pane;
        p.uid = c.uid;
        EXPECT_FALSE(compose_media_control_zoom_holds(&s, p, c.hint_w, 720, c.csc)) << c.what;
    }
}

}  // namespace
