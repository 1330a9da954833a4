// The SEI messages the decoder reads (the first message of a unit only):
// recovery points and user data carrying codec control messages, and the
// walk over a run of control messages.
//
// Pure functions over caller-owned bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The identifier of user data that carries control messages, stream order.
extern const uint8_t h264_control_sei_uuid[16];

struct h264_sei_message {
    uint32_t type;
    const uint8_t* payload;  // inside the caller's bytes
    size_t size;
};

// The first SEI message of an unescaped SEI payload (after the NAL header
// byte). False when the header or the payload is cut short.
[[nodiscard]] bool h264_sei_first_message(const uint8_t* rbsp, size_t length,
                                          h264_sei_message* out);

// recovery_frame_cnt of a recovery point message; -1 when unreadable.
int h264_sei_recovery_frame_cnt(const h264_sei_message* message);

// One control message: its 8-byte header and payload, total bytes.
typedef void (*h264_control_message_fn)(void* user, const uint8_t* message, size_t total);

// The control messages of a user-data message with the control identifier
// (at least 16 bytes): each an 8-byte header whose bytes 2-3 are the
// big-endian payload length, then the payload. The walk stops at a message
// that runs past the end or exceeds 1024 bytes. Answers the messages handed
// over; 0 for other user data.
int h264_sei_control_messages(const h264_sei_message* message, h264_control_message_fn fn,
                              void* user);
