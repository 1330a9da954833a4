// The capture callback: one 10 ms device block in, one 10 ms frame at
// 32000 Hz out.
#include <algorithm>
#include <cstring>

#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_debug.h"

namespace {

// Accepts exactly 10 ms of 16-bit samples. bytes_per_sample counts all channels together: 2 for
// mono, 4 for stereo. 44100 Hz needs a sample_count of 441, while 22050 Hz is refused because it
// has no whole number of samples in 10 ms. The kMaxRate limit keeps the block within the caller's
// mono buffer.
bool validCaptureBlock(const audio_io_capture_block& b) {
    return b.sample_rate != 0 && b.bytes_per_sample != 0 && b.channels >= 1 && b.channels <= 2 &&
           b.samples && b.sample_rate <= kMaxRate && b.sample_rate % 100 == 0 &&
           b.sample_count == b.sample_rate / 100 && b.bytes_per_sample == 2 * b.channels;
}

// Mono copy of the block; stereo pairs become (left + right) >> 1.
void downmix(const audio_io_capture_block& b, int16_t* mono) {
    const int16_t* in = static_cast<const int16_t*>(b.samples);
    if (b.channels == 1) {
        std::memcpy(mono, in, b.sample_count * sizeof(int16_t));
        return;
    }
    // The sum is made in 32 bits, so two samples of 32767 give 65534 and then 32767 instead of
    // wrapping. The shift rounds down: -3 and 0 give -2.
    for (uint32_t i = 0; i < b.sample_count; i++)
        mono[i] = static_cast<int16_t>((int32_t{in[2 * i]} + in[2 * i + 1]) >> 1);
}

// The average moves 2% of the way per block: from -50, a level of -30 gives -49.6. The peak jumps
// up at once and sinks slowly; the floor drops at once and climbs slowly. Silence is kept out of
// the floor, which it would otherwise pull down at once.
void updateLevels(audio_io* io, float level) {
    io->current_level = level;
    io->average_level = 0.98f * io->average_level + 0.02f * level;
    const float peak = io->peak_level;
    io->peak_level = level > peak ? level : 0.9995f * peak + 0.0005f * level;
    if (level != AUDIO_LEVEL_SILENCE) {
        const float floor = io->floor_level;
        io->floor_level = level < floor ? level : 0.995f * floor + 0.005f * level;
    }
}

// The near end through the engine under the processing lock; without an
// engine or with every effect off the block passes unchanged.
uint32_t processNearEnd(audio_io* io, int16_t* block, const audio_io_capture_block& b) {
    // Keeps the engine from being replaced or destroyed while the block is in it.
    VnStdLock hold(io->processing_lock);
    if (!io->engine) return b.mic_level;
    const bool aec = io->aec_enabled;
    int delay = 0;
    if (aec) {
        io->aec_total_delay_ms = 0.95f * io->aec_total_delay_ms + 0.05f * b.total_delay_ms;
        io->nearend_blocks++;
        // Summed in 64 bits so that extreme settings cannot overflow, then limited. An adjustment
        // of -50 with device delays of 20 and 10 gives -20, which is passed as 0.
        const int64_t sum =
            int64_t{io->aec_delay_adjust_ms} + io->device_extra_delay_ms + b.total_delay_ms;
        delay = static_cast<int>(std::clamp<int64_t>(sum, 0, 32767));
    }
    const int level = static_cast<int>(std::min<uint32_t>(b.mic_level, 65535));
    audio_processing_near_result r =
        audio_processing_engine_process_near(io->engine, block, delay, b.clock_drift, level);
    if (r.error != 0)
        microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO), "ProcessStream failed (%d)\n", r.error);
    if (!io->agc_enabled) return b.mic_level;
    // With gain control on, 0 reports that the level stays as it is: 120 in and 120 out returns 0,
    // 120 in and 130 out returns 130. The comparison uses the capped level, not the raw one.
    return r.new_mic_level != level ? static_cast<uint32_t>(r.new_mic_level) : 0;
}

// Shapes the processed block: levels from its low band, then the fixed
// gain. The gain goes on the whole block: the same gain on both bands
// joined again is that, without a second pass through the band filters.
float finishBlock(audio_io* io, int16_t* block) {
    int16_t low[kBand], high[kBand];
    band_split_analysis(&io->output_analysis, block, low, high, kBand);
    audio_signal_monitor_update(&io->post_agc_monitor, low, kBand, 16000);
    io->post_agc_rms = io->post_agc_monitor.last_rms;
    // Measured before the fixed gain is applied, so the reported levels and the frame's energy do
    // not include that gain.
    const float level = audio_level_db(low, kBand);
    updateLevels(io, level);
    audio_scale(block, AS_S16, kBlock, io->fixed_gain);
    return level;
}

void noteFormat(audio_io* io, const audio_io_capture_block& b) {
    io->recording_sample_rate = b.sample_rate;
    io->recording_channels = b.channels;
}

// The format goes out ahead of each frame, so an output connected in the middle of a capture
// learns the rate and channel count before its first samples.
void deliver(audio_io* io, const int16_t* block, float level) {
    if (!audio_output_is_connected(&io->output)) return;
    audio_message format{};
    format.kind = AUDIO_MESSAGE_FORMAT;
    format.value[0] = AUDIO_IO_PROCESSING_RATE;
    format.value[1] = 1;
    audio_output_message(&io->output, format);
    // Read once, so that the samples, the energy and the silent flag agree even if muting is
    // switched during the call.
    const bool muted = io->mic_muted;
    audioframe* frame =
        muted ? audioframe_new_silence(io->frames, AS_S16, kBlock, AUDIO_IO_PROCESSING_RATE)
              : audioframe_new_from_s16(io->frames, block, kBlock, 1);
    if (!frame) return;
    audioframe_metadata& m = frame->metadata;
    m.sample_rate = AUDIO_IO_PROCESSING_RATE;
    m.energy = muted ? AUDIO_LEVEL_SILENCE : level;
    m.duration_ms = 10.0f;
    m.capture_time = audio_clock_ntp_now(io->clock);
    m.flags |= AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET |
               AUDIOFRAME_METADATA_ACTIVITY_KNOWN | AUDIOFRAME_METADATA_CAPTURE_TIME;
    if (muted) m.flags |= AUDIOFRAME_METADATA_SILENT;
    if (audio_output_put_frame(&io->output, frame)) {
        io->frames_delivered++;
        if (io->notify) io->notify(io->notify_arg);
    } else {
        io->output_samples_dropped += frame->num_samples;
    }
    // Given up whether or not the output accepted the frame, so an output that keeps it needs a
    // reference of its own.
    audioframe_release(frame);
}

}  // namespace

int32_t audio_io_recorded_data(audio_io* io, const audio_io_capture_block* block,
                               uint32_t* new_mic_level) {
    if (!io) return 0;
    // Counted and timed before the check, so a device that delivers bad blocks still shows as
    // running.
    io->mic_blocks++;
    io->mic_blocks_since_restart++;
    io->last_capture_time_us = audio_clock_now_us(io->clock);
    if (!block || !validCaptureBlock(*block)) {
        io->bad_capture_blocks++;
        microlog_printf(audio_io_log(AUDIO_IO_LOG_MIC), "RecordedDataIsAvailable error %u %u %u\n",
                        block ? block->sample_rate : 0u, block ? block->bytes_per_sample : 0u,
                        block ? block->channels : 0u);
        return 0;
    }
    const audio_io_capture_block& b = *block;
    if (io->aec_enabled && b.sample_rate != io->aec_device_rate)
        io->reinit_flags |= AUDIO_IO_REINIT_CAPTURE_RATE;
    if (io->reinit_flags != 0) {
        microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO),
                        "call init_audio_processing from mic cb (%u)\n",
                        io->mic_blocks_since_restart.load());
        // The set-up needs this lock held and the device rate stored first, since it copies the
        // rate into the options. The scope has to end before processNearEnd, which takes the same
        // lock again.
        VnStdLock hold(io->processing_lock);
        io->aec_device_rate = b.sample_rate;
        audio_io_setup_processing(io);
    }
    int16_t mono[kMaxRate / 100];
    downmix(b, mono);
    audio_signal_monitor_update(&io->raw_monitor, mono, static_cast<int>(b.sample_count),
                                static_cast<int>(b.sample_rate));
    // Becomes true when the count reaches 21, which is about 210 ms of blocks.
    io->raw_silent = io->raw_monitor.silent_blocks > 20;
    io->raw_rms = io->raw_monitor.last_rms;
    int16_t work[kBlock];
    // Any result other than a full block of 320 samples is replaced with silence, so that unset or
    // partial data never reaches the filters.
    if (audioframe_resample_block(io->mic_resampler, mono, b.sample_rate, work,
                                  AUDIO_IO_PROCESSING_RATE, 1) != kBlock) {
        std::memset(work, 0, sizeof(work));
    }
    delay_estimator_capture(io->estimator, work, kBlock);
    int16_t low[kBand], high[kBand];
    // The splitter and joiner states live in io because the filters carry over from block to
    // block. finishBlock has its own analysis state, as sharing this one would mix two different
    // signals.
    band_split_analysis(&io->capture_split, work, low, high, kBand);
    if (io->high_pass_enabled) webrtc_high_pass_process(&io->high_pass, low, kBand);
    audio_signal_monitor_update(&io->pre_agc_monitor, low, kBand, 16000);
    io->pre_agc_rms = io->pre_agc_monitor.last_rms;
    band_split_synthesis(&io->capture_split_join, low, high, work, kBand);
    const uint32_t level_out = processNearEnd(io, work, b);
    if (new_mic_level) *new_mic_level = level_out;
    const float level = finishBlock(io, work);
    noteFormat(io, b);
    deliver(io, work, level);
    return 0;
}
