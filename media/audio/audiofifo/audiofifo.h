// A time-bounded FIFO of audio frames: producers push frames of any length
// through its input connection, the owner takes exactly the samples it
// needs. It tracks the noise floor and how much of the input was real audio,
// ramps the gain down while non-real audio arrives and up again afterwards,
// can level (limit) its output, shrinks or stretches its content with SOLA,
// and keeps up to 16 late-sample notifications for its owner. It holds at
// most its size + 20 ms; a frame that does not fit is refused.
//
// Owner: the caller of create. Producer side (the input's operations) on the
// producer's thread, everything else on the owner's; one lock serialises
// them. Setters (clock, leveller, preferred rate, lip-sync source) before
// the input is connected.
#pragma once

#include <cstdint>

#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_clock.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audiofifo audiofifo;
typedef struct media_block_allocator media_block_allocator;

#define AUDIOFIFO_MAX_SIZE_MS 2000.0f
#define AUDIOFIFO_LATE_NOTIFICATIONS 16

// Counters, each 32-bit: samples put, taken, refused (overflow) and missing
// (underflow), then events.
struct audiofifo_stats {
    uint32_t input_samples;
    uint32_t output_samples;
    uint32_t overflow_samples;
    uint32_t underflow_samples;
    uint32_t splits;
    uint32_t joins;
    uint32_t stretches;
    uint32_t shrinks;
    uint32_t frames_received;
    uint32_t nonreal_frames_received;
};

struct audiofifo_late_notification {
    uint16_t late_ms;
    uint16_t span_ms;
};

typedef bool (*audiofifo_lipsync_source)(void* user, audio_playout_timing* timing);

// Invalid type or size above 2000 ms is fatal (our bug). allocator may be null.
audiofifo* audiofifo_create(media_block_allocator* allocator, audioframe_context* afc,
                            float fifo_size_ms, int sample_type, bool ramp_enabled);
// Null is fine; fatal while the input is connected.
void audiofifo_destroy(audiofifo* fifo);
void audiofifo_set_clock(audiofifo* fifo, const audio_clock* clock);  // outlives the fifo

audio_input_connection* audiofifo_get_input(audiofifo* fifo);
// The input's put_frame: false when the frame does not fit or has no rate.
[[nodiscard]] bool audiofifo_put_frame(audiofifo* fifo, audioframe* frame);
// Exactly num_samples of sample_type at sample_rate, or null (too little
// buffered, or the oldest frame has another rate: it is dropped).
audioframe* audiofifo_get_frame(audiofifo* fifo, int sample_type, uint32_t sample_rate,
                                int num_samples);
[[nodiscard]] bool audiofifo_shrink(audiofifo* fifo, float ms, bool from_oldest);
// A stretch beyond the content appends silence instead, marked stretched
// (non-real: it moves neither the time of the last real input nor the ramp up).
[[nodiscard]] bool audiofifo_stretch(audiofifo* fifo, float ms, bool from_oldest);
void audiofifo_reset(audiofifo* fifo);  // null is fine

float audiofifo_get_fill_ms(audiofifo* fifo);
float audiofifo_get_nonreal_fraction(audiofifo* fifo);
float audiofifo_get_noise_floor(audiofifo* fifo);
float audiofifo_get_next_energy(audiofifo* fifo);  // -44 when empty
bool audiofifo_next_is_real(audiofifo* fifo);
int audiofifo_ms_since_input(audiofifo* fifo);
int audiofifo_ms_since_real_input(audiofifo* fifo);
// The getters above read at one moment, under one lock round trip.
struct audiofifo_view {
    float fill_ms;
    float noise_floor;
    float next_energy;  // -44 when empty
    bool next_is_real;
    int ms_since_real_input;
    int late_notifications;  // stored, not yet taken
    float nonreal_fraction;
};
audiofifo_view audiofifo_get_view(audiofifo* fifo);
// audiofifo_get_frame that also answers the view as the take left it, read
// under the take's lock (after is written whether or not a frame comes).
audioframe* audiofifo_get_frame_view(audiofifo* fifo, int sample_type, uint32_t sample_rate,
                                     int num_samples, audiofifo_view* after);
audiofifo_stats audiofifo_get_stats(audiofifo* fifo);
void audiofifo_reset_stats(audiofifo* fifo);
// Copies and clears the stored notifications; answers how many (at most
// capacity; the rest stay stored).
int audiofifo_take_late_notifications(audiofifo* fifo, audiofifo_late_notification* destination,
                                      int capacity);

// On: a frame its producer still holds is queued as a view with a header of
// its own, made at put time on the producer's thread, for a consumer that
// writes metadata into what it takes. Off (the default): the queue holds
// the producer's frame object itself, whose identity shared encoding
// matches.
void audiofifo_set_own_headers(audiofifo* fifo, bool on);
void audiofifo_set_leveller(audiofifo* fifo, bool enabled, float limit);
void audiofifo_set_preferred_rate(audiofifo* fifo, int rate);
void audiofifo_set_lipsync_source(audiofifo* fifo, audiofifo_lipsync_source source, void* user);
