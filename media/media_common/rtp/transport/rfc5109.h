// Forward error correction after RFC 5109: XOR parity over up to 16 packets
// with one 16-bit mask. The sender builds FEC packets in the prefixed form
// (the datagram begins with the 5-byte prefix 0xC0 + 4 bytes, then the
// header below and the XOR of the whole protected packets); the decoder also
// reads FEC carried as RTP packets of a negotiated payload type (in-RTP).
//
// Prefixed-form payload (after the prefix), big-endian:
//   0     XOR of byte 0 of every protected packet & 0x3F
//   1     XOR of byte 1
//   2..3  sequence number base (first protected packet)
//   4..7  timestamp of the first protected packet
//   8..9  XOR of (length - 12)
//   10..11 number of protected packets
//   12..13 mask: bit 15 - k protects base + k
//   14..  XOR of the protected packets, each zero-padded to the longest
//
// Every length read from a received FEC packet is clamped against the bytes
// actually held, so a forged header cannot make the decoder read or write
// outside its packets. The decoder is used by one thread (its receiver's).
#pragma once

#include <cstdint>

struct rtp_context;
struct rtp_packet;

#define RFC5109_HEADER_BYTES 14
#define RFC5109_MAX_PACKETS 16
#define RFC5109_HISTORY 16

// Kept packets newest first; selects kept packet i when bit i of the
// newest's tag is set. Null when none is selected.
rtp_packet* rfc5109_build_from_mask(rtp_context* context, rtp_packet* const* kept, int count);
// Packets oldest first (1..16).
rtp_packet* rfc5109_build(rtp_context* context, rtp_packet* const* packets, int count);
void rfc5109_xor(const uint8_t* source, uint8_t* destination, int length);
// mode: false prefixed, true in-RTP.
bool rfc5109_covers(const rtp_packet* fec, uint16_t seq, bool mode);
int rfc5109_find_protected(const rtp_packet* fec, rtp_packet* const* history, int size, bool mode,
                           rtp_packet** present, int* present_count, uint16_t* last_missing);
rtp_packet* rfc5109_recover(rtp_context* context, const rtp_packet* fec, rtp_packet* const* history,
                            int size, bool mode);
[[nodiscard]] bool rfc5109_self_test(rtp_context* context, const rtp_packet* fec,
                                     rtp_packet* const* history, int size, bool mode,
                                     bool* mismatch, uint32_t* oldest_age);
// Debugging aids. Rebuilds packet from the other packets of the history the
// FEC packet protects; true when the rebuild equals it byte for byte. A
// rebuild of another length is printed on standard output.
[[nodiscard]] bool rfc5109_test_packet(rtp_context* context, const rtp_packet* fec,
                                       rtp_packet* const* history, int size,
                                       const rtp_packet* packet, bool mode);
// Prints "FEC packet base %d mask %x" for a prefixed-form packet of at least
// 14 bytes; nothing otherwise.
void rfc5109_print(const rtp_packet* fec, bool mode);

struct rtp_fec_rx;
rtp_fec_rx* rtp_fec_rx_create(rtp_context* context, uint32_t clock_rate);
void rtp_fec_rx_destroy(rtp_fec_rx* rx);  // null is fine
void rtp_fec_rx_reset(rtp_fec_rx* rx);
void rtp_fec_rx_set_mode(rtp_fec_rx* rx, bool in_rtp);
bool rtp_fec_rx_get_mode(const rtp_fec_rx* rx);
// True when the packet was consumed (an FEC packet).
bool rtp_fec_rx_put(rtp_fec_rx* rx, rtp_packet* packet);
// A rebuilt packet (flag RTP_PACKET_FEC_REBUILT) with that sequence number, or null.
rtp_packet* rtp_fec_rx_recover(rtp_fec_rx* rx, uint16_t seq);
// rfc5109_test_packet with each held FEC packet that covers seq (packet's
// own number); answers how many rebuilt it exactly.
[[nodiscard]] int rtp_fec_rx_test_packet(rtp_fec_rx* rx, uint16_t seq, const rtp_packet* packet);
// RTP clock ticks the receiver should wait for FEC before giving a packet up.
uint32_t rtp_fec_rx_get_wait(const rtp_fec_rx* rx);
