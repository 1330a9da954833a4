// The picture's macroblocks in rows: the source made readable, the slices
// coded macroblock by macroblock in batches that report to the rate control,
// a macroblock that overruns the slice's budget taken back for the next
// slice, and the loop filter and margin extension following a row behind.
#include "media/video/h264/encoder/src/h264_row_pipeline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/media_common/bitstream.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/encoder/src/h264_mb_writer.h"
#include "media/video/h264/encoder/src/h264_mode_decision.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_mc.h"

namespace H264Enc {

namespace {

const uint8_t* srcLuma(const h264_picture_coder* c, int mbx, int mby) {
    return c->src_base[0][static_cast<size_t>(mby)] +
           static_cast<size_t>(mby * 16 * c->src_stride + mbx * 16);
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

// The slice's writer on the slice buffer, its quantiser from the rate
// control and its header.
void startSlice(h264_picture_coder* c, int first, bitstream_writer* w) {
    bitstream_writer_init(w, c->slice_buffer.data(), c->slice_buffer.size());
    ++c->slice_id;
    c->skip_run = 0;
    if (c->rc) {
        h264_ratecontrol_start_slice(c->rc, 4, 50);
        c->qp = h264_ratecontrol_slice_qp(h264_ratecontrol_current_qp(c->rc));
    }
    writeSliceHeader(c, first, w);
    if (c->config.cabac) cabacStartSlice(c, w);
}

// Decides macroblock a and writes it into the slice.
void codeMacroblock(h264_picture_coder* c, int a, bitstream_writer* w) {
    MbState* st = &c->mbs[static_cast<size_t>(a)];
    st->slice = -1;  // not yet coded: unavailable to its own predictions
    MbContext m = macroblockContext(c, a % c->mb_w, a / c->mb_w);
    prefetchAhead(m);
    MbDecision d;
    decide(m, &d);
    st->slice = c->slice_id;
    writeMacroblock(m, st, d, w);
    st->qp = c->last_qp;  // without mb_qp_delta the predicted QP stays
}

// Codes one slice from macroblock address `first` within budget_bits (0: no
// budget) and at most max_mbs macroblocks: the slice ends at the last
// macroblock that fits, at the row limit or at the picture's end. Answers
// the macroblocks coded, 0 when not even the first fitted (nothing is
// written then), -1 on a writer fault.
int codeSlice(h264_picture_coder* c, int first, int64_t budget_bits, int max_mbs) {
    bitstream_writer w;
    startSlice(c, first, &w);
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
        codeMacroblock(c, a, &w);
        int64_t after = bitstream_bits_written(&w);
        if (snapshot && after + 12 > budget_bits) {
            // The macroblock does not fit: it starts the next slice.
            restoreSnapshot(c, &w, *snapshot);
            c->mbs[static_cast<size_t>(a)].slice = -1;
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

}  // namespace

void copySource(h264_picture_coder* c, const h264_yuv_planes* in, bool direct) {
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

void startRows(h264_picture_coder* c) {
    c->finished_rows = 0;
    h264_deblocking_init(&c->deblock, c->deblocking ? c->cur.get() : nullptr, "ENC", 0);
    if (!c->deblocking) return;
    h264_deblocking_configure(&c->deblock, H264_DEBLOCK_ALL, 0, 0, 0);
    h264_deblocking_start_slice(&c->deblock, 0, 0, c->deblock_motion.data(), c->mb_w * 4,
                                c->deblock_records.data(), nullptr,
                                c->mb_w * H264_DEBLOCK_CAVLC_RECORD);
}

// A slice that takes no macroblock is retried once with the whole slice
// buffer as its budget, for that macroblock alone.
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

void finishPicture(h264_picture_coder* c) {
    finishRows(c, c->mb_h);
    if (c->deblocking && !c->discardable)
        videosurface_extend_margins_rows(c->cur.get(), (c->mb_h - 1) * 16, 16);
}

}  // namespace H264Enc
