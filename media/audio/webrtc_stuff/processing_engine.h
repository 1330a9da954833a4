// The capture-side processing engine: one audio-processing instance of the
// webrtc-audio-processing library, 32000 Hz mono, configured from a plan.
// The near end goes through process_near (echo cancellation, noise
// suppression, gain control), the far end through analyze_far. The
// library's own high-pass filter stays off: the object filters the low band
// itself. This header names no library type.
// Owner: the caller of create. Not thread-safe: the audio input/output
// object holds its processing lock around every call.
#pragma once

#include <cstdint>

#include "media/audio/webrtc_stuff/processing_setup.h"

typedef struct audio_processing_engine audio_processing_engine;

#define AUDIO_PROCESSING_BLOCK 320  // 10 ms at 32000 Hz

// The step of a set-up that failed, for the log line the caller writes.
enum audio_processing_setup_step {
    AUDIO_SETUP_OK = 0,
    AUDIO_SETUP_CREATE,
    AUDIO_SETUP_NS,
    AUDIO_SETUP_AGC_INIT,
    AUDIO_SETUP_AGC_CONFIG,
    AUDIO_SETUP_AEC_INIT,
    AUDIO_SETUP_AEC_CONFIG
};

// 0 and *out, or AUDIO_IO_E_INVALID / AUDIO_IO_E_PROCESSING with *out null,
// the failed step in *failed_step and the library's error in *library_error
// (both optional).
[[nodiscard]] int audio_processing_engine_create(const audio_processing_plan* plan,
                                                 audio_processing_engine** out, int* failed_step,
                                                 int* library_error);
void audio_processing_engine_destroy(audio_processing_engine* engine);  // null is fine

// What the engine runs with, read back from the library.
struct audio_processing_engine_settings {
    bool aec_enabled;
    int aec_suppression_level;  // 0 low, 1 moderate, 2 high
    bool aec_drift_compensation;
    bool aec_metrics;
    bool aec_delay_logging;
    bool ns_enabled;
    int ns_level;  // 0 low .. 3 very high
    bool agc_enabled;
    int agc_mode;  // 0 adaptive analog, 1 adaptive digital, 2 fixed digital
    int agc_min_level;
    int agc_max_level;
    int agc_target_level_dbfs;
    int agc_compression_gain_db;
    bool agc_limiter;
    bool library_high_pass;
};
audio_processing_engine_settings audio_processing_engine_get_settings(
    const audio_processing_engine* engine);

// One near-end block of AUDIO_PROCESSING_BLOCK samples in place. mic_level
// is the analog level the device reported, *new_mic_level the one the gain
// control wants (equal when it wants no change), *echo whether the canceller
// thinks the block held echo. drift_samples counts only in skew mode.
// 0, or a library error (negative; the block is left as the library left
// it).
struct audio_processing_near_result {
    int error;
    int new_mic_level;
    bool echo;
};
audio_processing_near_result audio_processing_engine_process_near(audio_processing_engine* engine,
                                                                  int16_t* block, int delay_ms,
                                                                  int drift_samples, int mic_level);
// One far-end block of AUDIO_PROCESSING_BLOCK samples; 0 or a library error.
[[nodiscard]] int audio_processing_engine_analyze_far(audio_processing_engine* engine,
                                                      const int16_t* block);

// Report queries; false when the library has no answer.
struct audio_processing_echo_metrics {
    int residual_echo_return_loss[4];  // instant, average, maximum, minimum
    int echo_return_loss[4];
    int echo_return_loss_enhancement[4];
    int a_nlp[4];
};
[[nodiscard]] bool audio_processing_engine_echo_metrics(audio_processing_engine* engine,
                                                        audio_processing_echo_metrics* metrics);
[[nodiscard]] bool audio_processing_engine_delay_metrics(audio_processing_engine* engine,
                                                         int* median, int* deviation);
bool audio_processing_engine_has_echo(const audio_processing_engine* engine);
float audio_processing_engine_speech_probability(const audio_processing_engine* engine);
