// CABAC slice data of I and P slices (H.264 7.3.4 with the parsing process
// of 9.3): the syntax elements and their context selection. Prediction,
// residual reconstruction and the deblocking records are shared with the
// CAVLC macroblocks.
#include "media/video/h264/decoder/src/h264_cabac_mb.h"

#include <algorithm>
#include <cstring>

#include "media/media_common/bitstream.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_parameter_set.h"
#include "media/video/h264/decoder/h264_slice_header.h"
#include "media/video/h264/decoder/src/h264_cavlc_internal.h"
#include "media/video/h264/h264_cabac.h"

namespace {

using namespace h264_cavlc_detail;

// Bytes the engine may fetch past the end of the slice before the slice
// counts as run out (its 16-bit refills read ahead).
constexpr size_t kReadAhead = 2;

// ctxIdx offsets of the residual elements per ctxBlockCat (Table 9-40):
// Intra16x16 DC, Intra16x16 AC, luma 4x4, chroma DC, chroma AC.
constexpr int kCbfOffset[5] = {0, 4, 8, 12, 16};
constexpr int kSignificantOffset[5] = {0, 15, 29, 44, 47};
constexpr int kLevelOffset[5] = {0, 10, 20, 30, 39};
enum { kCatLumaDc, kCatLumaAc, kCatLuma4x4, kCatChromaDc, kCatChromaAc };

// The engine's registers live in a local h264_cabac_bins of the slice loop
// (and of the residual reader) while bins are read; engine holds them only
// across calls that are not inlined. So every routine that reads bins below
// is always inlined into one of those two, and takes the copy by reference.
struct cabac_slice {
    h264_cabac_decoder engine;
    h264_cabac_context ctx[H264_CABAC_CONTEXT_COUNT];
    size_t read_position;
    int last_qp_delta;
    uint32_t active_refs;
};

// The macroblock being decoded and its neighbours' records (null when not
// available: another slice or outside the picture).
struct cabac_mb {
    mb_context& m;
    h264_cabac_mb_info* info;
    const h264_cabac_mb_info* left;
    const h264_cabac_mb_info* top;
    int8_t refs[16];  // reference index per 4x4 block as it is decoded, -1 unknown
};

H264_CABAC_INLINE int decision(h264_cabac_bins& e, cabac_slice& s, int ctx_idx) {
    return e.decision(&s.ctx[ctx_idx]);
}

// condTermFlagA + 2 condTermFlagB of a macroblock-level element: each
// neighbour that is available and satisfies the test counts.
template <typename Test>
int neighbour_increment(const cabac_mb& c, Test test) {
    return (c.left && test(*c.left) ? 1 : 0) + (c.top && test(*c.top) ? 2 : 0);
}

H264_CABAC_INLINE bool skip_flag(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c) {
    int inc = neighbour_increment(
        c, [](const h264_cabac_mb_info& n) { return !(n.kind & H264_CABAC_KIND_SKIP); });
    inc = (inc & 1) + (inc >> 1);
    return decision(e, s, H264_CTX_MB_SKIP_P + inc) != 0;
}

// The I mb_type bins after the prefix (9.3.2.5): 0 I_NxN, 1..24 Intra16x16,
// 25 I_PCM. base is 3 in I slices (first bin from the neighbours), 17 after
// the P prefix.
H264_CABAC_INLINE uint32_t intra_mb_type(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c,
                                         bool i_slice) {
    if (i_slice) {
        int inc = neighbour_increment(
            c, [](const h264_cabac_mb_info& n) { return !(n.kind & H264_CABAC_KIND_INTRA_NXN); });
        if (!decision(e, s, H264_CTX_MB_TYPE_I + (inc & 1) + (inc >> 1))) {
            return 0;
        }
    } else if (!decision(e, s, H264_CTX_MB_TYPE_P_SUFFIX)) {
        return 0;
    }
    if (e.terminate()) {
        return 25;
    }
    // Context indices of the remaining bins: luma, chroma, second chroma,
    // the two prediction mode bins.
    const int base = i_slice ? H264_CTX_MB_TYPE_I : H264_CTX_MB_TYPE_P_SUFFIX;
    const int ids[5] = {i_slice ? 3 : 1, i_slice ? 4 : 2, i_slice ? 5 : 2, i_slice ? 6 : 3,
                        i_slice ? 7 : 3};
    uint32_t type = 1 + 12 * uint32_t(decision(e, s, base + ids[0]));
    if (decision(e, s, base + ids[1])) {
        type += 4 + 4 * uint32_t(decision(e, s, base + ids[2]));
    }
    type += 2 * uint32_t(decision(e, s, base + ids[3]));
    type += uint32_t(decision(e, s, base + ids[4]));
    return type;
}

// P mb_type: 0..3 inter (16x16, 16x8, 8x16, 8x8), 5.. intra (5 + I type).
H264_CABAC_INLINE uint32_t p_mb_type(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c) {
    if (decision(e, s, H264_CTX_MB_TYPE_P_PREFIX)) {
        return 5 + intra_mb_type(e, s, c, false);
    }
    if (!decision(e, s, H264_CTX_MB_TYPE_P_PREFIX + 1)) {
        return decision(e, s, H264_CTX_MB_TYPE_P_PREFIX + 2) ? 3 : 0;
    }
    return decision(e, s, H264_CTX_MB_TYPE_P_PREFIX + 3) ? 1 : 2;
}

// sub_mb_type of P_8x8: 0 8x8, 1 8x4, 2 4x8, 3 4x4.
H264_CABAC_INLINE uint32_t sub_mb_type(h264_cabac_bins& e, cabac_slice& s) {
    if (decision(e, s, H264_CTX_SUB_MB_TYPE_P)) {
        return 0;
    }
    if (!decision(e, s, H264_CTX_SUB_MB_TYPE_P + 1)) {
        return 1;
    }
    return decision(e, s, H264_CTX_SUB_MB_TYPE_P + 2) ? 2 : 3;
}

H264_CABAC_INLINE int chroma_pred_mode(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c) {
    int inc = neighbour_increment(c, [](const h264_cabac_mb_info& n) {
        return (n.kind & H264_CABAC_KIND_INTRA) && n.chroma_mode != 0;
    });
    if (!decision(e, s, H264_CTX_INTRA_CHROMA_PRED_MODE + (inc & 1) + (inc >> 1))) {
        return 0;
    }
    return 1 + int(e.truncated_unary(&s.ctx[H264_CTX_INTRA_CHROMA_PRED_MODE + 3], 0, 2));
}

// coded_block_pattern (9.3.2.6): the luma prefix bit by bit with the
// neighbouring 8x8 blocks' bits, then the chroma suffix.
H264_CABAC_INLINE int coded_block_pattern(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c) {
    int cbp = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        int bx = b8 & 1, by = b8 >> 1;
        // A neighbouring 8x8 block without coefficients counts; an
        // unavailable one does not.
        bool a = bx ? !(cbp >> (b8 - 1) & 1) : (c.left && !(c.left->cbp >> (b8 + 1) & 1));
        bool b = by ? !(cbp >> (b8 - 2) & 1) : (c.top && !(c.top->cbp >> (b8 + 2) & 1));
        cbp |= decision(e, s, H264_CTX_CBP_LUMA + int(a) + 2 * int(b)) << b8;
    }
    int inc = neighbour_increment(c, [](const h264_cabac_mb_info& n) { return n.cbp >> 4 != 0; });
    if (!decision(e, s, H264_CTX_CBP_CHROMA + inc)) {
        return cbp;
    }
    inc = neighbour_increment(c, [](const h264_cabac_mb_info& n) { return n.cbp >> 4 == 2; });
    int chroma = 1 + decision(e, s, H264_CTX_CBP_CHROMA + 4 + inc);
    return cbp | chroma << 4;
}

H264_CABAC_INLINE int mb_qp_delta(h264_cabac_bins& e, cabac_slice& s) {
    int k = 0;
    if (decision(e, s, H264_CTX_MB_QP_DELTA + (s.last_qp_delta != 0 ? 1 : 0))) {
        k = 1;
        if (decision(e, s, H264_CTX_MB_QP_DELTA + 2)) {
            k = 2 + int(e.unary(&s.ctx[H264_CTX_MB_QP_DELTA + 3], 0));
        }
    }
    s.last_qp_delta = k % 2 ? (k + 1) / 2 : -(k / 2);
    return s.last_qp_delta;
}

// The Intra4x4 modes, resolved against the predicted ones.
H264_CABAC_INLINE void intra4x4_modes(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c,
                                      int modes[16]) {
    const mb_context& m = c.m;
    int stride = m.p->width_mbs * 4;
    const mb_context v = intra_neighbours(m);
    for (int k = 0; k < 16; ++k) {
        int bx = block_x(k), by = block_y(k);
        int predicted = predicted_mode(v, bx, by);
        int mode = predicted;
        if (!decision(e, s, H264_CTX_PREV_INTRA_PRED_FLAG)) {
            int rem = decision(e, s, H264_CTX_REM_INTRA_PRED_MODE);
            rem |= decision(e, s, H264_CTX_REM_INTRA_PRED_MODE) << 1;
            rem |= decision(e, s, H264_CTX_REM_INTRA_PRED_MODE) << 2;
            mode = rem < predicted ? rem : rem + 1;
        }
        modes[k] = mode;
        m.p->intra_modes[size_t((m.y * 4 + by) * stride + m.x * 4 + bx)] = int8_t(mode);
    }
}

// --- residual --------------------------------------------------------

// condTermFlag of a neighbouring block: its coded_block_flag, or for an
// unavailable macroblock 1 when the current one is intra, else 0.
int block_condition(bool available, bool coded, bool intra) {
    return available ? int(coded) : int(intra);
}

// One residual block (9.3.2.7): coded_block_flag, significance map and
// levels into coefficients[start ..]. Answers the coefficients decoded.
H264_CABAC_INLINE int residual_block(h264_cabac_bins& e, cabac_slice& s, int cat, int cbf_inc,
                                     int16_t* coefficients, int start, int max_coeff) {
    if (!decision(e, s, H264_CTX_CODED_BLOCK_FLAG + kCbfOffset[cat] + cbf_inc)) {
        return 0;
    }
    const int significant = H264_CTX_SIGNIFICANT + kSignificantOffset[cat];
    const int last = H264_CTX_LAST_SIGNIFICANT + kSignificantOffset[cat];
    int positions[16];
    int count = 0;
    int i = 0;
    for (; i < max_coeff - 1; ++i) {
        int inc = cat == kCatChromaDc ? std::min(i, 2) : i;
        if (decision(e, s, significant + inc)) {
            positions[count++] = i;
            if (decision(e, s, last + inc)) {
                break;
            }
        }
    }
    if (i == max_coeff - 1) {
        positions[count++] = i;
    }
    h264_cabac_context* levels = &s.ctx[H264_CTX_ABS_LEVEL + kLevelOffset[cat]];
    const int greater_limit = cat == kCatChromaDc ? 3 : 4;
    int equal_one = 0, greater_one = 0;
    for (int j = count - 1; j >= 0; --j) {
        int first = greater_one ? 0 : std::min(4, 1 + equal_one);
        uint32_t level = 1;
        if (e.decision(&levels[first])) {
            h264_cabac_context* rest = &levels[5 + std::min(greater_limit, greater_one)];
            level = std::min<uint32_t>(2 + e.level_rest(rest), 32767);
            ++greater_one;
        } else {
            ++equal_one;
        }
        int value = e.bypass() ? -int(level) : int(level);
        coefficients[start + positions[j]] = int16_t(value);
    }
    return count;
}

bool luma_cbf_at(const cabac_mb& c, int bx, int by, bool* available) {
    const h264_cabac_mb_info* owner = c.info;
    if (bx < 0) {
        owner = c.left;
        bx += 4;
    } else if (by < 0) {
        owner = c.top;
        by += 4;
    }
    *available = owner != nullptr;
    return owner && (owner->luma_cbf >> (4 * by + bx) & 1);
}

bool chroma_cbf_at(const cabac_mb& c, int plane, int bx, int by, bool* available) {
    const h264_cabac_mb_info* owner = c.info;
    if (bx < 0) {
        owner = c.left;
        bx += 2;
    } else if (by < 0) {
        owner = c.top;
        by += 2;
    }
    *available = owner != nullptr;
    return owner && (owner->chroma_ac_cbf >> (4 * plane + 2 * by + bx) & 1);
}

int luma_cbf_increment(const cabac_mb& c, int bx, int by, bool intra) {
    bool a_available, b_available;
    bool a = luma_cbf_at(c, bx - 1, by, &a_available);
    bool b = luma_cbf_at(c, bx, by - 1, &b_available);
    return block_condition(a_available, a, intra) + 2 * block_condition(b_available, b, intra);
}

// The DC block's increment: bit of the neighbours' dc_cbf.
int dc_cbf_increment(const cabac_mb& c, int bit, bool intra) {
    int a = block_condition(c.left != nullptr, c.left && (c.left->dc_cbf >> bit & 1), intra);
    int b = block_condition(c.top != nullptr, c.top && (c.top->dc_cbf >> bit & 1), intra);
    return a + 2 * b;
}

H264_CABAC_INLINE void luma_residual(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c, int cbp,
                                     bool i16, mb_residual* res) {
    if (i16 &&
        residual_block(e, s, kCatLumaDc, dc_cbf_increment(c, 0, true), res->luma_dc, 0, 16)) {
        c.info->dc_cbf |= 1;
    }
    for (int k = 0; k < 16; ++k) {
        if (!(cbp & (1 << (k >> 2)))) {
            k += 3;  // the 8x8 block has no coefficients
            continue;
        }
        int bx = block_x(k), by = block_y(k);
        int inc = luma_cbf_increment(c, bx, by, i16 || c.info->kind & H264_CABAC_KIND_INTRA);
        int total = i16 ? residual_block(e, s, kCatLumaAc, inc, res->luma[k], 1, 15)
                        : residual_block(e, s, kCatLuma4x4, inc, res->luma[k], 0, 16);
        if (total) {
            uint16_t bit = uint16_t(1u << (4 * by + bx));
            c.info->luma_cbf |= bit;
            res->coded |= bit;
        }
    }
}

H264_CABAC_INLINE void chroma_residual(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c,
                                       int cbp_chroma, mb_residual* res) {
    bool intra = c.info->kind & H264_CABAC_KIND_INTRA;
    for (int plane = 0; plane < 2 && cbp_chroma; ++plane) {
        int inc = dc_cbf_increment(c, 1 + plane, intra);
        if (residual_block(e, s, kCatChromaDc, inc, res->chroma_dc[plane], 0, 4)) {
            c.info->dc_cbf |= uint8_t(2 << plane);
        }
    }
    for (int plane = 0; plane < 2 && cbp_chroma == 2; ++plane) {
        for (int k = 0; k < 4; ++k) {
            int bx = k & 1, by = k >> 1;
            bool a_available, b_available;
            bool a = chroma_cbf_at(c, plane, bx - 1, by, &a_available);
            bool b = chroma_cbf_at(c, plane, bx, by - 1, &b_available);
            int inc =
                block_condition(a_available, a, intra) + 2 * block_condition(b_available, b, intra);
            if (residual_block(e, s, kCatChromaAc, inc, res->chroma[plane][k], 1, 15)) {
                c.info->chroma_ac_cbf |= uint8_t(1u << (4 * plane + 2 * by + bx));
            }
        }
    }
}

// --- macroblocks -----------------------------------------------------

// The residual blocks of a macroblock with coded_block_pattern cbp: out of
// line (two callers, most bins of a picture), with a register copy of the
// engine of its own.
__attribute__((noinline)) void residual_blocks(cabac_slice& s, cabac_mb& c, int cbp, bool i16,
                                               mb_residual* res) {
    h264_cabac_bins e(s.engine);
    luma_residual(e, s, c, cbp & 15, i16, res);
    chroma_residual(e, s, c, cbp >> 4, res);
    e.store(&s.engine);
}

// The residual read from the engine's record: the caller's copy is handed
// over and taken back.
H264_CABAC_INLINE void read_residual(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c, int cbp,
                                     bool i16, mb_residual* res) {
    if (cbp == 0 && !i16) {
        return;
    }
    e.store(&s.engine);
    residual_blocks(s, c, cbp, i16, res);
    e = h264_cabac_bins(s.engine);
}

H264_CABAC_INLINE bool decode_intra(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c,
                                    uint32_t mb_type) {
    mb_context& m = c.m;
    if (mb_type == 25) {
        m.status = H264_DEC_UNSUPPORTED_IPCM;
        return false;
    }
    bool i16 = mb_type > 0;
    c.info->kind = uint8_t(H264_CABAC_KIND_INTRA |
                           (i16 ? H264_CABAC_KIND_INTRA_16X16 : H264_CABAC_KIND_INTRA_NXN));
    int modes[16] = {};
    int cbp = 0, mode16 = 0;
    if (i16) {
        mode16 = int(mb_type - 1) % 4;
        cbp = (int(mb_type - 1) / 4 % 3) << 4 | (mb_type >= 13 ? 15 : 0);
        clear_intra_modes(m);
    } else {
        intra4x4_modes(e, s, c, modes);
    }
    int chroma_mode = chroma_pred_mode(e, s, c);
    c.info->chroma_mode = uint8_t(chroma_mode);
    if (!i16) {
        cbp = coded_block_pattern(e, s, c);
    }
    c.info->cbp = uint8_t(cbp);
    if (cbp || i16) {
        m.qp = h264_qp_add(m.qp, mb_qp_delta(e, s));
    } else {
        s.last_qp_delta = 0;
    }
    mb_residual& res = begin_residual(m.p);
    read_residual(e, s, c, cbp, i16, &res);
    finish_intra_mb(m, i16, mode16, modes, chroma_mode, &res);
    return true;
}

// ref_idx_l0 (9.3.3.1.1.6): increment from the neighbouring partitions
// that use a reference index above 0.
H264_CABAC_INLINE int ref_idx(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c, int bx,
                              int by) {
    const mb_context& m = c.m;
    int stride = m.p->width_mbs * 4;
    auto above_zero = [&](int x, int y, bool available) {
        if (x >= 0 && y >= 0) {
            return c.refs[4 * y + x] > 0;
        }
        size_t at = size_t((m.y * 4 + y) * stride + m.x * 4 + x);
        return available && m.p->refs[at] > 0;
    };
    int inc = int(above_zero(bx - 1, by, c.left != nullptr)) +
              2 * int(above_zero(bx, by - 1, c.top != nullptr));
    if (!decision(e, s, H264_CTX_REF_IDX + inc)) {
        return 0;
    }
    return 1 + int(e.unary(&s.ctx[H264_CTX_REF_IDX + 4], 1));
}

uint8_t mvd_at(const cabac_mb& c, int bx, int by, int component) {
    const h264_cabac_mb_info* owner = c.info;
    if (bx < 0) {
        owner = c.left;
        bx += 4;
    } else if (by < 0) {
        owner = c.top;
        by += 4;
    }
    return owner ? owner->mvd[4 * by + bx][component] : 0;
}

// One mvd_l0 component of the partition whose top-left block is (bx, by).
H264_CABAC_INLINE int mvd(h264_cabac_bins& e, cabac_slice& s, const cabac_mb& c, int bx, int by,
                          int component) {
    int sum = mvd_at(c, bx - 1, by, component) + mvd_at(c, bx, by - 1, component);
    int inc = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
    int base = component ? H264_CTX_MVD_Y : H264_CTX_MVD_X;
    if (!decision(e, s, base + inc)) {
        return 0;
    }
    uint32_t magnitude = 1 + std::min<uint32_t>(e.mvd_rest(&s.ctx[base]), 1u << 20);
    return e.bypass() ? -int(magnitude) : int(magnitude);
}

// Reads one partition's vector difference, then predicts and compensates.
H264_CABAC_INLINE bool partition_motion(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c, int bx,
                                        int by, int w, int h, int shape) {
    int dx = mvd(e, s, c, bx, by, 0);
    int dy = mvd(e, s, c, bx, by, 1);
    const uint8_t pair[2] = {uint8_t(std::min(std::abs(dx), 255)),
                             uint8_t(std::min(std::abs(dy), 255))};
    uint8_t row[8];
    for (int x = 0; x < w; ++x) {
        std::memcpy(row + 2 * x, pair, 2);
    }
    for (int y = by; y < by + h; ++y) {
        std::memcpy(c.info->mvd[4 * y + bx], row, size_t(w) * 2);
    }
    return apply_partition(c.m, bx, by, w, h, shape, c.refs[4 * by + bx], dx, dy);
}

// The reference index of the w x h partition at (bx, by), kept for the
// increments of later partitions. False when it names no active reference.
H264_CABAC_INLINE bool partition_ref(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c, int bx,
                                     int by, int w, int h) {
    int ref = s.active_refs > 1 ? ref_idx(e, s, c, bx, by) : 0;
    for (int y = by; y < by + h; ++y) {
        for (int x = bx; x < bx + w; ++x) {
            c.refs[4 * y + x] = int8_t(std::min(ref, 127));
        }
    }
    if (uint32_t(ref) >= s.active_refs || ref >= 16) {
        c.m.status = H264_DEC_BAD_REFERENCE_FRAME;
        return false;
    }
    return true;
}

H264_CABAC_INLINE bool inter_8x8(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c) {
    uint32_t sub[4];
    for (uint32_t& t : sub) {
        t = sub_mb_type(e, s);
    }
    for (int k = 0; k < 4; ++k) {
        if (!partition_ref(e, s, c, (k & 1) * 2, (k >> 1) * 2, 2, 2)) {
            return false;
        }
    }
    for (int k = 0; k < 4; ++k) {
        int x8 = (k & 1) * 2, y8 = (k >> 1) * 2;
        int w = sub[k] == 0 || sub[k] == 1 ? 2 : 1;
        int h = sub[k] == 0 || sub[k] == 2 ? 2 : 1;
        for (int y = 0; y < 2; y += h) {
            for (int x = 0; x < 2; x += w) {
                if (!partition_motion(e, s, c, x8 + x, y8 + y, w, h, kShapeAny)) {
                    return false;
                }
            }
        }
    }
    return true;
}

H264_CABAC_INLINE bool inter_partitions(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c,
                                        uint32_t mb_type) {
    if (mb_type == 3) {
        return inter_8x8(e, s, c);
    }
    if (mb_type == 0) {
        return partition_ref(e, s, c, 0, 0, 4, 4) &&
               partition_motion(e, s, c, 0, 0, 4, 4, kShapeAny);
    }
    if (mb_type == 1) {
        return partition_ref(e, s, c, 0, 0, 4, 2) && partition_ref(e, s, c, 0, 2, 4, 2) &&
               partition_motion(e, s, c, 0, 0, 4, 2, kShapeTop) &&
               partition_motion(e, s, c, 0, 2, 4, 2, kShapeBottom);
    }
    return partition_ref(e, s, c, 0, 0, 2, 4) && partition_ref(e, s, c, 2, 0, 2, 4) &&
           partition_motion(e, s, c, 0, 0, 2, 4, kShapeLeft) &&
           partition_motion(e, s, c, 2, 0, 2, 4, kShapeRight);
}

H264_CABAC_INLINE bool decode_inter(h264_cabac_bins& e, cabac_slice& s, cabac_mb& c,
                                    uint32_t mb_type) {
    mb_context& m = c.m;
    clear_intra_modes(m);
    if (!inter_partitions(e, s, c, mb_type)) {
        if (!m.status) {
            m.status = H264_DEC_COEFFICIENT_ERROR;
        }
        return false;
    }
    int cbp = coded_block_pattern(e, s, c);
    c.info->cbp = uint8_t(cbp);
    if (cbp) {
        m.qp = h264_qp_add(m.qp, mb_qp_delta(e, s));
    } else {
        s.last_qp_delta = 0;
    }
    mb_residual& res = begin_residual(m.p);
    read_residual(e, s, c, cbp, false, &res);
    finish_inter_mb(m, cbp, mb_type == 0, &res);
    return true;
}

// One macroblock of the slice at m.mb (entered); false with m.status set.
H264_CABAC_INLINE bool decode_mb(h264_cabac_bins& e, cabac_slice& s, mb_context& m, bool p_slice) {
    h264_mb_picture* p = m.p;
    cabac_mb c{m, &p->cabac[size_t(m.mb)], nullptr, nullptr, {}};
    *c.info = h264_cabac_mb_info{};
    std::memset(c.refs, -1, sizeof(c.refs));
    c.left = m.left ? &p->cabac[size_t(m.mb - 1)] : nullptr;
    c.top = m.top ? &p->cabac[size_t(m.mb - p->width_mbs)] : nullptr;
    if (p_slice && skip_flag(e, s, c)) {
        c.info->kind = H264_CABAC_KIND_SKIP;
        s.last_qp_delta = 0;
        decode_skip(m, false);
        return true;
    }
    h264_mb_picture_copy_still(p);  // intra prediction reads the samples around
    uint32_t mb_type = p_slice ? p_mb_type(e, s, c) : intra_mb_type(e, s, c, true);
    if (p_slice && mb_type < 5) {
        return decode_inter(e, s, c, mb_type);
    }
    return decode_intra(e, s, c, p_slice ? mb_type - 5 : mb_type);
}

}  // namespace

uint32_t h264_cabac_decode_slice(h264_mb_picture* p, bitstream_reader* r,
                                 const h264_slice_header* h) {
    bool p_slice = h->slice_type == 0;
    if ((!p->picture && !p->parse_only) || (h->slice_type != 2 && !p_slice)) {
        return H264_DEC_UNSUPPORTED_SLICE_TYPE;
    }
    if (p_slice && h264_mb_picture_reference_count(p) == 0) {
        return H264_DEC_BAD_REFERENCE_FRAME;
    }
    int mbs = p->width_mbs * p->height_mbs;
    if (p->cabac.size() != size_t(mbs)) {
        p->cabac.assign(size_t(mbs), h264_cabac_mb_info{});
    }
    cabac_slice s{};
    s.active_refs = p_slice ? h->num_ref_idx_active : 1;
    h264_cabac_init_contexts(s.ctx, nullptr, !p_slice, h->slice_qp, int(h->cabac_init_idc));
    size_t start = size_t((bitstream_bits_read(r) + 7) / 8);
    size_t end = r->length_bytes;
    h264_cabac_decoder_init(&s.engine, r->data, end, start, &s.read_position);
    h264_cabac_bins e(s.engine);
    mb_context m{};
    m.p = p;
    m.qp = h->slice_qp;
    m.constrained_intra = p_slice && h->pps->constrained_intra_pred_flag;
    m.slice = p->slices++;
    m.first_mb = int(h->first_mb_in_slice);
    for (int mb = int(h->first_mb_in_slice); mb < mbs; ++mb) {
        if (p->slice_of_mb[size_t(mb)] >= 0) {
            return H264_DEC_BAD_MBA_START;
        }
        enter_mb(m, mb, h);
        if (!decode_mb(e, s, m, p_slice)) {
            return m.status;
        }
        h264_mb_picture_mb_done(p, mb);
        if (e.position > end + kReadAhead) {
            return H264_DEC_COEFFICIENT_ERROR;
        }
        if (e.terminate()) {
            break;
        }
    }
    return m.status;
}
