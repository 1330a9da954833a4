// Row kernels of the colour conversions. Each kernel has a plain form and,
// where the processor allows, a vector form that gives the same bytes; the
// conversions use colourspace_rows_active(). Rows of any width (odd ones
// too); kernels write exactly width pixels (chroma: (width + 1) / 2 samples)
// and read at most one pixel past the width of a row. Pure functions, any
// thread.
#pragma once

#include <cstdint>

struct colourspace_row_ops {
    // One row of 4:2:0 or 4:2:2 samples (chroma sample x / 2 for pixel x) to
    // RGB32 words, with the floating-point formula of colourspace.h.
    void (*yuv_to_rgb32)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                         int width);
    // Two rows that share their chroma rows (4:2:0): as two calls of the above.
    void (*yuv420_to_rgb32_pair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                 const uint8_t* v, uint32_t* out0, uint32_t* out1, int width);
    // Two rows of RGB32 to two luma rows and one row each of U and V.
    void (*rgb32_to_yuv420)(const uint32_t* in0, const uint32_t* in1, uint8_t* y0, uint8_t* y1,
                            uint8_t* u, uint8_t* v, int width);
    // Interleaved pairs to two planes (first byte of each pair to a).
    void (*deinterleave)(const uint8_t* pairs, uint8_t* a, uint8_t* b, int count);
    // Two planes to interleaved pairs (a first).
    void (*interleave)(const uint8_t* a, const uint8_t* b, uint8_t* pairs, int count);
    // Swaps the two bytes of every pair.
    void (*swap_pairs)(const uint8_t* in, uint8_t* out, int count);
};

const colourspace_row_ops* colourspace_rows_plain();
// The widest vector forms this processor runs (SSE2 for the floating-point
// kernel, SSSE3 for the others, AVX2 and AVX-512 where present); entries it cannot run are the
// plain forms.
const colourspace_row_ops* colourspace_rows_vector();
// Every vector table this processor runs (128-bit forms, then 256-bit and
// 512-bit ones), for the tests that hold each against the plain forms.
// Answers the count.
int colourspace_rows_vector_forms(const colourspace_row_ops** forms, int capacity);
// What the conversions use: the vector forms unless turned off.
const colourspace_row_ops* colourspace_rows_active();
// For tests and benchmarks: the plain forms everywhere (false) or not.
void colourspace_rows_use_vector(bool on);
