// SSSE3 forms of the deblocking slots (and an AVX2 form of the luma slot): each 16-sample luma
// edge, or an 8-sample chroma edge of U with the same edge of V, is filtered as vectors p3 .. q3 of
// its 16 lines (a vertical edge is transposed in and out), with the arithmetic of the plain filters
// on 16-bit lanes and the lines the thresholds or bS 0 leave alone kept by masks. They equal the
// plain forms on every record.
#include <immintrin.h>

#include <cstring>

#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/src/h264_dsp_internal.h"
#include "media/video/videosurface/videosurface.h"

#define VN_SSSE3 __attribute__((target("ssse3")))
// The fixed-count loops over lines and vectors are unrolled so their arrays
// stay in registers.
#define VN_UNROLL _Pragma("GCC unroll 16")
#define VN_SSSE3_INLINE VN_SSSE3 inline __attribute__((always_inline))

namespace {

// Samples p3, p2, p1, p0, q0, q1, q2, q3 of 16 lines.
struct edge_lines {
    __m128i v[8];
};

// The parameters of one edge, per 16-bit lane (one half of the lines).
struct edge_params {
    __m128i alpha;
    __m128i beta;
    __m128i tc0;  // normal filter only
    __m128i on;   // lines with bS > 0
};

VN_SSSE3 inline __m128i lanes_lo(__m128i bytes) {
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}
VN_SSSE3 inline __m128i lanes_hi(__m128i bytes) {
    return _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
}

// |a - b| < t per lane.
VN_SSSE3 inline __m128i below(__m128i a, __m128i b, __m128i t) {
    return _mm_cmpgt_epi16(t, _mm_abs_epi16(_mm_sub_epi16(a, b)));
}

VN_SSSE3 inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

VN_SSSE3 inline __m128i clip3(__m128i low, __m128i high, __m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, low), high);
}

// The normal filter (bS < 4) on eight lines: s[0..7] = p3 .. q3 as 16-bit
// lanes, p1 .. q1 replaced; false when no line passes the thresholds.
VN_SSSE3 bool filter_normal(__m128i s[8], const edge_params& e) {
    __m128i p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6];
    __m128i filtered = _mm_and_si128(
        e.on, _mm_and_si128(below(p0, q0, e.alpha),
                            _mm_and_si128(below(p1, p0, e.beta), below(q1, q0, e.beta))));
    if (_mm_movemask_epi8(filtered) == 0) {
        return false;
    }
    __m128i ap = below(p2, p0, e.beta);
    __m128i aq = below(q2, q0, e.beta);
    // tc = tc0 + ap + aq (the masks are -1 where set).
    __m128i tc = _mm_sub_epi16(_mm_sub_epi16(e.tc0, ap), aq);
    __m128i raw = _mm_add_epi16(
        _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)),
        _mm_set1_epi16(4));
    __m128i delta = clip3(_mm_sub_epi16(_mm_setzero_si128(), tc), tc, _mm_srai_epi16(raw, 3));
    __m128i zero = _mm_setzero_si128();
    __m128i top = _mm_set1_epi16(255);
    __m128i new_p0 = clip3(zero, top, _mm_add_epi16(p0, delta));
    __m128i new_q0 = clip3(zero, top, _mm_sub_epi16(q0, delta));
    __m128i average = _mm_avg_epu16(p0, q0);
    __m128i minus_tc0 = _mm_sub_epi16(zero, e.tc0);
    __m128i new_p1 = _mm_add_epi16(
        p1,
        clip3(minus_tc0, e.tc0,
              _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, average), _mm_add_epi16(p1, p1)), 1)));
    __m128i new_q1 = _mm_add_epi16(
        q1,
        clip3(minus_tc0, e.tc0,
              _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, average), _mm_add_epi16(q1, q1)), 1)));
    s[3] = select(filtered, new_p0, p0);
    s[4] = select(filtered, new_q0, q0);
    s[2] = select(_mm_and_si128(filtered, ap), new_p1, p1);
    s[5] = select(_mm_and_si128(filtered, aq), new_q1, q1);
    return true;
}

// (terms + rounding) >> shift for the strong filter's weighted sums.
VN_SSSE3 inline __m128i weighted(__m128i sum, int rounding, int shift) {
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(static_cast<int16_t>(rounding))),
                          shift);
}

// One side of the strong filter: a = p (or q) samples 0..3 from the edge
// outwards, b0 and b1 the other side's first two.
VN_SSSE3 void strong_side(__m128i* x0, __m128i* x1, __m128i* x2, __m128i x3, __m128i b0, __m128i b1,
                          __m128i filtered, __m128i close, __m128i beta) {
    __m128i a0 = *x0, a1 = *x1, a2 = *x2;
    __m128i strong = _mm_and_si128(close, below(a2, a0, beta));
    // p0' = (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3
    __m128i s0 =
        weighted(_mm_add_epi16(_mm_add_epi16(a2, b1),
                               _mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(a1, a0), b0), 1)),
                 4, 3);
    // p1' = (p2 + p1 + p0 + q0 + 2) >> 2
    __m128i s1 = weighted(_mm_add_epi16(_mm_add_epi16(a2, a1), _mm_add_epi16(a0, b0)), 2, 2);
    // p2' = (2 p3 + 3 p2 + p1 + p0 + q0 + 4) >> 3
    __m128i three_a2 = _mm_add_epi16(_mm_add_epi16(a2, a2), a2);
    __m128i s2 = weighted(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x3, x3), three_a2),
                                        _mm_add_epi16(_mm_add_epi16(a1, a0), b0)),
                          4, 3);
    // Otherwise p0' = (2 p1 + p0 + q1 + 2) >> 2
    __m128i weak0 = weighted(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a1, a1), a0), b1), 2, 2);
    __m128i strong_on = _mm_and_si128(filtered, strong);
    *x0 = select(filtered, select(strong, s0, weak0), a0);
    *x1 = select(strong_on, s1, a1);
    *x2 = select(strong_on, s2, a2);
}

// The strong filter (bS 4) on eight lines; false when no line passes the
// thresholds.
VN_SSSE3 bool filter_strong(__m128i s[8], const edge_params& e) {
    __m128i p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5];
    __m128i filtered = _mm_and_si128(below(p0, q0, e.alpha),
                                     _mm_and_si128(below(p1, p0, e.beta), below(q1, q0, e.beta)));
    if (_mm_movemask_epi8(filtered) == 0) {
        return false;
    }
    __m128i close = below(p0, q0, _mm_add_epi16(_mm_srli_epi16(e.alpha, 2), _mm_set1_epi16(2)));
    __m128i np0 = p0, np1 = p1, np2 = s[1];
    __m128i nq0 = q0, nq1 = q1, nq2 = s[6];
    strong_side(&np0, &np1, &np2, s[0], q0, q1, filtered, close, e.beta);
    strong_side(&nq0, &nq1, &nq2, s[7], p0, p1, filtered, close, e.beta);
    s[1] = np2;
    s[2] = np1;
    s[3] = np0;
    s[4] = nq0;
    s[5] = nq1;
    s[6] = nq2;
    return true;
}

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
const tc0_rows kTc0Rows;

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

// 16-bit lanes from quarter bytes: lanes 0-3 quarter a, lanes 4-7 quarter
// b; tc0 zero-extended, on spread over both bytes of a lane.
VN_SSSE3_INLINE __m128i two_quarters(__m128i bytes, char a, char b, bool spread) {
    char high_a = spread ? a : static_cast<char>(-128);
    char high_b = spread ? b : static_cast<char>(-128);
    return _mm_shuffle_epi8(bytes, _mm_setr_epi8(a, high_a, a, high_a, a, high_a, a, high_a, b,
                                                 high_b, b, high_b, b, high_b, b, high_b));
}

// One 16-sample luma edge, as h264_filter_luma_edge. A half of the lines
// whose quarters are both bS 0 is left as it is, and an edge none of whose
// lines passes the thresholds is not written back.
VN_SSSE3 void filter_edge(uint8_t* edge, int stride, int index_a, int index_b, uint32_t strength,
                          bool horizontal) {
    strength &= 0xFFFF;
    if (strength == 0) {
        return;
    }
    index_a = index_a < 0 ? 0 : (index_a > 51 ? 51 : index_a);
    index_b = index_b < 0 ? 0 : (index_b > 51 ? 51 : index_b);
    int alpha = h264_deblock_alpha[index_a], beta = h264_deblock_beta[index_b];
    if (alpha == 0 || beta == 0) {
        return;  // no line passes |p0 - q0| < 0
    }
    bool strong = strength == 0x4444;
    quarter_bytes quarters = quarter_values(strength, index_a);
    edge_lines lines;
    if (horizontal) {
        VN_UNROLL
        for (int i = 0; i < 8; ++i) {
            lines.v[i] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(edge + static_cast<ptrdiff_t>(i - 4) * stride));
        }
    } else {
        load_transposed(edge - 4, edge - 4 + 8 * static_cast<ptrdiff_t>(stride), stride, &lines);
    }
    edge_params e;
    e.alpha = _mm_set1_epi16(static_cast<int16_t>(alpha));
    e.beta = _mm_set1_epi16(static_cast<int16_t>(beta));
    // Lines 0-7 (lo) and 8-15 (hi) as 16-bit lanes, packed back once.
    __m128i lo[8], hi[8];
    bool changed[2] = {false, false};
    VN_UNROLL
    for (int half = 0; half < 2; ++half) {
        if (!((strength >> (8 - 8 * half)) & 0xFF)) {
            continue;  // bS 0 on both quarters of this half
        }
        __m128i* s = half ? hi : lo;
        VN_UNROLL
        for (int i = 0; i < 8; ++i) {
            s[i] = half ? lanes_hi(lines.v[i]) : lanes_lo(lines.v[i]);
        }
        char a = static_cast<char>(2 * half), b = static_cast<char>(2 * half + 1);
        e.tc0 = two_quarters(quarters.tc0, a, b, false);
        e.on = two_quarters(quarters.on, a, b, true);
        changed[half] = strong ? filter_strong(s, e) : filter_normal(s, e);
    }
    if (!changed[0] && !changed[1]) {
        return;
    }
    VN_UNROLL
    for (int i = 1; i < 7; ++i) {
        __m128i low = changed[0] ? lo[i] : lanes_lo(lines.v[i]);
        __m128i high = changed[1] ? hi[i] : lanes_hi(lines.v[i]);
        lines.v[i] = _mm_packus_epi16(low, high);
    }
    if (horizontal) {
        VN_UNROLL
        for (int i = 1; i < 7; ++i) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(edge + static_cast<ptrdiff_t>(i - 4) * stride),
                lines.v[i]);
        }
    } else {
        store_transposed(edge - 4, edge - 4 + 8 * static_cast<ptrdiff_t>(stride), stride, lines);
    }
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

// The record walker of the plain form, with the edges above.
VN_SSSE3 void filter_record(const h264_deblock_context* s, const uint32_t* record) {
    int column = static_cast<int>(record[0] >> 16);
    int row = static_cast<int>(record[0] & 0xFFFF);
    int stride = s->picture->stride_y;
    uint8_t* mb = s->picture->y + static_cast<ptrdiff_t>(row) * 16 * stride + column * 16;
    int own = static_cast<int>(record[1] & 0xFF);
    int top = static_cast<int>((record[1] >> 8) & 0xFF);
    int left = static_cast<int>((record[1] >> 16) & 0xFF);
    int edges = (record[1] & H264_DEBLOCK_RECORD_INTERNAL) ? 4 : 1;
    int a = 2 * s->offset_a_half, b = 2 * s->offset_b_half;
    for (int horizontal = 0; horizontal < 2; horizontal++) {
        for (int e = 0; e < edges; e++) {
            uint32_t word = e == 0 ? inside_edges(record[0], record[2]) : record[2 + e];
            uint32_t half = horizontal ? word >> 16 : word & 0xFFFF;
            int q = e != 0 ? own : (own + (horizontal ? top : left) + 1) >> 1;
            uint8_t* edge = horizontal ? mb + static_cast<ptrdiff_t>(4 * e) * stride : mb + 4 * e;
            filter_edge(edge, stride, edge_index(q, a), edge_index(q, b), half, horizontal != 0);
        }
    }
}

// The chroma filters on eight lines: p0 and q0 replaced; false when no
// line passes the thresholds.
VN_SSSE3 bool filter_chroma(__m128i s[8], const edge_params& e, bool strong) {
    __m128i p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5];
    __m128i filtered = _mm_and_si128(
        e.on, _mm_and_si128(below(p0, q0, e.alpha),
                            _mm_and_si128(below(p1, p0, e.beta), below(q1, q0, e.beta))));
    if (_mm_movemask_epi8(filtered) == 0) {
        return false;
    }
    __m128i new_p0, new_q0;
    if (strong) {
        new_p0 = weighted(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p1, p1), p0), q1), 2, 2);
        new_q0 = weighted(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q1, q1), q0), p1), 2, 2);
    } else {
        __m128i tc = _mm_add_epi16(e.tc0, _mm_set1_epi16(1));
        __m128i raw = _mm_add_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)),
            _mm_set1_epi16(4));
        __m128i delta = clip3(_mm_sub_epi16(_mm_setzero_si128(), tc), tc, _mm_srai_epi16(raw, 3));
        __m128i zero = _mm_setzero_si128();
        __m128i top = _mm_set1_epi16(255);
        new_p0 = clip3(zero, top, _mm_add_epi16(p0, delta));
        new_q0 = clip3(zero, top, _mm_sub_epi16(q0, delta));
    }
    s[3] = select(filtered, new_p0, p0);
    s[4] = select(filtered, new_q0, q0);
    return true;
}

// One 8-sample chroma edge in U and the same edge in V (u_to_v further), as
// h264_filter_chroma_edge: U lines in lanes 0-7, V lines in lanes 8-15.
VN_SSSE3 void filter_chroma_edge(uint8_t* edge, int stride, int index_a, int index_b,
                                 uint32_t strength, bool horizontal, ptrdiff_t u_to_v) {
    strength &= 0xFFFF;
    index_a = index_a < 0 ? 0 : (index_a > 51 ? 51 : index_a);
    index_b = index_b < 0 ? 0 : (index_b > 51 ? 51 : index_b);
    int alpha = h264_deblock_alpha[index_a], beta = h264_deblock_beta[index_b];
    if (strength == 0 || alpha == 0 || beta == 0) {
        return;  // no line passes |p0 - q0| < 0 or |p1 - p0| < 0
    }
    bool strong = strength == 0x4444;
    quarter_bytes quarters = quarter_values(strength, index_a);
    // Eight lines of U (then of V): two a quarter.
    const __m128i tc0 = _mm_shuffle_epi8(
        quarters.tc0,
        _mm_setr_epi8(0, -128, 0, -128, 1, -128, 1, -128, 2, -128, 2, -128, 3, -128, 3, -128));
    const __m128i on = _mm_shuffle_epi8(
        quarters.on, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
    uint8_t* v = edge + u_to_v;
    ptrdiff_t step = stride;
    edge_lines lines;
    if (horizontal) {
        VN_UNROLL
        for (int i = 2; i < 6; ++i) {
            ptrdiff_t at = (i - 4) * step;
            lines.v[i] =
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(edge + at)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + at)));
        }
    } else {
        load_transposed(edge - 4, v - 4, stride, &lines);
    }
    edge_params e;
    e.alpha = _mm_set1_epi16(static_cast<int16_t>(alpha));
    e.beta = _mm_set1_epi16(static_cast<int16_t>(beta));
    e.tc0 = tc0;
    e.on = on;
    // U lines (lo) and V lines (hi) as 16-bit lanes, packed back once.
    __m128i lo[8], hi[8];
    bool changed[2];
    VN_UNROLL
    for (int half = 0; half < 2; ++half) {
        __m128i* s = half ? hi : lo;
        VN_UNROLL
        for (int i = 2; i < 6; ++i) {
            s[i] = half ? lanes_hi(lines.v[i]) : lanes_lo(lines.v[i]);
        }
        changed[half] = filter_chroma(s, e, strong);
    }
    if (!changed[0] && !changed[1]) {
        return;
    }
    VN_UNROLL
    for (int i = 3; i < 5; ++i) {
        lines.v[i] = _mm_packus_epi16(lo[i], hi[i]);
    }
    if (horizontal) {
        VN_UNROLL
        for (int i = 3; i < 5; ++i) {
            ptrdiff_t at = (i - 4) * step;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(edge + at), lines.v[i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + at),
                             _mm_unpackhi_epi64(lines.v[i], lines.v[i]));
        }
    } else {
        store_transposed(edge - 4, v - 4, stride, lines);
    }
}

VN_SSSE3 void filter_chroma_record(const h264_deblock_context* s, const uint32_t* record) {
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
    for (int horizontal = 0; horizontal < 2; horizontal++) {
        for (int e = 0; e < edges; e++) {
            uint32_t word = e == 0 ? inside_edges(record[0], record[2]) : record[2 + e];
            uint32_t half = horizontal ? word >> 16 : word & 0xFFFF;
            int q = e != 0 ? own : (own + (horizontal ? top : left) + 1) >> 1;
            uint8_t* edge = horizontal ? u + static_cast<ptrdiff_t>(4 * e) * stride : u + 4 * e;
            filter_chroma_edge(edge, stride, edge_index(q, a), edge_index(q, b), half,
                               horizontal != 0, u_to_v);
        }
    }
}

// The AVX2 form of the luma slot: all sixteen lines of an edge in one
// vector of 16-bit lanes (the SSSE3 form above takes two halves of eight),
// the same arithmetic and masks.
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

VN_AVX2_INLINE __m256i select16(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_or_si256(_mm256_and_si256(mask, yes), _mm256_andnot_si256(mask, no));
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
    __m256i top = _mm256_set1_epi16(255);
    __m256i new_p0 = clip16(zero, top, _mm256_add_epi16(p0, delta));
    __m256i new_q0 = clip16(zero, top, _mm256_sub_epi16(q0, delta));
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

// filter_edge with the sixteen lines at once.
VN_AVX2 void filter_edge16(uint8_t* edge, int stride, int index_a, int index_b, uint32_t strength,
                           bool horizontal) {
    strength &= 0xFFFF;
    if (strength == 0) {
        return;
    }
    index_a = index_a < 0 ? 0 : (index_a > 51 ? 51 : index_a);
    index_b = index_b < 0 ? 0 : (index_b > 51 ? 51 : index_b);
    int alpha = h264_deblock_alpha[index_a], beta = h264_deblock_beta[index_b];
    if (alpha == 0 || beta == 0) {
        return;  // no line passes |p0 - q0| < 0
    }
    bool strong = strength == 0x4444;
    quarter_bytes quarters = quarter_values(strength, index_a);
    edge_lines lines;
    if (horizontal) {
        VN_UNROLL
        for (int i = 0; i < 8; ++i) {
            lines.v[i] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(edge + static_cast<ptrdiff_t>(i - 4) * stride));
        }
    } else {
        load_transposed(edge - 4, edge - 4 + 8 * static_cast<ptrdiff_t>(stride), stride, &lines);
    }
    wide_params e;
    e.alpha = _mm256_set1_epi16(static_cast<int16_t>(alpha));
    e.beta = _mm256_set1_epi16(static_cast<int16_t>(beta));
    // Lanes 4 q .. 4 q + 3 take quarter q's tC0 (zero-extended) and bS > 0.
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    e.tc0 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(quarters.tc0, spread));
    e.on = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(quarters.on, spread));
    __m256i s[8];
    VN_UNROLL
    for (int i = 0; i < 8; ++i) {
        s[i] = _mm256_cvtepu8_epi16(lines.v[i]);
    }
    if (!(strong ? filter_strong16(s, e) : filter_normal16(s, e))) {
        return;
    }
    VN_UNROLL
    for (int i = 1; i < 7; ++i) {
        // The pack works per 128-bit lane: its low halves hold lines 0-7
        // and 8-15.
        lines.v[i] =
            _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(s[i], s[i]), 0x08));
    }
    if (horizontal) {
        VN_UNROLL
        for (int i = 1; i < 7; ++i) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(edge + static_cast<ptrdiff_t>(i - 4) * stride),
                lines.v[i]);
        }
    } else {
        store_transposed(edge - 4, edge - 4 + 8 * static_cast<ptrdiff_t>(stride), stride, lines);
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
    for (int horizontal = 0; horizontal < 2; horizontal++) {
        for (int e = 0; e < edges; e++) {
            uint32_t word = e == 0 ? inside_edges(record[0], record[2]) : record[2 + e];
            uint32_t half = horizontal ? word >> 16 : word & 0xFFFF;
            int q = e != 0 ? own : (own + (horizontal ? top : left) + 1) >> 1;
            uint8_t* edge = horizontal ? mb + static_cast<ptrdiff_t>(4 * e) * stride : mb + 4 * e;
            filter_edge16(edge, stride, edge_index(q, a), edge_index(q, b), half, horizontal != 0);
        }
    }
}

}  // namespace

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

void h264_deblock_chroma_edges_ssse3(h264_deblock_context* context, const uint32_t* records,
                                     size_t words) {
    for (size_t at = 0; at + 3 <= words;) {
        size_t length = (records[at + 1] & H264_DEBLOCK_RECORD_INTERNAL) ? 4 : 3;
        if (at + length > words) {
            break;
        }
        int column = static_cast<int>(records[at] >> 16);
        int row = static_cast<int>(records[at] & 0xFFFF);
        if (context->picture && column < context->width_mbs && row < context->height_mbs) {
            filter_chroma_record(context, records + at);
        }
        at += length;
    }
}

void h264_deblock_luma_edges_ssse3(h264_deblock_context* context, const uint32_t* records,
                                   size_t words) {
    for (size_t at = 0; at + 3 <= words;) {
        size_t length = (records[at + 1] & H264_DEBLOCK_RECORD_INTERNAL) ? 6 : 3;
        if (at + length > words) {
            break;
        }
        int column = static_cast<int>(records[at] >> 16);
        int row = static_cast<int>(records[at] & 0xFFFF);
        if (context->picture && column < context->width_mbs && row < context->height_mbs) {
            filter_record(context, records + at);
        }
        at += length;
    }
}
