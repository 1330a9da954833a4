// Speex narrowband through the encoder (its input resampler to 8 kHz, its
// FIFO's leveller, the codec) and straight back through the Speex decoder:
// a steady pair of tones (a conference mix of two talkers) keeps a steady
// level, whatever the rate and sample type the mix arrives in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/audio/audio_encoder/audio_encoder.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"

namespace {

const double kTwoPi = 2 * 3.14159265358979323846;

audio_codec_type speexNarrowband() {
    audio_codec_type t = {};
    t.name = "speex_nb";
    t.sample_rate = 8000;
    t.rtp_clock_rate = 8000;
    t.frame_size_ms = 20;
    t.frames_per_rtp_packet = 1;
    return t;
}

// The encoder behind an rtp_tx whose packets the decoder takes at once.
struct SpeexLoop {
    struct rtp_tx* tx = rtp_tx_create(nullptr);
    audio_encoder* encoder = nullptr;
    void* decoder = nullptr;
    audio_output_connection producer;
    std::vector<int16_t> decoded;  // 8 kHz

    static void onPacket(void* user, rtp_packet* p) {
        auto* loop = static_cast<SpeexLoop*>(user);
        uint8_t pcm[640];
        int used = 0, bytes = 0;
        const int header = p->header_length;
        if (vn_speex_decode(loop->decoder, p->data + header, p->length - header, &used, pcm,
                            sizeof pcm, &bytes) != 0)
            return;
        const size_t n = loop->decoded.size();
        loop->decoded.resize(n + static_cast<size_t>(bytes) / 2);
        std::memcpy(&loop->decoded[n], pcm, static_cast<size_t>(bytes));
    }
    SpeexLoop() {
        vn_speex_install_modules();
        rtp_tx_set_output(tx, this, onPacket);
        rtp_packet_builder* builder = rtp_tx_get_packet_builder(tx);
        rtp_packet_builder_set_payload_type(builder, 96);
        rtp_packet_builder_set_audio(builder, true);
        encoder = audio_encoder_create(nullptr, builder, nullptr, "speex loop");
        const audio_codec_type codec = speexNarrowband();
        audio_encoder_configure(encoder, &codec);
        decoder = vn_speex_decoder_create(&codec);
        audio_output_connection_init(&producer);
        audio_connect(&producer, audio_encoder_get_input(encoder));
    }
    ~SpeexLoop() {
        audio_disconnect(&producer);
        audio_output_connection_destroy(&producer);
        audio_encoder_destroy(encoder);
        rtp_tx_destroy(tx);
        vn_speex_decoder_destroy(decoder);
    }
    // seconds of 700 + 1100 Hz, each at peak, in 20 ms frames at rate.
    void feed(int rate, double peak, bool asFloat, int seconds) {
        const int n = rate / 50;
        uint64_t sample = 0;
        std::vector<int16_t> s16(static_cast<size_t>(n));
        std::vector<float> f32(static_cast<size_t>(n));
        for (int period = 0; period < seconds * 50; ++period) {
            for (int i = 0; i < n; ++i, ++sample) {
                const double t = static_cast<double>(sample) / rate;
                const double x = peak * (std::sin(kTwoPi * 700 * t) + std::sin(kTwoPi * 1100 * t));
                s16[static_cast<size_t>(i)] = static_cast<int16_t>(x);
                f32[static_cast<size_t>(i)] = static_cast<float>(x / 32768.0);
            }
            audioframe* f = asFloat ? audioframe_new_from_float(nullptr, f32.data(), n)
                                    : audioframe_new_from_s16(nullptr, s16.data(), n, 1);
            f->metadata.sample_rate = static_cast<uint32_t>(rate);
            audio_output_put_frame(&producer, f);
            audioframe_release(f);
            audio_encoder_process(encoder);
        }
    }
};

// The RMS of each 0.1 s of the decoded audio after its first half second.
std::vector<double> blockRms(const std::vector<int16_t>& samples) {
    std::vector<double> out;
    for (size_t at = 4000; at + 800 <= samples.size(); at += 800) {
        double sum = 0;
        for (size_t i = 0; i < 800; ++i)
            sum += static_cast<double>(samples[at + i]) * samples[at + i];
        out.push_back(std::sqrt(sum / 800));
    }
    return out;
}

}  // namespace

TEST(AudioEncoderSpeex, TwoTonesKeepASteadyLevelFromEveryInputRate) {
    const struct {
        int rate;
        double peak;
        bool asFloat;
    } cases[] = {{8000, 4000, false}, {8000, 8000, true},   {16000, 8000, false},
                 {48000, 4000, true}, {48000, 8000, false}, {48000, 8000, true}};
    for (const auto& c : cases) {
        SpeexLoop loop;
        loop.feed(c.rate, c.peak, c.asFloat, 10);
        const std::vector<double> rms = blockRms(loop.decoded);
        ASSERT_GE(rms.size(), 90u) << c.rate << " Hz";
        // Two tones of that peak: an RMS of the peak itself.
        const auto [low, high] = std::minmax_element(rms.begin(), rms.end());
        EXPECT_GT(*low, 0.85 * c.peak) << c.rate << " Hz, peak " << c.peak;
        EXPECT_LT(*high, 1.1 * c.peak) << c.rate << " Hz, peak " << c.peak;
    }
}
