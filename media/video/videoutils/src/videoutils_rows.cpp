// Plain and SSE2 forms of the blend kernels (see videoutils_rows.h). The
// vector forms compute the same 16-bit sums: every intermediate fits in an
// unsigned 16-bit lane (at most 255 x 255 + 128).
#include "media/video/videoutils/videoutils_rows.h"

#include <emmintrin.h>

#include <atomic>

namespace {

// The weights add up to 255 while the shift divides by 256, so full alpha stops just short of a
// bright source: 255 at alpha 255 gives (65025 + 128) >> 8 = 254.
void blend_alpha_plain(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int count) {
    for (int i = 0; i < count; ++i) {
        int a = alpha[i];
        dst[i] = static_cast<uint8_t>((src[i] * a + (255 - a) * dst[i] + 128) >> 8);
    }
}

// weight must lie in 0..127, because dst gets the remaining 127 - weight. Weight 50 with dst 30
// and src 230 gives (2310 + 11500 + 64) >> 7 = 108.
void cross_fade_plain(uint8_t* dst, const uint8_t* src, int weight, int count) {
    for (int i = 0; i < count; ++i) {
        dst[i] = static_cast<uint8_t>((dst[i] * (127 - weight) + src[i] * weight + 64) >> 7);
    }
}

void blend_constant_plain(uint8_t* dst, const uint8_t* k, int weight, int count) {
    for (int i = 0; i < count; ++i) {
        // Even positions take k[0] and odd ones k[1], counted from dst, so a row may be split only
        // at an even offset.
        dst[i] = static_cast<uint8_t>((k[i & 1] * weight + (127 - weight) * dst[i] + 64) >> 7);
    }
}

void blend_mask_plain(uint8_t* dst, const uint8_t* k, const uint8_t* mask, int count) {
    for (int i = 0; i < count; ++i) {
        int m = mask[i];
        dst[i] = static_cast<uint8_t>((k[i & 1] * m + (255 - m) * dst[i] + 128) >> 8);
    }
}

// Reads exactly 8 bytes at any alignment and widens them with zeros.
__m128i load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

void store8(uint8_t* p, __m128i words) {
    // The pack clamps to 0..255, but mix leaves at most 254 here, so it merely narrows. Exactly 8
    // bytes are written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

// (x a + y (limit - a) + round) >> shift on eight 16-bit lanes.
__m128i mix(__m128i x, __m128i y, __m128i a, __m128i limit, __m128i round, int shift) {
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_mullo_epi16(y, _mm_sub_epi16(limit, a)));
    // The shift must be logical: a sum such as 65153 has its top bit set, and an arithmetic shift
    // would treat it as negative.
    return _mm_srli_epi16(_mm_add_epi16(sum, round), shift);
}

// k[0], k[1] repeated over eight 16-bit lanes.
__m128i colour_pairs(const uint8_t* k) {
    // Bytes {16, 128} make 0x00800010: k[0] fills the low lane of each pair, matching k[i & 1] in
    // the plain loops.
    return _mm_set1_epi32(k[0] | k[1] << 16);
}

void blend_alpha_sse2(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int count) {
    const __m128i limit = _mm_set1_epi16(255), round = _mm_set1_epi16(128);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        store8(dst + i, mix(load8(src + i), load8(dst + i), load8(alpha + i), limit, round, 8));
    }
    // The plain loop finishes the 0 to 7 samples left over, so nothing beyond count is touched: 19
    // samples are two vector steps and 3 plain ones.
    blend_alpha_plain(dst + i, src + i, alpha + i, count - i);
}

void cross_fade_sse2(uint8_t* dst, const uint8_t* src, int weight, int count) {
    const __m128i limit = _mm_set1_epi16(127), round = _mm_set1_epi16(64),
                  w = _mm_set1_epi16(static_cast<short>(weight));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        store8(dst + i, mix(load8(src + i), load8(dst + i), w, limit, round, 7));
    }
    cross_fade_plain(dst + i, src + i, weight, count - i);
}

void blend_constant_sse2(uint8_t* dst, const uint8_t* k, int weight, int count) {
    const __m128i limit = _mm_set1_epi16(127), round = _mm_set1_epi16(64),
                  w = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i colour = colour_pairs(k);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        store8(dst + i, mix(colour, load8(dst + i), w, limit, round, 7));
    }
    blend_constant_plain(dst + i, k, weight, count - i);  // i is even: the pattern continues
}

void blend_mask_sse2(uint8_t* dst, const uint8_t* k, const uint8_t* mask, int count) {
    const __m128i limit = _mm_set1_epi16(255), round = _mm_set1_epi16(128);
    const __m128i colour = colour_pairs(k);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        store8(dst + i, mix(colour, load8(dst + i), load8(mask + i), limit, round, 8));
    }
    blend_mask_plain(dst + i, k, mask + i, count - i);
}

// The order matters and the compiler will not catch a swap: blend_alpha and blend_mask share one
// signature, cross_fade and blend_constant another.
const videoutils_row_ops PLAIN = {blend_alpha_plain, cross_fade_plain, blend_constant_plain,
                                  blend_mask_plain};
const videoutils_row_ops VECTOR = {blend_alpha_sse2, cross_fade_sse2, blend_constant_sse2,
                                   blend_mask_sse2};
std::atomic<bool> g_use_vector{true};

}  // namespace

const videoutils_row_ops* videoutils_rows_plain() {
    return &PLAIN;
}
const videoutils_row_ops* videoutils_rows_vector() {
    return &VECTOR;
}
const videoutils_row_ops* videoutils_rows_active() {
    // Relaxed order is enough because both tables are constant and the flag publishes no other
    // data. A caller keeps the table it fetched even if the flag changes later.
    return g_use_vector.load(std::memory_order_relaxed) ? &VECTOR : &PLAIN;
}
void videoutils_rows_use_vector(bool on) {
    g_use_vector.store(on);
}
