// The conference audio mixer. Every participant is an entry with an input
// (what that participant says, buffered in its own resync FIFO) and an
// output (what that participant hears). Each run, one 20 ms period, levels
// every input, keeps a ranked list of the loudest inputs, mixes the ones that
// qualify once per output rate index, gives each listener the mix without
// its own voice and reports the loudest speaker with a switching rule that
// avoids rapid changes. Listeners at one rate index who are not in the mix
// all receive the same frame object, marked shareable with the index's
// output identity, so that their encoders can share one encoding.
//
// Owner: the caller of mixer_create. Every function but the process-wide
// settings runs on the owner's thread (the framework worker of the mixer);
// producers push into the entries' inputs from their own threads, and the
// resync FIFOs carry the locking between them and the run. An entry lives
// from the first get of its input or output until the run after both are
// disconnected; mixer_destroy expects every connection to be gone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_clock.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audio_mixer audio_mixer;
typedef struct media_block_allocator media_block_allocator;

#define MIXER_MARKER 0xC8AB528Au
#define MIXER_NUM_INDICES 8

// all_index / local_index: -1 for a category without a loudest speaker.
typedef void (*mixer_report_callback)(void* user, int all_index, float all_level, int local_index,
                                      float local_level);

// allocator may be null (default media block allocator); afc null uses the
// default audioframe context; name: at most 63 characters are kept.
audio_mixer* mixer_create(media_block_allocator* allocator, audioframe_context* afc,
                          const char* name);
void mixer_destroy(audio_mixer* mixer);  // null is fine
// The clock of the run, the voice switching and every entry's FIFO; it
// outlives the mixer. Before the first run.
void mixer_set_clock(audio_mixer* mixer, const audio_clock* clock);

// Find the entry of index or make it.
audio_input_connection* mixer_get_input(audio_mixer* mixer, int index);
audio_output_connection* mixer_get_output(audio_mixer* mixer, int index);

void mixer_set_input_muted(audio_mixer* mixer, int index, bool muted);
void mixer_set_output_muted(audio_mixer* mixer, int index, bool muted);
void mixer_set_min_delay(audio_mixer* mixer, int index, float delay_ms);
// Defaults 500 ms and 5; the switching margin is sensitivity x 0.5 levels.
void mixer_set_voice_switching(audio_mixer* mixer, uint32_t min_switch_time_ms,
                               uint32_t sensitivity);
// An input: comfort noise, peer party, excluded from the loudest speaker.
// An output: only is_peer counts.
void mixer_set_usage_hint(audio_mixer* mixer, bool is_input, int index, bool comfort_noise,
                          bool is_peer, bool exclude_from_loudest_speaker);
void mixer_set_report_callback(audio_mixer* mixer, void* user, mixer_report_callback callback);
void mixer_set_trace(audio_mixer* mixer, bool on);
// Where trace lines go besides the media trace (null: only there); called
// with one line on the thread that runs the mixer.
typedef void (*mixer_trace_sink)(void* user, const char* line);
void mixer_set_trace_sink(audio_mixer* mixer, mixer_trace_sink sink, void* user);
void mixer_stats_reset(audio_mixer* mixer);

// One period.
void audio_mixer_run(audio_mixer* mixer);
uint8_t mixer_bypass_mode(audio_mixer* mixer);  // always 0

// One entry per call: *iterator starts at 0 and advances; the answer is the
// characters written (0 when the entry printed nothing), -1 after the last.
int mixer_print_inputs(audio_mixer* mixer, int* iterator, char* buffer, size_t size);
int mixer_print_input_status(audio_mixer* mixer, int* iterator, char* buffer, size_t size);

// What the last run did with an entry, for reports and tests.
struct mixer_entry_status {
    bool listed;
    bool mixed;
    bool is_muted;
    bool bad_audio;
    int16_t speaking_score;
    uint16_t mixed_inputs;
    float level;
    uint32_t input_rate;
    uint32_t output_rate;
    uint32_t accepted_samples;
    uint32_t refused_samples;
    uint32_t skipped_frames;  // input frames of a size the mix could not take
};
// False when no entry has that index.
[[nodiscard]] bool mixer_get_entry_status(audio_mixer* mixer, int index,
                                          mixer_entry_status* status);
int mixer_entry_count(audio_mixer* mixer);

// Process-wide settings, read at every run; any thread. The loudest list
// holds max_min inputs, the min_min loudest are always mixed; both 1..16,
// and setting one moves the other so that min_min <= max_min.
void mixer_settings_set_min_min(int value);
void mixer_settings_set_max_min(int value);
int mixer_settings_min_min();                      // 4 at start
int mixer_settings_max_min();                      // 8 at start
void mixer_settings_set_subtract_self(bool on);    // on at start
void mixer_settings_set_rolling_loudest(bool on);  // off at start (a test mode)
