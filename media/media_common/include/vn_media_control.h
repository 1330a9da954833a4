// Codec control messages between the two ends of an H.264 stream: the
// receiver's hello with its capabilities, the sender's hello ack, repair
// reports, retransmission requests, usage hints, layout information and
// application data. Every message is an 8-byte header and a payload:
//
//   offset 0  version, always 18
//          1  type (vn_media_control_type)
//          2  payload length, 16 bits big-endian, below 1000
//          4  32 bits of zero
//          8  payload (multi-byte fields little-endian)
//
// Several messages may stand back to back in one buffer. The builders write
// into the caller's buffer; the reader walks a far end's buffer and hands out
// each message with the length check of its type already made. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define VN_MEDIA_CONTROL_VERSION 18
#define VN_MEDIA_CONTROL_HEADER_LENGTH 8
#define VN_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH 1000
#define VN_MEDIA_CONTROL_MAX_PANE_ENTRIES 128
#define VN_MEDIA_CONTROL_MAX_BACKCHANNEL 56
#define VN_MEDIA_CONTROL_MAX_LAYOUT 376

enum vn_media_control_type : uint8_t {
    VN_MEDIA_CONTROL_HELLO = 1,
    VN_MEDIA_CONTROL_HELLO_ACK = 2,
    VN_MEDIA_CONTROL_REPAIR = 3,
    VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST = 4,
    VN_MEDIA_CONTROL_APP_DATA = 5,
    VN_MEDIA_CONTROL_BACKCHANNEL = 6,
    VN_MEDIA_CONTROL_IGNORED = 8,  // three words the decoder accepts and drops
    VN_MEDIA_CONTROL_USAGE = 9,
    VN_MEDIA_CONTROL_USAGE_INFO = 10,
    VN_MEDIA_CONTROL_LAYOUT_INFO = 32,
    VN_MEDIA_CONTROL_RETRANSMISSION_STATUS = 33,
    VN_MEDIA_CONTROL_PANE_ENTRIES = 34,
};

// Capability bits; a feature is used when both sides' words have its bit.
#define VN_MEDIA_CONTROL_CAP_SPR 0x0001u
#define VN_MEDIA_CONTROL_CAP_HLLO 0x0002u  // hello protocol
#define VN_MEDIA_CONTROL_CAP_RPS 0x0004u   // repair protocol with a repair buffer
#define VN_MEDIA_CONTROL_CAP_RPR 0x0008u   // references of another size are scaled
#define VN_MEDIA_CONTROL_CAP_CABC 0x0010u  // CABAC
#define VN_MEDIA_CONTROL_CAP_DSCF 0x0020u  // discardable frames
#define VN_MEDIA_CONTROL_CAP_FEC 0x0040u
#define VN_MEDIA_CONTROL_CAP_FRAG 0x0080u  // fragments inside aggregation packets
#define VN_MEDIA_CONTROL_CAP_RETR 0x0100u  // reliable retransmission
#define VN_MEDIA_CONTROL_CAP_LAYI 0x0200u  // layout information messages
#define VN_MEDIA_CONTROL_CAP_USGE 0x0400u  // usage messages
#define VN_MEDIA_CONTROL_CAP_PART 0x0800u  // partition search with CABAC
#define VN_MEDIA_CONTROL_CAP_PANE 0x1000u  // pane entries
#define VN_MEDIA_CONTROL_CAP_COUNT 13
// What the H.264 encoder advertises, and while it forwards in passthrough.
#define VN_MEDIA_CONTROL_CAPS_ENCODER 0x1FF7u
#define VN_MEDIA_CONTROL_CAPS_PASSTHROUGH 0x1603u

// Flags of a repair report (type 3).
#define VN_RPB_FLAG_ACK 0x001u
#define VN_RPB_FLAG_NACK 0x002u
#define VN_RPB_FLAG_ANNOUNCE 0x004u
#define VN_RPB_FLAG_REPAIR 0x008u
#define VN_RPB_FLAG_REPAIR_FAILED 0x010u
#define VN_RPB_FLAG_PROTECT 0x020u
#define VN_RPB_FLAG_HASH 0x040u
#define VN_RPB_FLAG_HASH_MISMATCH 0x080u
#define VN_RPB_FLAG_OUT_OF_SYNC 0x100u

// Whether both capability words have every bit of cap.
inline bool vn_media_control_both(uint32_t local, uint32_t remote, uint32_t cap) {
    return (local & cap) == cap && (remote & cap) == cap;
}

// The payload lengths a far end's message of this type is used at
// (min == max for the fixed ones); false for a type not in the table.
bool vn_media_control_payload_range(int type, size_t* min, size_t* max);

// Writes "VnMediaControlFeatures " and the thirteen items "SPR B," ...
// "PANE -," in bit order: "-" neither side, "L" local only, "R" remote
// only, "B" both. Answers the length written (always NUL-terminated; the
// text is cut when capacity is short).
size_t vn_media_control_features_text(uint32_t local, uint32_t remote, char* out, size_t capacity);

// ---- Building. Each builder answers the total length written, or 0 when
// the buffer is too small or a length is out of range (nothing written).

// Header and payload copied as they are (payload may be null when 0 long).
size_t vn_media_control_build(uint8_t* out, size_t capacity, int type, const uint8_t* payload,
                              size_t payload_length);

struct vn_media_control_hello {
    uint32_t time_low;  // the sender's 90 kHz media time
    uint32_t time_high;
    uint32_t own_caps;
    uint32_t reflected_caps;  // hello: last caps received in a hello ack;
                              // hello ack: the caps received in the hello
};
size_t vn_media_control_build_hello(uint8_t* out, size_t capacity, int type,
                                    const vn_media_control_hello* hello);  // type 1 or 2

struct vn_media_control_repair {
    uint32_t flags;  // VN_RPB_FLAG_*
    uint32_t timestamp;
    uint32_t word16;  // history hash or a second timestamp
    uint32_t word20;  // history hash or milliseconds
};
size_t vn_media_control_build_repair(uint8_t* out, size_t capacity,
                                     const vn_media_control_repair* repair);

struct vn_media_control_retransmission_request {
    uint16_t counter;
    uint16_t first_sequence;
    uint32_t ssrc;
    uint32_t received_mask;
    uint32_t missing_mask;
};
size_t vn_media_control_build_retransmission_request(
    uint8_t* out, size_t capacity, const vn_media_control_retransmission_request* request);

struct vn_media_control_usage {
    uint8_t size_present;
    uint8_t max_bitrate_present;
    uint8_t c_present;
    uint16_t width, height;
    uint32_t max_bitrate;
    uint16_t c_value;
    uint8_t refresh_kind;
};
size_t vn_media_control_build_usage(uint8_t* out, size_t capacity,
                                    const vn_media_control_usage* usage);

struct vn_media_control_usage_info {
    uint8_t size_present;
    uint8_t bitrate_present;
    uint16_t width, height;
    uint32_t usage_bitrate;
    uint32_t current_bitrate;
};
size_t vn_media_control_build_usage_info(uint8_t* out, size_t capacity,
                                         const vn_media_control_usage_info* info);

struct vn_media_control_retransmission_status {
    uint32_t ssrc;
    uint8_t offered;
    uint8_t value;
};
size_t vn_media_control_build_retransmission_status(
    uint8_t* out, size_t capacity, const vn_media_control_retransmission_status* status);

// ---- Reading a far end's buffer.

enum vn_media_control_status {
    VN_MEDIA_CONTROL_MESSAGE = 0,      // *out holds the next message
    VN_MEDIA_CONTROL_END = 1,          // nothing left
    VN_MEDIA_CONTROL_SHORT = 2,        // fewer than 8 bytes left
    VN_MEDIA_CONTROL_VERSION_BAD = 3,  // not version 18: the walk ends
    VN_MEDIA_CONTROL_TRUNCATED = 4,    // the message is longer than what is left
};

struct vn_media_control_message {
    const uint8_t* bytes;  // the whole message, header first
    size_t total;          // header + payload
    int version;
    int type;
    const uint8_t* payload;
    size_t payload_length;
    bool known;      // a type of the table
    bool length_ok;  // known and its payload length is one the type is used at
};

struct vn_media_control_reader {
    const uint8_t* bytes;
    size_t length;
    size_t at;
};

void vn_media_control_reader_init(vn_media_control_reader* reader, const uint8_t* bytes,
                                  size_t length);
// The next message. After anything but VN_MEDIA_CONTROL_MESSAGE the walk is
// over (the reader stays at the bad message: out still describes its header
// when at least 8 bytes were left).
vn_media_control_status vn_media_control_next(vn_media_control_reader* reader,
                                              vn_media_control_message* out);

// Field readers; each answers false unless the message is of its type and
// length_ok.
[[nodiscard]] bool vn_media_control_read_hello(const vn_media_control_message* m,
                                               vn_media_control_hello* out);
[[nodiscard]] bool vn_media_control_read_repair(const vn_media_control_message* m,
                                                vn_media_control_repair* out);
[[nodiscard]] bool vn_media_control_read_retransmission_request(
    const vn_media_control_message* m, vn_media_control_retransmission_request* out);
[[nodiscard]] bool vn_media_control_read_usage(const vn_media_control_message* m,
                                               vn_media_control_usage* out);
[[nodiscard]] bool vn_media_control_read_usage_info(const vn_media_control_message* m,
                                                    vn_media_control_usage_info* out);
[[nodiscard]] bool vn_media_control_read_retransmission_status(
    const vn_media_control_message* m, vn_media_control_retransmission_status* out);

// The check value of a backchannel message (type 6, whose payload starts
// with its own type byte, the message's total length and this 16-bit
// little-endian check at bytes 10-11): media_hash of the whole message with
// the check bytes zero, folded as (h >> 16) XOR h, low 16 bits.
uint16_t vn_media_control_backchannel_check(const uint8_t* message, size_t total);

// Whether a far end's message may be used: a type of the table at one of its
// listed lengths, and for a backchannel message its own type (1 or 2), the
// length byte matching the message (16 or 48) and a right check value.
bool vn_media_control_usable(const vn_media_control_message* m);

uint32_t vn_media_control_le32(const uint8_t* p);
uint16_t vn_media_control_le16(const uint8_t* p);
