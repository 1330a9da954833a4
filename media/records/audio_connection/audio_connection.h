// Audio connections: a producer owns an audio_output_connection, a consumer
// an audio_input_connection. Connecting copies the consumer's six operations
// into the output and hands the consumer the producer's request function;
// producers then push frames and messages through the output, consumers ask
// the producer for audio through the input.
//
// Threads: connect and disconnect run on the owners' control path while
// producers push from their own threads and consumers request from theirs.
// Every use of a peer goes through the functions below, which hold the
// output's lock (pushes, queries) or the input's lock (requests), so no
// operation reaches a peer once disconnect has returned. Lock order: an
// output's lock before the input's; a consumer operation runs under the
// output's lock, a request function under the input's, so a request
// function must not push synchronously. Once connect has published the
// link it reads neither end again: the producer may disconnect and free its
// output from its own thread as soon as it sees the link.
#pragma once

#include <atomic>

#include <cstdint>

#include "media/records/audioframe/audioframe.h"
#include "platform/annotations/annotated_mutex.h"

struct audio_output_connection;

// Request flags a consumer sends its producer.
#define AUDIO_REQUEST_SOON 0x1u     // audio wanted soon: the consumer runs low
#define AUDIO_REQUEST_SHORT 0x2u    // the consumer is short of audio
#define AUDIO_REQUEST_PASSIVE 0x4u  // the consumer pulls passively

// Message kinds.
#define AUDIO_MESSAGE_FORMAT 1u  // values: sample rate, channels
#define AUDIO_MESSAGE_TIMING 3u  // values: ms late, span ms (20)

struct audio_playout_timing {
    uint64_t ntp_time;
    uint32_t rtp_timestamp;
    uint32_t rtp_clock_rate;
    uint32_t words[2];
};

struct audio_message {
    uint32_t kind;
    uint32_t reserved;
    uint32_t value[2];
    uint32_t reserved2[4];
};

typedef float (*audio_space_ms_function)(void* context);
typedef bool (*audio_put_frame_function)(void* context, audioframe* frame);  // takes its own ref
typedef bool (*audio_get_timing_function)(void* context, audio_playout_timing* timing);
typedef void (*audio_message_function)(void* context, audio_message message);
typedef int (*audio_preferred_rate_function)(void* context);
typedef void (*audio_spare_function)(void* context);  // reserved; no consumer uses it
typedef void (*audio_request_function)(void* producer_context, uint32_t flags);
typedef void (*audio_notify_connection_function)(void* user, int connected, int phase);

struct audio_consumer_operations {
    audio_space_ms_function space_ms;
    audio_put_frame_function put_frame;
    audio_get_timing_function get_timing;
    audio_message_function message;
    audio_preferred_rate_function preferred_rate;
    audio_spare_function spare;
};

// Owned by the consumer; fill ops, notify_connection and user_data after
// init, before connecting.
struct audio_input_connection {
    void* context;  // the consumer, passed to every operation
    uint32_t marker;
    VnStdMutex lock;
    void* producer_context VN_GUARDED_BY(lock);
    void* user_data;
    audio_consumer_operations ops;
    audio_request_function request VN_GUARDED_BY(lock);
    audio_notify_connection_function notify_connection;
    audio_output_connection* connected_to VN_GUARDED_BY(lock);
    std::atomic<bool> linked;  // connected_to != null, written with it: the lock-free read
};

// Owned by the producer; fill producer_context, request, notify_connection
// and user_data after init, before connecting.
struct audio_output_connection {
    VnStdMutex lock VN_ACQUIRED_BEFORE(connected_to->lock);
    uint32_t marker;
    audio_input_connection* connected_to VN_GUARDED_BY(lock);
    void* target_context VN_GUARDED_BY(lock);
    void* producer_context;
    void* user_data;
    audio_consumer_operations ops VN_GUARDED_BY(lock);
    audio_request_function request;
    audio_notify_connection_function notify_connection;
    std::atomic<bool> linked;  // connected_to != null, written with it: the lock-free read
};

void audio_output_connection_init(audio_output_connection* output);
// Fatal while connected.
void audio_output_connection_destroy(audio_output_connection* output);
void audio_input_connection_init(audio_input_connection* input, void* context);
// Fatal while connected.
void audio_input_connection_destroy(audio_input_connection* input);

// Control path. Connecting a connected output, or disconnecting an input
// that is not the output's, is fatal (our bug).
void audio_connect(audio_output_connection* output, audio_input_connection* input);
void audio_disconnect(audio_output_connection* output);

bool audio_output_is_connected(audio_output_connection* output);
bool audio_input_is_connected(audio_input_connection* input);

// Producer side, any thread: false / 0 / nothing while unconnected or when
// the consumer lacks the operation.
bool audio_output_put_frame(audio_output_connection* output, audioframe* frame);
float audio_output_space_ms(audio_output_connection* output);
[[nodiscard]] bool audio_output_get_timing(audio_output_connection* output,
                                           audio_playout_timing* timing);
void audio_output_message(audio_output_connection* output, audio_message message);
int audio_output_preferred_rate(audio_output_connection* output);

// Consumer side, any thread: asks the producer; false when there is none.
bool audio_input_request(audio_input_connection* input, uint32_t flags);
bool audio_input_has_request(audio_input_connection* input);
