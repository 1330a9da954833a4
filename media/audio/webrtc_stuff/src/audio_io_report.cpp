/*
 * Turns the counters, levels and device state of an audio_io into debug text and diagnostics. A
 * status report first grades the share of lost playout samples, then builds five text slots one
 * after another in a single buffer, adding the speaker and microphone state to slots 1 and 2
 * before each is published. Polling the microphone there also yields the mute flag that the echo
 * diagnostic needs at the end. The echo and suppressor texts read the engine under the processing
 * lock, while the other slots read their fields without it. The text of one slot can also be
 * requested alone, without touching the diagnostics.
 */
#include "media/audio/webrtc_stuff/audio_io_report.h"

#include <vector>

#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_util.h"

namespace {

constexpr size_t kReportSize = 3840;
constexpr uint32_t kDiagnosticMs = 10000;

// The helpers that build text share one pattern: n is the length so far, each line is appended at
// b + n with the room that is left, and the total is returned so that a caller can append more.
int objectText(audio_io* io, AudioIoDevices* devices, const AudioIoDevices::Status* d, char* b,
               size_t size, uint32_t periodic_count) {
    int n = media_snprintf(b, size, "AUD: using WAVE I/O %d ISR: %d CNT: %u/%u \n", 0,
                           static_cast<int>(AUDIO_IO_PROCESSING_RATE), io->report_count,
                           periodic_count);
    // Without a device object there is no status to print, so this line is left out and the first
    // one stands alone.
    if (d)
        n += media_snprintf(b + n, size - n, "AUD: dev %p enum %u/%u/%u\n",
                            static_cast<const void*>(devices), d->enumerations,
                            d->enumerations_done, d->devices_listed);
    return n;
}

// The speaker's mute and volume lines and their diagnostics (21, 22).
int speakerState(AudioIoDevices* devices, uint64_t owner, bool raise, char* b, size_t size) {
    int n = 0;
    bool muted = false;
    float ratio = 0.0f;
    uint32_t volume = 0, max = 0;
    if (devices->speakerMuted(&muted))
        n += media_snprintf(b + n, size - n, "SPK: muted %d\n", muted ? 1 : 0);
    if (devices->speakerVolume(&volume, &max)) {
        // A volume of 5000 out of 65535 gives a ratio of about 0.076, which is under the 0.1 limit
        // below and is reported as 7 percent.
        ratio = static_cast<float>(volume) / static_cast<float>(max);
        n += media_snprintf(b + n, size - n, "SPK: vol %u / %u = %f\n", volume, max,
                            static_cast<double>(ratio));
    }
    if (!raise) return n;
    // Mute is tested first, so a muted speaker raises the mute diagnostic and leaves the
    // low-volume one as it was. Both are set back to 0 when the speaker is neither muted nor low.
    if (muted) {
        media_diagnostics_set(owner, MEDIA_DIAG_SPEAKER_MUTED, 1, 0, kDiagnosticMs);
    } else if (ratio < 0.1f) {
        media_diagnostics_set(owner, MEDIA_DIAG_SPEAKER_LOW_VOLUME, 1,
                              static_cast<uint32_t>(ratio * 100), kDiagnosticMs);
    } else {
        media_diagnostics_set(owner, MEDIA_DIAG_SPEAKER_MUTED, 0, 0, 100);
        media_diagnostics_set(owner, MEDIA_DIAG_SPEAKER_LOW_VOLUME, 0, 0, 100);
    }
    return n;
}

// The microphone's mute and volume lines and their diagnostics (12, 13).
int micState(AudioIoDevices* devices, uint64_t owner, bool raise, char* b, size_t size,
             bool* muted_out) {
    float volume = 0.5f;
    bool muted = false;
    // When the poll fails nothing is written: the caller keeps its own mute flag, and the
    // diagnostics stay as they were.
    if (!devices->pollMicState(&volume, &muted)) return 0;
    *muted_out = muted;
    int n = media_snprintf(b, size, "MIC: muted %d\n", muted ? 1 : 0);
    n += media_snprintf(b + n, size - n, "MIC: vol %f\n", static_cast<double>(volume));
    if (!raise) return n;
    // The order matches the speaker's: mute hides low volume. An unmuted microphone at 0.075
    // raises the low-volume diagnostic with the value 7.
    if (muted) {
        media_diagnostics_set(owner, MEDIA_DIAG_MICROPHONE_MUTED, 1, 0, kDiagnosticMs);
    } else if (volume < 0.1f) {
        media_diagnostics_set(owner, MEDIA_DIAG_MICROPHONE_LOW_VOLUME, 1,
                              static_cast<uint32_t>(volume * 100), kDiagnosticMs);
    } else {
        media_diagnostics_set(owner, MEDIA_DIAG_MICROPHONE_MUTED, 0, 0, 100);
        media_diagnostics_set(owner, MEDIA_DIAG_MICROPHONE_LOW_VOLUME, 0, 0, 100);
    }
    return n;
}

int speakerText(audio_io* io, const AudioIoDevices::Status* d, char* b, size_t size) {
    int n = 0;
    // The configured, default and selected names come from the device status and are skipped
    // without one. The lines after them use values that the playout callback stores in io, so they
    // appear either way.
    if (d) {
        n +=
            media_snprintf(b + n, size - n, "SPK: cfg %s (G %d R %d)\n", d->wanted_playback.c_str(),
                           d->playback_by_guid ? 1 : 0, d->playout_running ? 1 : 0);
        n += media_snprintf(b + n, size - n, "SPK: def %s\n", d->default_playback.c_str());
        n += media_snprintf(b + n, size - n, "SPK: sel %s\n", d->playback_status.c_str());
    }
    n += media_snprintf(b + n, size - n, "SPK: sample rate %u channels %u pan %d gain %f\n",
                        io->playback_sample_rate.load(), io->playback_channels.load(),
                        io->pan.load(), static_cast<double>(io->playback_gain.load()));
    n += media_snprintf(b + n, size - n, "SPK: frames %u / %u dropped_lock %d\n",
                        io->spk_blocks.load(), io->spk_blocks_since_restart.load(), 0);
    n += media_snprintf(b + n, size - n, "SPK: lostframes %f\n",
                        static_cast<double>(io->nonreal_fraction.load()));
    return n;
}

int micText(audio_io* io, const AudioIoDevices::Status* d, char* b, size_t size) {
    int n = 0;
    if (d) {
        n += media_snprintf(b + n, size - n, "MIC: cfg %s (G %d R %d)\n", d->wanted_capture.c_str(),
                            d->capture_by_guid ? 1 : 0, d->capture_running ? 1 : 0);
        n += media_snprintf(b + n, size - n, "MIC: def %s\n", d->default_capture.c_str());
        n += media_snprintf(b + n, size - n, "MIC: sel %s\n", d->capture_status.c_str());
    }
    n += media_snprintf(b + n, size - n, "MIC: sample rate %u channels %u\n",
                        io->recording_sample_rate.load(), io->recording_channels.load());
    n += media_snprintf(b + n, size - n, "MIC: frames %u / %u dropped_lock %d\n",
                        io->mic_blocks.load(), io->mic_blocks_since_restart.load(), 0);
    n += media_snprintf(b + n, size - n, "MIC: output samples dropped %d\n",
                        io->output_samples_dropped.load());
    n += media_snprintf(b + n, size - n, "MIC: vol raw %d pre AGC %d post %d\n",
                        static_cast<int>(io->raw_rms), static_cast<int>(io->pre_agc_rms),
                        static_cast<int>(io->post_agc_rms));
    // Levels are printed as whole thousandths, with the rest cut off: 0.25 shows as 250.
    n += media_snprintf(b + n, size - n, "MIC: measured level curr=%d peak=%d\n",
                        static_cast<int>(io->current_level * 1000),
                        static_cast<int>(io->peak_level * 1000));
    n += media_snprintf(b + n, size - n, "MIC: fixed gain %f dB\n",
                        static_cast<double>(audio_power_to_db(io->fixed_gain)));
    return n;
}

int echoText(audio_io* io, char* b, size_t size) {
    // Held for the whole text, because the playout callback sets up processing under the same lock
    // and the engine must not change between the null check and the metric calls.
    VnStdLock hold(io->processing_lock);
    int n = 0;
    const audio_processing_options o = io->options;
    n += media_snprintf(b + n, size - n, "AEC: enabled %d\n", io->aec_enabled ? 1 : 0);
    n += media_snprintf(b + n, size - n, "AEC: strong %d\n", o.aec_strong ? 1 : 0);
    n += media_snprintf(b + n, size - n, "AEC: skewmode %d\n", o.aec_skew_mode ? 1 : 0);
    n += media_snprintf(b + n, size - n, "AEC: metricsmode %d\n", o.aec_metrics_mode ? 1 : 0);
    // The difference is taken unsigned and then read as signed, so it stays small and meaningful
    // when far is behind: 100 against 103 prints as -3.
    const uint32_t far = io->farend_blocks, near = io->nearend_blocks;
    n += media_snprintf(b + n, size - n, "AEC: micf %u spkf %u delta %d\n", far, near,
                        static_cast<int>(far - near));
    // The settings and counters above are printed even with the canceller off; the metrics below
    // need a running engine.
    if (!io->aec_enabled || !io->engine) return n;
    n += media_snprintf(b + n, size - n, "AEC: mightBeEcho %d\n",
                        audio_processing_engine_has_echo(io->engine) ? 1 : 0);
    audio_processing_echo_metrics m;
    if (audio_processing_engine_echo_metrics(io->engine, &m)) {
        const struct {
            const char* name;
            const int* v;
        } rows[] = {{"rerl", m.residual_echo_return_loss},
                    {"erl", m.echo_return_loss},
                    {"erle", m.echo_return_loss_enhancement},
                    {"aNlp", m.a_nlp}};
        for (const auto& r : rows)
            n += media_snprintf(b + n, size - n, "AEC: %s %d/%d/%d/%d\n", r.name, r.v[0], r.v[1],
                                r.v[2], r.v[3]);
    }
    int median = 0, deviation = 0;
    if (audio_processing_engine_delay_metrics(io->engine, &median, &deviation))
        n += media_snprintf(b + n, size - n, "AEC: delay %d %d\n", median, deviation);
    return n;
}

int suppressorText(audio_io* io, char* b, size_t size) {
    VnStdLock hold(io->processing_lock);
    int n = 0;
    // Each line depends on its own switch as well as the engine. With neither present the result
    // is 0 and the text stays the empty string that audio_io_report_text put there.
    if (io->engine && io->ns_enabled)
        n += media_snprintf(
            b + n, size - n, "NS: speech prob %f\n",
            static_cast<double>(audio_processing_engine_speech_probability(io->engine)));
    if (io->engine && io->agc_enabled)
        n +=
            media_snprintf(b + n, size - n, "AGC: target level %d\n", io->options.agc_target_level);
    return n;
}

}  // namespace

// Grades a loss given in thousandths. The stopped level needs five reports in a row at 990 or
// more, counted through the pointer, and one lower report starts the count again. The loss level
// follows at once: 250 gives 2, while 995 gives 3 from the first report and stopped becomes 3 on
// the fifth. With a null pointer no count is carried over, so stopped stays 0.
audio_io_loss_levels audio_io_loss_levels_for(uint32_t lost, uint32_t* stopped_reports) {
    uint32_t reports = stopped_reports ? *stopped_reports : 0;
    reports = lost >= 990 ? reports + 1 : 0;
    if (stopped_reports) *stopped_reports = reports;
    audio_io_loss_levels l;
    l.stopped = reports > 4 ? 3 : 0;
    l.loss = lost >= 400 ? 3 : lost >= 200 ? 2 : lost >= 100 ? 1 : 0;
    return l;
}

int audio_io_report_text(audio_io* io, AudioIoDevices* devices, int slot, char* buffer, size_t size,
                         uint32_t periodic_count) {
    if (!io || !buffer || size == 0) return 0;
    // Ends the string before anything else, so an unknown slot, or one with nothing to say, leaves
    // empty text and not the previous contents.
    buffer[0] = '\0';
    AudioIoDevices::Status status;
    const AudioIoDevices::Status* d = nullptr;
    if (devices) {
        // The status is kept in a local that outlives the switch, since the helpers reach it
        // through the pointer d.
        status = devices->status();
        d = &status;
    }
    switch (slot) {
        case 0:
            return objectText(io, devices, d, buffer, size, periodic_count);
        case 1:
            return speakerText(io, d, buffer, size);
        case 2:
            return micText(io, d, buffer, size);
        case 3: {
            // The test's lines stay even while the canceller is off.
            const int n = echoText(io, buffer, size);
            return n +
                   delay_estimator_report(io->estimator, buffer + n, size - static_cast<size_t>(n));
        }
        case 4:
            return suppressorText(io, buffer, size);
        default:
            return 0;
    }
}

void audio_io_status_report(audio_io* io, AudioIoDevices* devices, uint64_t diagnostics_owner,
                            uint32_t periodic_count) {
    if (!io) return;
    // The playout callback refreshes this fraction every tenth block. A value of 0.25 becomes 250
    // thousandths, the unit of the thresholds.
    const uint32_t lost = static_cast<uint32_t>(io->nonreal_fraction * 1000.0f);
    const audio_io_loss_levels levels = audio_io_loss_levels_for(lost, &io->stopped_reports);
    media_diagnostics_set(diagnostics_owner, MEDIA_DIAG_AUDIO_STOPPED, levels.stopped, lost,
                          kDiagnosticMs);
    media_diagnostics_set(diagnostics_owner, MEDIA_DIAG_AUDIO_LOSS, levels.loss, lost,
                          kDiagnosticMs);
    // Raised before the text is built, so the count printed in slot 0 includes this report.
    io->report_count++;
    std::vector<char> text(kReportSize);
    bool mic_muted = false;
    for (int slot = 0; slot <= 4; slot++) {
        int n = audio_io_report_text(io, devices, slot, text.data(), text.size(), periodic_count);
        // The state lines are written directly behind the slot's own text, over its terminator, so
        // the returned length is not needed. This has to happen before the slot is published
        // below.
        if (devices && slot == 1)
            speakerState(devices, diagnostics_owner, true, text.data() + n, text.size() - n);
        if (devices && slot == 2)
            micState(devices, diagnostics_owner, true, text.data() + n, text.size() - n,
                     &mic_muted);
        media_debug_set_text(slot, text.data());
    }
    media_debug_set_text(13, "");
    // Echo that the canceller hears while the microphone is open.
    if (!audio_io_diagnostics_enabled(io)) return;
    // Must follow the loop, because slot 2 fills in mic_muted. It stays false when there is no
    // device object or the poll fails, and then a detected echo is still raised.
    const bool echo = io->aec_enabled && audio_io_echo_detected(io) && !mic_muted;
    media_diagnostics_set(diagnostics_owner, MEDIA_DIAG_AUDIO_ECHO, echo ? 2 : 0, 0, kDiagnosticMs);
}
