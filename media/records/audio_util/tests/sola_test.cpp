/*
 * Checks the overlap-add routines on synthetic arrays: how many samples they return, which input
 * samples land where, and that a tone keeps its phase across the join.
 */
#include "media/records/audio_util/sola.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int16_t> tone(int n, double period) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / period));
    return v;
}

TEST(Sola, RemovalKeepsEvenCountsAndCutsShortInput) {
    // An odd r removes one sample less, as in 400 - 161 giving 240, but where n is below 2 * r the
    // cut is exact: 320 is below 322, so 159 remain.
    const struct {
        int n, r, out;
    } rows[] = {{320, 160, 160}, {400, 161, 240}, {320, 161, 159},
                {320, 15, 306},  {100, 60, 40},   {100, 1, 100}};
    for (const auto& r : rows) {
        std::vector<int16_t> src = tone(r.n, 37.0), dst(r.n + 1);
        EXPECT_EQ(sola_remove_samples(src.data(), dst.data(), r.n, r.r), r.out)
            << r.n << " - " << r.r;
    }
}

TEST(Sola, SilenceSplicesAtTheStart) {
    std::vector<int16_t> src(320, 0), dst(320, 7);
    // The mark on the last input sample shows that the tail is carried through to the last output
    // sample.
    src[319] = 99;
    ASSERT_EQ(sola_remove_samples(src.data(), dst.data(), 320, 160), 160);
    // d = 0: 80 crossfaded samples, then src[240..320).
    EXPECT_EQ(dst[159], 99);
    std::vector<int16_t> grown(480);
    ASSERT_EQ(sola_insert_samples(src.data(), grown.data(), 320, 160), 480);
    EXPECT_EQ(grown[479], 99);
}

TEST(Sola, ShortStretchRepeatsTheBeginning) {
    std::vector<int16_t> src = tone(100, 11.0), dst(160);
    ASSERT_EQ(sola_insert_samples(src.data(), dst.data(), 100, 60), 160);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(dst[100 + i], src[i]);
}

TEST(Sola, PeriodicSignalKeepsItsShapeAfterRemoval) {
    // Removing whole periods of a tone leaves a tone: the crossfade joins
    // samples that match.
    std::vector<int16_t> src = tone(640, 40.0), dst(641);
    int n = sola_remove_samples(src.data(), dst.data(), 640, 160);
    ASSERT_EQ(n, 480);
    // 160 is four periods of 40, so the output must still follow src[i % 40]; the tolerance is
    // 0.5% of the 8000 peak.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(dst[i], src[i % 40], 40) << i;
}

TEST(Sola, SamplesForMs) {
    EXPECT_EQ(sola_samples_for_ms(10, 48000), 480);
    EXPECT_EQ(sola_samples_for_ms(10, 44100), 441);
    // 3 * 11025 / 1000 is 33.075; the fraction is dropped.
    EXPECT_EQ(sola_samples_for_ms(3, 11025), 33);
}

}  // namespace
