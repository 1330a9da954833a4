// audio_decoder fed by hand-made RTP packets: when its DecoderReport starts
// and what "configure" maps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/lipsync/lipsync.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {

// One G.711 mu-law packet of 10 ms.
std::vector<uint8_t> packet(uint8_t payload_type, uint16_t sequence, uint32_t timestamp) {
    std::vector<uint8_t> bytes(12 + 80, 0xFF);
    bytes[0] = 0x80;
    bytes[1] = payload_type;
    bytes[2] = static_cast<uint8_t>(sequence >> 8);
    bytes[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    const uint32_t ssrc = 0x5eed0001;
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    return bytes;
}

void deliver(mf_object_handle_t decoder, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(mf_send_data(T::framework(), decoder, bytes.data(),
                           static_cast<uint32_t>(bytes.size()), true),
              MF_OK);
}

std::vector<std::string> reports(mf_object_handle_t decoder) {
    return T::startingWith(decoder, "DecoderReport\n", MF_STATUS_REPORT);
}

}  // namespace

// A decoder with a consumer that pulls its audio (an audio_file writing
// nowhere), made and live before the first packet.
struct Receiver {
    mf_object_handle_t decoder = T::newHandle();
    mf_object_handle_t sink = T::newHandle();
    Receiver() {
        EXPECT_EQ(T::create(decoder, "audio_decoder"), MF_OK);
        EXPECT_EQ(T::create(sink, "audio_file"), MF_OK);
        T::send(decoder, "configure g711u\npayload_type 96");
        EXPECT_EQ(T::connect(decoder, sink), MF_OK);
        EXPECT_TRUE(T::flush(decoder, "audio_decoder"));
    }
    ~Receiver() {
        T::disconnect(decoder, sink);
        T::destroy(decoder);
        T::destroy(sink);
    }
    // 10 ms packets from the sequence number on, 20 ms apart.
    void feed(uint16_t from, int count) {
        for (int i = 0; i < count; ++i) {
            uint16_t sequence = static_cast<uint16_t>(from + i);
            deliver(decoder, packet(96, sequence, 80u * sequence));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waits for the next report and answers it.
    std::string nextReport() {
        size_t seen = reports(decoder).size();
        if (!TestSupport::waitFor([&] { return reports(decoder).size() > seen; },
                                  std::chrono::seconds(10)))
            return "";
        return reports(decoder).back();
    }
};

TEST(AudioDecoderObject, NoReportBeforeTheFirstPacket) {
    Receiver r;
    // The report call comes at every run meanwhile and finds no packet.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(reports(r.decoder).empty());
    r.feed(1, 1);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !reports(r.decoder).empty(); }));
}

// "none" clears the payload type; the TIP switch of the same message is
// not applied (and raises no error either).
TEST(AudioDecoderObject, NoneClearsThePayloadType) {
    Receiver r;
    r.feed(1, 20);
    // The first report comes with the first packet, the next 2.5 s later.
    auto mapped = [&] {
        for (const std::string& text : reports(r.decoder))
            if (text.find("\nPayloadType 96\n") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(TestSupport::waitFor(mapped, std::chrono::seconds(10)));
    T::send(r.decoder, "configure none\npayload_type 96\ntip_audio_activity_byte yes");
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    r.feed(100, 20);
    std::string cleared = r.nextReport();
    EXPECT_NE(cleared.find("\nPayloadType 255\n"), std::string::npos) << cleared;
    EXPECT_EQ(cleared.find("FramesDecoded"), std::string::npos) << cleared;
    // The flush markers' texts are the only errors.
    for (const T::Text& t : T::texts(r.decoder, MF_STATUS_ERROR)) {
        EXPECT_EQ(t.text.rfind("Unrecognised", 0), 0u) << t.text;
    }
}

// A lost packet is reported with the last SSRC seen, while the switch is on.
TEST(AudioDecoderObject, LossMaskReportsFollowTheSwitch) {
    for (bool enabled : {true, false}) {
        Receiver r;
        T::send(r.decoder,
                std::string("report_rtp_loss_mask\nenabled ") + (enabled ? "yes" : "no"));
        ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
        r.feed(1, 5);
        r.feed(7, 25);  // 6 never comes; it is told once 16 packets have passed
        ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
        auto masks = [&] { return T::startingWith(r.decoder, "DecoderLossMask\n"); };
        if (enabled) {
            ASSERT_TRUE(TestSupport::waitFor([&] { return !masks().empty(); }));
            std::string mask = masks().front();
            EXPECT_EQ(mask.rfind("DecoderLossMask\nSsrc 5eed0001\nBaseSeq 6\nMask 0\n", 0), 0u)
                << mask;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(masks().empty());
        }
    }
}

// "record_output_audio" writes the decoded audio to a file only its owner
// may read; a path that cannot be written records nothing and harms
// nothing; no path stops.
TEST(AudioDecoderObject, OutputRecordingIsPrivateAndStops) {
    TestSupport::ScratchFolder scratch("decoded");
    ASSERT_TRUE(scratch.made());
    const std::string path = scratch.file("decoded.wav");
    Receiver r;
    T::send(r.decoder, "record_output_audio /nonexistent-folder/x.wav");
    T::send(r.decoder, "record_output_audio " + path);
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    r.feed(1, 30);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && st.st_size > 44;
    }));
    T::send(r.decoder, "record_output_audio");
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    off_t size = st.st_size;
    r.feed(31, 20);
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);  // stopped
    EXPECT_NE(access("/nonexistent-folder/x.wav", F_OK), 0);
}

// "trace" sends the decoder's trace lines of the masked kinds to the
// client as debug texts; "enabled no" stops them.
TEST(AudioDecoderObject, TraceLinesOfTheMaskReachTheClient) {
    Receiver r;
    auto packets = [&] {
        return T::startingWith(r.decoder, "audio decoder: pkt", MF_STATUS_DEBUG);
    };
    auto configures = [&] {
        return T::startingWith(r.decoder, "audio decoder configure", MF_STATUS_DEBUG);
    };
    T::send(r.decoder, "trace\nenabled yes\nmask 1");  // control lines only
    T::send(r.decoder, "configure g711u\npayload_type 96");
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    r.feed(1, 5);
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    EXPECT_EQ(configures().size(), 1u);
    EXPECT_TRUE(packets().empty());
    T::send(r.decoder, "trace\nenabled yes\nmask 2");
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    r.feed(6, 5);
    EXPECT_TRUE(TestSupport::waitFor([&] { return packets().size() == 5; }));
    T::send(r.decoder, "trace\nenabled no\nmask 2");
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    r.feed(11, 5);
    ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
    EXPECT_EQ(packets().size(), 5u);
}

// The TIP switch of "configure" applies even when the payload type is
// missing, and not with "none" (the decoder's control trace shows it).
TEST(AudioDecoderObject, TipSwitchFollowsTheConfigureCases) {
    struct {
        const char* message;
        const char* error;
        bool applied;
    } cases[] = {
        {"configure opus\ntip_audio_activity_byte no",
         "Payload load type not set in audio decoder configure.", true},
        {"configure none\npayload_type 96\ntip_audio_activity_byte no", nullptr, false},
        {"configure opus\npayload_type 97\ntip_audio_activity_byte no", nullptr, true},
    };
    for (auto& c : cases) {
        Receiver r;
        T::send(r.decoder, "trace\nenabled yes\nmask 1");
        T::send(r.decoder, c.message);
        ASSERT_TRUE(T::flush(r.decoder, "audio_decoder"));
        bool applied = false;
        for (const T::Text& t : T::texts(r.decoder, MF_STATUS_DEBUG)) {
            applied = applied || t.text.find("tip activity byte not expected") != std::string::npos;
        }
        EXPECT_EQ(applied, c.applied) << c.message;
        if (c.error) {
            EXPECT_EQ(T::count(r.decoder, c.error, MF_STATUS_ERROR), 1) << c.message;
        }
    }
}

namespace {

// The frames in a row that the mixer's input took with a lip-sync time
// ("LS <error> <frames>" of its input status), in each MixerReport so far.
std::vector<int> timedFramesReported(mf_object_handle_t mixer) {
    std::vector<int> counts;
    for (const std::string& text : T::startingWith(mixer, "MixerReport\n")) {
        size_t at = text.find(" LS ");
        int error = 0;
        unsigned frames = 0;
        if (at != std::string::npos &&
            std::sscanf(text.c_str() + at, " LS %d %u", &error, &frames) == 2)
            counts.push_back(static_cast<int>(frames));
    }
    return counts;
}

}  // namespace

// "rtcp_lipsync" carries the stream's lip-sync switch: a decoder that
// follows a lip-sync link stamps the link's mapping on its frames while the
// switch is on ("lipsync_enabled yes"); with it off ("no") its frames carry
// no lip-sync time, which the consumer's timing sees.
TEST(AudioDecoderObject, LipSyncSwitchDecidesTheTimedFrames) {
    lipsync_output shared = {media_ntp_time_now(), 0, 8000};
    uint8_t mapping[16];
    std::memcpy(mapping, &shared, sizeof mapping);
    lipsync_table_put(0xA, 0xB, mapping, 0);
    mf_object_handle_t decoder = T::newHandle();
    mf_object_handle_t mixer = T::newHandle();
    mf_object_handle_t file = T::newHandle();
    ASSERT_EQ(T::create(decoder, "audio_decoder"), MF_OK);
    ASSERT_EQ(T::create(mixer, "audio_mixer"), MF_OK);
    ASSERT_EQ(T::create(file, "audio_file"), MF_OK);
    T::send(decoder, "configure g711u\npayload_type 96");
    T::send(decoder, "decoder_link\ntype sync_slave\nuid 0000000b0000000a");
    ASSERT_EQ(T::connect(decoder, mixer, 0, 0), MF_OK);
    ASSERT_EQ(T::connect(mixer, file, 1, 0), MF_OK);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (uint16_t sequence = 1; !stop.load(); ++sequence) {
            std::vector<uint8_t> bytes = packet(96, sequence, 80u * sequence);
            mf_send_data(T::framework(), decoder, bytes.data(), static_cast<uint32_t>(bytes.size()),
                         true);
            // Slightly ahead of time: the mixer's input never runs dry, which
            // would break the run of timed frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    });
    const std::string reference = "rtcp_lipsync\nntp_time e000000100000000\nrtp_time 0\nuid 0\n";
    T::send(decoder, reference + "lipsync_enabled yes");
    // A report every 4.5 s: one with timed frames while the switch is on,
    // then two with it off.
    auto counts = [&] { return timedFramesReported(mixer); };
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            std::vector<int> c = counts();
            return !c.empty() && c.back() > 0;
        },
        std::chrono::seconds(15)));
    T::send(decoder, reference + "lipsync_enabled no");
    EXPECT_TRUE(T::flush(decoder, "audio_decoder"));  // the feeder runs until joined below
    const size_t seen = counts().size();
    EXPECT_TRUE(TestSupport::waitFor([&] { return counts().size() >= seen + 2; },
                                     std::chrono::seconds(15)));
    stop.store(true);
    feeder.join();
    ASSERT_FALSE(counts().empty());
    EXPECT_EQ(counts().back(), 0);
    T::disconnect(decoder, mixer, 0, 0);
    T::disconnect(mixer, file, 1, 0);
    for (mf_object_handle_t h : {decoder, mixer, file}) T::destroy(h);
    lipsync_table_remove(0xA, 0xB);
}
