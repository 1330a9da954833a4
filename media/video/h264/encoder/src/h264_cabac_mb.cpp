// CABAC macroblock layer (clause 9.3 context choices) for the kinds the
// picture coder makes: P_Skip, P_L0_16x16, Intra 16x16 and Intra 4x4.
#include <algorithm>
#include <cstdlib>

#include "media/media_common/bitstream.h"
#include "media/video/h264/encoder/h264_syntax.h"
#include "media/video/h264/encoder/src/h264_picture_state.h"

namespace H264Enc {

namespace {

// Context offsets of the residual block categories (Intra 16x16 DC, Intra
// 16x16 AC, luma 4x4, chroma DC, chroma AC).
constexpr int kCodedBlockFlagOffset[5] = {0, 4, 8, 12, 16};
// Used for both the significant and the last flags. The gaps of 15, 14, 15 and 3 contexts match
// the coefficient count less one of each category, since writeBlock sends no flag for the final
// position.
constexpr int kSignificantOffset[5] = {0, 15, 29, 44, 47};
// Ten contexts per category, but nine for chroma DC (39 - 30), which is why writeBlock caps its
// second increment one lower there.
constexpr int kAbsLevelOffset[5] = {0, 10, 20, 30, 39};

// Pairs the arithmetic coder with the context array, so the helpers below pass only a bin and its
// context index. It owns neither; both live in the picture coder and carry their adapted state
// from macroblock to macroblock.
struct Writer {
    h264_cabac_encoder* e;
    h264_cabac_context* ctx;
    void bin(int value, int index) { h264_cabac_encode_decision(e, value, &ctx[index]); }
};

bool isIntra(const MbState* n) {
    return n->kind == MbKind::Intra16 || n->kind == MbKind::Intra4;
}

// coded_block_flag condition of a neighbour block: unavailable counts as
// coded for intra macroblocks only.
int blockFlag(const MbState* n, bool intra_mb, bool coded) {
    if (!n) return intra_mb ? 1 : 0;
    return coded ? 1 : 0;
}

// Writes one residual block: coded flag, significance map, then the levels from the last nonzero
// one back to the first. For levels 3, 0, -1, 0... the map is significant 1, last 0, significant
// 0, significant 1, last 1; then -1 goes out before 3. An all-zero block is just the flag 0.
void writeBlock(Writer* w, const int16_t* levels, int count, int cat, int flag_inc) {
    int last = -1;
    for (int i = 0; i < count; ++i) {
        if (levels[i] != 0) last = i;
    }
    w->bin(last >= 0, H264_CTX_CODED_BLOCK_FLAG + kCodedBlockFlagOffset[cat] + flag_inc);
    if (last < 0) return;
    // The final position gets no flags: if the loop runs out without a last flag of 1, the decoder
    // infers that the coefficient there is nonzero.
    for (int i = 0; i < count - 1; ++i) {
        int inc = cat == 3 ? std::min(i, 2) : i;
        bool significant = levels[i] != 0;
        w->bin(significant, H264_CTX_SIGNIFICANT + kSignificantOffset[cat] + inc);
        if (significant) {
            w->bin(i == last, H264_CTX_LAST_SIGNIFICANT + kSignificantOffset[cat] + inc);
            if (i == last) break;
        }
    }
    int eq1 = 0, gt1 = 0;
    for (int i = last; i >= 0; --i) {
        if (levels[i] == 0) continue;
        int magnitude = std::min(std::abs(levels[i]), 2047);
        int base = H264_CTX_ABS_LEVEL + kAbsLevelOffset[cat];
        // The context climbs from 1 to 4 with the number of ones seen so far and drops to 0 for
        // good once a larger level has been written.
        int inc0 = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
        w->bin(magnitude > 1, base + inc0);
        if (magnitude > 1) {
            int inc = 5 + std::min(4 - (cat == 3 ? 1 : 0), gt1);
            h264_cabac_encode_level_rest(w->e, static_cast<uint32_t>(magnitude - 2),
                                         &w->ctx[base + inc]);
            ++gt1;
        } else {
            ++eq1;
        }
        h264_cabac_encode_bypass(w->e, levels[i] < 0);
    }
}

// Here bx and by count 4x4 blocks. Blocks inside the macroblock read totals that writeResidual has
// just stored in st, at the edges column 3 of the left or row 3 of the top neighbour. Totals of
// uncoded blocks are not written in this code, so they must already be zero in st, or a wrong
// context is chosen.
int lumaFlagInc(const MbState* left, const MbState* top, const MbState* st, bool intra, int bx,
                int by) {
    auto coded = [](const MbState* m, int x, int y) { return m->luma_total[y * 4 + x] > 0; };
    int a = bx > 0 ? coded(st, bx - 1, by) : blockFlag(left, intra, left && coded(left, 3, by));
    int b = by > 0 ? coded(st, bx, by - 1) : blockFlag(top, intra, top && coded(top, bx, 3));
    return a + 2 * b;
}

int chromaFlagInc(const MbState* left, const MbState* top, const MbState* st, bool intra, int p,
                  int bx, int by) {
    auto coded = [p](const MbState* m, int x, int y) { return m->chroma_total[p][y * 2 + x] > 0; };
    int a = bx > 0 ? coded(st, bx - 1, by) : blockFlag(left, intra, left && coded(left, 1, by));
    int b = by > 0 ? coded(st, bx, by - 1) : blockFlag(top, intra, top && coded(top, bx, 1));
    return a + 2 * b;
}

// Writes luma DC, luma blocks, chroma DC of both planes, then chroma AC, and records in st what
// was coded. The order matters twice: the decoder expects it, and later blocks take their contexts
// from the records of earlier ones.
void writeResidual(Writer* w, const MbState* left, const MbState* top, MbState* st,
                   const MbDecision& d) {
    bool intra = d.kind == MbKind::Intra16 || d.kind == MbKind::Intra4;
    bool intra16 = d.kind == MbKind::Intra16;
    // The Intra 16x16 DC block is sent whatever the coded block pattern says, if only as a zero
    // flag.
    if (intra16) {
        int a = blockFlag(left, true, left && left->luma_dc_coded);
        int b = blockFlag(top, true, top && top->luma_dc_coded);
        writeBlock(w, d.luma.dc, 16, 0, a + 2 * b);
        // Accumulates with OR, so it relies on cabacWriteMacroblock having cleared the flag first.
        for (int i = 0; i < 16; ++i) st->luma_dc_coded |= d.luma.dc[i] != 0;
    }
    for (int k = 0; k < 16; ++k) {
        // One pattern bit covers four consecutive blocks: k = 6 tests bit 1.
        if (!(d.luma.cbp >> (k >> 2) & 1)) continue;
        int bx = blockX(k) / 4, by = blockY(k) / 4;
        // Intra 16x16 blocks skip entry 0, whose coefficient travels in the DC block, leaving 15
        // levels.
        const int16_t* levels = d.luma.levels[k] + (intra16 ? 1 : 0);
        int count = intra16 ? 15 : 16;
        writeBlock(w, levels, count, intra16 ? 1 : 2, lumaFlagInc(left, top, st, intra, bx, by));
        int total = 0;
        for (int i = 0; i < count; ++i) total += levels[i] != 0;
        st->luma_total[by * 4 + bx] = static_cast<uint8_t>(total);
    }
    if (d.chroma.cbp == 0) return;
    for (int p = 0; p < 2; ++p) {
        int a = blockFlag(left, intra, left && left->chroma_dc_coded[p]);
        int b = blockFlag(top, intra, top && top->chroma_dc_coded[p]);
        writeBlock(w, d.chroma.dc[p], 4, 3, a + 2 * b);
        for (int i = 0; i < 4; ++i) st->chroma_dc_coded[p] |= d.chroma.dc[p][i] != 0;
    }
    // Chroma pattern 1 means DC only; 2 means DC and AC.
    if (d.chroma.cbp < 2) return;
    for (int p = 0; p < 2; ++p) {
        for (int b = 0; b < 4; ++b) {
            int inc = chromaFlagInc(left, top, st, intra, p, b & 1, b >> 1);
            writeBlock(w, d.chroma.ac[p][b] + 1, 15, 4, inc);
            int total = 0;
            for (int i = 1; i < 16; ++i) total += d.chroma.ac[p][b][i] != 0;
            st->chroma_total[p][b] = static_cast<uint8_t>(total);
        }
    }
}

// Four luma bins, then one or two for chroma. Blocks inside the macroblock look at the bits of cbp
// itself: with luma bits 0001, block 3 sees blocks 2 and 1 uncoded and uses increment 1 + 2 = 3.
void writeCbp(Writer* w, const MbState* left, const MbState* top, int cbp) {
    for (int b8 = 0; b8 < 4; ++b8) {
        int x = b8 & 1, y = b8 >> 1;
        // A neighbour 8x8 block counts when it has no coded bit; outside
        // the picture or slice it does not.
        auto uncoded = [](const MbState* m, int bit) {
            return m && (m->kind == MbKind::Skip || !(m->cbp >> bit & 1)) ? 1 : 0;
        };
        int a = x > 0 ? !(cbp >> (b8 - 1) & 1) : uncoded(left, b8 + 1);
        int b = y > 0 ? !(cbp >> (b8 - 2) & 1) : uncoded(top, b8 + 2);
        w->bin(cbp >> b8 & 1, H264_CTX_CBP_LUMA + a + 2 * b);
    }
    int chroma = cbp >> 4;
    auto chromaCoded = [](const MbState* m, int least) {
        return m && m->kind != MbKind::Skip && (m->cbp >> 4) >= least ? 1 : 0;
    };
    w->bin(chroma != 0, H264_CTX_CBP_CHROMA + chromaCoded(left, 1) + 2 * chromaCoded(top, 1));
    if (chroma != 0) {
        w->bin(chroma == 2,
               H264_CTX_CBP_CHROMA + 4 + chromaCoded(left, 2) + 2 * chromaCoded(top, 2));
    }
}

// Sends the quantiser step in unary after mapping 1, -1, 2, -2 to 1, 2, 3, 4; a step of 2 becomes
// the bins 1 1 1 0. The first bin's context depends on whether the previous macroblock had a
// nonzero step, so last_qp_delta must be kept up to date even by macroblocks that send none.
void writeQpDelta(Writer* w, h264_picture_coder* c) {
    int delta = h264_qp_delta_wrap(c->qp - c->last_qp);
    c->last_qp = c->qp;
    uint32_t mapped =
        delta > 0 ? static_cast<uint32_t>(2 * delta - 1) : static_cast<uint32_t>(-2 * delta);
    w->bin(mapped != 0, H264_CTX_MB_QP_DELTA + (c->last_qp_delta != 0 ? 1 : 0));
    for (uint32_t i = 1; i <= mapped; ++i) {
        w->bin(i < mapped, H264_CTX_MB_QP_DELTA + (i == 1 ? 2 : 3));
    }
    c->last_qp_delta = delta;
}

// The context follows the neighbours' summed magnitudes: below 3, 3 to 32, or above. Left 2 and
// top 5 give 7, hence increment 1. Skipped and intra neighbours add 0 because their abs_mvd is
// cleared.
void writeMvd(Writer* w, const MbState* left, const MbState* top, int component, int value) {
    int sum = (left ? left->abs_mvd[component] : 0) + (top ? top->abs_mvd[component] : 0);
    int base = component == 0 ? H264_CTX_MVD_X : H264_CTX_MVD_Y;
    int inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
    uint32_t magnitude = static_cast<uint32_t>(std::abs(value));
    w->bin(magnitude != 0, base + inc);
    if (magnitude == 0) return;
    h264_cabac_encode_mvd_rest(w->e, magnitude - 1, &w->ctx[base]);
    h264_cabac_encode_bypass(w->e, value < 0);
}

// Truncated unary: modes 0 to 3 become 0, 10, 110 and 111.
void writeIntraChromaMode(Writer* w, const MbState* left, const MbState* top, int mode) {
    // The intra test is needed because chroma_mode is stored for inter macroblocks too.
    auto cond = [](const MbState* m) { return m && isIntra(m) && m->chroma_mode != 0 ? 1 : 0; };
    w->bin(mode != 0, H264_CTX_INTRA_CHROMA_PRED_MODE + cond(left) + cond(top));
    if (mode == 0) return;
    w->bin(mode != 1, H264_CTX_INTRA_CHROMA_PRED_MODE + 3);
    if (mode != 1) w->bin(mode != 2, H264_CTX_INTRA_CHROMA_PRED_MODE + 3);
}

// mb_type of an intra macroblock: in I slices with the neighbour context, in
// P slices as the suffix after the prefix bin 1.
void writeIntraType(Writer* w, const MbState* left, const MbState* top, const MbDecision& d,
                    bool p_slice) {
    int base = p_slice ? H264_CTX_MB_TYPE_P_SUFFIX : H264_CTX_MB_TYPE_I;
    auto cond = [](const MbState* m) { return m && m->kind != MbKind::Intra4 ? 1 : 0; };
    int inc0 = p_slice ? 0 : cond(left) + cond(top);
    if (d.kind == MbKind::Intra4) {
        w->bin(0, base + inc0);
        return;
    }
    w->bin(1, base + inc0);
    h264_cabac_encode_terminate(w->e, 0);  // not I_PCM
    int chroma = d.chroma.cbp;
    w->bin(d.luma.cbp != 0, base + (p_slice ? 1 : 3));
    w->bin(chroma != 0, base + (p_slice ? 2 : 4));
    if (chroma != 0) w->bin(chroma == 2, base + (p_slice ? 2 : 5));
    int mode_ctx0 = p_slice ? 3 : 6;
    int mode_ctx1 = p_slice ? 3 : 7;
    w->bin(d.luma_mode >> 1, base + mode_ctx0);
    w->bin(d.luma_mode & 1, base + mode_ctx1);
}

}  // namespace

// Call after c->qp holds the slice quantiser, from which the contexts are initialised. The
// alignment comes first because CABAC slice data starts on a byte boundary. last_qp is not set
// here, yet the first macroblock's step is measured from it.
void cabacStartSlice(h264_picture_coder* c, bitstream_writer* w) {
    bitstream_writer_align(w, 1);
    h264_cabac_init_contexts(c->contexts, nullptr, c->idr, c->qp, 0);
    h264_cabac_encoder_init(&c->cabac, w);
    c->last_qp_delta = 0;
}

// Writes one macroblock and fills st, which later macroblocks read as their left or top neighbour;
// null stands for an unavailable one. The end-of-slice flag that follows a macroblock in the
// stream is not written here.
void cabacWriteMacroblock(const MbContext& m, const MbState* left, const MbState* top, MbState* st,
                          const MbDecision& d) {
    h264_picture_coder* c = m.c;
    Writer w{&c->cabac, c->contexts};
    st->kind = d.kind;
    // Luma bits sit in 0 to 3 and the chroma value above them: luma 15 with chroma 2 gives 47.
    st->cbp = d.kind == MbKind::Skip ? 0 : d.luma.cbp | d.chroma.cbp << 4;
    st->chroma_mode = d.chroma_mode;
    st->abs_mvd[0] = st->abs_mvd[1] = 0;
    st->luma_dc_coded = false;
    st->chroma_dc_coded[0] = st->chroma_dc_coded[1] = false;
    if (!c->idr) {
        auto notSkip = [](const MbState* n) { return n && n->kind != MbKind::Skip ? 1 : 0; };
        w.bin(d.kind == MbKind::Skip, H264_CTX_MB_SKIP_P + notSkip(left) + notSkip(top));
    }
    if (d.kind == MbKind::Skip) {
        c->last_qp_delta = 0;
        return;
    }
    if (d.kind == MbKind::Inter) {
        w.bin(0, H264_CTX_MB_TYPE_P_PREFIX);
        w.bin(0, H264_CTX_MB_TYPE_P_PREFIX + 1);
        w.bin(0, H264_CTX_MB_TYPE_P_PREFIX + 2);  // P_L0_16x16
        writeMvd(&w, left, top, 0, d.mvd.x);
        writeMvd(&w, left, top, 1, d.mvd.y);
        st->abs_mvd[0] = std::abs(d.mvd.x);
        st->abs_mvd[1] = std::abs(d.mvd.y);
    } else {
        if (!c->idr) w.bin(1, H264_CTX_MB_TYPE_P_PREFIX);
        writeIntraType(&w, left, top, d, !c->idr);
        if (d.kind == MbKind::Intra4) {
            for (int k = 0; k < 16; ++k) {
                // A negative code means the predicted mode is used and costs one bin. Otherwise
                // three more bins follow, lowest bit first: code 4 gives 0, then 0 0 1.
                w.bin(d.i4_codes[k] < 0, H264_CTX_PREV_INTRA_PRED_FLAG);
                if (d.i4_codes[k] >= 0) {
                    for (int bit = 0; bit < 3; ++bit)
                        w.bin(d.i4_codes[k] >> bit & 1, H264_CTX_REM_INTRA_PRED_MODE);
                }
            }
        }
        writeIntraChromaMode(&w, left, top, d.chroma_mode);
    }
    // Intra 16x16 has already sent its pattern inside mb_type.
    if (d.kind != MbKind::Intra16) writeCbp(&w, left, top, st->cbp);
    if (d.kind == MbKind::Intra16 || st->cbp != 0) {
        writeQpDelta(&w, c);
        writeResidual(&w, left, top, st, d);
    } else {
        // No step was sent, so last_qp stays as it is and the next step is still measured from the
        // last quantiser the decoder knows.
        c->last_qp_delta = 0;
    }
}

// Ends the coder that cabacStartSlice set up; further macroblocks need a new start.
void cabacFinishSlice(h264_picture_coder* c) {
    h264_cabac_encoder_finish(&c->cabac);
}

}  // namespace H264Enc
