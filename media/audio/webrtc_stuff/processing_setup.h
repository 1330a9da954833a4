// The settings of the capture-side audio processing (echo canceller, noise
// suppressor, gain control) and how they are chosen: the object's switches
// (effects messages), the media configuration keys that override them at
// every set-up, and the plan that one set-up applies to the processing
// engine. Everything here is plain data and pure functions except
// audio_processing_read_config, which reads the configuration file.
// Any thread; the records belong to the caller.
#pragma once

#include <cstdint>
#include <optional>

// The object's switches and settings, as the messages and the device
// selection leave them.
struct audio_processing_options {
    bool aec_enabled = true;
    bool agc_enabled = true;
    bool ns_enabled = true;
    bool aec_strong = false;
    bool aec_skew_mode = true;
    bool aec_metrics_mode = true;
    int32_t aec_delay_adjust_ms = 0;
    int32_t pan = 0;               // -100 left .. 100 right
    int32_t agc_target_level = 6;  // dB below full scale, 0..100
    uint32_t agc_min_level = 0;    // analog microphone level range
    uint32_t agc_max_level = 100;
    uint32_t aec_device_rate = 44000;  // the capture rate the canceller is set up for
};

// The media configuration keys a set-up reads; an absent key is empty and
// leaves its setting unchanged.
struct audio_processing_config_keys {
    std::optional<int> agc_target_level;   // "agc_targetlevel"
    std::optional<bool> aec_strong;        // "aec_strong"
    std::optional<bool> aec_skew_mode;     // "aec_skewmode"
    std::optional<bool> aec_metrics_mode;  // "aec_metricsmode"
    std::optional<int> aec_delay_ms;       // "aec_delay"
    std::optional<int> pan;                // "pan"
};

// Reads the keys from the media configuration file (absent file: all empty).
audio_processing_config_keys audio_processing_read_config();
// Stores the present keys into options; the target level is limited to
// 0..100 and the pan to -100..100.
void audio_processing_apply_config(audio_processing_options* options,
                                   const audio_processing_config_keys& keys);

// Echo suppression strength of the canceller's non-linear processor.
enum audio_processing_nlp_mode {
    AUDIO_NLP_CONSERVATIVE = 0,
    AUDIO_NLP_MODERATE = 1,
    AUDIO_NLP_AGGRESSIVE = 2
};

// What one set-up gives the engine. The processing always runs at 32000 Hz
// on one channel.
struct audio_processing_plan {
    uint32_t sample_rate = 32000;
    uint32_t device_rate = 44000;  // sound-card rate, for the canceller's skew
    // Echo canceller: set up only when enabled; otherwise it stays off.
    bool aec_enabled = true;
    int nlp_mode = AUDIO_NLP_AGGRESSIVE;
    bool aec_skew_mode = true;  // drift compensation from the device's drift samples
    bool aec_metrics_mode = true;
    bool aec_delay_logging = true;
    bool aec_extended_filter = true;  // the longer filter (32 partitions)
    // Noise suppressor: policy 1 (moderate).
    bool ns_enabled = true;
    int ns_policy = 1;
    // Gain control: adaptive analog, limiter on, 9 dB compression.
    bool agc_enabled = true;
    int agc_min_level = 0;
    int agc_max_level = 100;
    int agc_target_level_dbfs = 6;
    int agc_compression_gain_db = 9;
    bool agc_limiter = true;
};

audio_processing_plan audio_processing_make_plan(const audio_processing_options& options);
