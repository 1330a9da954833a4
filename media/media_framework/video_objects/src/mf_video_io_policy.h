// The video_io object's arithmetic, apart from its threads: the output
// aspect it crops every consumer's frame to, the bit rates its consumers ask
// for, and the camera frame-rate measurement with the media diagnostics it
// raises. Pure: any thread.
#pragma once

#include <cstdint>
#include <vector>

struct video_backchannel;

struct mf_video_io_size {
    uint32_t width;
    uint32_t height;
};

// The size, of the camera's own and the candidates within 0.1 of its aspect
// ratio and no larger, that costs least for the bit rate and the free CPU; a
// candidate must cost strictly less to replace the one before. costed (when
// given) receives the candidates costed besides the camera size.
mf_video_io_size mf_video_io_choose_aspect(uint32_t width, uint32_t height,
                                           uint32_t target_bit_rate, float cpu_available,
                                           std::vector<mf_video_io_size>* costed);

// Running minima of the consumers' bit rates, in the order asked: a minimum
// of 0 takes the next value given.
struct mf_video_io_rates {
    uint32_t bit_rate = 0;
    uint32_t second_bit_rate = 0;
};
void mf_video_io_rates_add(mf_video_io_rates* rates, const video_backchannel& asked);
// The target (1,000,000 when no consumer gave one) and the rate the camera
// is chosen for (the larger of the target and the second minimum).
struct mf_video_io_targets {
    uint32_t target_bit_rate;
    uint32_t camera_bit_rate;
};
mf_video_io_targets mf_video_io_rates_result(const mf_video_io_rates& rates);

// One media diagnostics setting: level, value, duration.
struct mf_video_io_condition {
    uint32_t level;
    uint32_t value;
    uint32_t duration_ms;
};

// The frame-rate counters kept between measurements.
struct mf_video_io_rate_counts {
    uint32_t low_rate = 0;   // measurements with 0 < rate < 10 in a row
    uint32_t zero_rate = 0;  // measurements without frames, unmuted, in a row
};
struct mf_video_io_measurement {
    float frame_rate;
    mf_video_io_condition muted;    // kind 30
    mf_video_io_condition low_fps;  // kind 31
};
// One measurement over elapsed ticks (90 kHz, above 0): updates the counts
// and gives the two conditions.
mf_video_io_measurement mf_video_io_measure(uint32_t frames, uint64_t elapsed, bool camera_present,
                                            bool muted, mf_video_io_rate_counts* counts);
// The reselection is forced on the 5th, 13th, 21st ... second without frames.
bool mf_video_io_stuck(uint32_t zero_rate_count);
// Kind 40 for the free CPU.
mf_video_io_condition mf_video_io_cpu_condition(float cpu_available);
