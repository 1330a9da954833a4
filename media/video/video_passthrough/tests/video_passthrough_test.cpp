/*
 * Drives the passthrough table through its public calls, with a hand-moved 90 kHz counter in place
 * of real time, so that report times can be compared as exact tick counts. The fixture gives each
 * test one stream id; a test joins an encoder to it, sends RTP packets, follows them with a
 * decoded surface where a frame is to be assembled, and reads back surfaces, measures or refresh
 * flags. Packets need a join first, since an entry refuses them while no encoder has joined. The
 * id table is process-wide, so the ids made here are released again, and the slot test depends on
 * being the first to allocate.
 */
#include "media/video/video_passthrough/video_passthrough.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/mhint/mhint.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

// Moves only when a test writes it, so each interval seen by the code under test is a whole number
// of the steps taken in the loops below.
uint64_t g_ticks = 0;  // 90 kHz
uint64_t testCounter() {
    return g_ticks;
}

class VideoPassthrough : public ::testing::Test {
protected:
    void SetUp() override {
        // Ten seconds at 90 kHz. Setting it here gives each test the same start, whatever the one
        // before left behind.
        g_ticks = 900000;
        media_time_set_counter(testCounter, 90000);
        id = video_passthrough_new_id("stream");
        ASSERT_NE(id, 0u);
    }
    void TearDown() override {
        // Sub-entries go first: each keeps a reference on its entry until it is deactivated, so
        // the release that follows can be the last one.
        for (video_passthrough_sub* s : joined) video_passthrough_deactivate(s);
        video_passthrough_release(id);
        media_time_set_counter(nullptr, 0);
    }
    // The key identifies the encoder. It defaults to the fixture's address, so repeated joins
    // within one test speak for the same encoder. Only a non-null result is recorded for TearDown.
    video_passthrough_sub* join(const video_passthrough_request& r, uint32_t* reasons,
                                const void* key = nullptr) {
        video_passthrough_sub* s =
            video_passthrough_check_join(id, key ? key : this, true, &r, reasons, "enc");
        if (s) joined.push_back(s);
        return s;
    }
    // One decoded 640x480 frame with the given bit rate and codec words.
    void frame(uint32_t bitRate, uint32_t cabac, uint64_t timestamp) {
        // The surface belongs to this helper from creation to destroy; anything the table wants
        // from it must be taken during video_passthrough_update_stats.
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 480, 0);
        s->timestamp = timestamp;
        s->bit_rate = bitRate;
        const uint32_t info[2] = {cabac, 3};
        video_passthrough_update_stats(id, s, info, 0);
        videosurface_destroy(s);
    }
    void packet(uint16_t seq, uint32_t timestamp, bool marker = false) {
        // The first byte is the NAL header: 0x41 & 0x1F is 1, a non-IDR slice. The other 99 bytes
        // are zero.
        const uint8_t payload[100] = {0x41};
        rtp_packet* p =
            rtp_packet_create(nullptr, 96, marker, seq, timestamp, 0x77, payload, sizeof payload);
        // Refused while no encoder has joined; the cases check what comes out.
        (void)video_passthrough_add_packet(id, p, true);
        // Drops the creator's own reference, whether or not the entry kept the packet.
        rtp_packet_release(p);
    }
    // Limits wide enough for the streams made here: a 640x480 frame is 40 x 30 = 1200 macroblocks
    // against the 10000 allowed. The codec words are static because the request holds only a
    // pointer to them, which must outlive this call.
    static video_passthrough_request generous() {
        static const uint32_t info[2] = {1, 3};
        return video_passthrough_request{10000000, 1000000, 10000, 0, 1500, info, false};
    }

    uint64_t id = 0;
    std::vector<video_passthrough_sub*> joined;
};

}  // namespace

TEST(VideoPassthroughIds, FirstIdAndSlotCollision) {
    // The first id of the process (this program's first test to run).
    const uint64_t first = video_passthrough_new_id("a");
    EXPECT_EQ(first, VIDEO_PASSTHROUGH_FIRST_ID);
    std::vector<uint64_t> made;
    // Together with first, these take first to first + 511, one id in each of the 512 slots.
    for (int i = 0; i < 511; ++i) made.push_back(video_passthrough_new_id("b"));
    const uint64_t collided = video_passthrough_new_id("c");  // first + 512: its slot is taken
    EXPECT_EQ(collided, 0u);
    // The refused call still used up the number first + 512, so the next one is first + 513. It
    // shares a slot with made[0], which is first + 1, because 513 mod 512 is 1.
    video_passthrough_release(made[0]);
    const uint64_t again = video_passthrough_new_id("d");  // first + 513: made[0]'s slot, free
    EXPECT_EQ(again, first + 513);
    video_passthrough_release(again);
    video_passthrough_release(first);
    // Starts at 1 because made[0] was released above.
    for (size_t i = 1; i < made.size(); ++i) video_passthrough_release(made[i]);
}

TEST_F(VideoPassthrough, BitRateCabacAndStrictReasons) {
    // Measured once, before any join: 2,000,000 bits per second with CABAC. The cases then vary
    // only the encoder's side.
    frame(2000000, 1, 3000);
    // In reasons, 0x80 is the bit rate bit and 0x800 the CABAC bit. An encoder without CABAC may
    // not join either way, but a strict request whose sole failure is CABAC is still reported as
    // exact, while the same mismatch without strict is not.
    struct Case {
        const char* name;
        uint32_t bitRate;
        uint32_t cabacWord;
        bool strict;
        uint32_t reasons;
        bool canJoin, exact;
    };
    const Case cases[] = {
        {"below the stream's rate", 1500000, 1, false, 0x80, false, false},
        {"exactly the stream's rate", 2000000, 1, false, 0, true, false},
        {"CABAC stream, encoder without", 2000000, 0, false, 0x800, false, false},
        {"strict with only CABAC", 2000000, 0, true, 0x800, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t info[2] = {c.cabacWord, 3};
        video_passthrough_request r = generous();
        r.bit_rate = c.bitRate;
        r.codec_info = info;
        r.strict = c.strict;
        uint32_t reasons = 0;
        video_passthrough_sub* s = join(r, &reasons);
        // A refused encoder gets a sub-entry too; the refusal shows in reasons and
        // video_passthrough_can_join, not in a null result.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(reasons, c.reasons);
        EXPECT_EQ(video_passthrough_can_join(s), c.canJoin);
        EXPECT_EQ(video_passthrough_is_exact(s), c.exact);
        video_passthrough_deactivate(s);
        // Already deactivated, so it must leave the list or TearDown would deactivate it a second
        // time.
        joined.pop_back();
    }
}

TEST_F(VideoPassthrough, PacketsFiveAndNineOfOneTimestampCountThreeLost) {
    uint32_t reasons = 0;
    ASSERT_NE(join(generous(), &reasons), nullptr);
    // Sequence numbers 6, 7 and 8 are missing between two packets of one timestamp: 9 - 5 - 1 = 3
    // lost.
    packet(5, 1000);
    packet(9, 1000);
    video_passthrough_measures m{};
    ASSERT_TRUE(video_passthrough_get_measures(id, &m));
    EXPECT_EQ(m.lost, 3u);
    packet(20, 4000);  // a gap across timestamps: none
    ASSERT_TRUE(video_passthrough_get_measures(id, &m));
    EXPECT_EQ(m.lost, 3u);
    // No decoded frame arrives in this test to assemble the packets, so the three sent are still
    // held.
    EXPECT_EQ(m.held_packets, 3u);
}

TEST_F(VideoPassthrough, JoinedEncoderGetsTheFramePackets) {
    uint32_t reasons = 0;
    video_passthrough_sub* s = join(generous(), &reasons);
    ASSERT_NE(s, nullptr);
    // Both packets precede the decoded frame because video_passthrough_update_stats assembles what
    // is held at that moment. The marker on the second one, with no gap before it, makes the frame
    // complete.
    packet(1, 3000);
    packet(2, 3000, true);
    frame(0, 0, 3000);
    videosurface* out[4] = {};
    uint64_t times[4] = {};
    // The frame's timestamp equals the stream time given, so it is due at once and comes back with
    // the encoder time unchanged, 50000.
    ASSERT_EQ(video_passthrough_get_surfaces(s, 3000, 50000, out, 4, times), 1);
    EXPECT_EQ(out[0]->fmt, static_cast<uint32_t>(VIDEOSURFACE_PIXEL_FORMAT_RTP));
    EXPECT_EQ(static_cast<rtp_surface*>(out[0]->memory)->num_packets, 2u);
    EXPECT_TRUE(out[0]->mflags & VIDEO_PASSTHROUGH_FRAME_COMPLETE);
    EXPECT_EQ(times[0], 50000u);
    // The returned surface is a reference owned by the caller.
    videosurface_destroy(out[0]);
}

TEST_F(VideoPassthrough, RefreshReportsComeInPairs) {
    uint32_t reasons = 0;
    ASSERT_NE(join(generous(), &reasons), nullptr);
    std::vector<uint64_t> reported;
    uint32_t ts = 0;
    uint16_t seq = 0;
    for (int i = 0; i < 300; ++i) {  // a frame every 5000 ticks, 1,500,000 in all
        packet(seq++, ts += 3000, true);
        // Polled once per step, so a report can fall only on a multiple of 5000 ticks. Counted
        // from the first report, the rule below gives 0, 10,000, 465,000, 475,000, 930,000,
        // 940,000, 1,395,000 and 1,405,000.
        video_passthrough_info info{};
        video_passthrough_get_info(id, &info);
        if (info.refresh_wanted) reported.push_back(g_ticks);
        g_ticks += 5000;
    }
    // A steady stream: a pair at once, then a pair each time more than
    // 450,000 ticks have passed since the last report, and nothing between.
    ASSERT_EQ(reported.size(), 8u);
    // The index i is the first report of a pair and i + 1 the second; the first pair has no
    // earlier report to measure from.
    for (size_t i = 0; i + 1 < reported.size(); i += 2) {
        EXPECT_GT(reported[i + 1] - reported[i], 9000u) << i;
        EXPECT_LE(reported[i + 1] - reported[i], 15000u) << i;
        if (i >= 2) {
            EXPECT_GT(reported[i] - reported[i - 1], 450000u) << i;
            EXPECT_LE(reported[i] - reported[i - 1], 455000u) << i;
        }
    }
}

// A joined encoder's wish is reported once a second while it lasts, without
// pairs; a frame that answers it (whole and intra) ends it.
TEST_F(VideoPassthrough, AWishIsAskedOnceASecondUntilAKeyFrameAnswers) {
    uint32_t reasons = 0;
    video_passthrough_sub* sub = join(generous(), &reasons);
    ASSERT_NE(sub, nullptr);
    video_passthrough_info info{};
    std::vector<uint64_t> reported;
    const uint64_t start = g_ticks;
    uint32_t ts = 0;
    uint16_t seq = 0;
    for (int i = 0; i < 150; ++i) {  // 450,000 ticks, a frame each 3000
        g_ticks += 3000;
        // Turn 100 runs at (100 + 1) x 3000 = 303,000 ticks after the start.
        const bool key = i == 100;
        packet(seq++, ts += 3000, true);
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 480, 0);
        s->timestamp = g_ticks;
        if (key) s->mflags |= VIDEO_PASSTHROUGH_FRAME_REFRESH;
        const uint32_t codec[2] = {1, 3};
        video_passthrough_update_stats(id, s, codec, 0);
        videosurface_destroy(s);
        // The encoder takes the frames as they come.
        videosurface* frames[4] = {};
        uint64_t times[4] = {};
        // Stream time and encoder time are both the counter, which is also the surface's
        // timestamp, so a frame is due in the turn that made it.
        const int n = video_passthrough_get_surfaces(sub, g_ticks, g_ticks, frames, 4, times);
        for (int k = 0; k < n; ++k) videosurface_destroy(frames[k]);
        // Renewed up to turn 99, at 300,000 ticks, and not after the key frame. A report later
        // than that would mean the key frame had not ended the wish.
        if (i < 100) video_passthrough_want_refresh(sub);
        info = video_passthrough_info{};
        video_passthrough_get_info(id, &info);
        if (info.refresh_wanted) reported.push_back(g_ticks - start);
    }
    // Wished from the start: the first report and its pair (more than 9000
    // ticks later), then one each time more than 90,000 ticks have passed;
    // the key frame at 303,000 ends the wish (the stream's own refresh is
    // not due for 450,000 ticks).
    const std::vector<uint64_t> expected = {3000, 15000, 108000, 201000, 294000};
    EXPECT_EQ(reported, expected);
}

TEST_F(VideoPassthrough, UnknownIdsDoNothing) {
    // Filled with 7 beforehand so that a write by either call would show. This test allocates only
    // id, so id + 1 belongs to no entry.
    video_passthrough_info info{7, 7, 7};
    video_passthrough_get_info(0, &info);
    video_passthrough_get_info(id + 1, &info);
    EXPECT_EQ(info.joined, 7);
    EXPECT_FALSE(video_passthrough_add_packet(id + 1, nullptr, true));
    video_passthrough_release(0);
}

namespace {

// The NAL units of a libx264 byte stream made by ffmpeg (empty when it fails).
std::vector<std::vector<uint8_t>> x264Units(int frames) {
    std::string dir = TestSupport::makeTempFolder("video_passthrough_test");
    TestSupport::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=96x64:rate=30 "
        "-frames:v " +
        std::to_string(frames) +
        " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -x264-params ref=1 -f h264 '" + dir +
        "/s.264'");
    std::vector<uint8_t> b = TestSupport::readFile(dir + "/s.264");
    TestSupport::runCommand("rm -rf '" + dir + "'");
    std::vector<std::vector<uint8_t>> units;
    size_t start = 0;
    bool in_unit = false;
    // Splits at each 00 00 01 start code. The last unit has no start code after it and runs to the
    // end of the file; an empty file gives no units.
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (in_unit) {
                // Zeros before a start code belong to it, as a NAL unit does not end in a zero
                // byte. For 67 AA 00 00 00 01 the match is at index 3, and stepping back over
                // index 2 leaves 67 AA.
                size_t end = i;
                while (end > start && b[end - 1] == 0) --end;
                units.emplace_back(b.begin() + long(start), b.begin() + long(end));
            }
            start = i + 3;
            in_unit = true;
        }
    }
    if (in_unit) units.emplace_back(b.begin() + long(start), b.end());
    return units;
}

}  // namespace

// The application's hooks let a surface hold a motion hint.
TEST_F(VideoPassthrough, JoinedEntryFramesCarryTheParsersMotionHints) {
    // Static, so the pointer handed over stays valid after this test returns.
    static const videosurface_attachment_ops ops = {
        [](mhint* hint) { (void)mhint_reference(hint); },
        [](mhint* hint) { mhint_release(hint); },
        nullptr,
        nullptr,
        nullptr,
    };
    videosurface_set_attachment_ops(&ops);
    std::vector<std::vector<uint8_t>> units = x264Units(2);
    ASSERT_FALSE(units.empty());
    uint32_t reasons = 0;
    video_passthrough_sub* s = join(generous(), &reasons);
    ASSERT_NE(s, nullptr);
    // The first frame: parameter sets, SEI and the IDR slice; the second: a P slice.
    uint16_t seq = 1;
    int slices = 0;
    for (const std::vector<uint8_t>& u : units) {
        // NAL types 1 and 5 are the non-IDR and the IDR slice. Each frame here has one slice, so
        // the slice is also the frame's last packet and carries the marker.
        bool slice = (u[0] & 0x1F) == 1 || (u[0] & 0x1F) == 5;
        // The count rises only after a slice, so parameter sets and SEI share the timestamp of the
        // slice they precede: 3000 for the first frame, 6000 for the second.
        uint32_t ts = 3000 * uint32_t(1 + slices);
        rtp_packet* p = rtp_packet_create(nullptr, 96, slice, seq++, ts, 0x77, u.data(), u.size());
        ASSERT_NE(p, nullptr);
        // Refused while no encoder has joined; the cases check what comes out.
        (void)video_passthrough_add_packet(id, p, true);
        rtp_packet_release(p);
        if (!slice) continue;
        frame(0, 0, ts);
        videosurface* out[4] = {};
        uint64_t times[4] = {};
        ASSERT_EQ(video_passthrough_get_surfaces(s, ts, 50000 + ts, out, 4, times), 1);
        ASSERT_NE(out[0]->mh, nullptr) << slices;
        EXPECT_EQ(out[0]->mh->intra_frame, slices == 0 ? 1 : 0);
        // 96x64 in 16x16 macroblocks is 6 by 4. The decoded surface from frame() is 640x480, which
        // would be 40 by 30, so these numbers can come only from the parsed packets.
        EXPECT_EQ(out[0]->mh->mb_cols, 6);
        EXPECT_EQ(out[0]->mh->mb_rows, 4);
        videosurface_destroy(out[0]);
        ++slices;
    }
    EXPECT_EQ(slices, 2);
}

TEST_F(VideoPassthrough, AStaleKeyFrameIsMarkedUntilTheNextRefreshFrame) {
    uint32_t reasons = 0;
    video_passthrough_sub* s = join(generous(), &reasons);
    ASSERT_NE(s, nullptr);
    video_passthrough_measures m{};
    ASSERT_TRUE(video_passthrough_get_measures(id, &m));
    EXPECT_FALSE(m.stale_key_frame);
    video_passthrough_mark_stale_key_frame(s);
    ASSERT_TRUE(video_passthrough_get_measures(id, &m));
    EXPECT_TRUE(m.stale_key_frame);
    // Frames that are not refreshes leave it; the next refresh clears it.
    const bool refresh[] = {false, true};
    uint16_t seq = 1;
    for (bool r : refresh) {
        SCOPED_TRACE(r ? "refresh" : "plain");
        const uint32_t ts = 3000u * seq;
        packet(seq++, ts, true);
        // Built by hand because frame() cannot set mflags, and the refresh mark has to be there
        // before the measurements are handed over.
        videosurface* d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 480, 0);
        d->timestamp = ts;
        if (r) d->mflags |= VIDEO_PASSTHROUGH_FRAME_REFRESH;
        const uint32_t info[2] = {0, 3};
        video_passthrough_update_stats(id, d, info, 0);
        videosurface_destroy(d);
        ASSERT_TRUE(video_passthrough_get_measures(id, &m));
        EXPECT_EQ(m.stale_key_frame, !r);
    }
    video_passthrough_mark_stale_key_frame(nullptr);  // nothing to mark
}
