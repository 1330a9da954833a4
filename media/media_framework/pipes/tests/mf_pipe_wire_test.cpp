/*
 * Checks the wire format of media pipes from both ends. On the way back to the source, consumer
 * wishes become 16-byte records that are merged, paced and turned into a delivery size. On the way
 * forward, a surface travels as one record followed by its Y, U and V bytes, and the demux
 * rebuilds it in a slot and posts it once the last byte is in. The demux tests share a fixture
 * that supplies the post callback and a clock set by hand, so staleness is tested without
 * sleeping. A record has to come before its payload, because payload without an open slot is
 * refused.
 */
#include "media/media_framework/pipes/mf_pipe_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_util.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Tests that need a second receiver use kDestination + 1, so that value must stay distinct from
// kSource.
constexpr mf_framework_handle_t kDestination = 0xBEEF0200;
constexpr mf_framework_handle_t kSource = 0xBEEF0100;
// Only the top bit is set, so an identifier cut to 32 bits anywhere on the way would come out as 0
// and fail the comparison with the posted pipe.
constexpr uint64_t kPipe = 0x8000000000000000ULL;

// A consumer's requirements by the fields pipes read: size, bit rate, second
// bit rate and viewers given, automatic scaling off, viewers, width, height,
// bit rate, second bit rate.
video_backchannel wish(uint8_t size_given, uint8_t bit_rate_given, uint8_t second_given,
                       uint8_t viewers_given, uint8_t no_scaling, uint16_t viewers, uint16_t width,
                       uint16_t height, uint32_t bit_rate, uint32_t second_bit_rate) {
    // Value initialisation zeroes the fields not set below, so a case depends only on its
    // arguments.
    video_backchannel r{};
    r.size_given = size_given;
    r.bit_rate_given = bit_rate_given;
    r.second_bit_rate_given = second_given;
    r.viewers_given = viewers_given;
    r.no_automatic_scaling = no_scaling;
    r.viewers = viewers;
    r.width = width;
    r.height = height;
    r.bit_rate = bit_rate;
    r.second_bit_rate = second_bit_rate;
    return r;
}

TEST(PipeErrors, CodesLieInTheFrameworkRangeWithTextsOfTheirOwn) {
    // The list is kept by hand: a new pipe error code is covered here only once it is added.
    const int codes[] = {MF_PIPE_E_LENGTH,   MF_PIPE_E_MARKER,     MF_PIPE_E_HASH,
                         MF_PIPE_E_FORMAT,   MF_PIPE_E_DIMENSIONS, MF_PIPE_E_NO_SLOT,
                         MF_PIPE_E_NO_MATCH, MF_PIPE_E_OVERFLOW,   MF_PIPE_E_EMPTY};
    EXPECT_EQ(0, vn_error_codes_check("media pipes", codes, std::size(codes), mf_pipe_error_text));
}

TEST(PipeBackchannel, WritesTheSixteenByteLayoutAndReadsItBack) {
    // The initialisers are, in order, the size, bit rate and viewers flags, then width, height,
    // bit rate and viewers.
    mf_pipe_backchannel record{1, 1, 0, 640, 360, 250000, 0};
    uint8_t bytes[16];
    mf_pipe_backchannel_write(&record, bytes);
    // Three flag bytes and a zero byte come first, then little-endian numbers: 640 is 0x0280 and
    // gives 80 02, 360 is 0x0168 and gives 68 01, and 250000 is 0x0003d090 and gives 90 d0 03 00.
    // The last four bytes are zero as there are no viewers.
    const uint8_t expected[16] = {1,    1,    0,    0,    0x80, 0x02, 0x68, 0x01,
                                  0x90, 0xd0, 0x03, 0x00, 0,    0,    0,    0};
    EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
    mf_pipe_backchannel back = mf_pipe_backchannel_read(bytes);
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.height, 360);
    EXPECT_EQ(back.bit_rate, 250000u);
    EXPECT_EQ(back.size_given, 1);
    EXPECT_EQ(back.viewers_given, 0);
}

TEST(PipeBackchannel, MergesTheWishesOfAllDestinations) {
    // A merged flag stays 1 only if every record sets it, which is why an empty list yields all
    // flags set. Size and bit rate take the maximum, with 64000 as the lowest bit rate. Viewers
    // are summed in 16 bits: 2 and 0x10003 give 5, not 0x10005. One record without viewers makes
    // the sum 0, whereas a missing size clears the flag but leaves the largest size, 320x180, in
    // place.
    struct Case {
        const char* name;
        std::vector<mf_pipe_backchannel> records;
        mf_pipe_backchannel merged;
    } cases[] = {
        {"largest size and rate, summed viewers",
         {{1, 1, 1, 320, 180, 100000, 2}, {1, 1, 1, 640, 360, 90000, 0x10003}},
         {1, 1, 1, 640, 360, 100000, 5}},
        {"one without a size",
         {{1, 1, 1, 320, 180, 100000, 2}, {0, 1, 1, 0, 0, 100000, 1}},
         {0, 1, 1, 320, 180, 100000, 3}},
        {"rates below the floor", {{1, 1, 1, 320, 180, 1000, 1}}, {1, 1, 1, 320, 180, 64000, 1}},
        {"one without viewers",
         {{1, 1, 1, 320, 180, 64000, 4}, {1, 0, 0, 320, 180, 0, 9}},
         {1, 0, 0, 320, 180, 64000, 0}},
        {"no destinations", {}, {1, 1, 1, 0, 0, 64000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the case without destinations the count is 0 and data() may be null, so the merge
        // must not read the pointer then.
        mf_pipe_backchannel m =
            mf_pipe_backchannel_merge(c.records.data(), static_cast<int>(c.records.size()));
        EXPECT_EQ(m.size_given, c.merged.size_given);
        EXPECT_EQ(m.bit_rate_given, c.merged.bit_rate_given);
        EXPECT_EQ(m.viewers_given, c.merged.viewers_given);
        EXPECT_EQ(m.width, c.merged.width);
        EXPECT_EQ(m.height, c.merged.height);
        EXPECT_EQ(m.bit_rate, c.merged.bit_rate);
        EXPECT_EQ(m.viewers, c.merged.viewers);
    }
}

TEST(PipeSinkWishes, TwoConsumersSendTheLargerSizeBack) {
    const video_backchannel small = wish(1, 1, 0, 1, 0, 1, 320, 180, 300000, 0);
    const video_backchannel large = wish(1, 1, 0, 1, 0, 2, 640, 360, 500000, 0);
    // Each consumer's requirements are first reduced to the wire record, so consumers on one sink
    // merge by the same rules as records from several destinations.
    mf_pipe_backchannel wishes[] = {mf_pipe_backchannel_of(&small), mf_pipe_backchannel_of(&large)};
    mf_pipe_backchannel merged = mf_pipe_backchannel_merge(wishes, 2);
    EXPECT_EQ(merged.width, 640);
    EXPECT_EQ(merged.height, 360);
    EXPECT_EQ(merged.bit_rate, 500000u);
    EXPECT_EQ(merged.viewers, 3u);
    video_backchannel silent{};
    // A consumer that states nothing clears all three merged flags, although the small consumer in
    // wishes[0] still gives its values.
    wishes[1] = mf_pipe_backchannel_of(&silent);
    merged = mf_pipe_backchannel_merge(wishes, 2);
    EXPECT_EQ(merged.size_given, 0);
    EXPECT_EQ(merged.bit_rate_given, 0);
    EXPECT_EQ(merged.viewers_given, 0);
}

TEST(PipeSinkWishes, DeliverySizeHalvesWhileItStillCovers) {
    struct Case {
        // From 1280x720 the candidates are 640x360, 320x180 and so on. A wish of 400x200 stops at
        // 640x360 because 320x180 would no longer cover it. A wish of 0x0 or one larger than the
        // source gets the full size, so nothing is scaled up.
        int want_width, want_height, width, height;
    } cases[] = {{320, 180, 320, 180},   {400, 200, 640, 360}, {640, 360, 640, 360},
                 {1280, 720, 1280, 720}, {0, 0, 1280, 720},    {4096, 4096, 1280, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.want_width) + "x" + std::to_string(c.want_height));
        // Starting from 0 makes an output that is never written fail the comparisons, as no case
        // expects 0.
        int width = 0, height = 0;
        mf_pipe_delivery_size(1280, 720, c.want_width, c.want_height, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// Scalings run part of their work on the media work queue.
void media_ready() {
    // The initialiser of a static local runs once per process, so several tests can call this
    // without setting up the work queue twice.
    static const bool ready = [] {
        videosurface_ensure_init();
        work_queue_init(memory_allocator_provider_basic_create(16));
        return true;
    }();
    (void)ready;
}

TEST(PipeBackchannelPacer, SendsChangesAndRepeatsEveryHundredFiftyFirstRun) {
    // After a send, 150 unchanged runs pass and the next one sends: 1, then 1 + 151 = 152, then
    // 303. A change sends at once and restarts the count, so run 10 is followed by 161 and 312. A
    // failed send at run 1 moves the sequence to 2 and 153.
    struct Case {
        const char* name;
        int runs;
        int change_at;  // the wishes change from this run on (0: never)
        int fail_at;    // the send of this run fails (0: never)
        std::vector<int> sent;
    } cases[] = {
        {"same wishes", 400, 0, 0, {1, 152, 303}},
        {"changed wishes go at once", 400, 10, 0, {1, 10, 161, 312}},
        {"a failed send is tried again", 200, 0, 1, {2, 153}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zeroed pacer is the valid starting state, and its first run is due whatever the wishes
        // are.
        mf_pipe_backchannel_pacer pacer{};
        // The merge of no wishes has a size of 0x0 while the other record asks for 640x360, so the
        // written bytes differ and the pacer can see the change.
        mf_pipe_backchannel before = mf_pipe_backchannel_merge(nullptr, 0);
        mf_pipe_backchannel after{1, 1, 1, 640, 360, 64000, 0};
        std::vector<int> sent;
        for (int run = 1; run <= c.runs; ++run) {
            uint8_t record[16];
            mf_pipe_backchannel_write(c.change_at && run >= c.change_at ? &after : &before, record);
            // This is the only pacer call on a quiet run, so it also has to advance the count.
            // Call it once per run, or the repeats come too early.
            if (!mf_pipe_backchannel_due(&pacer, record)) continue;
            // Skipping mf_pipe_backchannel_sent is how a failed send is reported: the pacer still
            // regards the record as unsent and is due again on the next run.
            if (run == c.fail_at) continue;
            mf_pipe_backchannel_sent(&pacer, record);
            sent.push_back(run);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST(PipeSinkDelivery, EachConsumerGetsTheHalvingThatCoversItsWish) {
    media_ready();
    videosurface* surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, 0);
    videosurface_fill_black(surface);
    // The last case carries 320x180 but leaves size_given at 0, so those numbers must be ignored
    // and the full surface delivered. The size 0 case reaches the same result with the flag set.
    struct Case {
        const char* name;
        video_backchannel asked;
        int width, height;
    } cases[] = {
        {"320x180", wish(1, 0, 0, 0, 0, 0, 320, 180, 0, 0), 320, 180},
        {"400x200", wish(1, 0, 0, 0, 0, 0, 400, 200, 0, 0), 640, 360},
        {"640x360", wish(1, 0, 0, 0, 0, 0, 640, 360, 0, 0), 640, 360},
        {"larger", wish(1, 0, 0, 0, 0, 0, 1920, 1080, 0, 0), 1280, 720},
        {"size 0", wish(1, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1280, 720},
        {"no size given", wish(0, 1, 0, 1, 0, 1, 320, 180, 64000, 0), 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller owns one reference to the result in every case, whether it is a newly scaled
        // surface or the source itself.
        videosurface* delivered = mf_pipe_delivery_surface(surface, &c.asked);
        ASSERT_NE(delivered, nullptr);
        EXPECT_EQ(delivered->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        EXPECT_EQ(delivered->width, c.width);
        EXPECT_EQ(delivered->height, c.height);
        // Scaling may still be running on the work queue when the surface is handed out, so both
        // planes are awaited before it is released.
        videosurface_wait_rows(delivered, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA);
        if (c.width == 1280) {
            EXPECT_EQ(delivered, surface);  // a reference, not a copy
        }
        // This gives back only the reference from the delivery call. Where that is the source
        // surface, the creator's own reference keeps it alive for the next case, and the destroy
        // after the loop releases that one.
        videosurface_destroy(delivered);
    }
    videosurface_destroy(surface);
}

videosurface* make_surface(int width, int height, uint8_t seed) {
    // Each plane gets its own pattern, with values wrapping at 256, so swapped planes, shifted
    // rows or a surface built from another seed show up in the hash. Width and height should be
    // even, as the chroma planes are half as large each way. The caller destroys the result.
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) s->y[y * s->stride_y + x] = uint8_t(seed + x * 3 + y);
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            s->u[y * s->stride_uv + x] = uint8_t(seed + x + 7 * y);
            s->v[y * s->stride_uv + x] = uint8_t(seed ^ (x * y));
        }
    }
    // The value needs 33 bits, so a timestamp cut to 32 bits in the record would not compare
    // equal.
    s->timestamp = 0x123456789ULL;
    s->ntp_time = 42;
    return s;
}

std::vector<uint8_t> plane(const uint8_t* at, int row_bytes, int rows, int stride) {
    // Copies only the visible bytes of each row and leaves out the padding up to the stride: a
    // 64x48 luma plane gives 3072 bytes whatever its stride is.
    std::vector<uint8_t> out;
    for (int r = 0; r < rows; ++r)
        out.insert(out.end(), at + r * stride, at + r * stride + row_bytes);
    return out;
}

// Collects what the demux posts and drives its clock. The demux calls back through plain functions
// with a user pointer, which leads back to the fixture.
class PipeDemux : public ::testing::Test {
protected:
    void SetUp() override {
        videosurface_ensure_init();
        mf_pipe_demux_config config{};
        config.post = [](void* user, mf_framework_handle_t destination, uint64_t pipe,
                         videosurface* surface) {
            auto* self = static_cast<PipeDemux*>(user);
            // The callback takes over the surface, so it has to be kept and destroyed later, here
            // in TearDown.
            self->posted.push_back(Posted{destination, pipe, surface});
        };
        // Time moves only when a test changes now, which makes the limits exact to the
        // millisecond.
        config.now_ms = [](void* user) { return static_cast<PipeDemux*>(user)->now; };
        config.user = this;
        ASSERT_EQ(mf_pipe_demux_create(&config, &demux), 0);
    }
    void TearDown() override {
        // A test that destroys a posted surface itself must clear posted as well, or the surface
        // is destroyed a second time here.
        for (Posted& p : posted) videosurface_destroy(p.surface);
        mf_pipe_demux_destroy(demux);
    }
    // The record and the three planes as the source sends them.
    void send(videosurface* s, mf_framework_handle_t destination, bool checksum = false) {
        uint8_t record[MF_PIPE_RECORD_LENGTH];
        mf_pipe_record_write(s, checksum, record);
        // A failed ASSERT in a helper leaves only the helper, not the test that called it, so
        // tests check posted.size() before they use an entry.
        ASSERT_EQ(mf_pipe_demux_meta(demux, destination, kSource, kPipe, record, sizeof record), 0);
        // Payload blocks carry no plane label. The demux places bytes by how many have already
        // arrived, so the order must be Y, U, V.
        for (const std::vector<uint8_t>& block :
             {plane(s->y, s->width, s->height, s->stride_y),
              plane(s->u, s->width / 2, s->height / 2, s->stride_uv),
              plane(s->v, s->width / 2, s->height / 2, s->stride_uv)}) {
            ASSERT_EQ(mf_pipe_demux_payload(demux, destination, kSource, kPipe, block.data(),
                                            static_cast<uint32_t>(block.size())),
                      0);
        }
    }

    // The same, each plane handed over as rows with the surface's stride.
    void send_rows(videosurface* s, mf_framework_handle_t destination) {
        uint8_t record[MF_PIPE_RECORD_LENGTH];
        mf_pipe_record_write(s, false, record);
        ASSERT_EQ(mf_pipe_demux_meta(demux, destination, kSource, kPipe, record, sizeof record), 0);
        const uint32_t w = static_cast<uint32_t>(s->width), h = static_cast<uint32_t>(s->height);
        // Here the demux itself steps over the padding, whereas send() gathers the rows into one
        // block first.
        ASSERT_EQ(mf_pipe_demux_rows(demux, destination, kSource, kPipe, s->y, w, h, s->stride_y),
                  0);
        for (const uint8_t* chroma : {s->u, s->v}) {
            ASSERT_EQ(mf_pipe_demux_rows(demux, destination, kSource, kPipe, chroma, w / 2, h / 2,
                                         s->stride_uv),
                      0);
        }
    }

    // One call of the post callback, with the surface it handed over.
    struct Posted {
        mf_framework_handle_t destination;
        uint64_t pipe;
        videosurface* surface;
    };
    mf_pipe_demux* demux = nullptr;
    std::vector<Posted> posted;
    // Milliseconds, as now_ms reports them to the demux.
    uint64_t now = 1000;
};

TEST_F(PipeDemux, RebuildsTheSurfaceWithItsMetadataAndOrigin) {
    videosurface* sent = make_surface(64, 48, 9);
    // The record is written with the checksum switched on here; the other tests leave it off.
    send(sent, kDestination, true);
    ASSERT_EQ(posted.size(), 1u);
    videosurface* got = posted[0].surface;
    EXPECT_EQ(posted[0].destination, kDestination);
    EXPECT_EQ(posted[0].pipe, kPipe);
    ASSERT_EQ(got->width, 64);
    ASSERT_EQ(got->height, 48);
    EXPECT_EQ(videosurface_hash(got, true), videosurface_hash(sent, true));
    EXPECT_EQ(got->timestamp, sent->timestamp);
    EXPECT_EQ(got->ntp_time, 42u);
    // The surface keeps only the low 32 bits of the source handle.
    EXPECT_EQ(got->source_id, static_cast<uint32_t>(kSource));
    mf_pipe_demux_stats stats = mf_pipe_demux_take_stats(demux);
    EXPECT_EQ(stats.received, 1);
    EXPECT_EQ(stats.dropped, 0);
    // The count includes the record: 272 bytes plus 64 * 48 * 3 / 2 = 4608 bytes of planes, 4880
    // in all.
    EXPECT_EQ(stats.bytes, 272u + 64 * 48 * 3 / 2);
    videosurface_destroy(sent);
}

TEST_F(PipeDemux, KeysSlotsByDestinationSoOneSourceFeedsTwoInstances) {
    videosurface* sent = make_surface(32, 32, 1);
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(sent, false, record);
    std::vector<uint8_t> all = plane(sent->y, 32, 32, sent->stride_y);
    std::vector<uint8_t> u = plane(sent->u, 16, 16, sent->stride_uv);
    std::vector<uint8_t> v = plane(sent->v, 16, 16, sent->stride_uv);
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    // Both records go out before any payload, so two slots with the same source and pipe are open
    // at once and only the destination tells them apart.
    for (mf_framework_handle_t d : {kDestination, kDestination + 1}) {
        ASSERT_EQ(mf_pipe_demux_meta(demux, d, kSource, kPipe, record, sizeof record), 0);
    }
    // Bytes cut at odd places still land at the right rows.
    for (mf_framework_handle_t d : {kDestination, kDestination + 1}) {
        // The block holds 1536 bytes. A cut at 777 falls in luma row 24 after 9 bytes, and the
        // second part of 759 bytes runs on through the rest of luma and both chroma planes, so one
        // call must be able to cross plane borders.
        ASSERT_EQ(mf_pipe_demux_payload(demux, d, kSource, kPipe, all.data(), 777), 0);
        ASSERT_EQ(mf_pipe_demux_payload(demux, d, kSource, kPipe, all.data() + 777,
                                        static_cast<uint32_t>(all.size() - 777)),
                  0);
    }
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].destination, kDestination + 1);
    for (const Posted& p : posted)
        EXPECT_EQ(videosurface_hash(p.surface, true), videosurface_hash(sent, true));
    EXPECT_EQ(mf_pipe_demux_take_stats(demux).dropped, 0);
    videosurface_destroy(sent);
}

// The source sends its record to every destination, then the planes; a
// sending thread kept off the processor between the two records must not
// cost the first destination its surface while other slots are free.
TEST_F(PipeDemux, ASlowSecondRecordLeavesTheFirstDestinationsSurfaceWhole) {
    videosurface* sent = make_surface(32, 32, 3);
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(sent, false, record);
    ASSERT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, kPipe, record, sizeof record), 0);
    // The first slot is now well past the stale limit, but age alone must not cost it its place: a
    // stale slot is taken over only when no free one is left.
    now += 10 * MF_PIPE_STALE_MS;
    ASSERT_EQ(mf_pipe_demux_meta(demux, kDestination + 1, kSource, kPipe, record, sizeof record),
              0);
    for (mf_framework_handle_t d : {kDestination, kDestination + 1}) {
        ASSERT_EQ(mf_pipe_demux_rows(demux, d, kSource, kPipe, sent->y, 32, 32, sent->stride_y), 0);
        for (const uint8_t* chroma : {sent->u, sent->v}) {
            ASSERT_EQ(mf_pipe_demux_rows(demux, d, kSource, kPipe, chroma, 16, 16, sent->stride_uv),
                      0);
        }
    }
    ASSERT_EQ(posted.size(), 2u);
    for (const Posted& p : posted)
        EXPECT_EQ(videosurface_hash(p.surface, true), videosurface_hash(sent, true));
    EXPECT_EQ(mf_pipe_demux_take_stats(demux).dropped, 0);
    videosurface_destroy(sent);
}

TEST_F(PipeDemux, DropsMalformedRecordsAndCountsThem) {
    videosurface* sent = make_surface(64, 48, 3);
    uint8_t good[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(sent, false, good);
    // The hash sits in bytes 4 to 7 and covers everything from byte 8 on. Writing it anew after a
    // change lets the record pass the hash check, so the later checks on format and dimensions are
    // reached.
    auto rehash = [](uint8_t* r) {
        uint32_t hash = media_hash(r + 8, MF_PIPE_RECORD_LENGTH - 8);
        memcpy(r + 4, &hash, 4);
    };
    // Width is at bytes 8 and 9, height starts at byte 10 and the format is at byte 264. The width
    // 4098 is 0x1002, stored as 02 10; it is even, so it is refused for its size and not for being
    // odd. In the 271 bytes case the record itself is intact and only the stated length is short.
    struct Case {
        const char* name;
        uint32_t length;
        void (*change)(uint8_t* record);
        bool rehash;
        int code;
    } cases[] = {
        {"271 bytes", 271, [](uint8_t*) {}, false, MF_PIPE_E_LENGTH},
        {"marker", 272, [](uint8_t* r) { r[0] ^= 1; }, false, MF_PIPE_E_MARKER},
        {"hash byte", 272, [](uint8_t* r) { r[5] ^= 0x40; }, false, MF_PIPE_E_HASH},
        {"covered byte", 272, [](uint8_t* r) { r[100] ^= 1; }, false, MF_PIPE_E_HASH},
        {"rgb32", 272, [](uint8_t* r) { r[264] = 2; }, true, MF_PIPE_E_FORMAT},
        {"width 0", 272, [](uint8_t* r) { r[8] = r[9] = 0; }, true, MF_PIPE_E_DIMENSIONS},
        {"width 4098", 272, [](uint8_t* r) { r[8] = 0x02, r[9] = 0x10; }, true,
         MF_PIPE_E_DIMENSIONS},
        {"odd height", 272, [](uint8_t* r) { r[10] = 47; }, true, MF_PIPE_E_DIMENSIONS},
    };
    int dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t record[MF_PIPE_RECORD_LENGTH];
        // Each case starts from the good record, so one change cannot mask or cause the error of
        // the next.
        memcpy(record, good, sizeof record);
        c.change(record);
        if (c.rehash) rehash(record);
        EXPECT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, kPipe, record, c.length),
                  c.code);
        ++dropped;
        EXPECT_STRNE(mf_pipe_error_text(c.code), mf_pipe_error_text(0));
    }
    EXPECT_EQ(mf_pipe_demux_take_stats(demux).dropped, dropped);
    // None of them left a slot behind.
    std::vector<uint8_t> luma = plane(sent->y, 64, 48, sent->stride_y);
    // A slot left open by a refused record would accept these 64 bytes as its first row.
    EXPECT_EQ(mf_pipe_demux_payload(demux, kDestination, kSource, kPipe, luma.data(), 64),
              MF_PIPE_E_NO_MATCH);
    EXPECT_TRUE(posted.empty());
    videosurface_destroy(sent);
}

TEST_F(PipeDemux, OverflowingOrEmptyPayloadFreesTheSlot) {
    videosurface* sent = make_surface(16, 16, 5);
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(sent, false, record);
    // A 16x16 surface takes 256 + 128 = 384 bytes; the buffer holds 385, one more than fits.
    std::vector<uint8_t> bytes(16 * 16 * 3 / 2 + 1, 7);
    struct Case {
        const char* name;
        uint32_t length;
        int code;
    } cases[] = {{"overflow", static_cast<uint32_t>(bytes.size()), MF_PIPE_E_OVERFLOW},
                 {"empty", 0, MF_PIPE_E_EMPTY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same key is opened again in each case, which the previous case has made possible by
        // freeing its slot.
        ASSERT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, kPipe, record, sizeof record),
                  0);
        EXPECT_EQ(
            mf_pipe_demux_payload(demux, kDestination, kSource, kPipe, bytes.data(), c.length),
            c.code);
        // A single byte would fit into an open slot, so this refusal shows that the slot is gone.
        EXPECT_EQ(mf_pipe_demux_payload(demux, kDestination, kSource, kPipe, bytes.data(), 1),
                  MF_PIPE_E_NO_MATCH);
    }
    // One drop per case: the payload refused for want of a slot is not counted as well.
    EXPECT_EQ(mf_pipe_demux_take_stats(demux).dropped, 2);
    EXPECT_TRUE(posted.empty());
    videosurface_destroy(sent);
}

TEST_F(PipeDemux, RowsWithAStrideRebuildWhatTheGatheredBlocksDo) {
    videosurface* sent = make_surface(96, 64, 4);
    // Without padding between the rows, the strided path and the gathered path would read the same
    // bytes and the comparison would prove little.
    ASSERT_GT(sent->stride_y, 96);  // rows lie apart in the sender's memory
    send(sent, kDestination);
    send_rows(sent, kDestination + 1);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(videosurface_hash(posted[1].surface, true), videosurface_hash(sent, true));
    EXPECT_EQ(videosurface_hash(posted[1].surface, true),
              videosurface_hash(posted[0].surface, true));
    mf_pipe_demux_stats stats = mf_pipe_demux_take_stats(demux);
    // Padding is not counted: each surface adds 272 + 9216 = 9488 bytes, so the two make 18976.
    EXPECT_EQ(stats.bytes, 2 * (272u + 96 * 64 * 3 / 2));
    EXPECT_EQ(stats.dropped, 0);
    // Rows read bottom-up (a negative stride) land top-down in order.
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(sent, false, record);
    ASSERT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, kPipe, record, sizeof record), 0);
    // The pointer starts at the last row, 63, and the negative stride walks back to row 0. Only
    // luma is flipped, so the result is compared row by row and not by the hash of the whole
    // surface.
    ASSERT_EQ(mf_pipe_demux_rows(demux, kDestination, kSource, kPipe, sent->y + 63 * sent->stride_y,
                                 96, 64, -sent->stride_y),
              0);
    for (const uint8_t* chroma : {sent->u, sent->v}) {
        ASSERT_EQ(mf_pipe_demux_rows(demux, kDestination, kSource, kPipe, chroma, 48, 32,
                                     sent->stride_uv),
                  0);
    }
    ASSERT_EQ(posted.size(), 3u);
    const videosurface* flipped = posted[2].surface;
    for (int row = 0; row < 64; ++row) {
        EXPECT_EQ(
            memcmp(flipped->y + row * flipped->stride_y, sent->y + (63 - row) * sent->stride_y, 96),
            0)
            << row;
    }
    videosurface_destroy(sent);
}

TEST_F(PipeDemux, RowsThatOverflowOrAreEmptyFreeTheSlot) {
    videosurface* sent = make_surface(16, 16, 5);
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(sent, false, record);
    std::vector<uint8_t> bytes(16 * 16 * 2, 7);
    // The surface takes 384 bytes, so 24 rows of 16 fit and 25 make 400. The product 0x10000 *
    // 0x10000 is 2^32, which becomes 0 in 32 bits and would pass for empty, so the size must be
    // computed wider. It must also be checked before any copying, as the buffer holds only 512
    // bytes.
    struct Case {
        const char* name;
        const uint8_t* plane;
        uint32_t row_bytes;
        uint32_t rows;
        int code;
    } cases[] = {
        {"one row too many", bytes.data(), 16, 25, MF_PIPE_E_OVERFLOW},
        {"product past 32 bits", bytes.data(), 0x10000, 0x10000, MF_PIPE_E_OVERFLOW},
        {"no rows", bytes.data(), 16, 0, MF_PIPE_E_EMPTY},
        {"empty rows", bytes.data(), 0, 16, MF_PIPE_E_EMPTY},
        {"no plane", nullptr, 16, 16, MF_PIPE_E_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, kPipe, record, sizeof record),
                  0);
        EXPECT_EQ(mf_pipe_demux_rows(demux, kDestination, kSource, kPipe, c.plane, c.row_bytes,
                                     c.rows, 16),
                  c.code);
        EXPECT_EQ(mf_pipe_demux_rows(demux, kDestination, kSource, kPipe, bytes.data(), 16, 1, 16),
                  MF_PIPE_E_NO_MATCH);
    }
    EXPECT_EQ(mf_pipe_demux_take_stats(demux).dropped, 5);
    EXPECT_TRUE(posted.empty());
    videosurface_destroy(sent);
}

TEST_F(PipeDemux, SurfacesOfOtherFormatsArriveAsYuv420OfTheSameSize) {
    // SetUp prepares only the surfaces; the conversion tested here also needs the work queue.
    media_ready();
    std::vector<uint32_t> pixels(64 * 48);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The multiplication spreads the index over the colour bytes so that neighbouring pixels
        // differ, and the OR fixes the top byte at 0xff.
        pixels[i] = 0xff000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    }
    const uint64_t stamp = 0xabcdef;
    videosurface* rgb =
        videosurface_create_rgb32_from_data(64, 48, pixels.data(), 64, false, &stamp, nullptr);
    ASSERT_NE(rgb, nullptr);
    videosurface* yuv = make_surface(64, 48, 6);
    struct Case {
        const char* name;
        videosurface* handed;
    } cases[] = {{"rgb32", rgb}, {"yuv420", yuv}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The surface posted in the previous round was destroyed at the end of that round, so its
        // entry must go before the next one is read as posted[0].
        posted.clear();
        // A YUV420 surface comes back as itself with a further reference, any other format here as
        // a converted surface. Either way the caller destroys the result, separately from the
        // surface it handed in.
        videosurface* sent = mf_pipe_surface_to_send(c.handed);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent == c.handed, c.handed->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        send_rows(sent, kDestination);
        ASSERT_EQ(posted.size(), 1u);
        videosurface* got = posted[0].surface;
        EXPECT_EQ(got->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        EXPECT_EQ(got->width, 64);
        EXPECT_EQ(got->height, 48);
        EXPECT_EQ(got->timestamp, c.handed->timestamp);
        // Converting directly gives the reference result, so the hash shows that the trip through
        // the demux changed no pixel.
        videosurface* expected = videosurface_convert(c.handed, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(videosurface_hash(got, true), videosurface_hash(expected, true));
        videosurface_destroy(expected);
        videosurface_destroy(got);
        videosurface_destroy(sent);
    }
    // The last posted surface is already destroyed; without this TearDown would destroy it again.
    posted.clear();
    videosurface_destroy(rgb);
    videosurface_destroy(yuv);
}

TEST_F(PipeDemux, StaleSlotIsReusedOnlyAfterOneHundredFiftyMilliseconds) {
    videosurface* sent = make_surface(16, 16, 5);
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(sent, false, record);
    // All slots are filled at the same clock time with one pipe each. Pipe 100 below is a new key
    // only while MF_PIPE_RECEIVE_SLOTS is at most 100.
    for (uint64_t pipe = 0; pipe < MF_PIPE_RECEIVE_SLOTS; ++pipe) {
        ASSERT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, pipe, record, sizeof record), 0);
    }
    // The limit is exclusive: a slot aged exactly MF_PIPE_STALE_MS is still protected, and one
    // millisecond more makes it available.
    now += MF_PIPE_STALE_MS;
    EXPECT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, 100, record, sizeof record),
              MF_PIPE_E_NO_SLOT);
    now += 1;
    EXPECT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, 100, record, sizeof record), 0);
    // One drop is the record refused for want of a slot, the other the unfinished surface that
    // gave way to pipe 100.
    EXPECT_EQ(mf_pipe_demux_take_stats(demux).dropped, 2);
    // The stale slot was the first one: its surface is gone.
    std::vector<uint8_t> bytes(16 * 16 * 3 / 2, 1);
    EXPECT_EQ(mf_pipe_demux_payload(demux, kDestination, kSource, 0, bytes.data(), 1),
              MF_PIPE_E_NO_MATCH);
    videosurface_destroy(sent);
}

TEST_F(PipeDemux, ARepeatedRecordReplacesTheHalfBuiltSurface) {
    videosurface* first = make_surface(16, 16, 1);
    videosurface* second = make_surface(16, 16, 2);
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(first, false, record);
    ASSERT_EQ(mf_pipe_demux_meta(demux, kDestination, kSource, kPipe, record, sizeof record), 0);
    // One luma row of 16 bytes leaves the slot partly filled. Its bytes lie together in memory, so
    // the stride plays no part.
    ASSERT_EQ(mf_pipe_demux_payload(demux, kDestination, kSource, kPipe, first->y, 16), 0);
    // The same destination, source and pipe are used again, so the new record must also set the
    // write position back to 0. Otherwise the planes would land 16 bytes too late and overflow at
    // the end.
    send(second, kDestination);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(videosurface_hash(posted[0].surface, true), videosurface_hash(second, true));
    // The abandoned first surface counts as dropped, although each call returned 0.
    EXPECT_EQ(mf_pipe_demux_take_stats(demux).dropped, 1);
    videosurface_destroy(first);
    videosurface_destroy(second);
}

}  // namespace
