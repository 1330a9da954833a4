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

#include "common/vn_environment/annotated_mutex.h"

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

// The video requirements query: a producer asks with a record of its own
// kind and the consumer answers in its kind, whose sizes differ (a few bytes
// to a few hundred). The asker therefore hands the consumer this much zeroed
// room and takes the first length bytes (at most the room) back into its
// record (zeroed when there is no query). Any thread the producer delivers
// on.
#define MF_VIDEO_REQUIREMENTS_ROOM 512
void mf_video_ask_requirements(mf_video_requirements_query query, void* consumer, void* record,
                               size_t length);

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
