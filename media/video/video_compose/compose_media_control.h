// The far end's media-control messages as the composer's consumer hands
// them up in its back-channel record (48 bytes): a media-control message of
// type 6 whose type 1 carries the peer's layout version and flags, type 2 a
// content-zoom request. A message is taken only with the right header,
// length byte, payload length and check value; anything else is ignored
// and changes nothing. Pure functions on the composer's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define COMPOSE_MEDIA_CONTROL_BYTES 48

// What the composer keeps of the messages it took.
struct compose_media_control_state {
    bool layout_received;
    uint8_t peer_layout_version;  // 4 until a type 1 message arrives
    uint8_t peer_flags;
    bool zoom_received;
    uint32_t uid;
    uint32_t source_width;
    uint32_t source_height;
    uint32_t display_width;
    uint32_t display_height;
    float x0, x1, y0, y1;  // view rectangle in source pixels
};

enum compose_media_control_result {
    COMPOSE_MEDIA_CONTROL_TAKEN = 0,
    COMPOSE_MEDIA_CONTROL_SHORT = 1,    // fewer bytes than the message needs
    COMPOSE_MEDIA_CONTROL_LENGTH = 2,   // wrong length byte for its type
    COMPOSE_MEDIA_CONTROL_CHECK = 3,    // check value does not match
    COMPOSE_MEDIA_CONTROL_UNKNOWN = 4,  // a type the composer does not read
    COMPOSE_MEDIA_CONTROL_HEADER = 5,   // not a version-18 message of type 6
};

void compose_media_control_init(compose_media_control_state* state);

// The 16-bit check value of a message of length bytes (the check field at
// bytes 10-11 taken as zero).
uint16_t compose_media_control_check(const uint8_t* message, size_t length);

// Reads one message of size bytes into state; state changes only when the
// result is COMPOSE_MEDIA_CONTROL_TAKEN.
compose_media_control_result compose_media_control_take(const uint8_t* message, size_t size,
                                                        compose_media_control_state* state);

// The view rectangle clamped to a source of width x height before use.
void compose_media_control_clamp_view(compose_media_control_state* state, uint32_t width,
                                      uint32_t height);

// Whether a zoom request stays active for the content pane that decides it.
struct compose_zoom_pane {
    bool exists;  // an opaque content pane with a surface
    uint32_t uid;
    bool has_uid;
    uint32_t source_width;
    uint32_t source_height;
};
bool compose_media_control_zoom_holds(const compose_media_control_state* state,
                                      const compose_zoom_pane& pane, uint32_t hint_width,
                                      uint32_t hint_height, bool client_side_compose);
