// Sums of absolute differences of 16x16 and 8x8 luma blocks, as the motion
// search, the mode decision and the dead-zone tests measure them. No state;
// any thread.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include "media/video/h264/h264_sad.h"
#endif

namespace H264Enc {

#if defined(__SSE2__)
// A whole row of 16 (or two rows of 8) samples per step.
inline uint32_t sad16(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * a_stride));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * b_stride));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
}

inline uint32_t sad8(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        __m128i x = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * a_stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + (r + 1) * a_stride)));
        __m128i y = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * b_stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + (r + 1) * b_stride)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
}
#else
inline uint32_t sad8(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    return static_cast<uint32_t>(h264_sad_8x8(a, a_stride, b, b_stride));
}

inline uint32_t sad16(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    uint32_t sum = 0;
    for (int q = 0; q < 4; ++q) {
        int off_x = 8 * (q & 1), off_y = 8 * (q >> 1);
        sum += sad8(a + off_y * a_stride + off_x, a_stride, b + off_y * b_stride + off_x, b_stride);
    }
    return sum;
}
#endif

}  // namespace H264Enc
