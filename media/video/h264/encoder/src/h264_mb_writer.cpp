// The CAVLC macroblock layer (the CABAC one is h264_cabac_mb.cpp), the slice
// header and end, the parameter sets and the NAL units of the picture's
// output.
#include "media/video/h264/encoder/src/h264_mb_writer.h"

#include <cstdint>
#include <cstring>

#include "media/media_common/bitstream.h"
#include "media/video/h264/encoder/h264_cavlc.h"
#include "media/video/h264/encoder/h264_syntax.h"
#include "media/video/h264/encoder/src/h264_mb_residual.h"

namespace H264Enc {

namespace {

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
    // Within the macroblock the neighbour's count comes from cur itself, so blocks must be written
    // in coding order: the left and upper blocks then already hold their counts, or the zero
    // recordMacroblock gave them. Only on the macroblock's left edge is the previous record read,
    // at its last column.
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
    // With both neighbours the result is the average rounded up, with one it is that count alone,
    // and with none 0. Counts 3 and 4 give (3 + 4 + 1) >> 1 = 4. A neighbour that is present with
    // count 0 still halves the other, which is why absence is marked by -1.
    if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
    if (na >= 0) return na;
    if (nb >= 0) return nb;
    return 0;
}

// Writes the luma levels and stores each block's non-zero count in st, where blockNc finds it for
// later blocks of this and the following macroblocks. The DC block of Intra 16x16 takes the
// context of block 0, and its own count is not stored.
void writeLumaResidual(const MbContext& m, MbState* st, const MbDecision& d, bitstream_writer* w) {
    bool intra16 = d.kind == MbKind::Intra16;
    if (intra16)
        h264_cavlc_write_block(w, d.luma.dc, 16, blockNc(m.c, *st, m.mbx, m.mby, -1, 0, 0));
    for (int k = 0; k < 16; ++k) {
        int bx = blockX(k) / 4, by = blockY(k) / 4;
        // One cbp bit covers four consecutive blocks: k = 4 to 7 test bit 1. An uncoded block
        // writes nothing and keeps the zero count its neighbours will read.
        if (!(d.luma.cbp >> (k >> 2) & 1)) continue;
        int nc = blockNc(m.c, *st, m.mbx, m.mby, -1, bx, by);
        // For Intra 16x16 the DC has already been written from dc, so the block starts at scan
        // index 1 and has 15 coefficients.
        const int16_t* levels = d.luma.levels[k] + (intra16 ? 1 : 0);
        st->luma_total[by * 4 + bx] =
            static_cast<uint8_t>(h264_cavlc_write_block(w, levels, intra16 ? 15 : 16, nc));
    }
}

void writeChromaResidual(const MbContext& m, MbState* st, const MbDecision& d,
                         bitstream_writer* w) {
    if (d.chroma.cbp == 0) return;
    // The DC levels of both planes precede any AC. Their nC of -1 selects the chroma DC code
    // table, which needs no neighbours.
    for (int p = 0; p < 2; ++p) h264_cavlc_write_block(w, d.chroma.dc[p], 4, -1);
    // With DC only, the AC counts stay zero in the record, as later blocks expect.
    if (d.chroma.cbp < 2) return;
    for (int p = 0; p < 2; ++p) {
        for (int b = 0; b < 4; ++b) {
            int nc = blockNc(m.c, *st, m.mbx, m.mby, p, b & 1, b >> 1);
            st->chroma_total[p][b] =
                static_cast<uint8_t>(h264_cavlc_write_block(w, d.chroma.ac[p][b] + 1, 15, nc));
        }
    }
}

// Codes the QP relative to the last one the stream carried, so it may run only where the syntax
// has mb_qp_delta. Calling it elsewhere would move last_qp without the decoder knowing. After QP
// 30, a macroblock at 28 has the difference -2, and the next at 28 has 0.
void writeQpDelta(h264_picture_coder* c, bitstream_writer* w) {
    bitstream_write_se(w, h264_qp_delta_wrap(c->qp - c->last_qp));
    c->last_qp = c->qp;
}

// Adds one NAL unit after those already in the output. A result of 0 bytes means failure and
// leaves output_used where it was, so the earlier units stay intact.
bool appendNal(h264_picture_coder* c, uint8_t header, const uint8_t* rbsp, size_t bytes) {
    size_t n = h264_write_annexb_nal(header, rbsp, bytes, c->output.data() + c->output_used,
                                     c->output.size() - c->output_used);
    c->output_used += n;
    return n > 0;
}

// The macroblock's record for the macroblocks after it (its counts are
// filled as its blocks are written), and the picture's statistics.
void recordMacroblock(h264_picture_coder* c, MbState* st, const MbDecision& d) {
    // The counts are cleared before any residual is written, because the residual writers fill in
    // only coded blocks. Skipped macroblocks and clear cbp bits thus read as 0.
    std::memset(st->luma_total, 0, sizeof st->luma_total);
    std::memset(st->chroma_total, 0, sizeof st->chroma_total);
    st->inter = d.kind == MbKind::Skip || d.kind == MbKind::Inter;
    st->kind = d.kind;
    if (d.kind == MbKind::Intra4) {
        std::memcpy(st->i4_modes, d.i4_modes, sizeof st->i4_modes);
    } else {
        // Mode 2 is DC, the mode that H.264 assumes for a neighbour not coded as Intra 4x4 when it
        // predicts a block's mode.
        std::memset(st->i4_modes, 2, sizeof st->i4_modes);
    }
    st->mvx = st->inter ? d.mv.x : 0;
    st->mvy = st->inter ? d.mv.y : 0;
    static_assert(sizeof st->part_mv == sizeof d.part_mv, "the quadrants' vectors as pairs");
    if (st->inter) {
        std::memcpy(st->part_mv, d.part_mv, sizeof st->part_mv);
    } else {
        // Intra macroblocks record zero vectors, so nothing is left over from the record's
        // previous use.
        std::memset(st->part_mv, 0, sizeof st->part_mv);
    }
    if (d.kind == MbKind::Skip) {
        ++c->skipped;
        // Adds 1 only for a skip whose vector is zero, so still never grows faster than skipped.
        c->still += d.mv.x == 0 && d.mv.y == 0;
    } else if (!st->inter) {
        ++c->intra;
    } else if (d.partition != kPart16x16) {
        ++c->partitioned;
    }
}

// The mb_type, the prediction fields, coded_block_pattern and mb_qp_delta
// of a coded (not skipped) CAVLC macroblock.
void writeCavlcHeader(h264_picture_coder* c, const MbDecision& d, bitstream_writer* w) {
    // Luma takes bits 0-3 and chroma the two above: luma 5 with chroma 2 gives 5 | 32 = 37.
    int cbp = d.luma.cbp | d.chroma.cbp << 4;
    if (d.kind == MbKind::Inter) {
        bitstream_write_ue(w, static_cast<uint32_t>(d.partition));     // P_L0_16x16 .. P_8x8
        if (d.partition == kPart8x8) bitstream_write_bits(w, 0xF, 4);  // four P_L0_8x8
        // One vector difference for the whole block, two for the halves, four for the quadrants.
        // For two parts, only part_mvd[0] and part_mvd[1] are read.
        int parts = d.partition == kPart16x16 ? 1 : d.partition == kPart8x8 ? 4 : 2;
        for (int i = 0; i < parts; ++i) {
            bitstream_write_se(w, d.part_mvd[i].x);
            bitstream_write_se(w, d.part_mvd[i].y);
        }
        bitstream_write_ue(w, static_cast<uint32_t>(h264_cavlc_cbp_code(cbp, false)));
        // The syntax has no QP delta when nothing is coded. last_qp then stays, and the next delta
        // written covers the whole change.
        if (cbp != 0) writeQpDelta(c, w);
    } else if (d.kind == MbKind::Intra4) {
        // In a P slice the intra types follow the five inter ones, hence the offset of 5 here and
        // in the Intra 16x16 type below.
        bitstream_write_ue(w, c->idr ? 0 : 5);  // I_NxN
        for (int k = 0; k < 16; ++k) {
            // A negative code means the mode equals the predicted one and costs a single 1 bit.
            // Otherwise four bits hold a 0 flag and the 3-bit remaining mode, so code 3 is written
            // as 0011.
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
        // The type itself carries the prediction mode and the cbp, so no coded_block_pattern
        // follows. Mode 2, chroma cbp 1 and coded luma give 1 + 2 + 4 + 12 = 19 in an IDR picture
        // and 24 in a P slice. The QP delta is written even without a residual.
        int type = 1 + d.luma_mode + 4 * d.chroma.cbp + (d.luma.cbp ? 12 : 0) + (c->idr ? 0 : 5);
        bitstream_write_ue(w, static_cast<uint32_t>(type));
        bitstream_write_ue(w, static_cast<uint32_t>(d.chroma_mode));
        writeQpDelta(c, w);
    }
}

}  // namespace

void writeMacroblock(const MbContext& m, MbState* st, const MbDecision& d, bitstream_writer* w) {
    h264_picture_coder* c = m.c;
    // Must come before either entropy coder: it clears the counts that the residual writers then
    // fill.
    recordMacroblock(c, st, d);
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
    writeCavlcHeader(c, d, w);
    writeLumaResidual(m, st, d, w);
    writeChromaResidual(m, st, d, w);
}

int frameNumMask(const h264_picture_coder* c) {
    return (1 << c->frame_num_bits) - 1;
}

void writeSliceHeader(h264_picture_coder* c, int first_mb, bitstream_writer* w) {
    bitstream_write_ue(w, static_cast<uint32_t>(first_mb));
    // Types 7 (I) and 5 (P) also promise that all slices of the picture share the type.
    bitstream_write_ue(w, c->idr ? 7 : 5);
    bitstream_write_ue(w, 0);  // pic_parameter_set_id
    bitstream_write_bits(w, static_cast<uint32_t>(c->frame_num & frameNumMask(c)),
                         c->frame_num_bits);
    if (c->idr) {
        bitstream_write_ue(w, c->config.uc_mode ? static_cast<uint32_t>(c->idr_count & 0xFFFF) : 0);
        // The 8 bits must match log2_max_poc_lsb_minus4 = 4 in writeParameterSets. Without
        // tip_mode the SPS declares POC type 2, and the field is absent.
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
    // The slice QP is the base of the first macroblock's QP delta.
    c->last_qp = c->qp;
    if (c->deblocking) {
        bitstream_write_ue(w, 0);  // loop filter on every edge, slice edges too
        bitstream_write_se(w, 0);  // FilterOffsetA / 2
        bitstream_write_se(w, 0);  // FilterOffsetB / 2
    } else {
        bitstream_write_ue(w, 1);  // loop filter off
    }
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

// Ends the slice's data and hands it to the output as one NAL unit.
bool finishSlice(h264_picture_coder* c, bitstream_writer* w) {
    size_t bytes = 0;
    if (c->config.cabac) {
        h264_cabac_encode_terminate(&c->cabac, 1);  // end_of_slice_flag of the last macroblock
        cabacFinishSlice(c);                        // ends with the stop bit and alignment
        bitstream_writer_flush(w);
        bytes = static_cast<size_t>(bitstream_bits_written(w) / 8);
    } else {
        // Skipped macroblocks at the end of the slice have no coded one after them to carry their
        // run, so it is written here.
        if (c->skip_run > 0) bitstream_write_ue(w, static_cast<uint32_t>(c->skip_run));
        bytes = h264_finish_rbsp(w);
    }
    // Checked before the NAL unit is made, so a truncated slice never reaches the output.
    if (w->overflow) return false;
    ++c->slices;
    return appendNal(c,
                     c->idr           ? 0x65
                     : c->discardable ? 0x01
                                      : 0x61,
                     c->slice_buffer.data(), bytes);
}

bool writeSkippedPicture(h264_picture_coder* c) {
    bitstream_writer w;
    // Borrows the slice buffer, so the slice in it must already have been handed to the output.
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
    // Two bits, not three: the unit goes out with header 0x01, a non-reference slice, which has no
    // marking flag.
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
            // The end-of-slice flag follows each macroblock and is 1 only for the last.
            h264_cabac_encode_terminate(&c->cabac, i == mbs - 1);
        }
        h264_cabac_encoder_finish(&c->cabac);
        bitstream_writer_flush(&w);
        bytes = static_cast<size_t>(bitstream_bits_written(&w) / 8);
    } else {
        // A single run covers the whole picture, with no macroblock data after it.
        bitstream_write_ue(&w, static_cast<uint32_t>(mbs));
        bytes = h264_finish_rbsp(&w);
    }
    // Resets the output so that this unit replaces whatever it held, even if the append then
    // fails.
    c->output_used = 0;
    return !w.overflow && appendNal(c, 0x01, c->slice_buffer.data(), bytes);
}

}  // namespace H264Enc
