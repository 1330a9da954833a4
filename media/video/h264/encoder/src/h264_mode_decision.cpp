// The decision of each macroblock and its coding into the picture: intra
// in IDR pictures and refresh bands; else P_Skip when the skip vector's
// prediction leaves no residual, then the searched vector (whole block or
// split) against the best intra mode. Inter predictions are made in the
// picture, where their residual's reconstruction is added.
#include "media/video/h264/encoder/src/h264_mode_decision.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/src/h264_block_sad.h"
#include "media/video/h264/encoder/src/h264_intra_modes.h"
#include "media/video/h264/encoder/src/h264_mb_residual.h"
#include "media/video/h264/encoder/src/h264_motion_search.h"
#include "media/video/h264/h264_mc.h"

namespace H264Enc {

namespace {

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

}  // namespace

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

}  // namespace H264Enc
