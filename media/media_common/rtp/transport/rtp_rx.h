// RTP receiver of one decoding media object: checks payload type and SSRC,
// unprotects with SRTP, feeds the FEC decoder, files packets in a 256-slot
// reorder buffer and hands them out in sequence order, deciding when a
// missing packet is given up. Losses and markers are told through
// callbacks; statistics come out as report lines.
//
// Threads: the receiver has no lock of its own; its owner serialises put,
// get, periodic and statistics calls (the decoder's framework context). The
// SRTP context locks itself. Every input problem is counted and returned,
// never fatal.
#pragma once

#include <cstddef>
#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct rtp_rx;

#define RTP_RX_SLOTS 256
#define RTP_RX_PAYLOAD_TYPES 16
#define RTP_RX_MARKER_VAL 0x17826ABCu

// Results of rtp_rx_put_packet.
enum : int {
    RTP_RX_ACCEPTED = 0,
    RTP_RX_UNKNOWN_PAYLOAD_TYPE = 1,
    RTP_RX_DECRYPTION_FAILED = 2,
    RTP_RX_LATE = 3,
    RTP_RX_WRONG_SSRC = 4,
    RTP_RX_NOT_RTP = 5,
    RTP_RX_OVERFLOW = 6,
};

// (user, newest lost sequence number, mask of older losses: bit k = N - 1 - k)
typedef void (*rtp_rx_nack_callback)(void* user, uint16_t seq, uint32_t older_mask);
typedef void (*rtp_rx_marker_callback)(void* user, uint16_t seq, uint32_t timestamp);
typedef void (*rtp_rx_receive_map_callback)(void* user, uint16_t head, uint32_t ssrc,
                                            uint32_t received_mask, uint32_t missing_mask);
// Called for each accepted packet of its payload type; may fill result[4].
typedef void (*rtp_rx_payload_type_handler)(void* user, rtp_packet* packet, uint8_t result[4]);

rtp_rx* rtp_rx_create(rtp_context* context);
void rtp_rx_destroy(rtp_rx* rx);  // null is fine
void rtp_rx_reset(rtp_rx* rx);    // null is fine

void rtp_rx_add_payload_type(rtp_rx* rx, uint8_t payload_type, uint8_t fec_payload_type,
                             uint32_t clock_rate, bool video, uint8_t trailer_bytes);
void rtp_rx_remove_payload_type(rtp_rx* rx, uint8_t payload_type);
void rtp_rx_set_payload_type_handler(rtp_rx* rx, uint8_t payload_type,
                                     rtp_rx_payload_type_handler handler, void* user);
void rtp_rx_set_nack_callback(rtp_rx* rx, rtp_rx_nack_callback callback, void* user);
void rtp_rx_set_marker_callback(rtp_rx* rx, rtp_rx_marker_callback callback, void* user);
void rtp_rx_set_receive_map_callback(rtp_rx* rx, rtp_rx_receive_map_callback callback, void* user);

// Key material as vn_srtp_set_key takes it; answers its result code.
[[nodiscard]] int rtp_rx_enable_srtp(rtp_rx* rx, uint32_t ssrc, bool wildcard, int profile,
                                     const uint8_t* key, int key_length);
[[nodiscard]] bool rtp_rx_set_srtp_roc(rtp_rx* rx, uint32_t ssrc, uint32_t roc);
void rtp_rx_disable_srtp(rtp_rx* rx);
// mode: false prefixed FEC, true in-RTP FEC.
void rtp_rx_enable_fec(rtp_rx* rx, bool on, bool mode);
// Retransmission handling with the ID of the 4-byte marker element.
void rtp_rx_set_extension_id(rtp_rx* rx, bool on, int id);
void rtp_rx_set_arrival_numbering(rtp_rx* rx, bool on);
// Several senders (SSRCs first .. first + span - 1) merged into one timeline
// by timestamp; a payload-type handler that fills all four result bytes
// marks a switch point that makes the packet's sender the current one.
void rtp_rx_set_multistream(rtp_rx* rx, bool on, uint32_t first_ssrc, uint32_t span);
// Media-diagnostics conditions (loss, jitter, reordering, decryption) for the
// owner handle, set by rtp_rx_write_stats.
void rtp_rx_set_diagnostics(rtp_rx* rx, bool enabled, uint64_t owner);
// The receive-side bitrate estimator, fed from the 3-byte send-time element.
void rtp_rx_enable_bitrate_estimator(rtp_rx* rx, bool on, int send_time_id);

// Takes no reference from the caller: the receiver adds its own.
int rtp_rx_put_packet(rtp_rx* rx, rtp_packet* packet);
// Up to n packets in order; each carries one reference for the caller.
[[nodiscard]] int rtp_rx_get_packets(rtp_rx* rx, rtp_packet** out, int n);
int rtp_rx_get_buffered_count(rtp_rx* rx);
int rtp_rx_get_overflow_state(rtp_rx* rx);
uint32_t rtp_rx_get_timestamp_frequency(rtp_rx* rx);
uint32_t rtp_rx_get_ssrc(rtp_rx* rx);
// 90 kHz ticks to the next call.
uint32_t rtp_rx_periodic(rtp_rx* rx);
int rtp_rx_write_stats(rtp_rx* rx, char* buffer, size_t size, bool reset);

// Counters for tools and tests.
struct rtp_rx_counters {
    uint32_t received;
    int32_t dropped;  // given up (network losses)
    uint32_t unknown_pt;
    uint32_t not_rtp;
    uint32_t wrong_ssrc;
    uint32_t late;
    uint32_t overflow;
    uint32_t decryption_failed;
    uint32_t fec_received;
    uint32_t fec_recovered;
    uint32_t rtx_received;
};
void rtp_rx_get_counters(rtp_rx* rx, rtp_rx_counters* out);

// What a receiver report says about the current sender (RFC 3550 A.3), in
// the order of Rtcp::ReceiveStatistics: packets lost and received since the
// previous call (a period; packets rebuilt by FEC count as lost, as the
// network lost them), the extended highest sequence number (16-bit
// wraps counted) and the interarrival jitter in RTP timestamp units. Kept
// apart from the report lines, whose reset does not touch it; a new sender
// (SSRC switch) starts it again. False, and out untouched, until a sender is
// established (two accepted packets in sequence, RFC 3550 A.1).
struct rtp_rx_report_statistics {
    uint32_t ssrc;
    uint32_t lost;
    uint32_t received;
    uint32_t extended_highest_sequence;
    uint32_t jitter;
};
[[nodiscard]] bool rtp_rx_get_report_statistics(rtp_rx* rx, rtp_rx_report_statistics* out);
