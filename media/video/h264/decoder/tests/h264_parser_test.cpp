// The motion-hint parser over libx264 streams (CAVLC and CABAC) sent as RTP
// payloads: one map per good frame with the frame's times and flags, none
// for a frame with a missing slice, a restart on a timestamp jump.
#include "media/video/h264/decoder/h264_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"

#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/tests/h264_decoder_test_support.h"
#include "media/video/mhint/mhint.h"

namespace {

using H264DecoderTest::Bytes;

// Units grouped per frame: parameter sets and SEI go with the frame after them.
std::vector<std::vector<Bytes>> framesOf(const Bytes& stream, int slices_per_frame) {
    // The list starts with one empty group, and each unit goes into the last group until that
    // group has its full number of slices. With two slices per frame, a stream of SPS, PPS, SEI,
    // slice, slice, slice, slice becomes one group of five units and one of two.
    std::vector<std::vector<Bytes>> frames(1);
    int slices = 0;
    for (Bytes& unit : H264DecoderTest::splitUnits(stream)) {
        // The low five bits of a unit's first byte are its type: 0x67 gives 7 (sequence parameter
        // set), 0x65 gives 5 (IDR slice). An empty unit counts as type 0, so its missing first
        // byte is not read.
        int type = unit.empty() ? 0 : unit[0] & 0x1F;
        frames.back().push_back(unit);
        // The short circuit keeps the count to slice units, so parameter sets and SEI do not move
        // it.
        if ((type == 1 || type == 5) && ++slices == slices_per_frame) {
            slices = 0;
            frames.emplace_back();
        }
    }
    // Closing a frame opens the next group at once, so after the last slice there is one group too
    // many. It is empty or holds units that no complete frame follows.
    frames.pop_back();
    return frames;
}

// Takes over the reference that h264_parser_take_map hands out and gives it back at the end of the
// scope, also when a failed ASSERT leaves the test early. The destructor runs for a null map too.
// Keep one Map per pointer, since every destructor passes its pointer on.
struct Map {
    mhint* map = nullptr;
    ~Map() { mhint_safe_destroy(&map); }
};

// Gives each test a fresh parser, so the counters a test checks are the result of its own packets.
class H264Parser : public ::testing::Test {
protected:
    void SetUp() override { m_parser = h264_parser_create(); }
    void TearDown() override { h264_parser_destroy(m_parser); }

    // Sends the units as one frame: all its packets carry the same time and ssrc. The numbering
    // runs on from call to call, so a unit removed before this call leaves no gap in the sequence
    // numbers.
    void sendFrame(const std::vector<Bytes>& units, uint64_t time, uint32_t ssrc = 0x1234) {
        for (const Bytes& payload : H264DecoderTest::packetise(units, 500)) {
            // The fields not set here stay zero. The payload pointer refers to a vector that lives
            // until the loop ends, long enough for the parse call.
            h264_parser_packet p{};
            p.payload = payload.data();
            p.length = payload.size();
            p.ssrc = ssrc;
            p.x_timestamp = time;
            // A 16-bit counter, which goes from 65535 back to 0 as RTP sequence numbers do.
            p.sequence = m_sequence++;
            h264_parser_parse_packet(m_parser, &p);
        }
    }

    h264_parser* m_parser = nullptr;
    uint16_t m_sequence = 100;
};

// The name becomes part of the test's name, so it must be unique in its list and use letters,
// digits and underscores. The arguments go to the encoder as they stand.
struct StreamCase {
    const char* name;
    const char* arguments;
};

// H264Parser is already a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class H264ParserStreams : public H264Parser, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(H264ParserStreams, GivesEveryFrameAMapWithItsTimesKindsAndFlags) {
    Bytes stream = H264DecoderTest::makeX264Stream("176x144", 6, GetParam().arguments);
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<Bytes>> frames = framesOf(stream, 1);
    ASSERT_EQ(frames.size(), 6u);
    int inter_mbs = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Frame 0 is at 90000, frame 1 at 93000 and frame 5 at 105000. The steps of 3000 are far
        // below the jump that makes the parser restart.
        uint64_t time = 90000 + 3000 * i;
        sendFrame(frames[i], time);
        Map m;
        // The map is expected as soon as the frame's last packet is parsed, without waiting for a
        // packet of the next frame.
        m.map = h264_parser_take_map(m_parser);
        ASSERT_NE(m.map, nullptr) << "frame " << i;
        // 176 / 16 = 11 columns and 144 / 16 = 9 rows, so 99 macroblocks.
        EXPECT_EQ(m.map->mb_cols, 11);
        EXPECT_EQ(m.map->mb_rows, 9);
        EXPECT_EQ(m.map->surface_sample_time, int64_t(time));
        EXPECT_EQ(m.map->is_reference, 1);
        EXPECT_EQ(m.map->intra_frame, i == 0 ? 1 : 0);
        // An intra frame has no reference time; a P frame the previous
        // (reference) frame's.
        EXPECT_EQ(m.map->reference_surface_sample_time, i == 0 ? 0 : int64_t(time - 3000));
        for (int n = 0; n < m.map->num_mbs; ++n) {
            const mhint_entry& e = m.map->mb[n];
            // ASSERT rather than EXPECT: the first entry out of range ends the test instead of
            // giving up to 99 failures a frame.
            ASSERT_GE(e.mode, H264_MHINT_SKIP);
            ASSERT_LE(e.mode, H264_MHINT_8X8);
            ASSERT_LE(e.reserved[0], 51);  // QP
            bool intra = e.mode == H264_MHINT_INTRA_4X4 || e.mode == H264_MHINT_INTRA_16X16;
            if (i == 0) {
                EXPECT_TRUE(intra) << n;
            }
            // H.264 lets a skipped macroblock move by a predicted vector, but the map is expected
            // to give zero for it, as for intra ones.
            if (intra || e.mode == H264_MHINT_SKIP) {
                EXPECT_EQ(e.mv_x, 0);
                EXPECT_EQ(e.mv_y, 0);
            }
            // Skipped macroblocks count as inter here, because they too are predicted from the
            // reference frame.
            inter_mbs += intra ? 0 : 1;
        }
    }
    EXPECT_GT(inter_mbs, 0);  // testsrc moves: the P frames predict
    h264_parser_counters c = h264_parser_get_counters(m_parser);
    EXPECT_EQ(c.frames, 6u);
    EXPECT_EQ(c.good, 6u);
    EXPECT_FALSE(h264_parser_take_error(m_parser));
}

// keyint=100 is longer than any stream here, and ref=1 makes the previous frame the one reference,
// which the expected reference times rest on. Baseline has neither B frames nor weighted
// prediction, so just the main profile case has to turn them off.
INSTANTIATE_TEST_SUITE_P(
    EntropyModes, H264ParserStreams,
    ::testing::Values(StreamCase{"cavlc", "-profile:v baseline -x264-params ref=1:keyint=100"},
                      StreamCase{"cabac",
                                 "-bf 0 -profile:v main -x264-params ref=1:keyint=100:weightp=0"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST_F(H264Parser, AFrameMissingASliceHasNoMapAndTheNextGoodFrameHasOne) {
    Bytes stream = H264DecoderTest::makeX264Stream(
        "176x144", 5, "-profile:v baseline -x264-params ref=1:keyint=100:slices=2");
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<Bytes>> frames = framesOf(stream, 2);
    ASSERT_EQ(frames.size(), 5u);
    std::vector<bool> maps;
    for (size_t i = 0; i < frames.size(); ++i) {
        // A copy, so that dropping a slice leaves the frame list as it was.
        std::vector<Bytes> units = frames[i];
        if (i == 2) {
            units.pop_back();  // the frame's second slice is lost
        }
        // The times are 3000, 6000, 9000, 12000 and 15000. The slice was removed before
        // packetising, so the sequence numbers run on without a gap and the loss shows in the
        // missing macroblocks alone.
        sendFrame(units, 3000 * (i + 1));
        Map m;
        m.map = h264_parser_take_map(m_parser);
        maps.push_back(m.map != nullptr);
        // A missing map is not reported here but by the comparison of the whole list below.
        if (i == 3 && m.map) {
            // Frame 2 was still a reference frame: its time is the reference time.
            EXPECT_EQ(m.map->reference_surface_sample_time, 9000);
        }
    }
    EXPECT_EQ(maps, (std::vector<bool>{true, true, false, true, true}));
    h264_parser_counters c = h264_parser_get_counters(m_parser);
    // The damaged frame counts as a frame but not as a good one: 5 against 4.
    EXPECT_EQ(c.frames, 5u);
    EXPECT_EQ(c.good, 4u);
}

TEST_F(H264Parser, ATimestampJumpDropsTheParameterSetsUntilTheyComeAgain) {
    Bytes stream = H264DecoderTest::makeX264Stream(
        "176x144", 3, "-profile:v baseline -x264-params ref=1:keyint=100");
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<Bytes>> frames = framesOf(stream, 1);
    ASSERT_EQ(frames.size(), 3u);
    // With keyint=100 the parameter sets come with frame 0 and are not repeated with frame 1,
    // which the next step depends on.
    sendFrame(frames[0], 1000);
    Map first;
    first.map = h264_parser_take_map(m_parser);
    EXPECT_NE(first.map, nullptr);
    // 3 s + 1 tick later: the sets are gone, the P slice names a missing one.
    sendFrame(frames[1], 1000 + 270001);
    Map second;
    second.map = h264_parser_take_map(m_parser);
    EXPECT_EQ(second.map, nullptr);
    EXPECT_TRUE(h264_parser_take_error(m_parser));
    // Taking the error clears it, so a second call finds none.
    EXPECT_FALSE(h264_parser_take_error(m_parser));
    EXPECT_EQ(h264_parser_get_counters(m_parser).restarts, 1u);
    // The first frame again (parameter sets and IDR) gives a map again.
    sendFrame(frames[0], 1000 + 273001);
    // The repeated frame was sent 3000 ticks after the second one (274001 - 271001), so the
    // timestamps do not jump again.
    Map third;
    third.map = h264_parser_take_map(m_parser);
    ASSERT_NE(third.map, nullptr);
    EXPECT_EQ(third.map->intra_frame, 1);
}

TEST_F(H264Parser, ShortUnknownAndTruncatedPayloadsAreIgnored) {
    // The first payload is empty, so its data pointer may be null with a length of zero. The
    // others are too short or broken in different ways, and the parser must get through them all
    // in one run.
    const std::vector<Bytes> payloads = {{},
                                         {0x7C},
                                         {0x1F, 0x00},
                                         {0x18, 0x00, 0x09, 0x67},
                                         {0x18, 0x00, 0x01, 0x09},
                                         {0x1C, 0x85, 0x88},
                                         {0x65, 0x88, 0x80},
                                         {0x67, 0x42},
                                         {0x68, 0xFF, 0xFF}};
    for (const Bytes& b : payloads) {
        h264_parser_packet p{};
        p.payload = b.data();
        p.length = b.size();
        // One ssrc and one time for all payloads, so no timestamp jump clears the parser's state
        // between them.
        p.ssrc = 7;
        p.x_timestamp = 5;
        p.sequence = m_sequence++;
        h264_parser_parse_packet(m_parser, &p);
    }
    Map m;
    m.map = h264_parser_take_map(m_parser);
    EXPECT_EQ(m.map, nullptr);
    // Just the lack of a good frame is required; whether such payloads count as frames or raise an
    // error is left open.
    EXPECT_EQ(h264_parser_get_counters(m_parser).good, 0u);
}

}  // namespace

namespace {

// One expected entry in maps for each of the three frames, in sending order.
struct MidFrameCase {
    const char* name;
    bool changed;  // the repeated sequence parameter set differs in its level
    std::vector<bool> maps;
};

class H264ParserMidFrame : public H264Parser, public ::testing::WithParamInterface<MidFrameCase> {};

TEST_P(H264ParserMidFrame, ASequenceParameterSetBetweenSlicesEndsTheFrameOnlyWhenChanged) {
    Bytes stream = H264DecoderTest::makeX264Stream(
        "176x144", 3, "-profile:v baseline -x264-params ref=1:keyint=100:slices=2");
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<Bytes>> frames = framesOf(stream, 2);
    ASSERT_EQ(frames.size(), 3u);
    Bytes sps;
    for (const Bytes& unit : frames[0]) {
        // Type 7 is a sequence parameter set. If the frame held several, the last would be used.
        if ((unit[0] & 0x1F) == 7) {
            sps = unit;
        }
    }
    // level_idc is the fourth byte, after the unit header, profile_idc and the constraint flags.
    ASSERT_GE(sps.size(), 4u);
    if (GetParam().changed) {
        sps[3] = uint8_t(sps[3] + 1);  // level_idc
    }
    std::vector<Bytes> middle = frames[1];
    // A frame's group ends with its last slice, so inserting before the last unit puts the set
    // between the frame's two slices.
    middle.insert(middle.end() - 1, sps);
    frames[1] = middle;
    std::vector<bool> maps;
    for (size_t i = 0; i < frames.size(); ++i) {
        sendFrame(frames[i], 3000 * (i + 1));
        Map m;
        m.map = h264_parser_take_map(m_parser);
        maps.push_back(m.map != nullptr);
    }
    EXPECT_EQ(maps, GetParam().maps);
    // With the changed set the good frames are 0 and 2; the two halves of frame 1 must not count
    // as good.
    if (GetParam().changed) {
        // The frame cut by the set and its second slice, started mid-picture.
        EXPECT_EQ(h264_parser_get_counters(m_parser).good, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, H264ParserMidFrame,
                         ::testing::Values(MidFrameCase{"identical", false, {true, true, true}},
                                           MidFrameCase{"changed", true, {true, false, true}}),
                         [](const ::testing::TestParamInfo<MidFrameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The application's hooks, so that a surface holds its map.
void installAttachments() {
    // Static, so the table stays valid for as long as the pointer to it is kept. The lambdas
    // capture nothing and therefore convert to plain function pointers.
    static const videosurface_attachment_ops ops = {
        [](mhint* hint) { (void)mhint_reference(hint); },
        [](mhint* hint) { mhint_release(hint); },
        [](layout_info* layout) { (void)layout_info_reference(layout); },
        [](layout_info* layout) { layout_info_release(layout); },
        nullptr,
    };
    videosurface_set_attachment_ops(&ops);
}

TEST_F(H264Parser, AttachesEachGoodFramesMapToItsRtpSurface) {
    // Must come before the first surface gets a map, because the surface takes and gives up its
    // hold on the map through these hooks.
    installAttachments();
    Bytes stream = H264DecoderTest::makeX264Stream(
        "176x144", 2, "-profile:v baseline -x264-params ref=1:keyint=100");
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<Bytes>> frames = framesOf(stream, 1);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Owns the bytes the packets below point into. It is declared before them and so outlives
        // them.
        std::vector<Bytes> datagrams;
        for (const Bytes& payload : H264DecoderTest::packetise(frames[i], 500)) {
            Bytes d(12 + payload.size());
            // The header's own timestamp stays 0; the time that counts is set on the packet below.
            // The counter fills just the low byte of the sequence number, and from 100 there is
            // room for 156 packets before that byte wraps.
            const uint8_t header[12] = {0x80, 96, 0, uint8_t(m_sequence++), 0, 0, 0, 0, 0, 0, 0, 7};
            std::memcpy(d.data(), header, 12);
            std::memcpy(d.data() + 12, payload.data(), payload.size());
            datagrams.push_back(d);
        }
        // The surface's packet array has a fixed size, so this must hold before the loop below
        // writes into it.
        ASSERT_LE(datagrams.size(), size_t(MAX_RTP_SURFACE_PACKETS));
        // Sized once and not grown afterwards, because the surface keeps pointers to its elements.
        std::vector<rtp_packet> packets(datagrams.size());
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 176, 144, 0);
        ASSERT_NE(s, nullptr);
        auto* holder = static_cast<rtp_surface*>(s->memory);
        for (size_t k = 0; k < datagrams.size(); ++k) {
            rtp_packet_init_external(&packets[k], datagrams[k].data(), datagrams[k].size());
            packets[k].x_timestamp = 6000 + 3000 * i;
            holder->packets[k] = &packets[k];
        }
        holder->num_packets = uint32_t(datagrams.size());
        // A value the test does not expect, so that a 0 afterwards shows the call has written it.
        int error = -1;
        h264_parser_parse_surface(m_parser, s, &error);
        EXPECT_EQ(error, 0);
        ASSERT_NE(s->mh, nullptr) << "frame " << i;
        EXPECT_EQ(s->mh->intra_frame, i == 0 ? 1 : 0);
        EXPECT_EQ(s->mh->surface_sample_time, int64_t(6000 + 3000 * i));
        EXPECT_EQ(s->mh->reference_count, 1);  // the surface's only: the parser let go
        // Must come before the destroy call, so that the surface no longer counts these packets as
        // its own.
        holder->num_packets = 0;               // the packets are the test's
        videosurface_destroy(s);
    }
}

}  // namespace

// Parsing only (the default) gives the maps that building every picture
// gives: kinds, QPs, vectors, times and flags, on streams with partitions,
// several references, two slices per frame and a lost slice.
struct ParseOnlyCase {
    const char* name;
    const char* arguments;
    // Must agree with the slices= value in the arguments (one if there is none), or framesOf would
    // cut the stream in the wrong places.
    int slices;
    int lost_frame;  // its last slice is dropped; -1: none
};

class H264ParserParseOnly : public ::testing::TestWithParam<ParseOnlyCase> {};

TEST_P(H264ParserParseOnly, GivesTheMapsOfAParserThatBuildsThePictures) {
    const ParseOnlyCase& c = GetParam();
    Bytes stream = H264DecoderTest::makeX264Stream("352x288", 10, c.arguments);
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<Bytes>> frames = framesOf(stream, c.slices);
    ASSERT_EQ(frames.size(), 10u);
    // The first parser keeps its default, parsing only; the second is told to build the pictures.
    // Both get the same packets, so any difference in their maps comes from that setting.
    h264_parser* parsers[2] = {h264_parser_create(), h264_parser_create()};
    h264_parser_set_parse_only(parsers[1], false);
    int maps = 0, moving = 0;
    uint16_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<Bytes> units = frames[i];
        // The value -1 matches no index, so a case without a loss sends all its frames whole.
        if (int(i) == c.lost_frame) {
            units.pop_back();
        }
        Map m[2];
        for (int k = 0; k < 2; ++k) {
            // Both parsers start the frame at the same sequence number.
            uint16_t s = sequence;
            for (const Bytes& payload : H264DecoderTest::packetise(units, 700)) {
                h264_parser_packet p{};
                p.payload = payload.data();
                p.length = payload.size();
                p.ssrc = 7;
                p.x_timestamp = 3000 * (i + 1);
                p.sequence = s++;
                h264_parser_parse_packet(parsers[k], &p);
            }
            m[k].map = h264_parser_take_map(parsers[k]);
        }
        // Frames start at 0, 1000, 2000 and so on, so the numbers jump between frames. Neither
        // parser may lose a map over that, as the count of maps below shows.
        sequence = uint16_t(sequence + 1000);
        // Once both are known to agree on having a map, the null check of the first one covers the
        // second as well.
        ASSERT_EQ(m[0].map != nullptr, m[1].map != nullptr) << "frame " << i;
        if (!m[0].map) {
            continue;
        }
        ++maps;
        EXPECT_EQ(m[0].map->surface_sample_time, m[1].map->surface_sample_time);
        EXPECT_EQ(m[0].map->reference_surface_sample_time, m[1].map->reference_surface_sample_time);
        EXPECT_EQ(m[0].map->intra_frame, m[1].map->intra_frame);
        EXPECT_EQ(m[0].map->is_reference, m[1].map->is_reference);
        // Checked before the loop, which indexes both maps up to the first one's count.
        ASSERT_EQ(m[0].map->num_mbs, m[1].map->num_mbs);
        for (int n = 0; n < m[0].map->num_mbs; ++n) {
            const mhint_entry& a = m[0].map->mb[n];
            const mhint_entry& b = m[1].map->mb[n];
            ASSERT_EQ(a.mode, b.mode) << "frame " << i << " mb " << n;
            ASSERT_EQ(a.reserved[0], b.reserved[0]) << "frame " << i << " mb " << n;
            ASSERT_EQ(a.mv_x, b.mv_x) << "frame " << i << " mb " << n;
            ASSERT_EQ(a.mv_y, b.mv_y) << "frame " << i << " mb " << n;
            // Counts moving macroblocks, so that two parsers which both gave nothing but zero
            // vectors would not pass.
            moving += (a.mv_x != 0 || a.mv_y != 0) ? 1 : 0;
        }
    }
    EXPECT_EQ(maps, c.lost_frame < 0 ? 10 : 9);
    EXPECT_GT(moving, 0);
    h264_parser_counters counters[2] = {h264_parser_get_counters(parsers[0]),
                                        h264_parser_get_counters(parsers[1])};
    EXPECT_EQ(counters[0].frames, counters[1].frames);
    EXPECT_EQ(counters[0].good, counters[1].good);
    EXPECT_EQ(counters[0].status, counters[1].status);
    h264_parser_destroy(parsers[0]);
    h264_parser_destroy(parsers[1]);
}

// The frames that lose a slice, 4 and 6 of 10, have others after them, so the comparison also
// covers frames that follow a damaged one.
INSTANTIATE_TEST_SUITE_P(
    Streams, H264ParserParseOnly,
    ::testing::Values(
        ParseOnlyCase{"cavlc", "-profile:v baseline -x264-params ref=1:keyint=100", 1, -1},
        ParseOnlyCase{"cavlc_three_refs_two_slices_lost",
                      "-profile:v baseline -x264-params ref=3:keyint=100:slices=2", 2, 4},
        ParseOnlyCase{"cabac_three_refs",
                      "-bf 0 -profile:v main -x264-params ref=3:keyint=100:weightp=0", 1, -1},
        ParseOnlyCase{"cabac_two_slices_lost",
                      "-bf 0 -profile:v main -x264-params ref=2:keyint=100:weightp=0:slices=2", 2,
                      6}),
    [](const ::testing::TestParamInfo<ParseOnlyCase>& info) {
        return std::string(info.param.name);
    });
