/*
 * Creates, configures and destroys the audio_io object that the capture and playout callbacks
 * share, and rebuilds its processing engine. Setters mostly just store a value; a change that
 * needs a new engine also raises a bit in reinit_flags. The capture callback finds the flags
 * non-zero, takes processing_lock and calls audio_io_setup_processing, which builds an engine from
 * the stored settings and then clears the bits it served. The engine and the options are used
 * under that lock, while the other settings and counters are read and written without it.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"

namespace {

// audio_io_log indexes this array with the enum value itself, so the kinds must stay within 0 to 2
// and in the order of the name tables in logs().
struct AudioIoLogs {
    microlog* logs[3];
};

// A function static is initialised once even when several threads make the first call together, so
// all of them get the same three logs.
const AudioIoLogs& logs() {
    // Made once and kept for the process: the media-debug slots point at
    // them while any object may still write.
    static const AudioIoLogs made = [] {
        AudioIoLogs l{};
        const char* names[3] = {"webrtc audio", "webrtc_spk", "webrtc_mic"};
        const char* starts[3] = {"Audio IO microlog start\n", "Speaker microlog start\n",
                                 "Mic microlog start\n"};
        for (int i = 0; i < 3; i++) {
            l.logs[i] = microlog_create(names[i]);
            microlog_set_print(l.logs[i], true);
            media_debug_set_microlog(i, l.logs[i]);
            microlog_printf(l.logs[i], "%s", starts[i]);
        }
        return l;
    }();
    return made;
}

// Names the stage that audio_processing_engine_create reported through its step argument, for the
// failure line in the log.
const char* setupStepText(int step) {
    switch (step) {
        case AUDIO_SETUP_CREATE:
            return "create";
        case AUDIO_SETUP_NS:
            return "noise suppressor";
        case AUDIO_SETUP_AGC_INIT:
            return "gain control init";
        case AUDIO_SETUP_AGC_CONFIG:
            return "gain control config";
        case AUDIO_SETUP_AEC_INIT:
            return "echo canceller init";
        case AUDIO_SETUP_AEC_CONFIG:
            return "echo canceller config";
        default:
            return "none";
    }
}

}  // namespace

microlog* audio_io_log(audio_io_log_kind kind) {
    return logs().logs[kind];
}

// The caller holds processing_lock: the engine and the options are replaced here without taking
// it. With no flag raised nothing happens, so the call is cheap to repeat.
void audio_io_setup_processing(audio_io* io) {
    // One snapshot decides what is cleared at the end. If it is 0x01 and another thread raises
    // 0x04 during the build, the final mask removes 0x01 and leaves 0x04.
    const uint8_t flags = io->reinit_flags.load();
    if (flags == 0) return;
    audio_processing_engine_destroy(io->engine);
    // Cleared at once, so that a failing create that writes nothing cannot leave a dangling
    // pointer for processNearEnd or audio_io_destroy.
    io->engine = nullptr;
    io->farend_blocks = 0;
    io->nearend_blocks = 0;
    audio_processing_options& options = io->options;
    options.aec_enabled = io->aec_enabled.load();
    options.agc_enabled = io->agc_enabled.load();
    options.ns_enabled = io->ns_enabled.load();
    options.aec_device_rate = io->aec_device_rate.load();
    options.aec_delay_adjust_ms = io->aec_delay_adjust_ms.load();
    options.pan = io->pan.load();
    // The settings read from the configuration go on top of the stored ones. Delay and pan are
    // then copied back, because processNearEnd reads the delay from io for each block and must see
    // the value that applies.
    audio_processing_apply_config(&options, audio_processing_read_config());
    io->aec_delay_adjust_ms = options.aec_delay_adjust_ms;
    io->pan = options.pan;
    const audio_processing_plan plan = audio_processing_make_plan(options);
    int step = 0;
    int library_error = 0;
    if (audio_processing_engine_create(&plan, &io->engine, &step, &library_error) != 0) {
        microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO),
                        "init_audio_processing failed at %s (SR=%u,%u err=%d)\n",
                        setupStepText(step), plan.sample_rate, plan.device_rate, library_error);
        // Leaving before the bits are cleared keeps the request raised, so the next capture block
        // tries the build again.
        io->failed_setups++;
        return;
    }
    microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO),
                    "webrtc_io_wrapper_init_audio_processing succeeded [fls=0x%x]\n", flags);
    // Bits raised while the set-up ran stay for the next block.
    io->reinit_flags.fetch_and(static_cast<uint8_t>(~flags));
    io->setups++;
}

// Returns null when the allocation or one of the parts fails. A null config, or a null frames or
// clock in it, selects the defaults. The caller owns the result and gives it back through
// audio_io_destroy.
audio_io* audio_io_create(const audio_io_config* config) {
    std::unique_ptr<audio_io> io(new (std::nothrow) audio_io);
    if (!io) return nullptr;
    logs();
    io->frames = config && config->frames ? config->frames : audioframe_default_context();
    io->clock = config && config->clock ? config->clock : audio_clock_default();
    if (config) {
        io->notify = config->notify;
        io->notify_arg = config->notify_arg;
    }
    // Both times start at now, so that an age computed before the first callback is not counted
    // from zero.
    const uint64_t now = audio_clock_now_us(io->clock);
    io->last_capture_time_us = now;
    io->last_playout_time_us = now;
    audio_signal_monitor_init(&io->raw_monitor, "raw");
    audio_signal_monitor_init(&io->pre_agc_monitor, "pre_agc");
    audio_signal_monitor_init(&io->post_agc_monitor, "post_agc");
    // 16000 because the filter runs on the low band alone, which is half of the 32000 Hz
    // processing rate.
    const bool high_pass_ok = webrtc_high_pass_init(&io->high_pass, 16000) == 0;
    audio_output_connection_init(&io->output);
    io->mic_resampler = audioframe_resampler_create(nullptr, io->frames);
    io->spk_resampler = audioframe_resampler_create(nullptr, io->frames);
    io->estimator = delay_estimator_create();
    bool ok = high_pass_ok && io->mic_resampler && io->spk_resampler && io->estimator;
    for (int i = 0; i < AUDIO_IO_INPUTS && ok; i++) {
        char name[64];
        snprintf(name, sizeof(name), "webrtcio_input_%d", i);
        io->inputs[i] =
            audio_resync_fifo_create(nullptr, io->frames, AUDIO_IO_PROCESSING_RATE, name);
        ok = io->inputs[i] != nullptr;
        if (ok) {
            audio_resync_fifo_set_clock(io->inputs[i], io->clock);
            audio_resync_fifo_set_leveller(io->inputs[i], true, 0.85f);
        }
    }
    if (!ok) {
        // The unique_ptr would only delete the struct. Handing it to audio_io_destroy also frees
        // the resamplers, the estimator and the inputs made before the failure.
        audio_io_destroy(io.release());
        return nullptr;
    }
    return io.release();
}

// The device callbacks must have ended before this call: the lock below covers the engine only,
// and everything else is freed without it.
void audio_io_destroy(audio_io* io) {
    if (!io) return;
    for (audio_resync_fifo* fifo : io->inputs) audio_resync_fifo_destroy(fifo);
    if (audio_output_is_connected(&io->output)) {
        microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO), "audio io destroyed while connected\n");
        audio_disconnect(&io->output);
    }
    audio_output_connection_destroy(&io->output);
    {
        // The inner scope lets go of the lock before the delete below, since the mutex is part of
        // io and must not be destroyed while held.
        VnStdLock hold(io->processing_lock);
        audio_processing_engine_destroy(io->engine);
        io->engine = nullptr;
    }
    audioframe_resampler_destroy(io->mic_resampler);
    audioframe_resampler_destroy(io->spk_resampler);
    delay_estimator_destroy(io->estimator);
    delete io;
}

audio_input_connection* audio_io_get_input(audio_io* io, int index) {
    if (!io || index < 0 || index >= AUDIO_IO_INPUTS) return nullptr;
    return audio_resync_fifo_get_input(io->inputs[index]);
}

audio_output_connection* audio_io_get_output(audio_io* io) {
    return io ? &io->output : nullptr;
}

// The levels are those updateLevels keeps on the capture side. Each out pointer may be null, and a
// null io leaves them all untouched.
bool audio_io_get_report_counters(audio_io* io, float* average, float* peak, float* floor) {
    if (!io) return false;
    if (average) *average = io->average_level;
    if (peak) *peak = io->peak_level;
    if (floor) *floor = io->floor_level;
    return true;
}

void audio_io_set_effects(audio_io* io, bool echo_cancellation, bool noise_suppression, bool agc) {
    if (!io) return;
    // exchange returns the old value, so only a change from off to on raises the bit. Switching
    // off needs no rebuild for the delay path, as processNearEnd reads aec_enabled for each block.
    if (io->aec_enabled.exchange(echo_cancellation) != echo_cancellation && echo_cancellation)
        io->reinit_flags |= AUDIO_IO_REINIT_AEC_SWITCHED_ON;
    io->agc_enabled = agc;
    io->ns_enabled = noise_suppression;
}

void audio_io_set_mic_muted(audio_io* io, bool muted) {
    if (io) io->mic_muted = muted;
}

void audio_io_set_playback_agc(audio_io* io, bool enabled) {
    if (io) io->playback_agc_enabled = enabled;
}

void audio_io_set_test_flags(audio_io* io, bool test0, bool test1) {
    if (!io) return;
    io->playback_agc_enabled = test0;
    io->test_flag = test1;
}

void audio_io_set_diagnostics(audio_io* io, bool enabled) {
    if (io) io->diagnostics_enabled = enabled;
}

bool audio_io_diagnostics_enabled(audio_io* io) {
    return io && io->diagnostics_enabled;
}

// Out of range values are limited, 150 becoming 100. The pan enters the engine's options at the
// next rebuild, and no rebuild is requested here.
void audio_io_set_pan(audio_io* io, int pan) {
    if (io) io->pan = std::clamp(pan, -100, 100);
}

// May be negative. processNearEnd adds it for each block and limits the sum there, so a new value
// works without a rebuild.
void audio_io_set_ecan_delay_adjust(audio_io* io, int32_t ms) {
    if (io) io->aec_delay_adjust_ms = ms;
}

void audio_io_start_test(audio_io* io) {
    if (io) delay_estimator_start(io->estimator);
}

delay_estimator_result audio_io_test_result(audio_io* io) {
    return delay_estimator_get(io ? io->estimator : nullptr);
}

void audio_io_set_updown_interval(audio_io* io, uint32_t gets) {
    if (!io) return;
    for (audio_resync_fifo* fifo : io->inputs) audio_resync_fifo_set_updown_interval(fifo, gets);
}

// Only marks the request. The bits wait until audio_io_setup_processing runs, for instance from
// the next capture block.
void audio_io_request_reinit(audio_io* io, uint8_t bits) {
    if (io) io->reinit_flags |= bits;
}

uint64_t audio_io_now_us(audio_io* io) {
    return audio_clock_now_us(io ? io->clock : nullptr);
}

void audio_io_capture_started(audio_io* io, int extra_delay_ms) {
    if (!io) return;
    // "mic_fixedgain" is the gain in 1/256 steps; what cannot be a gain
    // (0 or less, or beyond 64x) keeps the current one.
    int fixed = 0;
    // For example 512 gives a gain of 2.0, and 16384, the highest value accepted, gives 64.
    if (config_file_read_int("mic_fixedgain", &fixed)) {
        if (fixed > 0 && fixed <= 64 * 256)
            io->fixed_gain = static_cast<float>(fixed) / 256.0f;
        else
            microlog_printf(audio_io_log(AUDIO_IO_LOG_MIC), "mic_fixedgain %d ignored\n", fixed);
    }
    io->device_extra_delay_ms = extra_delay_ms;
    io->last_capture_time_us = audio_clock_now_us(io->clock);
    // At this low start the first louder block becomes the peak at once. A peak left from an
    // earlier capture would fade only very slowly in updateLevels.
    io->peak_level = -100.0f;
    io->current_level = -100.0f;
    io->mic_blocks = 0;
    io->mic_blocks_since_restart = 0;
    io->reinit_flags |= AUDIO_IO_REINIT_CAPTURE_STARTED;
}

void audio_io_capture_seen(audio_io* io) {
    if (io) io->last_capture_time_us = audio_clock_now_us(io->clock);
}

void audio_io_playout_seen(audio_io* io) {
    if (io) io->last_playout_time_us = audio_clock_now_us(io->clock);
}

void audio_io_set_mic_range(audio_io* io, uint32_t min_level, uint32_t max_level) {
    if (!io) return;
    VnStdLock hold(io->processing_lock);
    // An unchanged range returns before the bit is raised, so repeated calls do not cost an engine
    // rebuild each time.
    if (io->options.agc_min_level == min_level && io->options.agc_max_level == max_level) return;
    io->options.agc_min_level = min_level;
    io->options.agc_max_level = max_level;
    io->reinit_flags |= AUDIO_IO_REINIT_MIC_RANGE;
}

bool audio_io_echo_detected(audio_io* io) {
    if (!io) return false;
    // Held so that the engine cannot be replaced during the query. Before the first successful
    // set-up there is no engine and the answer is false.
    VnStdLock hold(io->processing_lock);
    return io->engine && audio_processing_engine_has_echo(io->engine);
}

void audio_io_playout_started(audio_io* io) {
    if (!io) return;
    io->last_playout_time_us = audio_clock_now_us(io->clock);
    io->spk_blocks = 0;
    io->spk_blocks_since_restart = 0;
    io->playout_restart = true;  // the render thread resets its clock and gain
    io->reinit_flags |= AUDIO_IO_REINIT_PLAYOUT_STARTED;
}

// The values are read one after another while the callbacks may run, so they need not all belong
// to the same block. A null io gives a zeroed result.
audio_io_counters audio_io_get_counters(audio_io* io) {
    audio_io_counters c{};
    if (!io) return c;
    c.mic_blocks = io->mic_blocks;
    c.spk_blocks = io->spk_blocks;
    c.bad_capture_blocks = io->bad_capture_blocks;
    c.bad_playout_blocks = io->bad_playout_blocks;
    c.setups = io->setups;
    c.failed_setups = io->failed_setups;
    c.aec_device_rate = io->aec_device_rate;
    c.recording_sample_rate = io->recording_sample_rate;
    c.recording_channels = io->recording_channels;
    c.playback_sample_rate = io->playback_sample_rate;
    c.playback_channels = io->playback_channels;
    c.farend_blocks = io->farend_blocks;
    c.nearend_blocks = io->nearend_blocks;
    c.output_samples_dropped = io->output_samples_dropped;
    c.frames_delivered = io->frames_delivered;
    c.late_discarded_ms = io->late_discarded_ms;
    c.playout_clock_restarts = io->playout_clock_restarts;
    c.reinit_flags = io->reinit_flags;
    c.playback_gain = io->playback_gain;
    c.playback_agc_enabled = io->playback_agc_enabled;
    c.test_flag = io->test_flag;
    c.device_extra_delay_ms = io->device_extra_delay_ms;
    c.aec_delay_adjust_ms = io->aec_delay_adjust_ms;
    c.last_capture_time_us = io->last_capture_time_us;
    c.last_playout_time_us = io->last_playout_time_us;
    c.mic_blocks_since_restart = io->mic_blocks_since_restart;
    c.spk_blocks_since_restart = io->spk_blocks_since_restart;
    c.raw_silent = io->raw_silent;
    {
        // The level range lives in the options, which audio_io_set_mic_range and the set-up change
        // under this lock.
        VnStdLock hold(io->processing_lock);
        c.agc_min_level = io->options.agc_min_level;
        c.agc_max_level = io->options.agc_max_level;
    }
    return c;
}
