/*
 * Chooses the output size that costs least, merges the consumers' bit rates and turns frame counts
 * and free CPU into diagnostics conditions. Nothing is kept here between calls: the caller owns
 * the minima and the counters in a row and passes them in again. mf_video_io_rates_add has to run
 * for each consumer before mf_video_io_rates_result reads the minima.
 */
#include "media/media_framework/video_objects/src/mf_video_io_policy.h"

#include <cmath>

#include "media/media_common/video_bitrate_tables.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"

namespace video_io_policy {

// Ascending by pixel count, so when two candidates cost the same the smaller one, tried first,
// stays.
const mf_video_io_size candidates[] = {{352, 240}, {512, 288},  {640, 360},
                                       {848, 480}, {1024, 576}, {1280, 720}};

// Each size is costed at 30 frames per second, whatever the camera delivers, so the costs can be
// compared with each other.
float aspect_cost(uint32_t width, uint32_t height, uint32_t target_bit_rate,
                  uint32_t cpu_available) {
    return video_resolution_cost(width, height, target_bit_rate, cpu_available, 30.0f,
                                 video_bitrate_for_pixels(width, height),
                                 static_cast<uint32_t>(video_bitrate_estimate(width, height, 30)));
}

}  // namespace video_io_policy

mf_video_io_size mf_video_io_choose_aspect(uint32_t width, uint32_t height,
                                           uint32_t target_bit_rate, float cpu_available,
                                           std::vector<mf_video_io_size>* costed) {
    mf_video_io_size chosen{width, height};
    if (width == 0 || height == 0) return chosen;
    // A negative float has no defined conversion to unsigned, so anything not above 0 counts as no
    // free CPU.
    const uint32_t cpu = cpu_available > 0 ? static_cast<uint32_t>(cpu_available) : 0;
    float best = video_io_policy::aspect_cost(width, height, target_bit_rate, cpu);
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    for (const mf_video_io_size& c : video_io_policy::candidates) {
        if (static_cast<uint64_t>(c.width) * c.height > pixels) continue;
        const double candidate_ratio = static_cast<double>(c.width) / static_cast<double>(c.height);
        // A 640x480 camera (1.333) keeps its size: 352x240 is 1.467, already 0.133 away, and the
        // wider candidates are further off.
        if (std::fabs(candidate_ratio - ratio) > 0.1) continue;
        if (costed) costed->push_back(c);
        const float cost = video_io_policy::aspect_cost(c.width, c.height, target_bit_rate, cpu);
        if (cost < best) {
            best = cost;
            chosen = c;
        }
    }
    return chosen;
}

void mf_video_io_rates_add(mf_video_io_rates* rates, const video_backchannel& asked) {
    auto take = [](uint32_t* minimum, uint32_t value) {
        if (*minimum == 0 || value < *minimum) *minimum = value;
    };
    if (asked.bit_rate_given) take(&rates->bit_rate, asked.bit_rate);
    if (asked.second_bit_rate_given) take(&rates->second_bit_rate, asked.second_bit_rate);
}

mf_video_io_targets mf_video_io_rates_result(const mf_video_io_rates& rates) {
    mf_video_io_targets t{};
    t.target_bit_rate = rates.bit_rate != 0 ? rates.bit_rate : 1000000;
    // Minima of 300000 and 800000 give a target of 300000 and a camera rate of 800000.
    t.camera_bit_rate =
        rates.second_bit_rate > t.target_bit_rate ? rates.second_bit_rate : t.target_bit_rate;
    return t;
}

mf_video_io_measurement mf_video_io_measure(uint32_t frames, uint64_t elapsed, bool camera_present,
                                            bool muted, mf_video_io_rate_counts* counts) {
    mf_video_io_measurement m{};
    // 45 frames in 135000 ticks are 30 frames per second.
    m.frame_rate = elapsed ? static_cast<float>(static_cast<double>(frames) * 90000.0 /
                                                static_cast<double>(elapsed))
                           : 0.0f;
    if (m.frame_rate > 0 && m.frame_rate < 10)
        ++counts->low_rate;
    else
        counts->low_rate = 0;
    // Muting restarts this count, since no frames are expected then; a rate of exactly 0 restarts
    // the low count above.
    if (m.frame_rate == 0 && !muted)
        ++counts->zero_rate;
    else
        counts->zero_rate = 0;
    const uint32_t fps = static_cast<uint32_t>(m.frame_rate);
    if (!camera_present) {
        m.muted = {0, 0, 500};
        m.low_fps = {0, 0, 10000};
    } else if (muted) {
        m.muted = {1, 0, 10000};
        m.low_fps = {0, 0, 500};
    } else {
        m.muted = {0, 0, 500};
        // The count was raised above, so level 2 starts with the fourth low measurement in a row.
        m.low_fps = {counts->low_rate < 4 ? 0u : 2u, fps, 10000};
    }
    return m;
}

bool mf_video_io_stuck(uint32_t zero_rate_count) {
    return zero_rate_count % 8 == 5;
}

mf_video_io_condition mf_video_io_cpu_condition(float cpu_available) {
    const uint32_t value = cpu_available > 0 ? static_cast<uint32_t>(cpu_available) : 0;
    return {cpu_available < 1000 ? 2u : 0u, value, 500};
}
