// Stateless tests on the first bytes of a datagram received on a media
// connection, which carries STUN, TURN ChannelData, DTLS records, RTCP, RTP
// and this system's FEC-prefixed packets on the same sockets. Nothing here
// keeps state, allocates or reads past the given length. Any thread.
//
// First-byte ranges (RFC 7983): 0..3 STUN, 16..19 ZRTP, 20..63 DTLS,
// 64..79 TURN ChannelData, 128..191 RTP and RTCP (RTCP by its packet type,
// RFC 5761). 192..255 is this system's FEC prefix (a 5-byte prefix before an
// RTP packet, first byte 0xC0).
#pragma once

#include <cstddef>
#include <cstdint>

bool packet_is_stun(const uint8_t* data, size_t length);      // >= 4 bytes, first byte 0 or 1
bool packet_is_dtls(const uint8_t* data, size_t length);      // first byte 20..63
bool packet_is_rtcp(const uint8_t* data, size_t length);      // version 2, second byte 192..223
bool packet_is_rtp(const uint8_t* data, size_t length);       // >= 12 bytes, PT outside 64..95
bool packet_is_prefixed(const uint8_t* data, size_t length);  // >= 5 bytes, first byte >= 192
// The 32-bit big-endian value in bytes 1..4; false below 5 bytes.
[[nodiscard]] bool packet_read_prefix_value(const uint8_t* data, size_t length, uint32_t* value);
bool packet_has_first_byte_3(const uint8_t* data, size_t length);
// The 16-bit big-endian value in bytes 2..3; 0 below 4 bytes.
uint16_t packet_read_length_at_2(const uint8_t* data, size_t length);

struct turn_channel_data {
    uint8_t incomplete;     // the length field claims more than arrived
    uint32_t header_size;   // always 4
    uint32_t inner_length;  // 0 when incomplete
    uint16_t channel;
};
// True for a ChannelData message (channel number 0x4000..0x5000); the inner
// data follows the 4-byte header. An incomplete one is to be dropped.
[[nodiscard]] bool packet_parse_turn_channel_data(const uint8_t* data, size_t length,
                                                  turn_channel_data* out);

// 12 + 4 x CSRC count (+ 4 + 4 x extension words); 0 when the datagram is
// shorter than 12 bytes or than that total.
size_t rtp_header_length(const uint8_t* data, size_t length);
// Header extension element (one-byte 0xBEDE or two-byte 0x100x form): copies
// at most size bytes of its data and answers its length; -1 when absent or
// malformed.
[[nodiscard]] int rtp_header_extension_read(const uint8_t* data, size_t length, int id,
                                            uint8_t* buffer, size_t size);

enum packet_kind {
    PACKET_KIND_UNKNOWN = 0,
    PACKET_KIND_STUN,
    PACKET_KIND_DTLS,
    PACKET_KIND_TURN_CHANNEL,
    PACKET_KIND_RTCP,
    PACKET_KIND_RTP,
    PACKET_KIND_FEC_PREFIXED,
};

// The kind of a datagram by its first byte (RFC 7983) with the minimum
// sizes of each kind: STUN 20 bytes and a zero top two bits of the type,
// DTLS 13 (a record header), ChannelData 4, RTCP 8, RTP 12, FEC prefix 5.
packet_kind packet_classify(const uint8_t* data, size_t length);
const char* packet_kind_name(packet_kind kind);
