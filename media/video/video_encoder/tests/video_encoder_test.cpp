/*
 * Tests the encoder stage through its public calls, mostly with a recording fake in place of the
 * real codecs. The fixture puts the fake behind three codec names; a test then configures a codec,
 * queues surfaces and calls video_encoder_process, which hands them to the fake. The fake notes
 * what it was given in a Recorder reached through one global pointer, and sends the Recorder's
 * report back to the stage from inside the encode call. Overrides hold for the whole process, so
 * they have to be removed before the tests that run real codecs.
 */
#include "media/video/video_encoder/video_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/testing/video_stage_test_support.h"

namespace {

// A codec module that records what the stage hands it and reports what the
// test sets.
struct Recorder {
    // Formats, timestamps and throttles grow by one entry for each encode call, so equal indexes
    // belong to the same frame.
    std::vector<uint32_t> formats;
    std::vector<uint64_t> timestamps;
    std::vector<int> throttles;
    std::vector<video_encoder_control_record> controls;
    video_encoder_codec_create created{};
    video_encoder_frame_report report{};
    int creates = 0;
    int destroys = 0;
    // Unlike the length of any message the tests send, so a result of 1234 shows that the codec
    // answered and not the stage itself.
    int feedbackResult = 1234;
    std::vector<uint8_t> feedback;  // what the last feedback call carried
    bool reportEachFrame = true;
};
// Points to the running test's Recorder. The create call carries no pointer of the test's own, so
// the fake has to find its Recorder here.
Recorder* g_recorder = nullptr;

// The create record is copied because fakeEncode needs its report function and argument later on.
void* fakeCreate(const video_encoder_codec_create* c) {
    g_recorder->created = *c;
    ++g_recorder->creates;
    return g_recorder;
}
void fakeDestroy(void*) {
    ++g_recorder->destroys;
}
// Runs inside video_encoder_process, on the thread that called it, so the vectors need no lock
// even when another thread is adding surfaces. The report goes back to the stage before this
// returns.
void fakeEncode(void*, const video_encoder_encode_record* r) {
    g_recorder->formats.push_back(r->surface->fmt);
    g_recorder->timestamps.push_back(r->surface->timestamp);
    g_recorder->throttles.push_back(r->throttle_level);
    if (g_recorder->reportEachFrame)
        g_recorder->created.report(g_recorder->created.report_arg, &g_recorder->report);
}
void fakeControl(void*, const video_encoder_control_record* r) {
    g_recorder->controls.push_back(*r);
}
// Replaces what the last call left, so a test that asks whether the codec was called has to clear
// the vector first.
int fakeFeedback(void*, const uint8_t* data, size_t length) {
    g_recorder->feedback.assign(data, data + length);
    return g_recorder->feedbackResult;
}
// Fills the whole buffer, so a test can look for 0x5A at its far end.
bool fakePending(void*, uint8_t* buffer, size_t capacity) {
    memset(buffer, 0x5A, capacity);
    return true;
}
// Lines are cut at 255 characters, and the number before the format is ignored.
void collectTrace(void* user, uint64_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

// A media-control message of that type with a payload of that length.
std::vector<uint8_t> mediaControl(uint8_t type, size_t payload, uint8_t fill = 0) {
    // The fill byte only survives in the payload, since all eight header bytes are written below.
    // The payload length is stored high byte first: 1000 becomes 3 and 0xE8, in a message of 1008
    // bytes.
    std::vector<uint8_t> m(8 + payload, fill);
    m[0] = 18;
    m[1] = type;
    m[2] = static_cast<uint8_t>(payload >> 8);
    m[3] = static_cast<uint8_t>(payload);
    m[4] = m[5] = m[6] = m[7] = 0;
    return m;
}

// A backchannel message (type 6) of the compositor's kind 1 with its check value.
std::vector<uint8_t> backchannel() {
    std::vector<uint8_t> m = mediaControl(6, 8);
    m[8] = 1;
    m[9] = 16;
    m[12] = 4;
    // Computed after the payload is set and while bytes 10 and 11 are still zero. It is then
    // stored low byte first, the other way round from the length in the header.
    const uint16_t check = vn_media_control_backchannel_check(m.data(), m.size());
    m[10] = static_cast<uint8_t>(check);
    m[11] = static_cast<uint8_t>(check >> 8);
    return m;
}

// The hint and data slots are null, so the loss hint has to be tested with the real H.264 module.
const video_encoder_module kFake = {fakeCreate, fakeDestroy,  fakeEncode, fakeControl,
                                    nullptr,    fakeFeedback, nullptr,    fakePending};

// Gives each test a fresh Recorder, packet sink and stage, with no codec configured yet.
class VideoEncoderStage : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorder = &recorder;
        for (const char* name : {"h264", "h263", "docv"})
            video_encoder_override_module(name, &kFake);
        enc = video_encoder_create(get_default_block_allocator(), sink.builder, "venc");
        ASSERT_NE(enc, nullptr);
    }
    // The stage is destroyed first, because destroying its codec runs fakeDestroy, which goes
    // through g_recorder. The overrides are removed so that later tests find the real modules
    // again.
    void TearDown() override {
        video_encoder_destroy(enc);
        for (const char* name : {"h264", "h263", "docv"})
            video_encoder_override_module(name, nullptr);
        g_recorder = nullptr;
    }
    // A failed ASSERT here only leaves this helper; the calling test goes on with the stage as it
    // is.
    void configure(const char* codec) {
        video_encoder_configure_record r{};
        ASSERT_TRUE(video_encoder_default_configuration(codec, &r));
        ASSERT_EQ(video_encoder_configure(enc, 96, &r), VIDEO_ENCODER_OK);
    }
    static videosurface* picture(uint64_t timestamp) {
        return VideoStageTest::makePicture(64, 48, static_cast<int>(timestamp), false, timestamp);
    }
    // Returns the queue length the stage reports. The caller's hold on the surface is given up at
    // once although the frame is encoded later, so the stage has to keep a hold of its own.
    int add(uint64_t timestamp) {
        videosurface* s = picture(timestamp);
        const int count = video_encoder_add_surface(enc, s);
        videosurface_destroy(s);
        return count;
    }
    std::string stats(bool clear) {
        char text[512];
        const int n = video_encoder_write_stats(enc, text, sizeof text, clear);
        return std::string(text, static_cast<size_t>(n));
    }

    Recorder recorder;
    VideoStageTest::PacketSink sink{1200};
    video_encoder* enc = nullptr;
};

}  // namespace

TEST_F(VideoEncoderStage, FourthAddDropsTheOldestThirdIsKept) {
    configure("h264");
    EXPECT_EQ(add(1), 1);
    EXPECT_EQ(add(2), 2);
    EXPECT_EQ(add(3), 3);  // odd frame: room for three
    EXPECT_EQ(add(4), 3);  // even frame: two at most, the oldest goes
    // One call more than there are frames: the fourth finds the queue empty and must not reach the
    // codec, which is why only three throttle values are expected.
    for (int i = 0; i < 4; ++i) video_encoder_process(enc, 5);
    EXPECT_EQ(recorder.timestamps, (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_EQ(recorder.throttles, (std::vector<int>{5, 5, 5}));
    EXPECT_NE(stats(false).find("EncoderFramesIn 4\nEncoderFramesDropped 1\n"), std::string::npos);
}

TEST_F(VideoEncoderStage, DropPercentageNeedsMoreThanFiveFrames) {
    configure("h264");
    // Nothing is processed in between, so the queue holds three frames after the third add, and
    // the fourth, fifth and sixth each push one out.
    for (int i = 1; i <= 6; ++i) add(static_cast<uint64_t>(i));  // 3 of 6 dropped
    stats(true);
    EXPECT_EQ(video_encoder_get_drop_percentage(enc), 50);
    // Empties the queue, so that the next round starts from no frames as the first one did.
    for (int i = 0; i < 3; ++i) video_encoder_process(enc, 0);
    // Two of five would be 40 percent, but five frames are not more than five, so the earlier 50
    // has to stand.
    for (int i = 1; i <= 5; ++i) add(static_cast<uint64_t>(i));  // 2 of 5 dropped
    stats(true);
    EXPECT_EQ(video_encoder_get_drop_percentage(enc), 50);
}

TEST_F(VideoEncoderStage, PixelFormatFollowsTheCodecMask) {
    struct Case {
        const char* codec;
        uint32_t in;
        uint32_t expected;
    };
    // A format in the codec's mask is kept and others fall back to YUV420. The docv mask 0xA has
    // the bit 0x8 that the h263 mask 0x2 lacks, and docv alone keeps YUV422 here.
    const Case cases[] = {
        {"h264", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {"h264", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12},
        {"h264", VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {"h263", VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {"docv", VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_YUV422},
        {"h261", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.in));
        video_encoder_descriptor d{};
        ASSERT_TRUE(video_encoder_descriptor_of(c.codec, &d));
        EXPECT_EQ(video_encoder_input_format(d.accepted_formats, c.in), c.expected);
    }
    // An empty mask leaves not even the YUV420 fallback.
    EXPECT_EQ(video_encoder_input_format(0, VIDEOSURFACE_PIXEL_FORMAT_YUV420),
              static_cast<uint32_t>(VIDEOSURFACE_PIXEL_FORMAT_NONE));

    // The surfaces themselves: YUV422 converted for H.263, kept for docv.
    for (const char* codec : {"h263", "docv"}) {
        // Configuring again replaces the codec but not the Recorder, so the formats of both rounds
        // end up in one vector.
        configure(codec);
        videosurface* s420 = picture(9);
        videosurface* s422 = videosurface_convert(s420, VIDEOSURFACE_PIXEL_FORMAT_YUV422);
        ASSERT_NE(s422, nullptr);
        video_encoder_add_surface(enc, s422);
        video_encoder_process(enc, 0);
        videosurface_destroy(s422);
        videosurface_destroy(s420);
    }
    EXPECT_EQ(recorder.formats, (std::vector<uint32_t>{VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                                                       VIDEOSURFACE_PIXEL_FORMAT_YUV422}));
}

TEST_F(VideoEncoderStage, ConfigureCreatesTheCodecAndPassesTheBitRate) {
    configure("h264");
    EXPECT_EQ(recorder.creates, 1);
    EXPECT_EQ(recorder.created.use_discardable_frames, 1);
    EXPECT_EQ(recorder.created.frame_skipping, 1);
    EXPECT_STREQ(recorder.created.codec_name, "h264");
    EXPECT_STREQ(recorder.created.stage_name, "venc");
    // The bit rate arrives in a control call made during configure, and there is exactly one.
    ASSERT_EQ(recorder.controls.size(), 1u);
    EXPECT_EQ(recorder.controls[0].word0, 0u);
    EXPECT_EQ(recorder.controls[0].bit_rate, 1000000u);
    EXPECT_EQ(rtp_packet_builder_get_payload_type(sink.builder), 96);

    // An unknown name or one without a module keeps the codec.
    video_encoder_configure_record r{};
    // vp8 has a descriptor but no module, and the second name has neither; both give the same
    // error.
    r.codec_name = "vp8";
    EXPECT_EQ(video_encoder_configure(enc, 97, &r), VIDEO_ENCODER_E_UNKNOWN_CODEC);
    r.codec_name = "nonsense";
    EXPECT_EQ(video_encoder_configure(enc, 97, &r), VIDEO_ENCODER_E_UNKNOWN_CODEC);
    EXPECT_EQ(recorder.destroys, 0);
    // A frame still reaches the old codec after the two refusals, and only the change to h263
    // below destroys it.
    add(1);
    video_encoder_process(enc, 0);
    EXPECT_EQ(recorder.formats.size(), 1u);
    configure("h263");
    EXPECT_EQ(recorder.destroys, 1);
}

TEST_F(VideoEncoderStage, AbsoluteSendTimeOfOneAndAHalfSeconds) {
    // Takes the fake away from docv, because the header extension can only be checked on real
    // packets and the fake makes none.
    video_encoder_override_module("docv", nullptr);
    configure("docv");
    // The one-byte form of RTP header extensions reserves id 15, so it is refused.
    ASSERT_EQ(video_encoder_set_extension_id(enc, 15), VIDEO_ENCODER_E_BAD_EXTENSION);
    ASSERT_EQ(video_encoder_set_extension_id(enc, 3), VIDEO_ENCODER_OK);
    // An NTP time has 32 bits of seconds and 32 of fraction, so this is 1 second plus 0x80000000 /
    // 2^32, or 1.5. The extension carries 24 bits with 18 of fraction: 1.5 * 2^18 = 393216 =
    // 0x060000, the three bytes expected below.
    video_encoder_set_ntp_clock(
        enc, [](void*) -> uint64_t { return (1ull << 32) | 0x80000000ull; }, nullptr);
    add(3000);
    video_encoder_process(enc, 0);
    ASSERT_FALSE(sink.packets.empty());
    for (rtp_packet* p : sink.packets) {
        uint8_t value[4] = {};
        ASSERT_EQ(rtp_packet_get_header_extension(p, 3, value, sizeof value), 3);
        EXPECT_EQ(value[0], 0x06);
        EXPECT_EQ(value[1], 0x00);
        EXPECT_EQ(value[2], 0x00);
    }
}

TEST_F(VideoEncoderStage, ReasonLineRunsLabelsTogetherAndEndsInALineFeed) {
    configure("h264");
    recorder.report.passthrough_reason = 0x8002;
    add(1);
    video_encoder_process(enc, 0);
    EXPECT_EQ(stats(false),
              "EncoderFramesIn 1\nEncoderFramesDropped 0\nEncoderMode Normal\n"
              "PassthroughFailureReason [0x8002],NoLargeCaps\n");
    // The reason is still 0x8002, but its line is written in Normal mode and has to vanish once
    // passthrough is active. The counters were read without clearing, so the second text counts
    // both frames.
    recorder.report.passthrough_active = 1;
    add(2);
    video_encoder_process(enc, 0);
    EXPECT_EQ(stats(false), "EncoderFramesIn 2\nEncoderFramesDropped 0\nEncoderMode Passthrough\n");
}

TEST_F(VideoEncoderStage, FeatureFlagsLatencyAndTrace) {
    // Static because the counter is a plain function pointer, and a lambda that captures a local
    // could not be turned into one.
    static uint64_t now = 0;
    media_time_set_counter([]() -> uint64_t { return now; }, 90000);
    std::vector<std::string> lines;
    media_event_trace trace{};
    trace.user = &lines;
    trace.callback = collectTrace;
    video_encoder_set_trace(enc, &trace);
    configure("h264");
    recorder.report.local_features = 0x1FF7;
    recorder.report.remote_features = 0x3;
    // Both frames are finished at 1000, so their latencies are 1000 - 100 = 900 and 1000 - 400 =
    // 600: an average of 750 and a maximum of 900.
    for (uint64_t origin : {100u, 400u}) {
        videosurface* s = picture(origin);
        s->origin_time = origin;
        video_encoder_add_surface(enc, s);
        videosurface_destroy(s);
        now = 1000;
        video_encoder_process(enc, 0);
    }
    uint32_t average = 0, maximum = 0, local = 0, remote = 0;
    video_encoder_take_frame_stats(enc, &average, &maximum);
    EXPECT_EQ(average, 750u);
    EXPECT_EQ(maximum, 900u);
    // Taking the figures also resets them, so a second call finds an average of 0.
    video_encoder_take_frame_stats(enc, &average, &maximum);
    EXPECT_EQ(average, 0u);
    // Despite its name the call gives the feature words of the last report.
    video_encoder_get_sizes(enc, &local, &remote);
    EXPECT_EQ(local, 0x1FF7u);
    EXPECT_EQ(remote, 0x3u);
    // Two frames brought the same report, but only the first changed the values, so there is one
    // line for each side.
    EXPECT_EQ(lines, (std::vector<std::string>{"venc VENC FF local 0x0->0x1ff7",
                                               "venc FF remote 0x0->0x3"}));
    // The counter is shared by the whole process and has to be put back. The trace points at
    // locals of this test, and the stage lives on until TearDown, so it is detached as well.
    media_time_set_counter(nullptr, 0);
    video_encoder_set_trace(enc, nullptr);
}

TEST_F(VideoEncoderStage, QueryFeedbackAndSnapshot) {
    const std::vector<uint8_t> hello = mediaControl(1, 16);
    // Without a codec the stage answers with the full length, 8 + 16 = 24.
    EXPECT_EQ(video_encoder_receive_feedback(enc, hello.data(), hello.size()), 24);  // no codec
    configure("docv");
    // Seven bytes are less than the eight-byte header, so the codec is not called and the length
    // comes back. Neither this nor the call without a codec counts as dropped.
    EXPECT_EQ(video_encoder_receive_feedback(enc, hello.data(), 7), 7);
    EXPECT_EQ(video_encoder_receive_feedback(enc, hello.data(), hello.size()), 1234);
    EXPECT_EQ(video_encoder_get_feedback_dropped(enc), 0u);

    video_encoder_set_option(enc, 1);
    video_backchannel q{};
    mf_video_input_connection* input = video_encoder_get_input(enc);
    // Asks as a producer would. The granularity comes from docv's descriptor, and the
    // media-control bytes from fakePending.
    mf_video_ask_requirements(input->requirements, input->user, &q);
    EXPECT_EQ(q.encoder_status_valid, 1);
    EXPECT_EQ(q.width_granularity, 16);
    EXPECT_EQ(q.good_lipsync, 1);
    EXPECT_EQ(q.encoder_options[3], 1);
    EXPECT_EQ(q.media_control_present, 1);
    EXPECT_EQ(q.media_control[63], 0x5A);
    EXPECT_EQ(q.size_given, 0) << "the encoder asks its producer for no size";

    struct Shot {
        std::vector<uint64_t> seen;
    } shot;
    video_snapshot_request request{};
    request.user = &shot;
    request.callback = [](void* user, videosurface* s, const uint32_t*) {
        static_cast<Shot*>(user)->seen.push_back(s ? s->timestamp : 0);
    };
    video_encoder_request_snapshot(enc, &request);
    // The stage holds one request at a time. The replaced one is called back with a null surface,
    // which the callback records as 0.
    video_encoder_request_snapshot(enc, &request);  // the first one ends without a surface
    videosurface* s = picture(42);
    input->frame_entry(input->user, s);
    videosurface_destroy(s);
    video_encoder_process(enc, 0);
    // A second run shows that the request is used up after one surface, since no third entry may
    // appear.
    video_encoder_process(enc, 0);
    EXPECT_EQ(shot.seen, (std::vector<uint64_t>{0, 42}));
}

// Far-end messages reach the codec only whole, at their listed lengths and,
// for the backchannel, with a right check value; the rest is counted.
TEST_F(VideoEncoderStage, FeedbackPassesOnlyUsableMessages) {
    configure("h264");
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<uint8_t> hello = mediaControl(1, 16, 0x11);
    const std::vector<uint8_t> usage = mediaControl(9, 28, 0x22);
    const std::vector<uint8_t> good = backchannel();
    std::vector<uint8_t> badCheck = good;
    badCheck[12] = 5;  // changed after the check was made
    std::vector<uint8_t> wrongVersion = hello;
    wrongVersion[0] = 17;
    // The header still promises 28 bytes of payload, 36 in all, but only 20 are there.
    std::vector<uint8_t> truncated = usage;
    truncated.resize(20);
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        std::vector<uint8_t> passed;  // empty: the codec is not called
        uint32_t dropped;
    };
    // A message with a bad length, type or check value is stepped over and the next one is still
    // read. After a wrong version the walk stops, and the rest counts as one drop even with a good
    // message in it.
    const Case cases[] = {
        {"two good ones", join({hello, usage}), join({hello, usage}), 0},
        {"backchannel with its check", good, good, 0},
        {"backchannel with a wrong check", join({badCheck, hello}), hello, 1},
        {"hello one byte short", join({mediaControl(1, 15), usage}), usage, 1},
        {"unlisted type", join({mediaControl(7, 4), hello}), hello, 1},
        {"payload of 1000", mediaControl(5, 1000), {}, 1},
        {"wrong version ends the walk", join({hello, wrongVersion, usage}), hello, 1},
        {"truncated tail", join({usage, truncated}), usage, 1},
        {"nothing usable", mediaControl(3, 12), {}, 1},
    };
    uint32_t dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.feedback.clear();
        const int result = video_encoder_receive_feedback(enc, c.in.data(), c.in.size());
        EXPECT_EQ(recorder.feedback, c.passed);
        if (c.passed.empty()) {
            // With nothing to pass on, the stage itself reports the whole input as consumed.
            EXPECT_EQ(result, static_cast<int>(c.in.size()));
        } else {
            EXPECT_EQ(result, 1234);
        }
        // The stage's counter is not reset between cases, so the expected value is a running sum
        // that ends at 7.
        dropped += c.dropped;
        EXPECT_EQ(video_encoder_get_feedback_dropped(enc), dropped);
    }
}

TEST_F(VideoEncoderStage, ProducerThreadAndWorkerShareTheQueue) {
    configure("h264");
    constexpr int kFrames = 300;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= kFrames; ++i) add(static_cast<uint64_t>(i));
        done = true;
    });
    // Keeps a stage that loses count of its queue from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Read before the queue is checked: once it is true no more frames can come, so an empty
        // queue really is the end. Adding a null surface only asks for the queue length, and the
        // count of 300 below shows that it is not taken as a frame.
        const bool finished = done.load();
        video_encoder_process(enc, 0);
        if (finished && video_encoder_add_surface(enc, nullptr) == 0) break;
    }
    // Joined before the first ASSERT, which may return from the test; destroying a thread that can
    // still be joined ends the program.
    producer.join();
    const std::string text = stats(false);
    unsigned in = 0, dropped = 0;
    ASSERT_EQ(sscanf(text.c_str(), "EncoderFramesIn %u\nEncoderFramesDropped %u", &in, &dropped),
              2);
    EXPECT_EQ(in, static_cast<unsigned>(kFrames));
    // Each frame is either encoded or dropped, never both and never lost, and those encoded keep
    // the order they were added in.
    EXPECT_EQ(recorder.timestamps.size() + dropped, static_cast<size_t>(kFrames));
    EXPECT_TRUE(std::is_sorted(recorder.timestamps.begin(), recorder.timestamps.end()));
}

// The receiver's reported loss reaches the H.264 codec through the hint:
// at a high loss its first picture (an IDR) is coded coarser, in fewer bytes.
TEST(VideoEncoderCodecs, H264TakesTheLossHintItsIdrShrinks) {
    // Bytes of the first picture, without the hint and with it. Each run has a new stage and the
    // same picture, so the hint is the only difference.
    size_t bytes[2] = {0, 0};
    for (int lossy = 0; lossy < 2; ++lossy) {
        SCOPED_TRACE(lossy ? "loss hint 255" : "no hint");
        VideoStageTest::PacketSink sink(1200);
        video_encoder* enc = video_encoder_create(get_default_block_allocator(), sink.builder, "v");
        video_encoder_configure_record r{};
        ASSERT_TRUE(video_encoder_default_configuration("h264", &r));
        ASSERT_EQ(video_encoder_configure(enc, 100, &r), VIDEO_ENCODER_OK);
        // Sent after configure, as there has to be a codec to take it, and before the first
        // picture, which it is meant to affect. The 1 is the answer of h264Hint.
        if (lossy) {
            video_encoder_hint_record h{};
            h.flags = VIDEO_ENCODER_HINT_LOSS;
            h.loss_percent = 255;
            EXPECT_EQ(video_encoder_send_hint(enc, &h), 1);
        }
        videosurface* s = VideoStageTest::makePicture(320, 240, 0, false, 3000);
        video_encoder_add_surface(enc, s);
        videosurface_destroy(s);
        video_encoder_process(enc, 0);
        ASSERT_FALSE(sink.packets.empty());
        for (const auto& p : sink.packets) bytes[lossy] += p->length;
        video_encoder_destroy(enc);
    }
    EXPECT_LT(bytes[1], bytes[0]);
}

TEST(VideoEncoderCodecs, RealDocvAndH264MakePackets) {
    for (const char* codec : {"docv", "h264"}) {
        SCOPED_TRACE(codec);
        VideoStageTest::PacketSink sink(1200);
        video_encoder* enc = video_encoder_create(get_default_block_allocator(), sink.builder, "v");
        video_encoder_configure_record r{};
        ASSERT_TRUE(video_encoder_default_configuration(codec, &r));
        ASSERT_EQ(video_encoder_configure(enc, 100, &r), VIDEO_ENCODER_OK);
        videosurface* s = VideoStageTest::makePicture(320, 240, 0, false, 3000);
        video_encoder_add_surface(enc, s);
        videosurface_destroy(s);
        video_encoder_process(enc, 0);
        ASSERT_FALSE(sink.packets.empty());
        // The marker bit belongs on the last packet of a picture, so its presence there shows that
        // the picture was finished.
        EXPECT_TRUE(sink.packets.back()->flags & RTP_PACKET_MARKER);
        EXPECT_EQ(sink.packets.back()->payload_type, 100);
        video_encoder_destroy(enc);
    }
    // The optional names are missing because their slots hold no module, which also relies on
    // earlier tests leaving no override behind.
    char list[128];
    EXPECT_EQ(std::string(list, static_cast<size_t>(video_encoder_list_codecs(list, sizeof list))),
              "h264 h264uc h264_tip h261 h263 ");
}

TEST(VideoEncoderErrors, CodesLieInTheirRowWithTextsOfTheirOwn) {
    const int codes[] = {VIDEO_ENCODER_E_INVALID, VIDEO_ENCODER_E_UNKNOWN_CODEC,
                         VIDEO_ENCODER_E_CODEC_CREATE, VIDEO_ENCODER_E_BAD_EXTENSION};
    // Expects 0 from the shared check of these codes and their texts; a new error code of the
    // stage has to be added to the array to be covered.
    EXPECT_EQ(vn_error_codes_check("video encoder stage", codes, std::size(codes),
                                   video_encoder_error_text),
              0);
}
