// Opus against ffmpeg, across processes: ffmpeg (libopus encoder) writes an
// Ogg Opus file that our decoder and ffmpeg's own Opus decoder both decode;
// our encoder's packets go into an Ogg Opus file that ffmpeg decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio/opus/opus_interface.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/ogg_file.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/test_signal.h"

namespace {

using TestSupport::readFile;
using TestSupport::toSamples;
using TestSupport::writeFile;

constexpr int kRate = 48000;
constexpr int kPreSkip = 312;  // libopus's encoder delay at 48000 Hz

using TestSupport::snrDb;

std::vector<int16_t> testSignal(double seconds) {
    return TestSupport::speechLikeSignal(kRate, seconds);
}

// The SNR past the first 100 ms at the delay (below 1000 samples, either
// way) that fits best over the next 100 ms.
double bestSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    const size_t from = kRate / 10 + 1000, to = ref.size() - 2000;
    const size_t late = TestSupport::bestDelay(ref, got, 1000, from, from + kRate / 10);
    const size_t early = TestSupport::bestDelay(got, ref, 1000, from, from + kRate / 10);
    return std::max(snrDb(ref, got, late, from, to), snrDb(got, ref, early, from, to));
}

std::vector<uint8_t> opusHead() {
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    head.push_back(kPreSkip & 0xFF);
    head.push_back(kPreSkip >> 8);
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(kRate >> (8 * i)));
    head.insert(head.end(), {0, 0, 0});  // output gain, mapping family
    return head;
}

std::vector<uint8_t> opusTags() {
    const std::string vendor = "desko test";
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    tags.insert(tags.end(), {static_cast<uint8_t>(vendor.size()), 0, 0, 0});
    tags.insert(tags.end(), vendor.begin(), vendor.end());
    tags.insert(tags.end(), {0, 0, 0, 0});
    return tags;
}

class OpusFfmpegInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("opus_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    int ffmpeg(const std::string& arguments) {
        std::string output;
        const int status = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel error -y " + arguments + " 2>&1", &output);
        EXPECT_EQ(status, 0) << output;
        return status;
    }

    std::string m_dir;
};

// ffmpeg's libopus encoding, decoded by us and by ffmpeg's own decoder
// (another implementation): the two decodings agree within 20 dB SNR
// (measured 26.8 dB) and are as close to the input (measured 8.2 and 7.9 dB:
// a 32 kbit/s perceptual coding keeps little of the waveform).
TEST_F(OpusFfmpegInterop, WeDecodeFfmpegsOpusAsFfmpegDoes) {
    const std::vector<int16_t> input = testSignal(2.0);
    writeFile(m_dir + "/in.raw", input.data(), input.size() * 2);
    ASSERT_EQ(ffmpeg("-f s16le -ar 48000 -ac 1 -i '" + m_dir +
                     "/in.raw' -c:a libopus -b:a 32000 -application voip -frame_duration 20 '" +
                     m_dir + "/ff.opus'"),
              0);
    ASSERT_EQ(ffmpeg("-c:a opus -i '" + m_dir + "/ff.opus' -f s16le -ar 48000 -ac 1 '" + m_dir +
                     "/ff.raw'"),
              0);
    const std::vector<int16_t> theirs = toSamples(readFile(m_dir + "/ff.raw"));

    const std::vector<TestSupport::OggPacket> packets =
        TestSupport::readOggPackets(readFile(m_dir + "/ff.opus"));
    ASSERT_GT(packets.size(), 50u);
    ASSERT_EQ(memcmp(packets[0].data.data(), "OpusHead", 8), 0);
    const int preSkip = packets[0].data[10] | packets[0].data[11] << 8;
    audio_codec_type type{};
    type.name = "opus";
    type.sample_rate = kRate;
    void* decoder = vn_opus_decoder_create(&type);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> ours;
    std::vector<uint8_t> out(16384);
    for (size_t p = 2; p < packets.size(); ++p) {
        int used = 0, bytes = 0;
        ASSERT_EQ(vn_opus_decode(decoder, packets[p].data.data(),
                                 static_cast<int>(packets[p].data.size()), &used, out.data(),
                                 static_cast<int>(out.size()), &bytes),
                  AUDIO_OK);
        const size_t at = ours.size();
        ours.resize(at + static_cast<size_t>(bytes) / 2);
        memcpy(&ours[at], out.data(), static_cast<size_t>(bytes));
    }
    vn_opus_decoder_destroy(decoder);
    ours.erase(ours.begin(), ours.begin() + preSkip);  // as ffmpeg trims it

    ASSERT_GE(ours.size() + 960, theirs.size());
    EXPECT_GT(bestSnrDb(theirs, ours), 20.0);
    EXPECT_NEAR(bestSnrDb(input, ours), bestSnrDb(input, theirs), 1.5);
}

// Our encoding in an Ogg Opus file: ffmpeg decodes it as close to the input
// as our own decoder does (measured 6.7 dB), the two decodings within 20 dB.
TEST_F(OpusFfmpegInterop, FfmpegDecodesOurOpus) {
    const std::vector<int16_t> input = testSignal(2.0);
    audio_codec_type type{};
    type.name = "opus";
    type.sample_rate = kRate;
    type.bit_rate = 32000;
    void* encoder = vn_opus_encoder_create(&type);
    ASSERT_NE(encoder, nullptr);
    std::vector<TestSupport::OggPacket> packets = {{opusHead(), 0}, {opusTags(), 0}};
    int64_t granule = kPreSkip;
    for (size_t at = 0; at + 960 <= input.size(); at += 960) {
        std::vector<uint8_t> payload(512);
        int used = 0, bytes = 0;
        ASSERT_EQ(vn_opus_encode(encoder, reinterpret_cast<const uint8_t*>(&input[at]), 1920, &used,
                                 payload.data(), 512, &bytes),
                  AUDIO_OK);
        payload.resize(static_cast<size_t>(bytes));
        granule += 960;
        packets.push_back({payload, granule});
    }
    vn_opus_encoder_destroy(encoder);
    const std::vector<uint8_t> file = TestSupport::writeOggPackets(packets, 0x5eed);
    writeFile(m_dir + "/ours.opus", file.data(), file.size());
    ASSERT_EQ(
        ffmpeg("-i '" + m_dir + "/ours.opus' -f s16le -ar 48000 -ac 1 '" + m_dir + "/ours.raw'"),
        0);
    const std::vector<int16_t> theirs = toSamples(readFile(m_dir + "/ours.raw"));
    ASSERT_GT(theirs.size(), input.size() / 2);

    void* decoder = vn_opus_decoder_create(&type);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> ours;
    std::vector<uint8_t> out(16384);
    for (size_t p = 2; p < packets.size(); ++p) {
        int used = 0, bytes = 0;
        ASSERT_EQ(vn_opus_decode(decoder, packets[p].data.data(),
                                 static_cast<int>(packets[p].data.size()), &used, out.data(),
                                 static_cast<int>(out.size()), &bytes),
                  AUDIO_OK);
        const size_t at = ours.size();
        ours.resize(at + static_cast<size_t>(bytes) / 2);
        memcpy(&ours[at], out.data(), static_cast<size_t>(bytes));
    }
    vn_opus_decoder_destroy(decoder);
    EXPECT_GT(bestSnrDb(theirs, ours), 20.0);
    EXPECT_GT(bestSnrDb(input, theirs), 5.0);
    EXPECT_NEAR(bestSnrDb(input, ours), bestSnrDb(input, theirs), 1.5);
}

}  // namespace
