// Jitter-buffer statistics of the surface retiming FIFO: fed samples of the
// FIFO depth, it decides when the depth should be reset, lowered or raised,
// and prints short reports. A record embedded in its user; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    VJB_STEADY = 0,
    VJB_RESET = 1,  // go to new_target
    VJB_LOWER = 2,
    VJB_RAISE = 3,
};

struct video_jitter_buffer {
    float underrun_threshold;
    float floor;
    float min_delay;
    float max_delay;
    int state;
    int state_count;
    float new_target;
    // current window
    float window_time;
    int window_samples;
    float window_sum;
    float window_min;
    float window_max;
    int decisions;
    int bad_windows;
    uint64_t last_decision_us;
    uint16_t raise_count;
    uint16_t lower_count;
    uint16_t underruns;
    float last_target;
    float total_time;
    float last_min;
    float last_max;
    float last_avg;
};

void video_jitter_buffer_init(video_jitter_buffer* j, float underrun_threshold, float floor);
void video_jitter_buffer_set_min_delay(video_jitter_buffer* j, float ms);
void video_jitter_buffer_set_max_delay(video_jitter_buffer* j, float ms);
// sample: current depth in ms; elapsed: ms since the previous sample.
void video_jitter_buffer_update(video_jitter_buffer* j, float sample, float elapsed, float drift,
                                bool use_depth);
int video_jitter_buffer_print(const video_jitter_buffer* j, char* buffer, size_t size);
int video_jitter_buffer_report(video_jitter_buffer* j, char* buffer, size_t size, bool clear);
