#include "media/video/h264/encoder/h264_picture_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>  // SSSE3 and AVX2, in functions built for them and chosen at run time
#endif

#include "media/media_common/bitstream.h"
#include "media/media_common/cpu_info.h"
#include "media/video/h264/encoder/h264_cavlc.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/encoder/h264_syntax.h"
#include "media/video/h264/encoder/src/h264_mb_residual.h"
#include "media/video/h264/encoder/src/h264_picture_state.h"
#include "media/video/h264/encoder/src/h264_subpel_window.h"
#include "media/video/h264/encoder/src/h264_whole_search.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_intra.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_sad.h"
#include "media/video/videosurface/videosurface.h"

using namespace H264Enc;

namespace {

constexpr int kSearchRange = 16;  // integer samples around the predictions

int median3(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

namespace {

// The motion of a 4x4 block position (px, py), in block units relative to
// the current macroblock, as a neighbour for vector prediction. Inside the
// current macroblock only the quadrants in `decided` count.
struct MvNeighbour {
    bool available = false;
    int ref = -1;  // 0: inter with reference 0; -1: intra or unavailable
    Mv mv;
};

// around: the macroblocks to the left, top-left, top and top-right of the
// current one, null where not available.
H264_ENC_INLINE MvNeighbour neighbourAt(const MbState* const* around, const Mv* own,
                                        unsigned decided, int px, int py) {
    MvNeighbour out;
    if (px >= 0 && px < 4 && py >= 0) {
        int q = (py / 2) * 2 + px / 2;
        if (decided & (1u << q)) out = MvNeighbour{true, 0, own[q]};
        return out;
    }
    int dx = px < 0 ? -1 : px >= 4 ? 1 : 0, dy = py < 0 ? -1 : 0;
    if (dy == 0 && dx == 1) return out;  // not coded yet
    const MbState* mb = around[dy == 0 ? 0 : 2 + dx];
    if (!mb) return out;
    out.available = true;
    if (!mb->inter) return out;
    int q = ((py & 3) >> 1) * 2 + ((px & 3) >> 1);  // the quadrant at px, py modulo 4
    out.ref = 0;
    out.mv = Mv{mb->part_mv[q][0], mb->part_mv[q][1]};
    return out;
}

// The median rule of vector prediction over the neighbours A, B and C.
H264_ENC_INLINE Mv medianPrediction(MvNeighbour a, MvNeighbour b, MvNeighbour cc) {
    if (!b.available && !cc.available && a.available) b = cc = a;
    int matches = (a.ref == 0) + (b.ref == 0) + (cc.ref == 0);
    if (matches == 1) return a.ref == 0 ? a.mv : b.ref == 0 ? b.mv : cc.mv;
    auto mv = [](const MvNeighbour& n) { return n.ref == 0 ? n.mv : Mv{}; };
    Mv ma = mv(a), mb = mv(b), mc = mv(cc);
    return Mv{median3(ma.x, mb.x, mc.x), median3(ma.y, mb.y, mc.y)};
}

// Motion vector prediction (reference 0) for the partition of w x h blocks
// at (x, y) in 4x4 block units, with the directional rules of 16x8 and
// 8x16 partitions and the median otherwise.
Mv predictPartitionMv(const MbState* const* around, const Mv* own, unsigned decided, int partition,
                      int x, int y, int w) {
    MvNeighbour a = neighbourAt(around, own, decided, x - 1, y);
    MvNeighbour b = neighbourAt(around, own, decided, x, y - 1);
    MvNeighbour cc = neighbourAt(around, own, decided, x + w, y - 1);
    if (!cc.available) cc = neighbourAt(around, own, decided, x - 1, y - 1);
    if (partition == kPart16x8) {
        if (y == 0 && b.ref == 0) return b.mv;
        if (y != 0 && a.ref == 0) return a.mv;
    } else if (partition == kPart8x16) {
        if (x == 0 && a.ref == 0) return a.mv;
        if (x != 0 && cc.ref == 0) return cc.mv;
    }
    return medianPrediction(a, b, cc);
}

// A whole neighbouring macroblock's quadrant q as a neighbour (mb null: not
// available).
H264_ENC_INLINE MvNeighbour quadrantOf(const MbState* mb, int q) {
    MvNeighbour out;
    if (!mb) return out;
    out.available = true;
    if (mb->inter) {
        out.ref = 0;
        out.mv = Mv{mb->part_mv[q][0], mb->part_mv[q][1]};
    }
    return out;
}

// Motion vector prediction for a 16x16 partition with reference 0: A is
// the left macroblock's upper right quadrant, B the upper one's lower left,
// C the upper right one's lower left (else D, the upper left one's lower
// right), as predictPartitionMv finds them.
Mv predictMv(const MbState* const* around) {
    MvNeighbour cc = quadrantOf(around[3], 2);
    if (!cc.available) cc = quadrantOf(around[1], 3);
    return medianPrediction(quadrantOf(around[0], 1), quadrantOf(around[2], 2), cc);
}

Mv predictSkipMv(const MbState* const* around) {
    MvNeighbour a = quadrantOf(around[0], 1);
    MvNeighbour b = quadrantOf(around[2], 2);
    if (!a.available || !b.available) return Mv{};
    if (a.ref == 0 && a.mv.x == 0 && a.mv.y == 0) return Mv{};
    if (b.ref == 0 && b.mv.x == 0 && b.mv.y == 0) return Mv{};
    return predictMv(around);
}

// nC of a block from the counts of its left and upper neighbours.
H264_ENC_INLINE int blockNc(const h264_picture_coder* c, const MbState& cur, int mbx, int mby,
                            int plane, int bx, int by) {
    int width = plane < 0 ? 4 : 2;
    auto count = [&](const MbState& m, int x, int y) {
        return plane < 0 ? m.luma_total[y * 4 + x] : m.chroma_total[plane][y * 2 + x];
    };
    // cur is the macroblock's own record among c->mbs, so its neighbours
    // are next to it; one is available inside the picture and this slice.
    int na = -1, nb = -1;
    if (bx > 0) {
        na = count(cur, bx - 1, by);
    } else if (mbx > 0 && (&cur - 1)->slice == c->slice_id) {
        na = count(*(&cur - 1), width - 1, by);
    }
    if (by > 0) {
        nb = count(cur, bx, by - 1);
    } else if (mby > 0 && (&cur - c->mb_w)->slice == c->slice_id) {
        nb = count(*(&cur - c->mb_w), bx, width - 1);
    }
    if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
    if (na >= 0) return na;
    if (nb >= 0) return nb;
    return 0;
}

const uint8_t* srcLuma(const h264_picture_coder* c, int mbx, int mby) {
    return c->src_base[0][static_cast<size_t>(mby)] +
           static_cast<size_t>(mby * 16 * c->src_stride + mbx * 16);
}

#if defined(__SSE2__)
// The sums of absolute differences of the search, a whole row of 16 (or two
// rows of 8) samples per step.
uint32_t sad16(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * a_stride));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * b_stride));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
}

uint32_t sad8(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        __m128i x = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * a_stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + (r + 1) * a_stride)));
        __m128i y = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * b_stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + (r + 1) * b_stride)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
}
#else
uint32_t sad8(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    return static_cast<uint32_t>(h264_sad_8x8(a, a_stride, b, b_stride));
}

uint32_t sad16(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    uint32_t sum = 0;
    for (int q = 0; q < 4; ++q) {
        int off_x = 8 * (q & 1), off_y = 8 * (q >> 1);
        sum += sad8(a + off_y * a_stride + off_x, a_stride, b + off_y * b_stride + off_x, b_stride);
    }
    return sum;
}

#endif

}  // namespace

namespace {

H264_ENC_INLINE uint32_t mvCost(const MbContext& m, Mv mv, Mv pred) {
    int bits = seBits(mv.x - pred.x) + seBits(mv.y - pred.y);
    return bits < kMvCostBits ? m.mv_costs[bits] : static_cast<uint32_t>(m.lambda * bits);
}

// The motion-compensated sums below, apart from the window's path so that
// it keeps a small frame: the four 8x8 sums, and the whole one.
__attribute__((noinline)) void quarterSadsCompensated(const MbContext& m, Mv mv, uint32_t sad[4]) {
    alignas(16) uint8_t block[256];
    videosurface* refs[16] = {m.c->ref.get()};
    m.c->dsp->mc_luma(refs, m.mbx * 16, m.mby * 16, h264_motion_pack(mv.x, mv.y, 0), block, 16, 16,
                      16);
    for (int q = 0; q < 4; ++q) {
        int off_x = 8 * (q & 1), off_y = 8 * (q >> 1);
        sad[q] = sad8(block + off_y * 16 + off_x, 16, m.src_y + off_y * m.c->src_stride + off_x,
                      m.c->src_stride);
    }
}

// The four 8x8 sums of the prediction at mv: from the half-sample window
// when it covers mv, else by motion compensation.
H264_ENC_INLINE void quarterSads(const MbContext& m, const SubpelWindow* window, Mv mv,
                                 uint32_t sad[4]) {
    if (window && subpelWindowSad(*window, m.mbx * 16, m.mby * 16, mv.x, mv.y, m.src_y,
                                  m.c->src_stride, sad)) {
        return;
    }
    quarterSadsCompensated(m, mv, sad);
}

__attribute__((noinline)) uint32_t sadCompensated(const MbContext& m, Mv mv) {
    alignas(16) uint8_t block[256];
    videosurface* refs[16] = {m.c->ref.get()};
    m.c->dsp->mc_luma(refs, m.mbx * 16, m.mby * 16, h264_motion_pack(mv.x, mv.y, 0), block, 16, 16,
                      16);
    return sad16(block, 16, m.src_y, m.c->src_stride);
}

H264_ENC_INLINE uint32_t interCost(const MbContext& m, const SubpelWindow* window, Mv mv, Mv pred) {
    uint32_t sad[4];
    if (window && subpelWindowSad(*window, m.mbx * 16, m.mby * 16, mv.x, mv.y, m.src_y,
                                  m.c->src_stride, sad)) {
        return sad[0] + sad[1] + sad[2] + sad[3] + mvCost(m, mv, pred);
    }
    return sadCompensated(m, mv) + mvCost(m, mv, pred);
}

// Integer search: a coarse grid around the prediction, then small diamond
// steps; then half and quarter sample refinement, from the half-sample
// window around the whole-sample vector (made in *window; window->full is
// null when the reference has no room for it).
Mv searchMotion(const MbContext& m, Mv pred, uint32_t* best_cost, SubpelWindow* window) {
    const videosurface* ref = m.c->ref.get();
    WholeSearch search;
    search.ref = ref->y + m.mby * 16 * ref->stride_y + m.mbx * 16;
    search.ref_stride = ref->stride_y;
    search.src = m.src_y;
    search.src_stride = m.c->src_stride;
    search.max_x = (m.c->mb_w - m.mbx - 1) * 16;
    search.max_y = (m.c->mb_h - m.mby - 1) * 16;
    search.min_x = -m.mbx * 16;
    search.min_y = -m.mby * 16;
    search.pred_x = pred.x;
    search.pred_y = pred.y;
    search.range = kSearchRange;
    search.mv_costs = m.mv_costs;
    search.mv_cost_count = kMvCostBits;
    search.lambda = m.lambda;
    WholeSearchResult found = wholeSampleSearch(search, m.c->avx2);
    int bx = found.x, by = found.y;
    uint32_t best = found.cost;
    // best is already this vector's whole cost: a candidate only becomes the
    // best with its sum complete, and inside the picture the prediction of
    // a whole-sample vector is the reference itself.
    Mv mv{bx * 4, by * 4};
    window->full = nullptr;
    if (ref->margin >= 8) {
        subpelWindowBuild(window, ref->y, ref->stride_y, m.mbx * 16 + bx, m.mby * 16 + by,
                          m.c->avx2);
        if (m.c->avx2) subpelWindowPackBlock(window, m.src_y, m.c->src_stride);
    }
    // Half and then quarter samples: the four direct neighbours of the
    // best so far, and the diagonal between the two best of them.
    for (int scale : {2, 1}) {
        Mv centre = mv;
        uint32_t side[4];
        static const int kSides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            Mv cand{centre.x + kSides[k][0] * scale, centre.y + kSides[k][1] * scale};
            side[k] = interCost(m, window, cand, pred);
            if (side[k] < best) best = side[k], mv = cand;
        }
        Mv diagonal{centre.x + (side[1] < side[0] ? scale : -scale),
                    centre.y + (side[3] < side[2] ? scale : -scale)};
        uint32_t cost = interCost(m, window, diagonal, pred);
        if (cost < best) best = cost, mv = diagonal;
    }
    *best_cost = best;
    return mv;
}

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

// Picks the Intra 16x16 mode by SAD. The candidates are made in a work
// block from the edge; the picture is not written.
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

// The cheapest Intra 16x16 mode's cost, exact when below `bound` (else any
// cost of at least it: a mode at or above it is measured no further).
uint32_t chooseIntra16(const MbContext& m, int* mode, uint32_t bound = UINT32_MAX) {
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

// Codes the macroblock at mv against the reference into the picture;
// answers true when it came out as P_Skip (skip set and no residual).
// Luma and chroma prediction of the macroblock into the picture: one
// vector, or one per 8x8 quadrant when partitioned.
// A block of rows x width (16 or 8) samples copied.
// A 16x16 block copied from src to dst, answering the four 8x8 sums of
// absolute differences (raster order) of the copy against `source`.
void copy16x16Sads(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                   const uint8_t* source, int source_stride, uint32_t sad[4]) {
#if defined(__SSE2__)
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int r = 8 * half; r < 8 * half + 8; ++r) {
            __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * src_stride));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * dst_stride), row);
            __m128i want =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + r * source_stride));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(row, want));
        }
        sad[2 * half] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
        sad[2 * half + 1] = static_cast<uint32_t>(_mm_extract_epi16(sum, 4));
    }
#else
    for (int r = 0; r < 16; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, 16);
    for (int q = 0; q < 4; ++q) {
        int off_x = 8 * (q & 1), off_y = 8 * (q >> 1);
        sad[q] = sad8(dst + off_y * dst_stride + off_x, dst_stride,
                      source + off_y * source_stride + off_x, source_stride);
    }
#endif
}

// The sums of absolute differences of a prediction against the source,
// measured while it was made: the luma's four 8x8 quarters and each chroma
// plane's four 4x4 blocks (raster order).
struct PredictionSums {
    bool luma = false, chroma = false;
    uint32_t luma_q[4];
    uint32_t chroma_blocks[2][4];
};

// The 16x16 prediction of a whole-sample vector that reads well inside the
// reference's margins (where the motion compensation moves nothing) is the
// reference itself: luma copied, and chroma too when its vector is whole
// as well. Answers which planes it made: 0, 1 (luma) or 2 (all), with the
// sums of those it measured in *sums.
int copyWholeSamples(const MbContext& m, Mv mv, uint8_t* u, uint8_t* v, PredictionSums* sums) {
    const videosurface* ref = m.c->ref.get();
    if ((mv.x & 3) != 0 || (mv.y & 3) != 0 || ref->margin < 32) return 0;
    int x = m.mbx * 16 + (mv.x >> 2), y = m.mby * 16 + (mv.y >> 2);
    if (x < -16 || y < -16 || x > ref->width || y > ref->height) return 0;
    copy16x16Sads(ref->y + y * ref->stride_y + x, ref->stride_y, m.rec_y, m.c->cur->stride_y,
                  m.src_y, m.c->src_stride, sums->luma_q);
    sums->luma = true;
    if ((mv.x & 7) != 0 || (mv.y & 7) != 0) return 1;
    int offset = (y / 2) * ref->stride_uv + x / 2;
    int cs = m.c->cur->stride_uv;
    copy8x8BlockSads(ref->u + offset, ref->stride_uv, u, cs, m.src_c[0], m.c->src_stride_c,
                     sums->chroma_blocks[0]);
    copy8x8BlockSads(ref->v + offset, ref->stride_uv, v, cs, m.src_c[1], m.c->src_stride_c,
                     sums->chroma_blocks[1]);
#if defined(__SSE2__)
    sums->chroma = true;  // the sums the quick chroma test below takes
#endif
    return 2;
}

// The macroblock's prediction into the picture, with the sums it measured
// on the way in *sums.
void predictInto(const MbContext& m, const Mv* mv4, int partition, uint8_t* u, uint8_t* v,
                 PredictionSums* sums) {
    int stride = m.c->cur->stride_y, cs = m.c->cur->stride_uv;
    int made = partition == kPart16x16 ? copyWholeSamples(m, mv4[0], u, v, sums) : 0;
    if (made == 2) return;
    videosurface* refs[16] = {m.c->ref.get()};
    if (partition == kPart16x16) {
        uint32_t motion = h264_motion_pack(mv4[0].x, mv4[0].y, 0);
        if (made == 1) {
            m.c->dsp->mc_chroma(refs, m.mbx * 16, m.mby * 16, motion, u, v, cs, 8, 8);
            return;
        }
        // The half-sample window of this macroblock's search, when made and
        // covering the vector, holds the same prediction.
        if (!subpelWindowPredict(m.c->window, m.mbx * 16, m.mby * 16, mv4[0].x, mv4[0].y, m.rec_y,
                                 stride)) {
            m.c->dsp->mc_luma(refs, m.mbx * 16, m.mby * 16, motion, m.rec_y, stride, 16, 16);
        }
        m.c->dsp->mc_chroma(refs, m.mbx * 16, m.mby * 16, motion, u, v, cs, 8, 8);
        return;
    }
    for (int q = 0; q < 4; ++q) {
        int qx = (q & 1) * 8, qy = (q >> 1) * 8;
        uint32_t motion = h264_motion_pack(mv4[q].x, mv4[q].y, 0);
        int x = m.mbx * 16 + qx, y = m.mby * 16 + qy;
        // From the half-sample window as for the whole block, when it
        // covers the quadrant's vector.
        if (!subpelWindowPredict8x8(m.c->window, m.mbx * 16, m.mby * 16, mv4[q].x, mv4[q].y, qx, qy,
                                    m.rec_y + qy * stride + qx, stride)) {
            m.c->dsp->mc_luma(refs, x, y, motion, m.rec_y + qy * stride + qx, stride, 8, 8);
        }
        int c = qy / 2 * cs + qx / 2;
        m.c->dsp->mc_chroma(refs, x, y, motion, u + c, v + c, cs, 4, 4);
    }
}

// A quantiser as an index of the per-quantiser tables.
H264_ENC_INLINE int clampQp(int qp) {
    return qp < 0 ? 0 : qp > 51 ? 51 : qp;
}

// True when the residual of the luma prediction in the picture certainly
// quantises to nothing: each 8x8 quarter's sum of absolute differences
// bounds its four 4x4 blocks' sums (when not certain the residual coder
// decides).
bool lumaQuantisesToZero(const MbContext& m, int qp, const uint32_t* sads) {
    int stride = m.c->cur->stride_y, src_stride = m.c->src_stride;
    uint32_t limit = m.c->zero_luma_by_qp[clampQp(qp)].block;
    bool all = true;
#pragma GCC unroll 4
    for (int q = 0; q < 4 && all; ++q) {
        int off_x = 8 * (q & 1), off_y = 8 * (q >> 1);
        uint32_t sad = sads ? sads[q]
                            : sad8(m.rec_y + off_y * stride + off_x, stride,
                                   m.src_y + off_y * src_stride + off_x, src_stride);
        all = sad < limit;
    }
#if defined(__SSE2__)
    if (all) return true;
    // Not certain from the quarters: each 4x4 block by its own sum, two
    // rows of two blocks per step (low 8 bytes the left block's).
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int y = 0; y < 16; y += 4) {
        __m128i sums[2] = {zero, zero};  // blocks 0-1 and 2-3 of the row
#pragma GCC unroll 2
        for (int r = y; r < y + 4; r += 2) {
            __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.rec_y + r * stride));
            __m128i a1 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.rec_y + (r + 1) * stride));
            __m128i b0 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.src_y + r * src_stride));
            __m128i b1 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.src_y + (r + 1) * src_stride));
            sums[0] = _mm_add_epi64(
                sums[0], _mm_sad_epu8(_mm_unpacklo_epi32(a0, a1), _mm_unpacklo_epi32(b0, b1)));
            sums[1] = _mm_add_epi64(
                sums[1], _mm_sad_epu8(_mm_unpackhi_epi32(a0, a1), _mm_unpackhi_epi32(b0, b1)));
        }
        for (const __m128i& sum : sums) {
            if (static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) >= limit ||
                static_cast<uint32_t>(_mm_extract_epi16(sum, 4)) >= limit) {
                return false;
            }
        }
    }
    return true;
#else
    return all;
#endif
}

// The same for both chroma planes, whose sums bound their blocks' sums and
// their DC levels.
bool chromaQuantisesToZero(const MbContext& m, int qp, const PredictionSums& sums) {
    const ZeroSadLimits& limits = m.c->zero_chroma_by_qp[clampQp(qp)];
    if (sums.chroma) {
        for (const uint32_t* blocks : sums.chroma_blocks) {
            if (blocks[0] >= limits.block || blocks[1] >= limits.block ||
                blocks[2] >= limits.block || blocks[3] >= limits.block ||
                blocks[0] + blocks[1] + blocks[2] + blocks[3] >= limits.chroma_dc) {
                return false;
            }
        }
        return true;
    }
    int stride = m.c->cur->stride_uv, src_stride = m.c->src_stride_c;
    for (int p = 0; p < 2; ++p) {
#if defined(__SSE2__)
        // Each 4x4 block's sum bounds its own coefficients; the plane's sum
        // bounds the DC levels. Two rows of a pair of blocks per step: the
        // left block's halves in the low 8 bytes, the right one's above.
        uint32_t plane = 0;
#pragma GCC unroll 2
        for (int y = 0; y < 8; y += 4) {
            __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 2
            for (int r = y; r < y + 4; r += 2) {
                auto rows = [](const uint8_t* at, int s) {
                    return _mm_unpacklo_epi32(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + s)));
                };
                sum =
                    _mm_add_epi64(sum, _mm_sad_epu8(rows(m.rec_c[p] + r * stride, stride),
                                                    rows(m.src_c[p] + r * src_stride, src_stride)));
            }
            uint32_t left = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
            uint32_t right = static_cast<uint32_t>(_mm_extract_epi16(sum, 4));
            if (left >= limits.block || right >= limits.block) return false;
            plane += left + right;
        }
        if (plane >= limits.chroma_dc) return false;
#else
        uint32_t sad = sad8(m.rec_c[p], stride, m.src_c[p], src_stride);
        if (sad >= limits.block || sad >= limits.chroma_dc) return false;
#endif
    }
    return true;
}

// Codes the residual of an inter prediction: one vector, or one per 8x8
// quadrant when partitioned. Answers true when it came out as P_Skip (skip
// set and no residual). A skip attempt stops as soon as the luma residual
// rules out P_Skip, leaving d unfinished (d->unfinished).
bool codeInterPrediction(const MbContext& m, const Mv* mv4, int partition, bool skip, MbDecision* d,
                         bool attempt = false) {
    // The prediction goes straight into the picture, where the residual's
    // reconstruction is added to it.
    uint8_t* rec_u = m.rec_c[0];
    uint8_t* rec_v = m.rec_c[1];
    int stride = m.c->cur->stride_y, cs = m.c->cur->stride_uv;
    PredictionSums sums;
    predictInto(m, mv4, partition, rec_u, rec_v, &sums);
    int qp = m.c->qp;
    d->unfinished = false;
    if (lumaQuantisesToZero(m, qp, sums.luma ? sums.luma_q : nullptr) ||
        lumaInterQuantisesToNothing(m.src_y, m.c->src_stride, m.rec_y, stride, qp)) {
        d->luma.cbp = 0;  // the prediction stays; no level is read without a coded block
    } else if (!codeLuma(m.src_y, m.c->src_stride, m.rec_y, stride, m.rec_y, stride, qp, false,
                         true, &d->luma, attempt) ||
               (attempt && d->luma.cbp != 0)) {
        d->unfinished = true;
        d->kind = MbKind::Inter;
        return false;
    }
    const uint8_t* pred[2] = {rec_u, rec_v};
    if (chromaQuantisesToZero(m, qp, sums) ||
        chromaInterQuantisesToNothing(m.src_c, m.c->src_stride_c, pred, cs, qp)) {
        d->chroma.cbp = 0;
    } else {
        codeChroma(m.src_c, m.c->src_stride_c, pred, cs, m.rec_c, cs, qp, false, skip, &d->chroma);
    }
    d->mv = mv4[0];
    d->partition = partition;
    for (int q = 0; q < 4; ++q) d->part_mv[q] = mv4[q];
    bool no_residual = d->luma.cbp == 0 && d->chroma.cbp == 0;
    d->kind = skip && partition == kPart16x16 && no_residual ? MbKind::Skip : MbKind::Inter;
    return d->kind == MbKind::Skip;
}

bool codeInter(const MbContext& m, Mv mv, bool skip, MbDecision* d, bool attempt = false) {
    Mv mv4[4] = {mv, mv, mv, mv};
    return codeInterPrediction(m, mv4, kPart16x16, skip, d, attempt);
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

// Intra 16x16 against Intra 4x4 (whose blocks carry a bias of their extra
// header bits); the winner is left coded in the picture.
// With the Intra 16x16 choice when the caller has made it (mode16 >= 0,
// cost16), else it is made here.
uint32_t codeIntra(const MbContext& m, MbDecision* d, int mode16 = -1, uint32_t cost16 = 0) {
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

// Candidate vectors of the partition decision with the SADs of their 8x8
// quadrants, measured once each.
struct PartitionCandidates {
    static constexpr int kMax = 16;
    Mv mv[kMax];
    int count = 0;
    // The candidates side by side: the vectors' components (0 beyond
    // count) and their sums by quadrant mask (the partitions' masks: single
    // quadrants, halves).
    alignas(32) int32_t mv_x[kMax] = {};
    alignas(32) int32_t mv_y[kMax] = {};
    alignas(32) uint32_t by_mask[16][kMax] = {};  // lanes beyond count are read, never chosen
};

void measureCandidate(const MbContext& m, const SubpelWindow* window, Mv mv,
                      PartitionCandidates* pc) {
    const int n = pc->count;
    for (int i = 0; i < n; ++i) {
        if (pc->mv_x[i] == mv.x && pc->mv_y[i] == mv.y) return;
    }
    if (n == PartitionCandidates::kMax) return;
    uint32_t q[4];
    quarterSads(m, window, mv, q);
    uint32_t(*sums)[PartitionCandidates::kMax] = pc->by_mask;
    for (int i = 0; i < 4; ++i) sums[1 << i][n] = q[i];
    sums[0x3][n] = q[0] + q[1];
    sums[0xC][n] = q[2] + q[3];
    sums[0x5][n] = q[0] + q[2];
    sums[0xA][n] = q[1] + q[3];
    pc->mv_x[n] = mv.x;
    pc->mv_y[n] = mv.y;
    pc->mv[n] = mv;
    pc->count = n + 1;
}

#if defined(__SSE2__)
// Bits of the signed Exp-Golomb codes of eight differences.
__attribute__((target("avx2"))) inline __m256i seBits8(__m256i d) {
    const __m256i one = _mm256_set1_epi32(1);
    __m256i code =
        _mm256_sub_epi32(_mm256_abs_epi32(_mm256_add_epi32(d, d)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(d, _mm256_setzero_si256()), one));
    // floor(log2(code + 1)) from the exponent of its float (exact below 2^24).
    __m256i exponent = _mm256_sub_epi32(
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_add_epi32(code, one))), 23),
        _mm256_set1_epi32(127));
    return _mm256_add_epi32(_mm256_add_epi32(exponent, exponent), one);
}

// The first candidate of the lowest cost (its sum over `mask` plus its
// vector bits against pred) for a partition, as the plain loop of
// choosePartitions finds it; -1 when a difference codes in more bits than
// the cost table holds (the plain loop decides then).
__attribute__((target("avx2"))) int bestCandidateAvx2(const PartitionCandidates& pc, Mv pred,
                                                      unsigned mask, const uint32_t* mv_costs,
                                                      uint32_t* best_cost) {
    const __m256i px = _mm256_set1_epi32(pred.x), py = _mm256_set1_epi32(pred.y);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i cost[2];
    for (int h = 0; h < 2; ++h) {
        __m256i dx = _mm256_sub_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pc.mv_x + 8 * h)), px);
        __m256i dy = _mm256_sub_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pc.mv_y + 8 * h)), py);
        __m256i bits = _mm256_add_epi32(seBits8(dx), seBits8(dy));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(bits, _mm256_set1_epi32(kMvCostBits - 1))))
            return -1;
        __m256i c = _mm256_add_epi32(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(mv_costs), bits, 4),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pc.by_mask[mask] + 8 * h)));
        // Lanes beyond the candidates cost the most.
        __m256i unused = _mm256_cmpgt_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(8 * h)),
                                            _mm256_set1_epi32(pc.count - 1));
        cost[h] = _mm256_or_si256(c, unused);
    }
    __m256i low = _mm256_min_epu32(cost[0], cost[1]);
    low = _mm256_min_epu32(low, _mm256_shuffle_epi32(low, 0x4E));
    low = _mm256_min_epu32(low, _mm256_shuffle_epi32(low, 0xB1));
    low = _mm256_min_epu32(low, _mm256_permute2x128_si256(low, low, 1));
    unsigned hits = static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(cost[0], low)))) |
                    static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(cost[1], low))))
                        << 8;
    *best_cost = static_cast<uint32_t>(_mm256_cvtsi256_si32(low));
    return __builtin_ctz(hits);
}
#endif

struct PartitionChoice {
    int partition = kPart16x16;
    Mv mv4[4];  // by quadrant
    Mv mvd[4];  // by partition in coding order
    uint32_t cost = UINT32_MAX;
};

// The best candidate for each partition of the kind, in coding order (each
// predicted from the ones before it), and the total cost with the bits of
// the macroblock type.
PartitionChoice choosePartitions(const MbContext& m, const PartitionCandidates& pc, int partition) {
    struct Part {
        int x, y, w;
        unsigned mask;
    };
    static const Part kParts[4][4] = {
        {},
        {{0, 0, 4, 0x3}, {0, 2, 4, 0xC}},
        {{0, 0, 2, 0x5}, {2, 0, 2, 0xA}},
        {{0, 0, 2, 0x1}, {2, 0, 2, 0x2}, {0, 2, 2, 0x4}, {2, 2, 2, 0x8}},
    };
    static const int kTypeBits[4] = {1, 3, 3, 9};  // mb_type and sub_mb_type codes
    int parts = partition == kPart8x8 ? 4 : 2;
    PartitionChoice out;
    out.partition = partition;
    uint32_t cost = static_cast<uint32_t>(m.lambda * kTypeBits[partition]);
    unsigned decided = 0;
    for (int i = 0; i < parts; ++i) {
        const Part& p = kParts[partition][i];
        Mv pred = predictPartitionMv(m.around, out.mv4, decided, partition, p.x, p.y, p.w);
        uint32_t best = UINT32_MAX;
        Mv chosen;
#if defined(__SSE2__)
        int first = m.c->avx2 ? bestCandidateAvx2(pc, pred, p.mask, m.mv_costs, &best) : -1;
#else
        int first = -1;
#endif
        if (first >= 0) {
            chosen = pc.mv[first];
        } else {
            for (int k = 0; k < pc.count; ++k) {
                uint32_t c = mvCost(m, pc.mv[k], pred);
                c += pc.by_mask[p.mask][k];
                if (c < best) best = c, chosen = pc.mv[k];
            }
        }
        for (int q = 0; q < 4; ++q) {
            if (p.mask >> q & 1) out.mv4[q] = chosen;
        }
        decided |= p.mask;
        out.mvd[i] = Mv{chosen.x - pred.x, chosen.y - pred.y};
        cost += best;
    }
    out.cost = cost;
    return out;
}

// Splits the macroblock into 16x8, 8x16 or 8x8 partitions when that costs
// less than the 16x16 vector: candidates are that vector, the predictions,
// the neighbours' partition vectors and whole and quarter samples around it.
PartitionChoice decidePartitions(const MbContext& m, const SubpelWindow* window, Mv mv, Mv pred,
                                 Mv skip_mv, uint32_t cost16) {
    PartitionChoice best;
    best.cost = cost16 + static_cast<uint32_t>(m.lambda);
    for (Mv& q : best.mv4) q = mv;
    best.mvd[0] = Mv{mv.x - pred.x, mv.y - pred.y};
    PartitionCandidates pc;
    for (Mv cand : {mv, skip_mv, pred}) measureCandidate(m, window, cand, &pc);
    static const int kNeighbours[4][2] = {{-1, 0}, {-1, 2}, {0, -1}, {2, -1}};
    for (const auto& n : kNeighbours) {
        MvNeighbour at = neighbourAt(m.around, nullptr, 0, n[0], n[1]);
        if (at.ref == 0) measureCandidate(m, window, at.mv, &pc);
    }
    static const int kSteps[8][2] = {{4, 0}, {-4, 0}, {0, 4}, {0, -4},
                                     {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& step : kSteps)
        measureCandidate(m, window, Mv{mv.x + step[0], mv.y + step[1]}, &pc);
    for (int partition : {kPart16x8, kPart8x16, kPart8x8}) {
        PartitionChoice choice = choosePartitions(m, pc, partition);
        if (choice.cost < best.cost) best = choice;
    }
    return best;
}

void decide(const MbContext& m, MbDecision* d) {
    if (m.c->idr) {
        codeIntra(m, d);
        return;
    }
    const h264_picture_coder* c = m.c;
    if (!c->discardable && m.mbx >= c->refresh_start &&
        m.mbx < c->refresh_start + c->refresh_width) {
        codeIntra(m, d);  // a column of the gradual refresh band
        return;
    }
    m.c->window.full = nullptr;  // no half-sample window yet for this macroblock
    Mv skip_mv = predictSkipMv(m.around);
    if (codeInter(m, skip_mv, true, d, true)) return;
    Mv pred = predictMv(m.around);
    uint32_t inter_cost = 0;
    SubpelWindow* window = &m.c->window;
    Mv mv = searchMotion(m, pred, &inter_cost, window);
    // Intra wins when its cost plus the bias stays below the inter cost: a
    // mode's sum at or above that bound is measured no further.
    const uint32_t intra_bias = static_cast<uint32_t>(6 * m.lambda);
    if (intra_bias < inter_cost) {
        int mode = 2;
        uint32_t intra_cost = chooseIntra16(m, &mode, inter_cost - intra_bias);
        if (intra_cost + intra_bias < inter_cost) {
            codeIntra(m, d, mode, intra_cost);
            return;
        }
    }
    if (c->partitions) {
        PartitionChoice split = decidePartitions(m, window, mv, pred, skip_mv, inter_cost);
        if (split.partition != kPart16x16) {
            codeInterPrediction(m, split.mv4, split.partition, false, d);
            for (int i = 0; i < 4; ++i) d->part_mvd[i] = split.mvd[i];
            return;
        }
    }
    // At the skip vector the attempt above has left this very coding in d
    // and in the picture (nothing since wrote either), unless it stopped
    // early.
    if (mv.x != skip_mv.x || mv.y != skip_mv.y) {
        codeInter(m, mv, false, d);
    } else if (d->unfinished) {
        codeInter(m, mv, true, d);
    }
    d->mvd = Mv{mv.x - pred.x, mv.y - pred.y};
    d->part_mvd[0] = d->mvd;
}

}  // namespace

namespace {

void writeLumaResidual(const MbContext& m, MbState* st, const MbDecision& d, bitstream_writer* w) {
    bool intra16 = d.kind == MbKind::Intra16;
    if (intra16)
        h264_cavlc_write_block(w, d.luma.dc, 16, blockNc(m.c, *st, m.mbx, m.mby, -1, 0, 0));
    for (int k = 0; k < 16; ++k) {
        int bx = blockX(k) / 4, by = blockY(k) / 4;
        if (!(d.luma.cbp >> (k >> 2) & 1)) continue;
        int nc = blockNc(m.c, *st, m.mbx, m.mby, -1, bx, by);
        const int16_t* levels = d.luma.levels[k] + (intra16 ? 1 : 0);
        st->luma_total[by * 4 + bx] =
            static_cast<uint8_t>(h264_cavlc_write_block(w, levels, intra16 ? 15 : 16, nc));
    }
}

void writeChromaResidual(const MbContext& m, MbState* st, const MbDecision& d,
                         bitstream_writer* w) {
    if (d.chroma.cbp == 0) return;
    for (int p = 0; p < 2; ++p) h264_cavlc_write_block(w, d.chroma.dc[p], 4, -1);
    if (d.chroma.cbp < 2) return;
    for (int p = 0; p < 2; ++p) {
        for (int b = 0; b < 4; ++b) {
            int nc = blockNc(m.c, *st, m.mbx, m.mby, p, b & 1, b >> 1);
            st->chroma_total[p][b] =
                static_cast<uint8_t>(h264_cavlc_write_block(w, d.chroma.ac[p][b] + 1, 15, nc));
        }
    }
}

void writeQpDelta(h264_picture_coder* c, bitstream_writer* w) {
    bitstream_write_se(w, h264_qp_delta_wrap(c->qp - c->last_qp));
    c->last_qp = c->qp;
}

void writeMacroblock(const MbContext& m, MbState* st, const MbDecision& d, bitstream_writer* w) {
    h264_picture_coder* c = m.c;
    std::memset(st->luma_total, 0, sizeof st->luma_total);
    std::memset(st->chroma_total, 0, sizeof st->chroma_total);
    st->inter = d.kind == MbKind::Skip || d.kind == MbKind::Inter;
    st->kind = d.kind;
    if (d.kind == MbKind::Intra4) {
        std::memcpy(st->i4_modes, d.i4_modes, sizeof st->i4_modes);
    } else {
        std::memset(st->i4_modes, 2, sizeof st->i4_modes);
    }
    st->mvx = st->inter ? d.mv.x : 0;
    st->mvy = st->inter ? d.mv.y : 0;
    static_assert(sizeof st->part_mv == sizeof d.part_mv, "the quadrants' vectors as pairs");
    if (st->inter) {
        std::memcpy(st->part_mv, d.part_mv, sizeof st->part_mv);
    } else {
        std::memset(st->part_mv, 0, sizeof st->part_mv);
    }
    if (d.kind == MbKind::Skip) {
        ++c->skipped;
        c->still += d.mv.x == 0 && d.mv.y == 0;
    } else if (!st->inter) {
        ++c->intra;
    } else if (d.partition != kPart16x16) {
        ++c->partitioned;
    }
    if (c->config.cabac) {
        const MbState* left = m.left ? st - 1 : nullptr;
        const MbState* top = m.top ? st - c->mb_w : nullptr;
        cabacWriteMacroblock(m, left, top, st, d);
        return;
    }
    if (d.kind == MbKind::Skip) {
        ++c->skip_run;
        return;
    }
    if (!c->idr) {
        bitstream_write_ue(w, static_cast<uint32_t>(c->skip_run));
        c->skip_run = 0;
    }
    int cbp = d.luma.cbp | d.chroma.cbp << 4;
    if (d.kind == MbKind::Inter) {
        bitstream_write_ue(w, static_cast<uint32_t>(d.partition));     // P_L0_16x16 .. P_8x8
        if (d.partition == kPart8x8) bitstream_write_bits(w, 0xF, 4);  // four P_L0_8x8
        int parts = d.partition == kPart16x16 ? 1 : d.partition == kPart8x8 ? 4 : 2;
        for (int i = 0; i < parts; ++i) {
            bitstream_write_se(w, d.part_mvd[i].x);
            bitstream_write_se(w, d.part_mvd[i].y);
        }
        bitstream_write_ue(w, static_cast<uint32_t>(h264_cavlc_cbp_code(cbp, false)));
        if (cbp != 0) writeQpDelta(c, w);
    } else if (d.kind == MbKind::Intra4) {
        bitstream_write_ue(w, c->idr ? 0 : 5);  // I_NxN
        for (int k = 0; k < 16; ++k) {
            if (d.i4_codes[k] < 0) {
                bitstream_write_bits(w, 1, 1);
            } else {
                bitstream_write_bits(w, static_cast<uint32_t>(d.i4_codes[k]), 4);
            }
        }
        bitstream_write_ue(w, static_cast<uint32_t>(d.chroma_mode));
        bitstream_write_ue(w, static_cast<uint32_t>(h264_cavlc_cbp_code(cbp, true)));
        if (cbp != 0) writeQpDelta(c, w);
    } else {
        int type = 1 + d.luma_mode + 4 * d.chroma.cbp + (d.luma.cbp ? 12 : 0) + (c->idr ? 0 : 5);
        bitstream_write_ue(w, static_cast<uint32_t>(type));
        bitstream_write_ue(w, static_cast<uint32_t>(d.chroma_mode));
        writeQpDelta(c, w);
    }
    writeLumaResidual(m, st, d, w);
    writeChromaResidual(m, st, d, w);
}

int frameNumMask(const h264_picture_coder* c) {
    return (1 << c->frame_num_bits) - 1;
}

void writeSliceHeader(h264_picture_coder* c, int first_mb, bitstream_writer* w) {
    bitstream_write_ue(w, static_cast<uint32_t>(first_mb));
    bitstream_write_ue(w, c->idr ? 7 : 5);
    bitstream_write_ue(w, 0);  // pic_parameter_set_id
    bitstream_write_bits(w, static_cast<uint32_t>(c->frame_num & frameNumMask(c)),
                         c->frame_num_bits);
    if (c->idr) {
        bitstream_write_ue(w, c->config.uc_mode ? static_cast<uint32_t>(c->idr_count & 0xFFFF) : 0);
        if (c->config.tip_mode) bitstream_write_bits(w, static_cast<uint32_t>(c->poc_lsb), 8);
        bitstream_write_bits(w, 0, 2);  // no_output_of_prior_pics, long_term_reference
    } else {
        if (c->config.tip_mode) bitstream_write_bits(w, static_cast<uint32_t>(c->poc_lsb), 8);
        // no override, no list modification; a reference picture adds the
        // sliding-window marking flag
        bitstream_write_bits(w, 0, c->discardable ? 2 : 3);
        if (c->config.cabac) bitstream_write_ue(w, 0);  // cabac_init_idc
    }
    bitstream_write_se(w, c->qp - 26);
    c->last_qp = c->qp;
    if (c->deblocking) {
        bitstream_write_ue(w, 0);  // loop filter on every edge, slice edges too
        bitstream_write_se(w, 0);  // FilterOffsetA / 2
        bitstream_write_se(w, 0);  // FilterOffsetB / 2
    } else {
        bitstream_write_ue(w, 1);  // loop filter off
    }
}

MbContext macroblockContext(h264_picture_coder* c, int mbx, int mby) {
    MbContext m;
    m.c = c;
    m.mbx = mbx;
    m.mby = mby;
    // Available: inside the picture and in this slice.
    const MbState* own = &c->mbs[static_cast<size_t>(mby * c->mb_w + mbx)];
    const int slice = c->slice_id;
    auto inSlice = [slice](const MbState* mb) { return mb->slice == slice ? mb : nullptr; };
    m.around[0] = mbx > 0 ? inSlice(own - 1) : nullptr;
    m.around[1] = m.around[2] = m.around[3] = nullptr;
    if (mby > 0) {
        const MbState* up = own - c->mb_w;
        m.around[1] = mbx > 0 ? inSlice(up - 1) : nullptr;
        m.around[2] = inSlice(up);
        m.around[3] = mbx + 1 < c->mb_w ? inSlice(up + 1) : nullptr;
    }
    m.left = m.around[0] != nullptr;
    m.top_left = m.around[1] != nullptr;
    m.top = m.around[2] != nullptr;
    m.top_right = m.around[3] != nullptr;
    videosurface* s = c->cur.get();
    m.rec_y = s->y + mby * 16 * s->stride_y + mbx * 16;
    m.rec_c[0] = s->u + mby * 8 * s->stride_uv + mbx * 8;
    m.rec_c[1] = s->v + mby * 8 * s->stride_uv + mbx * 8;
    m.src_y = srcLuma(c, mbx, mby);
    size_t off_c = static_cast<size_t>(mby * 8 * c->src_stride_c + mbx * 8);
    m.src_c[0] = c->src_base[1][static_cast<size_t>(mby)] + off_c;
    m.src_c[1] = c->src_base[2][static_cast<size_t>(mby)] + off_c;
    int qp = std::min(std::max(c->qp, 0), 51);
    m.lambda = c->lambda_by_qp[qp];
    m.mv_costs = c->mv_cost_by_qp[qp];
    return m;
}

// Prefetches of the planes a macroblock row reads and writes. Each plane's
// rows are asked for one cache line (64 bytes) ahead of the macroblock,
// spread over the macroblocks that lie before that line: a quarter of the
// 16 luma rows (an eighth of the 8 chroma rows) each, so that no
// macroblock waits behind a burst of 64 misses. A row's first macroblocks
// ask for theirs at once. Always inlined: GCC takes a function made of
// prefetches alone for one without effects and drops its calls.
struct PlaneRows {
    const uint8_t* at;  // the current macroblock's first sample
    int stride;
};

template <bool Write>
H264_ENC_INLINE void prefetchRow(const uint8_t* at) {
#if defined(__x86_64__) || defined(__i386__)
    if (Write) {
        asm volatile("prefetchw %0" : : "m"(*at));
        return;
    }
#endif
    __builtin_prefetch(at);
}

// Rows [first, first + count) of a plane, `ahead` bytes beyond the
// macroblock's first sample.
template <bool Write>
H264_ENC_INLINE void prefetchRows(PlaneRows p, int first, int count, int ahead) {
    for (int r = first; r < first + count; ++r) prefetchRow<Write>(p.at + ahead + r * p.stride);
}

// Four rows from `first`, one line ahead.
template <bool Write>
H264_ENC_INLINE void prefetchFourRows(PlaneRows p, int first) {
    const uint8_t* at = p.at + 64 + first * p.stride;
    prefetchRow<Write>(at);
    prefetchRow<Write>(at + p.stride);
    prefetchRow<Write>(at + 2 * p.stride);
    prefetchRow<Write>(at + 3 * p.stride);
}

H264_ENC_INLINE void prefetchAhead(const MbContext& m) {
    const h264_picture_coder* c = m.c;
    const videosurface* ref = c->ref.get();
    const videosurface* cur = c->cur.get();
    size_t ref_y = static_cast<size_t>(m.mby * 16 * ref->stride_y + m.mbx * 16);
    size_t ref_c = static_cast<size_t>(m.mby * 8 * ref->stride_uv + m.mbx * 8);
    const PlaneRows luma[2] = {{m.src_y, c->src_stride}, {ref->y + ref_y, ref->stride_y}};
    const PlaneRows chroma[4] = {{m.src_c[0], c->src_stride_c},
                                 {m.src_c[1], c->src_stride_c},
                                 {ref->u + ref_c, ref->stride_uv},
                                 {ref->v + ref_c, ref->stride_uv}};
    const PlaneRows made[3] = {
        {m.rec_y, cur->stride_y}, {m.rec_c[0], cur->stride_uv}, {m.rec_c[1], cur->stride_uv}};
    const bool write = c->prefetchw;
    if (m.mbx == 0) {
        // The lines of the row's next three macroblocks.
        for (int ahead : {16, 48}) {
            for (const PlaneRows& p : luma) prefetchRows<false>(p, 0, 16, ahead);
            if (write) prefetchRows<true>(made[0], 0, 16, ahead);
        }
        for (const PlaneRows& p : chroma) prefetchRows<false>(p, 0, 8, 8);
        if (write) {
            prefetchRows<true>(made[1], 0, 8, 8);
            prefetchRows<true>(made[2], 0, 8, 8);
        }
    }
    const int quarter = 4 * (m.mbx & 3), eighth = m.mbx & 7;
    prefetchFourRows<false>(luma[0], quarter);
    prefetchFourRows<false>(luma[1], quarter);
    // The chroma rows' pointers made here, not from the arrays above (a loop
    // over those costs more than the prefetches).
    const ptrdiff_t src_c = 64 + eighth * c->src_stride_c, ref_c64 = 64 + eighth * ref->stride_uv;
    prefetchRow<false>(m.src_c[0] + src_c);
    prefetchRow<false>(m.src_c[1] + src_c);
    prefetchRow<false>(ref->u + ref_c + ref_c64);
    prefetchRow<false>(ref->v + ref_c + ref_c64);
    if (write) {
        const ptrdiff_t made_c = 64 + eighth * cur->stride_uv;
        prefetchFourRows<true>(made[0], quarter);
        prefetchRow<true>(m.rec_c[0] + made_c);
        prefetchRow<true>(m.rec_c[1] + made_c);
    }
}

bool appendNal(h264_picture_coder* c, uint8_t header, const uint8_t* rbsp, size_t bytes) {
    size_t n = h264_write_annexb_nal(header, rbsp, bytes, c->output.data() + c->output_used,
                                     c->output.size() - c->output_used);
    c->output_used += n;
    return n > 0;
}

bool writeParameterSets(h264_picture_coder* c) {
    uint8_t buffer[64];
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, sizeof buffer);
    h264_sps_fields f{};
    f.width = c->config.width;
    f.height = c->config.height;
    f.bitrate = c->config.bitrate;
    f.log2_max_frame_num = c->frame_num_bits;
    f.poc_type = c->config.tip_mode ? 0 : 2;
    f.log2_max_poc_lsb_minus4 = 4;
    f.high_profile = c->config.high_profile;
    f.cabac = c->config.cabac;
    f.uc_mode = c->config.uc_mode;
    f.tip_mode = c->config.tip_mode;
    f.aspect_ratio_idc = c->config.aspect_ratio_idc;
    f.sar_width = c->config.sar_width;
    f.sar_height = c->config.sar_height;
    h264_write_sps(&w, &f);
    if (!appendNal(c, 0x67, buffer, h264_finish_rbsp(&w))) return false;
    bitstream_writer_init(&w, buffer, sizeof buffer);
    h264_write_pps(&w, 0, c->config.cabac);
    return appendNal(c, 0x68, buffer, h264_finish_rbsp(&w));
}

// Hands the bits of the last batch to the rate control, which may move the
// quantiser of the following macroblocks.
void reportBatch(h264_picture_coder* c, int mbs, bitstream_writer* w, int64_t* batch_start) {
    int64_t now = bitstream_bits_written(w);
    float qp = 0;
    if (h264_ratecontrol_block_done(c->rc, mbs, static_cast<float>(now - *batch_start),
                                    static_cast<float>(c->qp), &qp)) {
        c->qp = h264_ratecontrol_slice_qp(qp);
    }
    *batch_start = now;
}

void takeSnapshot(const h264_picture_coder* c, const bitstream_writer* w, MbSnapshot* s) {
    s->writer = *w;
    if (c->config.cabac) {
        s->cabac = c->cabac;
        std::memcpy(s->contexts, c->contexts, sizeof s->contexts);
    }
    s->skip_run = c->skip_run;
    s->last_qp = c->last_qp;
    s->last_qp_delta = c->last_qp_delta;
    s->skipped = c->skipped;
    s->intra = c->intra;
    s->partitioned = c->partitioned;
    s->still = c->still;
}

void restoreSnapshot(h264_picture_coder* c, bitstream_writer* w, const MbSnapshot& s) {
    *w = s.writer;
    if (c->config.cabac) {
        c->cabac = s.cabac;
        c->cabac.writer = w;
        std::memcpy(c->contexts, s.contexts, sizeof s.contexts);
    }
    c->skip_run = s.skip_run;
    c->last_qp = s.last_qp;
    c->last_qp_delta = s.last_qp_delta;
    c->skipped = s.skipped;
    c->intra = s.intra;
    c->partitioned = s.partitioned;
    c->still = s.still;
}

// Ends the slice's data and hands it to the output as one NAL unit.
bool finishSlice(h264_picture_coder* c, bitstream_writer* w) {
    size_t bytes = 0;
    if (c->config.cabac) {
        h264_cabac_encode_terminate(&c->cabac, 1);  // end_of_slice_flag of the last macroblock
        cabacFinishSlice(c);                        // ends with the stop bit and alignment
        bitstream_writer_flush(w);
        bytes = static_cast<size_t>(bitstream_bits_written(w) / 8);
    } else {
        if (c->skip_run > 0) bitstream_write_ue(w, static_cast<uint32_t>(c->skip_run));
        bytes = h264_finish_rbsp(w);
    }
    if (w->overflow) return false;
    ++c->slices;
    return appendNal(c,
                     c->idr           ? 0x65
                     : c->discardable ? 0x01
                                      : 0x61,
                     c->slice_buffer.data(), bytes);
}

void finishRows(h264_picture_coder* c, int rows);

// Codes one slice from macroblock address `first` within budget_bits (0: no
// budget) and at most max_mbs macroblocks: the slice ends at the last
// macroblock that fits, at the row limit or at the picture's end. Answers
// the macroblocks coded, 0 when not even the first fitted (nothing is
// written then), -1 on a writer fault.
int codeSlice(h264_picture_coder* c, int first, int64_t budget_bits, int max_mbs) {
    bitstream_writer w;
    bitstream_writer_init(&w, c->slice_buffer.data(), c->slice_buffer.size());
    ++c->slice_id;
    c->skip_run = 0;
    if (c->rc) {
        h264_ratecontrol_start_slice(c->rc, 4, 50);
        c->qp = h264_ratecontrol_slice_qp(h264_ratecontrol_current_qp(c->rc));
    }
    writeSliceHeader(c, first, &w);
    if (c->config.cabac) cabacStartSlice(c, &w);
    int end = c->mb_w * c->mb_h;
    if (c->config.slice_rows > 0)
        end = std::min(end, (first / c->mb_w + c->config.slice_rows) * c->mb_w);
    end = std::min(end, first + max_mbs);
    c->largest_mb_bits = 0;  // predicts from this slice's macroblocks
    int64_t batch_start = bitstream_bits_written(&w);
    int n = 0, batch = 0;
    MbSnapshot* snapshot = budget_bits > 0 ? c->snapshot.get() : nullptr;
    for (int a = first; a < end; ++a) {
        if (c->rc && (batch == c->batch_mbs || (batch > 0 && a % c->mb_w == 0))) {
            reportBatch(c, batch, &w, &batch_start);
            batch = 0;
        }
        int64_t before = bitstream_bits_written(&w);
        bool last = a == end - 1;
        if (snapshot) {
            // A CAVLC macroblock that may not fit is left to the next slice;
            // a CABAC one ends the slice.
            int64_t predicted =
                c->config.cabac ? 12 + c->largest_mb_bits * 22 / 10 : c->largest_mb_bits;
            if (n > 0 && !c->config.cabac && before + predicted > budget_bits) break;
            if (c->config.cabac && before + predicted > budget_bits) last = true;
            takeSnapshot(c, &w, snapshot);
        }
        if (c->config.cabac && n > 0) h264_cabac_encode_terminate(&c->cabac, 0);
        MbState* st = &c->mbs[static_cast<size_t>(a)];
        st->slice = -1;  // not yet coded: unavailable to its own predictions
        MbContext m = macroblockContext(c, a % c->mb_w, a / c->mb_w);
        prefetchAhead(m);
        MbDecision d;
        decide(m, &d);
        st->slice = c->slice_id;
        writeMacroblock(m, st, d, &w);
        st->qp = c->last_qp;  // without mb_qp_delta the predicted QP stays
        int64_t after = bitstream_bits_written(&w);
        if (snapshot && after + 12 > budget_bits) {
            // The macroblock does not fit: it starts the next slice.
            restoreSnapshot(c, &w, *snapshot);
            st->slice = -1;
            break;
        }
        c->largest_mb_bits = std::max(c->largest_mb_bits, after - before);
        ++n;
        ++batch;
        // A row ended for good: the one above it may be filtered.
        if ((a + 1) % c->mb_w == 0) finishRows(c, a / c->mb_w);
        if (last) break;
    }
    if (n == 0) return 0;
    if (c->rc && batch > 0) reportBatch(c, batch, &w, &batch_start);
    return finishSlice(c, &w) ? n : -1;
}

// Codes the picture's slices. A slice that takes no macroblock is retried
// once with the whole slice buffer as its budget, for that macroblock
// alone; false when the picture could not be coded.
bool codeSlices(h264_picture_coder* c) {
    int64_t budget = c->slice_budget_bytes > 0 ? int64_t{c->slice_budget_bytes} * 8 - 160 : 0;
    budget = budget > 0 ? std::max<int64_t>(budget, 352) : 0;
    int64_t whole = static_cast<int64_t>(c->slice_buffer.size()) * 8 - 160;
    for (int next = 0; next < c->mb_w * c->mb_h;) {
        int n = codeSlice(c, next, budget, c->mb_w * c->mb_h);
        // A macroblock larger than the budget goes alone in a slice of its own.
        if (n == 0) n = codeSlice(c, next, whole, 1);
        if (n <= 0) return false;
        next += n;
    }
    return true;
}

// The records the loop filter reads, from the coded macroblocks of row mby.
void fillDeblockRecords(h264_picture_coder* c, int mby) {
    int blocks_w = c->mb_w * 4;
    for (int mbx = 0; mbx < c->mb_w; ++mbx) {
        const MbState& st = c->mbs[static_cast<size_t>(mby * c->mb_w + mbx)];
#if defined(__SSE2__)
        __m128i totals = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.luma_total));
        uint16_t coded =
            static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(totals, _mm_setzero_si128())));
#else
        uint16_t coded = 0;
        for (int k = 0; k < 16; ++k) coded |= st.luma_total[k] ? 1u << k : 0u;
#endif
        uint16_t flags = static_cast<uint16_t>(st.qp << H264_MB_QP_SHIFT);
        if (mbx > 0 && (&st - 1)->slice == st.slice) flags |= H264_MB_LEFT_AVAILABLE;
        if (mby > 0 && (&st - c->mb_w)->slice == st.slice) flags |= H264_MB_TOP_AVAILABLE;
        if (!st.inter) flags |= H264_MB_INTRA;
        uint32_t words[4] = {};
        if (st.inter) {
            for (int q = 0; q < 4; ++q)
                words[q] = h264_motion_pack(st.part_mv[q][0], st.part_mv[q][1], 0);
            if (std::memcmp(st.part_mv[0], st.part_mv[1], sizeof st.part_mv[0]) == 0 &&
                std::memcmp(st.part_mv[0], st.part_mv[2], sizeof st.part_mv[0]) == 0 &&
                std::memcmp(st.part_mv[0], st.part_mv[3], sizeof st.part_mv[0]) == 0) {
                flags |= H264_MB_ONE_MOTION;
            }
        }
        if (st.kind == MbKind::Skip) flags |= H264_MB_SKIPPED;
        uint8_t* record = c->deblock_records.data() +
                          static_cast<size_t>(mby * c->mb_w + mbx) * H264_DEBLOCK_CAVLC_RECORD;
        std::memcpy(record, &coded, 2);
        std::memcpy(record + 2, &flags, 2);
        // One motion word per 4x4 block: each row of blocks holds its two
        // quadrants' words twice.
        uint32_t* rows =
            c->deblock_motion.data() + static_cast<size_t>(mby * 4 * blocks_w + mbx * 4);
#if defined(__SSE2__)
        __m128i quadrants = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
        __m128i upper = _mm_unpacklo_epi32(quadrants, quadrants);
        __m128i lower = _mm_unpackhi_epi32(quadrants, quadrants);
#pragma GCC unroll 4
        for (int by = 0; by < 4; ++by) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + by * blocks_w),
                             by < 2 ? upper : lower);
        }
#else
#pragma GCC unroll 4
        for (int by = 0; by < 4; ++by) {
            uint32_t left = words[(by / 2) * 2], right = words[(by / 2) * 2 + 1];
            const uint32_t four[4] = {left, left, right, right};
            std::memcpy(rows + by * blocks_w, four, sizeof four);
        }
#endif
    }
}

// The in-loop filter of the picture, in the standard's macroblock order,
// run a row behind the coding: intra prediction reads unfiltered samples of
// the row above and the left macroblock, and filtering row r changes only
// rows r and r - 1, so row r is handed over once row r + 1 is coded for
// good (a slice's rewind takes back only its macroblock being coded). A
// reference picture's margins are extended a row behind the filter, while
// its rows are still in the cache.
void startRows(h264_picture_coder* c) {
    c->finished_rows = 0;
    h264_deblocking_init(&c->deblock, c->deblocking ? c->cur.get() : nullptr, "ENC", 0);
    if (!c->deblocking) return;
    h264_deblocking_configure(&c->deblock, H264_DEBLOCK_ALL, 0, 0, 0);
    h264_deblocking_start_slice(&c->deblock, 0, 0, c->deblock_motion.data(), c->mb_w * 4,
                                c->deblock_records.data(), nullptr,
                                c->mb_w * H264_DEBLOCK_CAVLC_RECORD);
}

// The row's macroblocks handed to the loop filter and filtered.
void deblockRow(h264_picture_coder* c, int mby) {
    // A P_Skip macroblock whose left and upper neighbours are P_Skip with
    // its motion has bS 0 on every edge it owns (no levels, one motion):
    // the queue would drop it, so it is not handed over.
    const int blocks_w = c->mb_w * 4;
    const uint32_t* motion = c->deblock_motion.data();
    fillDeblockRecords(c, mby);
    for (int mbx = 0; mbx < c->mb_w; ++mbx) {
        const MbState* st = &c->mbs[static_cast<size_t>(mby * c->mb_w + mbx)];
        if (st->kind == MbKind::Skip) {
            size_t at = static_cast<size_t>(mby * 4 * blocks_w + mbx * 4);
            uint32_t mine = motion[at];
            bool left = mbx == 0 || ((st - 1)->kind == MbKind::Skip && motion[at - 4] == mine);
            bool top = mby == 0 || ((st - c->mb_w)->kind == MbKind::Skip &&
                                    motion[at - static_cast<size_t>(4 * blocks_w)] == mine);
            if (left && top) continue;
        }
        h264_deblocking_push(&c->deblock, mbx, mby, 0, 0);
    }
    h264_deblocking_flush(&c->deblock);
}

// Finishes the coded rows before `rows`: filtered, and the margins of the
// rows no later filtering changes extended.
void finishRows(h264_picture_coder* c, int rows) {
    for (; c->finished_rows < rows; ++c->finished_rows) {
        const int mby = c->finished_rows;
        if (c->deblocking) deblockRow(c, mby);
        int final_row = c->deblocking ? mby - 1 : mby;
        if (!c->discardable && final_row >= 0)
            videosurface_extend_margins_rows(c->cur.get(), final_row * 16, 16);
    }
}

// The rest of the picture, once all its slices are coded.
void finishPicture(h264_picture_coder* c) {
    finishRows(c, c->mb_h);
    if (c->deblocking && !c->discardable)
        videosurface_extend_margins_rows(c->cur.get(), (c->mb_h - 1) * 16, 16);
}

// Makes the source macroblocks readable: each macroblock row is read from
// the caller's planes where they hold whole rows of whole macroblocks with
// the coder's strides (when `direct` allows it), else from the coder's
// copy padded to whole macroblocks (src_base: the plane each macroblock row
// is read from, at the same offsets in both).
void copySource(h264_picture_coder* c, const h264_yuv_planes* in, bool direct = false) {
    int w = c->config.width, h = c->config.height;
    direct =
        direct && w % 16 == 0 && in->stride_y == c->src_stride && in->stride_uv == c->src_stride_c;
    int direct_rows = direct ? h / 16 : 0;  // macroblock rows read in place
    for (int plane = 0; plane < 3; ++plane) {
        int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
        int stride = plane ? c->src_stride_c : c->src_stride;
        int rows = plane ? c->mb_h * 8 : c->mb_h * 16;
        const uint8_t* src = plane == 0 ? in->y : plane == 1 ? in->u : in->v;
        int src_stride = plane ? in->stride_uv : in->stride_y;
        uint8_t* dst = (plane == 0 ? c->src_y : plane == 1 ? c->src_u : c->src_v).data();
        for (int mby = 0; mby < c->mb_h; ++mby)
            c->src_base[plane][static_cast<size_t>(mby)] = mby < direct_rows ? src : dst;
        int first = direct_rows * (plane ? 8 : 16);
        for (int r = first; r < rows; ++r) {
            const uint8_t* line = src + std::min(r, ph - 1) * src_stride;
            uint8_t* out = dst + r * stride;
            std::memcpy(out, line, static_cast<size_t>(pw));
            std::memset(out + pw, line[pw - 1], static_cast<size_t>(stride - pw));
        }
    }
}

}  // namespace

namespace {

// Whether the processor has the write prefetch (PREFETCHW).
bool haveWritePrefetch() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_PRFCHW) != 0;
#else
    return false;
#endif
}

}  // namespace

const char* h264_encoder_error_text(int code) {
    switch (code) {
        case 0:
            return "ok";
        case H264_ENC_E_INVALID:
            return "invalid argument";
        case H264_ENC_E_SIZE:
            return "picture size out of range (32x32 to 4096x2304, even)";
        case H264_ENC_E_MEMORY:
            return "out of memory";
        case H264_ENC_E_OVERFLOW:
            return "coded picture overflowed its buffer";
        default:
            return "unknown h264 encoder error";
    }
}

int h264_picture_coder_create(const h264_picture_coder_config* config, h264_picture_coder** out) {
    if (!config || !out) return H264_ENC_E_INVALID;
    *out = nullptr;
    if (config->width < 32 || config->height < 32 || config->width > 4096 ||
        config->height > 2304 || (config->width & 1) || (config->height & 1)) {
        return H264_ENC_E_SIZE;
    }
    std::unique_ptr<h264_picture_coder> c(new (std::nothrow) h264_picture_coder);
    if (!c) return H264_ENC_E_MEMORY;
    try {
        c->config = *config;
        c->dsp = &h264_dsp();  // reads the processor's features first
        c->ssse3 = (cpu_info_flags() & CPU_FEATURE_SSSE3) != 0;
        c->avx2 = (cpu_info_flags() & CPU_FEATURE_AVX2) != 0;
        c->prefetchw = haveWritePrefetch();
        for (int qp = 0; qp < 52; ++qp) {
            c->zero_luma_by_qp[qp] = zeroSadLimits(qp, false);
            c->zero_chroma_by_qp[qp] = zeroSadLimits(chromaQp(qp), false);
            c->lambda_by_qp[qp] = 0.92 * std::pow(2.0, (qp - 12) / 6.0);
            for (int bits = 0; bits < kMvCostBits; ++bits)
                c->mv_cost_by_qp[qp][bits] = static_cast<uint32_t>(c->lambda_by_qp[qp] * bits);
        }
        c->mb_w = (config->width + 15) / 16;
        c->mb_h = (config->height + 15) / 16;
        c->src_stride = c->mb_w * 16;
        c->src_stride_c = c->mb_w * 8;
        size_t luma = static_cast<size_t>(c->src_stride) * static_cast<size_t>(c->mb_h * 16);
        c->src_y.allocate(luma);
        c->src_u.allocate(luma / 4);
        c->src_v.allocate(luma / 4);
        for (auto& base : c->src_base) base.resize(static_cast<size_t>(c->mb_h));
        c->mbs.resize(static_cast<size_t>(c->mb_w * c->mb_h));
        c->snapshot = std::make_unique<MbSnapshot>();
        c->frame_num_bits = config->uc_mode || config->tip_mode ? 8 : 6;
        // Partitions are coded with CAVLC only, and never in the restricted mode.
        c->partitions = !config->cabac && !config->tip_mode;
        c->deblock_records.resize(c->mbs.size() * H264_DEBLOCK_CAVLC_RECORD);
        c->deblock_motion.resize(c->mbs.size() * 16);
        // Worst case of a CAVLC macroblock is far below 1600 bytes.
        size_t slice_bytes = static_cast<size_t>(c->mb_w * c->mb_h) * 1600 + 4096;
        c->slice_buffer.allocate(slice_bytes);
        c->output.allocate(h264_annexb_capacity(slice_bytes) + 256);
    } catch (const std::bad_alloc&) {
        return H264_ENC_E_MEMORY;
    }
    for (SurfacePtr* s : {&c->cur, &c->ref}) {
        s->reset(
            videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, c->mb_w * 16, c->mb_h * 16, 0));
        if (!*s) return H264_ENC_E_MEMORY;
    }
    *out = c.release();
    return 0;
}

void h264_picture_coder_destroy(h264_picture_coder* coder) {
    delete coder;
}

int h264_picture_coder_encode(h264_picture_coder* c, const h264_yuv_planes* input, bool idr, int qp,
                              h264_ratecontrol* rc, h264_coded_picture* out) {
    if (!c || !input || !out || !input->y || !input->u || !input->v) return H264_ENC_E_INVALID;
    copySource(c, input, true);
    c->idr = idr || !c->have_ref;
    c->discardable = c->discardable_next && !c->idr;
    c->discardable_next = false;
    c->qp = std::min(std::max(qp, 0), 51);
    c->rc = rc;
    int first_qp = rc ? h264_ratecontrol_slice_qp(h264_ratecontrol_current_qp(rc)) : c->qp;
    c->frame_num = c->idr ? 0 : (c->frame_num + 1) & frameNumMask(c);
    c->poc_lsb = c->idr ? 0 : (c->poc_lsb + 2) & 255;
    c->output_used = 0;
    c->skipped = c->intra = c->partitioned = c->still = 0;
    c->slices = 0;
    bool ok = !(c->idr || c->refresh_parameter_sets) || writeParameterSets(c);
    startRows(c);
    ok = ok && codeSlices(c);
    c->refresh_width = 0;
    c->refresh_parameter_sets = false;
    if (!ok) {
        c->have_ref = false;  // the next picture starts afresh
        c->discardable = false;
        return H264_ENC_E_OVERFLOW;
    }
    finishPicture(c);
    if (c->discardable) {
        // A non-reference picture carries the frame_num the next reference
        // picture will take; the reference stays as it was.
        c->frame_num = (c->frame_num + frameNumMask(c)) & frameNumMask(c);
    } else {
        std::swap(c->cur, c->ref);
        c->have_ref = true;
    }
    if (c->idr) ++c->idr_count;
    *out =
        h264_coded_picture{c->output.data(), c->output_used, c->idr,         first_qp, c->skipped,
                           c->intra,         c->slices,      c->partitioned, c->still};
    return 0;
}

void h264_picture_coder_set_discardable(h264_picture_coder* c, bool discardable) {
    if (c) c->discardable_next = discardable;
}

void h264_picture_coder_set_cpu_features(h264_picture_coder* c, uint32_t features) {
    if (!c) return;
    uint32_t present = cpu_info_flags() & features;
    c->ssse3 = (present & CPU_FEATURE_SSSE3) != 0;
    c->avx2 = (present & CPU_FEATURE_AVX2) != 0;
}

void h264_picture_coder_set_tuning(h264_picture_coder* c, const h264_picture_coder_tuning* t) {
    if (!c || !t) return;
    c->deblocking = t->deblocking;
    c->partitions = t->partitions && !c->config.cabac && !c->config.tip_mode;
    c->intra4x4 = t->intra4x4;
}

bool h264_picture_coder_set_reference(h264_picture_coder* c, const h264_yuv_planes* planes) {
    if (!c || !planes || !planes->y || !planes->u || !planes->v) return false;
    // The source copy pads the picture to whole macroblocks as a new
    // picture would be; the reference takes it from there.
    copySource(c, planes);
    videosurface* ref = c->ref.get();
    for (int r = 0; r < c->mb_h * 16; ++r) {
        std::memcpy(ref->y + r * ref->stride_y, c->src_y.data() + r * c->src_stride,
                    static_cast<size_t>(c->src_stride));
    }
    for (int r = 0; r < c->mb_h * 8; ++r) {
        size_t row = static_cast<size_t>(r * c->src_stride_c);
        std::memcpy(ref->u + r * ref->stride_uv, c->src_u.data() + row,
                    static_cast<size_t>(c->src_stride_c));
        std::memcpy(ref->v + r * ref->stride_uv, c->src_v.data() + row,
                    static_cast<size_t>(c->src_stride_c));
    }
    videosurface_extend_margins(ref);
    c->have_ref = true;
    return true;
}

void h264_picture_coder_set_slice_budget(h264_picture_coder* c, int bytes) {
    if (c) c->slice_budget_bytes = std::max(bytes, 0);
}

void h264_picture_coder_set_batch(h264_picture_coder* c, int mbs) {
    if (c) c->batch_mbs = std::max(mbs, 1);
}

int h264_picture_coder_batch_for_width(int tuning_batch, int width) {
    int columns = (width + 15) / 16;
    for (int even : {24, 22, 20}) {
        if (tuning_batch >= even && columns % even == 0) return even;
    }
    return std::max(tuning_batch, 1);
}

void h264_picture_coder_set_refresh(h264_picture_coder* c, int start, int width,
                                    bool parameter_sets) {
    if (!c) return;
    c->refresh_start = std::max(start, 0);
    c->refresh_width = std::max(width, 0);
    c->refresh_parameter_sets = parameter_sets;
}

int h264_picture_coder_encode_skipped(h264_picture_coder* c, h264_coded_picture* out) {
    if (!c || !out || !c->have_ref) return H264_ENC_E_INVALID;
    c->discardable = false;
    bitstream_writer w;
    bitstream_writer_init(&w, c->slice_buffer.data(), c->slice_buffer.size());
    bitstream_write_ue(&w, 0);  // first_mb_in_slice
    bitstream_write_ue(&w, 5);  // P
    bitstream_write_ue(&w, 0);  // pic_parameter_set_id
    // A non-reference picture takes the frame_num the next reference
    // picture will carry.
    bitstream_write_bits(&w, static_cast<uint32_t>((c->frame_num + 1) & frameNumMask(c)),
                         c->frame_num_bits);
    if (c->config.tip_mode)
        bitstream_write_bits(&w, static_cast<uint32_t>(c->poc_lsb + 1) & 255, 8);
    bitstream_write_bits(&w, 0, 2);                  // no override, no list modification
    if (c->config.cabac) bitstream_write_ue(&w, 0);  // cabac_init_idc
    bitstream_write_se(&w, 0);                       // QP 26
    bitstream_write_ue(&w, 1);                       // loop filter off
    size_t bytes = 0;
    int mbs = c->mb_w * c->mb_h;
    if (c->config.cabac) {
        // Every neighbour is skipped too, so each skip flag takes context
        // increment 0.
        bitstream_writer_align(&w, 1);
        h264_cabac_init_contexts(c->contexts, nullptr, false, 26, 0);
        h264_cabac_encoder_init(&c->cabac, &w);
        for (int i = 0; i < mbs; ++i) {
            h264_cabac_encode_decision(&c->cabac, 1, &c->contexts[H264_CTX_MB_SKIP_P]);
            h264_cabac_encode_terminate(&c->cabac, i == mbs - 1);
        }
        h264_cabac_encoder_finish(&c->cabac);
        bitstream_writer_flush(&w);
        bytes = static_cast<size_t>(bitstream_bits_written(&w) / 8);
    } else {
        bitstream_write_ue(&w, static_cast<uint32_t>(mbs));
        bytes = h264_finish_rbsp(&w);
    }
    c->output_used = 0;
    if (w.overflow || !appendNal(c, 0x01, c->slice_buffer.data(), bytes))
        return H264_ENC_E_OVERFLOW;
    *out = h264_coded_picture{
        c->output.data(), c->output_used, false, 26, c->mb_w * c->mb_h, 0, 1, 0, c->mb_w * c->mb_h};
    return 0;
}

h264_yuv_planes h264_picture_coder_reconstruction(const h264_picture_coder* c) {
    // The last picture became the reference unless it was a non-reference one.
    const videosurface* s = c->discardable ? c->cur.get() : c->ref.get();
    return h264_yuv_planes{s->y, s->u, s->v, s->stride_y, s->stride_uv};
}
