// Four pixels at a time with SSE2 integer instructions, included by the
// SSE2 file and by the SSSE3 one (built for that processor), which forms
// the pair sums with a horizontal add instead of a pack and a multiply-add.
// Both give the plain path's bytes.
#pragma once

#include <emmintrin.h>
#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "apps/tavrinshare/src/grab_convert_rows.h"

namespace {

// Sums of neighbouring 32-bit lanes of a and b: [a0+a1, a2+a3, b0+b1, b2+b3].
// Both halves of every sum fit in 16 bits.
template <bool Ssse3>
__m128i pairSums(__m128i a, __m128i b) {
#ifdef __SSSE3__
    if constexpr (Ssse3) return _mm_hadd_epi32(a, b);
#else
    static_assert(!Ssse3, "the SSSE3 path is built for SSSE3 only");
#endif
    return _mm_madd_epi16(_mm_packs_epi32(a, b), _mm_set1_epi16(1));
}

template <bool Ssse3>
__m128i lumaOfFour(__m128i px) {
    const __m128i w = _mm_setr_epi16(8, 78, 23, 0, 8, 78, 23, 0);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, _mm_setzero_si128()), w);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, _mm_setzero_si128()), w);
    __m128i sum = pairSums<Ssse3>(lo, hi);
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(2112)), 7);
}

// The two chroma samples of four averaged pixels with weights w: 32-bit
// lanes 0 and 1.
template <bool Ssse3>
__m128i chromaOfFour(__m128i avg, __m128i w) {
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(avg, _mm_setzero_si128()), w);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(avg, _mm_setzero_si128()), w);
    __m128i per_pixel = pairSums<Ssse3>(lo, hi);
    __m128i pair = pairSums<Ssse3>(per_pixel, per_pixel);
    return _mm_srai_epi32(_mm_add_epi32(pair, _mm_set1_epi32(65792)), 9);
}

void store4(uint8_t* to, __m128i lanes32) {
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lanes32, lanes32), _mm_setzero_si128());
    uint32_t word = (uint32_t)_mm_cvtsi128_si32(bytes);
    std::memcpy(to, &word, 4);
}

void store2(uint8_t* to, __m128i lanes32) {
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lanes32, lanes32), _mm_setzero_si128());
    uint16_t pair = (uint16_t)_mm_cvtsi128_si32(bytes);
    std::memcpy(to, &pair, 2);
}

template <bool Ssse3>
void convertSimd(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u,
                 uint8_t* v, int width) {
    const __m128i wu = _mm_setr_epi16(112, -83, -25, 0, 112, -83, -25, 0);
    const __m128i wv = _mm_setr_epi16(-9, -101, 112, 0, -9, -101, 112, 0);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * x));
        __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * x));
        store4(ya + x, lumaOfFour<Ssse3>(ra));
        if (yb) store4(yb + x, lumaOfFour<Ssse3>(rb));
        __m128i avg = _mm_avg_epu8(ra, rb);
        store2(u + x / 2, chromaOfFour<Ssse3>(avg, wu));
        store2(v + x / 2, chromaOfFour<Ssse3>(avg, wv));
    }
    // Fewer than four pixels left: never read past the picture's row.
    grab_convert_rows_plain(a, b, ya, yb, u, v, x, width);
}

}  // namespace
