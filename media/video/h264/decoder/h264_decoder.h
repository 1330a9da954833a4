// The H.264 decoder object of one received stream: RTP packets (single NAL
// unit, STAP-A and FU-A payloads) or an Annex B byte stream in, output
// records with pictures and statuses out through a callback.
//
// This stage of the decoder parses parameter sets and slice headers and
// reports statuses; pictures come with the macroblock layer.
//
// Ownership: h264_decoder_create hands the record to the caller, who ends it
// with h264_decoder_destroy. Threads: one thread drives a decoder at a time;
// callbacks run synchronously on it, during h264_decoder_decode.
#pragma once

#include <cstddef>
#include <cstdint>

struct rtp_packet;
struct videosurface;

// Handed to the output callback, zero-filled before use.
struct h264_decoder_output {
    uint32_t no_picture;  // 1: no surface (a progress or status-only record)
    uint32_t reserved;
    videosurface* surface;  // held by the caller of the callback during the call
    uint32_t status;        // h264_decoder_status.h, 0 = none
    uint8_t sync_point;
    uint8_t intra;
    uint32_t own_capabilities;
    uint32_t remote_capabilities;
    uint32_t reflected_capabilities;
    uint32_t passthrough_request[2];
    uint8_t uc;
    uint32_t base_layer_priority_id;
    uint32_t frame_bits;
    uint8_t cabac;  // the picture's parameter set selects CABAC
};

typedef void (*h264_decoder_output_fn)(void* user, const h264_decoder_output* output);
// A codec control message the decoder does not handle itself (type, the
// whole message with its 8-byte header, total bytes).
typedef void (*h264_decoder_control_fn)(void* user, int type, const uint8_t* message, size_t total);
// A codec control message for the stream's sender (the repair reports),
// with the stream's SSRC.
typedef void (*h264_decoder_send_fn)(void* user, const uint8_t* message, size_t length,
                                     uint32_t ssrc);

struct h264_decoder_params {
    h264_decoder_output_fn output;  // may be null
    void* output_user;
    bool strip_trailing_byte;                 // the last byte of every RTP payload is ignored
    h264_decoder_control_fn control_receive;  // may be null
    void* control_receive_user;
    const char* codec_name;             // "h264", "h264hp", "h264uc" or "h264_tip"; copied
    const char* stream_name;            // for log lines; copied
    h264_decoder_send_fn control_send;  // may be null (no repair reports leave)
    void* control_send_user;
};

// One call's input: an RTP packet, or (packet null) a byte-stream buffer.
struct h264_decoder_input {
    const uint8_t* data;
    size_t length;
    const rtp_packet* packet;
};

// Values applied when their presence flag is set.
struct h264_decoder_settings {
    bool has_freeze_mode;
    uint32_t freeze_mode;  // 0, 1 or 2
    bool has_skip_discardable;
    bool skip_discardable;  // drop non-reference slices that would start a frame
    bool has_options;
    const char* options;  // "name=value;..."; "parameter_sets" dumps them
    // The capabilities the receiver advertises (reduced while a downstream
    // encoder forwards this stream).
    bool has_own_capabilities;
    uint32_t own_capabilities;
};

struct h264_decoder;

// Null when the codec name is not one of the four.
h264_decoder* h264_decoder_create(const h264_decoder_params* params);
void h264_decoder_destroy(h264_decoder* decoder);  // null is fine
void h264_decoder_decode(h264_decoder* decoder, const h264_decoder_input* input);
void h264_decoder_configure(h264_decoder* decoder, const h264_decoder_settings* settings);

// The creation and operation entries the video decoder stage picks by codec
// name ("h264", "h264hp", "h264uc", "h264_tip").
struct h264_decoder_codec_table {
    h264_decoder* (*create)(const h264_decoder_params*);
    void (*destroy)(h264_decoder*);
    void (*decode)(h264_decoder*, const h264_decoder_input*);
    void (*configure)(h264_decoder*, const h264_decoder_settings*);
};
const h264_decoder_codec_table* h264_decoder_codec(const char* codec_name);  // null: unknown

// Counters for reports and tests.
struct h264_decoder_counters {
    uint32_t lost_packets;  // since the last frame end
    uint32_t resets;
    uint32_t sps_stored;
    uint32_t pps_stored;
    uint32_t slices;             // slice headers read without a refusal
    int32_t recovery_countdown;  // recovery_frame_cnt of the last recovery point
    uint32_t freeze_mode;
    uint32_t remote_capabilities;  // from the last hello ack
    uint32_t reflected_capabilities;
    uint16_t usage_width;  // from the last usage information message
    uint16_t usage_height;
    uint32_t usage_bitrate[2];
};
h264_decoder_counters h264_decoder_get_counters(const h264_decoder* decoder);
