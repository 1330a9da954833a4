/*
 * Tests the comfort-noise decoder at two levels: through the module's create, process and destroy
 * functions, and directly on the WebRtcCng codec beneath it. The module tests share one path:
 * newDecoder makes a context, run feeds it an optional SID and collects blocks of noise, and
 * powerDb and lagOne measure loudness and spectral tilt. Noise carries on from one call to the
 * next, so tests that compare two decoders give both the same history first. Measurements skip the
 * first blocks, where the noise is still blending towards the SID's values.
 */
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/audio/audio_device/webrtc_cng.h"

namespace {

// Answers a context the caller must pass to cn_decoder_destroy.
void* newDecoder() {
    audio_codec_type type{};
    type.name = "cn";
    type.stream_type_index = AUDIO_STREAM_COMFORT_NOISE;
    return cn_decoder_create(&type);
}

// Feeds the SID (when not empty), then asks for `blocks` blocks of
// `samples` samples; all noise in order.
std::vector<int16_t> run(void* decoder, const std::vector<uint8_t>& sid, int blocks,
                         int samples = 160) {
    // With no output buffer this call only updates the noise description. An empty SID skips it,
    // so the decoder goes on with its current period.
    if (!sid.empty()) {
        EXPECT_EQ(cn_decoder_process(decoder, sid.data(), static_cast<int>(sid.size()), nullptr,
                                     nullptr, 0, nullptr),
                  AUDIO_OK);
    }
    std::vector<int16_t> noise;
    std::vector<uint8_t> out(static_cast<size_t>(samples) * 2);
    for (int b = 0; b < blocks; ++b) {
        // Starts at -1 so that the check below fails if the call leaves it unwritten.
        int used = -1;
        EXPECT_EQ(cn_decoder_process(decoder, nullptr, 0, nullptr, out.data(),
                                     static_cast<int>(out.size()), &used),
                  AUDIO_OK);
        EXPECT_EQ(used, samples * 2);
        const size_t at = noise.size();
        noise.resize(at + static_cast<size_t>(samples));
        // The decoder writes bytes, so the block is copied into the samples rather than read
        // through a cast pointer.
        memcpy(&noise[at], out.data(), out.size());
    }
    return noise;
}

// Mean power in dB of the samples from index `from` on, which must lie below x.size(). The 1e-9
// keeps the logarithm finite: pure silence gives -90 dB.
double powerDb(const std::vector<int16_t>& x, size_t from) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10 * log10(sum / static_cast<double>(x.size() - from) + 1e-9);
}

// Normalised autocorrelation at lag 1: about 0 for white noise.
double lagOne(const std::vector<int16_t>& x, size_t from) {
    double r0 = 0, r1 = 0;
    // Begins one sample late so that x[i - 1] never reaches back before `from`.
    for (size_t i = from + 1; i < x.size(); ++i) {
        r0 += static_cast<double>(x[i]) * x[i];
        r1 += static_cast<double>(x[i]) * x[i - 1];
    }
    return r0 > 0 ? r1 / r0 : 0;
}

TEST(CnModule, AcceptsOnlyItsName) {
    audio_codec_type type{};
    type.name = "rfc2833";
    EXPECT_EQ(cn_decoder_create(&type), nullptr);
    EXPECT_EQ(cn_decoder_create(nullptr), nullptr);
    void* d = newDecoder();
    EXPECT_NE(d, nullptr);
    cn_decoder_destroy(d);
    cn_decoder_destroy(nullptr);
    EXPECT_STREQ(webrtc_cn_decoder_module.names, "cn");
    EXPECT_EQ(webrtc_cn_decoder_module.control, nullptr);
}

// A level-only SID: order 0, no shaping, white noise whose power follows
// the level (20 level steps are 20 dB).
TEST(CnDecoder, OneByteSidGivesWhiteNoiseAtItsLevel) {
    void* loud = newDecoder();
    void* quiet = newDecoder();
    // 50 blocks of 160 samples are 8000; the measurements below drop the first 1600, the ten
    // blocks in which the level and coefficients settle.
    const std::vector<int16_t> a = run(loud, {30}, 50);
    const std::vector<int16_t> b = run(quiet, {50}, 50);
    EXPECT_NEAR(lagOne(a, 1600), 0, 0.1);
    EXPECT_NEAR(powerDb(a, 1600) - powerDb(b, 1600), 20, 1.5);
    cn_decoder_destroy(loud);
    cn_decoder_destroy(quiet);
}

TEST(CnDecoder, LevelAbove93CountsAs93WithoutChangingThePayload) {
    void* clamped = newDecoder();
    void* plain = newDecoder();
    const std::vector<uint8_t> sid100 = {100, 140, 120};
    const std::vector<int16_t> a = run(clamped, sid100, 10);
    const std::vector<int16_t> b = run(plain, {93, 140, 120}, 10);
    EXPECT_EQ(a, b);
    // The limit of 93 must be applied to the decoder's own value, so the caller's byte still reads
    // 100.
    EXPECT_EQ(sid100[0], 100);
    cn_decoder_destroy(clamped);
    cn_decoder_destroy(plain);
}

// A first byte above 127 is not applied, yet it starts a new period: the
// next block blends the coefficients in at the faster rate.
TEST(CnDecoder, ReservedLevelIsIgnoredButStartsANewPeriod) {
    void* withReserved = newDecoder();
    void* without = newDecoder();
    const std::vector<uint8_t> sid = {40, 200, 60, 150};
    // Brings both decoders to the same state and proves it; without this baseline the difference
    // below would show nothing about the reserved level.
    EXPECT_EQ(run(withReserved, sid, 1), run(without, sid, 1));
    // 128 is the smallest first byte that is not applied. The three bytes after it would change
    // the coefficients if they were.
    const std::vector<int16_t> a = run(withReserved, {128, 1, 2, 3}, 3);
    const std::vector<int16_t> b = run(without, {}, 3);
    EXPECT_NE(a, b);
    // The level stayed: equal power within the noise's spread.
    EXPECT_NEAR(powerDb(a, 0), powerDb(b, 0), 1.5);
    cn_decoder_destroy(withReserved);
    cn_decoder_destroy(without);
}

TEST(CnDecoder, MoreThan640SamplesFailWithoutOutput) {
    void* d = newDecoder();
    const uint8_t sid[] = {40};
    // 1282 bytes are 641 samples, one over the limit. The 0xEE filling shows that a refused call
    // writes nothing, not even the 640 samples that would be allowed.
    std::vector<uint8_t> out(1282, 0xEE);
    int used = -1;
    EXPECT_EQ(cn_decoder_process(d, sid, 1, nullptr, out.data(), 1282, &used),
              webrtc_cn_error(audio_error_kind::refused));
    EXPECT_EQ(used, 0);
    for (uint8_t v : out) ASSERT_EQ(v, 0xEE);
    // 1280 bytes are exactly 640 samples, the largest block accepted. The same decoder must still
    // work after the refusal.
    EXPECT_EQ(cn_decoder_process(d, nullptr, 0, nullptr, out.data(), 1280, &used), AUDIO_OK);
    EXPECT_EQ(used, 1280);
    EXPECT_EQ(cn_decoder_process(d, nullptr, 0, nullptr, out.data(), 7, &used), AUDIO_OK);
    EXPECT_EQ(used, 6);  // whole samples only
    cn_decoder_destroy(d);
}

TEST(CnDecoder, EqualDecodersGiveEqualNoise) {
    void* a = newDecoder();
    void* b = newDecoder();
    // One, six and thirteen bytes give orders 0, 5 and 12. They run through the same pair of
    // decoders in turn, so the state left by one SID is compared under the next as well.
    const std::vector<uint8_t> sids[] = {
        {45}, {60, 10, 250, 128, 127, 0}, std::vector<uint8_t>(13, 77)};
    for (const auto& sid : sids) EXPECT_EQ(run(a, sid, 4, 320), run(b, sid, 4, 320));
    cn_decoder_destroy(a);
    cn_decoder_destroy(b);
}

// SIDs of random length and content, all through one decoder and each
// through a fresh one: no 10 ms block of a fresh decoder's noise is louder
// than 6 dB above the SID's level (and half a step per sample for
// rounding), whatever the coefficients, and once blended in, the noise of
// a level up to 60 is at most 15 dB under it. Quieter levels may round to
// silence in fixed point.
TEST(CnDecoder, SidsOfAnyLengthAndContentKeepTheNoiseInRange) {
    void* d = newDecoder();
    // The fixed seed makes a failing length repeatable.
    std::mt19937 random(3);
    for (int length = 1; length <= 40; ++length) {
        std::vector<uint8_t> sid(static_cast<size_t>(length));
        for (uint8_t& v : sid) v = static_cast<uint8_t>(random());
        // Clears the top bit so that the level is applied rather than taken as reserved. Values
        // from 94 to 127 remain possible, which is why the expected level below is limited too.
        sid[0] &= 0x7F;
        // Only the checks inside run apply to this long-lived decoder; its noise still carries
        // earlier SIDs, so its loudness is not compared with this one.
        run(d, sid, 2, 80);
        void* fresh = newDecoder();
        const std::vector<int16_t> noise = run(fresh, sid, 30, 80);
        cn_decoder_destroy(fresh);
        const int level = std::min<int>(sid[0], CNG_MAX_LEVEL);
        const double energy = static_cast<double>(cng_level_energy[level]);
        const double levelDb = 10 * log10(energy);
        // 6 dB is a factor of 4 in energy, and the half step is added to the amplitude. For energy
        // 1 that is 2 + 0.5 = 2.5, or about 8 dB.
        const double loudestDb = 20 * log10(std::sqrt(4 * energy) + 0.5);
        for (size_t at = 0; at < noise.size(); at += 80) {
            const std::vector<int16_t> block(noise.begin() + static_cast<std::ptrdiff_t>(at),
                                             noise.begin() + static_cast<std::ptrdiff_t>(at + 80));
            EXPECT_LE(powerDb(block, 0), loudestDb) << "length " << length << " at " << at;
        }
        if (level <= 60) {
            // Skips 320 samples, four blocks of 80, for the blending in.
            EXPECT_GE(powerDb(noise, 320), levelDb - 15.0) << "length " << length;
        }
    }
    cn_decoder_destroy(d);
}

TEST(CngCodec, ErrorCodes) {
    CngDecInst* dec = nullptr;
    ASSERT_EQ(WebRtcCng_CreateDec(&dec), 0);
    const uint8_t sid[] = {40};
    // Creation alone is not enough: until InitDec has run, an update is refused and the reason is
    // kept in the instance.
    EXPECT_EQ(WebRtcCng_UpdateSid(dec, sid, 1), -1);  // not initialised
    EXPECT_EQ(WebRtcCng_GetErrorCodeDec(dec), CNG_DECODER_NOT_INITIATED);
    ASSERT_EQ(WebRtcCng_InitDec(dec), 0);
    // The start seed is a constant, so decoders given the same calls can produce the same noise.
    EXPECT_EQ(dec->seed, 7777u);
    EXPECT_EQ(dec->order, 5);
    std::vector<int16_t> out(641);
    EXPECT_EQ(WebRtcCng_Generate(dec, out.data(), 641, 0), -1);
    EXPECT_EQ(WebRtcCng_GetErrorCodeDec(dec), CNG_DISALLOWED_FRAME_SIZE);
    EXPECT_EQ(WebRtcCng_FreeDec(dec), 0);
    EXPECT_EQ(WebRtcCng_CreateDec(nullptr), -1);

    CngEncInst* enc = nullptr;
    ASSERT_EQ(WebRtcCng_CreateEnc(&enc), 0);
    uint8_t sidOut[13];
    int length = -1;
    EXPECT_EQ(WebRtcCng_Encode(enc, out.data(), 160, sidOut, &length, 0), -1);
    EXPECT_EQ(WebRtcCng_GetErrorCodeEnc(enc), CNG_ENCODER_NOT_INITIATED);
    // 0 and 13 lie just outside the accepted orders; 12, used below, is the highest.
    for (int order : {0, 13, -1}) {
        EXPECT_EQ(WebRtcCng_InitEnc(enc, 8000, 100, order), -1);
        EXPECT_EQ(WebRtcCng_GetErrorCodeEnc(enc), CNG_DISALLOWED_LPC_ORDER);
    }
    // A successful init must come first, since an encoder without one reports the not-initiated
    // code, as above.
    ASSERT_EQ(WebRtcCng_InitEnc(enc, 8000, 100, 12), 0);
    EXPECT_EQ(WebRtcCng_Encode(enc, out.data(), 641, sidOut, &length, 0), -1);
    EXPECT_EQ(WebRtcCng_GetErrorCodeEnc(enc), CNG_DISALLOWED_FRAME_SIZE);
    EXPECT_EQ(WebRtcCng_FreeEnc(enc), 0);
}

TEST(CngCodec, SidTargetsFollowTheTableAndTheCoefficientBytes) {
    CngDecInst* dec = nullptr;
    ASSERT_EQ(WebRtcCng_CreateDec(&dec), 0);
    WebRtcCng_InitDec(dec);
    EXPECT_EQ(cng_level_energy[20], 10811100);
    EXPECT_EQ(cng_level_energy[88], 2);
    EXPECT_EQ(cng_level_energy[89], 1);
    const uint8_t three[] = {20, 127, 0, 255};
    ASSERT_EQ(WebRtcCng_UpdateSid(dec, three, 4), 0);
    // The target is 5/8 of the table's energy, in integer shifts: 10811100 >> 1 is 5405550, a
    // quarter of that is 1351387, and the sum is 6756937.
    const int32_t e = 10811100 >> 1;
    EXPECT_EQ(dec->target_energy, e + (e >> 2));
    EXPECT_EQ(dec->order, 3);
    // Below order 12 a coefficient byte b stands for (b - 127) * 256: 127 gives 0, 0 gives -32512,
    // and 255 would give 32768, one more than int16_t holds.
    EXPECT_EQ(dec->target_reflection[0], 0);
    EXPECT_EQ(dec->target_reflection[1], -127 * 256);
    EXPECT_EQ(dec->target_reflection[2], 32767);  // +1.0 held just inside
    std::vector<uint8_t> twelve(13, 0);
    // At order 12 the byte is instead a signed high byte: 0x40 gives 0x4000 and 0xC0 gives
    // -0x4000. The mapping for shorter SIDs would turn 0x40 into -16128.
    twelve[1] = 0x40;
    twelve[2] = 0xC0;
    // The length says 20 but the vector holds 13 bytes, so the call relies on UpdateSid reading
    // nothing after the twelfth coefficient.
    ASSERT_EQ(WebRtcCng_UpdateSid(dec, twelve.data(), 20), 0);  // extra bytes ignored
    EXPECT_EQ(dec->order, 12);
    EXPECT_EQ(dec->target_reflection[0], 0x4000);
    EXPECT_EQ(dec->target_reflection[1], -0x4000);
    const uint8_t levelOnly[] = {3};
    ASSERT_EQ(WebRtcCng_UpdateSid(dec, levelOnly, 1), 0);
    EXPECT_EQ(dec->order, 0);
    // The targets of the SID before must be cleared, or its 0x4000 would go on shaping noise that
    // should be white.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(dec->target_reflection[i], 0);
    WebRtcCng_FreeDec(dec);
}

// Low-passed noise through our encoder and decoder: the SID comes at its
// interval, and the noise keeps the level and the tilt of the input.
TEST(CngCodec, EncoderAndDecoderKeepLevelAndTilt) {
    CngEncInst* enc = nullptr;
    ASSERT_EQ(WebRtcCng_CreateEnc(&enc), 0);
    ASSERT_EQ(WebRtcCng_InitEnc(enc, 8000, 100, 12), 0);
    std::mt19937 random(5);
    std::normal_distribution<double> white(0, 1);
    std::vector<int16_t> speech(160 * 11);
    double y = 0;
    for (int16_t& v : speech) {
        // A one-pole low-pass: neighbouring samples correlate at about 0.9. The deviation of y is
        // about 0.23, so samples are around 1800 after scaling, far from the int16_t limits.
        y = 0.9 * y + 0.1 * white(random);
        v = static_cast<int16_t>(std::lround(y * 8000));
    }
    std::vector<int> lengths;
    uint8_t sid[13] = {};
    for (int b = 0; b < 11; ++b) {
        int length = -1;
        EXPECT_EQ(
            WebRtcCng_Encode(enc, &speech[static_cast<size_t>(b) * 160], 160, sid, &length, 0),
            length);
        lengths.push_back(length);
    }
    // A block is 20 ms and the interval 100 ms, so five blocks pass before each SID. Its 13 bytes
    // are the level and 12 coefficients.
    EXPECT_EQ(lengths, (std::vector<int>{0, 0, 0, 0, 0, 13, 0, 0, 0, 0, 13}));
    int length = -1;
    // The block before this one just sent a SID, so without the force flag the interval would hold
    // this one back. This is the SID decoded below.
    EXPECT_EQ(WebRtcCng_Encode(enc, speech.data(), 160, sid, &length, 1), 13);  // forced
    WebRtcCng_FreeEnc(enc);

    void* d = newDecoder();
    const std::vector<int16_t> noise = run(d, std::vector<uint8_t>(sid, sid + 13), 50);
    cn_decoder_destroy(d);
    EXPECT_GT(lagOne(speech, 0), 0.8);
    EXPECT_GT(lagOne(noise, 1600), 0.6);
    EXPECT_NEAR(powerDb(noise, 1600), powerDb(speech, 0), 4.0);
}

TEST(CnErrors, LieInTheModulesOwnRow) {
    const int codes[] = {webrtc_cn_error(audio_error_kind::invalid),
                         webrtc_cn_error(audio_error_kind::refused)};
    // Both codes are checked against the row named "comfort noise"; 0 means that nothing was found
    // wrong.
    EXPECT_EQ(vn_error_codes_check("comfort noise", codes, std::size(codes), audio_error_text), 0);
}

}  // namespace
