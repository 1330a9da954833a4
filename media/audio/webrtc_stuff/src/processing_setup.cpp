/*
 * Turns configuration keys and device options into the plan an audio-processing engine is built
 * from. Keys are read into optionals, those present are laid over the options, and the plan is
 * then computed from the result. Applying the keys therefore has to come before making the plan.
 * Out-of-range levels are clamped or replaced here rather than reported.
 */
#include "media/audio/webrtc_stuff/processing_setup.h"

#include <algorithm>

#include "media/media_common/media_config.h"

namespace {

// An empty optional means the reader returned false, which keeps an absent key distinct from one
// set to 0 or false.
template <typename T, typename Reader>
std::optional<T> readKey(const char* key, Reader reader) {
    T value{};
    if (!reader(key, &value)) return std::nullopt;
    return value;
}

}  // namespace

audio_processing_config_keys audio_processing_read_config() {
    audio_processing_config_keys keys;
    keys.agc_target_level = readKey<int>("agc_targetlevel", config_file_read_int);
    keys.aec_strong = readKey<bool>("aec_strong", config_file_read_bool);
    keys.aec_skew_mode = readKey<bool>("aec_skewmode", config_file_read_bool);
    keys.aec_metrics_mode = readKey<bool>("aec_metricsmode", config_file_read_bool);
    keys.aec_delay_ms = readKey<int>("aec_delay", config_file_read_int);
    keys.pan = readKey<int>("pan", config_file_read_int);
    return keys;
}

// Only keys that were read replace an option; the others keep the value they had.
void audio_processing_apply_config(audio_processing_options* options,
                                   const audio_processing_config_keys& keys) {
    if (!options) return;
    if (keys.agc_target_level)
        options->agc_target_level = std::clamp(*keys.agc_target_level, 0, 100);
    if (keys.aec_strong) options->aec_strong = *keys.aec_strong;
    if (keys.aec_skew_mode) options->aec_skew_mode = *keys.aec_skew_mode;
    if (keys.aec_metrics_mode) options->aec_metrics_mode = *keys.aec_metrics_mode;
    if (keys.aec_delay_ms) options->aec_delay_adjust_ms = *keys.aec_delay_ms;
    if (keys.pan) options->pan = std::clamp(*keys.pan, -100, 100);
}

// Fields not assigned here, such as ns_policy and the compression gain, come from the declaration
// of audio_processing_plan.
audio_processing_plan audio_processing_make_plan(const audio_processing_options& options) {
    audio_processing_plan plan;
    plan.device_rate = options.aec_device_rate;
    plan.aec_enabled = options.aec_enabled;
    // A strong canceller keeps the moderate processor; the default is the
    // aggressive one.
    plan.nlp_mode = options.aec_strong ? AUDIO_NLP_MODERATE : AUDIO_NLP_AGGRESSIVE;
    plan.aec_skew_mode = options.aec_skew_mode;
    plan.aec_metrics_mode = options.aec_metrics_mode;
    plan.ns_enabled = options.ns_enabled;
    plan.agc_enabled = options.agc_enabled;
    // The library rejects a range whose minimum is not below the maximum or
    // lies outside 0..65535; such a range from a device falls back to 0..255.
    if (options.agc_min_level < options.agc_max_level && options.agc_max_level <= 65535) {
        // The casts cannot overflow, since both values are at most 65535 here. A range of 100..100
        // fails the test above and becomes 0..255.
        plan.agc_min_level = static_cast<int>(options.agc_min_level);
        plan.agc_max_level = static_cast<int>(options.agc_max_level);
    } else {
        plan.agc_min_level = 0;
        plan.agc_max_level = 255;
    }
    // Options may carry a target up to 100 from the configuration, while the library takes 0..31,
    // so 50 becomes 31.
    plan.agc_target_level_dbfs = std::clamp(options.agc_target_level, 0, 31);
    return plan;
}
