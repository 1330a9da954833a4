/*
 * Checks the tone generator through the samples it writes and the end-of-sequence answer it
 * returns. generateAll renders a whole sequence in one call, and the tests then look for silence
 * with allZero, measure single frequencies with goertzelPower, or compare sample by sample with
 * another rendering or a computed tone. Other tests call dtmf_generate directly, to cut a sequence
 * into frames or to pass arguments it must turn down. Most expected positions follow from slots of
 * 800 tone and 400 gap samples at 8000 Hz.
 */
#include "media/audio/dtmf/dtmf_generate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Power of one frequency over the samples (Goertzel), normalised by length.
double goertzelPower(const std::vector<int16_t>& samples, double hz, int rate) {
    // The recurrence below resonates at hz, so two running values are enough to measure one
    // frequency without a full transform.
    const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0;
    double s2 = 0;
    for (int16_t x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude of the frequency component, computed from the last two states alone.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Dividing by the squared length makes tones of different durations comparable.
    return power / (static_cast<double>(samples.size()) * samples.size());
}

// Renders the sequence into a buffer of exactly its own length, starting at position 0, so the
// single call has to report the end. fill is the value the buffer holds beforehand, for the tests
// of mixing and saturation.
std::vector<int16_t> generateAll(const std::string& digits, int rate, int tone, int gap,
                                 int modifier = 1000, int16_t fill = 0) {
    std::vector<int16_t> out(static_cast<size_t>(digits.size()) * (tone + gap), fill);
    EXPECT_TRUE(dtmf_generate(digits.data(), static_cast<int>(digits.size()), rate, tone, gap,
                              out.data(), static_cast<int>(out.size()), 0, modifier));
    return out;
}

// Covers the half-open range [from, to), so neighbouring ranges can share a border index.
bool allZero(const std::vector<int16_t>& v, size_t from, size_t to) {
    return std::all_of(v.begin() + from, v.begin() + to, [](int16_t x) { return x == 0; });
}

// The four low and four high frequencies the digits are built from, used to look for energy where
// a digit should have none.
const int kDtmfFrequencies[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};

// Covers both ends of the digit and letter ranges. '/' and ':' are the ASCII neighbours of '0' and
// '9', and '\xff' is negative where char is signed.
TEST(DtmfGenerate, DigitIndexTable) {
    const struct {
        char character;
        int index;
    } cases[] = {{'0', 0},  {'5', 5},  {'9', 9},   {'A', 10}, {'D', 13}, {'a', 10},
                 {'d', 13}, {'*', 14}, {'#', 15},  {',', -1}, {'E', -1}, {'e', -1},
                 {'x', -1}, {' ', -1}, {'\0', -1}, {'/', -1}, {':', -1}, {'\xff', -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(dtmf_digit_index(c.character), c.index) << static_cast<int>(c.character);
    }
    int low = 0;
    int high = 0;
    // 16 and -1 lie just outside the table on either side; -1 is also what dtmf_digit_index
    // answers for a character without a tone.
    EXPECT_FALSE(dtmf_digit_frequencies(16, &low, &high));
    EXPECT_FALSE(dtmf_digit_frequencies(-1, &low, &high));
    ASSERT_TRUE(dtmf_digit_frequencies(dtmf_digit_index('#'), &low, &high));
    EXPECT_EQ(low, 941);
    EXPECT_EQ(high, 1477);
}

// '1', ',' and '2' with 100 ms tones and 50 ms gaps at 8000 Hz: tone, gap,
// a silent slot and its gap, tone, gap.
TEST(DtmfGenerate, OneCommaTwoTakes3600SamplesAt8000) {
    const std::string digits = "1,2";
    std::vector<int16_t> whole = generateAll(digits, 8000, 800, 400);
    ASSERT_EQ(whole.size(), 3600u);
    EXPECT_FALSE(allZero(whole, 0, 800));
    // One silent stretch made of two parts: the gap after '1' (800 to 1200) and the whole slot of
    // ',' (1200 to 2400).
    EXPECT_TRUE(allZero(whole, 800, 2400));
    EXPECT_FALSE(allZero(whole, 2400, 3200));
    EXPECT_TRUE(allZero(whole, 3200, 3600));

    // One sample short of the sequence, so the trailing gap is unfinished and the answer must be
    // false even though the last tone is complete.
    std::vector<int16_t> shortWindow(3599, 0);
    EXPECT_FALSE(
        dtmf_generate(digits.data(), 3, 8000, 800, 400, shortWindow.data(), 3599, 0, 1000));

    // In 15 ms frames: only the frame that ends exactly at 3600 reports the end.
    std::vector<int16_t> frame(120);
    // 30 frames of 120 samples make up the 3600, so frame 29 covers 3480 to 3600.
    for (int k = 0; k < 30; k++) {
        std::fill(frame.begin(), frame.end(), 0);
        const bool done = dtmf_generate(digits.data(), 3, 8000, 800, 400, frame.data(), 120,
                                        static_cast<int64_t>(k) * 120, 1000);
        EXPECT_EQ(done, k == 29) << k;
    }
    // Past the end: done at once, nothing added.
    std::fill(frame.begin(), frame.end(), 0);
    EXPECT_TRUE(dtmf_generate(digits.data(), 3, 8000, 800, 400, frame.data(), 120, 3600, 1000));
    EXPECT_TRUE(allZero(frame, 0, frame.size()));
}

// The sequence split into frames of any size carries the same tones: each
// frame starts its time at offset / rate, so the phase runs on across frame
// boundaries. Compared with the exact tone at each sample's own time; only
// the single-precision time step within one frame drifts (under 2.5 % of the peak).
TEST(DtmfGenerate, FrameBoundariesKeepThePhase) {
    const std::string digits = "159#";
    for (int rate : {8000, 16000, 48000}) {
        const int tone = rate * 150 / 1000;
        const int gap = rate * 50 / 1000;
        const int period = tone + gap;
        // The gaps stay at 0.0 here, so the comparison below also checks that they are silent.
        std::vector<double> exact(digits.size() * period, 0.0);
        for (size_t i = 0; i < digits.size(); i++) {
            int low = 0;
            int high = 0;
            ASSERT_TRUE(dtmf_digit_frequencies(dtmf_digit_index(digits[i]), &low, &high));
            for (int k = 0; k < tone; k++) {
                const double t = static_cast<double>(k) / rate;
                // Sine for the low and cosine for the high frequency, as in the generator; another
                // phase would fail the comparison even with the right frequencies.
                exact[i * period + k] = DTMF_TONE_AMPLITUDE * (std::sin(2 * M_PI * low * t) +
                                                               std::cos(2 * M_PI * high * t));
            }
        }
        // Single samples, an odd size that does not line up with the slots, 20 ms, and a size that
        // at 8000 Hz is longer than a tone of 1200, so that one frame can hold both tone and gap.
        for (int frameSize : {1, 77, rate / 50, 1250}) {
            std::vector<int16_t> framed(exact.size(), 0);
            int64_t position = 0;
            bool done = false;
            while (!done) {
                // The last frame is cut to what is left, so the generator never gets a window
                // beyond the buffer.
                const int n =
                    static_cast<int>(std::min<int64_t>(frameSize, framed.size() - position));
                // Also ends the loop if the generator fails to report the end: n becomes 0 once
                // the buffer is used up.
                ASSERT_GT(n, 0);
                done = dtmf_generate(digits.data(), 4, rate, tone, gap, framed.data() + position, n,
                                     position, 1000);
                position += n;
            }
            EXPECT_EQ(position, static_cast<int64_t>(exact.size()));
            double worst = 0;
            for (size_t k = 0; k < exact.size(); k++) {
                // Keeps the largest deviation, so one bad sample at a frame border is enough to
                // fail.
                worst = std::max(worst, std::fabs(exact[k] - framed[k]));
            }
            EXPECT_LE(worst, 300) << rate << " Hz in frames of " << frameSize;
        }
    }
}

// Each digit carries its two table frequencies and nothing of the other six.
TEST(DtmfGenerate, EachDigitHasItsTwoFrequencies) {
    const std::string digits = "0123456789ABCD*#";
    for (int rate : {8000, 16000, 48000}) {
        for (char d : digits) {
            int low = 0;
            int high = 0;
            ASSERT_TRUE(dtmf_digit_frequencies(dtmf_digit_index(d), &low, &high));
            // 100 ms with no gap, so the power is measured over tone alone and silence does not
            // lower it.
            const int tone = rate / 10;
            std::vector<int16_t> v = generateAll(std::string(1, d), rate, tone, 0);
            const double pLow = goertzelPower(v, low, rate);
            const double pHigh = goertzelPower(v, high, rate);
            // A full-length sine of amplitude A measures A^2 / 4.
            EXPECT_NEAR(std::sqrt(pLow) * 2, DTMF_TONE_AMPLITUDE, 100) << d << " " << rate;
            EXPECT_NEAR(std::sqrt(pHigh) * 2, DTMF_TONE_AMPLITUDE, 100) << d << " " << rate;
            for (int f : kDtmfFrequencies) {
                if (f == low || f == high) continue;
                // Each of the other frequencies must stay below a hundredth of the low tone's
                // power, which is a tenth of its amplitude.
                EXPECT_LT(goertzelPower(v, f, rate), pLow / 100) << d << " " << f << " " << rate;
            }
        }
    }
}

// Modifier 1010 moves both tones of '1' up by 1 %; 1000 leaves 697/1209.
TEST(DtmfGenerate, FrequencyModifierScalesBothTones) {
    // A tone of one second (rate samples) is long enough to tell 697 from 703.97 Hz, which a short
    // one would blur together.
    const int rate = 8000;
    const std::vector<int16_t> nominal = generateAll("1", rate, rate, 0, 1000);
    const std::vector<int16_t> raised = generateAll("1", rate, rate, 0, 1010);
    for (double f : {697.0, 1209.0}) {
        // Checked in both directions: the nominal tone must be strong at f and weak at f * 1.01,
        // and the raised one the other way round.
        EXPECT_GT(goertzelPower(nominal, f, rate), 100 * goertzelPower(nominal, f * 1.01, rate));
        EXPECT_GT(goertzelPower(raised, f * 1.01, rate), 100 * goertzelPower(raised, f, rate));
    }
}

TEST(DtmfGenerate, LowerCaseLettersMatchUpperCase) {
    // Both renderings must agree in every sample, gaps included.
    EXPECT_EQ(generateAll("abcd", 16000, 320, 160), generateAll("ABCD", 16000, 320, 160));
}

// Characters without a tone keep their slot silent, like ','.
TEST(DtmfGenerate, UnknownCharactersAreSilentSlots) {
    const std::vector<int16_t> pause = generateAll("1,2", 8000, 800, 400);
    for (char unknown : {'x', 'E', 'e', ' ', '+', '\0', '\x80'}) {
        // Built from a list of characters and not a C string, so '\0' stays in as the second of
        // three digits.
        const std::string digits = {'1', unknown, '2'};
        EXPECT_EQ(generateAll(digits, 8000, 800, 400), pause) << static_cast<int>(unknown);
    }
}

// The tone is added to what the buffer holds; beyond 16 bits it saturates.
TEST(DtmfGenerate, ToneAddsOnTopAndSaturates) {
    // One second of tone gives the two components time to come close to peaking together, which
    // the lower bound on the peak needs.
    const std::vector<int16_t> alone = generateAll("D", 8000, 8000, 0);
    const int16_t peak = *std::max_element(alone.begin(), alone.end());
    EXPECT_LE(peak, 2 * DTMF_TONE_AMPLITUDE);
    // 95 % of 11600 is 11020, so the peak must lie above 11020 and at most at 11600.
    EXPECT_GT(peak, 2 * DTMF_TONE_AMPLITUDE * 95 / 100);

    const std::vector<int16_t> onTop = generateAll("D", 8000, 8000, 0, 1000, 1000);
    for (size_t k = 0; k < alone.size(); k++) {
        // The tolerance of 1 comes from truncation toward zero: a tone value of -0.5 alone becomes
        // 0, but on top of 1000 it is 999.5 and becomes 999.
        ASSERT_LE(std::abs(onTop[k] - (alone[k] + 1000)), 1) << k;
    }
    const struct {
        // 30000 plus a peak above 11020 passes 32767, and the negative fill does the same at the
        // other end. The last two rows start at the limit itself, where the tone can move samples
        // only inward.
        int16_t fill;
        int16_t limit;
    } loud[] = {{30000, 32767}, {-30000, -32768}, {32767, 32767}, {-32768, -32768}};
    for (const auto& c : loud) {
        const std::vector<int16_t> v = generateAll("D", 8000, 8000, 0, 1000, c.fill);
        for (size_t k = 0; k < v.size(); k++) {
            // The sum is formed in int, so it can pass the 16-bit range before it is clamped.
            const int expected = std::clamp(c.fill + alone[k], -32768, 32767);
            ASSERT_LE(std::abs(v[k] - expected), 1) << c.fill << " at " << k;
        }
        // The limit must really occur in the output; otherwise the loop above could pass without
        // saturation ever being reached.
        EXPECT_NE(std::find(v.begin(), v.end(), c.limit), v.end()) << c.fill;
    }
}

// Requests that describe nothing playable are finished at once and write
// nothing.
TEST(DtmfGenerate, UnplayableRequestsAddNothing) {
    const char* digits = "123";
    // Each row spoils one argument of a playable request, except the last two, which are well
    // formed but start at or after the end: 3 slots of 1200 end at 3600.
    const struct {
        const char* name;
        const char* digits;
        int count;
        int rate;
        int tone;
        int gap;
        int samples;
        int64_t position;
    } cases[] = {
        {"no digits", digits, 0, 8000, 800, 400, 160, 0},
        {"negative count", digits, -3, 8000, 800, 400, 160, 0},
        {"null digits", nullptr, 3, 8000, 800, 400, 160, 0},
        {"zero slot", digits, 3, 8000, 0, 0, 160, 0},
        {"negative tone", digits, 3, 8000, -800, 400, 160, 0},
        {"negative gap", digits, 3, 8000, 800, -400, 160, 0},
        {"zero rate", digits, 3, 0, 800, 400, 160, 0},
        {"negative position", digits, 3, 8000, 800, 400, 160, -5},
        {"negative samples", digits, 3, 8000, 800, 400, -160, 0},
        {"past the end", digits, 3, 8000, 800, 400, 160, 3600},
        {"far past the end", digits, 3, 8000, 800, 400, 160, INT64_C(1) << 40},
    };
    for (const auto& c : cases) {
        // Filled with 7 rather than 0, so that overwriting with silence would be noticed as well
        // as added tone.
        std::vector<int16_t> buffer(160, 7);
        EXPECT_TRUE(dtmf_generate(c.digits, c.count, c.rate, c.tone, c.gap, buffer.data(),
                                  c.samples, c.position, 1000))
            << c.name;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 7), 160) << c.name;
    }
    // A null buffer is turned down when there are samples to fill, but is acceptable for an empty
    // window.
    EXPECT_TRUE(dtmf_generate(digits, 3, 8000, 800, 400, nullptr, 160, 0, 1000));
    // An empty window in the middle of a sequence is not its end.
    EXPECT_FALSE(dtmf_generate(digits, 3, 8000, 800, 400, nullptr, 0, 100, 1000));
}

// A tone with no gap runs straight into the next digit.
TEST(DtmfGenerate, ZeroGapJoinsTones) {
    // Two tones of 400 samples back to back, so sample 400 already belongs to '2'.
    const std::vector<int16_t> v = generateAll("12", 8000, 400, 0);
    const std::vector<int16_t> first(v.begin(), v.begin() + 400);
    const std::vector<int16_t> second(v.begin() + 400, v.end());
    // '1' and '2' share the low tone of 697 Hz, so only the high one, 1209 against 1336, tells the
    // halves apart.
    EXPECT_GT(goertzelPower(first, 1209, 8000), 100 * goertzelPower(first, 1336, 8000));
    EXPECT_GT(goertzelPower(second, 1336, 8000), 100 * goertzelPower(second, 1209, 8000));
}

}  // namespace
