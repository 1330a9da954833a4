// Shared parts of the SSSE3 and AVX2 deblocking forms: the edge's lines as
// vectors, the transposes of a vertical edge, the per-quarter tC0 and
// bS > 0 bytes and the edge indexes. Internal to h264_dsp; no state beyond
// a constant table; any thread.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "media/video/h264/h264_deblock_filters.h"

#define VN_SSSE3 __attribute__((target("ssse3")))
// The fixed-count loops over lines and vectors are unrolled so their arrays
// stay in registers.
#define VN_UNROLL _Pragma("GCC unroll 16")
#define VN_SSSE3_INLINE VN_SSSE3 inline __attribute__((always_inline))

namespace H264DeblockSimd {

// Samples p3, p2, p1, p0, q0, q1, q2, q3 of 16 lines.
struct edge_lines {
    __m128i v[8];
};

// 16 rows of 8 samples (p3 .. q3 of a vertical edge; rows 0-7 from top,
// 8-15 from bottom) into eight vectors.
VN_SSSE3_INLINE void load_transposed(const uint8_t* top, const uint8_t* bottom, ptrdiff_t stride,
                                     edge_lines* out) {
    __m128i r[16];
    VN_UNROLL
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + i * stride));
        r[8 + i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + i * stride));
    }
    __m128i a[8], b[8], c[8];
    VN_UNROLL
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    }
    VN_UNROLL
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    VN_UNROLL
    for (int i = 0; i < 2; ++i) {
        // Rows 8 i .. 8 i + 7: columns 0-1, 2-3, 4-5, 6-7.
        c[4 * i] = _mm_unpacklo_epi32(b[4 * i], b[4 * i + 2]);
        c[4 * i + 1] = _mm_unpackhi_epi32(b[4 * i], b[4 * i + 2]);
        c[4 * i + 2] = _mm_unpacklo_epi32(b[4 * i + 1], b[4 * i + 3]);
        c[4 * i + 3] = _mm_unpackhi_epi32(b[4 * i + 1], b[4 * i + 3]);
    }
    VN_UNROLL
    for (int i = 0; i < 4; ++i) {
        out->v[2 * i] = _mm_unpacklo_epi64(c[i], c[4 + i]);
        out->v[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[4 + i]);
    }
}

// The inverse of load_transposed.
VN_SSSE3_INLINE void store_transposed(uint8_t* top, uint8_t* bottom, ptrdiff_t stride,
                                      const edge_lines& in) {
    __m128i a[8], b[8], c[8];
    VN_UNROLL
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(in.v[2 * i], in.v[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(in.v[2 * i], in.v[2 * i + 1]);
    }
    VN_UNROLL
    for (int h = 0; h < 2; ++h) {
        // Rows 8 h .. 8 h + 7: columns 0-3 then 4-7, four rows a vector.
        b[4 * h] = _mm_unpacklo_epi16(a[h], a[2 + h]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]);
        c[4 * h] = _mm_unpacklo_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
        c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
    }
    VN_UNROLL
    for (int i = 0; i < 8; ++i) {
        uint8_t* row = (i < 4 ? top : bottom) + 2 * (i & 3) * stride;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), c[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(c[i], c[i]));
    }
}

// tC0 by indexA and bS 0..15 (bS above 4 reads the bS 4 column, as the
// plain form's clamp), one 16-byte row per indexA for pshufb.
struct tc0_rows {
    alignas(16) uint8_t row[52][16];
    tc0_rows() : row() {
        for (int index = 0; index < 52; ++index) {
            for (int bs = 0; bs < 16; ++bs) {
                row[index][bs] = h264_deblock_tc0[index][bs > 4 ? 4 : bs];
            }
        }
    }
};
inline const tc0_rows kTc0Rows;

// The quarters of a strength half as bytes 0-3 (the first quarter in byte
// 0): their tC0 (tc0) and -1 where bS > 0 (on).
struct quarter_bytes {
    __m128i tc0;
    __m128i on;
};

VN_SSSE3_INLINE quarter_bytes quarter_values(uint32_t strength, int index_a) {
    uint32_t nibbles = ((strength >> 12) & 0xFu) | ((strength >> 8) & 0xFu) << 8 |
                       ((strength >> 4) & 0xFu) << 16 | (strength & 0xFu) << 24;
    __m128i bs = _mm_cvtsi32_si128(static_cast<int>(nibbles));
    quarter_bytes out;
    out.tc0 = _mm_shuffle_epi8(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kTc0Rows.row[index_a])), bs);
    out.on = _mm_cmpgt_epi8(bs, _mm_setzero_si128());
    return out;
}

// indexA or indexB of an edge: clip(qp + offset, 0, 51), as
// h264_deblock_index.
inline int edge_index(int qp, int offset) {
    int index = qp + offset;
    return index < 0 ? 0 : (index > 51 ? 51 : index);
}

// Edge 0's strength word without the halves on the picture's border, as
// h264_deblock_inside_edges.
inline uint32_t inside_edges(uint32_t position, uint32_t word) {
    if ((position >> 16) == 0) {
        word &= 0xFFFF0000u;
    }
    if ((position & 0xFFFF) == 0) {
        word &= 0x0000FFFFu;
    }
    return word;
}

}  // namespace H264DeblockSimd
