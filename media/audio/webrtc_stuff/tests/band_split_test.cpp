/*
 * Feeds generated 32 kHz sine tones through the band splitter and measures what comes out. One
 * test looks at the two half-rate bands after analysis alone, another joins them again block by
 * block with separate analysis and synthesis states, and the last passes null states. A state is
 * reset before its first use.
 */
#include "media/audio/webrtc_stuff/band_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int16_t> tone(double hz, int count, double amplitude) {
    std::vector<int16_t> s(count);
    for (int i = 0; i < count; i++)
        s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / 32000.0));
    return s;
}

double rms(const int16_t* s, int count) {
    double sum = 0;
    for (int i = 0; i < count; i++) sum += double(s[i]) * s[i];
    return std::sqrt(sum / count);
}

}  // namespace

TEST(BandSplit, ToneLandsInItsBand) {
    struct Case {
        double hz;
        bool low;
    } cases[] = {{300, true}, {1000, true}, {5000, true}, {11000, false}, {14000, false}};
    for (const Case& c : cases) {
        std::vector<int16_t> in = tone(c.hz, 3200, 10000);
        std::vector<int16_t> low(1600), high(1600);
        band_split_state state;
        band_split_reset(&state);
        // The count is per band: 1600 low and 1600 high samples come from 3200 input samples.
        band_split_analysis(&state, in.data(), low.data(), high.data(), 1600);
        // Leaves out the first 400 band samples, 25 ms at 16 kHz, so the filters' start-up does
        // not count.
        double inside = rms((c.low ? low : high).data() + 400, 1200);
        double outside = rms((c.low ? high : low).data() + 400, 1200);
        // A sine of amplitude 10000 has an RMS of about 7071, so its own band must keep more than
        // about 5657.
        EXPECT_GT(inside, 10000 / std::sqrt(2.0) * 0.8) << c.hz;
        EXPECT_LT(outside, inside / 30) << c.hz;
    }
}

TEST(BandSplit, JoinKeepsMagnitudeWithoutAliases) {
    for (double hz : {440.0, 3000.0, 9000.0}) {
        std::vector<int16_t> in = tone(hz, 3200, 12000);
        std::vector<int16_t> low(160), high(160), out(3200);
        band_split_state analysis, synthesis;
        band_split_reset(&analysis);
        band_split_reset(&synthesis);
        for (int b = 0; b < 10; b++) {
            band_split_analysis(&analysis, in.data() + 320 * b, low.data(), high.data(), 160);
            band_split_synthesis(&synthesis, low.data(), high.data(), out.data() + 320 * b, 160);
        }
        double ratio = rms(out.data() + 640, 2400) / rms(in.data() + 640, 2400);
        EXPECT_NEAR(ratio, 1.0, 0.05) << hz;
        // The output is the same tone, phase-shifted: its energy sits at
        // the input frequency, with no alias of the other band.
        double c = 0, q = 0, energy = 0;
        for (int i = 640; i < 3200; i++) {
            c += out[i] * std::cos(2 * M_PI * hz * i / 32000.0);
            q += out[i] * std::sin(2 * M_PI * hz * i / 32000.0);
            energy += double(out[i]) * out[i];
        }
        // For a pure tone of amplitude A over N samples, c * c + q * q is close to (A * N / 2)
        // squared, so this comes to A * A * N / 2, which equals energy at whatever phase.
        double atTone = 2 * (c * c + q * q) / 2560;
        EXPECT_GT(atTone / energy, 0.98) << hz;
    }
}

TEST(BandSplit, NullArgumentsDoNothing) {
    int16_t block[4] = {1, 2, 3, 4};
    band_split_reset(nullptr);
    band_split_analysis(nullptr, block, block, block, 2);
    band_split_synthesis(nullptr, block, block, block, 2);
    EXPECT_EQ(block[3], 4);
}
