/*
 * Drives the Opus encoder and decoder through their C-style create, encode, decode, control and
 * destroy functions and judges the results with libopus itself and with signal measures. A codec
 * description goes into a create function, the opaque handle that comes back encodes a synthetic
 * signal frame by frame, and the packets then go through our decoder or a plain libopus decoder.
 * The outcome is judged by SNR at the best delay, by the share of tone energy or by exact sample
 * counts. Other tests pass malformed or missing input and look at the returned code, the byte
 * counts and the statistics. Tests share no state: a test makes its own handles and destroys them.
 */
#include "media/audio/opus/opus_interface.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "tools/test_support/test_signal.h"

namespace {

using TestSupport::snrDb;
using TestSupport::speechLikeSignal;

// The delay (0..2000 samples) at which got matches ref best.
size_t bestDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    // The match runs over samples 4800 to 14400, which is 100 to 300 ms at 48000 Hz, so the
    // codec's start-up does not sway it. ref has to be longer than that stretch.
    return TestSupport::bestDelay(ref, got, 2000, 4800, 4800 + 9600);
}

// Describes one mono codec setup for the create functions. Fields not named here stay zero through
// the braces, so a test starts from a known state and changes just what it is about.
audio_codec_type opusType(uint32_t rate, uint32_t bitRate = 32000) {
    audio_codec_type type{};
    type.name = "opus";
    type.sample_rate = rate;
    // Stays 48000 whatever the sample rate, because RTP counts Opus time at 48000 Hz at every
    // rate.
    type.rtp_clock_rate = 48000;
    type.bit_rate = bitRate;
    type.frame_size_ms = 20;
    type.frames_per_rtp_packet = 1;
    return type;
}

// One payload per encoded frame, in order and with none left out: payload i holds the samples from
// i * frame on, and tests use that index to place decoded output.
struct Packets {
    std::vector<std::vector<uint8_t>> payloads;
};

// Cuts pcm into whole frames of frame samples and encodes them one after the other with the same
// encoder state. A shorter rest at the end is dropped: 48000 samples at 960 per frame give 50
// packets. Failures are recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
Packets encodeAll(void* encoder, const std::vector<int16_t>& pcm, int frame) {
    Packets p;
    for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
        std::vector<uint8_t> out(512);
        int used = 0, written = 0;
        // The input length is in bytes, two per sample, so a frame of 960 samples is passed as
        // 1920.
        EXPECT_EQ(vn_opus_encode(encoder, reinterpret_cast<const uint8_t*>(&pcm[at]), frame * 2,
                                 &used, out.data(), 512, &written),
                  AUDIO_OK);
        EXPECT_EQ(used, frame * 2);
        // An Opus packet does not carry its own total length, so the vector's size has to become
        // the packet's size before it is stored.
        out.resize(static_cast<size_t>(written));
        p.payloads.push_back(out);
    }
    return p;
}

// Decodes the payloads in order with one decoder, whose state runs on from packet to packet, and
// joins the output.
std::vector<int16_t> decodeAll(void* decoder, const Packets& packets) {
    std::vector<int16_t> pcm;
    // 16384 bytes are 8192 samples, enough for the longest Opus packet: 120 ms at 48000 Hz are
    // 5760 samples or 11520 bytes.
    std::vector<uint8_t> out(16384);
    for (const auto& payload : packets.payloads) {
        int used = 0, bytes = 0;
        EXPECT_EQ(vn_opus_decode(decoder, payload.data(), static_cast<int>(payload.size()), &used,
                                 out.data(), static_cast<int>(out.size()), &bytes),
                  AUDIO_OK);
        EXPECT_EQ(used, static_cast<int>(payload.size()));
        const size_t at = pcm.size();
        // The decoder answers in bytes while pcm counts samples, so 1920 bytes make room for 960
        // more.
        pcm.resize(at + static_cast<size_t>(bytes) / 2);
        memcpy(&pcm[at], out.data(), static_cast<size_t>(bytes));
    }
    return pcm;
}

// Reads a setting back from libopus, past our own control function. The cast holds only as long as
// the handle from vn_opus_encoder_create is the OpusEncoder itself; wrapping it in a struct would
// break the tests that call this.
int encoderSetting(void* encoder, int request) {
    opus_int32 value = -1;
    EXPECT_EQ(opus_encoder_ctl(static_cast<OpusEncoder*>(encoder), request, &value), OPUS_OK);
    return value;
}

// The encoder takes 48000 Hz alone, while the decoder also takes 16000 and 8000. The name has to
// match as a whole: a trailing blank is enough to be refused by both.
TEST(OpusModule, AcceptsItsNameAndRates) {
    const struct {
        const char* name;
        uint32_t rate;
        bool encoder;
        bool decoder;
    } cases[] = {
        {"opus", 48000, true, true},    {"opus", 16000, false, true},
        {"opus", 8000, false, true},    {"opus", 44100, false, false},
        {"opus", 0, false, false},      {"speex_wb", 48000, false, false},
        {"opus ", 48000, false, false},
    };
    for (const auto& c : cases) {
        audio_codec_type type = opusType(c.rate);
        type.name = c.name;
        void* e = vn_opus_encoder_create(&type);
        void* d = vn_opus_decoder_create(&type);
        EXPECT_EQ(e != nullptr, c.encoder) << c.name << " " << c.rate;
        EXPECT_EQ(d != nullptr, c.decoder) << c.name << " " << c.rate;
        // For the refused cases these calls pass null, as with 44100, so both destroy functions
        // have to accept it.
        vn_opus_encoder_destroy(e);
        vn_opus_decoder_destroy(d);
    }
    EXPECT_EQ(vn_opus_encoder_create(nullptr), nullptr);
    EXPECT_STREQ(vn_opus_encoder_module.names, "opus");
    EXPECT_STREQ(vn_opus_decoder_module.names, "opus");
}

TEST(OpusEncoder, StartsWithFecConstrainedVariableRateAndComplexitySix) {
    // 24000 differs from opusType's default of 32000, so the value read back has to come from this
    // description.
    audio_codec_type type = opusType(48000, 24000);
    void* e = vn_opus_encoder_create(&type);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(encoderSetting(e, OPUS_GET_BITRATE_REQUEST), 24000);
    EXPECT_EQ(encoderSetting(e, OPUS_GET_INBAND_FEC_REQUEST), 1);
    EXPECT_EQ(encoderSetting(e, OPUS_GET_VBR_REQUEST), 1);
    EXPECT_EQ(encoderSetting(e, OPUS_GET_VBR_CONSTRAINT_REQUEST), 1);
    EXPECT_EQ(encoderSetting(e, OPUS_GET_COMPLEXITY_REQUEST), 6);
    EXPECT_EQ(encoderSetting(e, OPUS_GET_APPLICATION_REQUEST), OPUS_APPLICATION_VOIP);
    vn_opus_encoder_destroy(e);
}

// libopus refuses a bit rate of 0, and creation then has to answer null instead of an encoder
// running at some other rate.
TEST(OpusEncoder, RefusesABitRateLibopusCannotTake) {
    audio_codec_type type = opusType(48000, 0);
    EXPECT_EQ(vn_opus_encoder_create(&type), nullptr);
}

// Both hints are checked by reading the library's settings back after each control call on one
// encoder.
TEST(OpusEncoder, LossHintAndThrottleReachTheLibrary) {
    audio_codec_type type = opusType(48000);
    void* e = vn_opus_encoder_create(&type);
    ASSERT_NE(e, nullptr);
    const struct {
        uint16_t loss;
        // The hint is a fraction of 255 and libopus wants percent: 26 * 100 / 255 is 10.2 and
        // gives 10, while 1 gives 0.4 and ends as 0.
        int percent;
    } losses[] = {{255, 100}, {128, 50}, {1, 0}, {26, 10}};
    for (const auto& c : losses) {
        audio_codec_control control{};
        control.set_packet_loss = 1;
        control.packet_loss = c.loss;
        vn_opus_encoder_control(e, &control);
        EXPECT_EQ(encoderSetting(e, OPUS_GET_PACKET_LOSS_PERC_REQUEST), c.percent) << c.loss;
    }
    const struct {
        uint16_t throttle;
        int complexity;
    } throttles[] = {{0, 6}, {2, 4}, {6, 0}, {7, 0}, {1000, 0}};
    for (const auto& c : throttles) {
        audio_codec_control control{};
        control.set_throttle = 1;
        control.throttle = c.throttle;
        vn_opus_encoder_control(e, &control);
        EXPECT_EQ(encoderSetting(e, OPUS_GET_COMPLEXITY_REQUEST), c.complexity) << c.throttle;
    }
    audio_codec_control named{};
    named.set_name = 1;
    named.name = "enc";
    vn_opus_encoder_control(e, &named);  // nothing to do with a name
    // Still the 0 that the last throttle of 1000 left behind, so the name request has not reset
    // the complexity.
    EXPECT_EQ(encoderSetting(e, OPUS_GET_COMPLEXITY_REQUEST), 0);
    vn_opus_encoder_destroy(e);
}

// The share of the signal's energy that is the given tones (Goertzel power
// at each frequency against the whole), from the first tenth of a second on.
double toneShare(const std::vector<int16_t>& pcm, int rate, std::initializer_list<double> tones) {
    // Leaves out the first 100 ms, where the codec is still settling; at 48000 Hz that is 4800
    // samples.
    const size_t from = static_cast<size_t>(rate / 10);
    double energy = 0;
    for (size_t i = from; i < pcm.size(); ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
    double tonal = 0;
    for (double hz : tones) {
        const double k = 2 * cos(2 * M_PI * hz / rate);
        double s1 = 0, s2 = 0;
        for (size_t i = from; i < pcm.size(); ++i) {
            // The Goertzel recurrence: a resonator tuned to hz, which needs just its last two
            // values to give the power at that frequency in the end.
            const double s0 = pcm[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The bracket is the squared magnitude at hz. A sine of amplitude A over N samples gives
        // (A * N / 2) squared, and times 2 / N that is A * A * N / 2, the sine's own energy, so a
        // pure tone has a share of about 1. The tones used here fit whole cycles into the 1.9 s
        // measured, 836 for 440 Hz, and so do not leak into each other.
        tonal += (s1 * s1 + s2 * s2 - k * s1 * s2) * 2 / static_cast<double>(pcm.size() - from);
    }
    // Silence has no energy to divide by and counts as a share of 0, which fails the test's limit.
    return energy > 0 ? tonal / energy : 0;
}

// Sums sines, with amplitude given per tone as a part of full scale. The number of tones times
// amplitude has to stay within 1, since the cast to 16 bits does not clamp: two tones at 0.4 peak
// at no more than 0.8.
std::vector<int16_t> tones(int rate, double seconds, std::initializer_list<double> hz,
                           double amplitude) {
    std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < out.size(); ++i) {
        double v = 0;
        for (double f : hz) v += amplitude * sin(2 * M_PI * f * static_cast<double>(i) / rate);
        out[i] = static_cast<int16_t>(v * 32767);
    }
    return out;
}

// Every rate a call may ask for, decoded by libopus itself: at least 90 % of
// what comes out is the tones sent (measured 96-100 %; a constant-rate
// encoder turned the loud pair into noise up to 24 kbit/s: 0.2-65 %), and
// the long-run rate follows the target: within a quarter of it for the
// moderate tone, at most two and a half times it for the loud pair, which
// the speech layer cannot code in less at the lowest rates (measured 2.0x
// at 6 kbit/s).
TEST(OpusEncoder, TonesComeThroughAtEveryRateFrom6To64Kbits) {
    const std::vector<int16_t> loudPair = tones(48000, 2.0, {440, 1000}, 0.4);
    const std::vector<int16_t> moderate = tones(48000, 2.0, {700}, 0.25);
    const struct {
        const std::vector<int16_t>* pcm;
        std::initializer_list<double> hz;
        // At a target of 6000 bit/s the loud pair may take 3000 to 15000 bit/s and the moderate
        // tone 4500 to 7500.
        double lowest, highest;  // the long-run rate against the target
    } signals[] = {{&loudPair, {440, 1000}, 0.5, 2.5}, {&moderate, {700}, 0.75, 1.25}};
    for (const uint32_t bitRate : {6000u, 8000u, 12000u, 16000u, 24000u, 32000u, 64000u}) {
        for (const auto& signal : signals) {
            audio_codec_type type = opusType(48000, bitRate);
            void* e = vn_opus_encoder_create(&type);
            ASSERT_NE(e, nullptr) << bitRate;
            const Packets p = encodeAll(e, *signal.pcm, 960);
            vn_opus_encoder_destroy(e);
            int error = 0;
            OpusDecoder* d = opus_decoder_create(48000, 1, &error);
            ASSERT_NE(d, nullptr);
            // As long as the input, so packet i can be written at i * 960 with room for a full
            // frame; 96000 samples make 100 packets.
            std::vector<int16_t> out(signal.pcm->size(), 0);
            size_t bytes = 0;
            for (size_t i = 0; i < p.payloads.size(); ++i) {
                const auto& payload = p.payloads[i];
                bytes += payload.size();
                ASSERT_EQ(opus_decode(d, payload.data(), static_cast<opus_int32>(payload.size()),
                                      &out[i * 960], 960, 0),
                          960);
            }
            opus_decoder_destroy(d);
            const double share = toneShare(out, 48000, signal.hz);
            // Payload bits over the signal's two seconds: 100 packets of 80 bytes are 64000 bits,
            // so 32000 bit/s.
            const double rate = bytes * 8.0 / (static_cast<double>(signal.pcm->size()) / 48000);
            const char* what = signal.pcm == &loudPair ? "loud pair" : "moderate tone";
            EXPECT_GT(share, 0.9) << bitRate << " bit/s, " << what;
            EXPECT_GE(rate, signal.lowest * bitRate) << bitRate << " bit/s, " << what;
            EXPECT_LE(rate, signal.highest * bitRate) << bitRate << " bit/s, " << what;
        }
    }
}

TEST(OpusEncoder, RefusesFramesOpusCannotCode) {
    audio_codec_type type = opusType(48000);
    void* e = vn_opus_encoder_create(&type);
    ASSERT_NE(e, nullptr);
    std::vector<int16_t> pcm(1000, 0);
    uint8_t out[512];
    // None of these is an Opus frame length; at 48000 Hz the short ones are 120, 240, 480 and 960
    // samples.
    const int sizes[] = {1000, 2, 959};
    for (int samples : sizes) {
        // Starting at -1 shows that a refused call sets both counts to 0 itself.
        int used = -1, written = -1;
        EXPECT_EQ(vn_opus_encode(e, reinterpret_cast<uint8_t*>(pcm.data()), samples * 2, &used, out,
                                 sizeof out, &written),
                  vn_opus_error(audio_error_kind::refused))
            << samples;
        EXPECT_EQ(used, 0);
        EXPECT_EQ(written, 0);
    }
    int used = -1, written = -1;
    // 7000 samples are more than the 5760 of Opus's longest packet and get the invalid kind, not
    // the refused one. The length alone has to decide, before samples are read, because pcm holds
    // just 1000.
    EXPECT_EQ(vn_opus_encode(e, reinterpret_cast<uint8_t*>(pcm.data()), 7000 * 2, &used, out,
                             sizeof out, &written),
              vn_opus_error(audio_error_kind::invalid));
    vn_opus_encoder_destroy(e);
}

// Round trips at 48000 and into a 16000 Hz decoder: a third of the samples
// per packet, and the signal survives (at least 10 dB SNR).
TEST(OpusDecoder, RoundTripAtBothRates) {
    audio_codec_type type = opusType(48000, 32000);
    void* e = vn_opus_encoder_create(&type);
    ASSERT_NE(e, nullptr);
    const std::vector<int16_t> pcm = speechLikeSignal(48000, 1.0);
    const Packets p = encodeAll(e, pcm, 960);
    vn_opus_encoder_destroy(e);

    void* d48 = vn_opus_decoder_create(&type);
    const std::vector<int16_t> out48 = decodeAll(d48, p);
    ASSERT_EQ(out48.size(), pcm.size());
    const size_t delay = bestDelay(pcm, out48);
    // Stopping 2000 samples before the end leaves room for the largest delay the search can
    // return.
    const double snr = snrDb(pcm, out48, delay, 4800, pcm.size() - 2000);
    EXPECT_GT(snr, 10.0) << "delay " << delay;
    vn_opus_decoder_destroy(d48);

    audio_codec_type type16 = opusType(16000);
    void* d16 = vn_opus_decoder_create(&type16);
    // The same packets serve both decoders, because an Opus packet can be decoded at any rate the
    // library supports: 960 samples become 320 at 16000 Hz.
    const std::vector<int16_t> out16 = decodeAll(d16, p);
    EXPECT_EQ(out16.size(), pcm.size() / 3);
    vn_opus_decoder_destroy(d16);
}

// A null payload of length 0 asks for concealment. It fills 20 ms if the output has room, else 10
// ms, else it fails: at 48000 Hz these take 1920 and 960 bytes, so 1919 yields 960 and 959 is an
// error.
TEST(OpusDecoder, ConcealsTwentyOrTenMilliseconds) {
    const struct {
        uint32_t rate;
        int capacity;
        int result;
        int bytes;
    } cases[] = {
        {48000, 16384, AUDIO_OK, 1920},
        {48000, 1920, AUDIO_OK, 1920},
        {48000, 1919, AUDIO_OK, 960},
        {48000, 960, AUDIO_OK, 960},
        {48000, 959, vn_opus_error(audio_error_kind::capacity), -1},
        {16000, 16384, AUDIO_OK, 640},
        {8000, 200, AUDIO_OK, 160},
    };
    for (const auto& c : cases) {
        audio_codec_type type = opusType(c.rate);
        void* d = vn_opus_decoder_create(&type);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> out(static_cast<size_t>(c.capacity));
        // The -1 has to survive the capacity error, which leaves the byte count untouched.
        int used = -1, bytes = -1;
        EXPECT_EQ(vn_opus_decode(d, nullptr, 0, &used, out.data(), c.capacity, &bytes), c.result)
            << c.rate << " " << c.capacity;
        EXPECT_EQ(bytes, c.bytes) << c.rate << " " << c.capacity;
        vn_opus_decoder_destroy(d);
    }
}

TEST(OpusDecoder, CountsDecodedAndFailedFrames) {
    audio_codec_type type = opusType(48000);
    void* e = vn_opus_encoder_create(&type);
    void* d = vn_opus_decoder_create(&type);
    ASSERT_NE(d, nullptr);
    const Packets p = encodeAll(e, speechLikeSignal(48000, 0.1), 960);
    vn_opus_encoder_destroy(e);
    std::vector<uint8_t> out(16384);
    int used = 0, bytes = 0;
    for (const auto& payload : p.payloads)
        EXPECT_EQ(vn_opus_decode(d, payload.data(), static_cast<int>(payload.size()), &used,
                                 out.data(), 16384, &bytes),
                  AUDIO_OK);
    EXPECT_EQ(vn_opus_decode(d, nullptr, 0, &used, out.data(), 16384, &bytes), AUDIO_OK);
    // A code-3 packet announcing 0 frames, and a packet too long for the output.
    const uint8_t bad[] = {0x03, 0x00};
    EXPECT_EQ(vn_opus_decode(d, bad, 2, &used, out.data(), 16384, &bytes),
              vn_opus_error(audio_error_kind::refused));
    // The concealment before left 1920 here, so the refused call has to clear the count.
    EXPECT_EQ(bytes, 0);
    const auto& good = p.payloads[0];
    // Room for 50 samples cannot take a 960-sample frame. With a payload present this is the
    // refused kind, unlike concealment, which answers with the capacity kind.
    EXPECT_EQ(vn_opus_decode(d, good.data(), static_cast<int>(good.size()), &used, out.data(), 100,
                             &bytes),
              vn_opus_error(audio_error_kind::refused));
    audio_codec_stats stats{};
    audio_codec_control control{};
    control.get_stats = 1;
    control.stats = &stats;
    vn_opus_decoder_control(d, &control);
    EXPECT_EQ(stats.valid, 1u);
    // The concealed frame counts as decoded: 4800 samples give 5 packets, so 6 frames are fine and
    // the two refused ones are errors.
    EXPECT_EQ(stats.frames_ok, p.payloads.size() + 1);
    EXPECT_EQ(stats.frames_error, 2u);
    vn_opus_decoder_destroy(d);
}

// Syllables of voiced tones over noise: libopus's voice detection takes it
// for speech (a steady tone it soon takes for background, sending no FEC).
std::vector<int16_t> syllables(int rate, double seconds) {
    std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
    // The fixed seed repeats the same noise from run to run, which keeps the measured SNRs stable.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-3000, 3000);
    double phase = 0;
    for (size_t i = 0; i < out.size(); i++) {
        const double t = static_cast<double>(i) / rate;
        // The pitch glides between 100 and 500 Hz. Adding up the phase step by step keeps the wave
        // continuous while the frequency changes.
        phase += 2 * M_PI * (300 + 200 * sin(2 * M_PI * 0.7 * t)) / rate;
        // Positive half-waves at 2.5 Hz: 0.2 s of voice, then 0.2 s of noise alone. The peaks lie
        // at 0.1, 0.5 and 0.9 s.
        const double envelope = std::max(0.0, sin(2 * M_PI * 2.5 * t));
        out[i] = static_cast<int16_t>(
            envelope * (6000 * sin(phase) + 2500 * sin(3 * phase) + 1500 * sin(7.3 * phase)) +
            noise(random));
    }
    return out;
}

// With a loss hint the packets carry in-band FEC: the packet after a lost
// one rebuilds it (libopus's FEC decoding) closer to the original than
// concealment does (measured: about 0 dB concealed, 5 dB rebuilt).
TEST(OpusEncoder, PacketsCarryForwardErrorCorrection) {
    audio_codec_type type = opusType(48000, 32000);
    void* e = vn_opus_encoder_create(&type);
    ASSERT_NE(e, nullptr);
    audio_codec_control control{};
    control.set_packet_loss = 1;
    control.packet_loss = 64;  // 25 %
    vn_opus_encoder_control(e, &control);
    const std::vector<int16_t> pcm = syllables(48000, 1.0);
    const Packets p = encodeAll(e, pcm, 960);
    vn_opus_encoder_destroy(e);

    // Packet 25 starts at sample 24000, which is 0.5 s. It must not be the last one, since the
    // rebuilding reads the packet after it.
    const size_t lost = 25;  // a syllable's peak
    double snrs[2];
    for (int fec = 0; fec < 2; ++fec) {
        int error = 0;
        // A new decoder per pass gives both passes the same history up to the lost packet.
        OpusDecoder* d = opus_decoder_create(48000, 1, &error);
        ASSERT_NE(d, nullptr);
        std::vector<int16_t> out(pcm.size(), 0);
        for (size_t i = 0; i < p.payloads.size(); ++i) {
            int16_t* at = &out[i * 960];
            if (i == lost) {
                const auto& next = p.payloads[i + 1];
                // The closing 1 asks libopus for the copy of the previous frame inside the next
                // packet, and 960 has to be exactly the missing length. That packet is decoded
                // again in the next round for its own frame.
                ASSERT_EQ(fec ? opus_decode(d, next.data(), static_cast<opus_int32>(next.size()),
                                            at, 960, 1)
                              : opus_decode(d, nullptr, 0, at, 960, 0),
                          960);
            } else {
                ASSERT_EQ(opus_decode(d, p.payloads[i].data(),
                                      static_cast<opus_int32>(p.payloads[i].size()), at, 960, 0),
                          960);
            }
        }
        opus_decoder_destroy(d);
        const size_t delay = 312;  // libopus's decoding delay at 48000 Hz
        // The window is moved back by the delay in the original so that it covers exactly the lost
        // frame in the output: 24000 to 24960 there, 23688 to 24648 in pcm.
        snrs[fec] = snrDb(pcm, out, delay, lost * 960 - delay, (lost + 1) * 960 - delay);
    }
    EXPECT_GT(snrs[1], snrs[0] + 3) << "concealed " << snrs[0] << " dB, FEC " << snrs[1] << " dB";
}

TEST(OpusErrors, LieInTheModulesOwnRow) {
    // The kinds the tests above expect from the module; a kind that is not listed here is not
    // checked against the row.
    const int codes[] = {vn_opus_error(audio_error_kind::invalid),
                         vn_opus_error(audio_error_kind::capacity),
                         vn_opus_error(audio_error_kind::refused)};
    EXPECT_EQ(vn_error_codes_check("opus codec", codes, std::size(codes), audio_error_text), 0);
}

}  // namespace
