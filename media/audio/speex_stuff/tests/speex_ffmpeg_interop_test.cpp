// Speex against ffmpeg, across processes: ffmpeg (libspeex encoder) writes
// an Ogg Speex file that our decoder and ffmpeg's own Speex decoder both
// decode; our encoder's packets go into an Ogg Speex file that ffmpeg
// decodes.
#include <gtest/gtest.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio/speex_stuff/speex_interface.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/ogg_file.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/test_signal.h"

namespace {

using TestSupport::readFile;
using TestSupport::toSamples;
using TestSupport::writeFile;

constexpr int kRate = 16000;
constexpr int kFrame = 320;                    // 20 ms wideband
// Byte offset of the header's little-endian frames-per-packet field.
constexpr size_t kFramesPerPacketOffset = 64;  // in the Speex header

audio_codec_type wideband() {
    audio_codec_type type{};
    type.name = "speex_wb";
    type.sample_rate = kRate;
    type.rtp_clock_rate = kRate;
    type.frame_size_ms = 20;
    return type;
}

// Feeds the packets through one decoder in stream order, because each frame builds on the state
// the previous ones left. The result is the decoded frames end to end, 320 samples for each
// packet.
std::vector<int16_t> decodeOurs(const std::vector<TestSupport::OggPacket>& packets) {
    const audio_codec_type type = wideband();
    void* decoder = vn_speex_decoder_create(&type);
    EXPECT_NE(decoder, nullptr);
    std::vector<int16_t> out;
    std::vector<uint8_t> buffer(kFrame * 2);
    // Packets 0 and 1 are the Speex header and the comments, not audio, so decoding starts at 2.
    for (size_t p = 2; decoder && p < packets.size(); ++p) {
        int used = 0, bytes = 0;
        EXPECT_EQ(vn_speex_decode(decoder, packets[p].data.data(),
                                  static_cast<int>(packets[p].data.size()), &used, buffer.data(),
                                  static_cast<int>(buffer.size()), &bytes),
                  AUDIO_OK);
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(bytes) / 2);
        memcpy(&out[at], buffer.data(), static_cast<size_t>(bytes));
    }
    vn_speex_decoder_destroy(decoder);
    return out;
}

// The Ogg Speex header and comment packets of a wideband mono stream.
std::vector<TestSupport::OggPacket> speexHeaders() {
    SpeexHeader header;
    speex_init_header(&header, kRate, 1, speex_lib_get_mode(SPEEX_MODEID_WB));
    // One frame a packet matches vn_speex_encode, which yields one frame per call.
    header.frames_per_packet = 1;
    int size = 0;
    char* bytes = speex_header_to_packet(&header, &size);
    // Copied out before the library's buffer is freed on the next line.
    std::vector<uint8_t> headerPacket(bytes, bytes + size);
    speex_header_free(bytes);
    const std::string vendor = "desko test";
    // The comment packet opens with the vendor string's length as a 32-bit little-endian number:
    // 10 characters give 10, 0, 0, 0. Writing just the low byte works while the string stays under
    // 256 characters.
    std::vector<uint8_t> comments = {static_cast<uint8_t>(vendor.size()), 0, 0, 0};
    comments.insert(comments.end(), vendor.begin(), vendor.end());
    // A comment count of zero, also 32-bit, ends the packet.
    comments.insert(comments.end(), {0, 0, 0, 0});
    return {{headerPacket, 0}, {comments, 0}};
}

class SpeexFfmpegInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine without ffmpeg fails the test instead of skipping it, so a lost check shows
        // up.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("speex_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    // Error output is folded into the captured text, so a failing run prints ffmpeg's own message.
    // The status is returned as well, for callers that must stop when the file was not made.
    int ffmpeg(const std::string& arguments) {
        std::string output;
        const int status = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel error -y " + arguments + " 2>&1", &output);
        EXPECT_EQ(status, 0) << output;
        return status;
    }

    // ffmpeg's decoding of a file in the test folder with the named decoder.
    std::vector<int16_t> decodeWithFfmpeg(const char* codec, const char* file) {
        // Named after the decoder, so that the two decodings of one file do not overwrite each
        // other.
        const std::string out = m_dir + "/" + codec + ".raw";
        // Placed before -i, the codec option names the decoder for the input; placed after it, as
        // in the encoding command further down, it names the encoder.
        ffmpeg(std::string("-c:a ") + codec + " -i '" + m_dir + "/" + file +
               "' -f s16le -ar 16000 -ac 1 '" + out + "'");
        return toSamples(readFile(out));
    }

    std::string m_dir;
};

// ffmpeg's two Speex decoders: libspeex's (ours too: the same samples,
// which checks the framing) and its own (another implementation, without
// the perceptual enhancer: agreement measured 10.3 dB).
struct FfmpegDecoder {
    const char* codec;
    // For scale, an error of one step against a full-scale 16-bit peak is about 90 dB, so 100 asks
    // for practically identical samples, while 8 leaves room below the measured 10.3.
    double minAgreement;  // dB SNR between its decoding and ours
};
const FfmpegDecoder kDecoders[] = {{"libspeex", 100.0}, {"speex", 8.0}};

// Compares both ways round and keeps the better figure, so it does not matter which of the two
// decodings is passed first.
double agreementDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    return std::max(TestSupport::bestSnrDb(a, b, 400, kRate / 10),
                    TestSupport::bestSnrDb(b, a, 400, kRate / 10));
}

// ffmpeg's libspeex encoding, decoded by us and by each ffmpeg decoder.
TEST_F(SpeexFfmpegInterop, WeDecodeFfmpegsSpeexAsFfmpegDoes) {
    const std::vector<int16_t> input = TestSupport::speechLikeSignal(kRate, 2.0);
    writeFile(m_dir + "/in.raw", input.data(), input.size() * 2);
    ASSERT_EQ(ffmpeg("-f s16le -ar 16000 -ac 1 -i '" + m_dir + "/in.raw' -c:a libspeex '" + m_dir +
                     "/ff.ogg'"),
              0);
    const std::vector<TestSupport::OggPacket> packets =
        TestSupport::readOggPackets(readFile(m_dir + "/ff.ogg"));
    // Two seconds at 20 ms a frame make about 100 audio packets. The check also stops the test
    // before packets[0] is read from an empty list.
    ASSERT_GT(packets.size(), 50u);
    ASSERT_EQ(memcmp(packets[0].data.data(), "Speex   ", 8), 0);
    // vn_speex_decode takes the first frame of a payload, so a file with several frames a packet
    // would lose audio in this test.
    ASSERT_EQ(packets[0].data[kFramesPerPacketOffset], 1);
    const std::vector<int16_t> ours = decodeOurs(packets);
    // Makes sure that a good part of the signal was decoded before its quality is measured.
    ASSERT_GT(ours.size(), input.size() / 2);
    EXPECT_GT(TestSupport::bestSnrDb(input, ours, 1200, kRate / 10), 5.0);  // measured 6.1
    for (const FfmpegDecoder& d : kDecoders) {
        const std::vector<int16_t> theirs = decodeWithFfmpeg(d.codec, "ff.ogg");
        EXPECT_GT(agreementDb(theirs, ours), d.minAgreement) << d.codec;
    }
}

// Our encoding in an Ogg Speex file, decoded by each ffmpeg decoder.
TEST_F(SpeexFfmpegInterop, FfmpegDecodesOurSpeex) {
    const std::vector<int16_t> input = TestSupport::speechLikeSignal(kRate, 2.0);
    const audio_codec_type type = wideband();
    void* encoder = vn_speex_encoder_create(&type);
    ASSERT_NE(encoder, nullptr);
    std::vector<TestSupport::OggPacket> packets = speexHeaders();
    int64_t granule = 0;
    // Whole frames only: 2 seconds are 32000 samples, or 100 packets, and a shorter rest at the
    // end would be left out.
    for (size_t at = 0; at + kFrame <= input.size(); at += kFrame) {
        std::vector<uint8_t> payload(512);
        int used = 0, bytes = 0;
        ASSERT_EQ(vn_speex_encode(encoder, reinterpret_cast<const uint8_t*>(&input[at]), kFrame * 2,
                                  &used, payload.data(), 512, &bytes),
                  AUDIO_OK);
        payload.resize(static_cast<size_t>(bytes));
        // Advanced before the packet is stored, because an Ogg position names the end of a
        // packet's audio: 320 for the first, 640 for the second.
        granule += kFrame;
        packets.push_back({payload, granule});
    }
    vn_speex_encoder_destroy(encoder);
    const std::vector<uint8_t> file = TestSupport::writeOggPackets(packets, 0x5eed);
    writeFile(m_dir + "/ours.ogg", file.data(), file.size());
    // The same list serves the file and our decoder, which relies on speexHeaders putting exactly
    // two packets in front.
    const std::vector<int16_t> ours = decodeOurs(packets);
    EXPECT_GT(TestSupport::bestSnrDb(input, ours, 1200, kRate / 10), 5.0);
    for (const FfmpegDecoder& d : kDecoders) {
        const std::vector<int16_t> theirs = decodeWithFfmpeg(d.codec, "ours.ogg");
        ASSERT_GT(theirs.size(), input.size() / 2) << d.codec;
        EXPECT_GT(agreementDb(theirs, ours), d.minAgreement) << d.codec;
    }
}

}  // namespace
