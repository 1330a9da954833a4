/*
 * Drives the decoder stage with a fake codec in place of a real one, and checks what the stage
 * sends, requests and delivers. A test sets the values in FakeCodec and calls feed(), which hands
 * over one packet and runs the stage. The stage then calls fakeDecode, which answers with those
 * values through the callbacks saved by fakeCreate. Results are read from the recorded refresh
 * times, messages and consumer sizes. The clock and the fake codec are globals that SetUp resets,
 * and time stands still unless a test advances it. The last two tests need no stage.
 */
#include "media/video/video_decoder/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/testing/video_stage_test_support.h"

namespace {

// The tests' clock in microseconds. SetUp installs it as the media time counter at 1000000 counts
// per second.
uint64_t g_now_us = 1000000;
uint64_t testCounter() {
    return g_now_us;
}

// A codec module that reports what the test sets for every packet.
struct FakeCodec {
    // A plain int, because it is touched on the thread that runs the stage; the threaded test
    // passes it to the other thread through an atomic.
    int decodes = 0;
    std::vector<std::pair<uint32_t, bool>> seen;  // (SSRC, numbered from another stream)
    uint32_t local = 0;
    uint32_t remote = 0;
    uint32_t acknowledged = 0;
    uint8_t gainedSync = 0;
    uint32_t error = 0;
    int width = 0;  // not 0: a picture of this size per packet
    int height = 0;
    // The test's own reference, released in TearDown. Each picture made by fakeDecode takes
    // another.
    layout_info* layout = nullptr;
    // Far-end messages handed to the stage at the next decode, as (kind, bytes).
    std::vector<std::pair<int, std::vector<uint8_t>>> toStage;
    // What the stage passed at creation, with the callbacks and arguments that fakeDecode answers
    // through.
    video_decoder_codec_create created{};
};
// Points at the running fixture's codec and owns nothing. The module functions have no other way
// to reach it at creation.
FakeCodec* g_codec = nullptr;

// Hands out the same object at each creation, so the counts run on when the stage changes codecs
// or when two names are overridden with kFake.
void* fakeCreate(const video_decoder_codec_create* c) {
    g_codec->created = *c;
    return g_codec;
}
// Nothing to free, since the object belongs to the fixture.
void fakeDestroy(void*) {}
void fakeDecode(void*, const video_decoder_decode_record* r) {
    ++g_codec->decodes;
    // Records whether the receiver marked the packet as numbered from another stream than the
    // current one.
    g_codec->seen.emplace_back(r->packet->ssrc, (r->packet->flags & RTP_PACKET_STREAM_INDEX) != 0);
    // Queued far-end messages go to the stage before this packet's report, and the queue is then
    // emptied so that each goes out once.
    for (const auto& m : g_codec->toStage)
        g_codec->created.message(g_codec->created.message_arg, m.first, m.second.data(),
                                 m.second.size());
    g_codec->toStage.clear();
    video_decoder_codec_report report{};
    report.local_features = g_codec->local;
    report.remote_features = g_codec->remote;
    report.acknowledged_features = g_codec->acknowledged;
    report.gained_sync = g_codec->gainedSync;
    report.error_code = g_codec->error;
    videosurface* s = nullptr;
    // With a width of 0 the report has no picture. Otherwise the picture takes the packet's
    // timestamp, which lets tests compare times on both sides.
    if (g_codec->width) {
        s = VideoStageTest::makePicture(g_codec->width, g_codec->height, 0, false,
                                        r->packet->timestamp);
        if (g_codec->layout) s->layout = videosurface_layout_reference(g_codec->layout);
    }
    report.surface = s;
    g_codec->created.report(g_codec->created.report_arg, &report);
    // The fake gives up its own reference here, so the picture lives on only through references
    // taken during the report.
    videosurface_safe_destroy(&s, false);
}
const video_decoder_module kFake = {fakeCreate, fakeDestroy, fakeDecode, nullptr};

void layoutReference(layout_info* li) {
    layout_info_reference(li);
}
void layoutRelease(layout_info* li) {
    layout_info_release(li);
}

// A consumer's requirements: size, bit rate and viewers given, unscaled,
// viewers, width, height, bit rate.
video_backchannel wish(uint8_t size_given, uint8_t bit_rate_given, uint8_t viewers_given,
                       uint8_t unscaled, uint16_t viewers, uint16_t width, uint16_t height,
                       uint32_t bit_rate) {
    video_backchannel r{};
    r.size_given = size_given;
    r.bit_rate_given = bit_rate_given;
    r.viewers_given = viewers_given;
    r.no_automatic_scaling = unscaled;
    r.viewers = viewers;
    r.width = width;
    r.height = height;
    r.bit_rate = bit_rate;
    return r;
}

// A consumer: its input connection asks for a size, bit rate and viewer count
// and keeps the sizes it is given.
struct Consumer {
    // The connection keeps a pointer to this object, so a Consumer must not move once it is built.
    // The fixture therefore holds them through unique_ptr.
    Consumer() {
        mf_video_input_connection_init(&input);
        input.user = this;
        input.frame_entry = [](void* user, void* surface) {
            auto* s = static_cast<videosurface*>(surface);
            static_cast<Consumer*>(user)->sizes.push_back(std::to_string(s->width) + "x" +
                                                          std::to_string(s->height));
        };
        // Answers with the request as it stands when asked, so connect() fills it in before
        // connecting.
        input.requirements = [](void* user, void* out) {
            *static_cast<video_backchannel*>(out) = static_cast<Consumer*>(user)->request;
        };
    }
    video_backchannel request{};
    mf_video_input_connection input{};
    std::vector<std::string> sizes;
};

// Gives each test a fresh stage with the fake codec bound to payload type 96, and records what
// leaves through the refresh and send callbacks.
class VideoDecoderStage : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because TearDown leaves the table installed, so it has to outlive the test. The
        // two layout functions let pictures share a counted layout.
        static const videosurface_attachment_ops ops = {nullptr, nullptr, layoutReference,
                                                        layoutRelease, nullptr};
        videosurface_set_attachment_ops(&ops);
        g_now_us = 1000000;
        media_time_set_counter(testCounter, 1000000);
        // Must be set before the stage can create a codec, as fakeCreate writes through this
        // pointer.
        g_codec = &codec;
        video_decoder_override_module("h264", &kFake);
        video_decoder_callbacks callbacks{};
        // Only the time of a refresh request is kept; the spacing test works from these.
        callbacks.refresh = [](void* arg, uint8_t, uint32_t, uint32_t, bool) {
            static_cast<VideoDecoderStage*>(arg)->refreshTimes.push_back(g_now_us);
        };
        callbacks.refresh_arg = this;
        callbacks.send = [](void* arg, const uint8_t* m, size_t n) {
            static_cast<VideoDecoderStage*>(arg)->messages.emplace_back(m, m + n);
            return 0;
        };
        callbacks.send_arg = this;
        dec = video_decoder_create(get_default_block_allocator(), nullptr, &callbacks, "vdec");
        ASSERT_NE(dec, nullptr);
        video_decoder_codec_record record{};
        strcpy(record.codec_name, "h264");
        ASSERT_EQ(video_decoder_set_payload_type(dec, 96, 0, &record), VIDEO_DECODER_OK);
    }
    void TearDown() override {
        // The outputs come from the decoder and point at consumers of the fixture, so the
        // connections are undone while both still exist.
        for (auto& c : connected) video_connection_disconnect(c);
        video_decoder_destroy(dec);
        // Overrides last beyond the stage, so the real module is put back for tests that follow.
        video_decoder_override_module("h264", nullptr);
        media_time_set_counter(nullptr, 0);
        g_codec = nullptr;
        layout_info_release(codec.layout);
    }
    // Sends one packet that is a picture of its own and runs the stage, so the results are there
    // on return. The timestamp is 3000 times the sequence number, giving 30 pictures a second. A
    // test raises seq beforehand to imitate a lost packet.
    void feed(uint8_t pt = 96) {
        const uint8_t payload[20] = {0x65};
        rtp_packet* p =
            rtp_packet_create(nullptr, pt, true, seq, 3000u * seq, 0x5555, payload, sizeof payload);
        ++seq;
        video_decoder_packet_rx(dec, p);
        rtp_packet_release(p);
        video_decoder_run(dec);
    }
    // Returns a reference that stays valid as more consumers are added, because the vector holds
    // pointers. A recent picture may be delivered during the connect call itself.
    Consumer& connect(const video_backchannel& request, uint16_t id) {
        consumers.push_back(std::make_unique<Consumer>());
        Consumer& c = *consumers.back();
        c.request = request;
        mf_video_output_connection* out = video_decoder_get_output(dec, id);
        video_connection_connect(out, &c.input);
        connected.push_back(out);
        return c;
    }
    std::vector<std::vector<uint8_t>> ofType(int type) const {
        std::vector<std::vector<uint8_t>> out;
        // The type is the second byte of the 8-byte header; anything shorter than a header is
        // passed over.
        for (const auto& m : messages)
            if (m.size() >= 8 && m[1] == type) out.push_back(m);
        return out;
    }

    FakeCodec codec;
    video_decoder* dec = nullptr;
    // The sequence number the next feed() will use.
    uint16_t seq = 1;
    std::vector<uint64_t> refreshTimes;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<mf_video_output_connection*> connected;
    std::vector<std::unique_ptr<Consumer>> consumers;  // outlive the connections
};

constexpr uint32_t kHelloUsage = VIDEO_DECODER_CAP_HLLO | VIDEO_DECODER_CAP_USGE |
                                 VIDEO_DECODER_CAP_PANE | VIDEO_DECODER_CAP_RPS;

}  // namespace

TEST_F(VideoDecoderStage, PacketsOfAnotherPayloadTypeDecodeNothing) {
    video_decoder_set_option(dec, 1);
    // Type 97 was never bound to a codec. The bound packet afterwards shows that the stage still
    // works.
    for (int i = 0; i < 5; ++i) feed(97);
    EXPECT_EQ(codec.decodes, 0);
    feed(96);
    EXPECT_EQ(codec.decodes, 1);
}

// Up to 16 payload types, each bound to a codec; the codec changes with the
// payload type of the arriving packets, and a seventeenth type is refused.
TEST_F(VideoDecoderStage, SixteenPayloadTypesAndCodecChangesWithThePackets) {
    video_decoder_override_module("h263", &kFake);
    video_decoder_set_option(dec, 1);
    video_decoder_codec_record h263{};
    strcpy(h263.codec_name, "h263");
    ASSERT_EQ(video_decoder_set_payload_type(dec, 34, 0, &h263), VIDEO_DECODER_OK);
    feed(96);
    feed(34);
    feed(34);
    feed(96);
    EXPECT_EQ(codec.decodes, 4);
    char text[2048];
    video_decoder_write_stats(dec, text, sizeof text, false);
    // The first codec counts as a change too: 96, 34, 34, 96 gives one for the start, one to 34
    // and one back, so 3.
    EXPECT_NE(std::string(text).find("PayloadType 96\nCodecChangeCount 3\n"), std::string::npos)
        << text;
    // Types 100 to 113 are fourteen entries; with 96 and 34 the table holds its sixteen.
    for (uint8_t pt = 100; pt < 114; ++pt) {
        EXPECT_EQ(video_decoder_set_payload_type(dec, pt, 0, &h263), VIDEO_DECODER_OK) << int(pt);
    }
    EXPECT_EQ(video_decoder_set_payload_type(dec, 114, 0, &h263), VIDEO_DECODER_E_TABLE_FULL);
    // Setting a type that is already in the table reuses its entry, so it works even when the
    // table is full.
    EXPECT_EQ(video_decoder_set_payload_type(dec, 113, 0, &h263),
              VIDEO_DECODER_OK);                          // its own entry
    EXPECT_EQ(0, video_decoder_set_payload_type(dec, 34, 0, nullptr));  // frees an entry
    EXPECT_EQ(video_decoder_set_payload_type(dec, 114, 0, &h263), VIDEO_DECODER_OK);
    feed(34);  // no longer configured
    // Still the four decodes from before, as the packet of the removed type is not decoded.
    EXPECT_EQ(codec.decodes, 4);
    // TearDown restores "h264" alone, so a test that overrides another name puts it back itself.
    video_decoder_override_module("h263", nullptr);
}

// The fake never reports sync, so the stage keeps asking. The wait starts at 250 ms, doubles after
// each eight requests and stops growing at five seconds.
TEST_F(VideoDecoderStage, RefreshRequestsBackOffToFiveSeconds) {
    video_decoder_set_option(dec, 1);
    const uint64_t stepUs = 10000;
    for (int i = 0; i < 12000; ++i) {  // two minutes of packets out of sync
        feed();
        g_now_us += stepUs;
    }
    // Ensures that the longest wait is reached. The first 40 requests take about 62 seconds, and
    // about eleven more fit into the rest at five seconds each.
    ASSERT_GT(refreshTimes.size(), 50u);
    for (size_t i = 1; i < refreshTimes.size(); ++i) {
        // For request 1 this is 250 ms, for 8 it is 500 ms and for 32 it is 4 s. From 40 on the
        // shift would give 8 s, which the cap turns into 5 s. Holding the shift at 5 keeps the
        // value from overflowing.
        const uint64_t nominal =
            std::min<uint64_t>(250000ull << std::min<size_t>(i / 8, 5), 5000000);
        const uint64_t gap = refreshTimes[i] - refreshTimes[i - 1];
        // The stage notices the time only when a packet arrives, so a wait ends at the first 10 ms
        // step past the nominal one: 260 ms for 250.
        EXPECT_GT(gap, nominal) << i;
        EXPECT_LE(gap, nominal + stepUs) << i;
    }
    // No feature flags were reported, so no repair message may go out in place of the refresh
    // requests.
    EXPECT_TRUE(ofType(3).empty());
}

TEST_F(VideoDecoderStage, OutOfSyncMessageInsteadWithHelloAndRepairProtocol) {
    video_decoder_set_option(dec, 1);
    codec.local = codec.remote = codec.acknowledged =
        VIDEO_DECODER_CAP_HLLO | VIDEO_DECODER_CAP_RPS;
    feed();  // the first report tells the flags
    // Three seconds in steps of 100 ms, still out of sync.
    for (int i = 0; i < 30; ++i) {
        g_now_us += 100000;
        feed();
    }
    EXPECT_EQ(refreshTimes.size(), 1u);  // before the first report told the flags
    const auto repairs = ofType(3);
    // If repairs keep the pacing of refresh requests, the steps stretch the waits to 300 ms seven
    // times and then 600 ms, which makes eight in three seconds.
    ASSERT_GE(repairs.size(), 8u);
    // The header is version 18, type 3, the payload length 16 with its high byte first, and four
    // zeros. The payload follows.
    const std::vector<uint8_t> expected = {0x12, 3, 0, 16, 0, 0, 0, 0, 0x00, 0x01, 0, 0,
                                           0,    0, 0, 0,  0, 0, 0, 0, 0,    0,    0, 0};
    EXPECT_EQ(repairs[0], expected);
}

TEST_F(VideoDecoderStage, HelloCarriesTimeAndFlagsAndRepeatsUntilReflected) {
    video_decoder_set_option(dec, 1);
    // Local and remote flags differ, so the check further down can tell which of the two sits
    // where.
    codec.local = 0x1603;
    codec.remote = 0x3;
    feed();  // no flags yet: no hello
    EXPECT_TRUE(ofType(1).empty());
    g_now_us += 50000;
    feed();  // flags known: a hello at once
    ASSERT_EQ(ofType(1).size(), 1u);
    const std::vector<uint8_t> h = ofType(1)[0];
    ASSERT_EQ(h.size(), 24u);
    // The clock has not moved since feed(), so the time in the message must equal this exactly.
    const uint64_t ticks = media_time_90khz();
    const std::vector<uint8_t> head = {0x12, 1, 0, 16, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.begin() + 8), head);
    uint64_t t = 0;
    // The time is in the byte order of a little-endian host, unlike the length in the header.
    memcpy(&t, h.data() + 8, 8);
    EXPECT_EQ(t, ticks);
    // Local flags first, then remote, low byte first: 0x1603 becomes 03 16 00 00.
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 16, h.end()),
              (std::vector<uint8_t>{0x03, 0x16, 0, 0, 0x03, 0, 0, 0}));
    g_now_us += 90000;
    feed();
    EXPECT_EQ(ofType(1).size(), 1u);  // within 100 ms
    // Now 110 ms after the first hello, which is past the repeat interval of 100 ms.
    g_now_us += 20000;
    feed();
    EXPECT_EQ(ofType(1).size(), 2u);
    // The far end now confirms the local flags in full.
    codec.acknowledged = 0x1603;
    g_now_us += 200000;
    feed();  // reflected: from now on once a second
    // Counted after the feed that brought the acknowledgement, since that run may still have sent
    // a hello.
    const size_t reflected = ofType(1).size();
    // Half a second is five of the old intervals but less than the new one, so the count must not
    // move.
    g_now_us += 500000;
    feed();
    EXPECT_EQ(ofType(1).size(), reflected);
}

// With HLLO and RETR on both sides and the far end's offer (kind 33), the
// receiver asks for retransmissions and its map of the stream goes out as
// type 4: counter, first sequence number, zero, SSRC, received and missing.
TEST_F(VideoDecoderStage, RetransmissionMapGoesOutBitForBitOnceOffered) {
    video_decoder_set_option(dec, 1);
    codec.local = codec.remote = codec.acknowledged =
        VIDEO_DECODER_CAP_HLLO | VIDEO_DECODER_CAP_RETR;
    video_decoder_periodic(dec);
    EXPECT_TRUE(ofType(4).empty());  // no offer yet: the receiver keeps no map
    uint8_t offer[16];
    // The SSRC must be the one feed() uses, so that the offer concerns the stream being received.
    const vn_media_control_retransmission_status status{0x5555, 1, 5};
    ASSERT_EQ(vn_media_control_build_retransmission_status(offer, sizeof offer, &status), 16u);
    // The fake passes this on during the next decode, the way a codec hands up messages found in
    // the stream.
    codec.toStage.push_back({33, std::vector<uint8_t>(offer, offer + 16)});
    feed();   // sequence 1 carries the offer
    feed();   // 2: from this run on the receiver is told
    seq = 4;  // 3 is lost
    feed();
    // Each call sends one map. No packet comes in between, so the second shows whether the counter
    // moves by itself.
    video_decoder_periodic(dec);
    video_decoder_periodic(dec);
    const auto maps = ofType(4);
    ASSERT_EQ(maps.size(), 2u);
    // The payload has 20 bytes, low byte first. The map starts at sequence number 3, so bit 0
    // stands for 3 and bit 1 for 4. Packet 4 arrived, giving a received word of 0x02, and 3 is
    // lost, giving a missing word of 0x01.
    const std::vector<uint8_t> first = {0x12, 4,    0, 20, 0,    0, 0, 0,  //
                                        0,    0,    3, 0,  0,    0, 0, 0,  //
                                        0x55, 0x55, 0, 0,  0x02, 0, 0, 0,  //
                                        0x01, 0,    0, 0};
    EXPECT_EQ(maps[0], first);
    EXPECT_EQ(maps[1][8], 1);  // the counter moves on
    // The offer was accepted as a proper far-end message and not counted among the dropped ones.
    EXPECT_EQ(video_decoder_get_media_control_dropped(dec), 0u);
}

// The codec's far-end messages are used only whole and at their listed
// lengths; the stage counts and drops the others.
TEST_F(VideoDecoderStage, FarEndMessagesOfWrongLengthOrKindAreCounted) {
    video_decoder_set_option(dec, 1);
    std::vector<std::vector<uint8_t>> data;
    // Collects the application data the stage passes on, so a case that should be refused can be
    // seen not to arrive.
    video_decoder_set_output_callbacks(dec, &data, [](void* arg, const uint8_t* d, size_t n) {
        static_cast<std::vector<std::vector<uint8_t>>*>(arg)->emplace_back(d, d + n);
        return 0;
    });
    // Builds a message whose header agrees with its size: version, type, length with the high byte
    // first, four zeros, then filler. The cases break one thing at a time from there.
    auto message = [](int type, size_t payload, uint8_t version = 18) {
        std::vector<uint8_t> m(8 + payload, 0xAB);
        m[0] = version;
        m[1] = static_cast<uint8_t>(type);
        m[2] = static_cast<uint8_t>(payload >> 8);
        m[3] = static_cast<uint8_t>(payload);
        m[4] = m[5] = m[6] = m[7] = 0;
        return m;
    };
    // The header still says 3 while the buffer now has 4 bytes after it.
    std::vector<uint8_t> longer = message(5, 3);
    longer.push_back(0);  // a byte past the listed length
    struct Case {
        const char* name;
        int kind;
        std::vector<uint8_t> bytes;
        bool used;
    };
    // Only the first case is valid. The fifth has 6 payload bytes where kind 33 takes 8. The sixth
    // has the right 8 bytes but a header of type 5, so that only the mismatch between kind and
    // type can refuse it. The last is shorter than the 8-byte header.
    const Case cases[] = {
        {"app data", 5, message(5, 3), true},
        {"app data of 1000", 5, message(5, 1000), false},
        {"wrong version", 5, message(5, 3, 17), false},
        {"bytes after the message", 5, longer, false},
        {"retransmission status short", 33, message(33, 6), false},
        {"kind and type differ", 33, message(5, 8), false},
        {"a kind the stage has no use for", 9, message(9, 28), false},
        {"header only", 5, std::vector<uint8_t>(5, 18), false},
    };
    // Runs on over the cases, because the stage's counter is never reset between them.
    uint32_t dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.clear();
        codec.toStage.push_back({c.kind, c.bytes});
        feed();
        if (!c.used) ++dropped;
        EXPECT_EQ(video_decoder_get_media_control_dropped(dec), dropped);
        EXPECT_EQ(data.size(), c.used ? 1u : 0u);
    }
}

// For "h264uc" the receiver classifies packets: in a multistream (whose last
// SSRC is current at the start), an IDR of the base layer with the stream
// layout makes its sender the current one.
// Other H.264 names install no classifier, so that packet stays numbered
// from another stream.
TEST_F(VideoDecoderStage, ScalableH264PacketsSwitchTheMultistreamSender) {
    // A type-30 unit: IDR, priority id 3, temporal id 0, with a stream layout SEI.
    const std::vector<uint8_t> layoutUuid = {0x13, 0x9F, 0xB1, 0xA9, 0x44, 0x6A, 0x4D, 0xEC,
                                             0x8C, 0xBF, 0x65, 0xB1, 0xE1, 0x2D, 0x2C, 0xFD};
    // An SEI unit (type 6) with a user data message (type 5) of 41 bytes: the 16-byte identifier,
    // 9 bytes of bitmap and one 16-byte layer description.
    std::vector<uint8_t> sei = {0x06, 5, 16 + 9 + 16};
    sei.insert(sei.end(), layoutUuid.begin(), layoutUuid.end());
    const std::vector<uint8_t> bitmap = {0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    sei.insert(sei.end(), bitmap.begin(), bitmap.end());
    std::vector<uint8_t> description(16, 0);
    description[13] = 3 << 2;
    sei.insert(sei.end(), description.begin(), description.end());
    // In the three header bytes bit 22 is the IDR flag and bits 16 to 21 are the priority id, so
    // the bytes are 43 00 00. The temporal id stays 0.
    const uint32_t header = 1u << 22 | 3u << 16;
    // 0x7E carries unit type 30 in its low five bits. The last byte is the length of the SEI unit
    // that follows, 3 + 41 = 44.
    std::vector<uint8_t> switchPoint = {
        0x7E, uint8_t(header >> 16), uint8_t(header >> 8), uint8_t(header), 0,
        0,    uint8_t(sei.size())};
    switchPoint.insert(switchPoint.end(), sei.begin(), sei.end());

    // The second name uses sequence numbers 100 higher, so its packets do not repeat those of the
    // first.
    uint16_t first = 10;
    for (const char* name : {"h264", "h264uc"}) {
        SCOPED_TRACE(name);
        video_decoder_override_module("h264uc", &kFake);
        video_decoder_codec_record record{};
        strcpy(record.codec_name, name);
        ASSERT_EQ(video_decoder_set_payload_type(dec, 122, 0, &record), VIDEO_DECODER_OK);
        video_decoder_set_option(dec, 1);
        // Two senders starting at 0x100, so 0x101 is the last one and current at first.
        video_decoder_set_multistream(dec, true, 0x100, 2);
        codec.seen.clear();
        const uint8_t plain[4] = {0x65, 0, 0, 0};
        // Three packets from the current sender establish the stream before the other one speaks
        // up.
        for (uint16_t i = 0; i < 3; ++i) {
            const uint16_t n = static_cast<uint16_t>(first + i);
            rtp_packet* p =
                rtp_packet_create(nullptr, 122, true, n, 3000u * n, 0x101, plain, sizeof plain);
            video_decoder_packet_rx(dec, p);
            rtp_packet_release(p);
        }
        // The other sender has numbering of its own, 500 away, while its timestamp continues right
        // after the three plain packets.
        rtp_packet* p =
            rtp_packet_create(nullptr, 122, true, static_cast<uint16_t>(first + 500),
                              3000u * (first + 3u), 0x100, switchPoint.data(), switchPoint.size());
        video_decoder_packet_rx(dec, p);
        rtp_packet_release(p);
        video_decoder_run(dec);
        // The packet from 0x100 counts as switched only if it reached the codec without the mark
        // for another stream's numbering.
        const bool switched = std::find(codec.seen.begin(), codec.seen.end(),
                                        std::make_pair(0x100u, false)) != codec.seen.end();
        EXPECT_EQ(switched, strcmp(name, "h264uc") == 0);
        // Frees the payload type and ends the multistream, so that the next name starts from the
        // same state.
        EXPECT_EQ(0, video_decoder_set_payload_type(dec, 122, 0, nullptr));
        video_decoder_set_multistream(dec, false, 0, 0);
        video_decoder_override_module("h264uc", nullptr);
        first = static_cast<uint16_t>(first + 100);
    }
}

// A stream whose clock runs at 110 kHz: once the smoothed rate of the
// statistics reports passes 100 kHz the fix-up starts and delivered pictures
// carry the local time and a new source value; back at 90 kHz it ends and
// the pictures keep their stream times again.
TEST_F(VideoDecoderStage, FastStreamClockGivesPicturesLocalTimesUntilItSettles) {
    video_decoder_set_option(dec, 1);
    codec.width = 64;
    codec.height = 48;
    // The connection points at this local object, so the test disconnects it before returning; it
    // is not in the list that TearDown works through.
    struct Seen {
        std::vector<std::pair<uint64_t, uint32_t>> pictures;  // (time, source)
        mf_video_input_connection input{};
    } seen;
    mf_video_input_connection_init(&seen.input);
    seen.input.user = &seen;
    seen.input.frame_entry = [](void* user, void* surface) {
        auto* s = static_cast<videosurface*>(surface);
        static_cast<Seen*>(user)->pictures.emplace_back(s->timestamp, s->source_id);
    };
    mf_video_output_connection* out = video_decoder_get_output(dec, 0);
    video_connection_connect(out, &seen.input);
    uint32_t timestamp = 0;
    // The clock moves 33333 microseconds per picture, just under a second in all. At 3667 ticks a
    // picture the stream seems to run at about 110 kHz, at 3000 at 90 kHz. Writing the statistics
    // closes the interval the rate is measured over, so the order of pictures and then report
    // matters.
    auto second = [&](uint32_t ticksPerFrame) {  // 30 pictures, then a report
        for (int i = 0; i < 30; ++i) {
            g_now_us += 33333;
            timestamp += ticksPerFrame;
            const uint8_t payload[4] = {0x65};
            rtp_packet* p =
                rtp_packet_create(nullptr, 96, true, seq++, timestamp, 0x5555, payload, 4);
            video_decoder_packet_rx(dec, p);
            rtp_packet_release(p);
            video_decoder_run(dec);
        }
        char text[2048];
        video_decoder_write_stats(dec, text, sizeof text, false);
        return std::string(text);
    };
    int reports = 0;
    std::string report;
    // The limit of 20 ends the loop if the fix-up never starts; the assertion after it then fails
    // with the report as its text.
    while (report.find("RtpTimestampFixup") == std::string::npos && reports < 20) {
        report = second(3667);
        ++reports;
    }
    ASSERT_NE(report.find("RtpTimestampFixup 96 90000 1"), std::string::npos) << report;
    EXPECT_GE(reports, 3);  // the smoothed rate needs a few reports to pass 100 kHz
    // Drops the pictures from before the fix-up, which carried stream times.
    seen.pictures.clear();
    second(3667);
    ASSERT_FALSE(seen.pictures.empty());
    const uint32_t source = seen.pictures.back().second;
    EXPECT_NE(source, 0u);
    // The clock has stood still since the last picture was delivered, so its local time can be
    // compared exactly.
    EXPECT_EQ(seen.pictures.back().first, media_time_90khz());
    // The source value changes once when the fix-up starts and must then hold steady.
    for (const auto& p : seen.pictures) EXPECT_EQ(p.second, source);
    for (reports = 0; report.find("RtpTimestampFixup") != std::string::npos && reports < 40;
         ++reports)
        report = second(3000);
    EXPECT_EQ(report.find("RtpTimestampFixup"), std::string::npos) << report;
    // Pictures gathered while the rate settled may still carry local times, so only those of one
    // more second are checked.
    seen.pictures.clear();
    second(3000);
    ASSERT_FALSE(seen.pictures.empty());
    EXPECT_EQ(seen.pictures.back().first, timestamp);
    video_connection_disconnect(out);
    mf_video_input_connection_release(&seen.input);
}

// The stage scales by halving. One step takes 1920 x 1080 to 960 x 540, which still covers the
// wanted 640 x 360; a second would give 480 x 270, which is too small.
TEST_F(VideoDecoderStage, ConsumerAskingForAThirdGetsOneHalving) {
    codec.local = codec.remote = kHelloUsage;
    codec.width = 1920;
    codec.height = 1080;
    Consumer& c = connect(wish(1, 1, 1, 0, 3, 640, 360, 500000), 0);
    // The first packet brings the report with the feature flags; the second run acts with them
    // known.
    feed();
    feed();
    ASSERT_FALSE(c.sizes.empty());
    EXPECT_EQ(c.sizes.back(), "960x540");
    const auto usage = ofType(9);
    ASSERT_FALSE(usage.empty());
    // Numbers in the payload have the low byte first: 80 02 is 640, 68 01 is 360, 20 A1 07 00 is
    // 500000, and the 3 is the number of viewers.
    const std::vector<uint8_t> expected = {0x12, 9,    0,    28,   0,    0,    0,    0,     //
                                           1,    1,    0,    1,    0x80, 0x02, 0x68, 0x01,  //
                                           0x20, 0xA1, 0x07, 0x00, 0,    0,    0,    0,     //
                                           3,    0,    0,    0,    0,    0,    0,    0,     //
                                           0,    0,    0,    0};
    EXPECT_EQ(usage.back(), expected);
}

// Consumers stamp metadata on the pictures they are given: two whole-picture
// consumers of one decoder each get a record of their own over the same planes.
TEST_F(VideoDecoderStage, TwoWholeOutputsGetRecordsOfTheirOwnOverTheSamePlanes) {
    codec.width = 64;
    codec.height = 48;
    struct Seen {
        std::vector<std::pair<videosurface*, const void*>> pictures;  // (record held, luma)
        mf_video_input_connection input{};
    } seen[2];
    for (int i = 0; i < 2; ++i) {
        mf_video_input_connection_init(&seen[i].input);
        seen[i].input.user = &seen[i];
        seen[i].input.frame_entry = [](void* user, void* surface) {
            auto* s = static_cast<videosurface*>(surface);
            // Holding a reference keeps the first record alive. Otherwise its memory could be
            // reused for the second, and comparing the two addresses would mean nothing.
            static_cast<Seen*>(user)->pictures.emplace_back(videosurface_reference(s), s->y);
        };
        video_connection_connect(video_decoder_get_output(dec, static_cast<uint16_t>(i)),
                                 &seen[i].input);
        connected.push_back(video_decoder_get_output(dec, static_cast<uint16_t>(i)));
    }
    feed();
    ASSERT_EQ(seen[0].pictures.size(), 1u);
    ASSERT_EQ(seen[1].pictures.size(), 1u);
    // The records differ while the luma pointers agree, so the samples were shared and not copied.
    EXPECT_NE(seen[0].pictures[0].first, seen[1].pictures[0].first);
    EXPECT_EQ(seen[0].pictures[0].second, seen[1].pictures[0].second);
    // The inputs live on this test's stack and are gone by TearDown, so they are disconnected here
    // and the list is cleared.
    for (auto* out : connected) video_connection_disconnect(out);
    connected.clear();
    for (Seen& s : seen) {
        for (auto& picture : s.pictures) videosurface_destroy(picture.first);
        mf_video_input_connection_release(&s.input);
    }
}

TEST_F(VideoDecoderStage, TwoPaneOutputsOfOneProducerMerge) {
    codec.local = codec.remote = kHelloUsage;
    codec.width = 640;
    codec.height = 480;
    // Room for four panes, one of them used: pane 7, which is smaller than the 640 x 480 picture.
    codec.layout = layout_info_create(4);
    codec.layout->num_panes = 1;
    codec.layout->panes[0] = layout_pane{};
    codec.layout->panes[0].uid = 7;
    codec.layout->panes[0].w = 320;
    codec.layout->panes[0].h = 240;
    // Both consumers ask for no scaling, so each is to get the pane at its own 320 x 240, whatever
    // size it asked for.
    Consumer& a = connect(wish(1, 1, 1, 1, 2, 320, 180, 100000), 1);
    Consumer& b = connect(wish(1, 1, 1, 1, 3, 160, 200, 300000), 2);
    video_decoder_set_output_pane(dec, 1, true, 7);
    video_decoder_set_output_pane(dec, 2, true, 7);
    feed();
    feed();
    EXPECT_EQ(a.sizes.back(), "320x240");
    EXPECT_EQ(b.sizes.back(), "320x240");
    const auto panes = ofType(34);
    ASSERT_FALSE(panes.empty());
    layout_pane_usage u{};
    // The entries start after the 8-byte message header.
    layout_unpack_pane_entries(panes.back().data() + 8, static_cast<int>(panes.back().size() - 8),
                               &u);
    ASSERT_EQ(u.count, 1);
    EXPECT_EQ(u.entries[0].uid, 7u);
    // The merged entry takes the larger value in each direction: the width from 320 and 160, the
    // height from 180 and 200. The result is a size neither consumer asked for.
    EXPECT_EQ(u.entries[0].width, 320);
    EXPECT_EQ(u.entries[0].height, 200);
    // The viewer counts of both consumers, 2 and 3, added up.
    EXPECT_EQ(u.entries[0].flags, 5);
    // Bit for bit: flags 5, one entry {producer 7, 320 x 200, C 5} packed
    // big-endian in 12 bytes.
    const std::vector<uint8_t> packed = {0x12, 34,   0,    12,   0, 0, 0, 0,  //
                                         5,    1,    0,    0,    0, 7,        //
                                         0x01, 0x40, 0x00, 0xC8, 5, 0};
    EXPECT_EQ(panes.back(), packed);
    // The usage: the producer's largest bit rate, the summed C values.
    const auto usage = ofType(9);
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(usage.back()[8], 0);  // no size
    EXPECT_EQ(usage.back()[9], 1);  // bit rate given
    // Three bytes are enough here: 300000 is 0x0493E0, and the larger of the two wishes wins over
    // 100000.
    EXPECT_EQ(usage.back()[16] | usage.back()[17] << 8 | usage.back()[18] << 16, 300000);
    EXPECT_EQ(usage.back()[24], 5);  // C values summed
}

TEST_F(VideoDecoderStage, ALateConsumerGetsTheLastPictureWithinHalfASecond) {
    codec.width = 64;
    codec.height = 48;
    connect(wish(1, 0, 0, 1, 0, 64, 48, 0), 0);
    feed();
    // No packet follows this connect, so the size can come only from the picture the stage kept.
    Consumer& soon = connect(wish(1, 0, 0, 1, 0, 64, 48, 0), 1);
    EXPECT_EQ(soon.sizes, (std::vector<std::string>{"64x48"}));
    g_now_us += 600000;  // the picture is now older than 0.5 s
    // Connecting must not hand over the old picture, so this consumer waits for a new one.
    Consumer& late = connect(wish(1, 0, 0, 1, 0, 64, 48, 0), 2);
    EXPECT_TRUE(late.sizes.empty());
}

// The last picture handed to a consumer that connects late is a record of
// its own over the planes the earlier consumer was given.
TEST_F(VideoDecoderStage, ALateConsumerGetsARecordOfItsOwn) {
    codec.width = 64;
    codec.height = 48;
    struct Seen {
        std::vector<videosurface*> pictures;  // held
        mf_video_input_connection input{};
    } seen[2];
    for (int i = 0; i < 2; ++i) {
        mf_video_input_connection_init(&seen[i].input);
        seen[i].input.user = &seen[i];
        seen[i].input.frame_entry = [](void* user, void* surface) {
            static_cast<Seen*>(user)->pictures.push_back(
                videosurface_reference(static_cast<videosurface*>(surface)));
        };
    }
    // The first consumer connects before the only packet and the second after it, so the second
    // can be served only from the kept picture.
    for (int i = 0; i < 2; ++i) {
        mf_video_output_connection* out = video_decoder_get_output(dec, static_cast<uint16_t>(i));
        video_connection_connect(out, &seen[i].input);
        connected.push_back(out);
        if (i == 0) feed();
    }
    ASSERT_EQ(seen[0].pictures.size(), 1u);
    ASSERT_EQ(seen[1].pictures.size(), 1u) << "the late consumer gets the last picture";
    // The earlier consumer still holds its record, so a different address proves a separate one;
    // the equal luma pointers on the next line show that the planes are shared.
    EXPECT_NE(seen[0].pictures[0], seen[1].pictures[0]);
    EXPECT_EQ(seen[0].pictures[0]->y, seen[1].pictures[0]->y);
    // As the inputs are local to this test, they are disconnected before it ends and TearDown
    // finds an empty list.
    for (auto* out : connected) video_connection_disconnect(out);
    connected.clear();
    for (Seen& s : seen) {
        for (videosurface* picture : s.pictures) videosurface_destroy(picture);
        mf_video_input_connection_release(&s.input);
    }
}

TEST_F(VideoDecoderStage, MorePanesThanThirtyTwoAreSkipped) {
    codec.width = 64;
    codec.height = 48;
    codec.layout = layout_info_create(40);
    // Two panes more than the stage serves, with ids 100 to 133.
    codec.layout->num_panes = 34;
    for (int i = 0; i < 34; ++i) {
        codec.layout->panes[i] = layout_pane{};
        codec.layout->panes[i].uid = 100u + static_cast<uint32_t>(i);
        codec.layout->panes[i].w = 16;
        codec.layout->panes[i].h = 16;
    }
    video_decoder_set_option(dec, 1);
    for (uint16_t i = 0; i < 34; ++i) {
        // Output i is tied to pane 100 + i, so each consumer waits for a pane of its own.
        connect(wish(1, 0, 0, 1, 0, 16, 16, 0), i);
        video_decoder_set_output_pane(dec, i, true, 100u + i);
    }
    feed();
    // Outputs 0 to 31 get their one picture; 32 and 33 get none, and the others are not affected
    // by them.
    for (size_t i = 0; i < consumers.size(); ++i)
        EXPECT_EQ(consumers[i]->sizes.size(), i < 32 ? 1u : 0u) << i;
}

TEST_F(VideoDecoderStage, SyncAndErrorsShowInTheReport) {
    video_decoder_set_option(dec, 1);
    // The first packet gains sync. The second reports an error and no gain, and the report must
    // show one loss and one gain.
    codec.gainedSync = 1;
    feed();
    codec.gainedSync = 0;
    codec.error = 8;
    feed();
    char text[2048];
    video_decoder_write_stats(dec, text, sizeof text, false);
    const std::string report(text);
    EXPECT_NE(report.find("PayloadType 96\n"), std::string::npos) << report;
    // Matched as one string, so the order of the three lines is checked as well as their numbers.
    EXPECT_NE(report.find("LostSync 1\nGainedSync 1\nRequestFir 1\n"), std::string::npos) << report;
    EXPECT_EQ(std::string(video_decoder_es_error_text(8)), "dropped packet");
    EXPECT_EQ(std::string(video_decoder_es_error_text(99)), "no start code");
    // A code without a text of its own gets the fallback.
    EXPECT_EQ(std::string(video_decoder_es_error_text(60)), "unknown");
}

// One thread hands in packets while the test's own thread runs the stage, and none may be lost.
TEST_F(VideoDecoderStage, PacketsArriveOnAnotherThreadWhileTheWorkerRuns) {
    video_decoder_set_option(dec, 1);
    codec.local = codec.remote = codec.acknowledged = VIDEO_DECODER_CAP_HLLO;
    constexpr int kPackets = 400;
    constexpr int kAhead = 64;  // well inside the receiver's reorder buffer
    std::atomic<int> decoded{0};
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        const uint8_t payload[20] = {0x65};
        for (int i = 0; i < kPackets; ++i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Keeps the sender fewer than 64 packets ahead: packet 64 waits until one has been
            // decoded. After ten seconds it goes on regardless, so a stalled stage makes the test
            // fail instead of hang.
            while (i - decoded.load() >= kAhead && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            const uint16_t s = static_cast<uint16_t>(1000 + i);
            rtp_packet* p =
                rtp_packet_create(nullptr, 96, true, s, 3000u * s, 0x5555, payload, sizeof payload);
            video_decoder_packet_rx(dec, p);
            rtp_packet_release(p);
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool finished = done.load();
        video_decoder_run(dec);
        // Publishes the plain counter for the sending thread, which must not read codec.decodes
        // itself.
        decoded = codec.decodes;
        // Ends when the sender has finished and its packets are decoded. If one is missing, the
        // loop runs to the deadline and the final comparison fails.
        if (finished && codec.decodes >= kPackets) break;
    }
    // The thread uses locals of this test, so it has to end before they do.
    receiver.join();
    EXPECT_EQ(codec.decodes, kPackets);
}

TEST(VideoDecoderClock, FixupStartsAtTenPercentAndNeverAtExactlyOneHundredKilohertz) {
    // Begins at the nominal 90000 with the fix-up inactive and no source value.
    video_decoder_clock_fixup fast{90000, false, 0};
    int reports = 0;
    while (!fast.active && reports < 100) {
        video_decoder_clock_fixup_update(&fast, 110000);
        ++reports;
        // As long as the fix-up is off, the smoothed rate must not have passed 100000, so it
        // cannot start late.
        if (!fast.active) {
            EXPECT_LE(fast.rate, 100000u);
        }
    }
    EXPECT_TRUE(fast.active);
    EXPECT_GT(fast.rate, 100000u);
    EXPECT_NE(fast.source, 0u);
    while (fast.active) video_decoder_clock_fixup_update(&fast, 90000);
    // It starts above 100000 but ends only below 95000; the gap keeps a rate near one limit from
    // switching it on and off.
    EXPECT_LT(fast.rate, 95000u);

    video_decoder_clock_fixup exact{90000, false, 0};
    // The smoothed rate creeps up to the limit, and rounding may leave it one short. Reaching
    // 100000 is not enough, since the start needs a rate above it.
    for (int i = 0; i < 1000; ++i) video_decoder_clock_fixup_update(&exact, 100000);
    EXPECT_FALSE(exact.active);
    EXPECT_GE(exact.rate, 99999u);

    video_decoder_clock_fixup outside{90000, false, 0};
    // A measurement this far off is ignored altogether, so the smoothed rate does not move.
    video_decoder_clock_fixup_update(&outside, 150000);
    EXPECT_EQ(outside.rate, 90000u);
}

TEST(VideoDecoderErrors, CodesLieInTheirRowWithTextsOfTheirOwn) {
    // Listed by hand, so a new error code of the stage has to be added here to be checked.
    const int codes[] = {VIDEO_DECODER_E_INVALID, VIDEO_DECODER_E_TABLE_FULL,
                         VIDEO_DECODER_E_BAD_LENGTH};
    EXPECT_EQ(vn_error_codes_check("video decoder stage", codes, std::size(codes),
                                   video_decoder_error_text),
              0);
}
