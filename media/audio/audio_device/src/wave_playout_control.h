// The playout control of the wave device: the adaptive threshold the output
// is filled up to, the delay read from the driver's counters (early wraps,
// a sound-card clock that falls behind, header counting), and the clock
// drift between the two directions. Plain values, no clock and no driver:
// the device feeds them; all counter arithmetic is unsigned 32-bit.
// Owner: the wave device, under its lock.
#pragma once

#include <cstdint>

namespace webrtc {
inline namespace vn {

// 48 sample frames make 1 ms; counters above 2^31 are treated as having used
// all 32 bits.
constexpr uint32_t kWaveFramesPerMs = 48;
constexpr uint32_t kWaveTwo31 = 0x80000000u;

struct WavePlayoutControl {
    uint16_t dTCheckPlayBufDelay = 10;
    uint16_t playBufDelay = 80;
    uint16_t playBufDelayFixed = 80;
    uint16_t minPlayBufDelay = 25;
    uint16_t maxMinPlayBufDelay = 65;
    uint32_t erZeroCounter = 0;
    uint32_t intro = 1;
    uint32_t waitCounter = 1700;
    int32_t useHeader = 0;
    bool adaptive = true;

    // Back to the values of a freshly opened output (the buffer type and the
    // fixed size stay).
    void reset();
    // One look at the output holding ms of audio: adapts the threshold and
    // answers whether a 10 ms block is due.
    bool blockDue(uint32_t ms);
};

struct WavePlayoutDelay {
    uint32_t writtenSamplesOld = 0;
    uint32_t playedSamplesOld = 0;
    uint32_t msecleftWarnings = 0;
    int32_t driftMean = 0;
    int32_t driftPrev = 0;
    int32_t driftPenalty = 0;
    int32_t driftPrevTime = 0;
    int32_t driftPrevPlayed = 0;

    void reset();
    // The ms of audio queued given the frames written (lowered when the
    // card's counter wrapped early), the position played, the clock (ms) and
    // the ms the queued headers hold. warning is set when the drift watch
    // switched control to header counting.
    uint32_t delay(uint32_t& written, uint32_t played, uint32_t now, uint32_t msHeader,
                   WavePlayoutControl& control, bool& warning);
};

// The played advance minus the recorded advance since the last call, each
// counter allowed to wrap at a power of two not below its old value.
int32_t waveClockDrift(uint32_t played, uint32_t recorded, uint32_t& playedOld,
                       uint32_t& recordedOld);

// The largest i in 15..30 with value > 2^i, or 0 when none.
uint32_t waveTopBit(uint32_t value);

}  // namespace vn
}  // namespace webrtc
