// Intra macroblocks: the Intra 16x16 and chroma modes chosen by their sums
// of absolute differences, Intra 4x4 coded block by block with each mode
// chosen by its sum plus its signalling cost, and the choice between the
// two; the winner is coded into the picture.
#include "media/video/h264/encoder/src/h264_intra_modes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>  // SSSE3, in functions built for it and chosen at run time
#endif

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/src/h264_block_sad.h"
#include "media/video/h264/encoder/src/h264_mb_residual.h"
#include "media/video/h264/h264_intra.h"

namespace H264Enc {

namespace {

// The plane prediction of a 16x16 block from its edge (top[-1] and
// left[-1] are the corner), as h264_intra_pred_16x16 makes it.
void plane16(const uint8_t* top, const uint8_t* left, uint8_t* out) {
    int h = 0, v = 0;
    for (int i = 0; i < 8; ++i) {
        h += (i + 1) * (top[8 + i] - top[6 - i]);
        v += (i + 1) * (left[8 + i] - left[6 - i]);
    }
    int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6, a = 16 * (left[15] + top[15]);
#if defined(__SSE2__)
    // Every sum stays within 16 bits: |a| <= 8160, |b|, |c| <= 717.
    const __m128i steps_lo = _mm_setr_epi16(-7, -6, -5, -4, -3, -2, -1, 0);
    const __m128i steps_hi = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const __m128i bb = _mm_set1_epi16(static_cast<int16_t>(b));
    const __m128i lo = _mm_mullo_epi16(steps_lo, bb), hi = _mm_mullo_epi16(steps_hi, bb);
    for (int y = 0; y < 16; ++y) {
        __m128i row = _mm_set1_epi16(static_cast<int16_t>(a + c * (y - 7) + 16));
        __m128i p0 = _mm_srai_epi16(_mm_add_epi16(row, lo), 5);
        __m128i p1 = _mm_srai_epi16(_mm_add_epi16(row, hi), 5);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * y), _mm_packus_epi16(p0, p1));
    }
#else
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            int value = (a + b * (x - 7) + c * (y - 7) + 16) >> 5;
            out[16 * y + x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
#endif
}

#if defined(__SSE2__)
// The sum of absolute differences of the 16x16 block at src against a
// prediction whose rows all equal `row`, or whose row r is left[r]
// repeated, or (both null) that is `value` everywhere; any sum of at least
// `bound` once the first eight rows reach it.
uint32_t sadRowsAgainst(const uint8_t* src, int stride, const uint8_t* row, const uint8_t* left,
                        int value, uint32_t bound) {
    __m128i sum = _mm_setzero_si128();
    __m128i same = row ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row))
                       : _mm_set1_epi8(static_cast<char>(value));
    auto total = [&sum] {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
    };
#pragma GCC unroll 2
    for (int half = 0; half < 16; half += 8) {
#pragma GCC unroll 8
        for (int r = half; r < half + 8; ++r) {
            __m128i want = left ? _mm_set1_epi8(static_cast<char>(left[r])) : same;
            sum = _mm_add_epi64(
                sum,
                _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * stride)),
                             want));
        }
        if (half == 0 && total() >= bound) break;
    }
    return total();
}

// The 16x16 sum of pred (16 bytes a row) against src, or any sum of at
// least `bound` once the first eight rows reach it.
uint32_t sad16Below(const uint8_t* pred, const uint8_t* src, int stride, uint32_t bound) {
    __m128i sum = _mm_setzero_si128();
    auto total = [&sum] {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
    };
#pragma GCC unroll 2
    for (int half = 0; half < 16; half += 8) {
#pragma GCC unroll 8
        for (int r = half; r < half + 8; ++r) {
            sum = _mm_add_epi64(
                sum,
                _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(pred + 16 * r)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * stride))));
        }
        if (half == 0 && total() >= bound) break;
    }
    return total();
}
#endif

}  // namespace

// The candidates are made in a work block from the edge; the picture is not
// written.
uint32_t chooseIntra16(const MbContext& m, int* mode, uint32_t bound) {
#if !defined(__SSE2__)
    (void)bound;  // the plain sums are measured whole
#endif
    uint32_t best = UINT32_MAX;
    int stride = m.c->cur->stride_y;
    const uint8_t* above = m.rec_y - stride;
    uint8_t top[17], left[17];  // [0]: the corner
    top[0] = left[0] = m.top_left ? above[-1] : 128;
    std::memcpy(top + 1, above, 16);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) left[r + 1] = m.rec_y[r * stride - 1];
    alignas(16) uint8_t pred[256];
    for (int candidate = 0; candidate < 4; ++candidate) {
        if ((candidate == 0 && !m.top) || (candidate == 1 && !m.left) ||
            (candidate == 3 && !(m.top && m.left && m.top_left))) {
            continue;
        }
        uint32_t cost = 0;
        if (candidate == 2) {
            int sum_t = 0, sum_l = 0;
            for (int i = 1; i <= 16; ++i) sum_t += top[i], sum_l += left[i];
            int dc = m.top && m.left ? (sum_t + sum_l + 16) >> 5
                     : m.left        ? (sum_l + 8) >> 4
                     : m.top         ? (sum_t + 8) >> 4
                                     : 128;
#if defined(__SSE2__)
            // Each row against the value (and below, against the top row
            // or the left sample): the prediction is not stored.
            cost = sadRowsAgainst(m.src_y, m.c->src_stride, nullptr, nullptr, dc, bound);
        } else if (candidate == 0) {
            cost = sadRowsAgainst(m.src_y, m.c->src_stride, top + 1, nullptr, 0, bound);
        } else if (candidate == 1) {
            cost = sadRowsAgainst(m.src_y, m.c->src_stride, nullptr, left + 1, 0, bound);
        } else {
            plane16(top + 1, left + 1, pred);
            cost = sad16Below(pred, m.src_y, m.c->src_stride, bound);
        }
#else
            std::memset(pred, dc, sizeof pred);
            cost = sad16(pred, 16, m.src_y, m.c->src_stride);
        } else if (candidate == 0) {
            for (int r = 0; r < 16; ++r) std::memcpy(pred + 16 * r, top + 1, 16);
            cost = sad16(pred, 16, m.src_y, m.c->src_stride);
        } else if (candidate == 1) {
            for (int r = 0; r < 16; ++r) std::memset(pred + 16 * r, left[r + 1], 16);
            cost = sad16(pred, 16, m.src_y, m.c->src_stride);
        } else {
            plane16(top + 1, left + 1, pred);
            cost = sad16(pred, 16, m.src_y, m.c->src_stride);
        }
#endif
        if (cost < best) best = cost, *mode = candidate;
    }
    return best;
}

namespace {

void chooseChromaIntra(const MbContext& m, int* mode) {
    int stride = m.c->cur->stride_uv;
    int best = INT32_MAX;
    for (int candidate = 0; candidate < 4; ++candidate) {
        int cost = 0;
        for (int p = 0; p < 2; ++p) {
            int one =
                h264_intra_chroma_cost(m.rec_c[p], stride, m.rec_c[p] - stride, candidate, m.left,
                                       m.top, m.top_left, m.src_c[p], m.c->src_stride_c);
            cost = one == H264_INTRA_COST_UNAVAILABLE ? INT32_MAX : cost + one;
            // A mode whose first plane reaches the best cannot win.
            if (cost >= best) break;
        }
        if (cost < best) best = cost, *mode = candidate;
    }
    for (int p = 0; p < 2; ++p) {
        h264_intra_pred_chroma_8x8(m.rec_c[p], stride, m.rec_c[p] - stride, *mode, m.left, m.top);
    }
}

void codeIntraChroma(const MbContext& m, MbDecision* d);

// Intra 16x16 with the mode chooseIntra16 picked.
void codeIntra16(const MbContext& m, int mode, MbDecision* d) {
    int stride = m.c->cur->stride_y;
    d->luma_mode = mode;
    h264_intra_pred_16x16(m.rec_y, stride, mode, m.left, m.top, m.top_left);
    codeLuma(m.src_y, m.c->src_stride, m.rec_y, stride, m.rec_y, stride, m.c->qp, true, true,
             &d->luma);
    codeIntraChroma(m, d);
    d->kind = MbKind::Intra16;
}

// The coding index of the 4x4 block at raster position (x, y).
int codingIndex(int x, int y) {
    return (y >> 1) * 8 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1);
}

int predictedI4Mode(const MbContext& m, const uint8_t* modes, int bx, int by) {
    int a = 0, b = 0;
    if (bx > 0) {
        a = modes[by * 4 + bx - 1];
    } else if (m.left) {
        a = m.c->mbs[static_cast<size_t>(m.mby * m.c->mb_w + m.mbx - 1)].i4_modes[by * 4 + 3];
    } else {
        return 2;
    }
    if (by > 0) {
        b = modes[(by - 1) * 4 + bx];
    } else if (m.top) {
        b = m.c->mbs[static_cast<size_t>((m.mby - 1) * m.c->mb_w + m.mbx)].i4_modes[12 + bx];
    } else {
        return 2;
    }
    return std::min(a, b);
}

// The nine Intra 4x4 predictions of a block at once, for the mode choice.
// The block's edge is e[0..12]: left samples bottom to top (e[0] is the
// lowest), the corner, then eight samples above (the last four repeat the
// fourth when the upper right is not available). Every predicted sample is
// a raw edge sample, a two-sample average or a three-tap filtered sample of
// the edge, so a table of one index per sample and mode describes them all.
struct Intra4Tables {
    // Indexes into the values: 0..12 filtered at e[i] (the ends repeat
    // their sample), 13..24 averages of e[i] and e[i + 1], 25..37 raw e[i].
    uint8_t index[9][16] = {};
    // The same indexes split by the 16-byte third of the values they pick
    // (0x80 where another third supplies the sample), for byte shuffles.
    alignas(16) uint8_t shuffle[9][3][16] = {};
    Intra4Tables() {
        auto top = [](int x) { return 5 + x; };   // p[x, -1], x from -1
        auto left = [](int y) { return 3 - y; };  // p[-1, y], y from -1
        auto f = [](int i) { return i; };
        auto a = [](int i, int j) { return 13 + std::min(i, j); };
        auto raw = [](int i) { return 25 + i; };
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                int k = y * 4 + x;
                index[0][k] = static_cast<uint8_t>(raw(top(x)));
                index[1][k] = static_cast<uint8_t>(raw(left(y)));
                index[3][k] =
                    static_cast<uint8_t>(x == 3 && y == 3 ? f(top(7)) : f(top(x + y + 1)));
                index[4][k] = static_cast<uint8_t>(f(4 + x - y));
                int zvr = 2 * x - y, zhd = 2 * y - x, zhu = x + 2 * y;
                index[5][k] = static_cast<uint8_t>(zvr >= 0 && (zvr & 1) == 0
                                                       ? a(top(x - (y >> 1) - 1), top(x - (y >> 1)))
                                                   : zvr >= 0  ? f(top(x - (y >> 1) - 1))
                                                   : zvr == -1 ? f(4)
                                                               : f(left(y - 2)));
                index[6][k] = static_cast<uint8_t>(
                    zhd >= 0 && (zhd & 1) == 0 ? a(left(y - (x >> 1) - 1), left(y - (x >> 1)))
                    : zhd >= 0                 ? f(left(y - (x >> 1) - 1))
                    : zhd == -1                ? f(4)
                                               : f(top(x - 2)));
                index[7][k] =
                    static_cast<uint8_t>((y & 1) == 0 ? a(top(x + (y >> 1)), top(x + (y >> 1) + 1))
                                                      : f(top(x + (y >> 1) + 1)));
                index[8][k] = static_cast<uint8_t>(
                    zhu > 5          ? raw(left(3))
                    : zhu == 5       ? f(left(3))
                    : (zhu & 1) == 0 ? a(left(y + (x >> 1)), left(y + (x >> 1) + 1))
                                     : f(left(y + (x >> 1) + 1)));
            }
        }
        for (int mode = 0; mode < 9; ++mode) {
            for (int k = 0; k < 16; ++k) {
                for (int third = 0; third < 3; ++third) {
                    int i = index[mode][k] - 16 * third;
                    shuffle[mode][third][k] = static_cast<uint8_t>(i >= 0 && i < 16 ? i : 0x80);
                }
            }
        }
    }
};
const Intra4Tables kIntra4;

#if defined(__SSE2__)
// The prediction of one mode other than DC from the values, by byte
// shuffles of their three 16-byte thirds.
__attribute__((target("ssse3"))) inline __m128i intra4Shuffled(__m128i v0, __m128i v1, __m128i v2,
                                                               int mode) {
    const uint8_t(*sh)[16] = kIntra4.shuffle[mode];
    return _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(v0, _mm_load_si128(reinterpret_cast<const __m128i*>(sh[0]))),
                     _mm_shuffle_epi8(v1, _mm_load_si128(reinterpret_cast<const __m128i*>(sh[1])))),
        _mm_shuffle_epi8(v2, _mm_load_si128(reinterpret_cast<const __m128i*>(sh[2]))));
}

__attribute__((target("ssse3"))) void intra4Gather(const uint8_t* values, int mode,
                                                   uint8_t* block) {
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 16));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 32));
    _mm_store_si128(reinterpret_cast<__m128i*>(block), intra4Shuffled(v0, v1, v2, mode));
}

// The gathered predictions of the usable modes other than DC against the
// source block, by byte shuffles of the values (three 16-byte thirds).
__attribute__((target("ssse3"))) void intra4GatherCosts(const uint8_t* values,
                                                        const uint8_t* source, const bool* usable,
                                                        uint32_t* cost) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 32));
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    for (int mode = 0; mode < 9; ++mode) {
        if (mode == 2 || !usable[mode]) continue;
        __m128i d = _mm_sad_epu8(intra4Shuffled(v0, v1, v2, mode), src);
        cost[mode] = static_cast<uint32_t>(_mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4));
    }
}
#endif

// Sums of absolute differences of the nine predictions of the 4x4 block at
// rec against src, UINT32_MAX for a mode whose neighbours are missing (the
// availability rules of h264_intra_pred_4x4, which makes the same samples).
// The edge's values (Intra4Tables) and the DC, from which any mode's
// prediction is made.
struct Intra4Edge {
    uint8_t values[48];
    int dc;
};

void intra4Costs(const uint8_t* rec, int stride, const uint8_t* src, int src_stride, bool left,
                 bool top, bool top_left, bool top_right, bool ssse3, uint32_t* cost,
                 Intra4Edge* edge) {
    // The edge with its end samples repeated: ext[1 + i] = e[i].
    alignas(16) uint8_t ext[32] = {};
    const uint8_t* above = rec - stride;
    if (top) {
        std::memcpy(ext + 6, above, 4);
    } else {
        std::memset(ext + 6, 128, 4);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) ext[4 - i] = left ? rec[i * stride - 1] : 128;
    if (top_right) {
        std::memcpy(ext + 10, above + 4, 4);
    } else {
        std::memset(ext + 10, ext[9], 4);
    }
    ext[5] = top_left ? above[-1] : 128;
    ext[0] = ext[1];
    ext[14] = ext[15] = ext[13];
    const uint8_t* e = ext + 1;
    uint8_t* values = edge->values;
    std::memset(values, 0, sizeof edge->values);
#if defined(__SSE2__)
    // The three rows of values from the edge's left, centre and right
    // neighbours at once: (l + 2c + r + 2) >> 2 is avg(c, avg(l, r) - ((l ^
    // r) & 1)) exactly.
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + 1));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + 2));
    __m128i odd = _mm_and_si128(_mm_xor_si128(l, r), _mm_set1_epi8(1));
    __m128i filtered = _mm_avg_epu8(c, _mm_sub_epi8(_mm_avg_epu8(l, r), odd));
    // Stored in order, each over the unused tail of the one before.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), filtered);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 13), _mm_avg_epu8(c, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 25), c);
#else
    for (int i = 0; i < 13; ++i) {
        int l = e[i == 0 ? 0 : i - 1], r = e[i == 12 ? 12 : i + 1];
        values[i] = static_cast<uint8_t>((l + 2 * e[i] + r + 2) >> 2);
        if (i < 12) values[13 + i] = static_cast<uint8_t>((e[i] + e[i + 1] + 1) >> 1);
        values[25 + i] = static_cast<uint8_t>(e[i]);
    }
#endif
    int sum_t = e[5] + e[6] + e[7] + e[8], sum_l = e[0] + e[1] + e[2] + e[3];
    int dc = top && left ? (sum_t + sum_l + 4) >> 3
             : left      ? (sum_l + 2) >> 2
             : top       ? (sum_t + 2) >> 2
                         : 128;
    edge->dc = dc;
    alignas(16) uint8_t source[16];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) std::memcpy(source + 4 * r, src + r * src_stride, 4);
    bool usable[9] = {top,
                      left,
                      true,
                      top,
                      left && top && top_left,
                      left && top && top_left,
                      left && top && top_left,
                      top,
                      left};
#if defined(__SSE2__)
    if (ssse3) {
        for (int mode = 0; mode < 9; ++mode) cost[mode] = UINT32_MAX;
        intra4GatherCosts(values, source, usable, cost);
        __m128i d = _mm_sad_epu8(_mm_set1_epi8(static_cast<char>(dc)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(source)));
        cost[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4));
        return;
    }
#endif
    for (int mode = 0; mode < 9; ++mode) {
        if (!usable[mode]) {
            cost[mode] = UINT32_MAX;
            continue;
        }
        alignas(16) uint8_t pred[16];
        if (mode == 2) {
            std::memset(pred, dc, 16);
        } else {
            for (int k = 0; k < 16; ++k) pred[k] = values[kIntra4.index[mode][k]];
        }
#if defined(__SSE2__)
        __m128i d = _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(pred)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(source)));
        cost[mode] = static_cast<uint32_t>(_mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4));
#else
        uint32_t sum = 0;
        for (int k = 0; k < 16; ++k) sum += static_cast<uint32_t>(std::abs(pred[k] - source[k]));
        cost[mode] = sum;
#endif
    }
}

// Codes the luma as Intra 4x4 block by block in place, each mode chosen by
// SAD plus its signalling cost; answers the summed cost. Gives up as soon
// as the sum reaches give_up_at (answering it then: the luma and d are
// left unfinished, for the caller to code otherwise).
uint32_t codeIntra4Luma(const MbContext& m, MbDecision* d, uint32_t give_up_at) {
    int stride = m.c->cur->stride_y;
    d->luma.cbp = 0;
    uint32_t total = 0;
    // The signalling cost of the predicted mode and of any other.
    const uint32_t mode_cost[2] = {static_cast<uint32_t>(m.lambda * 4),
                                   static_cast<uint32_t>(m.lambda * 1)};
    for (int k = 0; k < 16; ++k) {
        int bx = blockX(k) / 4, by = blockY(k) / 4;
        uint8_t* rec = m.rec_y + blockY(k) * stride + blockX(k);
        const uint8_t* src = m.src_y + blockY(k) * m.c->src_stride + blockX(k);
        bool left = bx > 0 || m.left, top = by > 0 || m.top;
        bool top_left = bx > 0 && by > 0 ? true : bx > 0 ? m.top : by > 0 ? m.left : m.top_left;
        bool top_right =
            by == 0 ? (bx < 3 ? m.top : m.top_right) : bx < 3 && codingIndex(bx + 1, by - 1) < k;
        int pred = predictedI4Mode(m, d->i4_modes, bx, by);
        uint32_t best = UINT32_MAX;
        int best_mode = 2;
        uint32_t sad[9];
        Intra4Edge edge;
        intra4Costs(rec, stride, src, m.c->src_stride, left, top, top_left, top_right, m.c->ssse3,
                    sad, &edge);
        for (int mode = 0; mode < 9; ++mode) {
            if (sad[mode] == UINT32_MAX) continue;
            uint32_t cost = sad[mode] + mode_cost[mode == pred];
            if (cost < best) best = cost, best_mode = mode;
        }
        // The chosen prediction from the same values (h264_intra_pred_4x4's
        // samples, as the costs assumed).
        alignas(16) uint8_t block[16];
        if (best_mode == 2) {
            std::memset(block, edge.dc, sizeof block);
#if defined(__SSE2__)
        } else if (m.c->ssse3) {
            intra4Gather(edge.values, best_mode, block);
#endif
        } else {
            for (int i = 0; i < 16; ++i) block[i] = edge.values[kIntra4.index[best_mode][i]];
        }
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) std::memcpy(rec + r * stride, block + 4 * r, 4);
        total += best;
        if (total >= give_up_at) return total;
        d->i4_modes[by * 4 + bx] = static_cast<uint8_t>(best_mode);
        d->i4_codes[k] = static_cast<int8_t>(best_mode == pred  ? -1
                                             : best_mode < pred ? best_mode
                                                                : best_mode - 1);
        if (codeLuma4x4(src, m.c->src_stride, rec, stride, m.c->qp, d->luma.levels[k]) > 0) {
            d->luma.cbp |= 1 << (k >> 2);
        }
    }
    return total;
}

void codeIntraChroma(const MbContext& m, MbDecision* d) {
    chooseChromaIntra(m, &d->chroma_mode);
    int cs = m.c->cur->stride_uv;
    const uint8_t* pred[2] = {m.rec_c[0], m.rec_c[1]};
    codeChroma(m.src_c, m.c->src_stride_c, pred, cs, m.rec_c, cs, m.c->qp, true, false, &d->chroma);
}

}  // namespace

uint32_t codeIntra(const MbContext& m, MbDecision* d, int mode16, uint32_t cost16) {
    if (mode16 < 0) {
        mode16 = 2;
        cost16 = chooseIntra16(m, &mode16);
    }
    if (!m.c->intra4x4) {
        codeIntra16(m, mode16, d);
        return cost16;
    }
    // Intra 4x4 wins when its sum plus the bias stays below the 16x16 cost;
    // its coding stops once it cannot.
    const uint32_t bias = static_cast<uint32_t>(8 * m.lambda);
    if (bias < cost16) {
        uint32_t cost4 = codeIntra4Luma(m, d, cost16 - bias) + bias;
        if (cost4 < cost16) {
            d->kind = MbKind::Intra4;
            codeIntraChroma(m, d);
            return cost4;
        }
    }
    codeIntra16(m, mode16, d);
    return cost16;
}

}  // namespace H264Enc
