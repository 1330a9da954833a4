// The resync FIFO decouples a producer on its own clock (a decoder, the
// mixer) from a consumer that pulls on another (the playout callback, the
// mixer's run). Whatever arrives is converted to the output rate (a
// resampler stage) and buffered in an audio FIFO of 1100 ms; a histogram of
// the fill level learns how much buffering the arrival pattern needs, and
// the delay is steered towards it by stretching or shrinking 10 ms at a
// time, preferably in quiet passages. It keeps the lip-sync mapping between
// the RTP time being played and wall-clock time, corrects lip-sync errors,
// asks its producer for audio when it runs low, and prints a trace line per
// get when the media configuration enables "resync_fifo_trace.txt".
//
// Delay a sender's stall left behind (its backlog delivered at once) does
// not wait for quiet passages: once the fill has stayed 50 ms or more above
// what the steering asks for during half a second of input, that excess is
// shrunk away on the audio itself, 10 ms per 50 ms played.
//
// At its target or below it asks the producer to conceal what it lacks,
// except for 5 s after the producer reported a late packet (a timing
// message): that concealment took the place of a packet on its way.
//
// Bounds: above 100 ms (first 20 gets) or 1000 ms the excess is dropped;
// more than 4 s without real input (or no producer) restarts the warm-up,
// which returns silence until 80 ms are buffered and then fades in over 19
// gets.
//
// Owner: the caller of create. Gets, the status line and the setters on the
// consumer's thread; producers push through the input on theirs and reach
// the lip-sync mapping (its own lock) through the input's get_timing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_clock.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audio_resync_fifo audio_resync_fifo;
typedef struct media_block_allocator media_block_allocator;

// A snapshot of the steering state, for status and tests.
struct audio_resync_fifo_state {
    uint32_t count;  // gets since the last reset
    uint32_t resets;
    float target_ms;
    float bias_ms;
    float left_edge_ms;
    int shrink_request;   // 0 none, 1 normal, 2 urgent
    int stretch_request;  // 0 none, 1 normal, 2 urgent
    float interval_peak_ms;
    float lipsync_error_ms;
    int64_t time_offset;  // NTP units, written into every frame returned
    uint32_t stretches;
    uint32_t shrinks;
    uint32_t emergency_stretches;
    uint32_t producer_requests;
    uint32_t drained_samples;
};

// allocator null: the default media block allocator; name: at most 63
// characters are kept.
audio_resync_fifo* audio_resync_fifo_create(media_block_allocator* allocator,
                                            audioframe_context* afc, uint32_t output_rate,
                                            const char* name);
// The input must be disconnected first; null is fine.
void audio_resync_fifo_destroy(audio_resync_fifo* fifo);
// Before use; the clock outlives the fifo.
void audio_resync_fifo_set_clock(audio_resync_fifo* fifo, const audio_clock* clock);
audio_input_connection* audio_resync_fifo_get_input(audio_resync_fifo* fifo);

// num_samples of sample_type at the output rate: audio, silence (warm-up,
// stale input, empty FIFO) or, passive at 20 ms or less, null. Passive gets
// never stretch or shrink. The frame's metadata is the caller's; its samples
// may be the producer's (a view of its frame) and are read-only.
audioframe* audio_resync_fifo_get(audio_resync_fifo* fifo, int sample_type, int num_samples,
                                  bool passive);
audioframe* audio_resync_fifo_get_samples(audio_resync_fifo* fifo, int sample_type, int num_samples,
                                          bool passive);
audioframe* audio_resync_fifo_get_10ms(audio_resync_fifo* fifo, int sample_type, bool passive);
audioframe* audio_resync_fifo_get_20ms(audio_resync_fifo* fifo, int sample_type, bool passive);
void audio_resync_fifo_discard_ms(audio_resync_fifo* fifo, int ms);
void audio_resync_fifo_reset(audio_resync_fifo* fifo);  // null is fine
void audio_resync_fifo_set_rate(audio_resync_fifo* fifo, uint32_t rate);
void audio_resync_fifo_follow_input_rate(audio_resync_fifo* fifo);
void audio_resync_fifo_set_min_delay(audio_resync_fifo* fifo, float ms);
void audio_resync_fifo_set_updown_interval(audio_resync_fifo* fifo, uint32_t gets);  // 0: off
void audio_resync_fifo_set_leveller(audio_resync_fifo* fifo, bool enabled, float limit);

float audio_resync_fifo_get_fill_ms(audio_resync_fifo* fifo);
float audio_resync_fifo_get_next_energy(audio_resync_fifo* fifo);
float audio_resync_fifo_get_noise_floor(audio_resync_fifo* fifo);
// The two above, read at one moment.
void audio_resync_fifo_get_levels(audio_resync_fifo* fifo, float* next_energy, float* noise_floor);
// The same two as the last get left them (read by that get under the FIFO's
// lock, so a consumer reading them right after its get saves a lock round
// trip); before the first get, as get_levels reads them now. Consumer thread.
void audio_resync_fifo_last_levels(audio_resync_fifo* fifo, float* next_energy, float* noise_floor);
float audio_resync_fifo_get_nonreal_fraction(audio_resync_fifo* fifo);
// The same as the last get left it (a window of 2.5 s moves it); before the
// first get, as get_nonreal_fraction reads it now. Consumer thread.
float audio_resync_fifo_last_nonreal_fraction(audio_resync_fifo* fifo);
uint32_t audio_resync_fifo_get_output_rate(audio_resync_fifo* fifo);
bool audio_resync_fifo_input_connected(audio_resync_fifo* fifo);
audio_resync_fifo_state audio_resync_fifo_get_state(audio_resync_fifo* fifo);

// Appends the status line ("RFifo B=..."); answers the characters written
// (0 for a null fifo), refreshes the period statistics.
int audio_resync_fifo_status(audio_resync_fifo* fifo, char* buffer, size_t size);
void audio_resync_fifo_reset_stats(audio_resync_fifo* fifo);

// The stage input's connection notice: a producer just connected -> reset
// on the next get. Any thread.
void audio_resync_fifo_on_connection(void* fifo, int connected, int phase);
// The lip-sync mapping of what is playing (clock rate 0: none yet). Any thread.
[[nodiscard]] bool audio_resync_fifo_lipsync_query(void* fifo, audio_playout_timing* timing);
