// AVX2 forms of the deblocking slots: all sixteen lines of an edge (luma,
// or U and V of a chroma edge) in one vector of 16-bit lanes, where the
// SSSE3 forms take two halves of eight; the same arithmetic and masks, so
// they equal the plain forms on every record.
#include <immintrin.h>

#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/src/h264_deblock_simd.h"
#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

using namespace H264DeblockSimd;

#define VN_AVX2 __attribute__((target("avx2")))
#define VN_AVX2_INLINE VN_AVX2 inline __attribute__((always_inline))

struct wide_params {
    __m256i alpha;
    __m256i beta;
    __m256i tc0;
    __m256i on;
};

VN_AVX2_INLINE __m256i below16(__m256i a, __m256i b, __m256i t) {
    return _mm256_cmpgt_epi16(t, _mm256_abs_epi16(_mm256_sub_epi16(a, b)));
}

// mask: whole 16-bit lanes of 0 or -1.
VN_AVX2_INLINE __m256i select16(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_blendv_epi8(no, yes, mask);
}

VN_AVX2_INLINE __m256i clip16(__m256i low, __m256i high, __m256i v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, low), high);
}

VN_AVX2_INLINE bool filter_normal16(__m256i s[8], const wide_params& e) {
    __m256i p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6];
    __m256i filtered = _mm256_and_si256(
        e.on, _mm256_and_si256(below16(p0, q0, e.alpha),
                               _mm256_and_si256(below16(p1, p0, e.beta), below16(q1, q0, e.beta))));
    if (_mm256_movemask_epi8(filtered) == 0) {
        return false;
    }
    __m256i ap = below16(p2, p0, e.beta);
    __m256i aq = below16(q2, q0, e.beta);
    __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(e.tc0, ap), aq);
    __m256i raw = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
        _mm256_set1_epi16(4));
    __m256i zero = _mm256_setzero_si256();
    __m256i delta = clip16(_mm256_sub_epi16(zero, tc), tc, _mm256_srai_epi16(raw, 3));
    // Not clipped to 0..255 here: the saturating pack of the store does it.
    __m256i new_p0 = _mm256_add_epi16(p0, delta);
    __m256i new_q0 = _mm256_sub_epi16(q0, delta);
    __m256i average = _mm256_avg_epu16(p0, q0);
    __m256i minus_tc0 = _mm256_sub_epi16(zero, e.tc0);
    __m256i new_p1 = _mm256_add_epi16(
        p1,
        clip16(minus_tc0, e.tc0,
               _mm256_srai_epi16(
                   _mm256_sub_epi16(_mm256_add_epi16(p2, average), _mm256_add_epi16(p1, p1)), 1)));
    __m256i new_q1 = _mm256_add_epi16(
        q1,
        clip16(minus_tc0, e.tc0,
               _mm256_srai_epi16(
                   _mm256_sub_epi16(_mm256_add_epi16(q2, average), _mm256_add_epi16(q1, q1)), 1)));
    s[3] = select16(filtered, new_p0, p0);
    s[4] = select16(filtered, new_q0, q0);
    s[2] = select16(_mm256_and_si256(filtered, ap), new_p1, p1);
    s[5] = select16(_mm256_and_si256(filtered, aq), new_q1, q1);
    return true;
}

VN_AVX2_INLINE __m256i weighted16(__m256i sum, int rounding, int shift) {
    return _mm256_srli_epi16(
        _mm256_add_epi16(sum, _mm256_set1_epi16(static_cast<int16_t>(rounding))), shift);
}

VN_AVX2_INLINE void strong_side16(__m256i* x0, __m256i* x1, __m256i* x2, __m256i x3, __m256i b0,
                                  __m256i b1, __m256i filtered, __m256i close, __m256i beta) {
    __m256i a0 = *x0, a1 = *x1, a2 = *x2;
    __m256i strong = _mm256_and_si256(close, below16(a2, a0, beta));
    __m256i s0 = weighted16(
        _mm256_add_epi16(_mm256_add_epi16(a2, b1),
                         _mm256_slli_epi16(_mm256_add_epi16(_mm256_add_epi16(a1, a0), b0), 1)),
        4, 3);
    __m256i s1 =
        weighted16(_mm256_add_epi16(_mm256_add_epi16(a2, a1), _mm256_add_epi16(a0, b0)), 2, 2);
    __m256i three_a2 = _mm256_add_epi16(_mm256_add_epi16(a2, a2), a2);
    __m256i s2 = weighted16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(x3, x3), three_a2),
                                             _mm256_add_epi16(_mm256_add_epi16(a1, a0), b0)),
                            4, 3);
    __m256i weak0 =
        weighted16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a1, a1), a0), b1), 2, 2);
    __m256i strong_on = _mm256_and_si256(filtered, strong);
    *x0 = select16(filtered, select16(strong, s0, weak0), a0);
    *x1 = select16(strong_on, s1, a1);
    *x2 = select16(strong_on, s2, a2);
}

VN_AVX2_INLINE bool filter_strong16(__m256i s[8], const wide_params& e) {
    __m256i p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5];
    __m256i filtered =
        _mm256_and_si256(below16(p0, q0, e.alpha),
                         _mm256_and_si256(below16(p1, p0, e.beta), below16(q1, q0, e.beta)));
    if (_mm256_movemask_epi8(filtered) == 0) {
        return false;
    }
    __m256i close =
        below16(p0, q0, _mm256_add_epi16(_mm256_srli_epi16(e.alpha, 2), _mm256_set1_epi16(2)));
    __m256i np0 = p0, np1 = p1, np2 = s[1];
    __m256i nq0 = q0, nq1 = q1, nq2 = s[6];
    strong_side16(&np0, &np1, &np2, s[0], q0, q1, filtered, close, e.beta);
    strong_side16(&nq0, &nq1, &nq2, s[7], p0, p1, filtered, close, e.beta);
    s[1] = np2;
    s[2] = np1;
    s[3] = np0;
    s[4] = nq0;
    s[5] = nq1;
    s[6] = nq2;
    return true;
}

// The eight columns p3 .. q3 of a vertical edge's sixteen lines as column
// pairs: pair k holds column 2k in the low eight bytes and column 2k + 1 in
// the high eight of each 128-bit lane; the low lane has lines 0-7 (from
// top), the high lane lines 8-15 (from bottom). Both lanes transpose at
// once, so this takes half the unpacks of load_transposed, and a pair
// widens to 16-bit lanes in the order of _mm256_cvtepu8_epi16.
struct column_pairs {
    __m256i c[4];
};

VN_AVX2_INLINE column_pairs load_column_pairs(const uint8_t* top, const uint8_t* bottom,
                                              ptrdiff_t stride) {
    __m256i r[8];
    VN_UNROLL
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + i * stride))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + i * stride)), 1);
    }
    __m256i a[4];
    VN_UNROLL
    for (int j = 0; j < 4; ++j) {
        a[j] = _mm256_unpacklo_epi8(r[2 * j], r[2 * j + 1]);  // lines 2j, 2j + 1 by column
    }
    // Lines 0-3 then 4-7 of columns 0-3 (b0, b2) and 4-7 (b1, b3).
    __m256i b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpackhi_epi16(a[0], a[1]);
    __m256i b2 = _mm256_unpacklo_epi16(a[2], a[3]), b3 = _mm256_unpackhi_epi16(a[2], a[3]);
    column_pairs out;
    out.c[0] = _mm256_unpacklo_epi32(b0, b2);
    out.c[1] = _mm256_unpackhi_epi32(b0, b2);
    out.c[2] = _mm256_unpacklo_epi32(b1, b3);
    out.c[3] = _mm256_unpackhi_epi32(b1, b3);
    return out;
}

// The inverse of load_column_pairs.
VN_AVX2_INLINE void store_column_pairs(uint8_t* top, uint8_t* bottom, ptrdiff_t stride,
                                       const column_pairs& in) {
    // Each pair's two columns interleaved: a line's two samples side by side.
    const __m256i interleave =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                         11, 4, 12, 5, 13, 6, 14, 7, 15);
    __m256i u[4];
    VN_UNROLL
    for (int k = 0; k < 4; ++k) {
        u[k] = _mm256_shuffle_epi8(in.c[k], interleave);
    }
    // Lines 0-3 and 4-7, columns 0-3 (v0, v1) and 4-7 (v2, v3).
    __m256i v0 = _mm256_unpacklo_epi16(u[0], u[1]), v1 = _mm256_unpackhi_epi16(u[0], u[1]);
    __m256i v2 = _mm256_unpacklo_epi16(u[2], u[3]), v3 = _mm256_unpackhi_epi16(u[2], u[3]);
    // Two whole lines each: 2j and 2j + 1.
    const __m256i w[4] = {_mm256_unpacklo_epi32(v0, v2), _mm256_unpackhi_epi32(v0, v2),
                          _mm256_unpacklo_epi32(v1, v3), _mm256_unpackhi_epi32(v1, v3)};
    VN_UNROLL
    for (int j = 0; j < 4; ++j) {
        __m128i low = _mm256_castsi256_si128(w[j]);
        __m128i high = _mm256_extracti128_si256(w[j], 1);
        // Line 2j + 1 is the high half, stored by movhps: the store forms
        // of both compilers take any alignment (a double* store would
        // claim 8).
        _mm_storel_epi64(reinterpret_cast<__m128i*>(top + 2 * j * stride), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(top + (2 * j + 1) * stride), _mm_castsi128_ps(low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bottom + 2 * j * stride), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(bottom + (2 * j + 1) * stride),
                      _mm_castsi128_ps(high));
    }
}

// An edge's filter thresholds: one per edge kind of a record (the left
// edge, the top edge, the inside edges share the macroblock's QP).
struct edge_gate {
    int index_a;  // tC0 row
    int alpha;    // 0: no line of the edge is filtered
    int beta;
};

inline edge_gate gate_of(int qp, int offset_a, int offset_b) {
    edge_gate g;
    g.index_a = edge_index(qp, offset_a);
    g.alpha = h264_deblock_alpha[g.index_a];
    g.beta = h264_deblock_beta[edge_index(qp, offset_b)];
    if (g.beta == 0) {
        g.alpha = 0;  // no line passes |p1 - p0| < 0
    }
    return g;
}

// filter_edge with the sixteen lines at once; strength (a 16-bit half) is
// not 0 and the gate's alpha is not 0.
template <bool horizontal>
VN_AVX2 void filter_edge16(uint8_t* edge, int stride, const edge_gate& g, uint32_t strength) {
    bool strong = strength == 0x4444;
    quarter_bytes quarters = quarter_values(strength, g.index_a);
    uint8_t* const top = edge - 4;
    uint8_t* const bottom = edge - 4 + 8 * static_cast<ptrdiff_t>(stride);
    __m256i s[8];
    column_pairs columns;
    if (horizontal) {
        VN_UNROLL
        for (int i = 0; i < 8; ++i) {
            s[i] = _mm256_cvtepu8_epi16(_mm_loadu_si128(
                reinterpret_cast<const __m128i*>(edge + static_cast<ptrdiff_t>(i - 4) * stride)));
        }
    } else {
        columns = load_column_pairs(top, bottom, stride);
        const __m256i zero = _mm256_setzero_si256();
        VN_UNROLL
        for (int k = 0; k < 4; ++k) {
            s[2 * k] = _mm256_unpacklo_epi8(columns.c[k], zero);
            s[2 * k + 1] = _mm256_unpackhi_epi8(columns.c[k], zero);
        }
    }
    wide_params e;
    e.alpha = _mm256_set1_epi16(static_cast<int16_t>(g.alpha));
    e.beta = _mm256_set1_epi16(static_cast<int16_t>(g.beta));
    // Lanes 4 q .. 4 q + 3 take quarter q's tC0 (zero-extended) and bS > 0.
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    e.tc0 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(quarters.tc0, spread));
    e.on = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(quarters.on, spread));
    if (!(strong ? filter_strong16(s, e) : filter_normal16(s, e))) {
        return;
    }
    if (horizontal) {
        VN_UNROLL
        for (int i = 1; i < 7; ++i) {
            // The pack works per 128-bit lane: its low halves hold lines
            // 0-7 and 8-15.
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(edge + static_cast<ptrdiff_t>(i - 4) * stride),
                _mm256_castsi256_si128(
                    _mm256_permute4x64_epi64(_mm256_packus_epi16(s[i], s[i]), 0x08)));
        }
    } else {
        VN_UNROLL
        for (int k = 0; k < 4; ++k) {
            columns.c[k] = _mm256_packus_epi16(s[2 * k], s[2 * k + 1]);
        }
        store_column_pairs(top, bottom, stride, columns);
    }
}

// The edges of one direction of a record in the standard's order; halves
// with bS 0 everywhere are passed over.
template <bool horizontal>
VN_AVX2_INLINE void filter_direction16(uint8_t* mb, int stride, const uint32_t* record, int edges,
                                       const edge_gate& outer, const edge_gate& inner) {
    const int shift = horizontal ? 16 : 0;
    const ptrdiff_t step = horizontal ? 4 * static_cast<ptrdiff_t>(stride) : 4;
    uint32_t half = (inside_edges(record[0], record[2]) >> shift) & 0xFFFF;
    if (half != 0 && outer.alpha != 0) {
        filter_edge16<horizontal>(mb, stride, outer, half);
    }
    if (inner.alpha == 0) {
        return;
    }
    for (int e = 1; e < edges; e++) {
        half = (record[2 + e] >> shift) & 0xFFFF;
        if (half != 0) {
            filter_edge16<horizontal>(mb + e * step, stride, inner, half);
        }
    }
}

// filter_record with filter_edge16.
VN_AVX2 void filter_record16(const h264_deblock_context* s, const uint32_t* record) {
    int column = static_cast<int>(record[0] >> 16);
    int row = static_cast<int>(record[0] & 0xFFFF);
    int stride = s->picture->stride_y;
    uint8_t* mb = s->picture->y + static_cast<ptrdiff_t>(row) * 16 * stride + column * 16;
    int own = static_cast<int>(record[1] & 0xFF);
    int top = static_cast<int>((record[1] >> 8) & 0xFF);
    int left = static_cast<int>((record[1] >> 16) & 0xFF);
    int edges = (record[1] & H264_DEBLOCK_RECORD_INTERNAL) ? 4 : 1;
    int a = 2 * s->offset_a_half, b = 2 * s->offset_b_half;
    edge_gate inner = gate_of(own, a, b);
    filter_direction16<false>(mb, stride, record, edges, gate_of((own + left + 1) >> 1, a, b),
                              inner);
    filter_direction16<true>(mb, stride, record, edges, gate_of((own + top + 1) >> 1, a, b), inner);
}

// filter_chroma on the sixteen lines (U in lanes 0-7, V in 8-15).
VN_AVX2_INLINE bool filter_chroma16(__m256i s[8], const wide_params& e, bool strong) {
    __m256i p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5];
    __m256i filtered = _mm256_and_si256(
        e.on, _mm256_and_si256(below16(p0, q0, e.alpha),
                               _mm256_and_si256(below16(p1, p0, e.beta), below16(q1, q0, e.beta))));
    if (_mm256_movemask_epi8(filtered) == 0) {
        return false;
    }
    __m256i new_p0, new_q0;
    if (strong) {
        new_p0 =
            weighted16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(p1, p1), p0), q1), 2, 2);
        new_q0 =
            weighted16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(q1, q1), q0), p1), 2, 2);
    } else {
        __m256i tc = _mm256_add_epi16(e.tc0, _mm256_set1_epi16(1));
        __m256i raw =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2),
                                              _mm256_sub_epi16(p1, q1)),
                             _mm256_set1_epi16(4));
        __m256i zero = _mm256_setzero_si256();
        __m256i delta = clip16(_mm256_sub_epi16(zero, tc), tc, _mm256_srai_epi16(raw, 3));
        // The saturating pack of the store clips to 0..255.
        new_p0 = _mm256_add_epi16(p0, delta);
        new_q0 = _mm256_sub_epi16(q0, delta);
    }
    s[3] = select16(filtered, new_p0, p0);
    s[4] = select16(filtered, new_q0, q0);
    return true;
}

// filter_chroma_edge with U and V in one vector; strength (a 16-bit half)
// is not 0 and the gate's alpha is not 0.
template <bool horizontal>
VN_AVX2 void filter_chroma_edge16(uint8_t* edge, int stride, const edge_gate& g, uint32_t strength,
                                  ptrdiff_t u_to_v) {
    bool strong = strength == 0x4444;
    quarter_bytes quarters = quarter_values(strength, g.index_a);
    // Eight lines of U, then the same of V: two a quarter.
    const __m128i tc0 = _mm_shuffle_epi8(
        quarters.tc0,
        _mm_setr_epi8(0, -128, 0, -128, 1, -128, 1, -128, 2, -128, 2, -128, 3, -128, 3, -128));
    const __m128i on = _mm_shuffle_epi8(
        quarters.on, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
    uint8_t* v = edge + u_to_v;
    ptrdiff_t step = stride;
    __m256i s[8];
    column_pairs columns;
    if (horizontal) {
        VN_UNROLL
        for (int i = 2; i < 6; ++i) {
            ptrdiff_t at = (i - 4) * step;
            s[i] = _mm256_cvtepu8_epi16(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(edge + at)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + at))));
        }
    } else {
        // p1, p0 in pair 1 and q0, q1 in pair 2.
        columns = load_column_pairs(edge - 4, v - 4, stride);
        const __m256i zero = _mm256_setzero_si256();
        s[2] = _mm256_unpacklo_epi8(columns.c[1], zero);
        s[3] = _mm256_unpackhi_epi8(columns.c[1], zero);
        s[4] = _mm256_unpacklo_epi8(columns.c[2], zero);
        s[5] = _mm256_unpackhi_epi8(columns.c[2], zero);
    }
    wide_params e;
    e.alpha = _mm256_set1_epi16(static_cast<int16_t>(g.alpha));
    e.beta = _mm256_set1_epi16(static_cast<int16_t>(g.beta));
    e.tc0 = _mm256_broadcastsi128_si256(tc0);
    e.on = _mm256_broadcastsi128_si256(on);
    if (!filter_chroma16(s, e, strong)) {
        return;
    }
    if (horizontal) {
        VN_UNROLL
        for (int i = 3; i < 5; ++i) {
            ptrdiff_t at = (i - 4) * step;
            __m128i line = _mm256_castsi256_si128(
                _mm256_permute4x64_epi64(_mm256_packus_epi16(s[i], s[i]), 0x08));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(edge + at), line);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + at), _mm_unpackhi_epi64(line, line));
        }
    } else {
        columns.c[1] = _mm256_packus_epi16(s[2], s[3]);
        columns.c[2] = _mm256_packus_epi16(s[4], s[5]);
        store_column_pairs(edge - 4, v - 4, stride, columns);
    }
}

// The chroma edges of one direction (edge 0, then the luma edge 2 when the
// record has inside edges).
template <bool horizontal>
VN_AVX2_INLINE void filter_chroma_direction16(uint8_t* u, int stride, ptrdiff_t u_to_v,
                                              const uint32_t* record, int edges,
                                              const edge_gate& outer, const edge_gate& inner) {
    const int shift = horizontal ? 16 : 0;
    uint32_t half = (inside_edges(record[0], record[2]) >> shift) & 0xFFFF;
    if (half != 0 && outer.alpha != 0) {
        filter_chroma_edge16<horizontal>(u, stride, outer, half, u_to_v);
    }
    if (edges > 1) {
        half = (record[3] >> shift) & 0xFFFF;
        if (half != 0 && inner.alpha != 0) {
            uint8_t* edge = horizontal ? u + 4 * static_cast<ptrdiff_t>(stride) : u + 4;
            filter_chroma_edge16<horizontal>(edge, stride, inner, half, u_to_v);
        }
    }
}

// filter_chroma_record with filter_chroma_edge16.
VN_AVX2 void filter_chroma_record16(const h264_deblock_context* s, const uint32_t* record) {
    int column = static_cast<int>(record[0] >> 16);
    int row = static_cast<int>(record[0] & 0xFFFF);
    int stride = s->picture->stride_uv;
    ptrdiff_t offset = static_cast<ptrdiff_t>(row) * 8 * stride + column * 8;
    uint8_t* u = s->picture->u + offset;
    ptrdiff_t u_to_v = s->picture->v - s->picture->u;
    int own = static_cast<int>(record[1] & 0xFF);
    int top = static_cast<int>((record[1] >> 8) & 0xFF);
    int left = static_cast<int>((record[1] >> 16) & 0xFF);
    int edges = (record[1] & H264_DEBLOCK_RECORD_INTERNAL) ? 2 : 1;
    int a = 2 * s->offset_a_half, b = 2 * s->offset_b_half;
    edge_gate inner = gate_of(own, a, b);
    filter_chroma_direction16<false>(u, stride, u_to_v, record, edges,
                                     gate_of((own + left + 1) >> 1, a, b), inner);
    filter_chroma_direction16<true>(u, stride, u_to_v, record, edges,
                                    gate_of((own + top + 1) >> 1, a, b), inner);
}

}  // namespace

void h264_deblock_chroma_edges_avx2(h264_deblock_context* context, const uint32_t* records,
                                    size_t words) {
    for (size_t at = 0; at + 3 <= words;) {
        size_t length = (records[at + 1] & H264_DEBLOCK_RECORD_INTERNAL) ? 4 : 3;
        if (at + length > words) {
            break;
        }
        int column = static_cast<int>(records[at] >> 16);
        int row = static_cast<int>(records[at] & 0xFFFF);
        if (context->picture && column < context->width_mbs && row < context->height_mbs) {
            filter_chroma_record16(context, records + at);
        }
        at += length;
    }
}

void h264_deblock_luma_edges_avx2(h264_deblock_context* context, const uint32_t* records,
                                  size_t words) {
    for (size_t at = 0; at + 3 <= words;) {
        size_t length = (records[at + 1] & H264_DEBLOCK_RECORD_INTERNAL) ? 6 : 3;
        if (at + length > words) {
            break;
        }
        int column = static_cast<int>(records[at] >> 16);
        int row = static_cast<int>(records[at] & 0xFFFF);
        if (context->picture && column < context->width_mbs && row < context->height_mbs) {
            filter_record16(context, records + at);
        }
        at += length;
    }
}
