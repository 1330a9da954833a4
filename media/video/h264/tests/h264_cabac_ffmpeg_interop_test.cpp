// The CABAC engine against ffmpeg's H.264 decoder: a small Main-profile
// stream whose slice data our arithmetic encoder writes (an I picture of
// Intra 16x16 macroblocks, some with coded DC levels, then P pictures with
// cabac_init_idc 0, 1 and 2 of skipped and 16x16 inter macroblocks with
// motion-vector differences) must decode without a single error, and the
// pictures without residual must come out grey. A wrong range table,
// transition or context initialisation value desynchronises the decoder.
#include "media/video/h264/h264_cabac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "media/media_common/bitstream.h"
#include "tools/test_support/local_service.h"

namespace {

constexpr int kMbWidth = 6;
constexpr int kMbHeight = 4;

// The per-macroblock state the context selection reads.
struct MbState {
    bool skip = false;
    bool dc_coded = false;
    int mvd[2] = {0, 0};  // absolute values
};

class NalWriter {
public:
    NalWriter() : m_buffer(1 << 16) { bitstream_writer_init(&w, m_buffer.data(), m_buffer.size()); }
    // Ends the RBSP (stop bit, unless the CABAC finish wrote it) and appends
    // the NAL unit with start code and emulation prevention to out.
    void finish(uint8_t header, bool stop_bit_written, std::vector<uint8_t>* out) {
        if (!stop_bit_written) {
            bitstream_write_bits(&w, 1, 1);
            bitstream_writer_align(&w, 0);
        }
        bitstream_writer_flush(&w);
        size_t bytes = static_cast<size_t>(bitstream_bits_written(&w) / 8);
        out->insert(out->end(), {0, 0, 0, 1, header});
        int zeros = 0;
        for (size_t i = 0; i < bytes; ++i) {
            if (zeros >= 2 && m_buffer[i] <= 3) {
                out->push_back(3);
                zeros = 0;
            }
            out->push_back(m_buffer[i]);
            zeros = m_buffer[i] == 0 ? zeros + 1 : 0;
        }
    }
    bitstream_writer w;

private:
    std::vector<uint8_t> m_buffer;
};

void writeParameterSets(std::vector<uint8_t>* out) {
    NalWriter sps;
    bitstream_write_bits(&sps.w, 77, 8);  // Main profile
    bitstream_write_bits(&sps.w, 0, 8);
    bitstream_write_bits(&sps.w, 30, 8);  // level 3.0
    bitstream_write_ue(&sps.w, 0);        // seq_parameter_set_id
    bitstream_write_ue(&sps.w, 0);        // log2_max_frame_num_minus4
    bitstream_write_ue(&sps.w, 2);        // pic_order_cnt_type
    bitstream_write_ue(&sps.w, 1);        // max_num_ref_frames
    bitstream_write_bits(&sps.w, 0, 1);
    bitstream_write_ue(&sps.w, kMbWidth - 1);
    bitstream_write_ue(&sps.w, kMbHeight - 1);
    bitstream_write_bits(&sps.w, 0xC, 4);  // frame_mbs_only, direct_8x8, no cropping, no VUI
    sps.finish(0x67, false, out);
    NalWriter pps;
    bitstream_write_ue(&pps.w, 0);
    bitstream_write_ue(&pps.w, 0);
    bitstream_write_bits(&pps.w, 1, 1);  // entropy_coding_mode_flag: CABAC
    bitstream_write_bits(&pps.w, 0, 1);
    bitstream_write_ue(&pps.w, 0);  // num_slice_groups_minus1
    bitstream_write_ue(&pps.w, 0);  // num_ref_idx_l0_default_active_minus1
    bitstream_write_ue(&pps.w, 0);
    bitstream_write_bits(&pps.w, 0, 3);  // no weighted prediction
    bitstream_write_se(&pps.w, 0);       // pic_init_qp_minus26
    bitstream_write_se(&pps.w, 0);
    bitstream_write_se(&pps.w, 0);         // chroma_qp_index_offset
    bitstream_write_bits(&pps.w, 0x4, 3);  // deblocking control present
    pps.finish(0x68, false, out);
}

class SliceCoder {
public:
    SliceCoder(bitstream_writer* w, bool i_slice, int qp, int idc) : m_mbs(kMbWidth * kMbHeight) {
        while (bitstream_bits_written(w) % 8) {
            bitstream_write_bits(w, 1, 1);  // cabac_alignment_one_bit
        }
        h264_cabac_init_contexts(m_ctx, nullptr, i_slice, qp, idc);
        h264_cabac_encoder_init(&m_enc, w);
    }

    // Intra 16x16, DC prediction, no AC or chroma coefficients; some DC
    // levels when levels is not empty (Intra16x16DCLevel, 16 values).
    void intraMb(int n, const std::vector<int>& levels) {
        const MbState* a = left(n);
        const MbState* b = top(n);
        // mb_type I_16x16_2_0_0: 1, terminate 0, cbp luma 0, chroma 0, mode 2.
        decision(1, H264_CTX_MB_TYPE_I + (a ? 1 : 0) + (b ? 1 : 0));
        h264_cabac_encode_terminate(&m_enc, 0);
        decision(0, H264_CTX_MB_TYPE_I + 3);
        decision(0, H264_CTX_MB_TYPE_I + 4);
        decision(1, H264_CTX_MB_TYPE_I + 6);
        decision(0, H264_CTX_MB_TYPE_I + 7);
        decision(0, H264_CTX_INTRA_CHROMA_PRED_MODE);  // DC, neighbours DC too
        decision(0, H264_CTX_MB_QP_DELTA);             // mb_qp_delta 0
        // coded_block_flag of the DC block: unavailable neighbours count as
        // coded for intra macroblocks.
        int inc = (a ? a->dc_coded : 1) + 2 * (b ? b->dc_coded : 1);
        m_mbs[n].dc_coded = !levels.empty();
        decision(m_mbs[n].dc_coded, H264_CTX_CODED_BLOCK_FLAG + inc);
        if (!levels.empty()) {
            residual(levels);
        }
    }

    // P_Skip.
    void skipMb(int n) {
        decision(1, H264_CTX_MB_SKIP_P + skipInc(n));
        m_mbs[n].skip = true;
    }

    // P_L0_16x16 with the given motion-vector difference, no coefficients.
    void interMb(int n, int mvd_x, int mvd_y) {
        decision(0, H264_CTX_MB_SKIP_P + skipInc(n));
        decision(0, H264_CTX_MB_TYPE_P_PREFIX);
        decision(0, H264_CTX_MB_TYPE_P_PREFIX + 1);
        decision(0, H264_CTX_MB_TYPE_P_PREFIX + 2);
        const int mvd[2] = {mvd_x, mvd_y};
        const int offset[2] = {H264_CTX_MVD_X, H264_CTX_MVD_Y};
        for (int c = 0; c < 2; ++c) {
            int sum = absMvd(left(n), c) + absMvd(top(n), c);
            int inc = sum < 3 ? 0 : (sum <= 32 ? 1 : 2);
            uint32_t magnitude = static_cast<uint32_t>(std::abs(mvd[c]));
            decision(magnitude != 0, offset[c] + inc);
            if (magnitude != 0) {
                h264_cabac_encode_mvd_rest(&m_enc, magnitude - 1, m_ctx + offset[c]);
                h264_cabac_encode_bypass(&m_enc, mvd[c] < 0);
            }
            m_mbs[n].mvd[c] = static_cast<int>(magnitude);
        }
        // coded_block_pattern 0: four luma bins, then chroma.
        for (int b8 = 0; b8 < 4; ++b8) {
            decision(0, H264_CTX_CBP_LUMA + cbpLumaInc(n, b8));
        }
        decision(0, H264_CTX_CBP_CHROMA);
    }

    void endOfSlice(bool last) {
        h264_cabac_encode_terminate(&m_enc, last ? 1 : 0);
        if (last) {
            h264_cabac_encoder_finish(&m_enc);
        }
    }

private:
    void decision(int bin, int ctx) { h264_cabac_encode_decision(&m_enc, bin, m_ctx + ctx); }
    const MbState* left(int n) const { return n % kMbWidth ? &m_mbs[n - 1] : nullptr; }
    const MbState* top(int n) const { return n >= kMbWidth ? &m_mbs[n - kMbWidth] : nullptr; }
    int skipInc(int n) const {
        return (left(n) && !left(n)->skip ? 1 : 0) + (top(n) && !top(n)->skip ? 1 : 0);
    }
    static int absMvd(const MbState* m, int c) { return m && !m->skip ? m->mvd[c] : 0; }
    // Every coded pattern here is 0: an available neighbour (skipped or
    // not) gives 1, an unavailable one 0.
    int cbpLumaInc(int n, int b8) const {
        bool a = (b8 & 1) || left(n) != nullptr;
        bool b = (b8 & 2) || top(n) != nullptr;
        return (a ? 1 : 0) + 2 * (b ? 1 : 0);
    }

    // significant_coeff_flag, last_significant_coeff_flag and the levels of
    // a block of category 0 (Intra16x16DCLevel).
    void residual(const std::vector<int>& levels) {
        int last = 15;
        while (levels[static_cast<size_t>(last)] == 0) {
            --last;
        }
        for (int i = 0; i < 15; ++i) {
            bool significant = levels[static_cast<size_t>(i)] != 0;
            decision(significant, H264_CTX_SIGNIFICANT + i);
            if (significant) {
                decision(i == last, H264_CTX_LAST_SIGNIFICANT + i);
                if (i == last) {
                    break;
                }
            }
        }
        int gt1 = 0, eq1 = 0;
        for (int i = last; i >= 0; --i) {
            int level = levels[static_cast<size_t>(i)];
            if (level == 0) {
                continue;
            }
            uint32_t minus1 = static_cast<uint32_t>(std::abs(level) - 1);
            int inc0 = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
            decision(minus1 != 0, H264_CTX_ABS_LEVEL + inc0);
            if (minus1 != 0) {
                h264_cabac_encode_level_rest(&m_enc, minus1 - 1,
                                             m_ctx + H264_CTX_ABS_LEVEL + 5 + std::min(4, gt1));
                gt1++;
            } else {
                eq1++;
            }
            h264_cabac_encode_bypass(&m_enc, level < 0);
        }
    }

    h264_cabac_context m_ctx[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_encoder m_enc;
    std::vector<MbState> m_mbs;
};

void writeIntraPicture(std::vector<uint8_t>* out, int qp, bool residuals, std::mt19937& rng) {
    NalWriter nal;
    bitstream_write_ue(&nal.w, 0);  // first_mb_in_slice
    bitstream_write_ue(&nal.w, 7);  // I
    bitstream_write_ue(&nal.w, 0);
    bitstream_write_bits(&nal.w, 0, 4);  // frame_num
    bitstream_write_ue(&nal.w, 0);       // idr_pic_id
    bitstream_write_bits(&nal.w, 0, 2);  // dec_ref_pic_marking
    bitstream_write_se(&nal.w, qp - 26);
    bitstream_write_ue(&nal.w, 1);  // disable_deblocking_filter_idc
    SliceCoder coder(&nal.w, true, qp, 0);
    for (int n = 0; n < kMbWidth * kMbHeight; ++n) {
        std::vector<int> levels;
        if (residuals && rng() % 3 != 0) {
            levels.assign(16, 0);
            for (int& v : levels) {
                int magnitude =
                    rng() % 4 == 0 ? static_cast<int>(rng() % 40) : static_cast<int>(rng() % 3);
                v = rng() % 2 ? magnitude : -magnitude;
            }
            levels[rng() % 16] = 1 + static_cast<int>(rng() % 20);
        }
        coder.intraMb(n, levels);
        coder.endOfSlice(n + 1 == kMbWidth * kMbHeight);
    }
    nal.finish(0x65, true, out);
}

void writeInterPicture(std::vector<uint8_t>* out, int frame_num, int qp, int idc,
                       std::mt19937& rng) {
    NalWriter nal;
    bitstream_write_ue(&nal.w, 0);
    bitstream_write_ue(&nal.w, 5);  // P
    bitstream_write_ue(&nal.w, 0);
    bitstream_write_bits(&nal.w, static_cast<uint32_t>(frame_num), 4);
    bitstream_write_bits(&nal.w, 0, 3);  // no override, no list modification, no MMCO
    bitstream_write_ue(&nal.w, static_cast<uint32_t>(idc));
    bitstream_write_se(&nal.w, qp - 26);
    bitstream_write_ue(&nal.w, 1);
    SliceCoder coder(&nal.w, false, qp, idc);
    for (int n = 0; n < kMbWidth * kMbHeight; ++n) {
        if (rng() % 3 == 0) {
            coder.skipMb(n);
        } else {
            int range = rng() % 4 == 0 ? 200 : 12;
            coder.interMb(n, static_cast<int>(rng() % (2 * range + 1)) - range,
                          static_cast<int>(rng() % (2 * range + 1)) - range);
        }
        coder.endOfSlice(n + 1 == kMbWidth * kMbHeight);
    }
    nal.finish(0x41, true, out);
}

class CabacFfmpegInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("h264_cabac_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    // Decodes the stream; the messages ffmpeg printed (none when clean) and
    // the decoded YUV 4:2:0 frames.
    std::string decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* yuv) {
        std::string in = m_dir + "/stream.264", outName = m_dir + "/out.yuv";
        FILE* f = fopen(in.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f) {
            return "cannot write";
        }
        fwrite(stream.data(), 1, stream.size(), f);
        fclose(f);
        std::string output;
        int status = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel warning -y -err_detect explode -f h264 -i '" +
                in + "' -f rawvideo -pix_fmt yuv420p '" + outName + "' 2>&1",
            &output);
        if (status != 0) {
            output += " (exit " + std::to_string(status) + ")";
        }
        FILE* r = fopen(outName.c_str(), "rb");
        if (r) {
            uint8_t buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof(buffer), r)) > 0) {
                yuv->insert(yuv->end(), buffer, buffer + got);
            }
            fclose(r);
        }
        return output;
    }

    std::string m_dir;
};

constexpr size_t kFrameBytes = kMbWidth * 16 * kMbHeight * 16 * 3 / 2;

TEST_F(CabacFfmpegInterop, GreyPicturesDecodeCleanlyWithEveryInitIdc) {
    std::mt19937 rng(1);
    std::vector<uint8_t> stream;
    writeParameterSets(&stream);
    writeIntraPicture(&stream, 30, false, rng);
    for (int frame = 1; frame <= 6; ++frame) {
        writeInterPicture(&stream, frame, 20 + 4 * frame, (frame - 1) % 3, rng);
    }
    std::vector<uint8_t> yuv;
    EXPECT_EQ(decode(stream, &yuv), "");
    ASSERT_EQ(yuv.size(), 7 * kFrameBytes);
    for (size_t i = 0; i < yuv.size(); ++i) {
        ASSERT_EQ(yuv[i], 128) << "byte " << i;
    }
}

TEST_F(CabacFfmpegInterop, CodedLevelsDecodeCleanlyAtEveryQp) {
    std::mt19937 rng(2);
    std::vector<uint8_t> stream;
    writeParameterSets(&stream);
    const int qps[] = {10, 26, 38, 51};
    for (int qp : qps) {
        writeIntraPicture(&stream, qp, true, rng);
        for (int frame = 1; frame <= 3; ++frame) {
            writeInterPicture(&stream, frame, qp, frame - 1, rng);
        }
    }
    std::vector<uint8_t> yuv;
    EXPECT_EQ(decode(stream, &yuv), "");
    EXPECT_EQ(yuv.size(), 16 * kFrameBytes);
}

}  // namespace
