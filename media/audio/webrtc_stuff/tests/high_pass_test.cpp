/*
 * Checks the high-pass filter's accepted rates, its behaviour after a refused rate, and its
 * response to constant input and to sine tones. A state goes through webrtc_high_pass_init before
 * samples are filtered in place.
 */
#include "media/audio/webrtc_stuff/high_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/audio/webrtc_stuff/audio_io_error.h"

TEST(HighPass, AcceptsOnlyTheTwoBandRates) {
    struct Case {
        int rate;
        int expected;
    } cases[] = {{8000, AUDIO_IO_OK},
                 {16000, AUDIO_IO_OK},
                 {32000, AUDIO_IO_E_INVALID},
                 {0, AUDIO_IO_E_INVALID},
                 {-16000, AUDIO_IO_E_INVALID}};
    for (const Case& c : cases) {
        webrtc_high_pass state;
        EXPECT_EQ(webrtc_high_pass_init(&state, c.rate), c.expected) << c.rate;
    }
    // The rate is a valid one here, so only the null state can cause the refusal.
    EXPECT_EQ(webrtc_high_pass_init(nullptr, 16000), AUDIO_IO_E_INVALID);
}

TEST(HighPass, RefusedRateLeavesSamplesUntouched) {
    webrtc_high_pass state;
    // The state is uninitialized before this call, so init has to leave it in a defined
    // pass-through condition even when it refuses the rate.
    ASSERT_NE(webrtc_high_pass_init(&state, 44100), AUDIO_IO_OK);
    std::vector<int16_t> block(160, 1234);
    webrtc_high_pass_process(&state, block.data(), 160);
    EXPECT_EQ(block, std::vector<int16_t>(160, 1234));
    webrtc_high_pass_process(nullptr, block.data(), 160);
}

TEST(HighPass, ConstantInputDecaysToZero) {
    for (int rate : {8000, 16000}) {
        // The two extremes of int16_t show whether the filter's arithmetic overflows or wraps at
        // full scale.
        for (int16_t level : {int16_t(10000), int16_t(-32768), int16_t(32767)}) {
            webrtc_high_pass state;
            ASSERT_EQ(webrtc_high_pass_init(&state, rate), AUDIO_IO_OK);
            std::vector<int16_t> block(160);
            int first = 0;
            for (int b = 0; b < 200; b++) {
                std::fill(block.begin(), block.end(), level);
                webrtc_high_pass_process(&state, block.data(), 160);
                if (b == 0) first = std::abs(block[0]);
            }
            // The first sample must still show the step, more than 2500 for a level of 10000;
            // otherwise a filter that outputs only zeros would pass.
            EXPECT_GT(first, std::abs(level) / 4) << rate << " " << level;
            // After 200 blocks, 32000 samples, a rounding residue of 1 is allowed.
            for (int16_t s : block) ASSERT_LE(std::abs(s), 1) << rate << " " << level;
        }
    }
}

TEST(HighPass, PassesSpeechBandAndStopsRumble) {
    auto gainAt = [](double hz) {
        webrtc_high_pass state;
        EXPECT_EQ(0, webrtc_high_pass_init(&state, 16000));
        std::vector<int16_t> block(16000);
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * i / 16000.0));
        webrtc_high_pass_process(&state, block.data(), static_cast<int>(block.size()));
        double peak = 0;
        // Only the second half second is measured, once the start-up transient has had 8000
        // samples to fade.
        for (size_t i = 8000; i < block.size(); i++) peak = std::max(peak, std::fabs(block[i]));
        return peak / 10000.0;
    };
    EXPECT_GT(gainAt(1000), 0.9);
    EXPECT_LT(gainAt(1000), 1.1);
    EXPECT_LT(gainAt(20), 0.3);
}
