/*
 * Drives the decoder with RTP packets and byte streams and checks what it reports: the records
 * given to the output callback and its counters. The fixture creates a decoder for each test,
 * feeds packets through send and gathers records through collect. Input is either built by hand
 * from kSps, kPps and the SEI and type-30 builders, or encoded by makeX264Stream. Tests that need
 * other parameters destroy the fixture's decoder and put a new one in m_decoder, which TearDown
 * destroys before it compares the block count.
 */
#include "media/video/h264/decoder/h264_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/tests/h264_decoder_test_support.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

using H264DecoderTest::Bytes;

// A Baseline SPS (176x144) and PPS as they appear on the wire.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x0B, 0x13, 0x90};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

class H264Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        h264_block_allocator_init();
        // Taken before the decoder exists, so that TearDown can check that destroying it gave back
        // every block. The count there must come after the destroy.
        m_blocks = h264_block_allocator_blocks_in_use();
        h264_decoder_params params{};
        params.output = collect;
        params.output_user = this;
        params.codec_name = "h264";
        params.stream_name = "test";
        m_decoder = h264_decoder_create(&params);
        ASSERT_NE(m_decoder, nullptr);
    }
    // The callback has no object of its own; the fixture arrives through output_user. Records are
    // copied because the tests read them after the decode call has returned.
    static void collect(void* user, const h264_decoder_output* out) {
        static_cast<H264Decoder*>(user)->m_records.push_back(*out);
    }
    void TearDown() override {
        h264_decoder_destroy(m_decoder);
        EXPECT_EQ(h264_block_allocator_blocks_in_use(), m_blocks);
    }

    // The defaults keep a test's packets in one stream at one time, so most callers vary only the
    // sequence number. The packet is released here once the decoder has seen it.
    void send(const Bytes& payload, uint16_t sequence, uint64_t time = 1000,
              uint32_t ssrc = 0x1234) {
        rtp_packet* p = rtp_packet_create(nullptr, 96, false, sequence, 0, ssrc, payload.data(),
                                          payload.size());
        ASSERT_NE(p, nullptr);
        // The time jumps in the tests reach the decoder through the arrival time.
        p->arrival_time = time;
        h264_decoder_input input{};
        input.packet = p;
        h264_decoder_decode(m_decoder, &input);
        rtp_packet_release(p);
    }
    // Statuses of the records without a picture since the last call (0 for
    // progress records).
    std::vector<uint32_t> statuses() {
        std::vector<uint32_t> s;
        for (const h264_decoder_output& r : m_records) {
            if (r.no_picture) {
                s.push_back(r.status);
            }
        }
        // This drops the picture records as well, so a test that wants them has to read m_records
        // before it calls statuses().
        m_records.clear();
        return s;
    }

    h264_decoder* m_decoder = nullptr;
    std::vector<h264_decoder_output> m_records;
    int m_blocks = 0;
};

TEST_F(H264Decoder, TheFirstPacketStartsTheStreamOutOfSync) {
    send(kSps, 10);
    // One packet gives two records here: the loss of sync and then its own progress record. The
    // next packet in sequence gives the progress record alone.
    EXPECT_EQ(statuses(), (std::vector<uint32_t>{H264_DEC_OUT_OF_SYNC, 0}));
    send(kPps, 11);
    EXPECT_EQ(statuses(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).sps_stored, 1u);
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).pps_stored, 1u);
}

TEST_F(H264Decoder, ResetsOnLargeGapsTimeJumpsAndNewSsrcs) {
    struct Case {
        const char* name;
        uint16_t sequence;
        uint64_t time;
        uint32_t ssrc;
        bool reset;
        uint32_t lost;
    };
    // Each case follows a run that ends at sequence 100, time 1000 and SSRC 0x1234. Sequence 229
    // leaves 101 to 228 missing, and these 128 packets are counted as lost. Sequence 230 leaves
    // 129 missing, which resets the decoder and leaves the lost count at 0. In the same way 270000
    // ticks forward are accepted and one more resets, while a step back to time 1 does not.
    const Case cases[] = {
        {"gap 128", 100 + 129, 1000, 0x1234, false, 128},
        {"gap 129", 100 + 130, 1000, 0x1234, true, 0},
        {"270000 ticks", 101, 1000 + 270000, 0x1234, false, 0},
        {"270001 ticks", 101, 1000 + 270001, 0x1234, true, 0},
        {"270001 ticks back", 101, 1000 - 999, 0x1234, false, 0},
        {"other SSRC", 101, 1000, 0x9999, true, 0},
    };
    for (const Case& c : cases) {
        // Counters add up over a decoder's life, so every case starts with a new one. It has no
        // output callback, as only the counters are checked.
        h264_decoder_destroy(m_decoder);
        h264_decoder_params params{};
        params.codec_name = "h264";
        m_decoder = h264_decoder_create(&params);
        // The first packet resets (new SSRC); the run starts after it.
        send(kSps, 99);
        send(kSps, 100);
        // Read just before the case's packet, so the difference below holds only what that packet
        // caused.
        uint32_t resets = h264_decoder_get_counters(m_decoder).resets;
        send(kPps, c.sequence, c.time, c.ssrc);
        h264_decoder_counters counters = h264_decoder_get_counters(m_decoder);
        EXPECT_EQ(counters.resets - resets, c.reset ? 1u : 0u) << c.name;
        EXPECT_EQ(counters.lost_packets, c.lost) << c.name;
    }
}

TEST_F(H264Decoder, KeepsTheUnitsOfAnStapABeforeAnOverrun) {
    send(kSps, 1);
    statuses();
    // 0x78 is the header of a STAP-A (type 24). Each unit in it follows a 16-bit big-endian size.
    Bytes stap{0x78, 0, uint8_t(kSps.size())};
    stap.insert(stap.end(), kSps.begin(), kSps.end());
    stap.insert(stap.end(), {0, 1, 0x09, 0, 0});  // a 1-byte unit is skipped
    stap.push_back(0);
    stap.push_back(uint8_t(kPps.size()));
    stap.insert(stap.end(), kPps.begin(), kPps.end());
    stap.insert(stap.end(), {0, 40, 0x68, 1, 2});  // runs past the end
    send(stap, 2);
    // The last size claims 40 bytes where 3 are left. That gives the overrun status, but the
    // picture set in front of it has been stored, and the packet still ends with its progress
    // record.
    EXPECT_EQ(statuses(), (std::vector<uint32_t>{H264_DEC_STAP_A_OVERRUN, 0}));
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).pps_stored, 1u);
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).sps_stored, 1u);  // a repeat
}

TEST_F(H264Decoder, TreatsTheRestOfAnStapAAsTheFuAInsideIt) {
    send(kSps, 1);
    statuses();
    // STAP-A: the SPS, then the size field of the PPS and an FU-A start
    // fragment of it; the end fragment follows in the next packet.
    Bytes stap{0x78, 0, uint8_t(kSps.size())};
    stap.insert(stap.end(), kSps.begin(), kSps.end());
    // 0x7C is an FU-A indicator (type 28) and 0x88 its header: the start bit 0x80 with unit type
    // 8. These two bytes stand in place of the set's own header 0x68, so the fragment goes on from
    // the second byte of kPps.
    stap.insert(stap.end(), {0, uint8_t(kPps.size()), 0x7C, 0x88});
    stap.insert(stap.end(), kPps.begin() + 1, kPps.begin() + 3);
    send(stap, 2);
    // Nothing is stored until the end fragment completes the unit.
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).pps_stored, 0u);
    // 0x48 is the end bit 0x40 with type 8. The remaining byte of kPps completes 68 CE 3C 80.
    Bytes end{0x7C, 0x48};
    end.insert(end.end(), kPps.begin() + 3, kPps.end());
    send(end, 3);
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).pps_stored, 1u);
    EXPECT_TRUE(statuses().empty());  // FU-A packets give no progress record
}

TEST_F(H264Decoder, ReportsUnknownPayloadTypes) {
    send(kSps, 1);
    statuses();
    uint16_t sequence = 2;
    // Types 24, 28 and 30 are left out because other tests here send them as STAP-A, FU-A and
    // type-30 units. Each type listed gives the unknown-type status and then the usual progress
    // record.
    for (uint8_t type : {25, 26, 27, 29, 31}) {
        send({uint8_t(0x60 | type), 1, 2, 3}, sequence++);
        EXPECT_EQ(statuses(), (std::vector<uint32_t>{H264_DEC_UNKNOWN_TYPE, 0})) << int(type);
    }
    send({0x7C}, sequence++);  // a 1-byte payload is ignored
    EXPECT_TRUE(statuses().empty());
}

TEST_F(H264Decoder, ReadsEverySliceOfAnX264StreamOverRtpAndAsAByteStream) {
    Bytes stream = H264DecoderTest::makeX264Stream(
        "642x362", 5, "-profile:v baseline -x264-params slices=4:ref=3:partitions=all");
    ASSERT_FALSE(stream.empty());
    h264_decoder_input input{};
    input.data = stream.data();
    input.length = stream.size();
    h264_decoder_decode(m_decoder, &input);
    EXPECT_TRUE(statuses().empty());
    // Five pictures of four slices each. The same stream sent again as packets below brings the
    // count to 40.
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).slices, 20u);

    uint16_t sequence = 7;
    for (const Bytes& payload :
         H264DecoderTest::packetise(H264DecoderTest::splitUnits(stream), 600)) {
        send(payload, sequence++);
    }
    std::vector<uint32_t> s = statuses();
    ASSERT_FALSE(s.empty());
    // The move from byte stream to packets counts as a loss of sync once; after that every record
    // without a picture has to be plain progress.
    EXPECT_EQ(s[0], uint32_t(H264_DEC_OUT_OF_SYNC));
    EXPECT_EQ(std::vector<uint32_t>(s.begin() + 1, s.end()),
              std::vector<uint32_t>(s.size() - 1, 0));
    // The reset dropped the parameter sets; the stream sends them again.
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).slices, 40u);
}

TEST_F(H264Decoder, RefusesBSlicesWithAStatusAndDecodesTheOtherPictures) {
    // I P B P B P B P in decoding order; the B pictures are non-reference.
    Bytes stream = H264DecoderTest::makeX264Stream(
        "176x144", 8,
        "-bf 1 -profile:v main -x264-params ref=1:weightp=0:weightb=0:b-adapt=0");
    ASSERT_FALSE(stream.empty());
    h264_decoder_input input{};
    input.data = stream.data();
    input.length = stream.size();
    h264_decoder_decode(m_decoder, &input);
    std::vector<uint32_t> pictures;
    for (const h264_decoder_output& r : m_records) {
        if (!r.no_picture) {
            pictures.push_back(r.status);
        }
    }
    // Eight pictures are one I, four P and three B. The five others decode with status 0 because
    // none of them predicts from a B picture, and each refused B slice leaves one record without a
    // picture. The pictures are gathered first since statuses() empties the records.
    EXPECT_EQ(pictures, std::vector<uint32_t>(5, 0));
    EXPECT_EQ(statuses(), std::vector<uint32_t>(3, H264_DEC_UNSUPPORTED_SLICE_TYPE));
}

TEST_F(H264Decoder, RefusesAnIPcmMacroblockAndConcealsThePicture) {
    // An IDR slice for kSps/kPps: I slice, deblocking off, a first
    // macroblock of type I_PCM (25) with its 384 samples.
    Bytes stream = {0, 0, 0, 1};
    stream.insert(stream.end(), kSps.begin(), kSps.end());
    stream.insert(stream.end(), {0, 0, 0, 1});
    stream.insert(stream.end(), kPps.begin(), kPps.end());
    // The slice header ends with the 9-bit code 000011010 for macroblock type 25, and three zero
    // bits fill its last byte, because I_PCM samples start on a byte boundary.
    stream.insert(stream.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84, 0xA0, 0xD0});
    // 256 luma and two times 64 chroma samples, all mid-grey, followed by the byte with the stop
    // bit.
    stream.insert(stream.end(), 384, 0x80);
    stream.push_back(0x80);
    h264_decoder_input input{};
    input.data = stream.data();
    input.length = stream.size();
    h264_decoder_decode(m_decoder, &input);
    // The refusal still yields exactly one record, and that record carries a picture along with
    // the status.
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_FALSE(m_records[0].no_picture);
    EXPECT_EQ(m_records[0].status, uint32_t(H264_DEC_UNSUPPORTED_IPCM));
}

TEST_F(H264Decoder, AChangedParameterSetEndsThePictureInProgress) {
    Bytes stream = H264DecoderTest::makeX264Stream(
        "176x144", 3, "-profile:v baseline -x264-params slices=4:ref=1");
    ASSERT_FALSE(stream.empty());
    // Another sequence under the same id after the second slice of picture 1.
    Bytes changed;
    int slices = 0;
    for (const Bytes& unit : H264DecoderTest::splitUnits(stream)) {
        changed.insert(changed.end(), {0, 0, 0, 1});
        changed.insert(changed.end(), unit.begin(), unit.end());
        int type = unit[0] & 0x1F;
        // With four slices to a picture, slices 1 to 4 belong to picture 0, so the sixth is the
        // second slice of picture 1.
        if ((type == 1 || type == 5) && ++slices == 6) {
            changed.insert(changed.end(), {0, 0, 0, 1});
            changed.insert(changed.end(), kSps.begin(), kSps.end());
        }
    }
    h264_decoder_input input{};
    input.data = changed.data();
    input.length = changed.size();
    h264_decoder_decode(m_decoder, &input);
    std::vector<uint32_t> pictures;
    for (const h264_decoder_output& r : m_records) {
        if (!r.no_picture) {
            pictures.push_back(r.status);
        }
    }
    // Only the first two pictures are checked: the one finished before the new set and the one it
    // cut short. What the following slices give is left open.
    ASSERT_GE(pictures.size(), 2u);
    EXPECT_EQ(pictures[0], 0u);
    EXPECT_EQ(pictures[1], uint32_t(H264_DEC_PARAMETER_SET_MID_FRAME));
}

// A second stream under the same parameter-set ids whose sequence or
// picture set is refused: its pictures are never decoded with the first
// stream's sets (which would give wrong pictures, or none, without a
// status); each of its slices reports "bad pps" and no picture comes.
struct RefusedSetCase {
    const char* name;
    int refused_type;  // NAL unit type of the refused set
};

class H264DecoderRefusedSets : public H264Decoder,
                               public ::testing::WithParamInterface<RefusedSetCase> {};

TEST_P(H264DecoderRefusedSets, ARefusedSetRetiresTheOneOfItsId) {
    const std::string arguments = "-profile:v baseline -x264-params ref=1";
    Bytes first = H264DecoderTest::makeX264Stream("176x144", 3, arguments);
    // The second stream has another picture size, so decoding it with the first stream's sequence
    // set could not go unnoticed.
    Bytes second = H264DecoderTest::makeX264Stream("352x288", 3, arguments);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    Bytes stream = first;
    int slices = 0;
    // The unit is taken by value because the refused set is altered or replaced before it is
    // appended.
    for (Bytes unit : H264DecoderTest::splitUnits(second)) {
        int type = unit[0] & 0x1F;
        if (type == GetParam().refused_type && type == 7) {
            unit[2] |= 0x01;  // reserved_zero_2bits
        } else if (type == GetParam().refused_type) {
            unit = {0x68, 0xCF, 0x3C, 0x80};  // id 0 with weighted prediction
        }
        // Counts the second stream's slices only, one for each unit of type 1 or 5; every one of
        // them must come back as a bad picture set.
        slices += type == 1 || type == 5;
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    h264_decoder_input input{stream.data(), stream.size(), nullptr};
    h264_decoder_decode(m_decoder, &input);
    std::vector<uint32_t> pictures;
    for (const h264_decoder_output& r : m_records) {
        if (!r.no_picture) {
            pictures.push_back(r.status);
        }
    }
    EXPECT_EQ(pictures, std::vector<uint32_t>(3, 0));  // the first stream's
    // With the sequence set refused, the second stream's picture set still names it, and
    // h264_parse_slice_header answers the same status for a missing sequence set as for a missing
    // picture set.
    EXPECT_EQ(statuses(), std::vector<uint32_t>(size_t(slices), H264_DEC_BAD_PPS));
}

const RefusedSetCase kRefusedSetCases[] = {
    {"Sequence", 7},
    {"Picture", 8},
};

INSTANTIATE_TEST_SUITE_P(Sets, H264DecoderRefusedSets, ::testing::ValuesIn(kRefusedSetCases),
                         [](const ::testing::TestParamInfo<RefusedSetCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest takes
                             // only letters, digits and underscores; case names must therefore
                             // have no spaces.
                             return std::string(info.param.name);
                         });

// Sets gaps_in_frame_num_value_allowed_flag in a Baseline SPS unit whose
// picture order count type is 0 or 2 (no emulation prevention before it).
void allowFrameNumGaps(Bytes* sps) {
    size_t bit = 32;  // after the unit header, profile, constraints and level
    // Steps over one ue(v) code: its leading zeros, the 1 bit and as many bits again. For 00101
    // the loop stops after 2 zeros and the last step adds 3, which makes 5 bits.
    auto skipUe = [&] {
        int zeros = 0;
        while (((*sps)[bit / 8] >> (7 - bit % 8) & 1) == 0) {
            ++zeros;
            ++bit;
        }
        bit += size_t(zeros) + 1;
    };
    skipUe();  // seq_parameter_set_id
    skipUe();  // log2_max_frame_num_minus4
    size_t poc_type_at = bit;
    skipUe();
    // A code one bit long is the value 0, and only that type has the extra length field. Type 2 is
    // the 3-bit code 011 and goes straight on to the reference count.
    if (bit - poc_type_at == 1) {
        skipUe();  // type 0: log2_max_pic_order_cnt_lsb_minus4
    }
    skipUe();  // num_ref_frames
    (*sps)[bit / 8] = uint8_t((*sps)[bit / 8] | (0x80 >> (bit % 8)));
}

// Losses inside an RTP stream of six pictures (IDR and five P pictures with
// one reference): what lost packets and lost units give each later picture.
struct LossCase {
    const char* name;
    int slices;
    bool gaps_allowed;
    // Dropped units take no sequence number with them, so the packet numbering stays whole. Only
    // skip_before_picture and skipped leave a hole in it, and a case may use either or both.
    int drop_picture;         // -1: none
    int drop_slice;           // -1: the whole picture
    int skip_before_picture;  // sequence numbers left out before it
    uint16_t skipped;
    std::vector<uint32_t> statuses;  // of the picture records
};

class H264DecoderLosses : public H264Decoder, public ::testing::WithParamInterface<LossCase> {};

TEST_P(H264DecoderLosses, PicturesAfterALossCarryTheirStatus) {
    const LossCase& c = GetParam();
    Bytes stream = H264DecoderTest::makeX264Stream(
        "176x144", 6,
        "-profile:v baseline -g 100 -x264-params ref=1:slices=" + std::to_string(c.slices));
    ASSERT_FALSE(stream.empty());
    uint16_t sequence = 100;
    int picture = -1;
    int slice = 0;
    for (Bytes unit : H264DecoderTest::splitUnits(stream)) {
        int type = unit[0] & 0x1F;
        // The flag is patched into the sequence set before it is sent, so the whole stream is
        // decoded under it.
        if (type == 7 && c.gaps_allowed) {
            allowFrameNumGaps(&unit);
        }
        if ((type == 1 || type == 5) && (unit[1] & 0x80)) {  // first_mb_in_slice 0
            // Counting comes before the drop below, so a picture whose first slice is left out
            // still gets its number.
            ++picture;
            slice = 0;
            if (picture == c.skip_before_picture) {
                sequence = uint16_t(sequence + c.skipped);
            }
        } else if (type == 1 || type == 5) {
            ++slice;
        }
        bool slice_unit = type == 1 || type == 5;
        // The unit is passed over before a sequence number is used up, so the decoder can notice
        // the loss only from the slices themselves.
        if (slice_unit && picture == c.drop_picture && (c.drop_slice < 0 || c.drop_slice == slice)) {
            continue;
        }
        for (const Bytes& payload : H264DecoderTest::packetise({unit}, 1400)) {
            send(payload, sequence++);
        }
    }
    std::vector<uint32_t> got;
    for (const h264_decoder_output& r : m_records) {
        if (!r.no_picture) {
            got.push_back(r.status);
        }
    }
    EXPECT_EQ(got, c.statuses);
}

// Without gaps allowed, a missing picture 2 gives five records, and the next picture, third in the
// list, carries the frame number gap. With gaps allowed the same loss goes unreported, but a
// single missing packet then marks the picture after it. Otherwise eight missing packets pass and
// nine give the dropped-packet status. A lost slice leaves all six records: the picture concerned
// carries the status, which differs between a lost first and a lost last slice, and the later ones
// are back at 0.
const LossCase kLossCases[] = {
    {"NothingLost", 1, false, -1, -1, -1, 0, {0, 0, 0, 0, 0, 0}},
    {"PictureLostNumberingWhole", 1, false, 2, -1, -1, 0, {0, 0, H264_DEC_FRAME_NUM_GAP, 0, 0}},
    {"PictureAndPacketLost", 1, false, 2, -1, 2, 1, {0, 0, H264_DEC_FRAME_NUM_GAP, 0, 0}},
    {"EightPacketsLost", 1, false, -1, -1, 3, 8, {0, 0, 0, 0, 0, 0}},
    {"NinePacketsLost", 1, false, -1, -1, 3, 9, {0, 0, 0, H264_DEC_DROPPED_PACKET, 0, 0}},
    {"GapsAllowedOnePacketLost", 1, true, -1, -1, 3, 1, {0, 0, 0, H264_DEC_DROPPED_PACKET, 0, 0}},
    {"GapsAllowedPictureLostNumberingWhole", 1, true, 2, -1, -1, 0, {0, 0, 0, 0, 0}},
    {"LastSliceLost", 4, false, 2, 3, -1, 0, {0, 0, H264_DEC_WRONG_FRAME, 0, 0, 0}},
    {"FirstSliceLost", 4, false, 2, 0, -1, 0, {0, 0, H264_DEC_BAD_MBA_START, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264DecoderLosses, ::testing::ValuesIn(kLossCases),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.name);
                         });

// An SEI NAL unit around one message, emulation prevention applied.
Bytes seiUnit(uint8_t type, const Bytes& payload) {
    // Type and size are written as single bytes, so the payload must stay below 255 bytes; a
    // larger one would need the continued size form.
    Bytes rbsp{type, uint8_t(payload.size())};
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);
    Bytes unit{0x06};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // After two zero bytes a byte of 0 to 3 gets a 3 in front: 00 00 01 becomes 00 00 03 01.
        // The control messages need this, as their headers hold four zero bytes in a row.
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

// A control message: version 0x12, type, big-endian payload length, four
// header bytes, then the payload.
Bytes controlMessage(uint8_t type, const Bytes& payload, size_t declared) {
    // The length written is the declared one, not the payload's own, so a case can claim more
    // bytes than it sends; 100 is written as 00 64.
    Bytes m{0x12, type, uint8_t(declared >> 8), uint8_t(declared), 0, 0, 0, 0};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

Bytes controlSei(const std::vector<Bytes>& messages) {
    // These bytes must equal h264_control_sei_uuid, otherwise h264_sei_control_messages takes the
    // unit for other user data and hands on nothing.
    Bytes payload{0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                  0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};
    for (const Bytes& m : messages) {
        payload.insert(payload.end(), m.begin(), m.end());
    }
    return seiUnit(5, payload);
}

// Hello ack payload: remote capabilities at message offset 16, reflected at 20.
const Bytes kHelloAck = {0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x10, 0, 0, 0x34, 0x12, 0, 0};

TEST_F(H264Decoder, HandsControlMessagesFromUserDataOn) {
    struct Case {
        const char* name;
        std::vector<Bytes> messages;
        uint32_t remote;
        std::vector<int> forwarded;
    };
    // The capabilities are little-endian: bytes 07 10 read as 0x1007 and 34 12 as 0x1234. Type 2
    // is handled by the decoder and not forwarded, while types 7 and 9 reach the callback. A hello
    // ack of 8 + 12 = 20 bytes changes no counter. In the last case type 11 claims 108 bytes where
    // 12 are left, so the walk ends there, with type 9 already delivered.
    const Case cases[] = {
        {"hello ack and an unknown type",
         {controlMessage(2, kHelloAck, 16), controlMessage(7, {}, 0)},
         0x1007,
         {7}},
        {"hello ack of 20 bytes", {controlMessage(2, Bytes(12, 0x55), 12)}, 0, {}},
        {"second message past the end",
         {controlMessage(9, {1, 2}, 2), controlMessage(11, {1, 2, 3, 4}, 100)},
         0,
         {9}},
    };
    for (const Case& c : cases) {
        h264_decoder_destroy(m_decoder);
        std::vector<int> forwarded;
        h264_decoder_params params{};
        params.codec_name = "h264";
        // The callback is a plain function pointer, so the lambda captures nothing and gets its
        // vector through the user pointer.
        params.control_receive = [](void* user, int type, const uint8_t*, size_t) {
            static_cast<std::vector<int>*>(user)->push_back(type);
        };
        params.control_receive_user = &forwarded;
        m_decoder = h264_decoder_create(&params);
        Bytes stream{0, 0, 0, 1};
        Bytes sei = controlSei(c.messages);
        stream.insert(stream.end(), sei.begin(), sei.end());
        h264_decoder_input input{stream.data(), stream.size(), nullptr};
        h264_decoder_decode(m_decoder, &input);
        h264_decoder_counters counters = h264_decoder_get_counters(m_decoder);
        EXPECT_EQ(counters.remote_capabilities, c.remote) << c.name;
        EXPECT_EQ(counters.reflected_capabilities, c.remote ? 0x1234u : 0u) << c.name;
        EXPECT_EQ(counters.freeze_mode, c.remote ? 2u : 0u) << c.name;
        EXPECT_EQ(forwarded, c.forwarded) << c.name;
    }
}

TEST_F(H264Decoder, KeepsTheRecoveryFrameCount) {
    // recovery_frame_cnt ue(v), exact_match, broken_link, changing_slice_group_idc.
    const std::pair<Bytes, int> cases[] = {{{0x48}, 1}, {{0x24}, 3}, {{0x90}, 0}};
    // The count is the leading ue(v) code of the byte: 0x48 starts with 010, which is 1; 0x24 with
    // 00100, which is 3; 0x90 with a single 1 bit, which is 0. All three go to the same decoder,
    // so each message must replace the count before it.
    for (const auto& c : cases) {
        Bytes stream{0, 0, 1};
        Bytes sei = seiUnit(6, c.first);
        stream.insert(stream.end(), sei.begin(), sei.end());
        h264_decoder_input input{stream.data(), stream.size(), nullptr};
        h264_decoder_decode(m_decoder, &input);
        EXPECT_EQ(h264_decoder_get_counters(m_decoder).recovery_countdown, c.second);
    }
}

// The header of an IDR I slice against kSps/kPps (its data is not decoded).
const Bytes kIdrSlice = {0x65, 0x88, 0x84, 0xF8};

// A type-30 unit: priority id 0, temporal id 0, one contained user-data SEI.
Bytes pacsiUnit(const Bytes& uuid, const Bytes& body) {
    // The size is one byte here as well, so the UUID and body together must stay below 255 bytes.
    Bytes sei{0x06, 5, uint8_t(16 + body.size())};
    sei.insert(sei.end(), uuid.begin(), uuid.end());
    sei.insert(sei.end(), body.begin(), body.end());
    Bytes unit{0x7E, 0x40, 0, 0, 0, 0, uint8_t(sei.size())};
    unit.insert(unit.end(), sei.begin(), sei.end());
    return unit;
}

// The decoder keeps its own copies of these two UUIDs in an unnamed namespace, so they are
// repeated here and must match byte for byte.
const Bytes kInfoUuid = {0x05, 0xFB, 0xC6, 0xB9, 0x5A, 0x80, 0x40, 0xE5,
                         0xA2, 0x2A, 0xAB, 0x40, 0x20, 0x26, 0x7E, 0x26};
const Bytes kLayoutUuid = {0x13, 0x9F, 0xB1, 0xA9, 0x44, 0x6A, 0x4D, 0xEC,
                           0x8C, 0xBF, 0x65, 0xB1, 0xE1, 0x2D, 0x2C, 0xFD};

TEST_F(H264Decoder, ScalableModeReportsCounterGapsAndDropsUnlistedSsrcs) {
    h264_decoder_destroy(m_decoder);
    h264_decoder_params params{};
    params.codec_name = "h264uc";
    params.output = collect;
    params.output_user = this;
    m_decoder = h264_decoder_create(&params);
    // All these packets carry sequence number 0, so the gaps expected below can come only from the
    // counter in the info message.
    auto sendLayer = [&](const Bytes& payload, uint32_t ssrc) {
        rtp_packet* p =
            rtp_packet_create(nullptr, 122, false, 0, 0, ssrc, payload.data(), payload.size());
        p->flags |= RTP_PACKET_STREAM_INDEX;
        h264_decoder_input input{nullptr, 0, p};
        h264_decoder_decode(m_decoder, &input);
        rtp_packet_release(p);
    };
    sendLayer(kSps, 0x10);
    sendLayer(kPps, 0x10);
    statuses();
    const struct {
        uint8_t counter;
        bool gap;
    } steps[] = {{7, true}, {8, false}, {10, true}};
    // The first counter, 7, does not follow the new decoder's starting value, 8 follows 7, and 10
    // leaves out 9.
    for (const auto& step : steps) {
        sendLayer(pacsiUnit(kInfoUuid, {step.counter, 0}), 0x10);
        // Drops the type-30 packet's own records, so that s.front() below belongs to the slice.
        statuses();
        sendLayer(kIdrSlice, 0x10);  // the gap shows with the next packet
        std::vector<uint32_t> s = statuses();
        EXPECT_EQ(s.front(), step.gap ? uint32_t(H264_DEC_FRAME_NUM_GAP) : 0u) << int(step.counter);
    }
    // A counter gap is only reported; all three slices were still taken.
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).slices, 3u);
    // A layout listing priority id 0 only: an SSRC bound to nothing is dropped.
    Bytes layout(9, 0);
    // The first 8 bytes are the bitmap, where bit 0 of byte 0 stands for priority id 0, and the
    // ninth is the flag byte. The 16 zero bytes added below are one full description: priority id
    // 0, no end bit and a zero low byte, so read_layout stores it.
    layout[0] = 0x01;
    Bytes description(16, 0);
    layout.insert(layout.end(), description.begin(), description.end());
    // Sent under SSRC 0x10, which read_layout binds to the entry it has just stored. From here on
    // h264_decode_uc_ssrc_to_layer answers -1 for 0x77, so the next slice is not counted, while
    // the one after it from 0x10 is.
    sendLayer(pacsiUnit(kLayoutUuid, layout), 0x10);
    sendLayer(kIdrSlice, 0x77);
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).slices, 3u);
    sendLayer(kIdrSlice, 0x10);
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).slices, 4u);
    for (const h264_decoder_output& r : m_records) {
        EXPECT_EQ(r.uc, 1);
    }
}

TEST_F(H264Decoder, DumpsParameterSetsWhenConfiguredTo) {
    const struct {
        const char* options;
        bool dumped;
    } cases[] = {{"parameter_sets=1", true},
                 {"fps=30;parameter_sets=1", true},
                 {"xparameter_sets=1", false},
                 {"parameter_sets=0", false}};
    for (const auto& c : cases) {
        // The options are a list separated by semicolons. The key has to match as a whole, so a
        // longer name that merely ends in it switches nothing on.
        h264_decoder_settings settings{};
        settings.has_options = true;
        settings.options = c.options;
        h264_decoder_configure(m_decoder, &settings);
        Bytes stream{0, 0, 1};
        stream.insert(stream.end(), kPps.begin(), kPps.end());
        h264_decoder_input input{stream.data(), stream.size(), nullptr};
        // Output is captured around the decode call only, so text printed while configuring cannot
        // satisfy the search.
        testing::internal::CaptureStdout();
        h264_decoder_decode(m_decoder, &input);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("pps->pps_id=0\n") != std::string::npos, c.dumped) << c.options;
        // The same decoder serves all cases, so the dump is switched off again; otherwise a case
        // that expects no dump could inherit it from the one before.
        settings.options = "parameter_sets=0";
        h264_decoder_configure(m_decoder, &settings);
    }
}

TEST_F(H264Decoder, SkipsDiscardableSlicesWhenConfiguredTo) {
    Bytes stream{0, 0, 1};
    // Each pass leaves a start code at the end of the stream, which serves the next unit and,
    // after the loop, the slice.
    for (const Bytes& unit : {kSps, kPps}) {
        stream.insert(stream.end(), unit.begin(), unit.end());
        stream.insert(stream.end(), {0, 0, 1});
    }
    // A non-reference I slice, frame_num 1 (nal_ref_idc 0).
    const Bytes nonReference = {0x01, 0x88, 0x8F, 0xC0};
    stream.insert(stream.end(), nonReference.begin(), nonReference.end());
    h264_decoder_input input{stream.data(), stream.size(), nullptr};
    h264_decoder_decode(m_decoder, &input);
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).slices, 1u);
    h264_decoder_settings settings{};
    settings.has_skip_discardable = true;
    settings.skip_discardable = true;
    h264_decoder_configure(m_decoder, &settings);
    // The same bytes are decoded a second time. The count staying at 1 shows that the slice was
    // passed over and not counted as a refused one.
    h264_decoder_decode(m_decoder, &input);
    EXPECT_EQ(h264_decoder_get_counters(m_decoder).slices, 1u);
}

// Each name has to yield a table whose create and destroy work as a pair, with the name passed on
// in the parameters. An unknown name gives null instead of a default codec.
TEST(H264DecoderCodec, ServesTheFourCodecNames) {
    for (const char* name : {"h264", "h264hp", "h264uc", "h264_tip"}) {
        const h264_decoder_codec_table* codec = h264_decoder_codec(name);
        ASSERT_NE(codec, nullptr) << name;
        h264_decoder_params params{};
        params.codec_name = name;
        h264_decoder* d = codec->create(&params);
        EXPECT_NE(d, nullptr) << name;
        codec->destroy(d);
    }
    EXPECT_EQ(h264_decoder_codec("vp8"), nullptr);
}

}  // namespace
