// CAVLC P-slice macroblocks: motion vector prediction (H.264 8.4.1),
// partitions, P_Skip, motion compensation and the inter residual.
#include <algorithm>
#include <cstring>

#include "media/media_common/bitstream.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_slice_header.h"
#include "media/video/h264/decoder/src/h264_cavlc_internal.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_dsp.h"
#include "media/video/h264/h264_mc.h"

namespace h264_cavlc_detail {

namespace {

// A neighbouring 4x4 block for motion prediction.
struct neighbour_motion {
    bool available;
    int ref;  // -1: intra or not available
    int mvx;
    int mvy;
};

// Block (bx, by) relative to the macroblock (-1 and 4 reach the neighbours).
neighbour_motion motion_of(const mb_context& m, int bx, int by) {
    neighbour_motion n{false, -1, 0, 0};
    if (bx >= 0 && bx < 4 && by >= 0 && by < 4) {
        if (!(m.done & (1u << (4 * by + bx)))) {
            return n;
        }
    } else if (bx >= 4 && by >= 0) {
        return n;  // the macroblock to the right comes later
    } else if (!(bx < 0 ? (by < 0 ? m.top_left : m.left) : (bx >= 4 ? m.top_right : m.top))) {
        return n;  // the neighbour macroblock is not in the slice
    }
    int stride = m.p->width_mbs * 4;
    size_t at = size_t((m.y * 4 + by) * stride + m.x * 4 + bx);
    n.available = true;
    n.ref = m.p->refs[at];
    if (n.ref >= 0) {
        h264_motion mv = h264_motion_unpack(m.p->motion[at]);
        n.mvx = mv.mvx;
        n.mvy = mv.mvy;
    }
    return n;
}

int median3(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The motion vector prediction of a w x h partition at (bx, by).
void predict_motion(const mb_context& m, int bx, int by, int w, int ref, int shape, int* mvx,
                    int* mvy) {
    neighbour_motion a = motion_of(m, bx - 1, by);
    neighbour_motion b = motion_of(m, bx, by - 1);
    neighbour_motion c = motion_of(m, bx + w, by - 1);
    if (!c.available) {
        c = motion_of(m, bx - 1, by - 1);
    }
    if (!b.available && !c.available && a.available) {
        b = a;
        c = a;
    }
    const neighbour_motion* pick = nullptr;
    if (shape == kShapeTop && b.ref == ref) {
        pick = &b;
    } else if ((shape == kShapeBottom || shape == kShapeLeft) && a.ref == ref) {
        pick = &a;
    } else if (shape == kShapeRight && c.ref == ref) {
        pick = &c;
    }
    if (!pick) {
        int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
        if (matches == 1) {
            pick = a.ref == ref ? &a : (b.ref == ref ? &b : &c);
        }
    }
    if (pick) {
        *mvx = pick->mvx;
        *mvy = pick->mvy;
        return;
    }
    *mvx = median3(a.mvx, b.mvx, c.mvx);
    *mvy = median3(a.mvy, b.mvy, c.mvy);
}

// The P_Skip vector's prediction (the 16x16 one of reference 0) when the
// left and the upper macroblock are in the slice: A and B are then there,
// C is the upper right macroblock's block, or the upper left one's. The
// words of intra blocks are 0 (their index -1).
void predict_skip_motion(const mb_context& m, size_t at, size_t stride, int* mvx, int* mvy) {
    const uint32_t* motion = m.p->motion.data();
    const int8_t* refs = m.p->refs.data();
    size_t above = at - stride;
    size_t corner = m.top_right ? above + 4 : above - 1;
    bool c_there = m.top_right || m.top_left;
    int ra = refs[at - 1], rb = refs[above], rc = c_there ? refs[corner] : -1;
    uint32_t wa = ra >= 0 ? motion[at - 1] : 0;
    uint32_t wb = rb >= 0 ? motion[above] : 0;
    uint32_t wc = rc >= 0 ? motion[corner] : 0;
    if ((ra == 0) + (rb == 0) + (rc == 0) == 1) {
        h264_motion one = h264_motion_unpack(ra == 0 ? wa : (rb == 0 ? wb : wc));
        *mvx = one.mvx;
        *mvy = one.mvy;
        return;
    }
    h264_motion a = h264_motion_unpack(wa), b = h264_motion_unpack(wb), c = h264_motion_unpack(wc);
    *mvx = median3(a.mvx, b.mvx, c.mvx);
    *mvy = median3(a.mvy, b.mvy, c.mvy);
}

// Prediction of a partition from reference ref into the picture; a
// reference the list lacks gives grey and status 10.
void compensate_samples(mb_context& m, int bx, int by, int w, int h, int mvx, int mvy, int ref) {
    videosurface* s = m.p->picture;
    videosurface* const* refs = m.p->reference_table;
    if (!refs[ref & 15] && !m.status) {
        m.status = H264_DEC_BAD_REFERENCE_FRAME;
    }
    int x = m.x * 16 + bx * 4, y = m.y * 16 + by * 4;
    uint32_t motion = h264_motion_pack(mvx, mvy, ref);
    // The table's forms: the SIMD chroma slot where the CPU has it.
    const h264_dsp_table& dsp = h264_dsp();
    dsp.mc_luma(refs, x, y, motion, s->y + y * s->stride_y + x, s->stride_y, w * 4, h * 4);
    size_t chroma = size_t(y / 2 * s->stride_uv + x / 2);
    dsp.mc_chroma(refs, x, y, motion, s->u + chroma, s->v + chroma, s->stride_uv, w * 2, h * 2);
}

inline void motion_compensate(mb_context& m, int bx, int by, int w, int h, int mvx, int mvy,
                              int ref) {
    if (!m.p->parse_only) {
        compensate_samples(m, bx, by, w, h, mvx, mvy, ref);
    } else if (ref >= h264_mb_picture_reference_count(m.p) && !m.status) {
        // No samples: only a missing reference is still noticed.
        m.status = H264_DEC_BAD_REFERENCE_FRAME;
    }
}

// A macroblock that does not move: the co-located samples of reference 0
// (of the picture's size) copied as they are; false when there is none.
// The copy is left pending and joined with its still neighbours in the row
// (h264_mb_picture_copy_still), so that whole runs move a row at a time.
bool copy_macroblock(const mb_context& m) {
    h264_mb_picture* p = m.p;
    const videosurface* r = p->reference_table[0];
    videosurface* s = p->picture;
    if (!r || r->width != s->width || r->height != s->height || r->stride_y != s->stride_y ||
        r->stride_uv != s->stride_uv || r->fmt != s->fmt) {
        return false;
    }
    if (p->copy_count > 0 && p->copy_y == m.y && p->copy_x + p->copy_count == m.x) {
        p->copy_count++;
        return true;
    }
    h264_mb_picture_copy_still(p);
    p->copy_x = m.x;
    p->copy_y = m.y;
    p->copy_count = 1;
    return true;
}

// Reads one partition's mvd, predicts, stores and compensates.
bool inter_partition(bitstream_reader* r, mb_context& m, int bx, int by, int w, int h, int shape,
                     int ref) {
    int dx = bitstream_read_se(r);
    int dy = bitstream_read_se(r);
    return apply_partition(m, bx, by, w, h, shape, ref, dx, dy);
}

// ref_idx_l0 of a partition (te(v)); -1 when it names no active reference.
int read_ref_idx(bitstream_reader* r, uint32_t active) {
    if (active <= 1) {
        return 0;
    }
    uint32_t ref = active == 2 ? 1 - bitstream_read_bits(r, 1) : bitstream_read_ue_max(r, 31);
    return ref < active && ref < 16 ? int(ref) : -1;
}

// The partitions of P_8x8 (sub_mb_type 0 8x8, 1 8x4, 2 4x8, 3 4x4).
bool inter_8x8(bitstream_reader* r, mb_context& m, bool ref0, uint32_t active) {
    uint32_t sub[4];
    for (uint32_t& t : sub) {
        t = bitstream_read_ue_max(r, 100);
        if (t > 3) {
            m.status = H264_DEC_BAD_B8MODE;
            return false;
        }
    }
    int refs[4] = {};
    for (int k = 0; k < 4 && !ref0; ++k) {
        refs[k] = read_ref_idx(r, active);
        if (refs[k] < 0) {
            m.status = H264_DEC_BAD_REFERENCE_FRAME;
            return false;
        }
    }
    for (int k = 0; k < 4; ++k) {
        int x8 = (k & 1) * 2, y8 = (k >> 1) * 2;
        int w = sub[k] == 0 || sub[k] == 1 ? 2 : 1;
        int h = sub[k] == 0 || sub[k] == 2 ? 2 : 1;
        for (int y = 0; y < 2; y += h) {
            for (int x = 0; x < 2; x += w) {
                if (!inter_partition(r, m, x8 + x, y8 + y, w, h, kShapeAny, refs[k])) {
                    m.status = H264_DEC_COEFFICIENT_ERROR;
                    return false;
                }
            }
        }
    }
    return true;
}

bool inter_partitions(bitstream_reader* r, mb_context& m, uint32_t mb_type, uint32_t active) {
    if (mb_type >= 3) {
        return inter_8x8(r, m, mb_type == 4, active);
    }
    int parts = mb_type == 0 ? 1 : 2;
    int refs[2] = {};
    for (int k = 0; k < parts; ++k) {
        refs[k] = read_ref_idx(r, active);
        if (refs[k] < 0) {
            m.status = H264_DEC_BAD_REFERENCE_FRAME;
            return false;
        }
    }
    bool ok = true;
    if (mb_type == 0) {
        ok = inter_partition(r, m, 0, 0, 4, 4, kShapeAny, refs[0]);
    } else if (mb_type == 1) {
        ok = inter_partition(r, m, 0, 0, 4, 2, kShapeTop, refs[0]) &&
             inter_partition(r, m, 0, 2, 4, 2, kShapeBottom, refs[1]);
    } else {
        ok = inter_partition(r, m, 0, 0, 2, 4, kShapeLeft, refs[0]) &&
             inter_partition(r, m, 2, 0, 2, 4, kShapeRight, refs[1]);
    }
    if (!ok) {
        m.status = H264_DEC_COEFFICIENT_ERROR;
    }
    return ok;
}

void add_luma_residual(const mb_context& m, mb_residual* res) {
    for (int k = 0; k < 16; ++k) {
        int bx = block_x(k), by = block_y(k);
        if (res->coded & (1u << (4 * by + bx))) {
            int16_t raster[16] = {};
            dequantise(res->luma[k], raster, m.qp, false);
            add_block(luma_at(m, bx, by), m.p->picture->stride_y, raster);
        }
    }
}

}  // namespace

bool apply_partition(mb_context& m, int bx, int by, int w, int h, int shape, int ref, int dx,
                     int dy) {
    if (dx < -8192 || dx > 8191 || dy < -2048 || dy > 2047) {
        return false;
    }
    int mvx = 0, mvy = 0;
    predict_motion(m, bx, by, w, ref, shape, &mvx, &mvy);
    mvx = std::min(std::max(mvx + dx, -32768), 32767);
    mvy = std::min(std::max(mvy + dy, -2048), 2047);
    set_motion(m, bx, by, w, h, mvx, mvy, ref);
    motion_compensate(m, bx, by, w, h, mvx, mvy, ref);
    return true;
}

void finish_inter_mb(mb_context& m, int cbp, bool one_motion, mb_residual* res) {
    if (!m.p->parse_only) {
        add_luma_residual(m, res);
        if (cbp >> 4) {
            reconstruct_chroma(m, -1, m.p, res);
        }
    }
    write_record(m, res->coded, one_motion ? H264_MB_ONE_MOTION : 0);
}

// One inter macroblock of a P slice (mb_type 0..4).
bool decode_inter_mb(bitstream_reader* r, mb_context& m, uint32_t mb_type, uint32_t active) {
    clear_intra_modes(m);
    if (!inter_partitions(r, m, mb_type, active)) {
        return false;
    }
    uint32_t code = bitstream_read_ue_max(r, 100);
    if (code > 47) {
        m.status = H264_DEC_BAD_CBP;
        return false;
    }
    int cbp = cbp_from_code(code, false);
    if (cbp) {
        m.qp = h264_qp_add(m.qp, bitstream_read_se(r));
    }
    mb_residual& res = begin_residual(m.p);
    if (!read_luma(r, m, cbp & 15, false, &res) || !read_chroma(r, m, cbp >> 4, &res)) {
        m.status = H264_DEC_COEFFICIENT_ERROR;
        return false;
    }
    finish_inter_mb(m, cbp, mb_type == 0, &res);
    return true;
}

uint32_t skip_motion(const mb_context& m, size_t at, size_t stride) {
    int mvx = 0, mvy = 0;
    predict_skip_motion(m, at, stride, &mvx, &mvy);
    return h264_motion_pack(mvx, mvy, 0);
}

void skip_samples(mb_context& m, uint32_t word) {
    // A P slice starts only with a reference, so reference 0 is always
    // there.
    if (word != 0 || !copy_macroblock(m)) {
        h264_motion mv = h264_motion_unpack(word);
        compensate_samples(m, 0, 0, 4, 4, mv.mvx, mv.mvy, 0);
    }
}

}  // namespace h264_cavlc_detail
