// Video connection records: a producer owns an output record, a consumer an
// input record; whoever joins stages (the framework between its objects, a
// test between two stages) connects one output to one input while neither
// side delivers. Each record carries a media marker from init to release.
// The records are plain data shared by the video stages and the framework,
// so the functions here are inline: nothing below the stages links the
// framework for them.
//
// Change callbacks are called as (user value, connected 1/0, phase 0 before /
// 1 after); the input's before the output's. The producer delivers frames
// and asks requirements on its own thread; connect and disconnect run on the
// joining thread while both sides are halted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/records/layout/layout.h"

typedef void (*mf_connection_change_callback)(void* user, int connected, int phase);
typedef void (*mf_video_frame_entry)(void* consumer, void* surface);
typedef void (*mf_video_requirements_query)(void* consumer, void* requirements);

struct mf_video_output_connection;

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

// The producer's side (any thread it delivers on): the consumer's answer in
// out, all zero when there is no query. The consumer is handed a zeroed room
// a little larger than the record, so a consumer written for a larger record
// writes nothing past the asker's.
#define MF_VIDEO_REQUIREMENTS_ROOM 512
inline void mf_video_ask_requirements(mf_video_requirements_query query, void* consumer,
                                      video_backchannel* out) {
    alignas(16) uint8_t room[MF_VIDEO_REQUIREMENTS_ROOM] = {};
    if (query) query(consumer, room);
    static_assert(sizeof *out <= sizeof room, "the room holds the record");
    std::memcpy(out, room, sizeof *out);
}
// The consumer's side: the record handed to its query (null when the asker
// gave none), zeroed; the consumer fills what it gives.
inline video_backchannel* mf_video_answer_requirements(void* requirements) {
    video_backchannel* out = static_cast<video_backchannel*>(requirements);
    if (out) *out = video_backchannel{};
    return out;
}

// Zero the record and set its marker (owner's create).
inline void mf_video_input_connection_init(mf_video_input_connection* input) {
    std::memset(static_cast<void*>(input), 0, sizeof *input);
    media_marker_set(&input->marker);
}
inline void mf_video_output_connection_init(mf_video_output_connection* output) {
    std::memset(static_cast<void*>(output), 0, sizeof *output);
    media_marker_set(&output->marker);
}
// Owner's destroy: the record must not be connected; the marker is poisoned.
inline void mf_video_input_connection_release(mf_video_input_connection* input) {
    vn_media_assert(input->connected_to == nullptr, "input->connected_to==0");
    input->marker = MEDIA_MARKER_POISON;
}
inline void mf_video_output_connection_release(mf_video_output_connection* output) {
    vn_media_assert(output->connected_to == nullptr, "output->connected_to==0");
    output->marker = MEDIA_MARKER_POISON;
}

namespace video_connection_detail {
inline void change(mf_connection_change_callback callback, void* user, int connected, int phase) {
    if (callback) callback(user, connected, phase);
}
}  // namespace video_connection_detail

// Joins output to input (both initialised, neither connected): the output
// takes the input's entries.
inline void video_connection_connect(mf_video_output_connection* o, mf_video_input_connection* i) {
    using video_connection_detail::change;
    vn_media_assert(o->connected_to == nullptr, "o->connected_to==0");
    media_marker_check(&o->marker, "video output connection");
    media_marker_check(&i->marker, "video input connection");
    vn_debugout_write("video connect1", 0, 0, 0, 0);
    change(i->change, i->change_user, 1, 0);
    change(o->change, o->change_user, 1, 0);
    o->connected_to = i;
    i->connected_to = o;
    o->input_user = i->user;
    o->frame_entry = i->frame_entry;
    o->requirements = i->requirements;
    ++o->connect_counter;
    ++i->change_counter;
    change(i->change, i->change_user, 1, 1);
    change(o->change, o->change_user, 1, 1);
}

// Parts a connected output from its input.
inline void video_connection_disconnect(mf_video_output_connection* o) {
    using video_connection_detail::change;
    media_marker_check(&o->marker, "video output connection");
    vn_debugout_write("video disconnect1", 0, 0, 0, 0);
    mf_video_input_connection* i = o->connected_to;
    vn_media_assert(i != nullptr, "o->connected_to!=0");
    media_marker_check(&i->marker, "video input connection");
    vn_debugout_write("video disconnect2", 0, 0, 0, 0);
    vn_media_assert(i->connected_to == o, "i->connected_to==o");
    change(i->change, i->change_user, 0, 0);
    change(o->change, o->change_user, 0, 0);
    o->connected_to = nullptr;
    i->connected_to = nullptr;
    ++o->disconnect_counter;
    ++i->change_counter;
    change(i->change, i->change_user, 0, 1);
    change(o->change, o->change_user, 0, 1);
}
