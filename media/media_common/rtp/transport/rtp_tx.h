// RTP sender of one encoding media object. It owns the packet builder the
// encoder writes into and receives every finished packet from it: records
// it when asked, protects it with SRTP, keeps it for FEC and builds FEC
// packets (5-byte prefix), adds TURN channel framing, keeps it for
// retransmission and hands the datagram to its output (the object queues it
// for pacing). It answers retransmission requests and writes statistics.
//
// Threads: rtp_tx runs on the encoder's thread; configuration and requests
// come from framework message threads, serialised by the owning object. The
// SRTP context locks itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct rtp_packet_builder;
struct rtp_tx;

#define NUM_VN_EXTRA_FEC_BYTES 5
#define RTP_TX_FEC_HISTORY 16

// The output gets each datagram: it starts at data - used_prefix_bytes and
// is length + used_prefix_bytes long. The output takes its own reference.
typedef void (*rtp_tx_output)(void* user, rtp_packet* packet);

// A retransmission request: bit i of each mask stands for base + i.
struct rtp_retransmission_request {
    uint16_t base;
    uint32_t ack_mask;
    uint32_t loss_mask;
};

struct rtp_tx* rtp_tx_create(rtp_context* context);
void rtp_tx_destroy(struct rtp_tx* tx);  // null is fine
rtp_packet_builder* rtp_tx_get_packet_builder(struct rtp_tx* tx);
void rtp_tx_set_output(struct rtp_tx* tx, void* user, rtp_tx_output output);
void rtp_tx_set_ssrc(struct rtp_tx* tx, uint32_t ssrc);
uint32_t rtp_tx_get_ssrc(struct rtp_tx* tx);
void rtp_tx_set_header_extension(struct rtp_tx* tx, int id, const void* data, int length);
void rtp_tx_set_fec_interval(struct rtp_tx* tx, int interval);
void rtp_tx_set_turn_channel(struct rtp_tx* tx, uint16_t channel);
// Answers vn_srtp_set_key's code; the tag reserve grows by 10 on success.
[[nodiscard]] int rtp_tx_enable_srtp(struct rtp_tx* tx, uint32_t ssrc, bool wildcard, int profile,
                                     const uint8_t* key, int key_length);
void rtp_tx_disable_srtp(struct rtp_tx* tx);
[[nodiscard]] bool rtp_tx_set_srtp_roc(struct rtp_tx* tx, uint32_t ssrc, uint32_t roc);
// Null or empty closes the recording; an unopenable path records nothing.
void rtp_tx_record_to_file(struct rtp_tx* tx, const char* path);
void rtp_tx_set_audio_flag(struct rtp_tx* tx, bool on);
void rtp_tx_set_video_flag(struct rtp_tx* tx, bool on);
uint32_t rtp_tx_get_pacing_delay_ms(struct rtp_tx* tx);
void rtp_tx_set_pacing_value(struct rtp_tx* tx, uint32_t ms);
// 0 sent, 1 refused by SRTP.
[[nodiscard]] int rtp_tx(struct rtp_tx* tx, rtp_packet* packet);
int rtp_tx_write_stats(struct rtp_tx* tx, char* buffer, size_t size, bool reset);
int rtp_tx_handle_retransmission_request(struct rtp_tx* tx,
                                         const rtp_retransmission_request* request);
// Process-wide debug skew of the lip-sync lines in ms (a framework debug command).
void rtp_tx_set_debug_skew_ms(double ms);

struct rtp_tx_counters {
    uint32_t encryption_failed;
    uint32_t fec_packets;
    uint32_t rtx_packets;
    uint32_t rtx_failed;
};
void rtp_tx_get_counters(struct rtp_tx* tx, rtp_tx_counters* out);

// What a sender report says about this sender, for Rtcp::SendStatistics:
// its SSRC, the RTP time stamp of the newest media packet, and the media
// packets and payload octets (RTP header and SRTP tag excluded; FEC and
// retransmissions not counted) sent since the previous call. The caller adds
// the NTP time. False, and out untouched, before the first packet.
struct rtp_tx_report_statistics {
    uint32_t ssrc;
    uint32_t rtp_timestamp;
    uint32_t packets;
    uint32_t octets;
};
[[nodiscard]] bool rtp_tx_get_report_statistics(struct rtp_tx* tx, rtp_tx_report_statistics* out);
