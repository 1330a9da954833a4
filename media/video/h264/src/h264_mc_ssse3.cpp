// SSSE3 chroma motion compensation: each row's horizontal step is one
// multiply-add of interleaved neighbour pairs with the weights (8 - dx, dx);
// the row's result is carried into the next row's vertical step. Widths 8
// and 4 (U and V rows side by side) run here, every other width in the
// plain form; all give the same samples. Whole-sample positions are copied.
#include <immintrin.h>

#include <cstring>

#include "media/video/h264/h264_mc.h"
#include "media/video/h264/src/h264_dsp_internal.h"

#define VN_SSSE3 __attribute__((target("ssse3")))

namespace {

// Horizontal step of one row of up to eight samples: (8 - dx) A + dx B.
VN_SSSE3 inline __m128i horizontal8(const uint8_t* row, __m128i weights) {
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 1));
    return _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights);
}

// Horizontal step of four U samples and four V samples of one row together.
VN_SSSE3 inline __m128i horizontal4x2(const uint8_t* u, const uint8_t* v, __m128i weights) {
    uint32_t words[4];
    memcpy(&words[0], u, 4);
    memcpy(&words[1], v, 4);
    memcpy(&words[2], u + 1, 4);
    memcpy(&words[3], v + 1, 4);
    __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(words[0])),
                                   _mm_cvtsi32_si128(static_cast<int>(words[1])));
    __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(words[2])),
                                   _mm_cvtsi32_si128(static_cast<int>(words[3])));
    return _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights);
}

// ((8 - dy) top + dy bottom + 32) >> 6, packed to bytes.
VN_SSSE3 inline __m128i vertical(__m128i top, __m128i bottom, __m128i wtop, __m128i wbottom) {
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(top, wtop), _mm_mullo_epi16(bottom, wbottom));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
    return _mm_packus_epi16(sum, sum);
}

VN_SSSE3 void plane8(const uint8_t* src, int stride, uint8_t* dst, int dst_stride, int height,
                     int dx, int dy) {
    __m128i weights = _mm_set1_epi16(static_cast<int16_t>((dx << 8) | (8 - dx)));
    __m128i wtop = _mm_set1_epi16(static_cast<int16_t>(8 - dy));
    __m128i wbottom = _mm_set1_epi16(static_cast<int16_t>(dy));
    __m128i top = horizontal8(src, weights);
    for (int r = 0; r < height; ++r) {
        __m128i bottom = horizontal8(src + (r + 1) * stride, weights);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dst_stride),
                         vertical(top, bottom, wtop, wbottom));
        top = bottom;
    }
}

// Width 4: the U and V rows share one register.
VN_SSSE3 void planes4(const uint8_t* u, const uint8_t* v, int stride, uint8_t* dst_u,
                      uint8_t* dst_v, int dst_stride, int height, int dx, int dy) {
    __m128i weights = _mm_set1_epi16(static_cast<int16_t>((dx << 8) | (8 - dx)));
    __m128i wtop = _mm_set1_epi16(static_cast<int16_t>(8 - dy));
    __m128i wbottom = _mm_set1_epi16(static_cast<int16_t>(dy));
    __m128i top = horizontal4x2(u, v, weights);
    for (int r = 0; r < height; ++r) {
        ptrdiff_t next = static_cast<ptrdiff_t>(r + 1) * stride;
        __m128i bottom = horizontal4x2(u + next, v + next, weights);
        __m128i out = vertical(top, bottom, wtop, wbottom);
        int words[2] = {_mm_cvtsi128_si32(out), _mm_cvtsi128_si32(_mm_srli_si128(out, 4))};
        memcpy(dst_u + r * dst_stride, &words[0], 4);
        memcpy(dst_v + r * dst_stride, &words[1], 4);
        top = bottom;
    }
}

}  // namespace

bool h264_mc_chroma_ssse3(videosurface* const refs[16], int x, int y, uint32_t motion,
                          uint8_t* dst_u, uint8_t* dst_v, int dst_stride, int width, int height) {
    h264_chroma_source c;
    if (!h264_mc_chroma_prepare(refs, x, y, motion, dst_u, dst_v, dst_stride, width, height, &c)) {
        return false;
    }
    if (c.dx == 0 && c.dy == 0) {
        // Whole chroma samples: the weights reduce to a copy.
        for (int r = 0; r < height; ++r) {
            memcpy(dst_u + r * dst_stride, c.u + r * c.stride, static_cast<size_t>(width));
            memcpy(dst_v + r * dst_stride, c.v + r * c.stride, static_cast<size_t>(width));
        }
        return true;
    }
    if (width == 8) {
        plane8(c.u, c.stride, dst_u, dst_stride, height, c.dx, c.dy);
        plane8(c.v, c.stride, dst_v, dst_stride, height, c.dx, c.dy);
        return true;
    }
    if (width == 4) {
        planes4(c.u, c.v, c.stride, dst_u, dst_v, dst_stride, height, c.dx, c.dy);
        return true;
    }
    h264_chroma_interpolate(c.u, c.stride, dst_u, dst_stride, width, height, c.dx, c.dy);
    h264_chroma_interpolate(c.v, c.stride, dst_v, dst_stride, width, height, c.dx, c.dy);
    return true;
}
