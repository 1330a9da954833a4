// The H.264 encoder as one media object behind the codec names "h264",
// "h264hp", "h264uc" and "h264_tip": a table of eight operations the video
// encoder stage drives. Per frame it paces the input, skips frames for the
// bit budget, chooses between an IDR and an inter picture (with the reasons
// of the choice), alternates reference and non-reference pictures when
// discardable frames are on, and puts the coded picture's NAL units into RTP
// packets on the stage's packet builder (single NAL unit, STAP-A and FU-A
// packets), or without a packet builder hands it in Annex B form to the
// output callback. With a peer that repairs by reference selection (RPS on
// both ends) it announces some reconstructions, keeps the ones the far
// decoder acknowledges, and after a loss codes the next picture from one of
// them instead of an IDR.
//
// Owner: the stage that called create; destroy ends it. The operations must
// not run concurrently with each other (the stage serialises them); the
// output callback runs on the caller's thread inside encode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct rtp_packet_builder;
struct videosurface;

// Reasons of an IDR picture (bits of h264_encoder_frame_report::idr_reasons).
#define H264_IDR_SSRC_CHANGE 0x01u
#define H264_IDR_NO_REFERENCE 0x02u
#define H264_IDR_REFERENCE_SIZE 0x04u
#define H264_IDR_REQUESTED 0x08u
#define H264_IDR_RATE_LIMITED 0x10u
#define H264_IDR_REPAIR_SIZE 0x20u  // the stored picture of a repair has another size
#define H264_IDR_ENTROPY_CHANGE 0x40u
#define H264_IDR_DISCARDABLE_CHANGE 0x80u

struct h264_encoder_output {
    const uint8_t* data;  // Annex B units of one picture, valid during the call
    size_t length;
    const videosurface* surface;  // the input, or null
    uint32_t own_caps;
    uint32_t peer_caps;
    uint32_t peer_reflected_caps;
};

typedef void (*h264_encoder_output_fn)(void* user, const h264_encoder_output* out);
// Media time in 90 kHz ticks; tests move it by hand.
typedef uint64_t (*h264_encoder_clock_fn)(void* user);

struct h264_encoder_create_params {
    h264_encoder_output_fn output;  // may be null
    void* output_user;
    uint8_t force_cabac;
    uint8_t discardable_frames;
    uint8_t frame_skipping;
    uint8_t restricted_media;
    uint8_t refresh_byte;
    uint8_t packetization_mode;
    rtp_packet_builder* packet_builder;  // the stage's; null: Annex B to output
    const char* codec_name;              // "h264", "h264hp", "h264uc" or "h264_tip"
    const char* stream_name;             // may be null
    h264_encoder_clock_fn clock;         // null: the process's steady clock
    void* clock_user;
    // Forward a received stream instead of coding a picture decoded from
    // it; off by default. The switch, when given, is read at each picture
    // (the stage passes the process-wide one, which a debug command turns).
    bool passthrough;
    const std::atomic<bool>* passthrough_switch;
};

struct h264_encoder_input {
    videosurface* surface;  // YUV 4:2:0; timestamp (90 kHz) and source_id (SSRC) are read
    uint32_t rate_word;
};

struct h264_encoder_rc_params {
    uint32_t fixed_qp;        // not 0: this quantiser, rate control and frame skipping off
    uint32_t target_bitrate;  // not 0: the new target (bits/s)
};

struct h264_encoder_control_params {
    uint8_t refresh_request;
    uint8_t gradual_refresh_request;
    uint8_t gradual_refresh_period_present;
    uint8_t layers_present;
    uint8_t layers;
    uint8_t periodic_idr_present;
    uint8_t repair_outcome_present;
    uint8_t outcome;
    uint32_t period_ms;
    uint32_t interval_ms;
    uint8_t sequence_present;
    uint8_t layer_mask_present;
    uint32_t sequence;
    uint64_t layer_mask;  // bit 16 + n selects temporal layer n
    // Tuning options as name=value pairs each ended by a semicolon, or null:
    // booleans "dbf" (loop filter), "partition_search", "i4" (Intra 4x4),
    // "chroma_i_pred_search"; numbers "high_motion_non_discardable",
    // "high_motion_discardable" (per mille of intra macroblocks that make
    // the next picture a reference), "superblock_size", "skip_bias",
    // "quality". Read during the call only.
    const char* option_text;
    // The far receiver's fraction of packets lost (0..255, as its reports
    // carry it): the loss level follows it.
    uint8_t packet_loss_present;
    uint8_t packet_loss;
};

// What became of the last input (for the stage's statistics and tests).
enum h264_encoder_frame_outcome {
    H264_FRAME_NONE = 0,
    H264_FRAME_REFUSED,          // bad size or format
    H264_FRAME_PACED,            // too soon after the last accepted input
    H264_FRAME_BUDGET_SKIP,      // bit budget exhausted, nothing coded
    H264_FRAME_SKIPPED_PICTURE,  // bit budget exhausted, a skipped picture coded
    H264_FRAME_CODED,
    H264_FRAME_FAILED,           // the picture could not be coded; the next one is an IDR
    H264_FRAME_THROUGHPUT_SKIP,  // too soon for the processing limits the input carries
    H264_FRAME_FORWARDED,        // the received stream the input came from was forwarded
};

struct h264_encoder_frame_report {
    h264_encoder_frame_outcome outcome;
    bool idr;
    uint32_t idr_reasons;
    bool discardable;
    int qp;
    size_t bytes;
    // The repair protocol (both ends have RPS): the picture was coded from
    // a stored picture the far decoder acknowledged, and that picture's
    // timestamp; the picture was announced as a repair candidate.
    bool repair;
    uint32_t repair_from;
    bool announced;
    uint32_t history_hash;  // chained hash of the reconstruction
    int temporal_layer;     // UC mode; 0 otherwise
    // The loss level (smoothed percent of packets the receiver lost), the
    // quantiser steps it added to the picture, and whether the picture was
    // coded at half width and height for it.
    int loss_level;
    int loss_qp_boost;
    bool enforced_resize;
};

// Passthrough (forwarding a received stream) as the stage reports it.
struct h264_encoder_passthrough_info {
    int state;        // 0..6: none, not forwardable, hello ack sent, waiting for
                      // a key frame, joined, not forwardable with and without a hint
    uint32_t reason;  // H264_PT_REASON_* and the join's reasons
    int joins;
    uint32_t own_caps;  // advertised now (reduced while forwarding)
};

typedef struct h264_encoder h264_encoder;

struct h264_encoder_ops_table {
    h264_encoder* (*create)(const h264_encoder_create_params* params);  // null on failure
    void (*destroy)(h264_encoder* enc);                                 // null is fine
    void (*encode)(h264_encoder* enc, const h264_encoder_input* input);
    void (*ratecontrol)(h264_encoder* enc, const h264_encoder_rc_params* params);
    void (*control)(h264_encoder* enc, const h264_encoder_control_params* params);
    void (*media_control)(h264_encoder* enc, const uint8_t* bytes, size_t length);
    void (*app_data)(h264_encoder* enc, const uint8_t* bytes, size_t length);
    bool (*get_backchannel)(h264_encoder* enc, uint8_t* buffer, size_t size);
};

extern const h264_encoder_ops_table h264_encoder_ops;

h264_encoder* h264_encoder_create(const h264_encoder_create_params* params);
void h264_encoder_destroy(h264_encoder* enc);
void h264_encoder_encode(h264_encoder* enc, const h264_encoder_input* input);
void h264_encoder_ratecontrol(h264_encoder* enc, const h264_encoder_rc_params* params);
void h264_encoder_control(h264_encoder* enc, const h264_encoder_control_params* params);
void h264_encoder_media_control(h264_encoder* enc, const uint8_t* bytes, size_t length);
void h264_encoder_app_data(h264_encoder* enc, const uint8_t* bytes, size_t length);
[[nodiscard]] bool h264_encoder_get_backchannel(h264_encoder* enc, uint8_t* buffer, size_t size);

// Asks for an IDR that waits until 40000 ticks have passed since the last one.
void h264_encoder_request_rate_limited_idr(h264_encoder* enc);
// The first temporal layer the mask selects (bit 16 + n), -1 when none.
int h264_encoder_first_layer_in_mask(const h264_encoder* enc, uint64_t mask);
h264_encoder_frame_report h264_encoder_last_frame(const h264_encoder* enc);
h264_encoder_passthrough_info h264_encoder_get_passthrough(const h264_encoder* enc);
// The reconstruction of the last coded picture (planes of *width x *height,
// valid until the next encode); false before the first one.
struct h264_yuv_planes;
[[nodiscard]] bool h264_encoder_last_reconstruction(const h264_encoder* enc,
                                                    h264_yuv_planes* planes, int* width,
                                                    int* height);
