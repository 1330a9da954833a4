// The wave device's playout control and delay estimation as plain values.
#include <gtest/gtest.h>

#include "media/audio/audio_device/src/wave_playout_control.h"

namespace {

using webrtc::WavePlayoutControl;
using webrtc::WavePlayoutDelay;

// The steps build on the reset values of 80 and 25. In the third, 55 + 25 would be 80, which the
// cap cuts to 65.
TEST(WavePlayoutControl, EmptyBufferRaisesThresholdsInThreeSteps) {
    WavePlayoutControl c;
    c.reset();
    struct Step {
        uint16_t threshold, minimum;
    };
    // +15/+10, +15/+20, +30/+25 (the last minimum capped at 65).
    const Step steps[] = {{95, 35}, {110, 55}, {140, 65}};
    for (const Step& s : steps) {
        EXPECT_TRUE(c.blockDue(0));
        EXPECT_EQ(c.playBufDelay, s.threshold);
        EXPECT_EQ(c.minPlayBufDelay, s.minimum);
    }
    EXPECT_EQ(c.erZeroCounter, 0u);
    EXPECT_EQ(c.waitCounter, 0u);
}

TEST(WavePlayoutControl, ThresholdDecaysFromCall301ThenEvery11Calls) {
    WavePlayoutControl c;
    c.reset();
    for (int call = 1; call <= 300; ++call) {
        // 100 ms lies above the limit of 80 + 9, so no block is due and only the decay is at work.
        EXPECT_FALSE(c.blockDue(100));
    }
    EXPECT_EQ(c.playBufDelay, 80);
    c.blockDue(100);
    EXPECT_EQ(c.playBufDelay, 79);
    for (int call = 0; call < 11; ++call) {
        c.blockDue(100);
    }
    EXPECT_EQ(c.playBufDelay, 78);
    // 1100 calls allow up to 100 steps down, more than the 53 from 78 to the minimum of 25, so the
    // floor must hold.
    for (int call = 0; call < 11 * 100; ++call) {
        c.blockDue(100);
    }
    EXPECT_EQ(c.playBufDelay, c.minPlayBufDelay);
}

TEST(WavePlayoutControl, BlockDueBelowThresholdPlusNine) {
    WavePlayoutControl c;
    c.reset();
    EXPECT_TRUE(c.blockDue(88));
    EXPECT_FALSE(c.blockDue(89));
    EXPECT_FALSE(c.blockDue(90));
    EXPECT_EQ(c.dTCheckPlayBufDelay, 2);
}

TEST(WavePlayoutDelay, TwentyFourBitCounterWrapKeepsDelayContinuous) {
    WavePlayoutControl c;
    WavePlayoutDelay d;
    bool warning = false;
    const uint32_t before = (1u << 24) - 1000;
    // 4800 frames at 48 per millisecond are 100 ms.
    uint32_t written = before + 4800;
    EXPECT_EQ(d.delay(written, before, 1000, 100, c, warning), 100u);
    // The played counter has wrapped to 3800 while written has not: 8600 - 3800 is again 4800
    // frames. The call also takes 2^24 off written, which it changes in place.
    written = (1u << 24) + 8600;
    EXPECT_EQ(d.delay(written, 3800, 1010, 100, c, warning), 100u);
    EXPECT_EQ(written, 8600u);
    EXPECT_FALSE(warning);
}

TEST(WavePlayoutDelay, SlowCardClockSwitchesToHeaderCounting) {
    struct Case {
        uint32_t framesPer10Ms;
        bool warns;
    };
    // 480 frames in 10 ms is the nominal 48 kHz; 360 is a card running at three quarters of that.
    const Case cases[] = {{480, false}, {360, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.framesPer10Ms);
        WavePlayoutControl c;
        c.reset();
        WavePlayoutDelay d;
        bool warning = false;
        uint32_t played = 48000;
        uint32_t ms = 0;
        for (uint32_t t = 1000; t < 6000 && !warning; t += 10, played += k.framesPer10Ms) {
            // Keeps 60 ms queued, while the header count passed below says 70, so the result tells
            // which source was used.
            uint32_t written = played + 48 * 60;
            ms = d.delay(written, played, t, 70, c, warning);
        }
        EXPECT_EQ(warning, k.warns);
        EXPECT_EQ(c.useHeader, k.warns ? 1 : 0);
        EXPECT_EQ(c.minPlayBufDelay, k.warns ? 80 : 25);
        EXPECT_EQ(ms, k.warns ? 70u : 60u);
    }
}

TEST(WaveClockDrift, CountersWrapAtTheirOwnWidth) {
    uint32_t playedOld = 1000;
    uint32_t recordedOld = 65000;
    // The recorded counter wraps at 16 bits: 65536 - 65000 + 464 = 1000 frames, against 480
    // played.
    EXPECT_EQ(webrtc::waveClockDrift(1480, 464, playedOld, recordedOld), 480 - 1000);
    EXPECT_EQ(playedOld, 1480u);
    EXPECT_EQ(recordedOld, 464u);
}

// This is not the plain highest set bit at either end: 1000, whose top bit is 9, gives 0, and
// 0xffffffff, whose top bit is 31, gives 30.
TEST(WaveTopBit, LargestPowerBelowTheValue) {
    EXPECT_EQ(webrtc::waveTopBit((1u << 24) - 1000), 23u);
    EXPECT_EQ(webrtc::waveTopBit(1000), 0u);
    EXPECT_EQ(webrtc::waveTopBit(0xffffffffu), 30u);
}

}  // namespace
