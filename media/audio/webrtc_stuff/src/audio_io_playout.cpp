// The playout callback: the two inputs mixed at 32000 Hz, gain-limited,
// given to the echo canceller as far end, and written at the device rate.
#include <algorithm>
#include <cstring>

#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_debug.h"

namespace {

constexpr int64_t kLateMs = 20;      // later than this counts as a late block
constexpr int64_t kRestartMs = 400;  // later than this restarts the clock
constexpr uint32_t kSettleBlocks = 10;

// The byte size covers a whole frame, so mono needs 2 and stereo 4. The rate must divide by 100
// because the callback writes exactly rate / 100 frames: 44100 Hz stereo passes with 4 bytes and a
// count of 441 or more.
bool validPlayoutBlock(uint32_t count, uint8_t bytes, uint8_t channels, uint32_t rate,
                       const void* samples) {
    return rate != 0 && bytes != 0 && channels >= 1 && channels <= 2 && samples &&
           rate <= kMaxRate && rate % 100 == 0 && count >= rate / 100 && bytes == 2 * channels;
}

// Keeps playout on the wall clock: after three late blocks in a row, the
// inputs drop what the device fell behind by; a very late block restarts
// the clock instead.
void compensateLateness(audio_io* io, uint64_t now_ms) {
    // While the stream settles, the start time moves with each block, so the schedule begins at
    // the block that finds the counter at 10. The next one, at 11, is expected 10 ms after that
    // start.
    if (io->playout_blocks <= kSettleBlocks) {
        io->playout_start_ms = now_ms;
        io->late_blocks = 0;
    } else {
        const int64_t expected =
            static_cast<int64_t>(io->playout_start_ms) + 10 * int64_t{io->playout_blocks - 10};
        const int64_t lateness = static_cast<int64_t>(now_ms) - expected;
        if (lateness > kRestartMs) {
            io->playout_blocks = 0;
            io->playout_clock_restarts++;
        } else if (lateness > kLateMs) {
            io->late_blocks++;
            if (io->late_blocks >= 3) {
                // Lateness of 35 ms gives k = 3: the counter jumps three blocks, which moves the
                // schedule on by 30 ms, and each connected input drops 30 ms. The 5 ms left over
                // is under the late limit, so if the next block comes on time the late count
                // clears.
                const uint32_t k = static_cast<uint32_t>(lateness / 10);
                io->playout_blocks += k;
                for (audio_resync_fifo* fifo : io->inputs) {
                    if (audio_resync_fifo_input_connected(fifo)) {
                        audio_resync_fifo_discard_ms(fifo, static_cast<int>(k * 10));
                        io->late_discarded_ms += k * 10;
                    }
                }
            }
        } else {
            io->late_blocks = 0;
        }
    }
    io->playout_blocks++;
}

void mixInputs(audio_io* io, int16_t* mix) {
    bool first = true;
    std::memset(mix, 0, kBlock * sizeof(int16_t));
    for (audio_resync_fifo* fifo : io->inputs) {
        if (!audio_resync_fifo_input_connected(fifo)) continue;
        audioframe* frame = audio_resync_fifo_get_samples(fifo, AS_S16, kBlock, false);
        if (!frame) continue;
        // A short frame is left out of the mix but still released below. The first full frame is
        // converted straight into the buffer and later ones are added to it.
        if (frame->num_samples >= kBlock) {
            if (first)
                audio_convert_samples(frame->data, frame->sample_type, mix, AS_S16, kBlock);
            else
                audio_add(mix, AS_S16, frame->data, frame->sample_type, kBlock);
            first = false;
        }
        audioframe_release(frame);
    }
}

void limitGain(audio_io* io, int16_t* mix) {
    if (!io->playback_agc_enabled) return;
    float gain = std::max(io->playback_gain.load(), 1.0f);
    // When the limiter returns false the gain creeps up by 0.0005, about 0.05 a second at 100
    // blocks a second, and stops at playback_gain_max.
    if (!audio_peak_limit(mix, AS_S16, kBlock, &gain, 0.7f))
        gain = std::min(gain + 0.0005f, io->playback_gain_max);
    io->playback_gain = gain;
}

void feedFarEnd(audio_io* io, const int16_t* mix) {
    int16_t low[kBand], high[kBand];
    band_split_analysis(&io->far_split, mix, low, high, kBand);
    // The callback runs audio_io_setup_processing under this same lock, so the engine cannot be
    // set up again there during the call. Blocks that arrive while a reinit is pending are neither
    // counted nor analysed.
    VnStdLock hold(io->processing_lock);
    if (!io->engine || !io->aec_enabled || io->reinit_flags != 0) return;
    io->farend_blocks++;
    const int err = audio_processing_engine_analyze_far(io->engine, mix);
    if (err != 0)
        microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO), "AnalyzeReverseStream failed (%d)\n",
                        err);
}

}  // namespace

int32_t audio_io_need_play_data(audio_io* io, uint32_t sample_count, uint8_t bytes_per_sample,
                                uint8_t channels, uint32_t sample_rate, void* samples,
                                uint32_t* samples_out) {
    if (!io) return 0;
    if (samples_out) *samples_out = 0;
    if (!validPlayoutBlock(sample_count, bytes_per_sample, channels, sample_rate, samples)) {
        io->bad_playout_blocks++;
        microlog_printf(audio_io_log(AUDIO_IO_LOG_MIC),
                        "NeedMorePlayData bad parameters %u %u %u\n", sample_rate, bytes_per_sample,
                        channels);
        return 0;
    }
    if (io->reinit_flags != 0) {
        VnStdLock hold(io->processing_lock);
        audio_io_setup_processing(io);
    }
    // The exchange takes the request and clears it in one step, so a restart asked for just
    // afterwards is kept for the next block.
    if (io->playout_restart.exchange(false)) {
        io->playout_blocks = 0;
        io->playback_gain = io->playback_gain_max;
    }
    io->spk_blocks++;
    io->spk_blocks_since_restart++;
    io->last_playout_time_us = audio_clock_now_us(io->clock);
    // This runs before mixing so that samples dropped for lateness are gone before the inputs are
    // read.
    compensateLateness(io, audio_clock_now_ms(io->clock));
    int16_t mix[kBlock];
    mixInputs(io, mix);
    if (io->spk_blocks % 10 == 0)
        io->nonreal_fraction = audio_resync_fifo_get_nonreal_fraction(io->inputs[0]);
    limitGain(io, mix);
    io->playback_sample_rate = sample_rate;
    io->playback_channels = channels;
    // While a test runs the device plays its tones, and the canceller's far
    // end is what the device plays.
    delay_estimator_render(io->estimator, mix, kBlock);
    feedFarEnd(io, mix);
    const uint32_t out_count = sample_rate / 100;
    int16_t* out = static_cast<int16_t*>(samples);
    if (audioframe_resample_block(io->spk_resampler, mix, AUDIO_IO_PROCESSING_RATE, out,
                                  sample_rate, 1) != static_cast<int>(out_count)) {
        std::memset(out, 0, out_count * sizeof(int16_t));
    }
    // Mono becomes stereo in the same buffer, which has room because the parameter check required
    // 4 bytes a frame and at least rate / 100 frames: 480 samples at 48000 Hz grow to 960.
    if (channels == 2) audio_s16_mono_to_stereo_pan(out, static_cast<int>(out_count), io->pan);
    if (samples_out) *samples_out = out_count;
    return 0;
}
