// Audio and video connection records: a producer owns output records, a
// consumer input records; the framework joins one output to one input while
// both objects are halted at a connect or disconnect barrier. Each record
// carries a marker (its address XOR 0xdeadbeef) from init to release.
//
// Change callbacks are called as (user value, connected 1/0, phase 0 before /
// 1 after); the input's before the output's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/layout/layout.h"
#include "platform/annotations/annotated_mutex.h"

typedef void (*mf_connection_change_callback)(void* user, int connected, int phase);
// The audio engine fixes what the six entries of an audio input mean.
typedef void (*mf_audio_entry)();
typedef void (*mf_video_frame_entry)(void* consumer, void* surface);
typedef void (*mf_video_requirements_query)(void* consumer, void* requirements);

struct mf_audio_output_connection;
struct mf_video_output_connection;

struct mf_audio_input_connection {
    void* context;  // the consumer's, handed to its entries
    uint32_t marker;
    void* output_owner_context;  // published by the connected output
    void* change_user;
    mf_audio_entry entries[6];
    mf_audio_entry request_callback;  // published by the connected output
    mf_connection_change_callback change;
    mf_audio_output_connection* connected_to;
};

struct mf_audio_output_connection {
    // Serialises connect and disconnect; the audio path reads the published
    // fields without it (their order is kept by a fence).
    VnStdMutex lock;
    uint32_t marker;
    mf_audio_input_connection* connected_to;
    void* input_context;
    void* owner_context;  // published to the input
    void* change_user;
    mf_audio_entry entries[6];
    mf_audio_entry request_callback;  // published to the input
    mf_connection_change_callback change;
};

struct mf_video_input_connection {
    uint32_t marker;
    mf_video_output_connection* connected_to;
    void* user;
    void* change_user;
    mf_video_frame_entry frame_entry;
    mf_video_requirements_query requirements;
    mf_connection_change_callback change;
    uint8_t change_counter;
};

struct mf_video_output_connection {
    uint32_t marker;
    void* input_user;
    void* change_user;
    mf_video_frame_entry frame_entry;
    mf_video_requirements_query requirements;
    mf_connection_change_callback change;
    mf_video_input_connection* connected_to;
    uint8_t connect_counter;
    uint8_t disconnect_counter;
};

// The requirements record of a video connection: what a consumer tells the
// producer on its input, copied whole between stages (500 bytes, numbers in
// the machine's byte order). Every producer asks with this record and every
// consumer answers in it; bytes not named are reserved and zero.
struct video_backchannel {
    uint8_t size_given;             // 0: width and height are valid
    uint8_t bit_rate_given;         // 1: bit_rate is valid (the bit-rate limit)
    uint8_t second_bit_rate_given;  // 2: second_bit_rate is valid (the stable bit rate)
    uint8_t viewers_given;          // 3
    uint8_t no_automatic_scaling;   // 4: the consumer wants the picture unscaled
    uint8_t passthrough_a;          // 5: forwarded, not interpreted
    uint8_t zero_delay_request;     // 6
    uint8_t reserved_7;
    uint16_t viewers;               // 8: viewers behind the consumer
    uint16_t passthrough_b;         // 10: forwarded, not interpreted
    uint16_t width;                 // 12: pixels wanted
    uint16_t height;                // 14
    // 16: an encoder's own status as its producer sees it (the composer
    // reads none of it).
    uint8_t encoder_status_valid;
    uint8_t good_lipsync;
    uint16_t width_granularity;
    uint16_t height_granularity;
    uint16_t reserved_22;
    uint32_t bit_rate;         // 24: bit/s
    uint32_t second_bit_rate;  // 28: bit/s
    uint8_t encoder_options[4];  // 32
    uint16_t encoder_option_value;
    uint16_t reserved_38;
    uint16_t throttle_floor;  // 40
    uint16_t reserved_42;
    layout_pane_usage pane_usage;     // 44: flags bit 0: the table is there
    uint8_t media_control_present;    // 432
    uint8_t zero_delay_rate_bypass;   // 433: an encoder's pass-through mode
    uint8_t media_control[64];        // 434: the far end's last media-control message (its first
                                      // 48 bytes), or an encoder's pending 64-byte request
    uint8_t reserved_498[2];
};
#define VIDEO_BACKCHANNEL_MESSAGE_BYTES 48
static_assert(sizeof(video_backchannel) == 500, "video_backchannel is 500 bytes");
static_assert(offsetof(video_backchannel, viewers) == 8, "viewers");
static_assert(offsetof(video_backchannel, width) == 12, "width");
static_assert(offsetof(video_backchannel, bit_rate) == 24, "bit_rate");
static_assert(offsetof(video_backchannel, throttle_floor) == 40, "throttle_floor");
static_assert(offsetof(video_backchannel, pane_usage) == 44, "pane_usage");
static_assert(offsetof(video_backchannel, media_control_present) == 432, "media control");
static_assert(offsetof(video_backchannel, media_control) == 434, "media control message");

// The producer's side (any thread it delivers on): the consumer's answer in
// out, all zero when there is no query. The consumer is handed a zeroed room
// a little larger than the record, so a consumer written for a larger record
// writes nothing past the asker's.
#define MF_VIDEO_REQUIREMENTS_ROOM 512
void mf_video_ask_requirements(mf_video_requirements_query query, void* consumer,
                               video_backchannel* out);
// The consumer's side: the record handed to its query (null when the asker
// gave none), zeroed; the consumer fills what it gives.
video_backchannel* mf_video_answer_requirements(void* requirements);

// Zero the record and set its marker (owner's create).
void mf_audio_input_connection_init(mf_audio_input_connection* input);
void mf_audio_output_connection_init(mf_audio_output_connection* output);
void mf_video_input_connection_init(mf_video_input_connection* input);
void mf_video_output_connection_init(mf_video_output_connection* output);
// Owner's destroy: the record must not be connected; the marker becomes 0xdeadbeef.
void mf_audio_input_connection_release(mf_audio_input_connection* input);
void mf_audio_output_connection_release(mf_audio_output_connection* output);
void mf_video_input_connection_release(mf_video_input_connection* input);
void mf_video_output_connection_release(mf_video_output_connection* output);

// Run by the last arrival of a connect or disconnect barrier.
void audio_connection_connect(mf_audio_output_connection* output, mf_audio_input_connection* input);
void audio_connection_disconnect(mf_audio_output_connection* output);
void video_connection_connect(mf_video_output_connection* output, mf_video_input_connection* input);
void video_connection_disconnect(mf_video_output_connection* output);
