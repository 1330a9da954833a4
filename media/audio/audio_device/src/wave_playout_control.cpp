/*
 * Decides when a wave output needs another block and estimates how much audio it still holds.
 * WavePlayoutDelay::delay turns the written and played frame counters into queued ms, the quantity
 * blockDue compares with its threshold. The two share a WavePlayoutControl: when the card's clock
 * falls behind, delay raises useHeader and minPlayBufDelay there, and blockDue then keeps a higher
 * threshold. waveClockDrift stands apart and keeps its state in the two old counters its caller
 * passes.
 */
#include "media/audio/audio_device/src/wave_playout_control.h"

#include "media/audio/audio_device/trace.h"

namespace webrtc {
inline namespace vn {

namespace {

constexpr uint16_t kMaxPlayBufDelay = 150;

// A format with a single placeholder may leave b out, since printf-style formatting ignores
// surplus arguments.
void utility(TraceLevel level, const char* format, uint32_t a, uint32_t b = 0) {
    Trace::Add(level, kTraceUtility, -1, format, a, b);
}

}  // namespace

void WavePlayoutControl::reset() {
    dTCheckPlayBufDelay = 10;
    playBufDelay = 80;
    minPlayBufDelay = 25;
    maxMinPlayBufDelay = 65;
    erZeroCounter = 0;
    intro = 1;
    // Starts near the limit of 2000, so an undisturbed output gets its first threshold decrease on
    // the 301st call of blockDue.
    waitCounter = 1700;
    useHeader = 0;
}

bool WavePlayoutControl::blockDue(uint32_t ms) {
    // Counts calls, not ms; the limits of 30 and 2000 below are therefore numbers of calls.
    ++waitCounter;
    const uint32_t threshold = adaptive ? playBufDelay : playBufDelayFixed;
    bool due = false;
    // With a threshold of 80, a block is due up to 88 ms; 89 changes nothing, and from 90 the
    // check interval drops to 2.
    if (ms < threshold + 9) {
        due = true;
        dTCheckPlayBufDelay = 5;
        if (ms == 0) {
            Trace::Add(kTraceInfo, kTraceUtility, -1,
                       "playout buffer is empty => we must adapt...");
            if (waitCounter > 30) {
                // Empty outputs raise the threshold in three growing steps. Setting waitCounter to
                // 50 lets the next empty call take the next step at once, while the third step
                // sets 0 and so forces a pause of 30 calls. From the defaults playBufDelay goes
                // 80, 95, 110, 140.
                const uint32_t n = erZeroCounter++;
                if (n == 0) {
                    minPlayBufDelay += 10;
                    playBufDelay += 15;
                    waitCounter = 50;
                    utility(kTraceDebug,
                            "New playout states (er=0, erZero=1): minPlayBufDelay=%u, "
                            "playBufDelay=%u",
                            minPlayBufDelay, playBufDelay);
                } else if (n == 1) {
                    playBufDelay += 15;
                    minPlayBufDelay += 20;
                    waitCounter = 50;
                    utility(kTraceDebug,
                            "New playout states (er=0,erZero=2): minPlayBufDelay=%u, "
                            "playBufDelay=%u",
                            minPlayBufDelay, playBufDelay);
                } else {
                    playBufDelay += 30;
                    minPlayBufDelay += 25;
                    erZeroCounter = 0;
                    waitCounter = 0;
                    utility(kTraceDebug,
                            "New playout states (er=0, erZero=3): minPlayBufDelay=%u, "
                            "playBufDelay=%u",
                            minPlayBufDelay, playBufDelay);
                }
            }
        } else if (ms >= minPlayBufDelay) {
            // Enough audio ends the run of empty outputs. The longer interval returns only near
            // the threshold: at 80, from 71 to 88 ms.
            erZeroCounter = 0;
            if (ms + 9 >= threshold) {
                dTCheckPlayBufDelay = 10;
            }
        } else if (waitCounter > 30) {
            playBufDelay += 10;
            // During the intro waitCounter keeps running, so each further call below the minimum
            // raises the threshold again; afterwards a raise starts a new wait.
            if (intro == 0) {
                waitCounter = 0;
            }
            utility(kTraceDebug, "Playout threshold is increased: playBufDelay=%u", playBufDelay);
        }
    } else if (ms > threshold + 9) {
        erZeroCounter = 0;
        dTCheckPlayBufDelay = 2;
        utility(kTraceDebug, "Need to check playout buffer more often (dT=%u, remTimeMS=%u)", 2,
                ms);
    }
    // The first decrease ends the intro. Restarting at 1990 makes the following ones come every 11
    // calls, 1 ms each, as long as nothing else resets the counter.
    if (waitCounter > 2000) {
        intro = 0;
        --playBufDelay;
        waitCounter = 1990;
        utility(kTraceDebug, "Playout threshold is decreased: playBufDelay=%u", playBufDelay);
    }
    // The order matters: the floor comes first and the cap last, so 150 wins over a larger
    // minimum. The minimum itself is limited after that, so playBufDelay may already have been
    // lifted to its unlimited value.
    if (playBufDelay < minPlayBufDelay) {
        playBufDelay = minPlayBufDelay;
        utility(kTraceDebug, "Playout threshold is limited to %u", playBufDelay);
    }
    if (playBufDelay > kMaxPlayBufDelay) {
        playBufDelay = kMaxPlayBufDelay;
        utility(kTraceDebug, "Playout threshold is limited to %d", kMaxPlayBufDelay);
    }
    // Skipped once header counting is on, because delay() then sets minimums of 80 or 100 on
    // purpose, above this limit.
    if (useHeader == 0 && minPlayBufDelay > maxMinPlayBufDelay) {
        minPlayBufDelay = maxMinPlayBufDelay;
        utility(kTraceDebug, "Minimum playout threshold is limited to %d", maxMinPlayBufDelay);
    }
    return due;
}

uint32_t waveTopBit(uint32_t value) {
    // The test is strict: 65536 gives 15 and 65537 gives 16. Ending at 15 also keeps the unsigned
    // index from running below zero.
    for (uint32_t i = 30; i >= 15; --i) {
        if (value > (1u << i)) {
            return i;
        }
    }
    return 0;
}

void WavePlayoutDelay::reset() {
    *this = WavePlayoutDelay{};
}

uint32_t WavePlayoutDelay::delay(uint32_t& written, uint32_t played, uint32_t now,
                                 uint32_t msHeader, WavePlayoutControl& control, bool& warning) {
    // Unsigned subtraction stays right when both counters pass 2^32.
    uint32_t ms = (written - played) / kWaveFramesPerMs;
    // A real step back of more than 64000 frames counts as a wrap. The second test is needed
    // because the first also holds, through unsigned underflow, when played has moved forward.
    if (playedSamplesOld - played > 64000u && playedSamplesOld > played) {
        const uint32_t i = playedSamplesOld <= kWaveTwo31 ? waveTopBit(playedSamplesOld) : 0;
        if (i != 0) {
            utility(kTraceDebug, "msecleft() => wrap around occured: %d bits used by sound card)",
                    i + 1);
            // Moves the caller's count back by the card's counter range, so later calls stay
            // aligned. With an old position of 134217000, i is 26 and 2^27 is taken off.
            written -= 1u << (i + 1);
            ms = (written - played) / kWaveFramesPerMs;
        }
    } else if (writtenSamplesOld > kWaveTwo31 && written < 96000) {
        utility(kTraceDebug, "  msecleft() (wrap around occured after having used all 32 bits)", 0);
    } else if (writtenSamplesOld <= kWaveTwo31 && written < 96000 && played > kWaveTwo31) {
        utility(kTraceDebug, "  msecleft() (wrap around occured: correction of output is done)", 0);
    }
    writtenSamplesOld = written;
    playedSamplesOld = played;

    const auto t = static_cast<int32_t>(now);
    // A nearly empty output or a gap of over 40 ms between calls makes the drift unreliable, so
    // this call and the next 99 add nothing to driftMean.
    if (ms < 20 || t - driftPrevTime > 40) {
        driftPenalty = 100;
    }
    if (played != 0) {
        const int32_t y = static_cast<int32_t>(played / kWaveFramesPerMs) - t;
        // A driftPrev of 0 stands for no earlier reading.
        if (driftPrev != 0 && driftPenalty == 0) {
            // A decaying sum of the card's gain on the clock: from 0, losing 1 ms in each of two
            // calls gives -10, then -19.
            driftMean = static_cast<int32_t>(static_cast<int64_t>(driftMean) * 990 / 1000 +
                                             10 * (static_cast<int64_t>(y) - driftPrev));
        }
        driftPrev = y;
    }
    if (driftPenalty > 0) {
        --driftPenalty;
    }
    // The sum restarts at 0, so a further step needs fresh evidence. useHeader counts these steps
    // and is not lowered here; only the first two raise the minimum.
    if (driftMean < -200) {
        driftMean = 0;
        ++control.useHeader;
        if (control.useHeader == 1) {
            control.minPlayBufDelay = 80;
            Trace::Add(kTraceInfo, kTraceUtility, -1,
                       "Modification #1: _useHeader = %d, _minPlayBufDelay = %d", control.useHeader,
                       control.minPlayBufDelay);
        } else if (control.useHeader == 2) {
            control.minPlayBufDelay = 100;
            Trace::Add(kTraceInfo, kTraceUtility, -1,
                       "Modification #2: _useHeader = %d, _minPlayBufDelay = %d", control.useHeader,
                       control.minPlayBufDelay);
        } else {
            Trace::Add(kTraceWarning, kTraceUtility, -1, "further actions are required!");
        }
        // Set but never cleared here, so the caller has to start with false.
        warning = true;
        Trace::Add(kTraceWarning, kTraceUtility, -1,
                   "kPlayoutWarning message posted: switching to alternative playout delay method");
    }
    driftPrevTime = t;
    driftPrevPlayed = static_cast<int32_t>(played);

    if (ms + 50 < msHeader) {
        // This counter also serves the warning further down, so the two affect each other's
        // spacing.
        if (msecleftWarnings++ % 20 == 0) {
            Trace::Add(kTraceWarning, kTraceUtility, -1,
                       "writtenSamples=%i, playedSamples=%i, msecInPlayoutBuffer=%i, ms_Header=%i",
                       static_cast<int>(written), static_cast<int>(played), static_cast<int>(ms),
                       static_cast<int>(msHeader));
        }
    }
    if (control.useHeader > 0) {
        return msHeader;
    }
    if (msHeader >= ms) {
        return ms;
    }
    if (msecleftWarnings++ % 100 == 0) {
        Trace::Add(kTraceWarning, kTraceUtility, -1,
                   "_no_of_msecleft_warnings=%i, msecInPlayoutBuffer=%i ms_Header=%i "
                   "(minBuffer=%i buffersize=%i writtenSamples=%i playedSamples=%i)",
                   static_cast<int>(msecleftWarnings), static_cast<int>(ms),
                   static_cast<int>(msHeader), control.minPlayBufDelay, control.playBufDelay,
                   static_cast<int>(written), static_cast<int>(played));
    }
    // The headers hold less than the counters claim, so their figure less 6 ms is used: 40 gives
    // 34, and 6 or less gives 0 instead of underflowing.
    return msHeader > 6 ? msHeader - 6 : 0;
}

namespace {

// Takes a smaller new value as a wrap at the next power of two: from 65000 to 500 the wrap is
// 65536 and the advance 1036. Old values above 2^31 use plain subtraction, which also guarantees
// that the doubling loop ends.
uint32_t advance(uint32_t now, uint32_t old) {
    if (now >= old || old > kWaveTwo31) {
        return now - old;
    }
    uint32_t wrap = 1;
    while (wrap < old) {
        wrap <<= 1;
    }
    return now + wrap - old;
}

}  // namespace

int32_t waveClockDrift(uint32_t played, uint32_t recorded, uint32_t& playedOld,
                       uint32_t& recordedOld) {
    const uint32_t p = advance(played, playedOld);
    const uint32_t r = advance(recorded, recordedOld);
    playedOld = played;
    recordedOld = recorded;
    // Positive when playout advanced further than recording: 480 against 470 frames gives 10.
    return static_cast<int32_t>(p - r);
}

}  // namespace vn
}  // namespace webrtc
