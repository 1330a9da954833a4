// audio_encoder fed by an audio_streamer: what its packets carry after
// "rtp_configure", and the DTMF methods as a decoder hears them.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {

// Comfort noise into an encoder; its packets leave through the data callback.
struct Sender {
    mf_object_handle_t streamer = T::newHandle();
    mf_object_handle_t encoder = T::newHandle();
    explicit Sender(const char* codec) {
        EXPECT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
        EXPECT_EQ(T::create(encoder, "audio_encoder"), MF_OK);
        T::send(encoder, codec);
        EXPECT_EQ(T::connect(streamer, encoder), MF_OK);
    }
    ~Sender() {
        T::disconnect(streamer, encoder);
        T::destroy(streamer);
        T::destroy(encoder);
    }
    // The CSRC count of the packets sent from index from on.
    std::vector<int> csrcCounts(size_t from) {
        std::vector<int> counts;
        std::vector<T::Data> sent = T::data(encoder);
        for (size_t i = from; i < sent.size(); ++i) {
            if (sent[i].kind.rfind("RTP", 0) == 0 && sent[i].bytes.size() >= 12)
                counts.push_back(static_cast<uint8_t>(sent[i].bytes[0]) & 0x0F);
        }
        return counts;
    }
};

}  // namespace

TEST(AudioEncoderObject, CsrcCountZeroClearsTheList) {
    Sender s("configure g711u\npayload_type 0");
    const std::string two("\x11\x11\x11\x11\x22\x22\x22\x22", 8);
    T::send(s.encoder, "rtp_configure\nnum_csrc 2", two.data(), 8);
    ASSERT_TRUE(T::flush(s.encoder, "audio_encoder"));
    size_t mark = T::data(s.encoder).size();
    ASSERT_TRUE(TestSupport::waitFor([&] { return s.csrcCounts(mark).size() >= 3; }));
    std::vector<int> with = s.csrcCounts(mark);
    EXPECT_EQ(with.back(), 2);
    std::string packet = T::data(s.encoder).back().bytes;
    ASSERT_GE(packet.size(), 20u);
    EXPECT_EQ(packet.substr(12, 8), two);
    T::send(s.encoder, "rtp_configure\nnum_csrc 0");
    ASSERT_TRUE(T::flush(s.encoder, "audio_encoder"));
    mark = T::data(s.encoder).size();
    // Packets the pacer held from before the change may still leave with the
    // old list; from the first one without, none has one.
    const auto cleared = [&] {
        std::vector<int> counts = s.csrcCounts(mark);
        counts.erase(counts.begin(), std::find(counts.begin(), counts.end(), 0));
        return counts;
    };
    ASSERT_TRUE(TestSupport::waitFor([&] { return cleared().size() >= 3; }));
    for (int count : cleared()) {
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(T::texts(s.encoder, MF_STATUS_ERROR).size(), 4u);  // the flush markers' only
}

// Digits sent with each method, as the far end hears them: telephone
// events (DecoderRFC2833) or tones in the audio (DecoderDTMFDetected). With
// "both" the encoder sends tones only.
TEST(AudioEncoderObject, DtmfMethodsAsTheDecoderHearsThem) {
    struct {
        const char* method;
        bool events;
        bool tones;
    } cases[] = {{"rfc2833", true, false}, {"both", false, true}, {"inband", false, true}};
    for (auto& c : cases) {
        Sender s("configure g711u\npayload_type 0\nrfc2833_payload_type 101");
        mf_object_handle_t decoder = T::newHandle();
        mf_object_handle_t sink = T::newHandle();
        ASSERT_EQ(T::create(decoder, "audio_decoder"), MF_OK);
        ASSERT_EQ(T::create(sink, "audio_file"), MF_OK);
        T::send(decoder, "configure g711u\npayload_type 0");
        T::send(decoder, "configure rfc2833\npayload_type 101");
        T::send(decoder, "dtmf_detection\ndetection_enabled yes");
        ASSERT_EQ(T::connect(decoder, sink), MF_OK);
        ASSERT_TRUE(T::flush(decoder, "audio_decoder"));
        mf_object_handle_t from = s.encoder;
        T::setDataHook([from, decoder](const T::Data& d) {
            if (d.object == from && d.kind.compare(0, 3, "RTP") == 0)
                mf_send_data(T::framework(), decoder, d.bytes.data(),
                             static_cast<uint32_t>(d.bytes.size()), true);
        });
        T::send(s.encoder, std::string("dtmf_string\ncharacter_duration 100\nmethod ") + c.method,
                "73", 2);
        // Both digits come back, each as what the method sends.
        auto heard = [&](const char* report) {
            std::vector<int> digits;
            for (const std::string& text : T::startingWith(decoder, report, MF_STATUS_REPORT)) {
                int event = -1;
                std::sscanf(text.c_str() + std::string(report).size(), "Event %d", &event);
                if (digits.empty() || digits.back() != event) digits.push_back(event);
            }
            return digits;
        };
        const std::vector<int> digits = {7, 3};
        const char* expected = c.events ? "DecoderRFC2833\n" : "DecoderDTMFDetected\n";
        const char* other = c.events ? "DecoderDTMFDetected\n" : "DecoderRFC2833\n";
        EXPECT_TRUE(TestSupport::waitFor([&] { return heard(expected) == digits; }))
            << c.method << " " << heard(expected).size();
        EXPECT_TRUE(heard(other).empty()) << c.method;
        T::setDataHook(nullptr);
        T::disconnect(decoder, sink);
        T::destroy(decoder);
        T::destroy(sink);
    }
}

// A character duration of 0 is taken as 150 ms: the in-band tone of a digit
// fills 15 of the 10 ms G.711 packets (silence around it is all 0xFF).
TEST(AudioEncoderObject, CharacterDurationZeroIsTheDefault) {
    struct {
        const char* duration;
        int packets;
    } cases[] = {{"0", 15}, {"60", 6}};
    for (auto& c : cases) {
        Sender s("configure g711u\npayload_type 0");
        T::send(s.streamer, "comfort_noise\nenabled no");
        ASSERT_TRUE(T::flush(s.streamer, "audio_streamer"));
        ASSERT_TRUE(TestSupport::waitFor([&] { return T::data(s.encoder).size() >= 5; }));
        T::send(s.encoder,
                std::string("dtmf_string\nmethod inband\ncharacter_duration ") + c.duration, "5",
                1);
        auto toned = [&] {
            int count = 0;
            for (const T::Data& d : T::data(s.encoder)) {
                bool tone = false;
                for (size_t i = 12; i < d.bytes.size(); ++i) {
                    uint8_t b = static_cast<uint8_t>(d.bytes[i]);
                    tone = tone || (b != 0xFF && b != 0x7F);
                }
                if (tone) ++count;
            }
            return count;
        };
        // Done once the digit and its gap have passed.
        size_t start = T::data(s.encoder).size();
        ASSERT_TRUE(TestSupport::waitFor([&] { return T::data(s.encoder).size() >= start + 40; }));
        // A packet either side: the tone's ends may fall inside packets, and
        // on a loaded machine the input FIFO's leveller stretches what it
        // holds a little (8 packets for 60 ms seen on two busy cores).
        EXPECT_NEAR(toned(), c.packets, 2) << c.duration;
    }
}

namespace {

// The last packet sent, parsed; the TURN channel header (when there is one)
// goes into channel.
struct Sent {
    std::string bytes;
    uint16_t channel = 0;
    rtp_packet packet;
};
bool lastSent(mf_object_handle_t encoder, Sent* out) {
    std::vector<T::Data> sent = T::data(encoder);
    if (sent.empty()) return false;
    out->bytes = sent.back().bytes;
    size_t skip = 0;
    if (out->bytes.size() >= 4 && (static_cast<uint8_t>(out->bytes[0]) & 0xC0) == 0x40) {
        out->channel = static_cast<uint16_t>(static_cast<uint8_t>(out->bytes[0]) << 8 |
                                             static_cast<uint8_t>(out->bytes[1]));
        skip = 4;
    }
    auto* data = reinterpret_cast<uint8_t*>(&out->bytes[skip]);
    rtp_packet_init_external(&out->packet, data, out->bytes.size() - skip);
    return true;
}

}  // namespace

// What the RTP messages put on the wire: TURN channel framing from 0x4000
// on, header-extension elements (one given, RFC 6464's level), the SSRC and
// sequence number, and the EncoderReport that follows the packets.
TEST(AudioEncoderObject, RtpMessagesShapeThePacketsAndTheReport) {
    Sender s("configure g711u\npayload_type 0");
    T::send(s.encoder, "rtp_configure\nssrc 5eed5eed\nsequence_number 4000");
    T::send(s.encoder, "rfc5285_header_extension\nID 3", "ab", 2);
    T::send(s.encoder, "rfc6464\nID 5");
    T::send(s.encoder, "turn_data\nchannel_number 16385");
    ASSERT_TRUE(T::flush(s.encoder, "audio_encoder"));
    size_t mark = T::data(s.encoder).size();
    ASSERT_TRUE(TestSupport::waitFor([&] { return T::data(s.encoder).size() >= mark + 3; }));
    Sent framed;
    ASSERT_TRUE(lastSent(s.encoder, &framed));
    EXPECT_EQ(framed.channel, 0x4001);
    EXPECT_EQ(static_cast<uint8_t>(framed.bytes[2]) << 8 | static_cast<uint8_t>(framed.bytes[3]),
              static_cast<int>(framed.bytes.size()) - 4);
    EXPECT_EQ(framed.packet.ssrc, 0x5eed5eedu);
    EXPECT_GT(framed.packet.sequence_number, 4000);
    char element[16] = {};
    EXPECT_EQ(rtp_packet_get_header_extension(&framed.packet, 3, element, sizeof element), 2);
    EXPECT_EQ(std::string(element, 2), "ab");
    EXPECT_EQ(rtp_packet_get_header_extension(&framed.packet, 5, element, sizeof element), 1);
    // Below 0x4000 the packets go out plain.
    T::send(s.encoder, "turn_data\nchannel_number 100");
    ASSERT_TRUE(T::flush(s.encoder, "audio_encoder"));
    mark = T::data(s.encoder).size();
    ASSERT_TRUE(TestSupport::waitFor([&] { return T::data(s.encoder).size() >= mark + 3; }));
    Sent plain;
    ASSERT_TRUE(lastSent(s.encoder, &plain));
    EXPECT_EQ(plain.channel, 0);
    EXPECT_EQ(plain.packet.ssrc, 0x5eed5eedu);
    // The report: the last plain packet's SSRC, and counts of packets sent.
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return !T::startingWith(s.encoder, "EncoderReport\n").empty(); },
                             std::chrono::seconds(10)));
    std::string report = T::startingWith(s.encoder, "EncoderReport\n").front();
    EXPECT_EQ(report.rfind("EncoderReport\nReportPeriod ", 0), 0u) << report;
    EXPECT_NE(report.find("\nSsrc 5eed5eed\n"), std::string::npos) << report;
    unsigned packets = 0;
    size_t at = report.find("\nPacketsSent ");
    ASSERT_NE(at, std::string::npos);
    std::sscanf(report.c_str() + at, "\nPacketsSent %u", &packets);
    EXPECT_GT(packets, 0u);
    EXPECT_NE(report.find("\nOctetsSent "), std::string::npos);
}

// "record_rtp PATH" keeps every packet the encoder sends in the file (the
// plain packets, before any SRTP), each a record of 8 bytes of time, 4 of
// length (little-endian) and the packet; "record_rtp" alone closes it.
TEST(AudioEncoderObject, RecordRtpKeepsTheSentPackets) {
    const std::string path = ::testing::TempDir() + "/audio-encoder-record.rtp";
    std::remove(path.c_str());
    Sender s("configure g711u\npayload_type 0");
    T::send(s.encoder, "record_rtp " + path);
    ASSERT_TRUE(T::flush(s.encoder, "audio_encoder"));
    const size_t mark = T::data(s.encoder).size();
    ASSERT_TRUE(TestSupport::waitFor([&] { return s.csrcCounts(mark).size() >= 5; }));
    T::send(s.encoder, "record_rtp");
    ASSERT_TRUE(T::flush(s.encoder, "audio_encoder"));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> recorded;
    unsigned char head[12];
    while (std::fread(head, 1, sizeof head, f) == sizeof head) {
        const size_t length = head[8] | head[9] << 8 | head[10] << 16 | size_t{head[11]} << 24;
        std::string packet(length, '\0');
        if (length > 1500 || std::fread(&packet[0], 1, length, f) != length) break;
        recorded.push_back(packet);
    }
    std::fclose(f);
    std::remove(path.c_str());
    ASSERT_GE(recorded.size(), 5u);
    // Every record is a packet the encoder sent (G.711 u-law, payload type 0).
    // A packet is recorded when it is made; the pacer may still hold the
    // last ones when the recording closes, so they are awaited.
    std::vector<std::string> sent;
    auto allSent = [&] {
        sent.clear();
        for (const T::Data& d : T::data(s.encoder)) {
            if (d.kind.rfind("RTP", 0) == 0) sent.push_back(d.bytes);
        }
        for (const std::string& packet : recorded) {
            if (std::find(sent.begin(), sent.end(), packet) == sent.end()) return false;
        }
        return true;
    };
    EXPECT_TRUE(TestSupport::waitFor(allSent));
    for (const std::string& packet : recorded) {
        ASSERT_GE(packet.size(), 12u);
        EXPECT_EQ(static_cast<uint8_t>(packet[1]) & 0x7F, 0);
        EXPECT_NE(std::find(sent.begin(), sent.end(), packet), sent.end());
    }
}
