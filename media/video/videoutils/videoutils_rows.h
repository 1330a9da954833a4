// Row kernels of the blends. Each has a plain form and a vector form (SSE2,
// 16 samples a step) giving the same bytes; the operations use
// videoutils_rows_active(). p is a destination sample, s a source sample.
// Pure functions, any thread.
#pragma once

#include <cstdint>

struct videoutils_row_ops {
    // p = (s a + (255 - a) p + 128) >> 8, a per sample.
    void (*blend_alpha)(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int count);
    // w = constant alpha >> 1: p = (p (127 - w) + s w + 64) >> 7.
    void (*cross_fade)(uint8_t* dst, const uint8_t* src, int weight, int count);
    // w = constant alpha >> 1: p = (k w + (127 - w) p + 64) >> 7, k alternating
    // k[0], k[1] from the first sample.
    void (*blend_constant)(uint8_t* dst, const uint8_t* k, int weight, int count);
    // p = (k m + (255 - m) p + 128) >> 8, m per sample, k alternating as above.
    void (*blend_mask)(uint8_t* dst, const uint8_t* k, const uint8_t* mask, int count);
};

const videoutils_row_ops* videoutils_rows_plain();
const videoutils_row_ops* videoutils_rows_vector();
const videoutils_row_ops* videoutils_rows_active();
void videoutils_rows_use_vector(bool on);
