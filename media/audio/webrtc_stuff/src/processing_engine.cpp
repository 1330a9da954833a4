// The only file that includes the audio-processing library: its webrtc::
// names must not meet the device layer's, so nothing of ours that declares
// webrtc:: names is included here.
#include "media/audio/webrtc_stuff/processing_engine.h"

#include <memory>
#include <new>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "media/audio/webrtc_stuff/audio_io_error.h"

// One engine holds one library instance and one scratch frame. Both the near and the far path
// overwrite that frame and nothing here locks it, so calls on the same engine must not overlap.
struct audio_processing_engine {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    // Set once, at the end of a successful create, and true only if echo cancellation and its skew
    // mode are both on. The near path reads it to decide whether the library needs a drift value.
    bool skew_mode = false;
    webrtc::AudioFrame frame;  // near and far blocks pass through it
};

namespace {

// Anything but the two named modes, unknown values included, gets the strongest suppression.
webrtc::EchoCancellation::SuppressionLevel suppressionLevel(int nlp_mode) {
    switch (nlp_mode) {
        case AUDIO_NLP_CONSERVATIVE:
            return webrtc::EchoCancellation::kLowSuppression;
        case AUDIO_NLP_MODERATE:
            return webrtc::EchoCancellation::kModerateSuppression;
        default:
            return webrtc::EchoCancellation::kHighSuppression;
    }
}

// Policies 0, 1 and 2 go up in strength. Any other number, negative ones too, lands on the very
// high level instead of being refused.
webrtc::NoiseSuppression::Level noiseLevel(int policy) {
    switch (policy) {
        case 0:
            return webrtc::NoiseSuppression::kLow;
        case 1:
            return webrtc::NoiseSuppression::kModerate;
        case 2:
            return webrtc::NoiseSuppression::kHigh;
        default:
            return webrtc::NoiseSuppression::kVeryHigh;
    }
}

// Outcome of one set-up stage: which stage failed and the code the library gave. The two are
// separate because a stage can return AUDIO_SETUP_OK with a non-zero error, so a caller has to
// test both.
struct StepResult {
    int step;
    int error;
};

// The level is set even when the plan leaves suppression off, so a settings read-back still shows
// it. The first failing call ends the chain and its code is the one returned.
StepResult setUpNoiseSuppression(webrtc::AudioProcessing& apm, const audio_processing_plan& plan) {
    webrtc::NoiseSuppression* ns = apm.noise_suppression();
    int err = ns->set_level(noiseLevel(plan.ns_policy));
    if (err == 0) err = ns->Enable(plan.ns_enabled);
    return {err == 0 ? AUDIO_SETUP_OK : AUDIO_SETUP_NS, err};
}

// Two groups of calls report two different steps: mode and analog range fail as
// AUDIO_SETUP_AGC_INIT, the tuning values and the final Enable as AUDIO_SETUP_AGC_CONFIG. Enable
// comes last, so the control is not switched on with a half-applied configuration.
StepResult setUpGainControl(webrtc::AudioProcessing& apm, const audio_processing_plan& plan) {
    webrtc::GainControl* agc = apm.gain_control();
    int err = agc->set_mode(webrtc::GainControl::kAdaptiveAnalog);
    if (err == 0) err = agc->set_analog_level_limits(plan.agc_min_level, plan.agc_max_level);
    if (err != 0) return {AUDIO_SETUP_AGC_INIT, err};
    err = agc->set_target_level_dbfs(plan.agc_target_level_dbfs);
    if (err == 0) err = agc->set_compression_gain_db(plan.agc_compression_gain_db);
    if (err == 0) err = agc->enable_limiter(plan.agc_limiter);
    if (err == 0) err = agc->Enable(plan.agc_enabled);
    return {err == 0 ? AUDIO_SETUP_OK : AUDIO_SETUP_AGC_CONFIG, err};
}

// With echo cancellation off the canceller stays disabled and unconfigured.
StepResult setUpEchoCanceller(webrtc::AudioProcessing& apm, const audio_processing_plan& plan) {
    webrtc::EchoCancellation* aec = apm.echo_cancellation();
    // A failure to disable keeps step AUDIO_SETUP_OK and shows only in the error; create turns
    // that pair into AUDIO_SETUP_CREATE.
    if (!plan.aec_enabled) return {AUDIO_SETUP_OK, aec->Enable(false)};
    int err = aec->enable_drift_compensation(plan.aec_skew_mode);
    if (err == 0) err = aec->Enable(true);
    if (err != 0) return {AUDIO_SETUP_AEC_INIT, err};
    err = aec->set_suppression_level(suppressionLevel(plan.nlp_mode));
    if (err == 0) err = aec->enable_metrics(plan.aec_metrics_mode);
    if (err == 0) err = aec->enable_delay_logging(plan.aec_delay_logging);
    return {err == 0 ? AUDIO_SETUP_OK : AUDIO_SETUP_AEC_CONFIG, err};
}

// Reads exactly AUDIO_PROCESSING_BLOCK mono samples, so the caller's block must hold that many.
// The format fields are written anew for each block because the frame is reused and the library
// can change it; they must agree with the formats given to Initialize.
void fillFrame(webrtc::AudioFrame& frame, const int16_t* block) {
    frame.sample_rate_hz_ = 32000;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = AUDIO_PROCESSING_BLOCK;
    for (int i = 0; i < AUDIO_PROCESSING_BLOCK; i++) frame.data_[i] = block[i];
}

}  // namespace

// On success the caller owns *out and frees it with audio_processing_engine_destroy. On failure
// *out is null, provided out itself is not. The two diagnostic pointers are optional and are
// written on every path. Bad arguments give AUDIO_IO_E_INVALID with step AUDIO_SETUP_OK and error
// 0, so check the returned result before the step.
int audio_processing_engine_create(const audio_processing_plan* plan, audio_processing_engine** out,
                                   int* failed_step, int* library_error) {
    int step = AUDIO_SETUP_OK;
    int error = 0;
    int result = AUDIO_IO_OK;
    std::unique_ptr<audio_processing_engine> engine;
    if (out) *out = nullptr;
    if (!plan || !out || plan->sample_rate != 32000) {
        result = AUDIO_IO_E_INVALID;
    } else {
        try {
            // The config takes ownership of the option objects passed to Set, which is why they
            // are created with new and not deleted here. They have to be in place before Create,
            // which receives the config.
            webrtc::Config config;
            config.Set<webrtc::ExtendedFilter>(
                new webrtc::ExtendedFilter(plan->aec_extended_filter));
            // The plain adaptive analog gain control, not the library's
            // experimental one that drives the microphone on its own.
            config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
            engine = std::make_unique<audio_processing_engine>();
            engine->apm.reset(webrtc::AudioProcessing::Create(config));
        } catch (const std::bad_alloc&) {
            // Running out of memory is folded into the null check below, so it and a null instance
            // from the library are reported alike and no exception leaves through this function.
            engine.reset();
        }
        if (!engine || !engine->apm) {
            step = AUDIO_SETUP_CREATE;
            result = AUDIO_IO_E_PROCESSING;
        }
    }
    if (result == AUDIO_IO_OK) {
        webrtc::AudioProcessing& apm = *engine->apm;
        // Near input, near output and far stream are all 32 kHz mono, matching what fillFrame
        // writes.
        error = apm.Initialize(32000, 32000, 32000, webrtc::AudioProcessing::kMono,
                               webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
        if (error != 0)
            step = AUDIO_SETUP_CREATE;
        else
            error = apm.high_pass_filter()->Enable(false);
        // The check at the top also sees errors from Initialize and from switching the high-pass
        // filter off, in which case no stage runs. If noise suppression fails, for example, step
        // becomes AUDIO_SETUP_NS and the loop ends before gain control is touched.
        for (auto* setUp : {setUpNoiseSuppression, setUpGainControl, setUpEchoCanceller}) {
            if (step != AUDIO_SETUP_OK || error != 0) break;
            StepResult r = setUp(apm, *plan);
            step = r.step;
            error = r.error;
        }
        if (step != AUDIO_SETUP_OK || error != 0) {
            // An error without a step comes from disabling the high-pass filter or the echo
            // canceller. Naming it AUDIO_SETUP_CREATE ensures that a library failure never goes
            // out with an OK step.
            if (step == AUDIO_SETUP_OK) step = AUDIO_SETUP_CREATE;
            result = AUDIO_IO_E_PROCESSING;
        } else {
            // Without the canceller there is no drift to compensate, so skew mode alone does not
            // count. Only here does the engine leave the unique_ptr; on the failure branch it is
            // deleted on return.
            engine->skew_mode = plan->aec_enabled && plan->aec_skew_mode;
            *out = engine.release();
        }
    }
    if (failed_step) *failed_step = step;
    if (library_error) *library_error = error;
    return result;
}

// Null is fine, as delete ignores it. The library instance goes with the engine through its
// unique_ptr.
void audio_processing_engine_destroy(audio_processing_engine* engine) {
    delete engine;
}

// Asks the library for its current values instead of repeating the plan, so it shows what took
// effect. A null engine gives an all-zero record.
audio_processing_engine_settings audio_processing_engine_get_settings(
    const audio_processing_engine* engine) {
    audio_processing_engine_settings s{};
    if (!engine) return s;
    const webrtc::AudioProcessing& apm = *engine->apm;
    const webrtc::EchoCancellation* aec = apm.echo_cancellation();
    s.aec_enabled = aec->is_enabled();
    s.aec_suppression_level = static_cast<int>(aec->suppression_level());
    s.aec_drift_compensation = aec->is_drift_compensation_enabled();
    s.aec_metrics = aec->are_metrics_enabled();
    s.aec_delay_logging = aec->is_delay_logging_enabled();
    const webrtc::NoiseSuppression* ns = apm.noise_suppression();
    s.ns_enabled = ns->is_enabled();
    s.ns_level = static_cast<int>(ns->level());
    const webrtc::GainControl* agc = apm.gain_control();
    s.agc_enabled = agc->is_enabled();
    s.agc_mode = static_cast<int>(agc->mode());
    s.agc_min_level = agc->analog_level_minimum();
    s.agc_max_level = agc->analog_level_maximum();
    s.agc_target_level_dbfs = agc->target_level_dbfs();
    s.agc_compression_gain_db = agc->compression_gain_db();
    s.agc_limiter = agc->is_limiter_enabled();
    s.library_high_pass = apm.high_pass_filter()->is_enabled();
    return s;
}

// Processes one block in place. Delay, drift and microphone level describe the coming block, so
// they are set before ProcessStream; the new level and the echo flag are results and are read
// after it. With a null engine or block the result is AUDIO_IO_E_INVALID and the level comes back
// unchanged.
audio_processing_near_result audio_processing_engine_process_near(audio_processing_engine* engine,
                                                                  int16_t* block, int delay_ms,
                                                                  int drift_samples,
                                                                  int mic_level) {
    audio_processing_near_result r{AUDIO_IO_E_INVALID, mic_level, false};
    if (!engine || !block) return r;
    webrtc::AudioProcessing& apm = *engine->apm;
    fillFrame(engine->frame, block);
    // A delay outside what the library accepts is clamped by it and
    // reported as a warning, which is not a failure of the block.
    apm.set_stream_delay_ms(delay_ms < 0 ? 0 : delay_ms);
    // With drift compensation on, the library expects a drift value before each ProcessStream
    // call.
    if (engine->skew_mode) apm.echo_cancellation()->set_stream_drift_samples(drift_samples);
    if (apm.gain_control()->is_enabled()) apm.gain_control()->set_stream_analog_level(mic_level);
    r.error = apm.ProcessStream(&engine->frame);
    // Copied back whatever ProcessStream returned, so a caller that sees an error must not assume
    // the block still holds its input.
    for (int i = 0; i < AUDIO_PROCESSING_BLOCK; i++) block[i] = engine->frame.data_[i];
    if (apm.gain_control()->is_enabled())
        r.new_mic_level = apm.gain_control()->stream_analog_level();
    r.echo = apm.echo_cancellation()->is_enabled() && apm.echo_cancellation()->stream_has_echo();
    return r;
}

// Hands the library the speaker signal as the reference for echo cancellation. The block is only
// analysed, so nothing is copied back to it.
int audio_processing_engine_analyze_far(audio_processing_engine* engine, const int16_t* block) {
    if (!engine || !block) return AUDIO_IO_E_INVALID;
    fillFrame(engine->frame, block);
    return engine->apm->AnalyzeReverseStream(&engine->frame);
}

// Returns false, with metrics untouched, when the canceller is off or the library has no figures
// to give.
bool audio_processing_engine_echo_metrics(audio_processing_engine* engine,
                                          audio_processing_echo_metrics* metrics) {
    if (!engine || !metrics || !engine->apm->echo_cancellation()->is_enabled()) return false;
    webrtc::EchoCancellation::Metrics m;
    if (engine->apm->echo_cancellation()->GetMetrics(&m) != 0) return false;
    // Each output array has four entries in a fixed order: instant, average, maximum, minimum.
    auto copy = [](const webrtc::AudioProcessing::Statistic& s, int* out) {
        out[0] = s.instant;
        out[1] = s.average;
        out[2] = s.maximum;
        out[3] = s.minimum;
    };
    copy(m.residual_echo_return_loss, metrics->residual_echo_return_loss);
    copy(m.echo_return_loss, metrics->echo_return_loss);
    copy(m.echo_return_loss_enhancement, metrics->echo_return_loss_enhancement);
    copy(m.a_nlp, metrics->a_nlp);
    return true;
}

// The canceller must be enabled; past that, the library's own return code decides, and only 0
// counts as success.
bool audio_processing_engine_delay_metrics(audio_processing_engine* engine, int* median,
                                           int* deviation) {
    if (!engine || !median || !deviation || !engine->apm->echo_cancellation()->is_enabled())
        return false;
    return engine->apm->echo_cancellation()->GetDelayMetrics(median, deviation) == 0;
}

bool audio_processing_engine_has_echo(const audio_processing_engine* engine) {
    return engine && engine->apm->echo_cancellation()->is_enabled() &&
           engine->apm->echo_cancellation()->stream_has_echo();
}

// 0 also stands for a null engine or disabled suppression, so it does not by itself prove that
// there was no speech.
float audio_processing_engine_speech_probability(const audio_processing_engine* engine) {
    if (!engine || !engine->apm->noise_suppression()->is_enabled()) return 0.0f;
    return engine->apm->noise_suppression()->speech_probability();
}
