#include "platform/codec_kit/speech_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

extern "C" {
#include <spandsp.h>
}

namespace {

// Two tones at about -12 dBFS: speech-band content every codec keeps.
std::vector<int16_t> twoTones(int rate, int count) {
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; i++) {
        const double t = static_cast<double>(i) / rate;
        out[i] =
            static_cast<int16_t>(4000 * sin(2 * M_PI * 440 * t) + 4000 * sin(2 * M_PI * 1250 * t));
    }
    return out;
}

struct Coders {
    speech_kit_encoder* encoder = nullptr;
    speech_kit_decoder* decoder = nullptr;
    ~Coders() {
        speech_kit_encoder_destroy(encoder);
        speech_kit_decoder_destroy(decoder);
    }
};

TEST(SpeechKitG711, EqualsSpandspForEveryInput) {
    for (int v = -32768; v <= 32767; v++) {
        const auto s = static_cast<int16_t>(v);
        ASSERT_EQ(speech_kit_linear_to_alaw(s), linear_to_alaw(s)) << v;
        ASSERT_EQ(speech_kit_linear_to_ulaw(s), linear_to_ulaw(s)) << v;
    }
    for (int c = 0; c < 256; c++) {
        ASSERT_EQ(speech_kit_alaw_to_linear(static_cast<uint8_t>(c)),
                  alaw_to_linear(static_cast<uint8_t>(c)))
            << c;
        ASSERT_EQ(speech_kit_ulaw_to_linear(static_cast<uint8_t>(c)),
                  ulaw_to_linear(static_cast<uint8_t>(c)))
            << c;
    }
}

TEST(SpeechKit, RefusesUnknownAndMissingCodecs) {
    speech_kit_decoder* decoder = nullptr;
    EXPECT_EQ(speech_kit_decoder_create("IPP_G722.1", 16000, 24000, &decoder),
              CODEC_KIT_E_NO_CODEC);
    EXPECT_EQ(speech_kit_decoder_create("IPP_G728", 8000, 16000, &decoder), CODEC_KIT_E_NO_CODEC);
    EXPECT_EQ(speech_kit_decoder_create("opus", 8000, 16000, &decoder), CODEC_KIT_E_NO_CODEC);
    EXPECT_EQ(speech_kit_decoder_create("IPP_G722", 8000, 64000, &decoder),
              CODEC_KIT_E_UNSUPPORTED);
    EXPECT_EQ(speech_kit_decoder_create("IPP_G723.1", 8000, 6000, &decoder),
              CODEC_KIT_E_UNSUPPORTED);
    EXPECT_EQ(decoder, nullptr);
    speech_kit_encoder* encoder = nullptr;
    // The library's G.723.1 encoder codes the higher rate only.
    EXPECT_EQ(speech_kit_encoder_create("IPP_G723.1", 8000, 5300, 0, &encoder),
              CODEC_KIT_E_UNSUPPORTED);
    EXPECT_EQ(codec_kit_error_text(CODEC_KIT_E_NO_CODEC), std::string("no such codec in the kit"));
}

struct RoundTrip {
    const char* name;
    int rate;
    int bitRate;
    int frameSamples;
    int frameBytes;
    double minSnr;  // dB of the decoded tones against the input, after the codec's delay
    int delay;      // samples
};

double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, int delay,
             int skip) {
    double signal = 0, noise = 0;
    for (size_t i = skip; i + delay < got.size() && i < ref.size(); i++) {
        const double d = got[i + delay] - ref[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += d * d;
    }
    return 10 * log10(signal / (noise + 1));
}

TEST(SpeechKit, RoundTripsKeepTheSignal) {
    const RoundTrip cases[] = {
        {"IPP_G711A", 8000, 64000, 80, 80, 30, 0},    {"IPP_G711U", 8000, 64000, 80, 80, 30, 0},
        {"IPP_G722", 16000, 64000, 320, 160, 15, 22}, {"IPP_G729A_FP", 8000, 8000, 80, 10, 5, 0},
        {"IPP_G723.1", 8000, 6300, 240, 24, 3, 0},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        Coders coders;
        ASSERT_EQ(speech_kit_encoder_create(c.name, c.rate, c.bitRate, 0, &coders.encoder), 0);
        ASSERT_EQ(speech_kit_decoder_create(c.name, c.rate, c.bitRate, &coders.decoder), 0);
        EXPECT_EQ(speech_kit_encoder_frame_samples(coders.encoder), c.frameSamples);
        EXPECT_EQ(speech_kit_decoder_frame_samples(coders.decoder), c.frameSamples);
        const auto input = twoTones(c.rate, c.rate);  // one second
        std::vector<int16_t> output;
        std::vector<int16_t> frame(c.frameSamples);
        for (size_t at = 0; at + c.frameSamples <= input.size(); at += c.frameSamples) {
            uint8_t payload[256];
            int used = 0, produced = 0;
            ASSERT_EQ(speech_kit_encode(coders.encoder, &input[at], c.frameSamples, payload,
                                        sizeof payload, &used, &produced),
                      0);
            ASSERT_EQ(used, c.frameSamples);
            ASSERT_EQ(produced, c.frameBytes);
            const int n = speech_kit_decode(coders.decoder, payload, produced,
                                            SPEECH_KIT_FRAME_FULL, frame.data(), c.frameSamples);
            ASSERT_EQ(n, c.frameSamples);
            output.insert(output.end(), frame.begin(), frame.end());
        }
        // The best alignment within 60 samples stands for the codec's delay.
        double best = -100;
        for (int d = 0; d < 60; d++) best = std::max(best, snrDb(input, output, d, c.rate / 5));
        EXPECT_GT(best, c.minSnr);
    }
}

TEST(SpeechKit, LostFramesGiveOneFrameEach) {
    const char* names[] = {"IPP_G711A", "IPP_G722", "IPP_G729A_FP", "IPP_G723.1"};
    const int rates[] = {8000, 16000, 8000, 8000};
    const int bitRates[] = {64000, 64000, 8000, 6300};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        speech_kit_decoder* decoder = nullptr;
        ASSERT_EQ(speech_kit_decoder_create(names[i], rates[i], bitRates[i], &decoder), 0);
        std::vector<int16_t> out(480);
        const int frame = speech_kit_decoder_frame_samples(decoder);
        EXPECT_EQ(speech_kit_decode(decoder, nullptr, 0, SPEECH_KIT_FRAME_LOST, out.data(), 480),
                  frame);
        EXPECT_EQ(
            speech_kit_decode(decoder, nullptr, 0, SPEECH_KIT_FRAME_LOST, out.data(), frame - 1),
            CODEC_KIT_E_CAPACITY);
        speech_kit_decoder_destroy(decoder);
    }
}

TEST(SpeechKit, MalformedFramesAreRefused) {
    speech_kit_decoder* decoder = nullptr;
    ASSERT_EQ(speech_kit_decoder_create("IPP_G729A_FP", 8000, 8000, &decoder), 0);
    int16_t out[80];
    const uint8_t bytes[10] = {};
    EXPECT_EQ(speech_kit_decode(decoder, bytes, 5, SPEECH_KIT_FRAME_FULL, out, 80),
              CODEC_KIT_E_BAD_FRAME);
    EXPECT_EQ(speech_kit_decode(decoder, bytes, 3, SPEECH_KIT_FRAME_SID, out, 80),
              CODEC_KIT_E_BAD_FRAME);
    EXPECT_EQ(speech_kit_decode(decoder, bytes, 2, SPEECH_KIT_FRAME_SID, out, 80), 80);
    EXPECT_EQ(speech_kit_decode(decoder, nullptr, 3, SPEECH_KIT_FRAME_FULL, out, 80),
              CODEC_KIT_E_INVALID);
    speech_kit_decoder_destroy(decoder);
}

}  // namespace
