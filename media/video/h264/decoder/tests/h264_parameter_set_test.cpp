/*
 * Builds sequence and picture parameter sets bit by bit, parses them, and checks which are
 * accepted, which values come out, and how a pool of stored sets replaces its entries. A test
 * changes a few fields of a plain description, a helper writes them in syntax order through Rbsp,
 * and the parser returns a set or null. A parsed set belongs to the test, which frees it or hands
 * it to the fixture's pool. The fixture destroys the pool after each test and compares the number
 * of allocated blocks with the number before, so a set that is lost on either path fails the test.
 */
#include "media/video/h264/decoder/h264_parameter_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/media_common/bitstream.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

// The fields a test varies; the rest are those of a plain Baseline stream.
struct SpsFields {
    uint32_t profile = 66;
    // Eight bits with constraint_set0 at the top: 0x40 is set1, 0x08 set4, 0x04 set5, and the
    // lowest two are the reserved bits.
    uint32_t constraint_bits = 0;  // constraint_set0..5 and reserved_zero_2bits
    // Sizes are in macroblocks less one: (79 + 1) * 16 = 1280 and (44 + 1) * 16 = 720.
    uint32_t width_mbs_minus1 = 79;
    uint32_t height_mbs_minus1 = 44;
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t poc_type = 2;
    // Written only when poc_type is 0, so a case that varies it must change both.
    uint32_t log2_max_poc_lsb_minus4 = 0;
    uint32_t num_ref_frames = 1;
    bool frame_mbs_only = true;
    // Left, right, top, bottom, in the order they are written.
    uint32_t crop[4] = {0, 0, 0, 0};  // coded units (samples / 2)
    // Reaches the bits only with profile 100, like the list flags below.
    bool scaling_matrix = false;
    uint32_t scaling_list_bits = 0;  // 8 flags, first in the top bit
    bool vui = false;
    // Has no effect unless vui is set.
    uint32_t cpb_cnt_minus1 = 0;
    uint32_t sps_id = 0;
};

// Writes a raw payload and reads it back from the same buffer. The reader points into m_bytes, so
// the object must outlive the parse. No emulation prevention bytes are inserted.
class Rbsp {
public:
    Rbsp() : m_bytes(256) { bitstream_writer_init(&m_writer, m_bytes.data(), m_bytes.size()); }
    void u(uint32_t v, int n) { bitstream_write_bits(&m_writer, v, n); }
    void ue(uint32_t v) { bitstream_write_ue(&m_writer, v); }
    void se(int32_t v) { bitstream_write_se(&m_writer, v); }
    // Adds the stop bit and alignment zeros and answers a reader over them.
    bitstream_reader* finish() {
        u(1, 1);
        bitstream_writer_align(&m_writer, 0);
        // Taken after aligning, so the length is whole bytes and includes the stop bit, which
        // marks where the payload's data ends.
        int64_t bits = bitstream_bits_written(&m_writer);
        bitstream_writer_flush(&m_writer);
        bitstream_reader_init(&m_reader, m_bytes.data(), bits);
        return &m_reader;
    }

private:
    std::vector<uint8_t> m_bytes;
    bitstream_writer m_writer{};
    bitstream_reader m_reader{};
};

// Writes the HRD parameters: the count, two scales, then bit rate, buffer size and a flag for
// every buffer.
void write_hrd(Rbsp& b, uint32_t cpb_cnt_minus1) {
    b.ue(cpb_cnt_minus1);
    b.u(4, 4);
    b.u(4, 4);
    // An entry takes 19 + 21 + 1 = 41 bits, so the 33 of the refused case come to 1353 bits, about
    // 170 bytes. The limit of 40 keeps even a wild count within Rbsp's 256 bytes.
    for (uint32_t i = 0; i <= cpb_cnt_minus1 && i < 40; ++i) {
        b.ue(1000);
        b.ue(2000);
        b.u(0, 1);
    }
    // Four lengths of five bits: 0x7FFFF in 20 bits is a zero and 19 ones, which gives 15, 31, 31
    // and 31.
    b.u(0x7FFFF, 20);
}

// Writes the fields in the order of the H.264 syntax, where one missing or extra bit shifts
// everything after it. Returns null when the parser refuses the set; otherwise the caller owns the
// result.
h264_sps* parse_sps(const SpsFields& f) {
    Rbsp b;
    b.u(f.profile, 8);
    b.u(f.constraint_bits, 8);
    b.u(30, 8);
    b.ue(f.sps_id);
    if (f.profile == 100) {
        // 4:2:0 chroma, 8-bit luma, 8-bit chroma, and no transform bypass.
        b.ue(1);
        b.ue(0);
        b.ue(0);
        b.u(0, 1);
        b.u(f.scaling_matrix, 1);
        // Only the eight presence flags are written, never the contents of a list.
        if (f.scaling_matrix) {
            b.u(f.scaling_list_bits, 8);
        }
    }
    b.ue(f.log2_max_frame_num_minus4);
    b.ue(f.poc_type);
    if (f.poc_type == 0) {
        b.ue(f.log2_max_poc_lsb_minus4);
    }
    b.ue(f.num_ref_frames);
    b.u(0, 1);
    b.ue(f.width_mbs_minus1);
    b.ue(f.height_mbs_minus1);
    b.u(f.frame_mbs_only, 1);
    // The macroblock-adaptive flag exists in the syntax only when field coding is possible.
    if (!f.frame_mbs_only) {
        b.u(0, 1);
    }
    b.u(1, 1);
    // The flag follows from the offsets, so a set without cropping carries no offsets at all.
    bool crop = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
    b.u(crop, 1);
    if (crop) {
        for (uint32_t c : f.crop) {
            b.ue(c);
        }
    }
    b.u(f.vui, 1);
    if (f.vui) {
        b.u(1, 1);  // aspect ratio present
        // 255 announces an explicit ratio, and the two 16-bit values after it are its width and
        // height, 4:3.
        b.u(255, 8);
        b.u(4, 16);
        b.u(3, 16);
        b.u(0, 3);  // overscan, signal type, chroma location
        b.u(1, 1);  // timing
        // Ticks of 1001 / 60000 s. A frame lasts two ticks, which makes about 29.97 frames per
        // second.
        b.u(1001, 32);
        b.u(60000, 32);
        b.u(1, 1);
        b.u(1, 1);  // NAL HRD
        write_hrd(b, f.cpb_cnt_minus1);
        b.u(0, 1);  // VCL HRD
        // Present because one of the two HRD flags above is set; without an HRD this bit must not
        // be written.
        b.u(0, 1);  // low delay
        b.u(0, 1);  // pic struct
        b.u(0, 1);  // bitstream restriction
    }
    return h264_parse_sps(b.finish());
}

// The last three fields are written only when high_extension is set.
struct PpsFields {
    uint32_t pps_id = 0;
    uint32_t slice_groups_minus1 = 0;
    bool weighted_pred = false;
    int32_t qp_minus26 = 0;
    int32_t chroma_qp_offset = 0;
    bool high_extension = false;
    bool transform_8x8 = false;
    bool scaling_matrix = false;
    int32_t second_chroma_qp_offset = 0;
};

// The counterpart of parse_sps for picture sets, with the same ownership. The sequence set id is
// fixed at 0, and no such set has to exist for the parse.
h264_pps* parse_pps(const PpsFields& f) {
    Rbsp b;
    b.ue(f.pps_id);
    b.ue(0);
    b.u(0, 2);  // entropy coding mode, pic order present
    b.ue(f.slice_groups_minus1);
    b.ue(0);
    b.ue(0);
    b.u(f.weighted_pred, 1);
    b.u(0, 2);
    b.se(f.qp_minus26);
    b.se(0);
    b.se(f.chroma_qp_offset);
    b.u(1, 1);
    b.u(0, 2);
    // Nothing in the syntax announces the extension. A parser can tell it is there only because
    // data remains before the stop bit, which makes the exact length from finish matter.
    if (f.high_extension) {
        b.u(f.transform_8x8, 1);
        b.u(f.scaling_matrix, 1);
        if (f.scaling_matrix) {
            // Six flags are enough as long as transform_8x8 is off; with it on, the syntax has two
            // more.
            b.u(0, 6);
        }
        b.se(f.second_chroma_qp_offset);
    }
    return h264_parse_pps(b.finish());
}

class H264ParameterSet : public ::testing::Test {
protected:
    void SetUp() override {
        h264_block_allocator_init();
        // Counted after the allocator is ready and before the test allocates, so the check holds
        // whatever earlier tests left in use.
        m_blocks = h264_block_allocator_blocks_in_use();
    }
    void TearDown() override {
        // The pool goes first: sets stored in it are not freed by the tests themselves. What is
        // still in use afterwards is a leak.
        h264_parameter_sets_destroy(&m_sets);
        EXPECT_EQ(h264_block_allocator_blocks_in_use(), m_blocks);
    }
    h264_parameter_sets m_sets{};
    int m_blocks = 0;
};

// Uses the default fields plus a VUI, and so checks the derived size and the values that parse_sps
// writes into the VUI.
TEST_F(H264ParameterSet, ReadsA720pBaselineSequence) {
    SpsFields f;
    f.vui = true;
    h264_sps* sps = parse_sps(f);
    ASSERT_NE(sps, nullptr);
    EXPECT_EQ(sps->profile_idc, 66);
    EXPECT_EQ(16 * (sps->pic_width_in_mbs_minus1 + 1), 1280);
    EXPECT_EQ(16 * (sps->pic_height_in_map_units_minus1 + 1), 720);
    EXPECT_EQ(sps->sar_width, 4u);
    EXPECT_EQ(sps->sar_height, 3u);
    EXPECT_EQ(sps->time_scale, 60000u);
    EXPECT_EQ(sps->marker, H264_SPS_MARKER_ALIVE);
    h264_sps_free(sps);
}

struct SpsCase {
    const char* name;
    SpsFields fields;
    bool accepted;
};

// Changes a copy of the defaults so that a case names just what it varies. The later overload for
// PpsFields can share the name, because the lambda's parameter type selects between them.
SpsFields with(SpsFields f, void (*change)(SpsFields&)) {
    change(f);
    return f;
}

TEST_F(H264ParameterSet, RefusesSequenceFeaturesOutsideTheDecoder) {
    // Limits come in pairs where possible, the last accepted value beside the first refused one,
    // so a limit that is off by one shows up. Widths follow 16 * (n + 1): 3 gives 64 and 256 gives
    // 4112. For the cropped rows, 64 - 2 * (10 + 14) leaves 16.
    const SpsCase cases[] = {
        {"main", with({}, [](SpsFields& f) { f.profile = 77; }), true},
        // Restrictions a stream may announce: frames only, no B slices.
        {"constraint_set4 and 5",
         with({}, [](SpsFields& f) { f.profile = 77, f.constraint_bits = 0x4C; }), true},
        {"reserved bit", with({}, [](SpsFields& f) { f.constraint_bits = 0x41; }), false},
        {"extended", with({}, [](SpsFields& f) { f.profile = 88; }), true},
        {"high", with({}, [](SpsFields& f) { f.profile = 100; }), true},
        {"high 10", with({}, [](SpsFields& f) { f.profile = 110; }), false},
        {"profile 244", with({}, [](SpsFields& f) { f.profile = 244; }), false},
        {"scaling matrix, no lists",
         with({}, [](SpsFields& f) { f.profile = 100, f.scaling_matrix = true; }), true},
        {"scaling list",
         with({},
              [](SpsFields& f) {
                  // 0x10 sets the fourth of the eight flags, counted from the top bit.
                  f.profile = 100, f.scaling_matrix = true, f.scaling_list_bits = 0x10;
              }),
         false},
        {"width 48", with({}, [](SpsFields& f) { f.width_mbs_minus1 = 2; }), false},
        {"width 64", with({}, [](SpsFields& f) { f.width_mbs_minus1 = 3; }), true},
        {"width 4096", with({}, [](SpsFields& f) { f.width_mbs_minus1 = 255; }), true},
        {"width 4112", with({}, [](SpsFields& f) { f.width_mbs_minus1 = 256; }), false},
        {"height 48", with({}, [](SpsFields& f) { f.height_mbs_minus1 = 2; }), false},
        {"height 4112", with({}, [](SpsFields& f) { f.height_mbs_minus1 = 256; }), false},
        {"fields", with({}, [](SpsFields& f) { f.frame_mbs_only = false; }), false},
        // 64 samples wide: a crop of 48 leaves 16, one of 46 leaves 18.
        {"crop leaving 16", with({}, [](SpsFields& f) { f.width_mbs_minus1 = 3, f.crop[1] = 24; }),
         false},
        {"crop leaving 18", with({}, [](SpsFields& f) { f.width_mbs_minus1 = 3, f.crop[1] = 23; }),
         true},
        {"crop leaving 16 rows",
         with({}, [](SpsFields& f) { f.height_mbs_minus1 = 3, f.crop[2] = 10, f.crop[3] = 14; }),
         false},
        {"frame_num 16 bits", with({}, [](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }),
         true},
        {"frame_num 17 bits", with({}, [](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; }),
         false},
        {"poc lsb 17 bits",
         with({}, [](SpsFields& f) { f.poc_type = 0, f.log2_max_poc_lsb_minus4 = 13; }), false},
        {"poc lsb 16 bits",
         with({}, [](SpsFields& f) { f.poc_type = 0, f.log2_max_poc_lsb_minus4 = 12; }), true},
        {"16 references", with({}, [](SpsFields& f) { f.num_ref_frames = 16; }), true},
        {"17 references", with({}, [](SpsFields& f) { f.num_ref_frames = 17; }), false},
        {"32 cpbs", with({}, [](SpsFields& f) { f.vui = true, f.cpb_cnt_minus1 = 31; }), true},
        {"33 cpbs", with({}, [](SpsFields& f) { f.vui = true, f.cpb_cnt_minus1 = 32; }), false},
    };
    for (const SpsCase& c : cases) {
        h264_sps* sps = parse_sps(c.fields);
        // The case name is printed because all cases share this one line.
        EXPECT_EQ(sps != nullptr, c.accepted) << c.name;
        h264_sps_free(sps);
    }
}

TEST_F(H264ParameterSet, KeepsTheSixConstraintFlags) {
    SpsFields f;
    f.profile = 77;
    // In binary 0100 1100. The upper four bits become constraint_flags, 0x4, and the next two
    // become constraint_set45_flags, 0x3.
    f.constraint_bits = 0x4C;  // set1, set4, set5
    h264_sps* sps = parse_sps(f);
    ASSERT_NE(sps, nullptr);
    EXPECT_EQ(sps->constraint_flags, 0x4);
    EXPECT_EQ(sps->constraint_set45_flags, 0x3);
    h264_sps_free(sps);
}

// Even when a set is refused its id can be read, which tells a caller which stored set it was
// meant to replace.
TEST_F(H264ParameterSet, PeeksTheIdARefusedSetWouldReplace) {
    Rbsp high10;  // profile 110 is refused
    // The id comes right after profile, constraints and level, so nothing more is needed to peek
    // it.
    high10.u(110, 8), high10.u(0, 8), high10.u(30, 8), high10.ue(7);
    bitstream_reader* r = high10.finish();
    EXPECT_EQ(h264_sps_peek_id(r), 7);
    EXPECT_EQ(h264_parse_sps(r), nullptr);
    Rbsp pps;
    pps.ue(200), pps.ue(3);
    EXPECT_EQ(h264_pps_peek_id(pps.finish()), 200);
    Rbsp cut;  // the bits end before the id
    // Only 16 bits come before the stop bit. The stop bit and its padding fill the place of the
    // level byte, and nothing is left for the id, so the answer is -1.
    cut.u(66, 8), cut.u(0, 8);
    EXPECT_EQ(h264_sps_peek_id(cut.finish()), -1);
}

TEST_F(H264ParameterSet, RemovesTheStoredSetOfAnId) {
    for (uint32_t id : {3u, 4u}) {
        PpsFields f;
        f.pps_id = id;
        // The pool takes over the parsed set; the last argument is the time of use, which decides
        // later what is evicted.
        h264_parameter_sets_store_pps_at(&m_sets, parse_pps(f), 100);
    }
    h264_parameter_sets_remove_pps(&m_sets, 3);
    h264_parameter_sets_remove_pps(&m_sets, 9);  // none: nothing happens
    EXPECT_EQ(h264_parameter_sets_find_pps_at(&m_sets, 3, 101), nullptr);
    EXPECT_NE(h264_parameter_sets_find_pps_at(&m_sets, 4, 101), nullptr);
    SpsFields f;
    f.sps_id = 5;
    h264_parameter_sets_store_sps_at(&m_sets, parse_sps(f), 100);
    // Removing must also free the set, or the block count in TearDown would not come back to its
    // start.
    h264_parameter_sets_remove_sps(&m_sets, 5);
    EXPECT_EQ(h264_parameter_sets_find_sps_at(&m_sets, 5, 101), nullptr);
}

TEST_F(H264ParameterSet, KeepsCropInLumaSamples) {
    SpsFields f;
    // Coded units are two luma samples in 4:2:0, so 7 becomes 14 and 4 becomes 8.
    f.crop[1] = 7;
    f.crop[3] = 4;
    h264_sps* sps = parse_sps(f);
    ASSERT_NE(sps, nullptr);
    EXPECT_EQ(sps->crop_right, 14);
    EXPECT_EQ(sps->crop_bottom, 8);
    EXPECT_EQ(sps->frame_cropping_flag, 1);
    h264_sps_free(sps);
}

struct PpsCase {
    const char* name;
    PpsFields fields;
    bool accepted;
};

PpsFields with(PpsFields f, void (*change)(PpsFields&)) {
    change(f);
    return f;
}

TEST_F(H264ParameterSet, RefusesPictureFeaturesOutsideTheDecoder) {
    // QP is stored less 26, so 25 means 51, the highest allowed, and 26 means 52. Chroma offsets
    // may run from -12 to 12.
    const PpsCase cases[] = {
        {"plain", {}, true},
        {"weighted prediction", with({}, [](PpsFields& f) { f.weighted_pred = true; }), false},
        {"chroma offset 12", with({}, [](PpsFields& f) { f.chroma_qp_offset = 12; }), true},
        {"chroma offset 13", with({}, [](PpsFields& f) { f.chroma_qp_offset = 13; }), false},
        {"chroma offset -13", with({}, [](PpsFields& f) { f.chroma_qp_offset = -13; }), false},
        {"qp 51", with({}, [](PpsFields& f) { f.qp_minus26 = 25; }), true},
        {"qp 52", with({}, [](PpsFields& f) { f.qp_minus26 = 26; }), false},
        {"slice groups", with({}, [](PpsFields& f) { f.slice_groups_minus1 = 1; }), false},
        {"high extension", with({}, [](PpsFields& f) { f.high_extension = true; }), true},
        {"transform 8x8",
         with({}, [](PpsFields& f) { f.high_extension = true, f.transform_8x8 = true; }), true},
        {"scaling matrix",
         with({}, [](PpsFields& f) { f.high_extension = true, f.scaling_matrix = true; }), false},
        {"pps id 255", with({}, [](PpsFields& f) { f.pps_id = 255; }), true},
        {"pps id 256", with({}, [](PpsFields& f) { f.pps_id = 256; }), false},
    };
    for (const PpsCase& c : cases) {
        h264_pps* pps = parse_pps(c.fields);
        EXPECT_EQ(pps != nullptr, c.accepted) << c.name;
        h264_pps_free(pps);
    }
}

TEST_F(H264ParameterSet, ReadsTheSecondChromaOffsetOnlyFromTheExtension) {
    PpsFields f;
    f.chroma_qp_offset = -3;
    // Without the extension the second chroma offset takes the value of the first, so -3 is
    // expected in both.
    h264_pps* plain = parse_pps(f);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->second_chroma_qp_index_offset, -3);
    f.high_extension = true;
    f.second_chroma_qp_offset = 5;
    h264_pps* high = parse_pps(f);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->second_chroma_qp_index_offset, 5);
    // The two sets were written alike up to the extension, so the comparison has to take its
    // values into account.
    EXPECT_FALSE(h264_pps_equal(plain, high));
    EXPECT_FALSE(h264_pps_equal(plain, nullptr));
    h264_pps_free(plain);
    h264_pps_free(high);
}

h264_pps* pps_with_id(uint32_t id) {
    PpsFields f;
    f.pps_id = id;
    return parse_pps(f);
}

// Times rise with the id, so id 0 starts as the oldest and would be the one evicted if looking it
// up did not count as use.
TEST_F(H264ParameterSet, The33rdPictureSetEvictsTheLeastRecentlyUsed) {
    for (uint32_t id = 0; id < MAX_PPS; ++id) {
        h264_parameter_sets_store_pps_at(&m_sets, pps_with_id(id), 1000 + id);
    }
    // Looking id 0 up refreshes it; id 1 is now the oldest.
    ASSERT_NE(h264_parameter_sets_find_pps_at(&m_sets, 0, 2000), nullptr);
    // The pool is full and id 40 is new, so one stored set has to make room. Ids 0 and 2 are
    // looked up below to show that just one went.
    h264_parameter_sets_store_pps_at(&m_sets, pps_with_id(40), 2001);
    EXPECT_EQ(h264_parameter_sets_find_pps_at(&m_sets, 1, 2002), nullptr);
    EXPECT_NE(h264_parameter_sets_find_pps_at(&m_sets, 0, 2002), nullptr);
    EXPECT_NE(h264_parameter_sets_find_pps_at(&m_sets, 40, 2002), nullptr);
    EXPECT_NE(h264_parameter_sets_find_pps_at(&m_sets, 2, 2002), nullptr);
}

TEST_F(H264ParameterSet, StoringAKnownIdReplacesItInPlace) {
    for (uint32_t id = 0; id < MAX_PPS; ++id) {
        // Times fall with the id here, from 1000 for id 0 to 969 for id 31, so the set about to be
        // replaced is also the oldest.
        h264_parameter_sets_store_pps_at(&m_sets, pps_with_id(id), 1000 - id);
    }
    PpsFields f;
    f.pps_id = 31;
    f.chroma_qp_offset = 4;
    h264_parameter_sets_store_pps_at(&m_sets, parse_pps(f), 5000);
    // The pool still owns what it returns, so found is not freed here.
    h264_pps* found = h264_parameter_sets_find_pps_at(&m_sets, 31, 5001);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->chroma_qp_index_offset, 4);
    // The ids filled the slots in order, so id 31 sat in slot 31 and its replacement must be there
    // too.
    EXPECT_EQ(m_sets.pps[31], found);
    // The oldest (id 31 before the replacement) was refreshed: id 30 goes next.
    h264_parameter_sets_store_pps_at(&m_sets, pps_with_id(99), 5002);
    // Id 30 was stored at 970, the lowest time left once id 31 moved to 5000.
    EXPECT_EQ(h264_parameter_sets_find_pps_at(&m_sets, 30, 5003), nullptr);
}

TEST_F(H264ParameterSet, SequencePoolEvictsOnEqualAgesTheLowestSlot) {
    for (uint32_t id = 0; id < MAX_SPS; ++id) {
        SpsFields f;
        h264_sps* sps = parse_sps(f);
        ASSERT_NE(sps, nullptr);
        // The id is written into the parsed set directly. Without it every set would carry id 0,
        // and each store would replace the one before instead of filling the pool.
        sps->sps_id = id;
        h264_parameter_sets_store_sps_at(&m_sets, sps, 100);
    }
    h264_sps* extra = parse_sps(SpsFields{});
    ASSERT_NE(extra, nullptr);
    extra->sps_id = 77;
    // All stored sets have time 100, so age cannot decide and the lowest slot, the one holding id
    // 0, is given up.
    h264_parameter_sets_store_sps_at(&m_sets, extra, 100);
    EXPECT_EQ(m_sets.sps[0], extra);
    EXPECT_EQ(h264_parameter_sets_find_sps_at(&m_sets, 0, 101), nullptr);
}

}  // namespace
