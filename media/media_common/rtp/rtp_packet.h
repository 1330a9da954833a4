// The RTP packet record and the context whose pool it comes from.
//
// Every RTP datagram the media engine builds, sends, receives, records or
// repairs lives in one reference-counted rtp_packet taken from the packet
// pool of an rtp_context: the datagram bytes, the parsed header fields, room
// in front of the data for framing prepended late (the 5-byte FEC prefix,
// the 4-byte TURN channel header), spare room behind it (SRTP tag, FEC) and
// the metadata the builder, pacer, sender and receiver exchange.
//
// Ownership: a packet is born with one reference; every holder adds one and
// the last release returns it to its pool. Reference counts and the
// context's live count are atomic; a packet's bytes are written only by the
// one thread that holds it while building or prefixing it. The pool is safe
// for concurrent use. Every packet function takes an optional context and
// uses the process-wide default one when given none.
//
// Malformed received bytes never fail: they are flagged invalid
// (RTP_PACKET_PARSED | RTP_PACKET_INVALID) or not plain RTP
// (RTP_PACKET_NOT_RTP) and left to the caller. Marker or reference-count
// violations are fatal media assertions (programming errors).
//
// The pacing members of rtp_context belong to the pacer (pacing.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/annotations/annotated_mutex.h"

class MemoryAllocatorProvider;
typedef struct media_block_allocator media_block_allocator;
typedef struct latency_trace latency_trace;
struct rtp_context;
struct rtp_packet;

// Bits of rtp_packet::flags.
enum : uint16_t {
    RTP_PACKET_PARSED = 0x1,
    RTP_PACKET_VALID = 0x2,
    RTP_PACKET_INVALID = 0x4,
    RTP_PACKET_MARKER = 0x8,
    RTP_PACKET_NOT_RTP = 0x10,  // first byte below 64, a stripped FEC prefix, or FEC
    RTP_PACKET_MAY_WAIT = 0x20,
    RTP_PACKET_EXTENSION_VALUE = 0x40,
    RTP_PACKET_IS_AUDIO = 0x80,
    RTP_PACKET_IS_VIDEO = 0x100,
    RTP_PACKET_MULTISTREAM = 0x800,
    RTP_PACKET_RETRANSMISSION = 0x1000,
    RTP_PACKET_STREAM_INDEX = 0x2000,
    RTP_PACKET_SRTP_DONE = 0x4000,
    RTP_PACKET_FEC_REBUILT = 0x8000,
};

#define RTP_PACKET_MARKER_LIVE 0x12C0FFEEu
#define RTP_PACKET_MARKER_DEAD 0xDEADB00Bu
#define RTP_PACKET_PREFIX_ROOM 16
#define RTP_PACKET_SPARE_ROOM 48
#define RTP_FEC_PREFIX_BYTES 5
#define RTP_MAX_CSRCS 15

typedef int (*rtp_packet_free_function)(rtp_context* context, rtp_packet* packet);

struct rtp_packet {
    uint16_t sequence_number;
    uint8_t payload_type;
    int8_t max_prefix_bytes;    // room in front of data
    int8_t used_prefix_bytes;   // prefix bytes already written in front of data
    int32_t header_length;      // fixed header, CSRCs and header extension
    uint16_t extension_length;  // header-extension length in 32-bit words
    int16_t extension_offset;   // offset of the extension's profile word from data
    uint8_t csrc_count;
    uint16_t flags;
    uint16_t tag;  // FEC protection mask
    uint16_t trailer_bytes;
    int32_t length;    // bytes from data to the end of the datagram
    int32_t capacity;  // bytes that may be written from data on
    uint32_t ssrc;
    uint32_t timestamp;
    int32_t reference_count;  // atomic
    uint64_t x_timestamp;
    uint64_t arrival_time;    // 90 kHz media time (arrival, or queued for pacing)
    uint64_t recording_time;  // microseconds
    uint64_t capture_time;    // NTP 32.32
    uint64_t source_handle;
    uint32_t marker;
    uint16_t pacing_stream_id;
    uint16_t bitrate;  // kbit/s
    rtp_packet* next_packet;
    uint8_t* data;
    rtp_context* owner_context;
    latency_trace* latency;
    rtp_packet_free_function free_callback;
};

// --- context --------------------------------------------------------------------

#define RTP_MAX_TX_STREAM 2048
#define RTP_PACING_BUCKETS 1024

typedef void (*rtp_pacing_output_function)(void* user, rtp_packet* packet);

struct rtp_pacing_stream {
    float average_delay;  // 90 kHz ticks
    float spacing;        // 90 kHz ticks per byte
    uint64_t next_send_time;
    uint64_t hold_start;
    uint16_t bitrate;    // kbit/s
    uint16_t hold_time;  // ms
    bool used;
    rtp_packet* held_head;
    rtp_packet* held_tail;
};

struct rtp_context {
    MemoryAllocatorProvider* provider;
    media_block_allocator* packets;  // "rtp packets"
    int64_t live_packets;            // atomic
    int64_t max_packets;             // atomic
    // The pacing wheel (cursor and buckets), and apart from it the streams'
    // held lists: never held together.
    VnStdMutex wheel_lock;
    VnStdMutex held_lock;
    uint64_t wheel_cursor VN_GUARDED_BY(wheel_lock);  // 90 kHz
    uint64_t last_run_time;
    int32_t run_counter;  // atomic
    rtp_pacing_output_function output;
    void* output_user;
    uint32_t stream_counter;  // starts at 30
    alignas(8) uint64_t tx_stream_map[RTP_MAX_TX_STREAM / 64];
    rtp_pacing_stream streams[RTP_MAX_TX_STREAM];
    rtp_packet* buckets[RTP_PACING_BUCKETS] VN_GUARDED_BY(wheel_lock);
    const char* name;
    bool owns_provider;  // made by rtp_create_context for want of one
};

// The process-wide default context ("default rtp context"), made on first use.
rtp_context* rtp_get_default_context();
// Without a provider a 16-byte aligned basic provider is made. name is kept.
rtp_context* rtp_create_context(MemoryAllocatorProvider* provider, const char* name);
// For a context whose packets have all gone back (a framework instance's
// contexts otherwise live until the process ends). Null is fine.
void rtp_destroy_context(rtp_context* context);
// Either out may be null.
void rtp_context_get_stats(rtp_context* context, int64_t* current, int64_t* highest);
// Trims the packet pool.
void rtp_context_periodic(rtp_context* context);

// --- packets ----------------------------------------------------------------------

void* rtp_packet_alloc(rtp_context* context, size_t size, const char* tag);
rtp_packet* rtp_packet_create(rtp_context* context, uint8_t payload_type, bool marker,
                              uint16_t sequence_number, uint32_t timestamp, uint32_t ssrc,
                              const void* payload, size_t length);
rtp_packet* rtp_packet_create_from_data(rtp_context* context, const void* bytes, size_t length,
                                        const char* tag, bool keep_padding);
rtp_packet* rtp_packet_duplicate(rtp_context* context, const rtp_packet* packet, const char* tag);
rtp_packet* rtp_packet_create_empty(rtp_context* context, size_t data_size);
void rtp_packet_init(rtp_packet* packet);
// Wraps caller-owned bytes (never returned to a pool) and parses them.
void rtp_packet_init_external(rtp_packet* packet, uint8_t* bytes, size_t length);
void rtp_packet_parse_header(rtp_packet* packet, bool keep_padding);

rtp_packet* rtp_packet_reference(rtp_packet* packet);  // null passes through
int rtp_packet_release(rtp_packet* packet);            // null gives 0
void rtp_packet_safe_release(rtp_packet** packet);
void rtp_packet_check(const rtp_packet* packet);  // null is fine

// CSRCs into out (15 entries); 0 when they do not fit the packet.
[[nodiscard]] int rtp_packet_get_csrcs(rtp_packet* packet, uint32_t* out);
// One-byte header extension elements (profile 0xBEDE). Copies the data of
// the first element with the ID and answers its length; 0 when there is
// none, the buffer is too small or the element runs past the extension.
[[nodiscard]] int rtp_packet_get_header_extension(rtp_packet* packet, int id, void* buffer,
                                                  size_t size);
// Overwrites the element of the same ID and length. True when written or
// when no element has the ID; false without an extension, on another
// profile or another length.
[[nodiscard]] bool rtp_packet_set_header_extension(rtp_packet* packet, int id, const void* bytes,
                                                   size_t length);
void rtp_packet_set_payload_type(rtp_packet* packet, uint8_t payload_type);
void rtp_packet_set_sequence_number(rtp_packet* packet, uint16_t sequence_number);
void rtp_packet_latency_trace(rtp_packet* packet, uint32_t type, uint32_t value);
int rtp_packet_free_callback(rtp_context* context, rtp_packet* packet);
void rtp_packet_dump(const rtp_packet* packet, const char* label);
