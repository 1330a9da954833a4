// The audio input/output object: joins an audio device to the media graph.
// The device's capture thread hands it 10 ms of microphone audio
// (audio_io_recorded_data); it leaves as 10 ms 16-bit mono frames at 32000 Hz
// on the output connection after down-mixing, band splitting, high-pass
// filtering, gain control, echo cancellation, noise suppression and a fixed
// gain. Far-end audio arrives on two inputs, each a resync FIFO; the render
// thread's audio_io_need_play_data mixes them, limits the gain, feeds the
// echo canceller's far end and writes the mix at the device rate.
// The fixed gain is -5 dB taken as a power ratio (0.316 on the samples),
// which puts a client's microphone 10 dB under its device peak; the media
// configuration key "mic_fixedgain" (256 = unity) changes it.
//
// Owner: the caller of create. Threads: create, destroy, the getters and the
// setters on the owner's (framework) thread; audio_io_recorded_data on the
// device's capture thread, audio_io_need_play_data on its render thread.
// Locks: processing_lock guards the processing engine and its settings; the
// callbacks take it for short stretches. Switches set from the framework
// thread and read per block are atomics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio/webrtc_stuff/delay_estimator.h"
#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_clock.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audio_io audio_io;

#define AUDIO_IO_INPUTS 2
#define AUDIO_IO_PROCESSING_RATE 32000u

// Bits of the processing rebuild request.
#define AUDIO_IO_REINIT_CAPTURE_RATE 0x01u
#define AUDIO_IO_REINIT_CAPTURE_STARTED 0x02u
#define AUDIO_IO_REINIT_PLAYOUT_STARTED 0x04u
#define AUDIO_IO_REINIT_DEVICE_CREATED 0x08u
#define AUDIO_IO_REINIT_ECHO_ON_UNMUTE 0x10u
#define AUDIO_IO_REINIT_AEC_SWITCHED_ON 0x20u
#define AUDIO_IO_REINIT_MIC_RANGE 0x40u

typedef void (*audio_io_notify_function)(void* arg);

struct audio_io_config {
    audioframe_context* frames = nullptr;       // null: the default context
    const audio_clock* clock = nullptr;         // null: the media clock; outlives the object
    audio_io_notify_function notify = nullptr;  // after every delivered frame
    void* notify_arg = nullptr;
};

// Null when the record or a FIFO cannot be made.
audio_io* audio_io_create(const audio_io_config* config);
// Consumers of the output and producers of the inputs must be disconnected
// first; null is fine.
void audio_io_destroy(audio_io* io);

// Input index 0 or 1; null otherwise.
audio_input_connection* audio_io_get_input(audio_io* io, int index);
audio_output_connection* audio_io_get_output(audio_io* io);
// Copies the average, peak and floor levels; false for a null object.
[[nodiscard]] bool audio_io_get_report_counters(audio_io* io, float* average, float* peak,
                                                float* floor);

// --- device callbacks --------------------------------------------------------

// One capture block: sample_count frames of 16-bit samples, bytes_per_sample
// = 2 x channels. Always answers 0; bad parameters are logged and skipped.
struct audio_io_capture_block {
    const void* samples;
    uint32_t sample_count;  // per channel: sample_rate / 100
    uint8_t bytes_per_sample;
    uint8_t channels;
    uint32_t sample_rate;
    uint32_t total_delay_ms;
    int32_t clock_drift;
    uint32_t mic_level;
};
int32_t audio_io_recorded_data(audio_io* io, const audio_io_capture_block* block,
                               uint32_t* new_mic_level);
// One playout block of sample_count frames at sample_rate; *samples_out
// frames written (sample_rate / 100), 0 and nothing written for bad
// parameters. Always answers 0.
int32_t audio_io_need_play_data(audio_io* io, uint32_t sample_count, uint8_t bytes_per_sample,
                                uint8_t channels, uint32_t sample_rate, void* samples,
                                uint32_t* samples_out);

// --- settings (framework thread) ---------------------------------------------

// Echo cancellation switched on asks for a rebuild of the processing.
void audio_io_set_effects(audio_io* io, bool echo_cancellation, bool noise_suppression, bool agc);
void audio_io_set_mic_muted(audio_io* io, bool muted);
void audio_io_set_playback_agc(audio_io* io, bool enabled);
// The "effects" message's test switches: test0 is the playout gain (so an
// effects message without it switches the playout gain off), test1 a flag
// kept for the tools.
void audio_io_set_test_flags(audio_io* io, bool test0, bool test1);
// Off at creation. While off, the diagnostics that watch the user's devices
// (no speaker or microphone found, a side that stopped, echo) are neither
// raised nor cleared; failures to make or open a device always are.
void audio_io_set_diagnostics(audio_io* io, bool enabled);
bool audio_io_diagnostics_enabled(audio_io* io);
void audio_io_set_pan(audio_io* io, int pan);  // limited to -100..100
// Added to the echo canceller's delay (ms; may be negative); the media
// configuration's delay key, when present, wins at the next rebuild.
void audio_io_set_ecan_delay_adjust(audio_io* io, int32_t ms);
void audio_io_request_reinit(audio_io* io, uint8_t bits);
// The up-down interval of both input FIFOs (gets; 0: off).
void audio_io_set_updown_interval(audio_io* io, uint32_t gets);
// Starts the echo-delay test (1.2 s of test tones instead of the far end).
void audio_io_start_test(audio_io* io);
delay_estimator_result audio_io_test_result(audio_io* io);
// A capture device started: its extra echo delay, the fixed gain from the
// configuration key "mic_fixedgain" (1/256 steps) when present, fresh
// levels and monitors, and a rebuild of the processing on the next block.
void audio_io_capture_started(audio_io* io, int extra_delay_ms);
// A side is being (re)selected: its watchdog counts from now.
void audio_io_capture_seen(audio_io* io);
void audio_io_playout_seen(audio_io* io);
// The analog microphone level range for the gain control; a change asks
// for a rebuild of the processing.
void audio_io_set_mic_range(audio_io* io, uint32_t min_level, uint32_t max_level);
// Whether the echo canceller currently reports echo.
bool audio_io_echo_detected(audio_io* io);
// A playout device started: the playout clock and gain start again and the
// processing is rebuilt on the next block.
void audio_io_playout_started(audio_io* io);

// --- state for the report and tests ------------------------------------------

struct audio_io_counters {
    uint32_t mic_blocks;
    uint32_t spk_blocks;
    uint32_t bad_capture_blocks;  // skipped for bad parameters
    uint32_t bad_playout_blocks;
    uint32_t setups;  // successful processing set-ups
    uint32_t failed_setups;
    uint32_t aec_device_rate;
    uint32_t recording_sample_rate;
    uint32_t recording_channels;
    uint32_t playback_sample_rate;
    uint32_t playback_channels;
    uint32_t farend_blocks;
    uint32_t nearend_blocks;
    int32_t output_samples_dropped;
    uint32_t frames_delivered;
    uint32_t late_discarded_ms;  // playout catch-up, per connected input
    uint32_t playout_clock_restarts;
    uint8_t reinit_flags;
    float playback_gain;
    bool playback_agc_enabled;
    bool test_flag;
    int32_t device_extra_delay_ms;
    int32_t aec_delay_adjust_ms;
    uint64_t last_capture_time_us;  // the object's clock at the last block or start
    uint64_t last_playout_time_us;
    uint32_t mic_blocks_since_restart;
    uint32_t spk_blocks_since_restart;
    bool raw_silent;  // the microphone gave only silence for over 20 blocks
    uint32_t agc_min_level, agc_max_level;
};
// The object's clock, in microseconds.
uint64_t audio_io_now_us(audio_io* io);
audio_io_counters audio_io_get_counters(audio_io* io);
