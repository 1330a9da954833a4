/*
 * Checks the Speex module through its public functions and, for the settings, by asking the
 * libspeex state behind a context directly. The tests go from which names and rates are accepted,
 * through the encoder's settings, to a full round trip of each mode and the answers to bad calls.
 * Each test makes its own contexts and destroys them, so no codec state passes between tests.
 */
#include "media/audio/speex_stuff/speex_interface.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "tools/test_support/test_signal.h"

namespace {

// The default bit rate of 0 lies below the accepted range, so types made without one encode at
// quality 8.
audio_codec_type speexType(const char* name, uint32_t rate, uint32_t bitRate = 0) {
    audio_codec_type type{};
    type.name = name;
    type.sample_rate = rate;
    type.rtp_clock_rate = rate;
    type.bit_rate = bitRate;
    type.frame_size_ms = 20;
    type.frames_per_rtp_packet = 1;
    return type;
}

using TestSupport::bestSnrDb;
using TestSupport::speechLikeSignal;

// Reads the value back from the library, which shows what took effect and not just what the module
// asked for. The starting -1 would show up if the request left the value untouched.
spx_int32_t encoderSetting(void* encoder, int request) {
    spx_int32_t value = -1;
    speex_encoder_ctl(vn_speex_state(encoder), request, &value);
    return value;
}

TEST(SpeexModule, AcceptsItsNamesAtTheThreeRates) {
    // The table covers three points: the rate and not the name decides the frame size (speex_nb at
    // 16000 gives 320), rates outside the three are refused, and a name must match a whole entry,
    // so "speex", two names at once and an empty name fail.
    const struct {
        const char* name;
        uint32_t rate;
        int frame;  // samples, 0 when refused
    } cases[] = {
        {"speex_nb", 8000, 160},
        {"speex_wb", 16000, 320},
        {"speex_uwb", 32000, 640},
        {"speex_nb", 16000, 320},
        {"speex_wb", 44100, 0},
        {"speex_wb", 48000, 0},
        {"speex", 16000, 0},
        {"opus", 16000, 0},
        {"speex_nb speex_wb", 8000, 0},
        {"", 8000, 0},
    };
    // Refused rows need no branch of their own: create answers null, the frame size of null is 0
    // and both destroy functions accept null.
    for (const auto& c : cases) {
        const audio_codec_type type = speexType(c.name, c.rate);
        void* e = vn_speex_encoder_create(&type);
        void* d = vn_speex_decoder_create(&type);
        EXPECT_EQ(vn_speex_frame_size(e), c.frame) << c.name << " " << c.rate;
        EXPECT_EQ(vn_speex_frame_size(d), c.frame) << c.name << " " << c.rate;
        vn_speex_encoder_destroy(e);
        vn_speex_decoder_destroy(d);
    }
    EXPECT_EQ(vn_speex_encoder_create(nullptr), nullptr);
    EXPECT_STREQ(vn_speex_decoder_module.names, "speex_nb speex_wb speex_uwb");
    EXPECT_EQ(vn_speex_decoder_module.control, nullptr);
}

TEST(SpeexEncoder, BitRateInRangeReplacesQualityEight) {
    // A bare libspeex encoder supplies the expected bit rate, so the test holds no figure of its
    // own for quality 8.
    void* reference = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    spx_int32_t value = 8;
    speex_encoder_ctl(reference, SPEEX_SET_QUALITY, &value);
    spx_int32_t quality8 = 0;
    speex_encoder_ctl(reference, SPEEX_GET_BITRATE, &quality8);
    speex_encoder_destroy(reference);

    const struct {
        uint32_t bitRate;
        bool own;  // the bit rate is asked for
    } cases[] = {{0, false}, {6000, false}, {7999, false}, {24000, true}, {80001, false}};
    // 7999 and 80001 sit just outside the accepted range of 8000 to 80000, and both must fall back
    // to quality 8.
    for (const auto& c : cases) {
        const audio_codec_type type = speexType("speex_wb", 16000, c.bitRate);
        void* e = vn_speex_encoder_create(&type);
        ASSERT_NE(e, nullptr);
        const spx_int32_t rate = encoderSetting(e, SPEEX_GET_BITRATE);
        if (c.own) {
            // The library has a fixed set of rates and takes one that does not exceed the request,
            // so the result may lie below 24000.
            EXPECT_LE(rate, static_cast<spx_int32_t>(c.bitRate));
            EXPECT_NE(rate, quality8);
        } else {
            EXPECT_EQ(rate, quality8) << c.bitRate;
        }
        EXPECT_EQ(encoderSetting(e, SPEEX_GET_COMPLEXITY), 3);
        EXPECT_EQ(encoderSetting(e, SPEEX_GET_VAD), 0);
        EXPECT_EQ(encoderSetting(e, SPEEX_GET_DTX), 0);
        vn_speex_encoder_destroy(e);
    }
}

TEST(SpeexEncoder, LossHintTunesConcealment) {
    const audio_codec_type type = speexType("speex_nb", 8000);
    void* e = vn_speex_encoder_create(&type);
    ASSERT_NE(e, nullptr);
    // The loss is a fraction of 255: 128 comes to 50 percent, and 1, at about 0.4 percent, comes
    // to 0.
    const struct {
        uint16_t loss;
        int percent;
    } cases[] = {{255, 100}, {128, 50}, {1, 0}};
    for (const auto& c : cases) {
        audio_codec_control control{};
        control.set_packet_loss = 1;
        control.packet_loss = c.loss;
        vn_speex_encoder_control(e, &control);
        EXPECT_EQ(encoderSetting(e, SPEEX_GET_PLC_TUNING), c.percent) << c.loss;
    }
    // set_packet_loss stays zero here, so the control function returns before it touches the
    // encoder.
    audio_codec_control throttle{};
    throttle.set_throttle = 1;
    throttle.throttle = 5;
    vn_speex_encoder_control(e, &throttle);  // ignored
    EXPECT_EQ(encoderSetting(e, SPEEX_GET_COMPLEXITY), 3);
    vn_speex_encoder_destroy(e);
}

// Each mode round-trips one frame per call (measured SNR: 5.6 dB
// narrowband, 10.4 wideband and ultra-wideband; CELP keeps no waveform).
TEST(SpeexCodec, RoundTripsEachMode) {
    const struct {
        const char* name;
        int rate;
        // Set below the measured figures, 3 against 5.6 and 7 against 10.4, to leave some margin.
        double minSnr;
    } cases[] = {{"speex_nb", 8000, 3}, {"speex_wb", 16000, 7}, {"speex_uwb", 32000, 7}};
    for (const auto& c : cases) {
        const audio_codec_type type = speexType(c.name, static_cast<uint32_t>(c.rate));
        void* e = vn_speex_encoder_create(&type);
        void* d = vn_speex_decoder_create(&type);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(d, nullptr);
        const int frame = vn_speex_frame_size(e);
        const std::vector<int16_t> pcm = speechLikeSignal(c.rate, 1.0);
        std::vector<int16_t> decoded;
        // Steps by whole frames; in the last round a single frame may be left, which is why the
        // offer is capped at the samples remaining.
        for (size_t at = 0; at + frame <= pcm.size(); at += static_cast<size_t>(frame)) {
            uint8_t payload[512];
            int used = 0, bytes = 0;
            // Twice the frame offered: exactly one frame is taken.
            const int offered = std::min<int>(2 * frame, static_cast<int>(pcm.size() - at)) * 2;
            ASSERT_EQ(vn_speex_encode(e, reinterpret_cast<const uint8_t*>(&pcm[at]), offered, &used,
                                      payload, sizeof payload, &bytes),
                      AUDIO_OK);
            // Narrowband is offered 640 bytes and must report 320.
            EXPECT_EQ(used, frame * 2);
            ASSERT_GT(bytes, 0);
            // Ten spare bytes show that the decoder reports the frame's size and not the buffer's.
            std::vector<uint8_t> out(static_cast<size_t>(frame) * 2 + 10);
            int outBytes = 0;
            ASSERT_EQ(vn_speex_decode(d, payload, bytes, &used, out.data(),
                                      static_cast<int>(out.size()), &outBytes),
                      AUDIO_OK);
            EXPECT_EQ(outBytes, frame * 2);
            const size_t n = decoded.size();
            decoded.resize(n + static_cast<size_t>(frame));
            memcpy(&decoded[n], out.data(), static_cast<size_t>(outBytes));
        }
        EXPECT_GT(bestSnrDb(pcm, decoded, 1200, static_cast<size_t>(c.rate / 10)), c.minSnr)
            << c.name;
        vn_speex_encoder_destroy(e);
        vn_speex_decoder_destroy(d);
    }
}

TEST(SpeexCodec, BadCallsAnswerWithoutOutput) {
    const audio_codec_type type = speexType("speex_nb", 8000);
    void* e = vn_speex_encoder_create(&type);
    void* d = vn_speex_decoder_create(&type);
    // 320 bytes are 160 samples, exactly one narrowband frame; the 318 used below is one sample
    // short.
    std::vector<uint8_t> pcm(320, 0);
    uint8_t out[400];
    // Starting from -1 tells a zero written by the call from a variable it never touched.
    int used = -1, bytes = -1;
    // Less than one frame of input, an output too small for the payload.
    EXPECT_EQ(vn_speex_encode(e, pcm.data(), 318, &used, out, sizeof out, &bytes),
              vn_speex_error(audio_error_kind::invalid));
    EXPECT_EQ(used, 0);
    // With VAD and DTX off even this silent frame is encoded, and its payload does not fit in
    // three bytes.
    EXPECT_EQ(vn_speex_encode(e, pcm.data(), 320, &used, out, 3, &bytes),
              vn_speex_error(audio_error_kind::capacity));
    EXPECT_EQ(bytes, 0);
    // Concealment fills one frame; a small output takes none.
    EXPECT_EQ(vn_speex_decode(d, nullptr, 0, &used, out, sizeof out, &bytes), AUDIO_OK);
    EXPECT_EQ(bytes, 320);
    bytes = -1;
    // One byte less than the frame's 320 is already refused; a frame is not delivered in part.
    EXPECT_EQ(vn_speex_decode(d, nullptr, 0, &used, out, 319, &bytes),
              vn_speex_error(audio_error_kind::capacity));
    // A terminator where a frame should be.
    const uint8_t terminator[] = {0x7F};
    // The bits of 0x7F are a zero followed by ones, which libspeex reads as the end of the stream,
    // so no frame comes out.
    EXPECT_EQ(vn_speex_decode(d, terminator, 1, &used, out, sizeof out, &bytes),
              vn_speex_error(audio_error_kind::refused));
    EXPECT_EQ(bytes, 0);
    vn_speex_encoder_destroy(e);
    vn_speex_decoder_destroy(d);
}

TEST(SpeexErrors, LieInTheModulesOwnRow) {
    // These are the three kinds the module returns; a new kind used there belongs in this list
    // too.
    const int codes[] = {vn_speex_error(audio_error_kind::invalid),
                         vn_speex_error(audio_error_kind::capacity),
                         vn_speex_error(audio_error_kind::refused)};
    EXPECT_EQ(vn_error_codes_check("speex codec", codes, std::size(codes), audio_error_text), 0);
}

}  // namespace
