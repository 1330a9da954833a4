/*
 * Collects delay samples into time windows and, as each window closes, compares its minimum with a
 * target to decide whether to raise, lower, hold or reset. The update call does all the deciding
 * and leaves the result in the caller's struct; the text functions show the last closed window and
 * the running counters. Initialisation must come first, since the update relies on zeroed counters
 * and on the limits set there.
 */
#include "media/media_common/video_jitter_buffer.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "media/media_common/media_time.h"

namespace {

// Caps a formatter's result at what fits before the terminator: n 30 with size 16 gives 15.
int clamp_written(int n, size_t size) {
    if (size == 0 || n < 0) {
        return 0;
    }
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1;
}

}  // namespace

void video_jitter_buffer_init(video_jitter_buffer* j, float underrun_threshold, float floor) {
    memset(j, 0, sizeof(*j));
    j->underrun_threshold = underrun_threshold;
    j->floor = floor;
    j->max_delay = 1000;
    j->last_decision_us = media_time_us();
}

void video_jitter_buffer_set_min_delay(video_jitter_buffer* j, float ms) {
    j->min_delay = ms;
}

void video_jitter_buffer_set_max_delay(video_jitter_buffer* j, float ms) {
    j->max_delay = ms;
}

void video_jitter_buffer_update(video_jitter_buffer* j, float sample, float elapsed, float drift,
                                bool use_depth) {
    j->window_time += elapsed;
    j->total_time += elapsed;
    if (j->window_samples == 0 && j->decisions == 0) {
        // The very first window starts from its first sample, not from zero.
        j->window_min = sample;
        j->window_max = sample;
    }
    j->window_samples++;
    if (sample < j->underrun_threshold) {
        j->underruns++;
    }
    j->window_sum += sample;
    if (sample < j->window_min) {
        j->window_min = sample;
    }
    if (sample > j->window_max) {
        j->window_max = sample;
    }

    float w = 750;
    // Later tests override earlier ones. With low samples and little drift, elapsed 33 closes a
    // window at the 12th sample, 396 against 375; with elapsed 16 the 20th sample comes at 320, so
    // the limit becomes 750.
    if (j->window_samples < 20 || sample > 250) {
        w = 375;
    }
    if (drift > 50 || drift < -50) {
        w = 250;
    }
    // A sample at or above max_delay closes the window at once.
    if (j->window_time < w && sample < j->max_delay) {
        return;
    }

    j->last_decision_us = media_time_us();
    j->decisions++;
    float l = use_depth ? sample + drift : j->min_delay;
    if (l < j->floor) {
        l = j->floor;
    }
    // Applied last, so the upper limit wins if floor exceeds max_delay.
    if (l > j->max_delay) {
        l = j->max_delay;
    }
    float m = j->window_min;
    bool bad = m < -400 || j->window_max > j->max_delay;
    if (bad) {
        j->bad_windows++;
    }
    // The first two windows and bad ones never steer; they can only ask for a reset, and otherwise
    // leave the state as it was.
    if (j->decisions >= 3 && !bad) {
        // Half-width of the dead band: a threshold of 50 gives 40, so with l at 100 a minimum
        // above 140 lowers and one below 60 raises.
        float h = 0.8f * j->underrun_threshold;
        int next = VJB_STEADY;
        if (m > l + h) {
            next = VJB_LOWER;
        } else if (m < l - h) {
            next = VJB_RAISE;
        }
        if (next == VJB_STEADY) {
            j->state = VJB_STEADY;
            j->state_count = 0;
        } else {
            // Counts consecutive windows with the same verdict; a change of state starts again at
            // 1.
            j->state_count = j->state == next ? j->state_count + 1 : 1;
            j->state = next;
            if (next == VJB_LOWER) {
                j->lower_count++;
            } else {
                j->raise_count++;
            }
        }
    } else if (m > 2 * j->floor || m < 0) {
        j->state = VJB_RESET;
        j->new_target = l;
        j->state_count = 100;
    }
    j->last_min = j->window_min;
    j->last_max = j->window_max;
    j->last_avg = j->window_sum / static_cast<float>(j->window_samples);
    j->last_target = j->min_delay;
    // The closing sample also seeds the next window's extremes, though not its sum or count.
    j->window_min = sample;
    j->window_max = sample;
    j->window_sum = 0;
    j->window_samples = 0;
    j->window_time = 0;
}

int video_jitter_buffer_print(const video_jitter_buffer* j, char* buffer, size_t size) {
    int n =
        vn_snprintf(buffer, size, "VJB: %d->%d->%d BA %d\n", static_cast<int>(j->last_min),
                    static_cast<int>(j->last_avg), static_cast<int>(j->last_max), j->bad_windows);
    return clamp_written(n, size);
}

int video_jitter_buffer_report(video_jitter_buffer* j, char* buffer, size_t size, bool clear) {
    // Returns before the clear step, so the counters survive a call that could not report them.
    if (!buffer || size == 0) {
        return 0;
    }
    size_t pos = 0;
    // Each advance is less than size - pos, so a byte is left for the terminator and the
    // subtraction cannot wrap.
    auto add = [&](int n) { pos += static_cast<size_t>(clamp_written(n, size - pos)); };
    add(vn_snprintf(buffer + pos, size - pos, "AvgDelay %d\n", static_cast<int>(j->last_avg)));
    if (j->last_min < 20 || j->last_max > 100) {
        add(vn_snprintf(buffer + pos, size - pos, "MinDelay %d\nMaxDelay %d\n",
                        static_cast<int>(j->last_min), static_cast<int>(j->last_max)));
    }
    if (j->underruns) {
        add(vn_snprintf(buffer + pos, size - pos, "Underruns %d\n",
                        static_cast<int>(j->underruns)));
    }
    if (j->raise_count + j->lower_count > 4) {
        add(vn_snprintf(buffer + pos, size - pos, "DelayAdjust up %d down %d\n",
                        static_cast<int>(j->raise_count), static_cast<int>(j->lower_count)));
    }
    if (clear) {
        j->raise_count = 0;
        j->lower_count = 0;
        j->underruns = 0;
    }
    return static_cast<int>(pos);
}
