/*
 * Turns the composer's usage reports into a desired bandwidth, and that into a bit-rate limit and
 * a text report. mf_video_compose_bandwidth_take is the one writer of the shared record here; the
 * other functions only read it. A report must therefore be taken before the limit or the text can
 * reflect it.
 */
#include "media/media_framework/video_objects/src/mf_video_compose_bandwidth.h"

#include <algorithm>

#include "common/text_utils/vn_printf.h"
#include "media/media_common/video_bitrate_tables.h"

namespace {
constexpr uint32_t unlimited_bit_rate = 20000000;
constexpr uint32_t floor_after_pixels = 128000;
constexpr uint32_t floor_before_pixels = 1000000;
}  // namespace

bool mf_video_compose_bandwidth_take(mf_video_compose_bandwidth* state, bool valid,
                                     float pixels_per_second, uint32_t consumers) {
    if (!valid) {
        state->pixels_per_second = 0;
        state->desired_bandwidth = 0;
    } else if (pixels_per_second != state->pixels_per_second) {
        state->pixels_per_second = pixels_per_second;
        state->desired_bandwidth = video_bitrate_for_pixel_rate(pixels_per_second);
        // Never cleared here, so a later invalid report does not bring back the higher floor.
        if (pixels_per_second != 0) state->pixel_rate_seen = true;
    }
    const bool changed = consumers != state->consumers;
    state->consumers = consumers;
    return changed;
}

mf_video_compose_limit mf_video_compose_bandwidth_limit(const mf_video_compose_bandwidth* state,
                                                        bool valid) {
    uint32_t limit = state->manual_limit_on ? state->manual_bit_rate : unlimited_bit_rate;
    if (state->automatic_limit_on && valid) {
        // 32-bit product as the settings are sized: factor <= 256 keeps it in range
        // for every desired bandwidth of the pixel-rate table.
        const uint32_t automatic = (state->automatic_factor * state->desired_bandwidth) >> 7;
        limit = std::min(limit, automatic);
        // The floor also lifts a low manual limit. A desired 100000 at factor 80 gives 62500,
        // raised to 128000; before any pixel rate, 0 becomes 1000000.
        if (limit < floor_after_pixels)
            limit = state->pixel_rate_seen ? floor_after_pixels : floor_before_pixels;
    }
    return {state->manual_limit_on || state->automatic_limit_on, limit};
}

void mf_video_compose_usage_text(const mf_video_compose_bandwidth* state, char* buffer,
                                 uint32_t size) {
    // The rate is clamped first because converting a float outside the uint32_t range is
    // undefined.
    int used = vn_snprintf(
        buffer, size, "ComposeUsageReport\nDesiredBandwidth %u\nPixelsPerSecond %u\n",
        state->desired_bandwidth,
        static_cast<uint32_t>(std::min(std::max(0.0f, state->pixels_per_second), 4294967040.0f)));
    if (state->consumers != 0 && used >= 0 && static_cast<uint32_t>(used) < size)
        vn_snprintf(buffer + used, size - used, "NumberOfConsumers %u\n", state->consumers);
}
