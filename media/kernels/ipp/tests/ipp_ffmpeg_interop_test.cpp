// The speech codecs against ffmpeg, across processes: ffmpeg encodes, we
// decode, and the result is compared with ffmpeg's own decoding of the same
// file; we encode and ffmpeg decodes, compared with our decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

using TestSupport::readFile;
using TestSupport::toSamples;
using TestSupport::writeFile;

// One row of the test table. Both directions use the same row, so a codec's packet size and limit
// are stated once.
struct Interop {
    const char* name;  // our codec name
    uint32_t bitRate;
    const char* ffmpegCodec;   // encoder, or null when ffmpeg has none
    const char* ffmpegFormat;  // raw container
    const char* demuxArgs;     // what ffmpeg must be told to read it
    int payloadBytes;          // one packet's worth for our decoder
    double minSnr;             // dB, our decoding against ffmpeg's
};

// Speech-like test signal: a gliding tone with a second partial, amplitude-modulated.
std::vector<int16_t> testSignal(int rate, int seconds) {
    std::vector<int16_t> out(static_cast<size_t>(rate) * seconds);
    double phase = 0;
    for (size_t i = 0; i < out.size(); i++) {
        const double t = static_cast<double>(i) / rate;
        // The frequency swings between 100 and 500 Hz, so the phase is summed step by step. Using
        // sin(2 pi f t) with a changing f would make the phase run away as t grows.
        phase += 2 * M_PI * (300 + 200 * sin(2 * M_PI * 0.7 * t)) / rate;
        const double envelope = 0.6 + 0.4 * sin(2 * M_PI * 3 * t);
        // The envelope lies between 0.2 and 1.0 and the partials add up to at most 8500, so the
        // cast cannot overflow.
        out[i] = static_cast<int16_t>(envelope * (6000 * sin(phase) + 2500 * sin(3 * phase)));
    }
    return out;
}

// An empty vector counts as silence and gives 0, which avoids dividing by zero.
double rms(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : sqrt(sum / samples.size());
}

// The first argument is the reference whose energy counts as signal. Samples are compared position
// by position over the shorter length with no alignment, so a decoder that delays its output by
// even one sample loses SNR.
double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    const size_t n = std::min(ref.size(), got.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = static_cast<double>(got[i]) - ref[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += d * d;
    }
    // Avoids the division by zero; 200 lies above every limit in the table.
    if (noise == 0) return 200;  // identical
    return 10 * log10(signal / noise);
}

class IppFfmpegInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
    }
    void SetUp() override {
        // A missing ffmpeg fails the test and does not skip it, so the comparison cannot drop out
        // unnoticed.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("ipp_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    // The option -y matters because both tests write the same file names again for each codec.
    // -nostdin keeps ffmpeg from waiting for or swallowing terminal input. The callers take a
    // result of 0 as success.
    int ffmpeg(const std::string& arguments) {
        std::string output;
        return TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel error -y " + arguments + " 2>&1", &output);
    }

    // Takes rate and frame length from the codec table by name, but the bit rate from the test
    // case. A name without a row leaves rate and frame length at 0.
    static audio_codec_type typeOf(const Interop& c) {
        audio_codec_type type{};
        type.name = c.name;
        for (const ipp_audio_codec_row& row : ipp_audio_codecs) {
            if (strcmp(row.name, c.name) == 0) {
                type.sample_rate = row.sample_rate;
                type.frame_size_ms = row.frame_size_ms;
            }
        }
        type.bit_rate = c.bitRate;
        return type;
    }

    // Our decoding of a raw payload stream, packet by packet.
    static std::vector<int16_t> decodeOurs(const Interop& c, const std::vector<uint8_t>& payload) {
        audio_codec_type type = typeOf(c);
        void* dec = ipp_audio_decoder_create(&type);
        EXPECT_NE(dec, nullptr);
        std::vector<int16_t> out;
        // gtest's fatal assertions need a function returning void, so the null check is an EXPECT
        // followed by a plain return.
        if (!dec) return out;
        std::vector<uint8_t> buffer(8192);
        // Steps by whole packets and drops a shorter rest. For g711a, 160 bytes at 64000 bit/s are
        // 20 ms.
        for (size_t at = 0; at + c.payloadBytes <= payload.size(); at += c.payloadBytes) {
            int used = 0, bytes = 0;
            EXPECT_EQ(ipp_audio_decode(dec, &payload[at], c.payloadBytes, &used, buffer.data(),
                                       static_cast<int>(buffer.size()), &bytes),
                      0);
            // The decoder must take the packet completely; otherwise the fixed step would skip
            // bytes it had left over.
            EXPECT_EQ(used, c.payloadBytes);
            const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
            // The decoder reports bytes, and two of them make one sample.
            out.insert(out.end(), s, s + bytes / 2);
        }
        ipp_audio_decoder_destroy(dec);
        return out;
    }

    static std::vector<uint8_t> encodeOurs(const Interop& c, const std::vector<int16_t>& samples) {
        audio_codec_type type = typeOf(c);
        void* enc = ipp_audio_encoder_create(&type);
        EXPECT_NE(enc, nullptr);
        std::vector<uint8_t> out;
        if (!enc) return out;
        // Samples per frame, for example 8000 / 1000 x 30 = 240 for G.723.1.
        const int frame = static_cast<int>(type.sample_rate / 1000 * type.frame_size_ms);
        uint8_t payload[512];
        for (size_t at = 0; at + frame <= samples.size(); at += frame) {
            int used = 0, bytes = 0;
            EXPECT_EQ(ipp_audio_encode(enc, reinterpret_cast<const uint8_t*>(&samples[at]),
                                       frame * 2, &used, payload, sizeof payload, &bytes),
                      0);
            // Payloads are joined without headers or lengths, the raw stream that the demuxer
            // arguments of the test case describe.
            out.insert(out.end(), payload, payload + bytes);
        }
        ipp_audio_encoder_destroy(enc);
        return out;
    }

    std::string m_dir;
};

// A-law and mu-law files carry no header, so their rate and channel count have to be given to
// ffmpeg. The 24 bytes of G.723.1 follow from (30 x 6300 + 4000) / 8000. A limit of 100 dB leaves
// G.711 hardly any deviation, while G.729 has to reach just 15 dB.
const Interop kCases[] = {
    {"g711a", 64000, "pcm_alaw", "alaw", "-f alaw -ar 8000 -ac 1", 160, 100},
    {"g711u", 64000, "pcm_mulaw", "mulaw", "-f mulaw -ar 8000 -ac 1", 160, 100},
    {"g722", 64000, "g722", "g722", "-f g722", 160, 60},
    {"g7231", 6300, "g723_1", "g723_1", "-f g723_1", 24, 60},
    {"g729a", 8000, nullptr, "g729", "-f g729", 20, 15},
};

TEST_F(IppFfmpegInterop, FfmpegEncodesWeDecode) {
    for (const Interop& c : kCases) {
        // G.729 has no encoder name in the table and is covered only by the opposite direction.
        if (!c.ffmpegCodec) continue;
        SCOPED_TRACE(c.name);
        const int rate = typeOf(c).sample_rate;
        const auto input = testSignal(rate, 3);
        const std::string raw = m_dir + "/input.raw", coded = m_dir + "/coded." + c.name,
                          ref = m_dir + "/ref.raw";
        writeFile(raw, input.data(), input.size() * 2);
        const std::string pcm = "-f s16le -ar " + std::to_string(rate) + " -ac 1 ";
        ASSERT_EQ(ffmpeg(pcm + "-i " + raw + " -c:a " + c.ffmpegCodec + " -b:a " +
                         std::to_string(c.bitRate) + " -f " + c.ffmpegFormat + " " + coded),
                  0);
        // ffmpeg decodes its own file to make the reference, so encoding loss is the same on both
        // sides and only the decoders are compared.
        ASSERT_EQ(ffmpeg(std::string(c.demuxArgs) + " -i " + coded + " -f s16le " + ref), 0);
        const auto ours = decodeOurs(c, readFile(coded));
        const auto theirs = toSamples(readFile(ref));
        // Frames cut off at the end may cost a little length. Three seconds at 8 kHz are 24000
        // samples, of which more than 21600 must come back.
        ASSERT_GT(ours.size(), input.size() * 9 / 10);
        EXPECT_GT(rms(ours), rms(input) / 2);  // not silence on both sides
        const double snr = snrDb(theirs, ours);
        RecordProperty(std::string(c.name) + "_ffmpeg_to_us_snr_db", std::to_string(snr));
        printf("%s: ffmpeg encodes, our decoding against ffmpeg's: SNR %.1f dB\n", c.name, snr);
        EXPECT_GT(snr, c.minSnr);
    }
}

TEST_F(IppFfmpegInterop, WeEncodeFfmpegDecodes) {
    for (const Interop& c : kCases) {
        SCOPED_TRACE(c.name);
        const int rate = typeOf(c).sample_rate;
        const auto input = testSignal(rate, 3);
        // Only whole frames are encoded, so the stream may be slightly shorter than the input.
        const auto coded = encodeOurs(c, input);
        ASSERT_FALSE(coded.empty());
        const std::string codedPath = m_dir + "/ours." + c.name, ref = m_dir + "/theirs.raw";
        writeFile(codedPath, coded.data(), coded.size());
        ASSERT_EQ(ffmpeg(std::string(c.demuxArgs) + " -i " + codedPath + " -f s16le " + ref), 0);
        const auto theirs = toSamples(readFile(ref));
        const auto ours = decodeOurs(c, coded);
        ASSERT_GT(theirs.size(), input.size() * 9 / 10);
        // Two silent decodings would agree perfectly, so ffmpeg's output must also keep at least
        // half of the input level.
        EXPECT_GT(rms(theirs), rms(input) / 2);
        // Our decoding is the reference here, the reverse of the other test. The encoder is judged
        // indirectly: ffmpeg must understand the stream as our decoder does.
        const double snr = snrDb(ours, theirs);
        RecordProperty(std::string(c.name) + "_us_to_ffmpeg_snr_db", std::to_string(snr));
        printf("%s: we encode, ffmpeg's decoding against ours: SNR %.1f dB\n", c.name, snr);
        EXPECT_GT(snr, c.minSnr);
    }
}

}  // namespace
