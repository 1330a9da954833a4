// The H.264 luma six-tap filter's second pass in SSE2, shared by the
// decoder's motion compensation and the encoder's half-sample window.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

// The centre (j) sample of eight positions from the six unrounded first-pass
// sums around it (rows or columns m[0] .. m[5], 16-bit lanes within
// -2550..10710): (m0 - 5 m1 + 20 m2 + 20 m3 - 5 m4 + m5 + 512) >> 10, in
// 32-bit pairs, clipped to bytes; the eight bytes are in the low half (and
// repeated in the high half).
inline __m128i h264_sixtap_centre_sse2(const __m128i m[6]) {
    const __m128i one = _mm_set1_epi16(1), minus5 = _mm_set1_epi16(-5);
    const __m128i twenty = _mm_set1_epi16(20), round = _mm_set1_epi32(512);
    __m128i lo =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m[0], m[5]), one),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(m[1], m[4]), minus5)),
                      _mm_madd_epi16(_mm_unpacklo_epi16(m[2], m[3]), twenty));
    __m128i hi =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m[0], m[5]), one),
                                    _mm_madd_epi16(_mm_unpackhi_epi16(m[1], m[4]), minus5)),
                      _mm_madd_epi16(_mm_unpackhi_epi16(m[2], m[3]), twenty));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
    const __m128i words = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(words, words);
}
#endif
