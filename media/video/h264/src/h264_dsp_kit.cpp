// Kit forms of the H.264 DSP slots and the deblocking adapters. The kit's
// H.264 primitives (luma interpolation, 4x4 luma reconstruction, intra
// prediction, edge filters with per-macroblock parameter sets) are stand-ins
// over our own routines, taking the parameters the adapters build.
#include "media/video/h264/h264_dsp_kit.h"

#include <algorithm>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_dsp.h"
#include "media/video/h264/h264_intra.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_transform.h"

namespace {

// --- the kit's primitives ----------------------------------------------------

// The kit's neighbour availability flags.
enum {
    KIT_TOP = 1,
    KIT_LEFT = 2,
    KIT_TOP_LEFT = 32,
    KIT_TOP_RIGHT = 64,
};

// Deblocking parameters of one macroblock and one direction: index 0 the
// macroblock's outer edge, 1 its internal edges; bS and tC0 of edge e,
// quarter q at 4 e + q (chroma: edge 0 and the edge 4 samples in, which
// is luma edge 2).
struct kit_deblock_params {
    uint8_t alpha[2];
    uint8_t beta[2];
    uint8_t bs[16];
    uint8_t tc0[16];
};

void kit_interpolate_luma(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int fx,
                          int fy, int width, int height) {
    h264_luma_interpolate(src, src_stride, dst, dst_stride, width, height, fx, fy);
}

// Reconstructs one block and expects dst to point at its top left sample already; the caller works
// out the position and steps through the coefficients.
void kit_reconstruct_luma_4x4(uint8_t* dst, int stride, int16_t* coefficients, int qp) {
    // Block 0 of a one-block mask lies at dst itself.
    h264_reconstruct_luma_4x4(dst, stride, coefficients, 0x8000, qp);
}

void kit_intra_16x16(uint8_t* dst, int stride, int mode, int flags) {
    h264_intra_pred_16x16(dst, stride, mode, (flags & KIT_LEFT) != 0, (flags & KIT_TOP) != 0,
                          (flags & KIT_TOP_LEFT) != 0);
}

void kit_intra_4x4(uint8_t* dst, int stride, int mode, int flags) {
    h264_intra_pred_4x4(dst, stride, mode, (flags & KIT_LEFT) != 0, (flags & KIT_TOP) != 0,
                        (flags & KIT_TOP_LEFT) != 0, (flags & KIT_TOP_RIGHT) != 0);
}

// Luma edges 0..3 of a macroblock in one direction, bS 4 as the strong
// filter on any quarter.
void kit_filter_luma(uint8_t* mb, int stride, bool horizontal, const kit_deblock_params& p) {
    // The flag names the direction of the edge, not of the filtering: a horizontal edge is
    // filtered across rows, so across is the stride and along is 1.
    ptrdiff_t across = horizontal ? stride : 1;
    ptrdiff_t along = horizontal ? 1 : stride;
    for (int e = 0; e < 4; e++) {
        int inner = e == 0 ? 0 : 1;
        for (int q = 0; q < 4; q++) {
            int bs = p.bs[4 * e + q];
            // First sample on the far side of the edge. For a vertical edge with e = 2 and q = 3
            // this is mb + 8 + 12 * stride. At e = 0 the filter reaches back into the neighbouring
            // macroblock, so those samples must exist whenever bS is not 0.
            uint8_t* q0 = mb + 4 * e * across + 4 * q * along;
            if (bs >= 4) {
                h264_filter_luma_lines_strong(q0, across, along, 4, p.alpha[inner], p.beta[inner]);
            } else if (bs > 0) {
                h264_filter_luma_lines(q0, across, along, 4, p.alpha[inner], p.beta[inner],
                                       p.tc0[4 * e + q]);
            }
        }
    }
}

// Chroma edges 0 and 4 of an 8x8 block in one direction.
void kit_filter_chroma(uint8_t* block, int stride, bool horizontal, const kit_deblock_params& p) {
    ptrdiff_t across = horizontal ? stride : 1;
    ptrdiff_t along = horizontal ? 1 : stride;
    for (int e = 0; e < 2; e++) {
        for (int q = 0; q < 4; q++) {
            // Chroma edge 1 reads entries 8 to 11, the place of luma edge 2, while alpha and beta
            // are taken by e directly: 0 outer, 1 internal. Each quarter covers two chroma samples
            // instead of four.
            int at = 8 * e + q;
            int bs = p.bs[at];
            uint8_t* q0 = block + 4 * e * across + 2 * q * along;
            if (bs >= 4) {
                h264_filter_chroma_lines_strong(q0, across, along, 2, p.alpha[e], p.beta[e]);
            } else if (bs > 0) {
                h264_filter_chroma_lines(q0, across, along, 2, p.alpha[e], p.beta[e], p.tc0[at]);
            }
        }
    }
}

// --- parameter sets ----------------------------------------------------------

struct kit_qp_fields {
    // The QP of the macroblock itself and of its upper and left neighbours; the outer edges are
    // filtered with an average of own and one of the other two.
    int own, top, left;
};

// Unpacks one byte per QP from the low end: own in bits 0 to 7, top in 8 to 15, left in 16 to 23.
// The highest byte is dropped here; kit_record_words tests the record's flag on the whole word.
kit_qp_fields kit_split_qp_word(uint32_t word) {
    return {static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0xFF),
            static_cast<int>((word >> 16) & 0xFF)};
}

// The indexes are always clipped to 0..51: a QP byte of the record may be
// larger than 51, and the tables have 52 rows.
kit_deblock_params kit_build_params(uint32_t qp_word, const uint32_t strengths[4], int edges,
                                    bool horizontal, int offset_a, int offset_b) {
    // Starts from zero, so edges beyond the given count keep bS 0 and the filters skip them.
    kit_deblock_params p{};
    kit_qp_fields qp = kit_split_qp_word(qp_word);
    // Rounded average of both sides' QP: own 30 and left 27 give (30 + 27 + 1) >> 1 = 29 for the
    // left edge. Internal edges have the same macroblock on both sides and use own alone.
    int outer = (qp.own + (horizontal ? qp.top : qp.left) + 1) >> 1;
    // Offset A selects the row for alpha and tC0, offset B the row for beta, so the two indexes
    // must be kept apart.
    int index_a[2] = {h264_deblock_index(outer, offset_a), h264_deblock_index(qp.own, offset_a)};
    int index_b[2] = {h264_deblock_index(outer, offset_b), h264_deblock_index(qp.own, offset_b)};
    for (int i = 0; i < 2; i++) {
        p.alpha[i] = h264_deblock_alpha[index_a[i]];
        p.beta[i] = h264_deblock_beta[index_b[i]];
    }
    for (int e = 0; e < edges; e++) {
        // Each strengths word serves both directions: the upper 16 bits hold the horizontal edge's
        // four quarters, the lower 16 bits the vertical edge's.
        uint32_t half = horizontal ? strengths[e] >> 16 : strengths[e] & 0xFFFF;
        for (int q = 0; q < 4; q++) {
            // Quarter 0 sits in the highest nibble: a half of 0x4321 gives bS 4, 3, 2, 1 for
            // quarters 0 to 3. A nibble can hold up to 15, so it is capped at 4 before it serves
            // as the tC0 column.
            int bs = std::min(static_cast<int>((half >> (12 - 4 * q)) & 0xF), 4);
            p.bs[4 * e + q] = static_cast<uint8_t>(bs);
            p.tc0[4 * e + q] = h264_deblock_tc0[index_a[e == 0 ? 0 : 1]][bs];
        }
    }
    return p;
}

// The position word holds the macroblock column in the upper 16 bits and the row in the lower 16.
// Both are unsigned there, so only the upper limits need a test; a context without a picture
// rejects every record.
bool kit_record_inside(const h264_deblock_context* s, uint32_t position) {
    return s->picture && static_cast<int>(position >> 16) < s->width_mbs &&
           static_cast<int>(position & 0xFFFF) < s->height_mbs;
}

// The three words present in every record are position, QP word and outer strengths. The flag in
// the QP word says that internal strengths follow, which makes 6 words for luma and 4 for chroma.
size_t kit_record_words(uint32_t qp_word, size_t full) {
    return (qp_word & H264_DEBLOCK_RECORD_INTERNAL) ? full : 3;
}

// Rounds up to whole macroblocks: 1080 becomes 1088, and 1088 stays.
int kit_aligned16(int size) {
    return (size + 15) & ~15;
}

// The six-tap reads of a block at (px, py) stay well inside the surface and
// its margin; elsewhere the plain form's clamping decides.
bool kit_block_fits(const videosurface* s, int px, int py, int width, int height) {
    // With a margin of 32 and a surface width of 1920, a block 16 wide may start at px -29 to
    // 1932. The 2 and 3 are the extra samples the six-tap filter reads before and after the block.
    int m = s->margin;
    return px - 2 > -m && px + width + 3 < kit_aligned16(s->width) + m && py - 2 > -m &&
           py + height + 3 < kit_aligned16(s->height) + m;
}

}  // namespace

bool ipp_h264_mc_luma(videosurface* const refs[16], int x, int y, uint32_t motion, uint8_t* dst,
                      int dst_stride, int width, int height) {
    h264_motion m = h264_motion_unpack(motion);
    const videosurface* s = refs[m.ref & 15];
    if (!s) {
        ipp_h264_fill_block(dst, dst_stride, width, height, 128);
        return false;
    }
    // The shift rounds down and the phase below is the remainder, so negative vectors stay
    // consistent: mvx -5 gives -2 whole samples and phase 3, which is -1.25. The sum is 64 bits
    // wide so that x plus the vector can't overflow.
    int64_t px = int64_t{x} + (m.mvx >> 2);
    int64_t py = int64_t{y} + (m.mvy >> 2);
    // The order matters: the range tests on px and py come before the casts to int in
    // kit_block_fits. Whatever fails here goes to h264_mc_luma with the original arguments, which
    // also decides the return value.
    if (width < 1 || width > 16 || height < 1 || height > 16 || px < -65536 || px > 65536 ||
        py < -65536 || py > 65536 ||
        !kit_block_fits(s, static_cast<int>(px), static_cast<int>(py), width, height)) {
        return h264_mc_luma(refs, x, y, motion, dst, dst_stride, width, height);
    }
    const uint8_t* src = s->y + py * s->stride_y + px;
    kit_interpolate_luma(src, s->stride_y, dst, dst_stride, m.mvx & 3, m.mvy & 3, width, height);
    return true;
}

void ipp_h264_fill_block(uint8_t* dst, int stride, int width, int height, uint8_t value) {
    h264_fill_block(dst, stride, width, height, value);
}

void ipp_h264_reconstruct_luma_4x4(uint8_t* dst, int stride, int16_t* blocks, uint32_t mask,
                                   int qp) {
    // Coefficients are packed: only blocks with a set mask bit have 16 values in the array, so the
    // pointer moves on for those alone.
    int16_t* coefficients = blocks;
    for (int bit = 15; bit >= 0; bit--) {
        if (!(mask & (1u << bit))) {
            continue;
        }
        // Bit 15 is block 0, and blocks run in 8x8 groups of four. Mask 0x8200 has bits 15 and 9:
        // the first 16 coefficients go to (0, 0), the next 16 to block 6 at (8, 4).
        int k = 15 - bit;
        int bx = 8 * ((k >> 2) & 1) + 4 * (k & 1);
        int by = 8 * ((k >> 3) & 1) + 4 * ((k >> 1) & 1);
        kit_reconstruct_luma_4x4(dst + by * stride + bx, stride, coefficients, qp);
        coefficients += 16;
    }
}

void ipp_h264_intra_pred_16x16(uint8_t* dst, int stride, int mode, bool left, bool top,
                               bool top_left) {
    int flags = (top ? KIT_TOP : 0) | (left ? KIT_LEFT : 0) | (top_left ? KIT_TOP_LEFT : 0);
    kit_intra_16x16(dst, stride, mode, flags);
}

bool ipp_h264_intra_pred_4x4(uint8_t* dst, int stride, int mode, bool left, bool top, bool top_left,
                             bool top_right) {
    int flags = (top ? KIT_TOP : 0) | (left ? KIT_LEFT : 0) | (top_left ? KIT_TOP_LEFT : 0) |
                (top_right ? KIT_TOP_RIGHT : 0);
    kit_intra_4x4(dst, stride, mode, flags);
    return false;
}

void ipp_h264_deblock_luma_mb(uint8_t* mb, int stride, uint32_t qp_word,
                              const uint32_t strengths[4], int offset_a, int offset_b) {
    // All vertical edges are filtered before the horizontal ones, as H.264 requires, because the
    // second pass works on samples the first has changed. Swapping them would alter the decoded
    // picture, and the error would spread through later predictions.
    kit_deblock_params vertical =
        kit_build_params(qp_word, strengths, 4, false, offset_a, offset_b);
    kit_filter_luma(mb, stride, false, vertical);
    kit_deblock_params horizontal =
        kit_build_params(qp_word, strengths, 4, true, offset_a, offset_b);
    kit_filter_luma(mb, stride, true, horizontal);
}

void ipp_h264_deblock_luma_mb_outer(uint8_t* mb, int stride, uint32_t qp_word, uint32_t strength,
                                    int offset_a, int offset_b) {
    // Zero strengths make kit_filter_luma skip the three internal edges in both directions.
    const uint32_t strengths[4] = {strength, 0, 0, 0};
    ipp_h264_deblock_luma_mb(mb, stride, qp_word, strengths, offset_a, offset_b);
}

void ipp_h264_deblock_chroma_mb(uint8_t* u, uint8_t* v, int stride, uint32_t qp_word,
                                uint32_t strength_outer, uint32_t strength_inner, int offset_a,
                                int offset_b) {
    // The internal chroma edge takes the place of luma edge 2.
    const uint32_t strengths[4] = {strength_outer, 0, strength_inner, 0};
    kit_deblock_params vertical =
        kit_build_params(qp_word, strengths, 4, false, offset_a, offset_b);
    kit_deblock_params horizontal =
        kit_build_params(qp_word, strengths, 4, true, offset_a, offset_b);
    // Both planes share one pair of parameter sets, built from the same QP word; within each plane
    // vertical edges again go first.
    for (uint8_t* plane : {u, v}) {
        kit_filter_chroma(plane, stride, false, vertical);
        kit_filter_chroma(plane, stride, true, horizontal);
    }
}

void h264_deblock_luma_edges_kit(h264_deblock_context* context, const uint32_t* records,
                                 size_t words) {
    // The context stores the offsets halved, while the table index needs them in full.
    int a = 2 * context->offset_a_half, b = 2 * context->offset_b_half;
    for (size_t at = 0; at + 3 <= words;) {
        const uint32_t* r = records + at;
        // The length depends on the record's own flag, so it must be known before the next record
        // can be found. A record cut off by the end of the buffer stops the loop.
        size_t length = kit_record_words(r[1], 6);
        if (at + length > words) {
            break;
        }
        // Advances before the position test, so that a record outside the picture is skipped
        // without losing the place of the next one.
        at += length;
        if (!kit_record_inside(context, r[0])) {
            continue;
        }
        videosurface* p = context->picture;
        // Position 0x00030002 is column 3, row 2: the macroblock starts 32 rows down and 48
        // samples in.
        uint8_t* mb = p->y + static_cast<ptrdiff_t>(r[0] & 0xFFFF) * 16 * p->stride_y +
                      static_cast<ptrdiff_t>(r[0] >> 16) * 16;
        uint32_t outer = h264_deblock_inside_edges(r[0], r[2]);
        // A long record is filtered even when its outer strengths are 0, since its internal edges
        // may still need it; a short one then has nothing to do.
        if (length == 6) {
            const uint32_t strengths[4] = {outer, r[3], r[4], r[5]};
            ipp_h264_deblock_luma_mb(mb, p->stride_y, r[1], strengths, a, b);
        } else if (outer != 0) {
            ipp_h264_deblock_luma_mb_outer(mb, p->stride_y, r[1], outer, a, b);
        }
    }
}

void h264_deblock_chroma_edges_kit(h264_deblock_context* context, const uint32_t* records,
                                   size_t words) {
    int a = 2 * context->offset_a_half, b = 2 * context->offset_b_half;
    for (size_t at = 0; at + 3 <= words;) {
        const uint32_t* r = records + at;
        size_t length = kit_record_words(r[1], 4);
        if (at + length > words) {
            break;
        }
        at += length;
        if (!kit_record_inside(context, r[0])) {
            continue;
        }
        videosurface* p = context->picture;
        // Macroblocks are 8x8 in each chroma plane, and the one offset serves u and v because they
        // share stride_uv.
        ptrdiff_t offset = static_cast<ptrdiff_t>(r[0] & 0xFFFF) * 8 * p->stride_uv +
                           static_cast<ptrdiff_t>(r[0] >> 16) * 8;
        uint32_t outer = h264_deblock_inside_edges(r[0], r[2]);
        uint32_t inner = length == 4 ? r[3] : 0;
        if (length == 4 || outer != 0) {
            ipp_h264_deblock_chroma_mb(p->u + offset, p->v + offset, p->stride_uv, r[1], outer,
                                       inner, a, b);
        }
    }
}

// Clears the whole struct first: h264_dsp_fill keeps its own form wherever a slot is null, and
// looks at the slots only if preferred is set.
void ipp_h264_kit_slots(bool preferred, h264_dsp_kit_slots* out) {
    *out = h264_dsp_kit_slots{};
    out->preferred = preferred;
    out->mc_luma = ipp_h264_mc_luma;
    out->reconstruct_luma_4x4 = ipp_h264_reconstruct_luma_4x4;
    out->intra_pred_16x16 = ipp_h264_intra_pred_16x16;
    out->intra_pred_4x4 = ipp_h264_intra_pred_4x4;
    out->deblock_luma_edges = h264_deblock_luma_edges_kit;
    out->deblock_chroma_edges = h264_deblock_chroma_edges_kit;
}

// The slots may live on the stack because h264_dsp_install_kit copies them. The result is false if
// a kit was handed over earlier or h264_dsp_init has already closed the hand-over.
bool ipp_h264_install(bool preferred) {
    h264_dsp_kit_slots slots;
    ipp_h264_kit_slots(preferred, &slots);
    return h264_dsp_install_kit(&slots);
}
