/*
 * Maps picture sizes and pixel rates to bitrates through fixed steps, and works the other way by
 * shrinking a size until its step fits a given bitrate. No state is kept between calls. The
 * fitting relies on the resolution rows and the pixel thresholds agreeing, so they have to change
 * together.
 */
#include "media/media_common/video_bitrate_tables.h"

#include <cmath>

namespace {

struct LevelRow {
    uint32_t key;
    uint32_t bitrate;
};
const LevelRow LEVELS[8] = {{0, 0},           {270000, 4000000}, {135000, 2000000},
                            {69120, 1500000}, {47700, 1200000},  {27000, 1000000},
                            {17280, 750000},  {0, 128}};

struct ResolutionRow {
    uint32_t width;
    uint32_t height;
    uint32_t bitrate;
};
const ResolutionRow RESOLUTIONS[7] = {
    {352, 288, 250000},   {640, 360, 400000},    {864, 488, 550000},     {1024, 576, 750000},
    {1280, 720, 1400000}, {1920, 1088, 2200000}, {3840, 2160, 10000000},
};

const uint64_t UHD_PIXELS = 8294400;

// Out-of-range indices read the nearest end row: -3 gives row 0 and 12 gives row 7.
int clamp_level(int index) {
    return index < 0 ? 0 : (index > 7 ? 7 : index);
}

}  // namespace

uint32_t video_bitrate_for_pixels(uint32_t width, uint32_t height) {
    uint64_t p = static_cast<uint64_t>(width) * height;
    // A size must exceed a bound to earn its step: exactly 1280x720 is 921600 pixels and still
    // gives 750000.
    if (p > 8294400) return 10000000;
    if (p > 2088960) return 2200000;
    if (p > 921600) return 1400000;
    if (p > 589824) return 750000;
    if (p > 421632) return 550000;
    if (p >= 230401) return 400000;
    if (p >= 101377) return 250000;
    return 0;
}

uint32_t video_bitrate_for_pixel_rate(float r) {
    // The bounds from 3041280 up are the first five RESOLUTIONS sizes times 30. A rate on a bound
    // takes the higher step, so 27648000 gives 2000000.
    if (r < 122880) return 50000;
    if (r < 760320) return 100000;
    if (r < 3041280) return 250000;
    if (r < 6912000) return 400000;
    if (r < 12648960) return 600000;
    if (r < 17694720) return 800000;
    if (r < 27648000) return 1400000;
    return 2000000;
}

uint32_t video_bitrate_table_key(int index) {
    return LEVELS[clamp_level(index)].key;
}

uint32_t video_bitrate_table_value(int index) {
    return LEVELS[clamp_level(index)].bitrate;
}

float video_bitrate_estimate(uint32_t width, uint32_t height, float frame_rate) {
    return static_cast<float>(width) * static_cast<float>(height) * 0.00625f * frame_rate / 30.0f;
}

void video_resolution_fit_bitrate(uint32_t* width, uint32_t* height, uint32_t b) {
    if (video_bitrate_for_pixels(*width, *height) <= b) {
        return;
    }
    int row = 0;
    // Each bound is what video_bitrate_for_pixels returns for the row chosen: above 750000 the row
    // is 1280x720, which costs 750000.
    if (b > 2200000)
        row = 6;
    else if (b > 1400000)
        row = 5;
    else if (b > 750000)
        row = 4;
    else if (b > 550000)
        row = 3;
    else if (b > 400000)
        row = 2;
    else if (b > 250000)
        row = 1;
    uint64_t pixels = static_cast<uint64_t>(*width) * *height;
    if (pixels == 0) {
        return;
    }
    float row_pixels =
        static_cast<float>(RESOLUTIONS[row].width) * static_cast<float>(RESOLUTIONS[row].height);
    float ratio = row_pixels / static_cast<float>(pixels);
    // Square root because both sides are scaled by a ratio of areas. For 1920x1080 and b 1000000,
    // 921600 / 2073600 gives a scale of about 0.667, so roughly 1280x720.
    float s = std::sqrt(ratio < 1.0f ? ratio : 1.0f);
    *width = static_cast<uint32_t>(static_cast<float>(*width) * s);
    *height = static_cast<uint32_t>(static_cast<float>(*height) * s);
}

float video_resolution_cost(uint32_t w, uint32_t h, uint32_t b, uint32_t a, float r, uint32_t b0,
                            uint32_t a0) {
    uint64_t pixels = static_cast<uint64_t>(w) * h;
    float cost = pixels > UHD_PIXELS ? 0.0f : static_cast<float>(UHD_PIXELS - pixels);
    // The shortfall counts relative to the goal: b at half of b0 adds 2500000.
    if (b < b0) {
        cost += static_cast<float>(b0 - b) * 5000000.0f / static_cast<float>(b0);
    }
    // a0 applies at a rate of 30 and is scaled by r, with 0 meaning unscaled: a0 100 and r 15 make
    // a1 50.
    float a1 = (r != 0 && r != 30) ? static_cast<float>(a0) * r / 30.0f : static_cast<float>(a0);
    if (static_cast<float>(a) < a1) {
        cost += (a1 - static_cast<float>(a)) * 5000000.0f / a1;
    }
    return cost;
}
