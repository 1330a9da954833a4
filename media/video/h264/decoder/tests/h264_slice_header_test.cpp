/*
 * Checks the slice header parser in two ways. Hand-written bit strings, built field by field
 * against one small SPS and PPS, cover the values it takes and the status it answers for the ones
 * it refuses. A real x264 stream then goes through unit splitting, unescaping and parameter-set
 * storage before its slices are parsed, so those steps are checked together. In both ways the SPS
 * and PPS have to be stored first, because a slice header names its PPS and the widths of its
 * fields depend on the SPS.
 */
#include "media/video/h264/decoder/h264_slice_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/media_common/bitstream.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_nal.h"
#include "media/video/h264/decoder/h264_parameter_set.h"
#include "media/video/h264/decoder/tests/h264_decoder_test_support.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// QPs live in 0..51, so a sum wraps modulo 52: 50 + 3 = 53 gives 1, and 1 - 3 = -2 gives 50. The
// last row goes two whole turns below the range: 10 - 104 = -94, plus 104, is 10 again.
TEST(H264SliceQp, WrapsIntoTheQpRange) {
    const int cases[][3] = {{50, 3, 1}, {1, -3, 50}, {26, 0, 26},   {0, -1, 51},
                            {51, 1, 0}, {0, -52, 0}, {10, -104, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(h264_qp_add(c[0], c[1]), c[2]) << c[0] << " + " << c[1];
    }
}

// A Baseline parameter-set pair (id 0, 176x144, frame_num of 4 bits, POC
// type 2) stored in the pools, and slice headers written against it.
class H264SliceHeader : public ::testing::Test {
protected:
    void SetUp() override {
        h264_block_allocator_init();
        // Fields go in the order of the standard's syntax. The sizes are written minus one: 10 and
        // 8 mean 11 x 9 macroblocks, or 176x144.
        Rbsp sps;
        sps.u(66, 8), sps.u(0, 8), sps.u(30, 8), sps.ue(0);
        sps.ue(0), sps.ue(2), sps.ue(1), sps.u(0, 1);
        sps.ue(10), sps.ue(8), sps.u(1, 1), sps.u(1, 1), sps.u(0, 1), sps.u(0, 1);
        h264_parameter_sets_store_sps(&m_sets, h264_parse_sps(sps.finish()));
        Rbsp pps;
        // One active reference by default and an initial QP of 26 (written as 0). The single 1 bit
        // in the next line makes slice headers carry the deblocking fields.
        pps.ue(0), pps.ue(0), pps.u(0, 2), pps.ue(0), pps.ue(0), pps.ue(0), pps.u(0, 3);
        pps.se(0), pps.se(0), pps.se(0), pps.u(1, 1), pps.u(0, 2);
        h264_parameter_sets_store_pps(&m_sets, h264_parse_pps(pps.finish()));
        // A fatal failure here keeps the test body from running without its PPS.
        ASSERT_NE(h264_parameter_sets_find_pps(&m_sets, 0), nullptr);
    }
    void TearDown() override { h264_parameter_sets_destroy(&m_sets); }

    // Writes a bit string and reads it back. The writer and the reader that finish() answers both
    // point into this object, so it must stay alive, and not be copied, until the parse is over.
    class Rbsp {
    public:
        Rbsp() : m_bytes(64) { bitstream_writer_init(&m_w, m_bytes.data(), m_bytes.size()); }
        void u(uint32_t v, int n) { bitstream_write_bits(&m_w, v, n); }
        void ue(uint32_t v) { bitstream_write_ue(&m_w, v); }
        void se(int32_t v) { bitstream_write_se(&m_w, v); }
        bitstream_reader* finish() {
            // The stop bit and the alignment padding are part of the length given to the reader.
            u(1, 1);
            bitstream_writer_align(&m_w, 0);
            int64_t bits = bitstream_bits_written(&m_w);
            bitstream_writer_flush(&m_w);
            bitstream_reader_init(&m_r, m_bytes.data(), bits);
            return &m_r;
        }

    private:
        Bytes m_bytes;
        bitstream_writer m_w{};
        bitstream_reader m_r{};
    };

    h264_parameter_sets m_sets{};
};

struct SliceCase {
    const char* name;
    uint32_t first_mb;
    uint32_t slice_type;
    uint32_t pps_id;
    std::vector<uint32_t> reordering;  // ue values after the flag; empty: flag 0
    // 0 means accepted; only then are the two counts below compared.
    uint32_t status;
    std::vector<uint32_t> marking = {};  // ue values after the adaptive flag; empty: flag 0
    uint32_t changes = 0;                // list modification commands kept
    // The operations row splits into 1 2, 2 0, 3 0 1, 4 2, 5, 6 1 and a closing 0: operation 3
    // takes two operands, 5 takes none, and the end mark is not counted, which leaves 6.
    uint32_t operations = 0;             // memory management operations kept
};

TEST_F(H264SliceHeader, AcceptsWhatTheMacroblockDecodersHandle) {
    // Slice types 5 to 9 mean the same as 0 to 4. The picture has 11 x 9 = 99 macroblocks, so 98
    // is the last valid start and 99 the first refused one.
    const SliceCase cases[] = {
        {"P slice", 0, 5, 0, {}, 0},
        {"I slice", 3, 7, 0, {}, 0},
        {"previous picture first", 0, 0, 0, {0, 0, 3}, 0, {}, 1},
        {"other picture first", 0, 0, 0, {0, 1, 3}, 0, {}, 1},
        {"idc 1", 0, 0, 0, {1, 0, 3}, 0, {}, 1},
        {"long-term picture", 0, 0, 0, {2, 0, 3}, 0, {}, 1},
        {"two commands", 0, 0, 0, {0, 0, 0, 0, 3}, 0, {}, 2},
        // One active reference: at most one command before the end.
        {"three commands", 0, 0, 0, {0, 0, 0, 0, 0, 0, 3}, H264_DEC_UNSUPPORTED_PIC_REORDERING},
        {"idc 4", 0, 0, 0, {4, 0, 3}, H264_DEC_UNSUPPORTED_PIC_REORDERING},
        {"operations 1 to 6", 0, 5, 0, {}, 0, {1, 2, 2, 0, 3, 0, 1, 4, 2, 5, 6, 1, 0}, 0, 6},
        {"operation 7", 0, 5, 0, {}, H264_DEC_UNSUPPORTED_FEATURE, {7, 0}},
        {"B slice", 0, 6, 0, {}, H264_DEC_UNSUPPORTED_SLICE_TYPE},
        {"SP slice", 0, 3, 0, {}, H264_DEC_UNSUPPORTED_SLICE_TYPE},
        {"SI slice", 0, 9, 0, {}, H264_DEC_UNSUPPORTED_SLICE_TYPE},
        {"unknown PPS", 0, 5, 4, {}, H264_DEC_BAD_PPS},
        {"last macroblock", 98, 5, 0, {}, 0},
        {"past the picture", 99, 5, 0, {}, H264_DEC_BAD_MBA_START},
    };
    for (const SliceCase& c : cases) {
        Rbsp s;
        s.ue(c.first_mb), s.ue(c.slice_type), s.ue(c.pps_id);
        // Four bits, as the SPS says; POC type 2 puts no order count after it.
        s.u(9, 4);  // frame_num
        uint32_t type = c.slice_type % 5;
        if (type == 0 || type == 1 || type == 3) {
            s.u(0, 1);  // no override
            s.u(!c.reordering.empty(), 1);
            for (uint32_t v : c.reordering) {
                s.ue(v);
            }
        }
        // Present because the parse below passes a non-zero nal_ref_idc (2). Its unit type 1 is
        // not an IDR, so no idr_pic_id is written and the marking takes this form.
        s.u(!c.marking.empty(), 1);  // adaptive_ref_pic_marking_mode_flag
        for (uint32_t v : c.marking) {
            s.ue(v);
        }
        // 26 from the PPS minus 4 gives the 22 expected below.
        s.se(-4);  // slice_qp_delta
        s.ue(0), s.se(2), s.se(-1);
        h264_slice_header h;
        EXPECT_EQ(h264_parse_slice_header(s.finish(), 1, 2, &m_sets, &h), c.status) << c.name;
        // h starts uninitialised, so its fields are read only after a parse that succeeded.
        if (c.status == 0) {
            EXPECT_EQ(h.list_change_count, c.changes) << c.name;
            EXPECT_EQ(h.marking.adaptive, !c.marking.empty()) << c.name;
            EXPECT_EQ(h.marking.count, c.operations) << c.name;
            EXPECT_EQ(h.frame_num, 9u) << c.name;
            EXPECT_EQ(h.slice_qp, 22) << c.name;
            EXPECT_EQ(h.slice_alpha_c0_offset_div2, 2) << c.name;
            EXPECT_EQ(h.slice_beta_offset_div2, -1) << c.name;
        }
    }
}

// Every slice of an x264 stream (Baseline, four slices, a cropped size) reads
// without a status, and the slices of each picture tile it in order.
TEST(H264SliceHeaderX264, ReadsEverySliceOfAStream) {
    Bytes stream = H264DecoderTest::makeX264Stream(
        "642x362", 6, "-profile:v baseline -x264-params slices=4:ref=3");
    ASSERT_FALSE(stream.empty());
    // The callback is a plain function pointer and cannot capture, so all it needs travels through
    // the user pointer.
    struct Walk {
        h264_nal_buffer nal{};
        h264_parameter_sets sets{};
        std::vector<h264_slice_header> slices;
        std::vector<uint32_t> statuses;
    } walk;
    // No fixture here, so the allocator is set up by the test itself.
    h264_block_allocator_init();
    h264_annexb_split(
        stream.data(), stream.size(),
        [](void* user, const uint8_t* unit, size_t length) {
            auto* w = static_cast<Walk*>(user);
            // A failure returns from the callback only, not from the test.
            ASSERT_TRUE(h264_nal_unescape(&w->nal, unit, length));
            bitstream_reader r;
            // The reader starts after the one-byte unit header, which the next lines take apart:
            // 0x65 gives type 5 and nal_ref_idc 3.
            bitstream_reader_init(&r, w->nal.data + 1, int64_t(w->nal.length - 1) * 8);
            int type = unit[0] & 0x1F;
            if (type == 7) {
                h264_parameter_sets_store_sps(&w->sets, h264_parse_sps(&r));
            } else if (type == 8) {
                h264_parameter_sets_store_pps(&w->sets, h264_parse_pps(&r));
            } else if (type == 1 || type == 5) {
                h264_slice_header h;
                w->statuses.push_back(
                    h264_parse_slice_header(&r, type, unit[0] >> 5, &w->sets, &h));
                w->slices.push_back(h);
            }
        },
        &walk);
    // Six pictures of four slices. This must stop the test on a mismatch, as fixed indexes are
    // used below.
    ASSERT_EQ(walk.slices.size(), 24u);
    EXPECT_EQ(walk.statuses, std::vector<uint32_t>(24, 0));
    const h264_sps* sps = walk.slices[0].sps;
    ASSERT_NE(sps, nullptr);
    // 642 needs 41 macroblocks, 656 samples, so 14 are cropped; 362 needs 23, 368 samples, so 6
    // are.
    EXPECT_EQ(16 * (sps->pic_width_in_mbs_minus1 + 1) - sps->crop_left - sps->crop_right, 642);
    EXPECT_EQ(16 * (sps->pic_height_in_map_units_minus1 + 1) - sps->crop_top - sps->crop_bottom,
              362);
    EXPECT_TRUE(walk.slices[0].idr);
    for (size_t i = 0; i < walk.slices.size(); ++i) {
        const h264_slice_header& h = walk.slices[i];
        // A picture starts at macroblock 0, and exactly every fourth slice may do so.
        EXPECT_EQ(h.first_mb_in_slice == 0, i % 4 == 0) << i;
        if (i % 4) {
            EXPECT_GT(h.first_mb_in_slice, walk.slices[i - 1].first_mb_in_slice) << i;
            EXPECT_EQ(h.frame_num, walk.slices[i - 1].frame_num) << i;
        }
    }
    // Slice 4 opens the second picture, one frame_num after the IDR.
    EXPECT_EQ(walk.slices[4].frame_num, 1u);
    // Freed only after the checks that read the SPS through a slice header.
    h264_parameter_sets_destroy(&walk.sets);
    h264_nal_buffer_free(&walk.nal);
}

}  // namespace
