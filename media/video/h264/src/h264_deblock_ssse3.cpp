// SSSE3 forms of the deblocking slots: each 16-sample luma edge, or an
// 8-sample chroma edge of U with the same edge of V, is filtered as vectors
// p3 .. q3 of its 16 lines (a vertical edge is transposed in and out), with
// the arithmetic of the plain filters on 16-bit lanes and the lines the
// thresholds or bS 0 leave alone kept by masks. They equal the plain forms
// on every record.
#include <immintrin.h>

#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/src/h264_deblock_simd.h"
#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

using namespace H264DeblockSimd;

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

}  // namespace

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
