// Audio connection records of the framework's objects: a producer owns an
// output record, a consumer an input record; the framework joins one output
// to one input while both objects are halted at a connect or disconnect
// barrier. Each record carries a media marker from init to release. The
// video records, which the video stages share, are in
// media/records/video/video_connection.h.
//
// Change callbacks are called as (user value, connected 1/0, phase 0 before /
// 1 after); the input's before the output's.
#pragma once

#include <cstdint>

#include "media/records/video/video_connection.h"
#include "platform/annotations/annotated_mutex.h"

// The audio engine fixes what the six entries of an audio input mean.
typedef void (*mf_audio_entry)();

struct mf_audio_output_connection;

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

// Zero the record and set its marker (owner's create).
void mf_audio_input_connection_init(mf_audio_input_connection* input);
void mf_audio_output_connection_init(mf_audio_output_connection* output);
// Owner's destroy: the record must not be connected; the marker is poisoned.
void mf_audio_input_connection_release(mf_audio_input_connection* input);
void mf_audio_output_connection_release(mf_audio_output_connection* output);

// Run by the last arrival of a connect or disconnect barrier.
void audio_connection_connect(mf_audio_output_connection* output, mf_audio_input_connection* input);
void audio_connection_disconnect(mf_audio_output_connection* output);
