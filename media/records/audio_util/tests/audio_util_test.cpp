/*
 * Pins down the numeric behaviour of the audio helpers: sample formats, error texts, conversion,
 * gain, mixing, level measurement, codec scores and silence detection. Many tests walk a table of
 * inputs and expected results. Where a helper works on groups of samples, a plain loop computes
 * the reference, and block sizes are chosen to leave a remainder. Integer results and ordered
 * float sums are compared exactly, while results that pass through logarithms mostly get a
 * tolerance. The tests share no state, so they can run in any order.
 */
#include "media/records/audio_util/audio_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/records/audio_util/audio_error.h"
#include "media/records/audio_util/audio_sample.h"

namespace {

TEST(AudioSample, TableAnswersEveryType) {
    struct Row {
        int type, bytes, channels;
        bool is_float, is_s16;
    };
    // A row with 0 bytes stands for a type that must be rejected, here 0 and 8. AS_BYTES is valid
    // although it is neither float nor 16-bit.
    const Row rows[] = {{0, 0, 0, false, false},
                        {AS_S16, 2, 1, false, true},
                        {AS_FLOAT, 4, 1, true, false},
                        {AS_S16_STEREO, 4, 2, false, true},
                        {AS_FLOAT_STEREO, 8, 2, true, false},
                        {AS_S16_3CH, 6, 3, false, true},
                        {AS_FLOAT_3CH, 12, 3, true, false},
                        {AS_BYTES, 1, 1, false, false},
                        {8, 0, 0, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(audio_sample_type_valid(r.type), r.bytes != 0);
        EXPECT_EQ(audio_sample_bytes(r.type), r.bytes);
        EXPECT_EQ(audio_sample_num_channels(r.type), r.channels);
        EXPECT_EQ(audio_sample_is_float_type(r.type), r.is_float);
        EXPECT_EQ(audio_sample_is_s16_type(r.type), r.is_s16);
    }
}

TEST(AudioError, EveryModuleHasItsRowWithATextForEveryKind) {
    const audio_error_module modules[] = {
        audio_error_module::connection, audio_error_module::resampler,     audio_error_module::opus,
        audio_error_module::speex,      audio_error_module::comfort_noise, audio_error_module::dtmf,
        audio_error_module::decoder,
    };
    // This has to stop the test on a mismatch, because the loop below uses each module's value as
    // an index into audio_error_rows. It also catches a row added without its module being listed
    // above.
    ASSERT_EQ(std::size(modules), std::size(audio_error_rows));
    for (audio_error_module module : modules) {
        const char* row = audio_error_rows[static_cast<size_t>(module)];
        SCOPED_TRACE(row);
        int codes[audio_error_kinds];
        for (int kind = 0; kind < audio_error_kinds; ++kind) {
            codes[kind] = audio_error_code(module, static_cast<audio_error_kind>(kind));
            // rfind with start position 0 can match only at the very beginning, so a result of 0
            // means the text starts with the row name and a colon.
            EXPECT_EQ(std::string(audio_error_text(codes[kind])).rfind(std::string(row) + ": ", 0),
                      0u)
                << codes[kind];
        }
        // The codes gathered for the whole row are checked together against the range registered
        // under the row's name; 0 is the passing result.
        EXPECT_EQ(vn_error_codes_check(row, codes, std::size(codes), audio_error_text), 0);
    }
}

TEST(AudioError, TextsNameTheModuleAndTheKind) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {AUDIO_OK, "success"},
        {audio_error_code(audio_error_module::resampler, audio_error_kind::rates),
         "audio resampler: the library refused the rates"},
        {audio_error_code(audio_error_module::decoder, audio_error_kind::capacity),
         "audio decoder: the output cannot take one frame"},
        {audio_error_code(audio_error_module::connection, audio_error_kind::invalid),
         "audio connection: a null or out-of-range argument"},
        // Past the last kind in a row, another module's row, outside every row.
        {audio_error_code(audio_error_module::connection, audio_error_kind::invalid) -
             audio_error_kinds,
         "unknown audio error"},
        {vn_error_range_named("audio io")->first, "unknown audio error"},
        {1, "unknown audio error"},
        {INT_MAX, "unknown audio error"},
        {INT_MIN, "unknown audio error"},
    };
    // The extreme ints must come out as unknown too, so a lookup that subtracts a base from the
    // code has to cope with values at both ends of the int range.
    for (const Case& c : cases) {
        EXPECT_STREQ(audio_error_text(c.code), c.text) << c.code;
    }
}

TEST(AudioLevel, MeasuresTheLevelScale) {
    std::vector<int16_t> full(80);
    // Alternating extremes give a mean square of almost 1, and 5 log10 of 1 is 0, the top of the
    // scale. 32767 falls slightly short of full scale, hence the tolerance.
    for (size_t i = 0; i < full.size(); ++i) full[i] = (i % 2) ? 32767 : -32768;
    EXPECT_NEAR(audio_level(full.data(), AS_S16, 80), 0.0f, 0.01f);
    std::vector<int16_t> zeros(160, 0);
    EXPECT_EQ(audio_level(zeros.data(), AS_S16, 160), AUDIO_LEVEL_SILENCE);
    // Loud samples still read as silence here, since the 16-bit level counts only whole groups of
    // eight and seven samples form none.
    std::vector<int16_t> seven(7, 30000);
    EXPECT_EQ(audio_level(seven.data(), AS_S16, 7), AUDIO_LEVEL_SILENCE);
    EXPECT_EQ(audio_level_db(nullptr, 80), AUDIO_LEVEL_SILENCE);
    // 20 ms at 48 kHz of full scale does not overflow the sums.
    std::vector<int16_t> long_full(960 * 3, -32768);
    // Each sample is shifted right by 3 before squaring, so it adds 4096 * 4096 = 2^24. Over 2880
    // values that is about 4.8e10, more than 32 bits can hold.
    EXPECT_NEAR(audio_level(long_full.data(), AS_S16_3CH, 960), 0.0f, 0.01f);
    std::vector<float> half(64, 0.5f);  // mean square 0.25: 5 log10 0.25
    EXPECT_NEAR(audio_level(half.data(), AS_FLOAT, 64), -3.0103f, 0.001f);
}

TEST(AudioConvert, FloatTo16BitSaturatesAndTruncates) {
    // The scale is 32768 with the fraction cut toward zero: 0.99999 becomes 32767.67 and then
    // 32767, and -0.00002 becomes -0.66 and then 0, where rounding down would give -1. 1.0 would
    // be 32768, one too many, so it saturates.
    const struct {
        float in;
        int16_t out;
    } rows[] = {{1.0f, 32767},   {-1.0f, -32768}, {0.99999f, 32767}, {2.0f, 32767},
                {-3.0f, -32768}, {0.5f, 16384},   {-0.00002f, 0}};
    for (const auto& r : rows) EXPECT_EQ(audio_float_to_s16(r.in), r.out) << r.in;
    // The buffer forms (vectors of 8, then single values) agree with it.
    std::vector<float> in;
    // Three passes over seven rows give 21 values, so a given row lands in a different position
    // within its group of 8 each time, and the last values fall into the single-value tail.
    for (int i = 0; i < 3; ++i) {
        for (const auto& r : rows) in.push_back(r.in);
    }
    // NaN has no fixed expected result; the buffer form must merely give the same answer as the
    // single-value form.
    in.push_back(std::nanf(""));
    std::vector<int16_t> out(in.size());
    audio_float_to_s16_buffer(in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], audio_float_to_s16(in[i])) << i;
    std::vector<float> back(out.size());
    audio_s16_to_float(out.data(), back.data(), static_cast<int>(out.size()));
    // Dividing by 32768, a power of two, is exact in float for 16-bit values, so equality can be
    // tested without a tolerance.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(back[i], out[i] / 32768.0f) << i;
}

TEST(AudioConvert, MapsEveryChannelCount) {
    // Averages of two round half up: 10 and 21 give (10 + 21 + 1) >> 1 = 16. From three channels
    // to two, the middle one is shared: (2 * 30 + 3) / 3 = 21 and (2 * 6 + 3) / 3 = 5.
    const struct {
        int from, to;
        std::vector<int16_t> in, out;
    } rows[] = {
        {AS_S16_STEREO, AS_S16, {100, 101}, {101}},
        {AS_S16_3CH, AS_S16, {3, 3, 4}, {4}},
        {AS_S16, AS_S16_STEREO, {7}, {7, 7}},
        {AS_S16, AS_S16_3CH, {-5}, {-5, -5, -5}},
        {AS_S16_STEREO, AS_S16_3CH, {10, 21}, {10, 16, 21}},
        {AS_S16_3CH, AS_S16_STEREO, {30, 3, 6}, {21, 5}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.from << "->" << r.to);
        std::vector<int16_t> out(r.out.size());
        audio_convert_samples(r.in.data(), r.from, out.data(), r.to, 1);
        EXPECT_EQ(out, r.out);
    }
    // The same mixing rules without integer rounding: 0.6, 0.3, 0 gives (2 * 0.6 + 0.3) / 3 = 0.5
    // on the left and 0.3 / 3 = 0.1 on the right.
    const struct {
        int from, to;
        std::vector<float> in, out;
    } float_rows[] = {
        {AS_FLOAT_STEREO, AS_FLOAT, {0.25f, 0.75f}, {0.5f}},
        {AS_FLOAT_STEREO, AS_FLOAT_3CH, {0.25f, 0.75f}, {0.25f, 0.5f, 0.75f}},
        {AS_FLOAT_3CH, AS_FLOAT, {0.3f, 0.3f, 0.3f}, {0.9f * 0.333333f}},
        {AS_FLOAT_3CH, AS_FLOAT_STEREO, {0.6f, 0.3f, 0.0f}, {0.5f, 0.1f}},
        {AS_FLOAT, AS_FLOAT_3CH, {0.1f}, {0.1f, 0.1f, 0.1f}},
    };
    for (const auto& r : float_rows) {
        SCOPED_TRACE(testing::Message() << r.from << "->" << r.to);
        std::vector<float> out(r.out.size());
        audio_convert_samples(r.in.data(), r.from, out.data(), r.to, 1);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], r.out[i], 1e-5f);
    }
    // Across kinds the values convert first: float stereo to 16-bit mono.
    float stereo[2] = {0.5f, -0.25f};
    int16_t mono = 0;
    audio_convert_samples(stereo, AS_FLOAT_STEREO, &mono, AS_S16, 1);
    EXPECT_EQ(mono, (16384 - 8192 + 1) >> 1);
    int16_t s[2] = {100, 103};
    float m = 0;
    audio_s16_stereo_to_float_mono(s, &m, 1);
    // This direct path drops the half instead of rounding it up: 203 >> 1 is 101, while the
    // rounding average used in the table above would give 102.
    EXPECT_EQ(m, 101 / 32768.0f);
}

TEST(AudioConvert, PansMonoToStereoInPlace) {
    // Only the centre position passes the sample unchanged. A hard pan keeps 996 of 1000, which is
    // 1000 * 255 / 256 with the fraction dropped.
    const struct {
        int pan;
        int16_t left, right;
    } rows[] = {{0, 1000, 1000}, {-100, 996, 0}, {100, 0, 996}, {50, 250, 746}};
    for (const auto& r : rows) {
        // Two mono samples occupy the first half; the stereo result fills all four slots, so the
        // caller must provide room for twice the input.
        int16_t buffer[4] = {1000, 1000, 0, 0};
        audio_s16_mono_to_stereo_pan(buffer, 2, r.pan);
        EXPECT_EQ(buffer[0], r.left) << r.pan;
        EXPECT_EQ(buffer[1], r.right) << r.pan;
        // The second frame shows whether the expansion overwrote its own input. Writing frame 0
        // first would replace the mono sample in slot 1, and at pan -100 this slot would then read
        // 0 instead of 996.
        EXPECT_EQ(buffer[2], r.left) << r.pan;
    }
}

TEST(AudioGain, ScalesRampsAndLimits) {
    int16_t s[8] = {1000, -1000, 32767, -32768, 0, 1, 2, 3};
    audio_scale(s, AS_S16, 8, 0.5f);
    EXPECT_EQ(s[0], 500);
    EXPECT_EQ(s[3], -16384);
    int16_t loud[8] = {30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000};
    audio_scale(loud, AS_S16, 8, 2.0f);
    EXPECT_EQ(loud[0], 32767);
    float f[4] = {1, 1, 1, 1};
    // The gain rises by 1/4 per sample and starts exactly at the first value, so the last sample
    // gets 0.75 and the end value belongs to the sample after the block.
    audio_ramp(f, AS_FLOAT, 4, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(f[0], 0.0f);
    EXPECT_FLOAT_EQ(f[2], 0.5f);
    float block[8] = {0.1f, -0.9f, 0, 0, 0, 0, 0, 0};
    float gain = 1.0f;
    // The peak is 0.9, so the gain becomes 0.45 / 0.9 = 0.5. The second call finds the peak
    // already at the limit and reports that nothing had to be reduced.
    EXPECT_TRUE(audio_peak_limit(block, AS_FLOAT, 8, &gain, 0.45f));
    EXPECT_FLOAT_EQ(gain, 0.5f);
    EXPECT_FLOAT_EQ(block[1], -0.45f);
    EXPECT_FALSE(audio_peak_limit(block, AS_FLOAT, 8, &gain, 0.45f));
    int16_t a[2] = {32000, -5};
    const int16_t b[2] = {1000, 10};
    audio_add(a, AS_S16, b, AS_S16, 2);
    EXPECT_EQ(a[0], 32767);
    // Adding saturated 33000 to 32767, so subtracting the same 1000 gives 31767 and not the
    // original 32000. Unlike the addition, subtraction does not saturate.
    audio_subtract(a, b, AS_S16, 2);
    EXPECT_EQ(a[0], 31767);
    int16_t w[1] = {-32768};
    const int16_t one[1] = {1};
    audio_subtract(w, one, AS_S16, 1);
    EXPECT_EQ(w[0], 32767);  // wraps around
    // Float sums of 8 at a time and the rest one by one: equal to the plain sums.
    float mix[21];
    float voice[21];
    for (int i = 0; i < 21; ++i) {
        mix[i] = 0.01f * static_cast<float>(i);
        voice[i] = 0.3f - 0.02f * static_cast<float>(i);
    }
    audio_add(mix, AS_FLOAT, voice, AS_FLOAT, 21);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(mix[i], 0.01f * static_cast<float>(i) + (0.3f - 0.02f * static_cast<float>(i)))
            << i;
}

// Values whose float sums round differently in another order.
std::vector<float> uneven(int n, int seed) {
    // The exponent cycles through -3 to 3, so neighbouring values differ by up to six orders of
    // magnitude. The seed shifts both the sine and the cycle, which makes each source different.
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] =
            static_cast<float>(std::sin(0.37 * i + seed) * std::pow(10.0, (i + seed) % 7 - 3));
    return v;
}

TEST(AudioSum, EqualsAddingTheSourcesOneByOne) {
    // Vector bodies of 16 and 8 values and scalar tails, one to sixteen sources.
    for (int values : {1, 7, 8, 15, 16, 21, 960}) {
        for (int count : {1, 2, 5, 16}) {
            std::vector<std::vector<float>> sources;
            std::vector<const float*> pointers;
            for (int k = 0; k < count; ++k) sources.push_back(uneven(values, k));
            for (const auto& source : sources) pointers.push_back(source.data());
            // Float addition depends on order, so the reference adds the sources in list order and
            // audio_sum_float has to accumulate in that same order to match exactly.
            std::vector<float> expected = sources[0];
            for (int k = 1; k < count; ++k)
                audio_add(expected.data(), AS_FLOAT, sources[static_cast<size_t>(k)].data(),
                          AS_FLOAT, values);
            // The -1 fill exposes a sum that adds onto the old contents of the output instead of
            // replacing them.
            std::vector<float> sum(static_cast<size_t>(values), -1.0f);
            audio_sum_float(sum.data(), pointers.data(), count, values);
            EXPECT_EQ(sum, expected) << values << " values, " << count << " sources";
        }
    }
}

TEST(AudioLevel, VectorSumsMatchTheOneByOneSums) {
    for (int values : {8, 15, 24, 960, 2883}) {
        std::vector<int16_t> s16(static_cast<size_t>(values));
        for (int i = 0; i < values; ++i)
            s16[static_cast<size_t>(i)] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
        // The 16-bit level ignores the remainder after the last whole group of eight: 15 values
        // count as 8, and 2883 as 2880.
        int n = values & ~7;
        int64_t sum = 0;
        for (int i = 0; i < n; ++i) {
            int64_t v = s16[static_cast<size_t>(i)] >> 3;
            sum += v * v;
        }
        // Dividing by 4 and then by 4194304 is a division by 2^24, the square of a full-scale
        // sample after the shift by 3, so full scale gives 1. The division by 4 is an integer one
        // and must stay so for the exact comparison.
        double mean_square = static_cast<double>(sum / 4) * (1.0 / 4194304.0) / n;
        float expected = std::min(static_cast<float>(5.0 * std::log10(mean_square)), 0.0f);
        EXPECT_EQ(audio_level_db(s16.data(), values), expected) << values;  // integer sums: exact
        std::vector<float> f = uneven(values, 3);
        double square_sum = 0.0;
        for (float x : f) square_sum += static_cast<double>(x) * x;
        // The float level differs in two ways: it averages over all values including the
        // remainder, and it is not capped at 0, since these samples reach well beyond 1.0.
        EXPECT_FLOAT_EQ(audio_level_float(f.data(), values),
                        static_cast<float>(5.0 * std::log10(square_sum / values)))
            << values;
    }
}

TEST(AudioCodecScore, FollowsThePreferenceTable) {
    // A score of 0 is expected for an unknown name, a null name, and g722 at 48000. Lowering the
    // limit from 2 to 1 raises the score of g722 at 64000 by 5.
    const struct {
        const char* name;
        int rate, class_limit;
        float score;
    } rows[] = {{"g722", 48000, 0, 0.0f},  {"g722", 64000, 2, 6.55f},   {"g722", 64000, 1, 11.55f},
                {"opus", 12345, 2, 13.0f}, {"g7221c", 20000, 2, 6.31f}, {"g729a", 8000, 3, 3.99f},
                {"nosuch", 0, 0, 0.0f},    {nullptr, 0, 0, 0.0f}};
    for (const auto& r : rows) {
        EXPECT_FLOAT_EQ(audio_codec_required_bandwidth(r.name, r.rate, r.class_limit), r.score)
            << (r.name ? r.name : "null") << " " << r.rate;
    }
    // 5.6 counts as exceeding 4.0 but 5.5 does not, so a merely larger second value is not enough.
    EXPECT_TRUE(audio_codec_bandwidth_exceeds(4.0f, 5.6f));
    EXPECT_FALSE(audio_codec_bandwidth_exceeds(4.0f, 5.5f));
}

TEST(AudioSignalMonitor, IsDeadAfter21SilentBlocks) {
    audio_signal_monitor monitor;
    audio_signal_monitor_init(&monitor, "mic");
    // Samples of 1 and -1 still count as silence, but their squares are not zero, which matters
    // for last_rms at the end.
    int16_t quiet[160] = {};
    quiet[3] = 1;
    quiet[4] = -1;
    for (int i = 0; i < 20; ++i) audio_signal_monitor_update(&monitor, quiet, 160, 1600);
    EXPECT_TRUE(monitor.alive);
    audio_signal_monitor_update(&monitor, quiet, 160, 1600);
    EXPECT_TRUE(monitor.dead);
    int16_t signal[160] = {};
    signal[0] = 2;
    // One sample of magnitude 2 is enough to revive a dead monitor within a single block.
    audio_signal_monitor_update(&monitor, signal, 160, 1600);
    EXPECT_TRUE(monitor.alive);
    EXPECT_FALSE(monitor.dead);
    EXPECT_GT(monitor.last_rms, 0.0f);  // the period of 1600 samples has ended
}

TEST(AudioSignalMonitor, SumsAndSilenceOfEveryPosition) {
    // A loud sample (|v| >= 2) in the vector body or in the tail, and full
    // scale blocks whose pairs of squares reach 2^31.
    struct Case {
        int count;
        int position;
        int16_t value;
        bool silent;
    };
    const Case cases[] = {{160, 0, 2, false},       {160, 159, -2, false}, {21, 20, 3, false},
                          {21, 5, -1, true},        {160, 7, 1, true},     {7, 6, -2, false},
                          {480, 100, -32768, false}};
    for (const Case& c : cases) {
        // The -1 fill is silent but not zero, so the sample at the tested position alone decides
        // the outcome, while every sample still adds to the energy sum.
        std::vector<int16_t> block(static_cast<size_t>(c.count), -1);
        if (c.value == -32768) std::fill(block.begin(), block.end(), int16_t{-32768});
        block[static_cast<size_t>(c.position)] = c.value;
        double expected = 0.0;
        for (int16_t v : block) expected += static_cast<double>(v) * v;
        audio_signal_monitor monitor;
        audio_signal_monitor_init(&monitor, "mic");
        // The period of 100000 samples is longer than any block here, so it cannot end during this
        // update and period_max_block describes just this block. The first case gives 159 * 1 + 4
        // = 163.
        audio_signal_monitor_update(&monitor, block.data(), c.count, 100000);
        EXPECT_EQ(monitor.silent_blocks, c.silent ? 1 : 0) << c.count << " " << c.position;
        EXPECT_EQ(monitor.period_max_block, static_cast<float>(expected)) << c.count;
    }
}

TEST(AudioDecibels, ConvertBothWays) {
    // The same -20 dB is 0.1 as an amplitude (20 log10) but 0.01 as a power (10 log10); the level
    // functions above use 5 log10 of the mean square instead.
    EXPECT_NEAR(audio_db_to_amplitude(-20.0f), 0.1f, 1e-6f);
    EXPECT_NEAR(audio_db_to_power(-20.0f), 0.01f, 1e-7f);
    EXPECT_NEAR(audio_power_to_db(0.01f), -20.0f, 1e-4f);
}

}  // namespace
