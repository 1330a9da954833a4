#include "media/audio/audio_resync_fifo/audio_resync_fifo.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/audio/audiofifo/audiofifo.h"
#include "media/audio/resampler/vn_resampler.h"
#include "media/media_common/histogram.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/records/audio_util/audio_util.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

const float AUDIOFIFO_SIZE_MS = 1100.0f;
const float WARM_UP_MS = 80.0f;
const int STALE_INPUT_MS = 4000;
const int DRAIN_STEPS = 50;
const float HISTOGRAM_LOW = -300.0f;
const float HISTOGRAM_HIGH = 1000.0f;
const float HISTOGRAM_BUCKET = 10.0f;
const char TRACE_FILE[] = "resync_fifo_trace.txt";

// The time of the last trace line of any resync FIFO.
std::atomic<uint64_t> g_last_trace_us{0};

// Gets of every resync FIFO, and their count when the configuration last
// said "no trace file". Each FIFO asks every 64th of its gets, but only once
// 64 gets of any FIFO have passed since that answer: a mixer's FIFOs, which
// reach their 64th get in the same run, read the configuration once between
// them, not each. A "yes" does not close the gate, so once the file is
// switched on every FIFO opens its own within its next few turns.
std::atomic<uint32_t> g_gets{0};
std::atomic<uint32_t> g_trace_refused_at{0};
const uint32_t TRACE_ASK_GETS = 64;

// After the producer reports a late packet (a concealment this FIFO asked
// for took the place of a packet that was on its way), the FIFO asks it
// only for audio it has, not for concealment, for this long. Meanwhile a
// get that finds too little plays silence and the packet that comes after
// it is still played, so the delay grows by what the stream needs; asking
// on would put every later packet behind another concealment.
const uint64_t LATE_HOLD_US = 5000000;

// Delay a stall left behind. A sender that stalls and then delivers its
// backlog at once leaves the FIFO that much behind, and the steering alone
// would not bring it back: the histogram forgets the fill it learned
// before over minutes, and its shrinks wait for quiet gets, which a steady
// signal never gives. So once the fill has stayed this far above what the
// steering asks for (the high threshold, the left edge, the minimum delay)
// for this long, the excess that was never used is shrunk away on the
// audio itself, 10 ms per CATCH_UP_EVERY_MS played (20 % faster playback).
const float CATCH_UP_EXCESS_MS = 50.0f;
const uint64_t CATCH_UP_AFTER_US = 500000;
const float CATCH_UP_EVERY_MS = 50.0f;
const uint32_t CATCH_UP_FROM_GET = 100;  // the histogram has learned by then

}  // namespace

struct resync_stats {
    audiofifo_stats fifo;
    float eval_level, eval_noise_floor;
    uint32_t gets, stretches, shrinks, emergency_stretches, producer_requests, drained_samples,
        discarded_ms, calls, chances, stretch_request_calls, shrink_request_calls, fill_samples,
        lipsync_frames;
    float hist_delay_10, hist_delay_90, average_fill_ms;
    float interval_mean_ms, interval_jitter_ms, interval_peak_ms;
    float lipsync_error_min, lipsync_error_max;
    float fill_sum, fill_min, fill_max, last_min, last_max;
};

struct audio_resync_fifo {
    media_block_allocator* allocator = nullptr;  // not owned
    audioframe_context* afc = nullptr;           // owner's
    const audio_clock* clock = nullptr;          // owner's; null reads the media clock
    uint32_t count = 0;
    uint32_t resets = 0;
    uint32_t output_rate = 0;
    uint32_t input_rate = 0;
    float bias_ms = 0;
    vn_resampler* stage = nullptr;  // owned
    audiofifo* fifo = nullptr;      // owned
    histogram* hist = nullptr;      // owned
    int shrink_request = 0;
    int stretch_request = 0;
    bool prev_quiet = true;
    bool passive = false;
    bool updown_down = false;
    bool updown_up = false;
    std::atomic<bool> reset_pending{false};
    float quiet_offset_db = 4;
    float ms_per_sample = 0;
    float min_delay_ms = 0;
    float target_ms = 20;
    float step_ms = 10;
    float level = AUDIO_LEVEL_SILENCE;
    float lipsync_error_ms = 0;
    float low_threshold_ms = 0;
    float high_threshold_ms = 0;
    float left_edge_ms = 0;
    int margin_ms = 10;
    int64_t time_offset = 0;
    uint64_t last_get_us = 0;
    uint64_t last_status_us = 0;
    uint32_t empty_gets = 0;
    uint32_t last_input_count = 0;
    uint32_t frames_since_adjust = 0;
    uint32_t requested_samples = 0;
    uint32_t mapping_frames = 0;
    uint32_t updown_interval = 0;
    // No concealment is asked for before then (a late packet was reported).
    uint64_t late_hold_until_us = 0;
    // Catching up on a stall's delay (consumer thread): since when the fill
    // has been in excess (0: it is not) and its lowest since; the excess
    // still to shrink away, and the ms played since the last such shrink.
    uint64_t excess_since_us = 0;
    float excess_min_ms = 0;
    float catch_up_ms = 0;
    float played_since_catch_up_ms = 0;
    VnStdMutex lock;  // the lip-sync mapping only
    uint64_t mapping_ntp VN_GUARDED_BY(lock) = 0;
    uint32_t mapping_rtp_timestamp VN_GUARDED_BY(lock) = 0;
    uint32_t mapping_rtp_clock_rate VN_GUARDED_BY(lock) = 0;
    resync_stats stats = {};
    // The audio FIFO as the consumer last saw it in a get (consumer thread).
    bool have_view = false;
    audiofifo_view view = {};
    FILE* trace_file = nullptr;  // owned
    char name[64] = {};
};

namespace {

// What one get did, for its trace line.
struct GetNotes {
    bool chance = false;
    bool starving = false;
    bool evaluated = false;
    // 2 stretch, 1 emergency stretch, -1 bias shrink, -2 shrink, -3 a
    // shrink catching up on a stall's delay
    int result = 0;
};

// count over elapsed_us as a per-second figure, within int's range.
int perSecond(uint64_t count, uint64_t elapsed_us) {
    const double rate = static_cast<double>(count) * 1e6 / static_cast<double>(elapsed_us | 1);
    return rate < 2147483647.0 ? static_cast<int>(rate) : 2147483647;
}

uint64_t nowUs(const audio_resync_fifo* f) {
    return audio_clock_now_us(f->clock);
}

void clearStats(audio_resync_fifo* f) {
    f->stats = resync_stats{};
    f->stats.average_fill_ms = 80.0f;
    f->stats.interval_peak_ms = 10.0f;
    f->stats.lipsync_error_min = 2000.0f;
    f->stats.lipsync_error_max = -2000.0f;
    f->stats.fill_min = 2000.0f;
}

void fullReset(audio_resync_fifo* f) {
    f->have_view = false;
    audiofifo_reset(f->fifo);
    histogram_reset(f->hist);
    clearStats(f);
    f->last_get_us = f->last_status_us = nowUs(f);
    f->min_delay_ms = 0;
    f->empty_gets = 0;
    f->quiet_offset_db = 4;
    f->resets++;
    f->requested_samples = 0;
    f->target_ms = 20;
    f->level = AUDIO_LEVEL_SILENCE;
    f->mapping_frames = 0;
    f->frames_since_adjust = 0;
    f->count = 0;
    f->shrink_request = f->stretch_request = 0;
    f->prev_quiet = true;
    f->late_hold_until_us = 0;
    f->excess_since_us = 0;
    f->catch_up_ms = 0;
    f->played_since_catch_up_ms = 0;
}

void setOutputRate(audio_resync_fifo* f, uint32_t rate) {
    f->output_rate = rate;
    f->ms_per_sample = rate ? 1000.0f / static_cast<float>(rate) : 0.0f;
    vn_resampler_set_output_rate(f->stage, rate);
}

// Asks the producer for audio; false when it has no request function.
bool requestProducer(audio_resync_fifo* f, uint32_t flags) {
    bool asked = audio_input_request(vn_resampler_get_input(f->stage), flags);
    if (asked && flags != AUDIO_REQUEST_SOON) f->stats.producer_requests++;
    return asked;
}

audioframe* silence(audio_resync_fifo* f, int sample_type, int num_samples) {
    return audioframe_new_silence(f->afc, sample_type, num_samples, f->output_rate);
}

// Steps 5-7: drop what is above the limit, keep the fill statistics and the
// call-interval estimates (whose peak sets the target).
float drainAndMeasure(audio_resync_fifo* f, float fill) {
    float limit = f->count < 20 ? 100.0f : 1000.0f;
    int block = static_cast<int>(f->output_rate / 100);
    for (int i = 0; i < DRAIN_STEPS && fill > limit && block > 0; ++i) {
        f->have_view = false;  // what beginGet saw is gone
        audioframe_release(audiofifo_get_frame(f->fifo, AS_S16, f->output_rate, block));
        f->stats.drained_samples += static_cast<uint32_t>(block);
        fill = audiofifo_get_fill_ms(f->fifo);
    }
    resync_stats& s = f->stats;
    s.gets++;
    s.fill_samples++;
    s.fill_sum += fill;
    s.fill_min = std::fmin(s.fill_min, fill);
    s.fill_max = std::fmax(s.fill_max, fill);
    uint64_t now_us = nowUs(f);
    float interval = static_cast<float>(static_cast<int64_t>(now_us - f->last_get_us)) * 0.001f;
    if (f->count < 100) {
        s.interval_mean_ms = interval;
        s.interval_jitter_ms = 0;
        s.interval_peak_ms = 10;
        s.average_fill_ms = 80;
    } else {
        s.interval_jitter_ms =
            s.interval_jitter_ms * 0.99f + std::fabs(s.interval_mean_ms - interval) * 0.01f;
        s.interval_mean_ms = s.interval_mean_ms * 0.995f + interval * 0.005f;
        s.interval_peak_ms = interval > s.interval_peak_ms
                                 ? interval
                                 : s.interval_peak_ms * 0.998f + interval * 0.002f;
        f->target_ms = std::fmin(40.0f, std::fmax(20.0f, s.interval_peak_ms));
    }
    f->count++;
    f->last_get_us = now_us;
    return fill;
}

// Steps 8-11: the fill level and the late-sample spans go into the
// histogram; the level of what plays next is smoothed. Answers the audio
// FIFO's noise floor.
float recordHistogram(audio_resync_fifo* f, float fill, uint32_t* mask) {
    float weight;
    *mask = 31;
    if (f->count < 100) {
        weight = 0.5f;
    } else if (f->count < 200) {
        weight = 0.005f;
    } else if (f->count < 400) {
        weight = 0.001f;
    } else {
        weight = 0.0004f;
        *mask = fill < 200.0f ? 127 : 63;
    }
    // beginGet's view holds unless the drain took frames since; one that
    // arrives in between is taken by the next get.
    if (!f->have_view) {
        f->view = audiofifo_get_view(f->fifo);
        f->have_view = true;
    }
    const audiofifo_view& view = f->view;
    audiofifo_late_notification late[AUDIOFIFO_LATE_NOTIFICATIONS];
    int n = view.late_notifications > 0
                ? audiofifo_take_late_notifications(f->fifo, late, AUDIOFIFO_LATE_NOTIFICATIONS)
                : 0;
    if (n > 0) f->late_hold_until_us = nowUs(f) + LATE_HOLD_US;
    for (int i = 0; i < n; ++i) {
        for (int point = 0; point < late[i].span_ms; point += 10) {
            histogram_add(f->hist, static_cast<float>(point - late[i].late_ms) - f->bias_ms,
                          weight);
        }
    }
    histogram_add(f->hist, fill - f->bias_ms, view.next_is_real ? weight : weight * 0.1f);
    f->level = f->level * 0.7f + 0.3f * view.next_energy;
    return view.noise_floor;
}

// Step 12: where the histogram's left edge lies against the target decides
// whether to stretch or shrink.
void evaluate(audio_resync_fifo* f, float fill, float noise_floor) {
    histogram_normalise(f->hist);
    f->left_edge_ms = histogram_percentile(f->hist, 0.015f);
    if (f->left_edge_ms > 150.0f) f->left_edge_ms = histogram_percentile(f->hist, 0.025f);
    f->stats.hist_delay_10 = histogram_percentile(f->hist, 0.1f);
    f->stats.hist_delay_90 = histogram_percentile(f->hist, 0.9f);
    f->stats.eval_level = f->level;
    f->stats.eval_noise_floor = noise_floor;
    int margin = 10;
    if (f->stats.hist_delay_90 > 150.0f) margin = 20;
    if (f->stats.hist_delay_90 > 300.0f) margin = 40;
    f->margin_ms = margin;
    f->shrink_request = f->stretch_request = 0;
    f->low_threshold_ms = f->target_ms + static_cast<float>(margin);
    f->high_threshold_ms = f->target_ms + 5.0f + 1.5f * static_cast<float>(margin);
    if (fill >= 500.0f) {
        if (f->left_edge_ms > f->target_ms + 30.0f || fill >= 550.0f) f->shrink_request = 2;
    } else {
        float extra = f->target_ms >= fill ? 20.0f : 0.0f;
        if (f->low_threshold_ms + extra > f->left_edge_ms) {
            f->stretch_request = 1;
        } else if (f->min_delay_ms > f->stats.average_fill_ms) {
            f->stretch_request = 1;
        } else if (f->left_edge_ms >= f->high_threshold_ms) {
            f->shrink_request = 1;
        }
    }
    if (f->passive) f->shrink_request = f->stretch_request = 0;
}

// Steps 17-18: the mapping between RTP time and wall clock of what plays,
// and the lip-sync error the frame carries.
void followLipSync(audio_resync_fifo* f, const audioframe* frame) {
    const audioframe_metadata& m = frame->metadata;
    const uint32_t decoder = AUDIOFRAME_METADATA_DECODER_A | AUDIOFRAME_METADATA_DECODER_B;
    if ((m.flags & decoder) == decoder) {
        f->mapping_frames++;
        VnStdLock hold(f->lock);
        if (m.rtp_clock_rate != f->mapping_rtp_clock_rate || f->mapping_frames > 50) {
            f->mapping_ntp = audio_clock_ntp_now(f->clock) -
                             static_cast<uint64_t>(ntp_from_ms(std::fmax(f->left_edge_ms, 0.0f)));
            f->mapping_rtp_timestamp = m.rtp_timestamp;
            f->mapping_rtp_clock_rate = m.rtp_clock_rate;
            f->mapping_frames = 0;
        }
    }
    const uint32_t timed = AUDIOFRAME_METADATA_CAPTURE_TIME | AUDIOFRAME_METADATA_DECODER_B;
    if ((m.flags & timed) != timed || m.rtp_clock_rate == 0) {
        f->stats.lipsync_frames = 0;
        return;
    }
    f->stats.lipsync_frames++;
    int64_t since_capture = static_cast<int64_t>(m.capture_time - audio_clock_ntp_now(f->clock));
    double rtp_seconds =
        static_cast<double>(static_cast<int32_t>(m.reference_rtp_timestamp - m.rtp_timestamp)) /
        m.rtp_clock_rate;
    float error = static_cast<float>((ntp_to_ms(since_capture) / 1000.0 - rtp_seconds) * 1000.0);
    f->lipsync_error_ms = error;
    if (f->passive) {
        f->time_offset = ntp_from_ms(error);
        return;
    }
    if (error > 15.0f) {
        f->stretch_request = 2;
    } else if (error > -15.0f) {
        f->shrink_request = 0;
    }
    f->time_offset = 0;
    f->stats.lipsync_error_min = std::fmin(f->stats.lipsync_error_min, error);
    f->stats.lipsync_error_max = std::fmax(f->stats.lipsync_error_max, error);
}

// Steps 20-21: the up/down test and whether this get is a chance to adjust.
bool findChance(audio_resync_fifo* f, float noise_floor, bool starving) {
    if (f->updown_interval != 0 && f->count % f->updown_interval == 0) {
        bool down = f->count % (2 * f->updown_interval) == 0;
        printf("updown test: adjust %s\n", down ? "down" : "up");
        f->updown_down = down;
        f->updown_up = !down;
    }
    if (f->updown_down) f->stretch_request = 1;
    if (f->updown_up) f->shrink_request = 1;
    bool quiet = f->quiet_offset_db + noise_floor > f->level;
    bool chance = (quiet && f->prev_quiet && f->frames_since_adjust > 20) || starving;
    if (f->count < 200 && (f->count & 7) == 0) chance = true;
    f->prev_quiet = quiet;
    f->frames_since_adjust++;
    f->stats.calls++;
    if (chance) f->stats.chances++;
    if (f->stretch_request) f->stats.stretch_request_calls++;
    if (f->shrink_request) f->stats.shrink_request_calls++;
    f->quiet_offset_db = quiet ? 3.0f : f->quiet_offset_db + 0.02f;
    return chance;
}

// The least fill the steering asks for: below it no catch-up shrinks.
float catchUpFloor(const audio_resync_fifo* f) {
    return std::fmax(std::fmax(f->high_threshold_ms, f->left_edge_ms), f->min_delay_ms);
}

// Watches for delay a stall left behind (see CATCH_UP_EXCESS_MS): once the
// fill has stayed in excess long enough, the least of it is to go.
void followExcess(audio_resync_fifo* f, float fill) {
    if (f->count < CATCH_UP_FROM_GET || f->catch_up_ms > 0) return;
    const float lowest = catchUpFloor(f);
    if (fill < lowest + CATCH_UP_EXCESS_MS) {
        f->excess_since_us = 0;
        return;
    }
    const uint64_t now_us = nowUs(f);
    if (f->excess_since_us == 0) {
        f->excess_since_us = now_us;
        f->excess_min_ms = fill;
        return;
    }
    f->excess_min_ms = std::fmin(f->excess_min_ms, fill);
    if (now_us - f->excess_since_us < CATCH_UP_AFTER_US) return;
    f->catch_up_ms = std::floor((f->excess_min_ms - lowest) / f->step_ms) * f->step_ms;
    f->played_since_catch_up_ms = 0;
    f->excess_since_us = 0;
}

// One 10 ms shrink of the excess when enough has played since the last,
// never below the steering's floor. The histogram is not shifted: the
// delay the stall added never shifted it up. left: what the get leaves.
int catchUp(audio_resync_fifo* f, float left) {
    const float step = f->step_ms;
    if (f->catch_up_ms < step || f->played_since_catch_up_ms < CATCH_UP_EVERY_MS) return 0;
    if (left - step < catchUpFloor(f)) {
        f->catch_up_ms = 0;  // the steering took some of it meanwhile
        return 0;
    }
    if (!audiofifo_shrink(f->fifo, step, true)) return 0;
    f->stats.shrinks++;
    f->catch_up_ms -= step;
    f->played_since_catch_up_ms = 0;
    f->frames_since_adjust = 0;
    return -3;
}

// Step 22: at most one 10 ms stretch or shrink at the oldest end (played:
// the ms this get takes).
int adjust(audio_resync_fifo* f, bool chance, float fill, float played) {
    const float step = f->step_ms;
    f->played_since_catch_up_ms += played;
    if (chance && f->stretch_request != 0) {
        if (!audiofifo_stretch(f->fifo, step, true)) return 0;
        f->stats.stretches++;
        histogram_shift_up(f->hist, step);
        f->frames_since_adjust = 0;
        f->stretch_request = 0;
        f->updown_down = false;
        return 2;
    }
    if (2.0f * step > fill) {
        if (!audiofifo_stretch(f->fifo, step, true)) return 0;
        f->stats.emergency_stretches++;
        f->bias_ms += step;
        f->frames_since_adjust = 0;
        return 1;
    }
    if (int caught = catchUp(f, fill - played)) return caught;
    if (chance && static_cast<int>(f->bias_ms) >= static_cast<int>(step)) {
        if (f->stretch_request != 0) {
            f->stats.stretches++;
            histogram_shift_up(f->hist, step);
            f->bias_ms -= step;
            f->frames_since_adjust = 0;
            f->stretch_request = 0;
            f->updown_down = false;
            return 0;
        }
        if (!audiofifo_shrink(f->fifo, step, true)) return 0;
        f->bias_ms -= step;
        return -1;
    }
    if (chance && f->shrink_request != 0) {
        if (!audiofifo_shrink(f->fifo, step, true)) return 0;
        f->stats.shrinks++;
        f->shrink_request = 0;
        histogram_shift_down(f->hist, step);
        f->frames_since_adjust = 0;
        f->updown_up = false;
        return -2;
    }
    return 0;
}

// The per-get trace line, when the media configuration enables the file.
void traceLine(audio_resync_fifo* f, float fill, const GetNotes& notes) {
    if (!f->trace_file && (f->count & (TRACE_ASK_GETS - 1)) == 0) {
        uint32_t gets = g_gets.load(std::memory_order_relaxed);
        if (gets - g_trace_refused_at.load(std::memory_order_relaxed) >= TRACE_ASK_GETS) {
            f->trace_file = config_file_open_trace_file(TRACE_FILE);
            if (!f->trace_file) g_trace_refused_at.store(gets, std::memory_order_relaxed);
        }
    }
    if (!f->trace_file) return;
    uint64_t now = nowUs(f);
    uint64_t previous = g_last_trace_us.exchange(now);
    int since = previous ? static_cast<int>((now - previous) / 1000) : 0;
    char line[512];
    size_t used = static_cast<size_t>(
        media_snprintf(line, sizeof line, "%p %2d %d ful %3d sa %4d ", static_cast<void*>(f), since,
                       f->count, static_cast<int>(fill), f->frames_since_adjust));
    auto append = [&](const char* format, auto... values) {
        used +=
            static_cast<size_t>(media_snprintf(line + used, sizeof line - used, format, values...));
    };
    if (f->bias_ms != 0.0f) append(" b %d ", static_cast<int>(f->bias_ms));
    if (notes.chance) append("C");
    if (f->shrink_request) append("L");
    if (f->stretch_request) append("M");
    if (notes.starving) append("F");
    if (notes.result) append("%d", notes.result);
    if (notes.evaluated) {
        int target = static_cast<int>(f->target_ms);
        append(" ff %d %d led=%d %d->%d ", target, f->margin_ms, static_cast<int>(f->left_edge_ms),
               target + f->margin_ms, target + 10 + 2 * f->margin_ms);
    }
    printf("%s\n", line);
    fprintf(f->trace_file, "%s\n", line);
    fflush(f->trace_file);
}

// Steps 1-4: bookkeeping, stale input and warm-up. True when the get goes
// on; false with *out set (silence, or null) otherwise.
bool beginGet(audio_resync_fifo* f, int sample_type, int num_samples, bool passive,
              audioframe** out, float* fill) {
    f->requested_samples += static_cast<uint32_t>(num_samples);
    // A read first: the exchange is a locked write, and a reset is rare.
    if (f->reset_pending.load(std::memory_order_relaxed) && f->reset_pending.exchange(false))
        fullReset(f);
    if (f->passive && !passive) f->count = 0;
    f->passive = passive;
    f->input_rate = vn_resampler_get_input_rate(f->stage);
    *out = nullptr;
    if (f->output_rate == 0 || num_samples <= 0) return false;
    f->view = audiofifo_get_view(f->fifo);
    f->have_view = true;
    *fill = f->view.fill_ms;
    int since = f->view.ms_since_real_input;
    bool stale = since > STALE_INPUT_MS || !audio_resync_fifo_input_connected(f);
    if (stale && f->count > 0) {
        f->have_view = false;
        audiofifo_reset(f->fifo);
        f->count = 0;
        f->resets++;
    }
    if (stale || (f->count == 0 && *fill < WARM_UP_MS)) {
        if (passive) requestProducer(f, AUDIO_REQUEST_SOON | AUDIO_REQUEST_PASSIVE);
        *out = silence(f, sample_type, num_samples);
        return false;
    }
    return true;
}

// A frame of our own to write metadata into. A shared frame (the
// producer's, handed through whole) becomes a view of all its samples with
// metadata of its own: the samples are not copied, and stay read-only.
audioframe* privateFrame(audioframe* frame) {
    if (frame->reference_count.load() == 1) return frame;
    audioframe* view = audioframe_slice(frame, 0, frame->num_samples);
    audioframe_release(frame);
    return view;
}

}  // namespace

audio_resync_fifo* audio_resync_fifo_create(media_block_allocator* allocator,
                                            audioframe_context* afc, uint32_t output_rate,
                                            const char* name) {
    audio_resync_fifo* f = new (std::nothrow) audio_resync_fifo();
    vn_media_assert(f != nullptr, "f!=0");
    f->allocator = allocator ? allocator : media_get_default_block_allocator();
    f->afc = afc;
    snprintf(f->name, sizeof f->name, "%s", name ? name : "");
    f->stage = vn_resampler_create(allocator, afc, output_rate, "resync");
    vn_media_assert(f->stage != nullptr, "f->r!=0");
    setOutputRate(f, output_rate);
    f->fifo = audiofifo_create(allocator, afc, AUDIOFIFO_SIZE_MS, AS_S16, true);
    // Every get writes the frame's time offset: the header it takes is its own.
    audiofifo_set_own_headers(f->fifo, true);
    f->hist = histogram_create(f->allocator, HISTOGRAM_LOW, HISTOGRAM_HIGH, HISTOGRAM_BUCKET);
    clearStats(f);
    f->last_get_us = f->last_status_us = nowUs(f);
    audiofifo_set_lipsync_source(f->fifo, audio_resync_fifo_lipsync_query, f);
    histogram_reset(f->hist);
    audio_connect(vn_resampler_get_output(f->stage), audiofifo_get_input(f->fifo));
    audio_input_connection* ai = vn_resampler_get_input(f->stage);
    vn_media_assert(ai != nullptr, "ai!=0");
    ai->notify_connection = audio_resync_fifo_on_connection;
    ai->user_data = f;
    return f;
}

void audio_resync_fifo_destroy(audio_resync_fifo* f) {
    if (!f) return;
    audio_disconnect(vn_resampler_get_output(f->stage));
    vn_resampler_destroy(f->stage);
    audiofifo_destroy(f->fifo);
    histogram_destroy(f->hist);
    if (f->trace_file) fclose(f->trace_file);
    delete f;
}

void audio_resync_fifo_set_clock(audio_resync_fifo* f, const audio_clock* clock) {
    f->clock = clock;
    audiofifo_set_clock(f->fifo, clock);
    f->last_get_us = f->last_status_us = nowUs(f);
}

audio_input_connection* audio_resync_fifo_get_input(audio_resync_fifo* f) {
    return vn_resampler_get_input(f->stage);
}

audioframe* audio_resync_fifo_get(audio_resync_fifo* f, int sample_type, int num_samples,
                                  bool passive) {
    // Counted without a locked add: a count that two threads' gets race on
    // may miss one, which only moves the next configuration read a get later.
    g_gets.store(g_gets.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    audioframe* early;
    float fill = 0;
    if (!beginGet(f, sample_type, num_samples, passive, &early, &fill)) return early;
    fill = drainAndMeasure(f, fill);
    uint32_t mask;
    float noise_floor = recordHistogram(f, fill, &mask);
    GetNotes notes;
    uint32_t evaluation_mask = f->target_ms >= fill ? 3 : mask;
    if ((f->count & evaluation_mask) == 0) {
        evaluate(f, fill, noise_floor);
        notes.evaluated = true;
    }
    if (fill < f->low_threshold_ms) f->shrink_request = 0;
    if (passive && fill <= 20.0f) {
        requestProducer(f, AUDIO_REQUEST_SOON | AUDIO_REQUEST_PASSIVE);
        return nullptr;
    }
    if (!passive) {
        if (fill <= f->target_ms) {
            // Short all the same (a chance to stretch), but while packets
            // come late the producer is not asked to conceal one.
            const bool hold = nowUs(f) < f->late_hold_until_us;
            notes.starving = requestProducer(
                f, hold ? AUDIO_REQUEST_SOON : AUDIO_REQUEST_SOON | AUDIO_REQUEST_SHORT);
        } else if (fill <= f->target_ms + f->step_ms + 20.0f) {
            requestProducer(f, AUDIO_REQUEST_SOON);
        }
    }
    audioframe* frame =
        audiofifo_get_frame_view(f->fifo, sample_type, f->output_rate, num_samples, &f->view);
    f->have_view = true;
    if (!frame) {
        f->empty_gets++;
        return silence(f, sample_type, num_samples);
    }
    f->empty_gets = 0;
    frame = privateFrame(frame);
    if (!frame) return nullptr;
    followLipSync(f, frame);
    frame->metadata.time_offset = f->time_offset;
    frame->metadata.flags |= AUDIOFRAME_METADATA_TIME_OFFSET;
    notes.chance = findChance(f, noise_floor, notes.starving);
    if (!passive) {
        followExcess(f, fill);
        notes.result =
            adjust(f, notes.chance, fill, static_cast<float>(num_samples) * f->ms_per_sample);
    }
    if (notes.result != 0) f->have_view = false;  // a shrink or stretch moved the oldest
    float gain = f->count < 20 ? static_cast<float>(f->count) * 0.05f : 1.0f;
    traceLine(f, fill, notes);
    if (gain == 1.0f) return frame;  // already ours: no reference round trip
    audioframe* out = audioframe_apply_gain(frame, gain);
    audioframe_release(frame);
    return out;
}

audioframe* audio_resync_fifo_get_samples(audio_resync_fifo* f, int sample_type, int num_samples,
                                          bool passive) {
    audioframe* frame = audio_resync_fifo_get(f, sample_type, num_samples, passive);
    if (frame) {
        audioframe_compute_metadata(frame, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    }
    return frame;
}

audioframe* audio_resync_fifo_get_10ms(audio_resync_fifo* f, int sample_type, bool passive) {
    return audio_resync_fifo_get(f, sample_type, static_cast<int>(f->output_rate / 100), passive);
}

audioframe* audio_resync_fifo_get_20ms(audio_resync_fifo* f, int sample_type, bool passive) {
    return audio_resync_fifo_get(f, sample_type, static_cast<int>(f->output_rate / 50), passive);
}

void audio_resync_fifo_discard_ms(audio_resync_fifo* f, int ms) {
    f->stats.discarded_ms += static_cast<uint32_t>(ms);
    for (int i = 0; i < ms / 10; ++i) {
        audioframe_release(
            audio_resync_fifo_get(f, AS_S16, static_cast<int>(f->output_rate / 100), false));
    }
}

void audio_resync_fifo_reset(audio_resync_fifo* f) {
    if (f) fullReset(f);
}

void audio_resync_fifo_set_rate(audio_resync_fifo* f, uint32_t rate) {
    setOutputRate(f, rate);
}

void audio_resync_fifo_follow_input_rate(audio_resync_fifo* f) {
    if (f->input_rate == f->output_rate) return;
    setOutputRate(f, f->input_rate);
    fullReset(f);
}

void audio_resync_fifo_set_min_delay(audio_resync_fifo* f, float ms) {
    f->min_delay_ms = ms;
}
void audio_resync_fifo_set_updown_interval(audio_resync_fifo* f, uint32_t gets) {
    f->updown_interval = gets;
}
void audio_resync_fifo_set_leveller(audio_resync_fifo* f, bool enabled, float limit) {
    if (f) audiofifo_set_leveller(f->fifo, enabled, limit);
}

float audio_resync_fifo_get_fill_ms(audio_resync_fifo* f) {
    return audiofifo_get_fill_ms(f->fifo);
}
float audio_resync_fifo_get_next_energy(audio_resync_fifo* f) {
    return audiofifo_get_next_energy(f->fifo);
}
float audio_resync_fifo_get_noise_floor(audio_resync_fifo* f) {
    return audiofifo_get_noise_floor(f->fifo);
}
void audio_resync_fifo_get_levels(audio_resync_fifo* f, float* next_energy, float* noise_floor) {
    audiofifo_view view = audiofifo_get_view(f->fifo);
    *next_energy = view.next_energy;
    *noise_floor = view.noise_floor;
}
void audio_resync_fifo_last_levels(audio_resync_fifo* f, float* next_energy, float* noise_floor) {
    if (!f->have_view) {
        audio_resync_fifo_get_levels(f, next_energy, noise_floor);
        return;
    }
    *next_energy = f->view.next_energy;
    *noise_floor = f->view.noise_floor;
}
float audio_resync_fifo_get_nonreal_fraction(audio_resync_fifo* f) {
    return audiofifo_get_nonreal_fraction(f->fifo);
}
float audio_resync_fifo_last_nonreal_fraction(audio_resync_fifo* f) {
    return f->have_view ? f->view.nonreal_fraction : audiofifo_get_nonreal_fraction(f->fifo);
}
uint32_t audio_resync_fifo_get_output_rate(audio_resync_fifo* f) {
    return f->output_rate;
}
bool audio_resync_fifo_input_connected(audio_resync_fifo* f) {
    return audio_input_is_connected(vn_resampler_get_input(f->stage));
}

audio_resync_fifo_state audio_resync_fifo_get_state(audio_resync_fifo* f) {
    audio_resync_fifo_state s = {};
    s.count = f->count;
    s.resets = f->resets;
    s.target_ms = f->target_ms;
    s.bias_ms = f->bias_ms;
    s.left_edge_ms = f->left_edge_ms;
    s.shrink_request = f->shrink_request;
    s.stretch_request = f->stretch_request;
    s.interval_peak_ms = f->stats.interval_peak_ms;
    s.lipsync_error_ms = f->lipsync_error_ms;
    s.time_offset = f->time_offset;
    s.stretches = f->stats.stretches;
    s.shrinks = f->stats.shrinks;
    s.emergency_stretches = f->stats.emergency_stretches;
    s.producer_requests = f->stats.producer_requests;
    s.drained_samples = f->stats.drained_samples;
    return s;
}

int audio_resync_fifo_status(audio_resync_fifo* f, char* buffer, size_t size) {
    if (!f || !buffer || size == 0) return 0;
    resync_stats& s = f->stats;
    if (s.fill_samples > 50) {
        s.average_fill_ms = s.fill_sum / static_cast<float>(s.fill_samples);
        s.last_min = s.fill_min;
        s.last_max = s.fill_max;
        s.fill_min = 2000;
        s.fill_max = 0;
        s.fill_sum = 0;
        s.fill_samples = 0;
    }
    s.fifo = audiofifo_get_stats(f->fifo);
    uint64_t now = nowUs(f);
    uint64_t elapsed = (now - f->last_status_us) | 1;
    f->last_status_us = now;
    const audiofifo_stats& q = s.fifo;
    int used = 0;
    auto append = [&](const char* format, auto... values) {
        used += media_snprintf(buffer + used, size - static_cast<size_t>(used), format, values...);
    };
    append("RFifo B=%d v %.1f f %.1f SR %u->%u tsa %d c %u rst %u ", f->passive ? 1 : 0,
           -s.eval_level, -s.eval_noise_floor, vn_resampler_get_input_rate(f->stage) / 1000,
           f->output_rate / 1000, audiofifo_ms_since_input(f->fifo), f->count, f->resets);
    append("H %d->%d->%d m/a/m %d->%d->%d th %d->%d->%d C %.3f (%u %u %u %u) ",
           static_cast<int>(f->left_edge_ms), static_cast<int>(s.hist_delay_10),
           static_cast<int>(s.hist_delay_90), static_cast<int>(s.last_min),
           static_cast<int>(s.average_fill_ms), static_cast<int>(s.last_max),
           static_cast<int>(f->target_ms), static_cast<int>(f->low_threshold_ms),
           static_cast<int>(f->high_threshold_ms), audiofifo_get_nonreal_fraction(f->fifo),
           q.frames_received, q.nonreal_frames_received, q.shrinks, q.stretches);
    append("Gd %.1f jt %.1f lng %.1f ", s.interval_mean_ms, s.interval_jitter_ms,
           s.interval_peak_ms);
    append("up %d dn %d fl %d br %d aj %d wu %d wd %d ", s.stretches, s.shrinks,
           s.producer_requests, s.emergency_stretches, s.chances, s.stretch_request_calls,
           s.shrink_request_calls);
    append(" i/o %u:%u ov %u un %d ofl %d mg %d ", q.input_samples, q.output_samples,
           q.overflow_samples, q.underflow_samples, s.drained_samples, s.discarded_ms);
    append("LS %3d %u ", static_cast<int>(f->lipsync_error_ms), s.lipsync_frames);
    append("E %d->%d ", static_cast<int>(s.lipsync_error_min),
           static_cast<int>(s.lipsync_error_max));
    // A restarted FIFO counts its input from 0 again.
    const uint32_t input = q.input_samples >= f->last_input_count
                               ? q.input_samples - f->last_input_count
                               : q.input_samples;
    append("r %d or %d ", perSecond(input, elapsed), perSecond(f->requested_samples, elapsed));
    f->last_input_count = q.input_samples;
    f->requested_samples = 0;
    s.calls = s.chances = s.stretch_request_calls = s.shrink_request_calls = 0;
    s.lipsync_error_min = 2000;
    s.lipsync_error_max = -2000;
    return used;
}

void audio_resync_fifo_reset_stats(audio_resync_fifo* f) {
    clearStats(f);
}

void audio_resync_fifo_on_connection(void* fifo, int connected, int phase) {
    if (connected && phase) static_cast<audio_resync_fifo*>(fifo)->reset_pending = true;
}

bool audio_resync_fifo_lipsync_query(void* fifo, audio_playout_timing* timing) {
    audio_resync_fifo* f = static_cast<audio_resync_fifo*>(fifo);
    VnStdLock hold(f->lock);
    timing->ntp_time = f->mapping_ntp;
    timing->rtp_timestamp = f->mapping_rtp_timestamp;
    timing->rtp_clock_rate = f->mapping_rtp_clock_rate;
    timing->words[0] = timing->words[1] = 0;
    return f->mapping_rtp_clock_rate != 0;
}
