// SIMD luma motion compensation: the six-tap filters on rows of eight (or
// four) 16-bit lanes. Half samples before rounding stay within 16 bits
// (-2550..10710); the centre sample's second filter runs on 32-bit pairs.
// Loads never reach beyond the samples the plain form reads (two before and
// three after the block in each direction). Widths 16, 8 and 4 run here,
// any other width in the plain form; all give the same samples.
#include <emmintrin.h>

#include <cstring>

#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_sixtap_sse2.h"
#include "media/video/h264/src/h264_dsp_internal.h"

#define VN_SSSE3 __attribute__((target("ssse3")))

namespace {

constexpr int kMaxBlock = 16;

// W samples (8 or 4) zero-extended to 16-bit lanes.
template <int W>
VN_SSSE3 inline __m128i load(const uint8_t* p) {
    if (W == 8) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                 _mm_setzero_si128());
    }
    int word;
    memcpy(&word, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}

// The low W bytes of a byte vector.
template <int W>
VN_SSSE3 inline void store(uint8_t* p, __m128i bytes) {
    if (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
        return;
    }
    int word = _mm_cvtsi128_si32(bytes);
    memcpy(p, &word, 4);
}

// W bytes as a byte vector (low lanes).
template <int W>
VN_SSSE3 inline __m128i load_bytes(const uint8_t* p) {
    if (W == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    int word;
    memcpy(&word, p, 4);
    return _mm_cvtsi32_si128(word);
}

// a - 5 b + 20 c + 20 d - 5 e + f on 16-bit lanes.
VN_SSSE3 inline __m128i tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    __m128i twenty = _mm_mullo_epi16(_mm_add_epi16(c, d), _mm_set1_epi16(20));
    __m128i five = _mm_mullo_epi16(_mm_add_epi16(b, e), _mm_set1_epi16(5));
    return _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(a, f), five), twenty);
}

// Unrounded half samples between p[c] and p[c + step] for the W columns c.
template <int W>
VN_SSSE3 inline __m128i half_raw(const uint8_t* p, ptrdiff_t step) {
    return tap6(load<W>(p - 2 * step), load<W>(p - step), load<W>(p), load<W>(p + step),
                load<W>(p + 2 * step), load<W>(p + 3 * step));
}

// (raw + 16) >> 5 clipped, as bytes in the low lanes.
VN_SSSE3 inline __m128i round_half(__m128i raw) {
    __m128i v = _mm_srai_epi16(_mm_add_epi16(raw, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(v, v);
}

// The centre sample from six rows (or columns) of half-sample intermediates:
// (m0 - 5 m1 + 20 m2 + 20 m3 - 5 m4 + m5 + 512) >> 10 clipped, in 32 bits.
VN_SSSE3 inline __m128i centre(const __m128i m[6]) {
    return h264_sixtap_centre_sse2(m);
}

// One row of W samples of phase (FX, FY) at src.
template <int W, int FX, int FY>
VN_SSSE3 inline __m128i row(const uint8_t* src, ptrdiff_t s) {
    if (FX == 0 && FY == 0) {
        return load_bytes<W>(src);
    }
    if (FY == 0) {
        __m128i b = round_half(half_raw<W>(src, 1));
        return FX == 2 ? b : _mm_avg_epu8(b, load_bytes<W>(src + (FX == 3 ? 1 : 0)));
    }
    if (FX == 0) {
        __m128i h = round_half(half_raw<W>(src, s));
        return FY == 2 ? h : _mm_avg_epu8(h, load_bytes<W>(src + (FY == 3 ? s : 0)));
    }
    if (FX != 2 && FY != 2) {
        return _mm_avg_epu8(round_half(half_raw<W>(src + (FY == 3 ? s : 0), 1)),
                            round_half(half_raw<W>(src + (FX == 3 ? 1 : 0), s)));
    }
    __m128i m[6];
    if (FX == 2) {
        // j from the horizontal intermediates, beside b of this row or the next.
        for (int k = 0; k < 6; ++k) {
            m[k] = half_raw<W>(src + (k - 2) * s, 1);
        }
        __m128i j = centre(m);
        return FY == 2 ? j : _mm_avg_epu8(j, round_half(m[FY == 3 ? 3 : 2]));
    }
    // j from the vertical intermediates, beside h of this column or the next.
    for (int k = 0; k < 6; ++k) {
        m[k] = half_raw<W>(src + (k - 2), s);
    }
    return _mm_avg_epu8(centre(m), round_half(m[FX == 3 ? 3 : 2]));
}

// One column strip of W samples of the block (16: two rows of eight side
// by side, a whole-sample copy in one load).
template <int W, int FX, int FY>
VN_SSSE3 void strip(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int height) {
    for (int r = 0; r < height; ++r, src += stride, dst += dst_stride) {
        if constexpr (W == 16 && FX == 0 && FY == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
        } else if constexpr (W == 16) {
            __m128i left = row<8, FX, FY>(src, stride);
            __m128i right = row<8, FX, FY>(src + 8, stride);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(left, right));
        } else {
            store<W>(dst, row<W, FX, FY>(src, stride));
        }
    }
}

typedef void (*strip_fn)(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int height);

// By phase 4 fy + fx.
template <int W>
constexpr strip_fn kStrips[16] = {
    strip<W, 0, 0>, strip<W, 1, 0>, strip<W, 2, 0>, strip<W, 3, 0>, strip<W, 0, 1>, strip<W, 1, 1>,
    strip<W, 2, 1>, strip<W, 3, 1>, strip<W, 0, 2>, strip<W, 1, 2>, strip<W, 2, 2>, strip<W, 3, 2>,
    strip<W, 0, 3>, strip<W, 1, 3>, strip<W, 2, 3>, strip<W, 3, 3>,
};

}  // namespace

bool h264_mc_luma_ssse3(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                        int dst_stride, int width, int height) {
    h264_luma_source l;
    if (!h264_mc_luma_prepare(refs, x, y, motion, dst, dst_stride, width, height, &l)) {
        return false;
    }
    if (height > kMaxBlock || (width != 16 && width != 8 && width != 4)) {
        h264_luma_interpolate(l.src, l.stride, dst, dst_stride, width, height, l.fx, l.fy);
        return true;
    }
    int phase = 4 * l.fy + l.fx;
    if (width == 4) {
        kStrips<4>[phase](l.src, l.stride, dst, dst_stride, height);
        return true;
    }
    if (width == 16) {
        kStrips<16>[phase](l.src, l.stride, dst, dst_stride, height);
        return true;
    }
    for (int c = 0; c < width; c += 8) {
        kStrips<8>[phase](l.src + c, l.stride, dst + c, dst_stride, height);
    }
    return true;
}
