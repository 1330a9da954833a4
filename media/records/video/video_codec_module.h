// The codec-module tables the generic video encoder and decoder stages drive:
// a codec plugs in as a table of operations in a fixed slot order, chosen by
// codec name. An empty slot means the module lacks that operation; a table
// whose every slot is empty means the codec is absent from this build.
//
// Ownership: the stage that called create owns the instance and ends it with
// destroy. Threads: a stage calls its instance from one worker at a time;
// the report and send callbacks run on that worker, inside the operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct videosurface;
struct rtp_packet;
struct rtp_packet_builder;

// --- codec names -------------------------------------------------------------

// The codec names both stages know, in the order of their module tables.
// The names before VIDEO_CODEC_VC1 have a module slot in each stage (from
// webm on empty in this build, but a module may be installed there); vc1
// only has the encoder's description.
enum video_codec_slot : int {
    VIDEO_CODEC_H264,
    VIDEO_CODEC_H264HP,
    VIDEO_CODEC_H264UC,
    VIDEO_CODEC_H264_TIP,
    VIDEO_CODEC_H263,
    VIDEO_CODEC_H261,
    VIDEO_CODEC_DOCV,
    VIDEO_CODEC_WEBM,
    VIDEO_CODEC_VP8,
    VIDEO_CODEC_VP9,
    VIDEO_CODEC_H265,
    VIDEO_CODEC_SVC,
    VIDEO_CODEC_RTV,
    VIDEO_CODEC_VC1,
    VIDEO_CODEC_COUNT,
    VIDEO_CODEC_MODULE_SLOTS = VIDEO_CODEC_VC1  // the names a module may fill
};
inline constexpr const char* video_codec_names[VIDEO_CODEC_COUNT] = {
    "h264", "h264hp", "h264uc", "h264_tip", "h263", "h261", "docv",
    "webm", "vp8",    "vp9",    "h265",     "svc",  "rtv",  "vc1",
};
// The slot of a codec name (exact, case-sensitive), or -1 (also for null).
inline int video_codec_slot_of(const char* name) {
    if (!name) return -1;
    for (int slot = 0; slot < VIDEO_CODEC_COUNT; ++slot) {
        if (std::strcmp(video_codec_names[slot], name) == 0) return slot;
    }
    return -1;
}

// --- encoder side ------------------------------------------------------------

#define VIDEO_ENCODER_STATUS_BYTES 432
#define VIDEO_ENCODER_REQUEST_BYTES 64
#define VIDEO_ENCODER_HINT_BYTES 64

// The codec's status block as the stage copies it; the fields the stage
// writes in a query come first, the rest belongs to the codec.
struct video_encoder_status {
    uint8_t valid;
    uint8_t good_lipsync;
    uint16_t width_granularity;
    uint16_t height_granularity;
    uint8_t option_bytes[4];  // the fourth one is forced to 1 when the codec left it 0
    uint16_t option_value;    // goes with the fourth option byte
    uint8_t codec_bytes[VIDEO_ENCODER_STATUS_BYTES - 12];
};
static_assert(sizeof(video_encoder_status) == VIDEO_ENCODER_STATUS_BYTES, "status block");

// What the codec tells the stage after each encoded frame.
struct video_encoder_frame_report {
    uint32_t zero;  // must be 0
    uint32_t local_features;
    uint32_t remote_features;
    const video_encoder_status* status;  // may be null
    uint8_t passthrough_active;
    uint32_t passthrough_reason;
};

typedef void (*video_encoder_report_fn)(void* stage, const video_encoder_frame_report* report);
// Whole coded frames, for a codec created without a packet builder.
typedef void (*video_encoder_frame_fn)(void* user, const uint8_t* data, size_t length);

struct video_encoder_codec_create {
    video_encoder_report_fn report;
    void* report_arg;
    uint8_t use_cabac;
    uint8_t use_discardable_frames;
    uint8_t frame_skipping;
    uint8_t restricted_media;
    uint8_t refresh_byte;
    uint8_t packetization_mode;
    rtp_packet_builder* packet_builder;  // the stage always gives one
    const char* codec_name;
    const char* stage_name;
    video_encoder_frame_fn frame_output;  // used only without a packet builder
    void* frame_output_arg;
};

struct video_encoder_encode_record {
    videosurface* surface;  // the codec takes its own reference to keep it
    int throttle_level;
};

// {0, bit rate} after a configure; {quality, bit rate} from rate control.
struct video_encoder_control_record {
    uint32_t word0;
    uint32_t bit_rate;
};

// Hint record flags (first byte of the 64-byte hint).
#define VIDEO_ENCODER_HINT_TRACE 0x01
#define VIDEO_ENCODER_HINT_IFRAME 0x02
#define VIDEO_ENCODER_HINT_LOSS 0x04

struct video_encoder_hint_record {
    uint8_t flags;
    uint8_t loss_percent;
    uint8_t spare[6];
    const void* trace;  // media_event_trace with VIDEO_ENCODER_HINT_TRACE
    uint8_t rest[VIDEO_ENCODER_HINT_BYTES - 16];
};
static_assert(sizeof(video_encoder_hint_record) == VIDEO_ENCODER_HINT_BYTES, "hint record");

struct video_encoder_module {
    void* (*create)(const video_encoder_codec_create* record);  // null on failure
    void (*destroy)(void* instance);
    void (*encode)(void* instance, const video_encoder_encode_record* record);
    void (*control)(void* instance, const video_encoder_control_record* record);
    int (*hint)(void* instance, const video_encoder_hint_record* record);
    int (*feedback)(void* instance, const uint8_t* data, size_t length);
    int (*data)(void* instance, const uint8_t* data, size_t length);
    bool (*take_pending_request)(void* instance, uint8_t* buffer, size_t capacity);
};

// --- decoder side ------------------------------------------------------------

// What the codec tells the stage: kinds 0 and 1 carry every field, other
// kinds only deliver the surface.
struct video_decoder_codec_report {
    int kind;
    videosurface* surface;  // may be null; the stage references what it keeps
    uint32_t error_code;
    uint8_t gained_sync;
    uint8_t iframe;
    uint32_t local_features;
    uint32_t remote_features;
    uint32_t acknowledged_features;
    uint16_t passthrough_consumers;
    uint16_t passthrough_exact_consumers;
    uint16_t fec_packets;
    uint8_t refresh_id_present;
    uint32_t refresh_id;
};

typedef void (*video_decoder_report_fn)(void* stage, const video_decoder_codec_report* report);
// Sends a media-control message (8-byte header and payload); 0 when sent.
typedef int (*video_decoder_send_fn)(void* user, const uint8_t* message, size_t length);
// A codec message (kinds 5 and 33) for the stage.
typedef void (*video_decoder_message_fn)(void* stage, int kind, const uint8_t* data, size_t length);

struct video_decoder_codec_create {
    video_decoder_report_fn report;
    void* report_arg;
    uint8_t one;
    uint8_t refresh_byte;
    video_decoder_send_fn send;
    void* send_arg;
    video_decoder_message_fn message;
    void* message_arg;
    const char* codec_name;
    const char* stage_name;
};

struct video_decoder_decode_record {
    rtp_packet* packet;  // borrowed for the call; the codec references what it keeps
};

#define VIDEO_DECODER_CONTROL_BYTES 48

struct video_decoder_control_record {
    uint8_t decode;
    uint8_t catching_up;
    uint8_t error_behaviour_present;
    uint8_t overlay_present;
    uint8_t overlay;
    uint8_t throttle_present;
    uint16_t throttle_level;
    uint32_t error_behaviour;
    uint8_t trace_present;
    uint8_t spare[3];
    const void* trace;  // media_event_trace with trace_present
    uint8_t rest[VIDEO_DECODER_CONTROL_BYTES - 24];
};
static_assert(sizeof(video_decoder_control_record) == VIDEO_DECODER_CONTROL_BYTES,
              "control record");

struct video_decoder_module {
    void* (*create)(const video_decoder_codec_create* record);  // null on failure
    void (*destroy)(void* instance);
    void (*decode)(void* instance, const video_decoder_decode_record* record);
    int (*control)(void* instance, const video_decoder_control_record* record);
};
