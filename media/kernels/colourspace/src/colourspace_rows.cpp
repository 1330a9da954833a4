// Plain and vector forms of the conversion row kernels (see colourspace_rows.h).
// The vector forms do the same arithmetic in the same order (single-precision
// floats for YUV to RGB, 16- and 32-bit integers for RGB to YUV), so that both
// give the same bytes; their tails run the plain forms.
#include "media/kernels/colourspace/colourspace_rows.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "media/kernels/colourspace/colourspace.h"
#include "media/media_common/cpu_info.h"

namespace {

// --- plain forms -------------------------------------------------------------

void yuv_to_rgb32_plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                        int width) {
    for (int x = 0; x < width; ++x) {
        out[x] = colourspace_yuv_to_rgb32(y[x], u[x / 2], v[x / 2]);
    }
}

void yuv420_to_rgb32_pair_plain(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                const uint8_t* v, uint32_t* out0, uint32_t* out1, int width) {
    yuv_to_rgb32_plain(y0, u, v, out0, width);
    yuv_to_rgb32_plain(y1, u, v, out1, width);
}

// RGB to YUV in integers: Y = (8 B + 78 G + 23 R + 2112) >> 7; each chroma
// sample from the rounded-up averages of two rows, summed over two columns:
// U = (sum of 112 B - 83 G - 25 R + 65792) >> 9, V = (sum of 112 R - 101 G -
// 9 B + 65792) >> 9. The chroma weights do not sum to zero (white gives U
// 132, V 130); the far end's pictures are made the same way, so they stay.
uint8_t luma_of(uint32_t p) {
    int b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
    int value = (8 * b + 78 * g + 23 * r + 2112) >> 7;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

uint8_t chroma_byte(int32_t sum) {
    int32_t value = (sum + 65792) >> 9;
    value = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

void rgb32_to_yuv420_plain(const uint32_t* in0, const uint32_t* in1, uint8_t* y0, uint8_t* y1,
                           uint8_t* u, uint8_t* v, int width) {
    for (int x = 0; x < width; ++x) {
        y0[x] = luma_of(in0[x]);
        y1[x] = luma_of(in1[x]);
    }
    for (int c = 0; c < (width + 1) / 2; ++c) {
        int32_t su = 0;
        int32_t sv = 0;
        for (int x = 2 * c; x < 2 * c + 2; ++x) {
            int b = ((in0[x] & 0xFF) + (in1[x] & 0xFF) + 1) >> 1;
            int g = (((in0[x] >> 8) & 0xFF) + ((in1[x] >> 8) & 0xFF) + 1) >> 1;
            int r = (((in0[x] >> 16) & 0xFF) + ((in1[x] >> 16) & 0xFF) + 1) >> 1;
            su += 112 * b - 83 * g - 25 * r;
            sv += 112 * r - 101 * g - 9 * b;
        }
        u[c] = chroma_byte(su);
        v[c] = chroma_byte(sv);
    }
}

void deinterleave_plain(const uint8_t* pairs, uint8_t* a, uint8_t* b, int count) {
    for (int i = 0; i < count; ++i) {
        a[i] = pairs[2 * i];
        b[i] = pairs[2 * i + 1];
    }
}

void interleave_plain(const uint8_t* a, const uint8_t* b, uint8_t* pairs, int count) {
    for (int i = 0; i < count; ++i) {
        pairs[2 * i] = a[i];
        pairs[2 * i + 1] = b[i];
    }
}

void swap_pairs_plain(const uint8_t* in, uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t first = in[2 * i];
        out[2 * i] = in[2 * i + 1];
        out[2 * i + 1] = first;
    }
}

// --- vector forms --------------------------------------------------------------

// Four chroma samples (bytes) less 127, as floats.
__m128 chroma_floats(const uint8_t* p) {
    int32_t word;
    memcpy(&word, p, 4);
    __m128i zero = _mm_setzero_si128();
    __m128i c = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return _mm_cvtepi32_ps(_mm_sub_epi32(c, _mm_set1_epi32(127)));
}

// Truncated channel values of eight pixels as eight bytes (clamped).
__m128i channel_bytes(__m128 lo, __m128 hi) {
    __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(lo), _mm_cvttps_epi32(hi));
    return _mm_packus_epi16(words, words);
}

void yuv_to_rgb32_sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                       int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 k_y = _mm_set1_ps(1.164f), k_rv = _mm_set1_ps(1.793f), k_gu = _mm_set1_ps(0.213f);
    const __m128 k_gv = _mm_set1_ps(0.533f), k_bu = _mm_set1_ps(2.112f);
    const __m128i fifteen = _mm_set1_epi32(15);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i y16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
        __m128 ylo =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpacklo_epi16(y16, zero), fifteen)), k_y);
        __m128 yhi =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpackhi_epi16(y16, zero), fifteen)), k_y);
        __m128 uc = chroma_floats(u + x / 2);
        __m128 vc = chroma_floats(v + x / 2);
        __m128 ulo = _mm_unpacklo_ps(uc, uc), uhi = _mm_unpackhi_ps(uc, uc);
        __m128 vlo = _mm_unpacklo_ps(vc, vc), vhi = _mm_unpackhi_ps(vc, vc);
        __m128i r = channel_bytes(_mm_add_ps(ylo, _mm_mul_ps(k_rv, vlo)),
                                  _mm_add_ps(yhi, _mm_mul_ps(k_rv, vhi)));
        __m128i g = channel_bytes(
            _mm_sub_ps(_mm_sub_ps(ylo, _mm_mul_ps(k_gu, ulo)), _mm_mul_ps(k_gv, vlo)),
            _mm_sub_ps(_mm_sub_ps(yhi, _mm_mul_ps(k_gu, uhi)), _mm_mul_ps(k_gv, vhi)));
        __m128i b = channel_bytes(_mm_add_ps(ylo, _mm_mul_ps(k_bu, ulo)),
                                  _mm_add_ps(yhi, _mm_mul_ps(k_bu, uhi)));
        __m128i bg = _mm_unpacklo_epi8(b, g);
        __m128i r0 = _mm_unpacklo_epi8(r, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(bg, r0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(bg, r0));
    }
    yuv_to_rgb32_plain(y + x, u + x / 2, v + x / 2, out + x, width - x);
}

// Eight chroma floats (sample less 127), each of four samples twice.
__attribute__((target("avx2"))) __m256 chroma_floats8(const uint8_t* p) {
    int32_t word;
    memcpy(&word, p, 4);
    __m128i c = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)), _mm_set1_epi32(127));
    __m256 four = _mm256_castps128_ps256(_mm_cvtepi32_ps(c));
    return _mm256_permutevar8x32_ps(four, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

__attribute__((target("avx2"))) __m256i clamp_channel8(__m256 v) {
    __m256i i = _mm256_cvttps_epi32(v);
    return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// The same operations as the plain form, eight pixels a step (no fused
// multiply-add: each product and sum is rounded as in the plain form).
__attribute__((target("avx2"))) void yuv_to_rgb32_avx2(const uint8_t* y, const uint8_t* u,
                                                       const uint8_t* v, uint32_t* out, int width) {
    const __m256 k_y = _mm256_set1_ps(1.164f), k_rv = _mm256_set1_ps(1.793f),
                 k_gu = _mm256_set1_ps(0.213f);
    const __m256 k_gv = _mm256_set1_ps(0.533f), k_bu = _mm256_set1_ps(2.112f);
    const __m256i fifteen = _mm256_set1_epi32(15);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i yi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)));
        __m256 yf = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(yi, fifteen)), k_y);
        __m256 uf = chroma_floats8(u + x / 2);
        __m256 vf = chroma_floats8(v + x / 2);
        __m256i r = clamp_channel8(_mm256_add_ps(yf, _mm256_mul_ps(k_rv, vf)));
        __m256i g = clamp_channel8(
            _mm256_sub_ps(_mm256_sub_ps(yf, _mm256_mul_ps(k_gu, uf)), _mm256_mul_ps(k_gv, vf)));
        __m256i b = clamp_channel8(_mm256_add_ps(yf, _mm256_mul_ps(k_bu, uf)));
        __m256i px =
            _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)), _mm256_slli_epi32(r, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), px);
    }
    yuv_to_rgb32_plain(y + x, u + x / 2, v + x / 2, out + x, width - x);
}

void yuv420_to_rgb32_pair_sse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                               const uint8_t* v, uint32_t* out0, uint32_t* out1, int width) {
    yuv_to_rgb32_sse2(y0, u, v, out0, width);
    yuv_to_rgb32_sse2(y1, u, v, out1, width);
}

// Eight RGB32 words from truncated channel values: saturating packs clamp
// them to 0..255, a byte shuffle puts each pixel's B, G, R, 0 together.
__attribute__((target("avx2"))) __m256i pack_pixels8(__m256 r, __m256 g, __m256 b) {
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i bg = _mm256_packs_epi32(_mm256_cvttps_epi32(b), _mm256_cvttps_epi32(g));
    __m256i r0 = _mm256_packs_epi32(_mm256_cvttps_epi32(r), _mm256_setzero_si256());
    return _mm256_shuffle_epi8(_mm256_packus_epi16(bg, r0), order);
}

// One row's eight pixels from their luma and the chroma products.
__attribute__((target("avx2"))) void rgb32_pixels8(const uint8_t* y, __m256 rv, __m256 gu,
                                                   __m256 gv, __m256 bu, uint32_t* out) {
    __m256i yi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
    __m256 yf = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(yi, _mm256_set1_epi32(15))),
                              _mm256_set1_ps(1.164f));
    __m256i px = pack_pixels8(_mm256_add_ps(yf, rv), _mm256_sub_ps(_mm256_sub_ps(yf, gu), gv),
                              _mm256_add_ps(yf, bu));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
}

// Two rows sharing the chroma products (the same operations as the plain
// form: each product is rounded before it is added).
__attribute__((target("avx2"))) void yuv420_to_rgb32_pair_avx2(const uint8_t* y0, const uint8_t* y1,
                                                               const uint8_t* u, const uint8_t* v,
                                                               uint32_t* out0, uint32_t* out1,
                                                               int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256 uf = chroma_floats8(u + x / 2);
        __m256 vf = chroma_floats8(v + x / 2);
        __m256 rv = _mm256_mul_ps(_mm256_set1_ps(1.793f), vf);
        __m256 gu = _mm256_mul_ps(_mm256_set1_ps(0.213f), uf);
        __m256 gv = _mm256_mul_ps(_mm256_set1_ps(0.533f), vf);
        __m256 bu = _mm256_mul_ps(_mm256_set1_ps(2.112f), uf);
        rgb32_pixels8(y0 + x, rv, gu, gv, bu, out0 + x);
        rgb32_pixels8(y1 + x, rv, gu, gv, bu, out1 + x);
    }
    yuv420_to_rgb32_pair_plain(y0 + x, y1 + x, u + x / 2, v + x / 2, out0 + x, out1 + x, width - x);
}

// The zero-masked forms of the 512-bit intrinsics below (all lanes kept)
// spare GCC's false uninitialised-value warning on the unmasked ones.
const __mmask16 ALL16 = 0xFFFF;

// Products and sums rounded to nearest, as the per-pixel formula rounds
// them: the embedded rounding keeps compilers from fusing a product into the
// sum that follows it (GCC does so with the plain intrinsics wherever the
// target has FMA, as its AVX-512 functions do, whatever -ffp-contract says
// once a precompiled header is in).
constexpr int NEAREST = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

__attribute__((target("avx512f"))) __m512 mul16(__m512 a, __m512 b) {
    return _mm512_maskz_mul_round_ps(ALL16, a, b, NEAREST);
}

__attribute__((target("avx512f"))) __m512 add16(__m512 a, __m512 b) {
    return _mm512_maskz_add_round_ps(ALL16, a, b, NEAREST);
}

__attribute__((target("avx512f"))) __m512 sub16(__m512 a, __m512 b) {
    return _mm512_maskz_sub_round_ps(ALL16, a, b, NEAREST);
}

// Sixteen chroma floats (sample less 127), each of eight samples twice.
__attribute__((target("avx512f,avx512bw"))) __m512 chroma_floats16(const uint8_t* p) {
    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    __m512i c = _mm512_maskz_cvtepu8_epi32(ALL16, _mm_unpacklo_epi8(bytes, bytes));
    return _mm512_maskz_cvtepi32_ps(ALL16, _mm512_sub_epi32(c, _mm512_set1_epi32(127)));
}

// Sixteen RGB32 words from truncated channel values, packed as in
// pack_pixels8 (each 128-bit lane holds four pixels).
__attribute__((target("avx512f,avx512bw"))) __m512i pack_pixels16(__m512 r, __m512 g, __m512 b) {
    const __m512i order = _mm512_maskz_broadcast_i32x4(
        ALL16, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    __m512i bg = _mm512_packs_epi32(_mm512_maskz_cvttps_epi32(ALL16, b),
                                    _mm512_maskz_cvttps_epi32(ALL16, g));
    __m512i r0 = _mm512_packs_epi32(_mm512_maskz_cvttps_epi32(ALL16, r), _mm512_setzero_si512());
    return _mm512_shuffle_epi8(_mm512_packus_epi16(bg, r0), order);
}

// One row's sixteen pixels from their luma and the chroma products.
__attribute__((target("avx512f,avx512bw"))) void rgb32_pixels16(const uint8_t* y, __m512 rv,
                                                                __m512 gu, __m512 gv, __m512 bu,
                                                                uint32_t* out) {
    __m512i yi =
        _mm512_maskz_cvtepu8_epi32(ALL16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    __m512 yf = mul16(_mm512_maskz_cvtepi32_ps(ALL16, _mm512_sub_epi32(yi, _mm512_set1_epi32(15))),
                      _mm512_set1_ps(1.164f));
    __m512i px = pack_pixels16(add16(yf, rv), sub16(sub16(yf, gu), gv), add16(yf, bu));
    _mm512_storeu_si512(out, px);
}

// The chroma products of eight samples, each twice (R from V, G from U and
// V, B from U), as rgb32_pixels16 takes them.
struct ChromaProducts16 {
    __m512 rv, gu, gv, bu;
};

__attribute__((target("avx512f,avx512bw"))) ChromaProducts16 chroma_products16(const uint8_t* u,
                                                                               const uint8_t* v) {
    __m512 uf = chroma_floats16(u);
    __m512 vf = chroma_floats16(v);
    return {mul16(_mm512_set1_ps(1.793f), vf), mul16(_mm512_set1_ps(0.213f), uf),
            mul16(_mm512_set1_ps(0.533f), vf), mul16(_mm512_set1_ps(2.112f), uf)};
}

__attribute__((target("avx512f,avx512bw"))) void yuv_to_rgb32_avx512(const uint8_t* y,
                                                                     const uint8_t* u,
                                                                     const uint8_t* v,
                                                                     uint32_t* out, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        ChromaProducts16 c = chroma_products16(u + x / 2, v + x / 2);
        rgb32_pixels16(y + x, c.rv, c.gu, c.gv, c.bu, out + x);
    }
    yuv_to_rgb32_plain(y + x, u + x / 2, v + x / 2, out + x, width - x);
}

// Sixteen pixels of two rows a step, the rows sharing the chroma products.
__attribute__((target("avx512f,avx512bw"))) void yuv420_to_rgb32_pair_avx512(
    const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out0,
    uint32_t* out1, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        ChromaProducts16 c = chroma_products16(u + x / 2, v + x / 2);
        rgb32_pixels16(y0 + x, c.rv, c.gu, c.gv, c.bu, out0 + x);
        rgb32_pixels16(y1 + x, c.rv, c.gu, c.gv, c.bu, out1 + x);
    }
    yuv420_to_rgb32_pair_plain(y0 + x, y1 + x, u + x / 2, v + x / 2, out0 + x, out1 + x, width - x);
}

// Per-pixel sums of the byte products of four pixels each (B, G, R, A weights).
__attribute__((target("ssse3"))) __m128i weighted(__m128i p0, __m128i p1, __m128i weights) {
    return _mm_hadd_epi16(_mm_maddubs_epi16(p0, weights), _mm_maddubs_epi16(p1, weights));
}

// Four chroma bytes of eight averaged pixels.
__attribute__((target("ssse3"))) int32_t chroma_bytes(__m128i avg0, __m128i avg1, __m128i weights) {
    __m128i sums = _mm_madd_epi16(weighted(avg0, avg1, weights), _mm_set1_epi16(1));
    sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(65792)), 9);
    __m128i words = _mm_packs_epi32(sums, sums);
    return _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
}

__attribute__((target("ssse3"))) void rgb32_to_yuv420_ssse3(const uint32_t* in0,
                                                            const uint32_t* in1, uint8_t* y0,
                                                            uint8_t* y1, uint8_t* u, uint8_t* v,
                                                            int width) {
    const __m128i wy = _mm_set1_epi32(0x00174E08);  // 8 B + 78 G + 23 R
    const __m128i wu = _mm_set1_epi32(0x00E7AD70);  // 112 B - 83 G - 25 R
    const __m128i wv = _mm_set1_epi32(0x00709BF7);  // -9 B - 101 G + 112 R
    const __m128i bias = _mm_set1_epi16(2112);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + x));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + x + 4));
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + x));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + x + 4));
        __m128i ya = _mm_srli_epi16(_mm_add_epi16(weighted(a0, a1, wy), bias), 7);
        __m128i yb = _mm_srli_epi16(_mm_add_epi16(weighted(b0, b1, wy), bias), 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(ya, ya));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(yb, yb));
        __m128i avg0 = _mm_avg_epu8(a0, b0);
        __m128i avg1 = _mm_avg_epu8(a1, b1);
        int32_t cu = chroma_bytes(avg0, avg1, wu);
        int32_t cv = chroma_bytes(avg0, avg1, wv);
        memcpy(u + x / 2, &cu, 4);
        memcpy(v + x / 2, &cv, 4);
    }
    rgb32_to_yuv420_plain(in0 + x, in1 + x, y0 + x, y1 + x, u + x / 2, v + x / 2, width - x);
}

// Per-pixel sums of the byte products of sixteen pixels, in pixel order.
__attribute__((target("avx2"))) __m256i weighted16(__m256i p0, __m256i p1, __m256i weights) {
    __m256i sums =
        _mm256_hadd_epi16(_mm256_maddubs_epi16(p0, weights), _mm256_maddubs_epi16(p1, weights));
    return _mm256_permute4x64_epi64(sums, 0xD8);
}

// Eight chroma bytes of sixteen averaged pixels.
__attribute__((target("avx2"))) __m128i chroma_bytes8(__m256i avg0, __m256i avg1, __m256i weights) {
    __m256i sums = _mm256_madd_epi16(weighted16(avg0, avg1, weights), _mm256_set1_epi16(1));
    sums = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(65792)), 9);
    __m256i words = _mm256_packs_epi32(sums, sums);
    __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

// Sixteen luma bytes of sixteen pixels.
__attribute__((target("avx2"))) __m128i luma_bytes16(__m256i p0, __m256i p1) {
    __m256i y =
        _mm256_srli_epi16(_mm256_add_epi16(weighted16(p0, p1, _mm256_set1_epi32(0x00174E08)),
                                           _mm256_set1_epi16(2112)),
                          7);
    __m256i bytes = _mm256_packus_epi16(y, y);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

// The same integer arithmetic as the plain form, sixteen pixels a step.
__attribute__((target("avx2"))) void rgb32_to_yuv420_avx2(const uint32_t* in0, const uint32_t* in1,
                                                          uint8_t* y0, uint8_t* y1, uint8_t* u,
                                                          uint8_t* v, int width) {
    const __m256i wu = _mm256_set1_epi32(0x00E7AD70);
    const __m256i wv = _mm256_set1_epi32(0x00709BF7);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in0 + x));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in0 + x + 8));
        __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in1 + x));
        __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in1 + x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), luma_bytes16(a0, a1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), luma_bytes16(b0, b1));
        __m256i avg0 = _mm256_avg_epu8(a0, b0);
        __m256i avg1 = _mm256_avg_epu8(a1, b1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), chroma_bytes8(avg0, avg1, wu));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), chroma_bytes8(avg0, avg1, wv));
    }
    rgb32_to_yuv420_plain(in0 + x, in1 + x, y0 + x, y1 + x, u + x / 2, v + x / 2, width - x);
}

__attribute__((target("ssse3"))) void deinterleave_ssse3(const uint8_t* pairs, uint8_t* a,
                                                         uint8_t* b, int count) {
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i s0 = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i)), split);
        __m128i s1 = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i + 16)), split);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm_unpacklo_epi64(s0, s1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm_unpackhi_epi64(s0, s1));
    }
    deinterleave_plain(pairs + 2 * i, a + i, b + i, count - i);
}

// Thirty-two pairs a step: byte shuffles within each 128-bit lane, then the
// halves put in order.
__attribute__((target("avx2"))) void deinterleave_avx2(const uint8_t* pairs, uint8_t* a, uint8_t* b,
                                                       int count) {
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                           2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 2 * i));
        __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 2 * i + 32));
        __m256i t0 = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(p0, split), 0xD8);
        __m256i t1 = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(p1, split), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i),
                            _mm256_permute2x128_si256(t0, t1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i),
                            _mm256_permute2x128_si256(t0, t1, 0x31));
    }
    deinterleave_plain(pairs + 2 * i, a + i, b + i, count - i);
}

void interleave_sse2(const uint8_t* a, const uint8_t* b, uint8_t* pairs, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i), _mm_unpacklo_epi8(va, vb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i + 16), _mm_unpackhi_epi8(va, vb));
    }
    interleave_plain(a + i, b + i, pairs + 2 * i, count - i);
}

__attribute__((target("ssse3"))) void swap_pairs_ssse3(const uint8_t* in, uint8_t* out, int count) {
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_shuffle_epi8(p, swap));
    }
    swap_pairs_plain(in + 2 * i, out + 2 * i, count - i);
}

const colourspace_row_ops PLAIN = {yuv_to_rgb32_plain,    yuv420_to_rgb32_pair_plain,
                                   rgb32_to_yuv420_plain, deinterleave_plain,
                                   interleave_plain,      swap_pairs_plain};

// The 128-bit forms (SSE2, and SSSE3 where the processor has it).
colourspace_row_ops make_sse() {
    colourspace_row_ops ops = PLAIN;
    ops.yuv_to_rgb32 = yuv_to_rgb32_sse2;
    ops.yuv420_to_rgb32_pair = yuv420_to_rgb32_pair_sse2;
    ops.interleave = interleave_sse2;
    cpu_info_get_once(nullptr);
    if (cpu_info_flags() & CPU_FEATURE_SSSE3) {
        ops.rgb32_to_yuv420 = rgb32_to_yuv420_ssse3;
        ops.deinterleave = deinterleave_ssse3;
        ops.swap_pairs = swap_pairs_ssse3;
    }
    return ops;
}

const colourspace_row_ops* sse_ops() {
    static const colourspace_row_ops ops = make_sse();
    return &ops;
}

// The 256-bit forms where the processor has AVX2; null otherwise.
const colourspace_row_ops* avx2_ops() {
    static const colourspace_row_ops ops = [] {
        colourspace_row_ops o = *sse_ops();
        o.yuv_to_rgb32 = yuv_to_rgb32_avx2;
        o.yuv420_to_rgb32_pair = yuv420_to_rgb32_pair_avx2;
        o.rgb32_to_yuv420 = rgb32_to_yuv420_avx2;
        o.deinterleave = deinterleave_avx2;
        return o;
    }();
    return (cpu_info_flags() & CPU_FEATURE_AVX2) ? &ops : nullptr;
}

// The 512-bit forms where the processor (and the system) has AVX-512 F and
// BW; null otherwise. The shared CPU flags stop at AVX2, so this asks the
// compiler's own check.
const colourspace_row_ops* avx512_ops() {
    const colourspace_row_ops* base = avx2_ops();
    static const colourspace_row_ops ops = [base] {
        colourspace_row_ops o = base ? *base : *sse_ops();
        o.yuv_to_rgb32 = yuv_to_rgb32_avx512;
        o.yuv420_to_rgb32_pair = yuv420_to_rgb32_pair_avx512;
        return o;
    }();
    bool has = base && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has ? &ops : nullptr;
}

std::atomic<bool> g_use_vector{true};

}  // namespace

const colourspace_row_ops* colourspace_rows_plain() {
    return &PLAIN;
}

const colourspace_row_ops* colourspace_rows_vector() {
    const colourspace_row_ops* best = avx512_ops();
    if (!best) best = avx2_ops();
    return best ? best : sse_ops();
}

int colourspace_rows_vector_forms(const colourspace_row_ops** forms, int capacity) {
    int n = 0;
    for (const colourspace_row_ops* ops : {sse_ops(), avx2_ops(), avx512_ops()}) {
        if (ops && n < capacity) forms[n++] = ops;
    }
    return n;
}

const colourspace_row_ops* colourspace_rows_active() {
    return g_use_vector.load(std::memory_order_relaxed) ? colourspace_rows_vector()
                                                        : colourspace_rows_plain();
}

void colourspace_rows_use_vector(bool on) {
    g_use_vector.store(on);
}
