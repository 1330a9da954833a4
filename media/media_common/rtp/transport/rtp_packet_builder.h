// Packet builder: encoders write their payload straight into outgoing RTP
// packets. The builder owns the packet under construction, writes its header
// (CSRCs, one-byte header-extension elements), keeps room in front and behind
// for framing later stages add, counts sequence numbers for four streams,
// stamps each finished packet with what pacing, FEC and retransmission need
// and hands it to its output (the RTP sender installs itself there).
//
// Threads: one encoder thread builds. Extension elements may be set from
// another thread while it builds (they are published with release ordering);
// the retransmitted-byte counter is atomic. Misuse is a fatal media assertion.
#pragma once

#include <cstddef>
#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct rtp_packet_builder;

#define MAX_CSRC 8
#define MAX_RTP_RFC5285_HEADER_EXTENSIONS 4
#define MAX_HEADER_EXTENSION_DATA_LENGTH 128
#define RTP_BUILDER_STREAMS 4

typedef void (*rtp_packet_builder_output)(void* user, rtp_packet* packet);
// Answers a retransmission request (its layout belongs to the sender).
typedef int (*rtp_packet_builder_retransmit)(void* owner, const void* request);

// Null when memory runs out. Claims a pacing stream of the context.
rtp_packet_builder* rtp_packet_builder_create(rtp_context* context);
void rtp_packet_builder_destroy(rtp_packet_builder* pb);  // null is fine

void rtp_packet_builder_set_max_packet_size(rtp_packet_builder* pb, uint32_t size);
void rtp_packet_builder_set_payload_type(rtp_packet_builder* pb, uint8_t payload_type);
uint8_t rtp_packet_builder_get_payload_type(rtp_packet_builder* pb);
void rtp_packet_builder_set_ssrc(rtp_packet_builder* pb, uint32_t ssrc);
uint32_t rtp_packet_builder_get_ssrc(rtp_packet_builder* pb);
void rtp_packet_builder_set_sequence_number(rtp_packet_builder* pb, uint16_t seq);
uint16_t rtp_packet_builder_get_sequence_number(rtp_packet_builder* pb, int stream);
void rtp_packet_builder_set_stream_index(rtp_packet_builder* pb, int index);
void rtp_packet_builder_set_csrcs(rtp_packet_builder* pb, int count, const uint32_t* csrcs);
// capture_time 0 = now (NTP 32.32).
void rtp_packet_builder_set_timestamp(rtp_packet_builder* pb, uint32_t ts, uint64_t capture_time);
uint32_t rtp_packet_builder_get_timestamp(rtp_packet_builder* pb);
int64_t rtp_packet_builder_get_extended_timestamp(rtp_packet_builder* pb);
void rtp_packet_builder_get_times(rtp_packet_builder* pb, uint32_t* ts, uint64_t* ntp);
void rtp_packet_builder_set_time_offset(rtp_packet_builder* pb, uint64_t offset);
void rtp_packet_builder_set_time_offset_ms(rtp_packet_builder* pb, double ms);
// ID <= 14, length <= 16; length 0 removes the element.
void rtp_packet_builder_set_header_extension(rtp_packet_builder* pb, int id, const void* data,
                                             int length);
// Serialised extension (elements in one-byte form, zero-padded to 4) and its length.
[[nodiscard]] int rtp_packet_builder_get_serialised_extension(rtp_packet_builder* pb,
                                                              uint8_t* out128);
void rtp_packet_builder_set_extension_value(rtp_packet_builder* pb, bool on, int id);
[[nodiscard]] bool rtp_packet_builder_get_extension_value(rtp_packet_builder* pb, int* id);
void rtp_packet_builder_set_flag20(rtp_packet_builder* pb, bool on);
void rtp_packet_builder_set_audio(rtp_packet_builder* pb, bool on);
void rtp_packet_builder_set_video(rtp_packet_builder* pb, bool on);
void rtp_packet_builder_set_bitrate(rtp_packet_builder* pb, uint32_t bps);
void rtp_packet_builder_set_fixed_bitrate(rtp_packet_builder* pb, uint32_t bps);
uint32_t rtp_packet_builder_get_bitrate_kbps(rtp_packet_builder* pb);
void rtp_packet_builder_set_pacing_value(rtp_packet_builder* pb, uint32_t hold_ms);
uint32_t rtp_packet_builder_get_pacing_stream_id(rtp_packet_builder* pb);
void rtp_packet_builder_set_overhead(rtp_packet_builder* pb, uint32_t bytes);
void rtp_packet_builder_set_trailer_bytes(rtp_packet_builder* pb, uint32_t bytes);
void rtp_packet_builder_add_prefix_reserve(rtp_packet_builder* pb, int delta);
void rtp_packet_builder_add_tag_reserve(rtp_packet_builder* pb, int delta);
int rtp_packet_builder_get_prefix_reserve(rtp_packet_builder* pb);
int rtp_packet_builder_get_tag_reserve(rtp_packet_builder* pb);
void rtp_packet_builder_add_retransmitted_bytes(rtp_packet_builder* pb, uint32_t bytes);
uint32_t rtp_packet_builder_take_retransmitted_bytes(rtp_packet_builder* pb);
int rtp_packet_builder_enable_retransmission(rtp_packet_builder* pb, const void* request);
void rtp_packet_builder_set_output(rtp_packet_builder* pb, void* user,
                                   rtp_packet_builder_output output);
void rtp_packet_builder_set_retransmission_owner(rtp_packet_builder* pb, void* owner,
                                                 rtp_packet_builder_retransmit retransmit);
void rtp_packet_builder_debug_hook();

// Packet writing: data, bytes written, repeat, end.
uint8_t* rtp_packet_data(rtp_packet_builder* pb, int size_hint);
void rtp_packet_start(rtp_packet_builder* pb, int size_hint);
void rtp_packet_bytes_written(rtp_packet_builder* pb, int count);
int rtp_packet_bytes_left(rtp_packet_builder* pb);
int rtp_packet_bytes_used(rtp_packet_builder* pb);
uint8_t* rtp_packet_get_data(rtp_packet_builder* pb);
void rtp_packet_set_tag(rtp_packet_builder* pb, uint16_t tag);
void rtp_packet_end(rtp_packet_builder* pb, bool marker, bool advance_sequence,
                    const uint8_t* trailer, int trailer_length);
int rtp_packet_builder_max_payload(rtp_packet_builder* pb);
int rtp_packet_builder_header_overhead(rtp_packet_builder* pb);

void rtp_packet_builder_defer(rtp_packet_builder* pb);
void rtp_packet_builder_send_deferred(rtp_packet_builder* pb);
int rtp_packet_builder_deferred_count(rtp_packet_builder* pb);
int rtp_packet_builder_deferred_capacity(rtp_packet_builder* pb);
rtp_packet* rtp_packet_builder_deferred_packet(rtp_packet_builder* pb, int index);
void rtp_packet_builder_patch_deferred(rtp_packet_builder* pb, const uint8_t* key, int key_length,
                                       int offset, uint8_t value);
