// SIMD forms of slot 0 (SSE2 inverse transform) and slot 7 (SSSE3
// quantisation). Both wrap and saturate exactly where the plain forms do.
#include <immintrin.h>

#include <algorithm>

#include "media/video/h264/src/h264_dsp_internal.h"

#define VN_SSSE3 __attribute__((target("ssse3")))

namespace {

// Transposes the 4x4 int16 matrix held in the low halves of a, b, c, d.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    __m128i t0 = _mm_unpacklo_epi16(a, b);
    __m128i t1 = _mm_unpacklo_epi16(c, d);
    __m128i c01 = _mm_unpacklo_epi32(t0, t1);
    __m128i c23 = _mm_unpackhi_epi32(t0, t1);
    a = c01;
    b = _mm_srli_si128(c01, 8);
    c = c23;
    d = _mm_srli_si128(c23, 8);
}

// The inverse butterfly lane by lane, in 16-bit arithmetic.
inline void butterfly(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
    __m128i e0 = _mm_add_epi16(d0, d2);
    __m128i e1 = _mm_sub_epi16(d0, d2);
    __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d1, 1), d3);
    __m128i e3 = _mm_add_epi16(d1, _mm_srai_epi16(d3, 1));
    d0 = _mm_add_epi16(e0, e3);
    d1 = _mm_add_epi16(e1, e2);
    d2 = _mm_sub_epi16(e1, e2);
    d3 = _mm_sub_epi16(e0, e3);
}

inline __m128i load_row(const int16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store_row(int16_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

void h264_inverse_transform_4x4_sse2(int16_t* blocks, int count) {
    for (int b = 0; b < count; ++b, blocks += 16) {
        __m128i r0 = load_row(blocks);
        __m128i r1 = load_row(blocks + 4);
        __m128i r2 = load_row(blocks + 8);
        __m128i r3 = load_row(blocks + 12);
        // Columns in lanes: the butterfly runs along each row.
        transpose4(r0, r1, r2, r3);
        butterfly(r0, r1, r2, r3);
        // Rows in lanes again: the butterfly runs down each column.
        transpose4(r0, r1, r2, r3);
        butterfly(r0, r1, r2, r3);
        store_row(blocks, r0);
        store_row(blocks + 4, r1);
        store_row(blocks + 8, r2);
        store_row(blocks + 12, r3);
    }
}

namespace {

// Eight levels: magnitudes times scale in 32 bits, plus rounding, shifted,
// saturated to 0..32767, w's sign restored.
VN_SSSE3 inline __m128i quantise8(__m128i w, __m128i scale, __m128i rounding, __m128i shift) {
    __m128i magnitude = _mm_abs_epi16(w);
    __m128i lo = _mm_mullo_epi16(magnitude, scale);
    __m128i hi = _mm_mulhi_epu16(magnitude, scale);
    __m128i halves[2] = {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
    for (__m128i& x : halves) {
        x = _mm_srl_epi32(_mm_add_epi32(x, rounding), shift);
        // Values of 2^31 and more become 2^31 - 1, so the signed pack saturates them.
        __m128i big = _mm_srai_epi32(x, 31);
        x = _mm_or_si128(_mm_andnot_si128(big, x), _mm_and_si128(big, _mm_set1_epi32(0x7FFFFFFF)));
    }
    __m128i level = _mm_packs_epi32(halves[0], halves[1]);
    __m128i negative = _mm_cmpgt_epi16(_mm_setzero_si128(), w);
    return _mm_sub_epi16(_mm_xor_si128(level, negative), negative);
}

}  // namespace

VN_SSSE3 uint32_t h264_quantise_4x4_ssse3(int16_t* blocks, int mask_bits, const uint16_t scale[16],
                                          uint32_t rounding, int shift, uint32_t mask,
                                          bool compact) {
    int n = std::min(32, std::max(1, mask_bits));
    __m128i vshift = _mm_cvtsi32_si128(std::min(31, std::max(0, shift)));
    __m128i vround = _mm_set1_epi32(static_cast<int>(rounding));
    __m128i scale0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
    __m128i scale1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8));
    uint32_t aligned = mask << (32 - n);
    uint32_t kept = 0;
    const int16_t* in = blocks;
    int16_t* out = blocks;
    while (aligned) {
        int bit = 31 - __builtin_clz(aligned);
        aligned &= ~(1u << bit);
        __m128i l0 = quantise8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), scale0,
                               vround, vshift);
        __m128i l1 = quantise8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8)), scale1,
                               vround, vshift);
        in += 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), l0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), l1);
        __m128i zero = _mm_cmpeq_epi16(_mm_or_si128(l0, l1), _mm_setzero_si128());
        bool any = _mm_movemask_epi8(zero) != 0xFFFF;
        if (any) {
            kept |= 1u << (bit - (32 - n));
        }
        if (any || !compact) {
            out += 16;
        }
    }
    return kept;
}
