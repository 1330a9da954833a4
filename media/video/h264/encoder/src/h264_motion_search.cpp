// Motion of a P macroblock: the vector predictions of its partitions from
// the neighbours, the search for its 16x16 vector (whole samples, then half
// and quarter samples from the half-sample window) and the choice of a
// 16x8, 8x16 or 8x8 split.
#include "media/video/h264/encoder/src/h264_motion_search.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>  // AVX2, in functions built for it and chosen at run time
#endif

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/src/h264_block_sad.h"
#include "media/video/h264/encoder/src/h264_whole_search.h"
#include "media/video/h264/h264_mc.h"

namespace H264Enc {

namespace {

constexpr int kSearchRange = 16;  // integer samples around the predictions

int median3(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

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

}  // namespace

// A is the left macroblock's upper right quadrant, B the upper one's lower
// left, C the upper right one's lower left (else D, the upper left one's
// lower right), as predictPartitionMv finds them.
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

}  // namespace

// Integer search: a coarse grid around the prediction, then small diamond
// steps; then half and quarter sample refinement.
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

namespace {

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

}  // namespace

// Candidates are the 16x16 vector, the predictions, the neighbours'
// partition vectors and whole and quarter samples around the vector.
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

}  // namespace H264Enc
