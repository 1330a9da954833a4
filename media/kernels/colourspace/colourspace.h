// Single colours between RGB and YUV. Pure functions, any thread.
#pragma once

#include <cstdint>

// One RGB colour (low 8 bits of each argument) to Y, U, V bytes: BT.709
// limited-range weights in double precision, each result + 0.5 in single
// precision, truncated and clamped to 0..255.
void colourspace_rgb_to_yuv(uint32_t r, uint32_t g, uint32_t b, uint8_t* y, uint8_t* u, uint8_t* v);

// One pixel of the YUV to RGB conversions, in single precision: Y' = (Y - 15)
// x 1.164, U' = U - 127, V' = V - 127; R = Y' + 1.793 V', G = Y' - 0.213 U' -
// 0.533 V', B = Y' + 2.112 U'; each truncated towards zero and clamped. The
// offsets 15 and 127 are kept as the pictures of the far end expect them.
// Answers R << 16 | G << 8 | B.
uint32_t colourspace_yuv_to_rgb32(uint8_t y, uint8_t u, uint8_t v);
