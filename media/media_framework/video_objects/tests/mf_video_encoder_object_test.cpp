// video_encoder driven through a framework instance. A recording codec
// module stands in for "h264" (it writes one packet per surface through the
// stage's packet builder and keeps every record the stage hands it); a test
// producer (mf_video_encoder_test_support.h) feeds the object's input. The report
// handler is reached through a probe type, a copy of the object's call
// table whose worker-side message "probe_report" calls it, so that report
// timing is checked without waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_objects/src/mf_video_encoder.h"
#include "media/media_framework/video_objects/src/mf_video_objects_internal.h"
#include "media/media_framework/video_objects/tests/mf_video_encoder_test_support.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "media/video/video_encoder/video_encoder.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace T = VideoObjectsTest;

namespace video_encoder_object_test {

const uint8_t kPayloadByte = 0xA5;
const int kPayloadLength = 200;

// Everything the stage handed the recording module, across instances.
struct Recorder {
    // The stage calls the module from a worker while the test thread reads, so the lists are
    // touched under this lock. It is not recursive: do not call the methods below while holding
    // it.
    std::mutex lock;
    std::vector<video_encoder_codec_create> creates;
    std::vector<video_encoder_control_record> controls;
    std::vector<video_encoder_hint_record> hints;
    std::vector<size_t> data_lengths;
    std::vector<size_t> feedback_lengths;
    // These two masks are input, not a record: a test sets them and recEncode copies them into its
    // frame report.
    uint32_t local_features = 0;
    uint32_t remote_features = 0;
    // The clear method leaves this alone, so RTP times keep rising from one test to the next.
    uint32_t timestamp = 0;

    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        creates.clear();
        controls.clear();
        hints.clear();
        data_lengths.clear();
        feedback_lengths.clear();
        local_features = remote_features = 0;
    }
    size_t createCount() {
        std::lock_guard<std::mutex> hold(lock);
        return creates.size();
    }
    // The object's hints (the stage's own trace hints left out).
    std::vector<mf_video_encoder_hint> objectHints() {
        // Returns unpacked copies, so a test can check them without holding the lock.
        std::lock_guard<std::mutex> hold(lock);
        std::vector<mf_video_encoder_hint> out;
        for (const video_encoder_hint_record& h : hints) {
            if (!(h.flags & VIDEO_ENCODER_HINT_TRACE))
                out.push_back(mf_video_encoder_hint_unpack(h));
        }
        return out;
    }
};
Recorder recorder;

// Keeps what the create record handed over, since the encode call gets just the instance and a
// record of the surface.
struct Instance {
    video_encoder_report_fn report;
    void* report_arg;
    rtp_packet_builder* builder;
};

void* recCreate(const video_encoder_codec_create* c) {
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.creates.push_back(*c);
    // If there is no memory the result is null instead of an exception, which must not travel
    // through the stage's call table.
    return new (std::nothrow) Instance{c->report, c->report_arg, c->packet_builder};
}

void recDestroy(void* instance) {
    delete static_cast<Instance*>(instance);
}

void recEncode(void* instance, const video_encoder_encode_record*) {
    auto* inst = static_cast<Instance*>(instance);
    video_encoder_frame_report report{};
    {
        // The lock covers the recorder's values and ends before the packet is built and the report
        // is called, so code that these reach cannot meet a lock held here.
        std::lock_guard<std::mutex> hold(recorder.lock);
        report.local_features = recorder.local_features;
        report.remote_features = recorder.remote_features;
        recorder.timestamp += 3000;
        rtp_packet_builder_set_timestamp(inst->builder, recorder.timestamp, 0);
    }
    // The order is fixed: ask the builder for room, fill it, tell how much was written, then end
    // the packet. The surface is not looked at, so the payload is known and its 200 bytes can be
    // counted in the reports.
    uint8_t* d = rtp_packet_data(inst->builder, kPayloadLength);
    std::memset(d, kPayloadByte, kPayloadLength);
    rtp_packet_bytes_written(inst->builder, kPayloadLength);
    rtp_packet_end(inst->builder, true, true, nullptr, 0);
    inst->report(inst->report_arg, &report);
}

void recControl(void*, const video_encoder_control_record* r) {
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.controls.push_back(*r);
}

int recHint(void*, const video_encoder_hint_record* r) {
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.hints.push_back(*r);
    return 1;
}

int recFeedback(void*, const uint8_t*, size_t length) {
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.feedback_lengths.push_back(length);
    // The length goes back as the number of bytes used, here and in recData, so the whole block
    // counts as consumed.
    return static_cast<int>(length);
}

int recData(void*, const uint8_t*, size_t length) {
    std::lock_guard<std::mutex> hold(recorder.lock);
    recorder.data_lengths.push_back(length);
    return static_cast<int>(length);
}

// The entries are matched by position, so their order must follow the module struct. The last one
// is left null.
const video_encoder_module kRecordingModule = {recCreate, recDestroy,  recEncode, recControl,
                                               recHint,   recFeedback, recData,   nullptr};

// --- the probe type ----------------------------------------------------------------------

std::atomic<uint64_t> probe_delay{0};
// Raised after the delay is stored. A test that sees the count rise can therefore read the delay
// of that very call.
std::atomic<int> probe_calls{0};

// Takes out the one extra message and passes the others on unchanged, so the probe type otherwise
// behaves like the real object. The report handler thus runs where messages are processed, as part
// of their order.
void probeMessage(mf_context* context, mf_object* object, char* text, uint32_t length,
                  mf_data_block* data) {
    if (std::strcmp(text, "probe_report") == 0) {
        probe_delay = mf_video_encoder_call_table.report(context, object, 0);
        ++probe_calls;
        return;
    }
    mf_video_encoder_call_table.process_message(context, object, text, length, data);
}

mf_object_call_table probeTable() {
    mf_object_call_table table = mf_video_encoder_call_table;
    table.object_type = "video_encoder_probe";
    table.process_message = probeMessage;
    table.report = nullptr;  // the test calls it
    return table;
}
// The framework is given the address of this table, so it has static storage and must not become a
// local.
const mf_object_call_table kProbeTable = probeTable();

void registerProbe() {
    // The tests share one process, and the type may be registered in it just once, however many
    // graphs are made.
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_TRUE(mf_register_object(&kProbeTable)); });
}

// An encoder of the probe type unless asked otherwise, fed by the producer.
struct Graph : VideoEncoderTest::Feed {
    // The comma operator registers the type before the base class is constructed, because Feed
    // creates an object of that type by name. Doing it in the constructor body would be too late.
    explicit Graph(const char* type = "video_encoder_probe") : Feed((registerProbe(), type)) {}

    // Runs the report handler on the object's worker; answers its delay.
    uint64_t report() {
        // Read before the message is sent. If it were read afterwards, the worker might already
        // have counted the call, and the wait would run out.
        const int before = probe_calls.load();
        send("probe_report");
        EXPECT_TRUE(TestSupport::waitFor([&] { return probe_calls.load() > before; }));
        return probe_delay.load();
    }
    std::vector<std::string> reports() {
        return MfTestClient::startingWith(encoder, "EncoderReport\n", MF_STATUS_REPORT);
    }
};

std::string lineOf(const std::string& report, const std::string& key) {
    // The line end before the key and the space behind it make the whole key match, so Ssrc is not
    // found inside a longer name. The title line is not searched, having no line end before it.
    const size_t at = report.find("\n" + key + " ");
    if (at == std::string::npos) return "";
    // For the last line nothing is found, and the huge length that results makes substr run to the
    // end of the report. With "\nPacketsSent 1\n" the answer is "PacketsSent 1".
    const size_t end = report.find('\n', at + 1);
    return report.substr(at + 1, end - at - 1);
}

// Puts the recording module in place of h264 for one test and takes it out again, so the real
// codec is back for what runs next. The recorder is global and has to be emptied before each test.
class VideoEncoderObject : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.clear();
        video_encoder_override_module("h264", &kRecordingModule);
    }
    void TearDown() override { video_encoder_override_module("h264", nullptr); }
};

TEST_F(VideoEncoderObject, H264WithPayloadType96TakesTheRowAndOneFirstHint) {
    Graph g;
    g.send("configure h264\npayload_type 96");
    ASSERT_TRUE(g.flush());
    {
        // The block gives the lock back before objectHints, which takes it itself.
        std::lock_guard<std::mutex> hold(recorder.lock);
        ASSERT_EQ(recorder.creates.size(), 1u);
        // The message gave neither of these options nor a bit rate, so the values come from the
        // defaults of the codec's table row, such as 1000000 for the rate.
        EXPECT_EQ(recorder.creates[0].use_discardable_frames, 1);
        EXPECT_EQ(recorder.creates[0].use_cabac, 0);
        ASSERT_EQ(recorder.controls.size(), 1u);
        EXPECT_EQ(recorder.controls[0].bit_rate, 1000000u);
    }
    std::vector<mf_video_encoder_hint> hints = recorder.objectHints();
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].iframe, 1);
    EXPECT_EQ(hints[0].periodic_gdr_present, 1);
    EXPECT_EQ(hints[0].periodic_gdr, 120000u);

    // A second configure creates a new codec. The explicit 0 overrides the row's default of 1.
    g.send("configure h264\npayload_type 96\nuse_discardable_frames 0");
    ASSERT_TRUE(g.flush());
    std::lock_guard<std::mutex> hold(recorder.lock);
    ASSERT_EQ(recorder.creates.size(), 2u);
    EXPECT_EQ(recorder.creates[1].use_discardable_frames, 0);
    // Counted by hand, since the lock is held here and objectHints would wait for it forever. The
    // total stays 1, so the second configure sent no hint.
    size_t object_hints = 0;
    for (const video_encoder_hint_record& h : recorder.hints)
        object_hints += !(h.flags & VIDEO_ENCODER_HINT_TRACE);
    EXPECT_EQ(object_hints, 1u);
}

TEST_F(VideoEncoderObject, MissingPayloadTypeIsReportedAndSpendsTheFirstHint) {
    Graph g;
    g.send("configure h264");
    ASSERT_TRUE(g.flush());
    EXPECT_EQ(g.errorCount("Payload load type not set in video encoder configure."), 1);
    EXPECT_EQ(recorder.createCount(), 0u);
    // The hint went to a stage without a codec; a later configure sends none.
    g.send("configure h264\npayload_type 96");
    ASSERT_TRUE(g.flush());
    EXPECT_EQ(recorder.createCount(), 1u);
    EXPECT_TRUE(recorder.objectHints().empty());
    EXPECT_EQ(g.errorCount("Payload load type not set in video encoder configure."), 1);
}

TEST_F(VideoEncoderObject, BadMessagesGetTheirTextsAndChangeNothing) {
    struct Case {
        std::string text;
        std::vector<uint8_t> data;
        std::string error;
    };
    const Case cases[] = {
        {"configure av1\npayload_type 96", {}, "Unknown codec av1 in video encoder."},
        {"configure h264\npayload_type 96\nsparkle 3",
         {},
         "Unrecognised parameter sparkle in configure to video_encoder."},
        {"rtp_configure\nmax_packet_size 399", {}, "video rtp max packet size must be >=400"},
        {"rtp_configure\nnum_csrc 2",
         {1, 2, 3, 4},
         "rtp_configure: 2 CSRCs need 8 data bytes, not 4"},
        {"srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80",
         {},
         "srtp_configure: a profile needs the key material as data"},
        {"srtp_configure\nroc 5", {}, "srtp_configure: roc needs ssrc"},
        {"rfc5285_header_extension\nID 3", {}, "rfc5285_header_extension: bad ID or data"},
        {"absolute_sender_time_header_extension\nID 15",
         {},
         "absolute_sender_time_header_extension: ID 15 above 14"},
        {"application_data", std::vector<uint8_t>(251, 7),
         "application_data: 251 bytes, 1 to 250 are sent"},
        {"warp_drive", {}, "Unrecognised message warp_drive to video_encoder."},
        {"warp_drive", {}, "Unrecognised video encoder message."},
    };
    // One object takes the cases in turn, so each also runs after the refusals before it. The
    // texts add up: warp_drive is sent twice and answers with both texts each time, hence at least
    // one instead of exactly one.
    Graph g;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g.send(c.text, c.data.empty() ? nullptr : c.data.data(),
               static_cast<uint32_t>(c.data.size()));
        ASSERT_TRUE(g.flush());
        EXPECT_GE(g.errorCount(c.error), 1);
    }
    EXPECT_EQ(recorder.createCount(), 1u);  // the configure with an unknown parameter still applies
}

TEST_F(VideoEncoderObject, HeaderExtensionsAndPacketSizesStayInTheBuildersLimits) {
    struct Case {
        std::string text;
        std::vector<uint8_t> data;
        std::string error;  // "" when accepted
    };
    // One-byte header extensions allow the IDs 1 to 14 and 1 to 16 data bytes per element, so the
    // cases try 0, 15 and 17 bytes.
    const std::vector<uint8_t> element = {1, 2, 3, 4};
    const Case cases[] = {
        {"rfc5285_header_extension\nID 0", element, "rfc5285_header_extension: bad ID or data"},
        {"rfc5285_header_extension\nID 15", element, "rfc5285_header_extension: bad ID or data"},
        {"rfc5285_header_extension\nID 2", std::vector<uint8_t>(17, 1),
         "rfc5285_header_extension: bad ID or data"},
        {"rtp_retransmission\nheader_extension_ID 0\nenabled yes",
         {},
         "rtp_retransmission: header_extension_ID 0 not 1 to 14"},
        {"rtp_retransmission\nheader_extension_ID 15\nenabled yes",
         {},
         "rtp_retransmission: header_extension_ID 15 not 1 to 14"},
        {"rtp_configure\nmax_packet_size 70000", {}, "video rtp max packet size must be <=65535"},
        {"rfc5285_header_extension\nID 1", element, ""},
        {"rfc5285_header_extension\nID 2", element, ""},
        {"rtp_retransmission\nheader_extension_ID 3\nenabled yes", {}, ""},
        {"rtp_retransmission\nheader_extension_ID 5\nenabled yes", {}, ""},  // moves from 3
        {"absolute_sender_time_header_extension\nID 4", {}, ""},
        {"rfc5285_header_extension\nID 6", element,
         "rfc5285_header_extension: no room for ID 6 beside 4 header extensions"},
        {"rfc5285_header_extension\nID 2", element, ""},          // the same element again
        {"absolute_sender_time_header_extension\nID 7", {}, ""},  // moves from 4
    };
    // The accepted cases build on each other. IDs 1 and 2, retransmission at 5 after its move from
    // 3, and the sender time at 4 make four elements, so ID 6 is refused as the fifth. Changing or
    // moving an element needs no new place and is still taken.
    Graph g;
    g.send("configure h264\npayload_type 96");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The number of errors so far is also the index of the first new one, because the refusal
        // of the message comes before the two texts of the flush.
        const size_t before = g.errors().size();
        g.send(c.text, c.data.empty() ? nullptr : c.data.data(),
               static_cast<uint32_t>(c.data.size()));
        ASSERT_TRUE(g.flush());
        const std::vector<std::string> errors = g.errors();
        // The flush adds its own two texts.
        ASSERT_GE(errors.size(), before + 2);
        if (c.error.empty()) {
            EXPECT_EQ(errors.size(), before + 2) << errors[before];
        } else {
            EXPECT_EQ(errors[before], c.error);
        }
    }
    // Packets still leave, with the four elements.
    ASSERT_TRUE(g.sendOneFrame());
    const std::string packet = g.packets().back().bytes;
    ASSERT_GT(packet.size(), 12u);
    EXPECT_EQ(static_cast<uint8_t>(packet[0]) & 0x10, 0x10);  // the extension bit
}

TEST_F(VideoEncoderObject, ApplicationDataOf1To250BytesReachesTheCodec) {
    Graph g;
    g.send("configure h264\npayload_type 96");
    const std::vector<uint8_t> block(251, 1);
    g.send("application_data", block.data(), 251);
    g.send("application_data", block.data(), 250);
    g.send("application_data", block.data(), 1);
    g.send("application_data");
    ASSERT_TRUE(g.flush());
    std::lock_guard<std::mutex> hold(recorder.lock);
    // Comparing the whole list shows that the blocks of 251 and 0 bytes were dropped and that the
    // other two arrived in order.
    EXPECT_EQ(recorder.data_lengths, (std::vector<size_t>{250, 1}));
}

TEST_F(VideoEncoderObject, ReportsWaitForTheFirstPacketThenComeEvery2500Ms) {
    Graph g;
    g.send("rtp_configure\nssrc 1234abcd\nsequence_number 100");
    g.send("configure h264\npayload_type 96");
    ASSERT_TRUE(g.flush());
    // Delays are in ticks of 90 kHz: 9000 is 100 ms, the short interval while nothing has been
    // sent, and 225000 is 2500 ms.
    EXPECT_EQ(g.report(), 9000u);
    EXPECT_TRUE(g.reports().empty());

    ASSERT_TRUE(g.sendOneFrame());
    EXPECT_EQ(g.packets().back().kind, "RTP\nSsrc 1234abcd");
    EXPECT_EQ(g.report(), 225000u);
    std::vector<std::string> reports = g.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(lineOf(reports[0], "Ssrc"), "Ssrc 1234abcd");
    EXPECT_EQ(lineOf(reports[0], "RtpSeq"), "RtpSeq 100");
    EXPECT_EQ(lineOf(reports[0], "PacketsSent"), "PacketsSent 1");
    // Only payload bytes are counted: 200 for the one packet, without its 12-byte RTP header.
    EXPECT_EQ(lineOf(reports[0], "OctetsSent"), "OctetsSent " + std::to_string(kPayloadLength));
    EXPECT_EQ(lineOf(reports[0], "FramesSent"), "FramesSent 1");
    EXPECT_NE(reports[0].find("\nRtpTimestampFrequency 90000\n"), std::string::npos);
    EXPECT_EQ(lineOf(reports[0], "TxPacingTunedRate"), "");  // auto-tune is off
    EXPECT_EQ(reports[0].find("VnMediaControlFeatures"), std::string::npos);

    // Nothing sent since: the counts restart and the period stays.
    EXPECT_EQ(g.report(), 225000u);
    reports = g.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(lineOf(reports[1], "PacketsSent"), "PacketsSent 0");
    EXPECT_EQ(lineOf(reports[1], "Ssrc"), "Ssrc 1234abcd");
}

TEST_F(VideoEncoderObject, FeatureMasksShowWhichEndHasEachFeature) {
    {
        std::lock_guard<std::mutex> hold(recorder.lock);
        recorder.local_features = 0x1;
        // Bit 0 is set at both ends, so the first feature shows B. Bit 1 is set at the remote end
        // alone and shows R, and the features with neither bit show a dash.
        recorder.remote_features = 0x3;
    }
    Graph g;
    g.send("configure h264\npayload_type 96");
    ASSERT_TRUE(g.flush());
    // The masks travel with the codec's frame report, so a frame has to be encoded before the
    // object can tell them.
    ASSERT_TRUE(g.sendOneFrame());
    g.report();
    std::vector<std::string> reports = g.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(lineOf(reports[0], "VnMediaControlFeatures"),
              "VnMediaControlFeatures SPR B,HLLO R,RPS -,RPR -,CABC -,DSCF -,FEC -,FRAG -,"
              "RETR -,LAYI -,USGE -,PART -,PANE -,");
}

struct TuneCase {
    const char* pacing;
    std::vector<uint32_t> losses;
    // The rate expected in the report after the losses have been taken in order.
    int tuned;
};

TEST_F(VideoEncoderObject, PacingAutoTuneFollowsTheReportedLoss) {
    // A step is 1/32 of the way from the base to the maximum: (1500000 - 500000) / 32 = 31250,
    // which gives 531250. In the second case the loss of 25 takes the rate back to 500000 and the
    // step to 15625, so the last good report gives 515625.
    const TuneCase cases[] = {
        {"bit_rate 500000\nmax_bit_rate 1500000\nauto_tune yes", {0}, 531250},
        // A heavy loss resets to the base and halves the next step.
        {"bit_rate 500000\nmax_bit_rate 1500000\nauto_tune yes", {0, 25, 0}, 515625},
        // A maximum above 50 Mbit/s is held at 50 Mbit/s: (50M - 40M) / 32.
        {"bit_rate 40000000\nmax_bit_rate 60000000\nauto_tune yes", {0}, 40312500},
    };
    for (const TuneCase& c : cases) {
        SCOPED_TRACE(c.pacing);
        // SetUp runs once for the whole test, so hints of the case before would otherwise be
        // counted again.
        recorder.clear();
        Graph g;
        g.send("configure h264\npayload_type 96");
        g.send(std::string("packet_pacing\n") + c.pacing);
        for (uint32_t loss : c.losses) g.send("encoder_hint\npacket_loss " + std::to_string(loss));
        ASSERT_TRUE(g.flush());
        // Reports wait for the first packet, so a frame has to go out before the tuned rate can be
        // read.
        ASSERT_TRUE(g.sendOneFrame());
        g.report();
        std::vector<std::string> reports = g.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(lineOf(reports[0], "TxPacingTunedRate"),
                  "TxPacingTunedRate " + std::to_string(c.tuned));
        // Each loss also reaches the codec as a hint.
        size_t loss_hints = 0;
        for (const mf_video_encoder_hint& h : recorder.objectHints())
            loss_hints += h.packet_loss_present;
        EXPECT_EQ(loss_hints, c.losses.size());
    }
}

TEST_F(VideoEncoderObject, ControlMessagesBecomeHints) {
    Graph g;
    g.send("configure h264\npayload_type 96");
    g.send(
        "control\niframe\niframe_request_id 7\niframe_sfr 1f\nperiodic_iframe 300\ntemporal_layers "
        "258");
    g.send("tune fast lane");
    g.send("rtp_loss_mask\nubase_seq 4\nmask 3");
    ASSERT_TRUE(g.flush());
    std::vector<mf_video_encoder_hint> hints = recorder.objectHints();
    ASSERT_EQ(hints.size(), 4u);  // the first configure's and three more
    EXPECT_EQ(hints[1].iframe, 1);
    EXPECT_EQ(hints[1].iframe_request_id_present, 1);
    EXPECT_EQ(hints[1].iframe_request_id, 7u);
    // The iframe_sfr value is read as hex, the request ID and the period as decimal.
    EXPECT_EQ(hints[1].iframe_sfr, 0x1fu);
    EXPECT_EQ(hints[1].periodic_iframe, 300u);
    // 258 is 0x102, and its low 8 bits are 2.
    EXPECT_EQ(hints[1].temporal_layers, 2);  // passed as 8 bits
    EXPECT_EQ(hints[1].gdr, 0);
    // The tune message becomes a hint without an I-frame, while the loss mask after it asks for
    // one.
    EXPECT_EQ(hints[2].iframe, 0);
    EXPECT_EQ(hints[3].iframe, 1);
}

// A random message of the object's vocabulary: known and unknown parameter
// names, values at the edges of their ranges, data blocks of many sizes.
struct RandomMessage {
    std::string text;
    std::vector<uint8_t> data;
};

RandomMessage randomMessage(std::mt19937& rng, const std::string& folder) {
    static const char* const values[] = {"0",
                                         "1",
                                         "2",
                                         "14",
                                         "15",
                                         "255",
                                         "256",
                                         "399",
                                         "400",
                                         "1500",
                                         "65535",
                                         "65536",
                                         "-1",
                                         "2147483648",
                                         "4294967295",
                                         "ffffffffffffffff",
                                         "yes",
                                         "no",
                                         "pad",
                                         "crop",
                                         "SRTP_AES_128_CM_SHA1_80",
                                         "SRTP_AES_256_CM_SHA1_32",
                                         "SRTP_AES_NULL_SHA1_32",
                                         "x"};
    static const char* const codecs[] = {"h264", "h264uc", "h264_tip", "h263", "h261",
                                         "docv", "vp8",    "rtv",      "none", ""};
    static const size_t sizes[] = {0, 1, 4, 8, 17, 30, 46, 250, 251};
    // Plain modulo is used because the sequence of mt19937 is fixed by the standard, while the
    // library's distributions may differ. A seed thus gives the same messages everywhere and a
    // failure can be run again. The argument must not be 0.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const mf_msg_kind& kind = mf_video_encoder_messages[pick(MF_VE_MESSAGE_COUNT)];
    RandomMessage m;
    m.text = kind.name;
    const std::string name = kind.name;
    // The 10 is the number of entries in codecs and has to follow that array.
    if (name == "configure") m.text += std::string(" ") + codecs[pick(10)];
    if (name == "tune") m.text += " fast";
    // These two write files, so their paths lie in the test's own folder. Half of the time they
    // come without a path.
    if (name == "record_rtp" || name == "record_input_video")
        m.text += pick(2) ? " " + folder + "/" + name : "";
    const size_t lines = pick(5);
    for (size_t i = 0; i < lines; ++i) {
        // One line in eight gets an unknown name. Kinds without parameters are caught by the first
        // test, which also keeps pick from dividing by zero.
        const char* parameter = kind.count && pick(8)
                                    ? kind.parameters[pick(static_cast<size_t>(kind.count))].name
                                    : "bogus";
        m.text +=
            std::string("\n") + parameter + " " + values[pick(sizeof values / sizeof *values)];
    }
    const size_t size = sizes[pick(sizeof sizes / sizeof *sizes)];
    for (size_t i = 0; i < size; ++i) m.data.push_back(static_cast<uint8_t>(rng()));
    return m;
}

TEST_F(VideoEncoderObject, RandomMessagesLeaveItWorking) {
    // Takes the recording module out again, so the random settings reach the real codec.
    video_encoder_override_module("h264", nullptr);
    const std::string folder = TestSupport::makeTempFolder("mf-venc-random");
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // Names the seed in a failure, which is what is needed to repeat it.
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Graph g("video_encoder");
        for (int i = 0; i < 150; ++i) {
            const RandomMessage m = randomMessage(rng, folder);
            g.send(m.text, m.data.empty() ? nullptr : m.data.data(),
                   static_cast<uint32_t>(m.data.size()));
            // A surface after every eighth message makes the settings collected so far take effect
            // in the encoder, not just in the parser.
            if (i % 8 == 7) g.deliver();
        }
        ASSERT_TRUE(g.flush());
        // Sound settings again: frames must still turn into packets.
        g.send("srtp_reset");
        // The random messages may have left a channel number, throttle levels or a packet size
        // that would hide or stop the stream, so these are put back before the last configure.
        g.send("turn_data\nchannel_number 0");
        g.send("set_throttle_level\nmin_throttle_level 0\nmax_throttle_level 6");
        g.send("rtp_configure\nmax_packet_size 1200");
        g.send("configure h264\npayload_type 96\nbit_rate 500000");
        g.send("ratecontrol\nbit_rate 500000");
        ASSERT_TRUE(g.flush());
        // Counted after the flush, so that packets of the random phase do not pass for new ones.
        const size_t before = g.packets().size();
        uint64_t timestamp = 900000;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            // Each poll feeds one more surface with a later timestamp, so the check does not hang
            // on a single frame getting through.
            g.deliver(64, 48, [&](videosurface* s) { s->timestamp = timestamp += 3000; });
            return g.packets().size() > before;
        }));
    }
}

TEST_F(VideoEncoderObject, EncodesWhatAComposerSends) {
    // The composer asks its consumer for requirements in a record of its
    // own; the object must answer without writing past it.
    video_encoder_override_module("h264", nullptr);
    VideoEncoderTest::framework();
    const mf_object_handle_t compose = T::newHandle();
    const mf_object_handle_t encoder = T::newHandle();
    ASSERT_EQ(T::create(compose, "video_compose"), MF_OK);
    ASSERT_EQ(T::create(encoder, "video_encoder"), MF_OK);
    // One pane with a size of 1/1 by 1/1 at the origin, which covers the whole output.
    T::send(compose,
            "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\nx 0\ny 0\n"
            "input_mismatch_behaviour pad\ntype normal");
    T::send(compose, "resolution add_choice\nwidth 352\nheight 288\nmax_bitrate 384000\nmpi 2\n");
    T::send(encoder, "rtp_configure\nssrc c0de");
    T::send(encoder, "configure h264\npayload_type 96\nbit_rate 384000");
    ASSERT_EQ(T::connect(compose, encoder), MF_OK);
    auto packets = [&] {
        size_t n = 0;
        // The SSRC is part of the kind, so this counts the packets of the encoder's own stream and
        // no other data.
        for (const MfTestClient::Data& d : MfTestClient::data(encoder))
            n += d.kind == "RTP\nSsrc c0de";
        return n;
    };
    {
        // The producer lives in this block and is gone before the composer and the encoder are
        // disconnected and destroyed.
        VideoEncoderTest::Producer producer(compose, "video_compose");
        uint64_t timestamp = 90000;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            // The input of 320 x 240 differs from the offered 352 x 288, so the composer has to
            // scale or pad what it passes on.
            producer.deliver(320, 240, [&](videosurface* s) { s->timestamp = timestamp += 3000; });
            return packets() >= 5;
        }));
    }
    EXPECT_EQ(T::disconnect(compose, encoder), MF_OK);
    EXPECT_EQ(T::destroy(compose), MF_OK);
    EXPECT_EQ(T::destroy(encoder), MF_OK);
}

// The JPEG's picture size, read back with the same coder.
bool jpegSize(const std::string& bytes, int* width, int* height) {
    videosurface* s =
        videosurface_decode_jpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Nothing was decoded, so there is no surface to destroy and the two sizes are left as they
    // were.
    if (!s) return false;
    *width = s->width;
    *height = s->height;
    videosurface_destroy(s);
    return true;
}

std::vector<MfTestClient::Data> snapshots(mf_object_handle_t object) {
    std::vector<MfTestClient::Data> out;
    for (MfTestClient::Data& d : MfTestClient::data(object)) {
        // The object also sends its RTP packets as data, so the kind decides.
        if (d.kind == "Snapshot") out.push_back(std::move(d));
    }
    return out;
}

TEST_F(VideoEncoderObject, SnapshotsAreJpegsOfTheNextInputAtAValidSize) {
    struct Case {
        const char* request;
        int width;
        int height;
    };
    // A request without a size, or with one that is refused, gives the picture at 64 x 48. With
    // padding the JPEG has the full 96 x 96 that was asked for.
    const Case cases[] = {
        {"snapshot\nwidth 160\nheight 120\nquality 90", 160, 120},
        {"snapshot\nwidth 96\nheight 96\npreserve_aspect_ratio pad", 96, 96},
        {"snapshot\nwidth 100000\nheight 3", 64, 48},  // fails the dimension check
        {"snapshot", 64, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Graph g;
        g.send("configure h264\npayload_type 96");
        g.send(c.request);
        // The request has to be taken before the surface is delivered, because the snapshot is
        // made from the next input.
        ASSERT_TRUE(g.flush());
        g.deliver();
        ASSERT_TRUE(TestSupport::waitFor([&] { return !snapshots(g.encoder).empty(); }));
        const std::string jpeg = snapshots(g.encoder)[0].bytes;
        int width = 0, height = 0;
        ASSERT_TRUE(jpegSize(jpeg, &width, &height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST_F(VideoEncoderObject, ASecondSnapshotRequestAnswersTheFirstEmpty) {
    Graph g;
    g.send("configure h264\npayload_type 96");
    g.send("snapshot\nwidth 160\nheight 120");
    g.send("snapshot");
    ASSERT_TRUE(g.flush());
    std::vector<MfTestClient::Data> got = snapshots(g.encoder);
    // No surface was delivered, so the one answer belongs to the first request. The second is
    // still waiting for its input.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].bytes.empty());
}

// --- keys stay out of every text ---------------------------------------------------------

std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string base64Of(const std::vector<uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The 30 key bytes divide evenly by three, so the 40 characters are the complete encoding and
    // need no padding.
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += digits[(v >> k) & 63];
    }
    return out;
}

std::mutex log_lock;
std::string media_log;
// The dump calls this with a format and its arguments. Output beyond 1023 characters of one call
// is cut off, and the text is added under the lock that the test takes before it searches.
void collectLog(void*, int, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(log_lock);
    media_log += line;
}

TEST_F(VideoEncoderObject, SrtpKeysAppearInNoTextOrLog) {
    std::vector<uint8_t> key(30);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x3c + 7 * i);
    Graph g;
    // Tracing starts before the key is sent, so the traces made while the key is handled are
    // searched as well.
    g.send("trace\nenabled yes\nmask ffffffff");
    g.send("rtp_configure\nssrc 5eed");
    g.send("configure h264\npayload_type 96");
    g.send("srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80", key.data(),
           static_cast<uint32_t>(key.size()));
    // A refused one too: its error text must not carry the key either.
    g.send("srtp_configure\nroc 3", key.data(), static_cast<uint32_t>(key.size()));
    ASSERT_TRUE(g.flush());
    ASSERT_TRUE(g.sendOneFrame());
    g.report();
    // The payload left encrypted, with the 10-byte tag.
    const MfTestClient::Data packet = g.packets().back();
    ASSERT_GE(packet.bytes.size(), static_cast<size_t>(12 + kPayloadLength + 10));
    // Counting back from the end, past the 10-byte tag, finds the 200 payload bytes whatever the
    // length of the header. If they still were the fill byte, the packet would have left
    // unencrypted.
    EXPECT_NE(packet.bytes.substr(packet.bytes.size() - 10 - kPayloadLength, kPayloadLength),
              std::string(kPayloadLength, static_cast<char>(kPayloadByte)));
    // Without this the search below could pass simply because no trace text was ever written.
    EXPECT_FALSE(MfTestClient::texts(g.encoder, MF_STATUS_DEBUG).empty());  // tracing ran

    // The third form is the first 16 bytes alone, the AES key without its salt, which could be
    // written out by itself.
    const std::string secrets[] = {hexOf(key), base64Of(key),
                                   hexOf({key.begin(), key.begin() + 16})};
    for (const MfTestClient::Text& t : MfTestClient::allTexts()) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(t.text.find(secret), std::string::npos) << t.text;
        }
    }
    vn_media_log_dump(collectLog, nullptr);
    std::lock_guard<std::mutex> hold(log_lock);
    EXPECT_NE(media_log.find("vn_media_log 'MF'"), std::string::npos);  // the log was read
    for (const std::string& secret : secrets) {
        EXPECT_EQ(media_log.find(secret), std::string::npos);
    }
}

TEST_F(VideoEncoderObject, TheRegisteredTypeEncodesWithTheRealStage) {
    // The real codec takes the place of the recording module, and the object is of the registered
    // type, so the probe has no part in this test.
    video_encoder_override_module("h264", nullptr);
    Graph g("video_encoder");
    g.send("rtp_configure\nssrc 77");
    g.send("configure h264\npayload_type 96\nbit_rate 300000");
    ASSERT_TRUE(g.flush());
    g.deliver(160, 120);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !g.packets().empty(); }));
    EXPECT_EQ(g.packets()[0].kind, "RTP\nSsrc 77");
    // Payload type 96 with the H.264 bit stream behind the 12-byte header.
    const std::string bytes = g.packets()[0].bytes;
    ASSERT_GT(bytes.size(), 13u);
    // The mask removes the marker bit, which shares the byte with the payload type and may be set
    // or not.
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]) & 0x7F, 96);
}

}  // namespace video_encoder_object_test
