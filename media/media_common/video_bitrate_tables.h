// Resolution and bit-rate tables of the video pipeline: the minimum bit rate
// a resolution needs, the resolution a bit rate can carry, a per-level table
// and the cost used to pick the best resolution. Pure functions.
#pragma once

#include <cstdint>

uint32_t video_bitrate_for_pixels(uint32_t width, uint32_t height);
uint32_t video_bitrate_for_pixel_rate(float pixels_per_second);
// The per-level table, index clamped to 0..7.
uint32_t video_bitrate_table_key(int index);
uint32_t video_bitrate_table_value(int index);
float video_bitrate_estimate(uint32_t width, uint32_t height, float frame_rate);
// Scales width and height down to what bitrate carries.
void video_resolution_fit_bitrate(uint32_t* width, uint32_t* height, uint32_t bitrate);
// Lower is better.
float video_resolution_cost(uint32_t width, uint32_t height, uint32_t bitrate, uint32_t available,
                            float frame_rate, uint32_t required_bitrate, uint32_t wanted_rate);
