// The deblocking queue: boundary strengths per macroblock, edge records,
// row flushes and rewinds.
#include "media/video/h264/h264_deblocking.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_dsp.h"

namespace {

// The first two 16-bit words of a macroblock record.
struct mb_record {
    uint16_t coded;  // non-zero 4x4 luma blocks, bit 4 x row + column
    uint16_t flags;
};

// A neighbour across a filtered edge, or none.
struct neighbour {
    bool on;
    mb_record record;
};

// Strengths of one macroblock, a 16-bit half per direction and edge:
// half[direction][edge], direction 0 the vertical edges (quarters are rows),
// 1 the horizontal ones; quarter q's strength in bits 12 - 4q.
struct strengths {
    uint16_t half[2][4];
};

// A nibble of 1 for each set bit q of a 4-bit quarter mask, at bits 12 - 4q.
constexpr uint16_t kQuarterOnes[16] = {
    0x0000, 0x1000, 0x0100, 0x1100, 0x0010, 0x1010, 0x0110, 0x1110,
    0x0001, 0x1001, 0x0101, 0x1101, 0x0011, 0x1011, 0x0111, 0x1111,
};

// The quarters of edge e (bit q = quarter q) set in a mask of 4x4 blocks
// (bit 4 x row + column of the block right of or below the edge).
unsigned quarter_mask(uint16_t blocks, int d, int e) {
    if (d == 1) {
        return (blocks >> (4 * e)) & 0xFu;
    }
    unsigned column = blocks >> e;
    return (column & 1u) | ((column >> 3) & 2u) | ((column >> 6) & 4u) | ((column >> 9) & 8u);
}

mb_record read_record(const h264_deblock_context* s, int x, int y) {
    const uint8_t* base = s->cavlc_records ? s->cavlc_records : s->cabac_records;
    int size = s->cavlc_records ? H264_DEBLOCK_CAVLC_RECORD : H264_DEBLOCK_CABAC_RECORD;
    const uint8_t* at =
        base + static_cast<ptrdiff_t>(y) * s->record_stride + static_cast<ptrdiff_t>(x) * size;
    mb_record r;
    memcpy(&r.coded, at, 2);
    memcpy(&r.flags, at + 2, 2);
    return r;
}

int record_qp(const mb_record& r) {
    return (r.flags >> H264_MB_QP_SHIFT) & 0x3F;
}

// The motion word of 4x4 block (row, column) of the picture, in block units.
uint32_t motion_at(const h264_deblock_context* s, int block_row, int block_column) {
    return s->mv[static_cast<ptrdiff_t>(block_row) * s->mv_stride + block_column];
}

// Another reference (the top four bits), or a component a whole sample or
// more apart.
bool motion_differs(uint32_t a, uint32_t b) {
    if (a == b) {
        return false;  // the usual case: the same motion on both sides
    }
    if ((a >> 28) != (b >> 28)) {
        return true;
    }
    int dx = static_cast<int16_t>(a & 0xFFFF) - static_cast<int16_t>(b & 0xFFFF);
    int ay = static_cast<int>((a >> 16) & 0xFFF), by = static_cast<int>((b >> 16) & 0xFFF);
    int dy = (ay >= 0x800 ? ay - 0x1000 : ay) - (by >= 0x800 ? by - 0x1000 : by);
    return std::abs(dx) >= 4 || std::abs(dy) >= 4;
}

bool edge_on(const neighbour* sides, int d) {
    return sides[d].on;
}

#if defined(__SSE2__)
// motion_differs on four lanes: -1 where the condition holds. In 16-bit
// halves: x as it is, y shifted up by 4 (the multiply drops the reference
// bits above it), so a saturating difference beyond 3 (x) or 63 (16 y)
// marks a whole sample or more.
inline __m128i motion_differs4(__m128i a, __m128i b) {
    const __m128i scale = _mm_set1_epi32(0x00100001);
    __m128i d = _mm_subs_epi16(_mm_mullo_epi16(a, scale), _mm_mullo_epi16(b, scale));
    const __m128i limit = _mm_set1_epi32(0x003F0003);
    const __m128i minus_limit = _mm_set1_epi32(static_cast<int>(0xFFC1FFFDu));
    __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, limit), _mm_cmpgt_epi16(minus_limit, d));
    __m128i other_kind = _mm_srli_epi32(_mm_xor_si128(a, b), 28);
    // A lane differs where any of its bits is set.
    __m128i same = _mm_cmpeq_epi32(_mm_or_si128(far, other_kind), _mm_setzero_si128());
    return _mm_xor_si128(same, _mm_set1_epi32(-1));
}

inline uint8_t lane_mask(__m128i v) {
    return static_cast<uint8_t>(_mm_movemask_ps(_mm_castsi128_ps(v)));
}
#endif

// Inter macroblocks: 2 where coefficients meet the edge, else 1 where the
// motion differs (one motion everywhere: the macroblocks' vectors).
void inter_strengths(const h264_deblock_context* s, int x, int y, const mb_record& own,
                     const neighbour* sides, bool one_motion, strengths* out) {
    // Quarters with coefficients on either side, bit 4 row + column of the
    // block right of (vertical edges) or below (horizontal) the edge.
    uint16_t c = own.coded;
    uint16_t left = sides[0].on ? sides[0].record.coded : 0;
    uint16_t top = sides[1].on ? sides[1].record.coded : 0;
    const uint16_t across[2] = {
        static_cast<uint16_t>(c | ((c << 1) & 0xEEEE) | ((left & 0x8888) >> 3)),
        static_cast<uint16_t>(c | ((c << 4) & 0xFFF0) | ((top & 0xF000) >> 12)),
    };
    uint8_t motion[2][4] = {};
    const uint32_t* mv = &s->mv[static_cast<ptrdiff_t>(4 * y) * s->mv_stride + 4 * x];
    if (!one_motion) {
        h264_deblock_motion_masks(mv, s->mv_stride, sides[0].on, sides[1].on, motion);
    } else {
        // One motion everywhere: the macroblocks' vectors, once per edge.
        for (int d = 0; d < 2; d++) {
            if (sides[d].on && motion_differs(mv[0], d == 0 ? mv[-1] : mv[-s->mv_stride])) {
                motion[d][0] = 0xF;
            }
        }
    }
    // The fixed loops are unrolled: the direction and the edge then pick
    // their shifts at compile time.
#pragma GCC unroll 2
    for (int d = 0; d < 2; d++) {
#pragma GCC unroll 4
        for (int e = 0; e < 4; e++) {
            if (e == 0 && !edge_on(sides, d)) {
                continue;
            }
            unsigned coded = quarter_mask(across[d], d, e);
            unsigned half = kQuarterOnes[coded] * 2u | kQuarterOnes[~coded & motion[d][e] & 0xFu];
            out->half[d][e] = static_cast<uint16_t>(half);
        }
    }
}

uint32_t pack_edge(const strengths& st, int e) {
    return static_cast<uint32_t>(st.half[1][e]) << 16 | st.half[0][e];
}

bool no_coefficients(const mb_record& own, const neighbour* sides) {
    if (own.coded) {
        return false;
    }
    if (sides[0].on && (sides[0].record.coded & 0x8888)) {
        return false;
    }
    return !(sides[1].on && (sides[1].record.coded & 0xF000));
}

// Steps of the derivation; true when the macroblock needs the internal
// edges (a full record).
bool derive(const h264_deblock_context* s, int x, int y, const mb_record& own,
            const neighbour* sides, strengths* out) {
    memset(out, 0, sizeof(*out));
    if (own.flags & H264_MB_INTRA) {
#pragma GCC unroll 2
        for (int d = 0; d < 2; d++) {
            out->half[d][0] = edge_on(sides, d) ? 0x4444 : 0;
            out->half[d][1] = out->half[d][2] = out->half[d][3] = 0x3333;
        }
        return true;
    }
    bool one_motion = (own.flags & H264_MB_ONE_MOTION) != 0;
    bool any_intra = false;
#pragma GCC unroll 2
    for (int d = 0; d < 2; d++) {
        if (sides[d].on) {
            one_motion = one_motion && (sides[d].record.flags & H264_MB_ONE_MOTION);
            any_intra = any_intra || (sides[d].record.flags & H264_MB_INTRA);
        }
    }
    if (one_motion && !any_intra && no_coefficients(own, sides)) {
        // The common inter case: only the macroblock edges can have a
        // strength, 1 on every quarter where the vectors differ.
        const uint32_t* mv = &s->mv[static_cast<ptrdiff_t>(4 * y) * s->mv_stride + 4 * x];
#pragma GCC unroll 2
        for (int d = 0; d < 2; d++) {
            if (sides[d].on && motion_differs(mv[0], d == 0 ? mv[-1] : mv[-s->mv_stride])) {
                out->half[d][0] = 0x1111;
            }
        }
        return false;
    }
    inter_strengths(s, x, y, own, sides, one_motion, out);
#pragma GCC unroll 2
    for (int d = 0; d < 2; d++) {
        if (sides[d].on && (sides[d].record.flags & H264_MB_INTRA)) {
            out->half[d][0] = 0x4444;
        }
    }
    return true;
}

bool no_strength(const strengths& st) {
    uint64_t words[2];
    static_assert(sizeof(words) == sizeof(st.half), "eight 16-bit halves");
    memcpy(words, st.half, sizeof(words));
    return (words[0] | words[1]) == 0;
}

void queue_words(uint32_t* queue, int* through, int max, const uint32_t* words, int count,
                 const char* check) {
    VN_MEDIA_CHECK(*through + count <= max, "%s", check);
    memcpy(queue + *through, words, sizeof(uint32_t) * static_cast<size_t>(count));
    *through += count;
}

uint32_t chroma_qp_word(const h264_deblock_context* s, uint32_t luma_word) {
    // The three QPs are mostly one: it is mapped once then.
    int own = static_cast<int>(luma_word & 0xFF);
    uint32_t mapped = static_cast<uint32_t>(h264_chroma_qp(own, s->chroma_qp_index_offset));
    uint32_t word = (luma_word & 0xFF000000u) | mapped;
#pragma GCC unroll 2
    for (int shift = 8; shift <= 16; shift += 8) {
        int qp = static_cast<int>((luma_word >> shift) & 0xFF);
        word |= (qp == own ? mapped
                           : static_cast<uint32_t>(h264_chroma_qp(qp, s->chroma_qp_index_offset)))
                << shift;
    }
    return word;
}

bool all_skipped_alike(const h264_deblock_context* s, int x, int y, const mb_record& own,
                       const neighbour* sides) {
    if (!(own.flags & H264_MB_SKIPPED)) {
        return false;
    }
    uint32_t mine = motion_at(s, 4 * y, 4 * x);
    if (sides[0].on &&
        (!(sides[0].record.flags & H264_MB_SKIPPED) || motion_at(s, 4 * y, 4 * x - 4) != mine)) {
        return false;
    }
    return !(sides[1].on && (!(sides[1].record.flags & H264_MB_SKIPPED) ||
                             motion_at(s, 4 * y - 4, 4 * x) != mine));
}

void append_records(h264_deblock_context* s, int x, int y, const mb_record& own,
                    const neighbour* sides, const strengths& st, bool full) {
    int qp = record_qp(own);
    int left = sides[0].on ? record_qp(sides[0].record) : qp;
    int top = sides[1].on ? record_qp(sides[1].record) : qp;
    uint32_t flags = H264_DEBLOCK_RECORD_PRESENT | (full ? H264_DEBLOCK_RECORD_INTERNAL : 0);
    uint32_t qp_word = flags | static_cast<uint32_t>(left) << 16 | static_cast<uint32_t>(top) << 8 |
                       static_cast<uint32_t>(qp);
    uint32_t position = static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y);
    uint32_t luma[6] = {position,         qp_word,          pack_edge(st, 0),
                        pack_edge(st, 1), pack_edge(st, 2), pack_edge(st, 3)};
    uint32_t chroma[4] = {position, chroma_qp_word(s, qp_word), luma[2], luma[4]};
    if (full) {
        queue_words(s->luma, &s->luma_through, s->luma_max, luma, 6,
                    "s->luma_through+6<=s->luma_max");
        queue_words(s->chroma, &s->chroma_through, s->chroma_max, chroma, 4,
                    "s->chroma_through+4<=s->chroma_max");
    } else {
        queue_words(s->luma, &s->luma_through, s->luma_max, luma, 3,
                    "s->luma_through+3<=s->luma_max");
        queue_words(s->chroma, &s->chroma_through, s->chroma_max, chroma, 3,
                    "s->chroma_through+3<=s->chroma_max");
    }
    s->queued_mbs++;
    s->queued_row = y;
    s->last_x = x;
}

// The length of the records that remain before the first at or after (x, y).
int cut_queue(const uint32_t* queue, int through, int full, int x, int y, int* kept) {
    int at = 0;
    *kept = 0;
    while (at + 3 <= through) {
        int column = static_cast<int>(queue[at] >> 16);
        int row = static_cast<int>(queue[at] & 0xFFFF);
        if (row > y || (row == y && column >= x)) {
            break;
        }
        at += (queue[at + 1] & H264_DEBLOCK_RECORD_INTERNAL) ? full : 3;
        (*kept)++;
    }
    return at < through ? at : through;
}

}  // namespace

void h264_deblocking_init(h264_deblock_context* s, videosurface* picture, const char* name,
                          int tag) {
    VN_MEDIA_CHECK(s != nullptr, "s!=0");
    memset(s, 0, sizeof(*s));
    s->picture = picture;
    s->width_mbs = picture ? (picture->width + 15) / 16 : 0;
    s->height_mbs = picture ? (picture->height + 15) / 16 : 0;
    s->last_x = -1;
    s->queued_row = -1;
    s->luma_max = H264_DEBLOCK_LUMA_MAX;
    s->chroma_max = H264_DEBLOCK_CHROMA_MAX;
    s->name = name;
    s->tag = tag;
}

void h264_deblocking_configure(h264_deblock_context* s, int mode, int offset_a_half,
                               int offset_b_half, int chroma_qp_index_offset) {
    s->mode = mode;
    s->offset_a_half = static_cast<int8_t>(offset_a_half);
    s->offset_b_half = static_cast<int8_t>(offset_b_half);
    s->chroma_qp_index_offset = chroma_qp_index_offset;
}

void h264_deblocking_start_slice(h264_deblock_context* s, int x, int y, const uint32_t* mv,
                                 int mv_stride, const uint8_t* cavlc_records,
                                 const uint8_t* cabac_records, int record_stride) {
    if (!s || (s->queued_row == y && s->last_x + 1 == x)) {
        return;
    }
    if (s->queued_row != -1 && s->queued_row != y) {
        h264_deblocking_flush(s);
    }
    s->mv = mv;
    s->mv_stride = mv_stride;
    s->cavlc_records = cavlc_records;
    s->cabac_records = cabac_records;
    s->record_stride = record_stride;
}

void h264_deblocking_push(h264_deblock_context* s, int x, int y, int offset_a_half,
                          int offset_b_half) {
    if (offset_a_half != s->offset_a_half || offset_b_half != s->offset_b_half) {
        vn_debugout_write("deblock offset change", static_cast<uint32_t>(s->offset_a_half),
                          static_cast<uint32_t>(s->offset_b_half),
                          static_cast<uint32_t>(offset_a_half),
                          static_cast<uint32_t>(offset_b_half));
        h264_deblocking_flush(s);
        s->offset_a_half = static_cast<int8_t>(offset_a_half);
        s->offset_b_half = static_cast<int8_t>(offset_b_half);
    }
    if ((s->queued_row != -1 && s->queued_row != y) || s->queued_mbs >= H264_DEBLOCK_MAX_QUEUED) {
        h264_deblocking_flush(s);
    }
    bool arrays = s->mv && (s->cavlc_records || s->cabac_records);
    if (s->mode == H264_DEBLOCK_OFF || !arrays || x < 0 || y < 0 || x >= s->width_mbs ||
        y >= s->height_mbs) {
        return;
    }
    mb_record own = read_record(s, x, y);
    neighbour sides[2] = {};
    bool every_edge = s->mode == H264_DEBLOCK_ALL;
    sides[0].on = x > 0 && (every_edge || (own.flags & H264_MB_LEFT_AVAILABLE));
    sides[1].on = y > 0 && (every_edge || (own.flags & H264_MB_TOP_AVAILABLE));
    if (sides[0].on) {
        sides[0].record = read_record(s, x - 1, y);
    }
    if (sides[1].on) {
        sides[1].record = read_record(s, x, y - 1);
    }
    if (all_skipped_alike(s, x, y, own, sides)) {
        return;
    }
    strengths st;
    bool full = derive(s, x, y, own, sides, &st);
    if (no_strength(st)) {
        return;  // bS 0 on every edge: the record would filter nothing
    }
    append_records(s, x, y, own, sides, st, full);
}

void h264_deblocking_flush(h264_deblock_context* s) {
    if (s->luma_through > 0 || s->chroma_through > 0) {
        const h264_dsp_table& dsp = h264_dsp();
        h264_deblock_fn luma =
            dsp.deblock_luma_edges ? dsp.deblock_luma_edges : h264_deblock_luma_edges;
        h264_deblock_fn chroma =
            dsp.deblock_chroma_edges ? dsp.deblock_chroma_edges : h264_deblock_chroma_edges;
        luma(s, s->luma, static_cast<size_t>(s->luma_through));
        chroma(s, s->chroma, static_cast<size_t>(s->chroma_through));
    }
    s->luma_through = 0;
    s->chroma_through = 0;
    s->queued_mbs = 0;
    s->queued_row = -1;
    s->last_x = -1;
}

void h264_deblocking_update(h264_deblock_context* s, int x, int y) {
    int kept = 0, kept_chroma = 0;
    s->luma_through = cut_queue(s->luma, s->luma_through, 6, x, y, &kept);
    s->chroma_through = cut_queue(s->chroma, s->chroma_through, 4, x, y, &kept_chroma);
    s->queued_mbs = kept;
    if (kept == 0) {
        s->queued_row = -1;
        s->last_x = -1;
        return;
    }
    // The last kept record's column: walk once more to find its start.
    int at = 0, last = 0;
    while (at < s->luma_through) {
        last = at;
        at += (s->luma[at + 1] & H264_DEBLOCK_RECORD_INTERNAL) ? 6 : 3;
    }
    s->last_x = static_cast<int>(s->luma[last] >> 16);
}

void h264_deblock_motion_masks_plain(const uint32_t* mv, ptrdiff_t stride, bool left, bool top,
                                     uint8_t masks[2][4]) {
    for (int e = 0; e < 4; e++) {
        masks[0][e] = 0;
        masks[1][e] = 0;
        for (int q = 0; q < 4; q++) {
            if (e > 0 || left) {
                const uint32_t* at = mv + static_cast<ptrdiff_t>(q) * stride + e;
                masks[0][e] =
                    static_cast<uint8_t>(masks[0][e] | (motion_differs(at[0], at[-1]) << q));
            }
            if (e > 0 || top) {
                const uint32_t* at = mv + static_cast<ptrdiff_t>(e) * stride + q;
                masks[1][e] =
                    static_cast<uint8_t>(masks[1][e] | (motion_differs(at[0], at[-stride]) << q));
            }
        }
    }
}

void h264_deblock_motion_masks(const uint32_t* mv, ptrdiff_t stride, bool left, bool top,
                               uint8_t masks[2][4]) {
#if defined(__SSE2__)
    __m128i row[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; r++) {
        row[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + r * stride));
    }
    // Columns as vectors (lane q: row q).
    __m128i t0 = _mm_unpacklo_epi32(row[0], row[1]), t1 = _mm_unpacklo_epi32(row[2], row[3]);
    __m128i t2 = _mm_unpackhi_epi32(row[0], row[1]), t3 = _mm_unpackhi_epi32(row[2], row[3]);
    __m128i column[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                         _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    // An absent neighbour is read as a copy of the edge's own blocks.
    __m128i left_column =
        left ? _mm_setr_epi32(static_cast<int>(mv[-1]), static_cast<int>(mv[stride - 1]),
                              static_cast<int>(mv[2 * stride - 1]),
                              static_cast<int>(mv[3 * stride - 1]))
             : column[0];
    __m128i top_row = top ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv - stride)) : row[0];
    masks[0][0] = lane_mask(motion_differs4(column[0], left_column));
    masks[1][0] = lane_mask(motion_differs4(row[0], top_row));
#pragma GCC unroll 3
    for (int e = 1; e < 4; e++) {
        masks[0][e] = lane_mask(motion_differs4(column[e], column[e - 1]));
        masks[1][e] = lane_mask(motion_differs4(row[e], row[e - 1]));
    }
#else
    h264_deblock_motion_masks_plain(mv, stride, left, top, masks);
#endif
}
