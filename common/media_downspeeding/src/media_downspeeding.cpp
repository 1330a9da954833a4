/*
 * Turns a receiver's loss and delay reports into a target bitrate and packet size for the sender.
 * update gathers reports until an interval closes, then takes its loss and average round-trip time
 * through followRoundTrip, stepStates, moveRoof and clampBitrate, in that order. The state machine
 * picks a bitrate from the loss, while the roof holds it down on delay. initialise has to run
 * before the first update, as it sets the limits, step size and marker the stages rely on. The
 * record has no lock; the process-wide trace file does.
 */
#include "common/media_downspeeding/media_downspeeding.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/text_utils/vn_printf.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

VnStdMutex g_traceLock;
FILE* g_traceFile VN_GUARDED_BY(g_traceLock) = nullptr;

// Loss bounds in percent, each inclusive: 1.2 still counts as low, 4.0 is already high and 10.0 is
// extreme.
constexpr float kLowLoss = 1.2f;
constexpr float kHighLoss = 4.0f;
constexpr float kExtremeLoss = 10.0f;
constexpr uint32_t kMinPacketGrowth = 40;
constexpr uint32_t kMinIntervalMs = 2900;
constexpr int32_t kLossyPacketSize = 1200;

}  // namespace

void downspeed_trace(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Formatting goes to a local buffer before the lock is taken; text beyond 1023 characters is
    // cut off.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    VnStdLock lock(g_traceLock);
    if (!g_traceFile) g_traceFile = config_file_open_trace_file("downspeed_trace.txt");
    if (!g_traceFile) return;
    std::printf("downspeed_trace: %s", line);
    std::fputs(line, g_traceFile);
    std::fflush(g_traceFile);
}

const char* MediaDownspeeding::stateName(int32_t s) {
    switch (s) {
        case MediaDownSpeedInit:
            return "MediaDownSpeedInit";
        case MediaDownSpeedInitSkipFirst:
            return "MediaDownSpeedInitSkipFirst";
        case MediaDownSpeedBandwidthEstimation:
            return "MediaDownSpeedBandwidthEstimation";
        case MediaDownSpeedTakeABreak:
            return "MediaDownSpeedTakeABreak";
        case MediaDownSpeedExtremeLoss:
            return "MediaDownSpeedExtremeLoss";
        case MediaDownSpeedRunning:
            return "MediaDownSpeedRunning";
        default:
            return "Unknown";
    }
}

void MediaDownspeeding::reset() {
    state = MediaDownSpeedInit;
    initialBitrate = 0;
    bitrate = 0;
}

void MediaDownspeeding::initialise(uint32_t initial, int32_t size) {
    downspeed_trace("downspeeding : ========================================================\n");
    downspeed_trace("downspeeding : Initialize with initial bitrate %d\n", int(initial));
    if (initial < 32000) {
        std::printf("MediaDownspeeding: initial bitrate strange %d?\n", int(initial));
        initial = 32000;
    }
    packetSize = packetSizeRecommendation = size;
    // The initial bitrate is also the ceiling: nothing below raises maximum, so adaptation can
    // return to this value but not pass it.
    initialBitrate = maximum = bitrate = roof = initial;
    // Taking the smaller value keeps floor at or below maximum: 32000 gives 32000, 1000000 gives
    // 48000.
    floor = initial < 48000 ? initial : 48000;
    state = MediaDownSpeedInit;
    adaptSpeed = 64;
    twiddleTarget = 10;
    lowLossRun = 10;
    twiddleCount = 0;
    directionUp = justDownspeeded = 0;
    // Zero makes the next update take its counters as a fresh baseline, so lastHighestSequence and
    // lastCumulativeLost need no reset here.
    updateCount = 0;
    intervalTime = 0;
    rttSamples = 0;
    rttSum = 0;
    rttLowShortTerm = rttLowLongTerm = 0;
    lastLowLossBitrate = 0;
    extremeRun = runningRun = 0;
    clips = 0;
    marker = MARKER_VAL;
}

int MediaDownspeeding::describe(char* buffer, size_t size) const {
    return vn_snprintf(buffer, size, "st %u m/m %u/%u RTT st/lt/roof %u %u %u br %u",
                       unsigned(state), floor, maximum, unsigned(rttLowShortTerm),
                       unsigned(rttLowLongTerm), roof, bitrate);
}

// The short-term and long-term lows of the round-trip time, which the roof
// follows.
void MediaDownspeeding::followRoundTrip(float rttAverage) {
    // A zero average is treated as no measurement; taken as a value it would pull both lows to
    // zero.
    if (rttAverage == 0) return;
    // update calls this before stepStates, so the interval that leaves Init still seeds both lows.
    if (state == MediaDownSpeedInit) {
        rttLowLongTerm = rttLowShortTerm = rttAverage;
        return;
    }
    // A lower average is taken at once, a higher one only in part: from lows of 100, an average of
    // 400 gives 115 long-term and 250 short-term. That gap is what moveRoof reads as rising delay.
    rttLowLongTerm =
        rttAverage < rttLowLongTerm ? rttAverage : 0.95f * rttLowLongTerm + 0.05f * rttAverage;
    rttLowShortTerm =
        rttAverage < rttLowShortTerm ? rttAverage : (rttLowShortTerm + rttAverage) * 0.5f;
}

// Runs the state machine on one closed interval until a state keeps it.
void MediaDownspeeding::stepStates(const IntervalLoss& loss, uint32_t actual) {
    // One interval may pass through several states, as when 30 % loss takes Init through
    // InitSkipFirst to ExtremeLoss. The loop ends because ExtremeLoss repeats only when the loss
    // is not extreme, and BandwidthEstimation never repeats.
    bool again = true;
    while (again) {
        again = false;
        switch (state) {
            case MediaDownSpeedInit:
                if (actual != 0) {
                    state = MediaDownSpeedInitSkipFirst;
                    again = true;
                } else {
                    bitrate = initialBitrate;
                }
                break;
            case MediaDownSpeedInitSkipFirst:
                if (loss.extreme) {
                    state = MediaDownSpeedExtremeLoss;
                    again = true;
                    break;
                }
                bitrate = initialBitrate;
                if (!loss.low) {
                    state = MediaDownSpeedBandwidthEstimation;
                    bitrate = uint32_t((100.0f - loss.percent) * float(initialBitrate) * 0.01f);
                    if (loss.high) bitrate = bitrate * 80 / 100;
                }
                break;
            case MediaDownSpeedBandwidthEstimation:
                if (!loss.low) {
                    // Based on the actual rate, not on the target, which the traffic may not have
                    // filled.
                    bitrate = uint32_t((100.0f - loss.percent) * 0.01f * float(actual));
                    if (loss.high) bitrate = bitrate * 80 / 100;
                }
                state = MediaDownSpeedTakeABreak;
                directionUp = 1;
                lastLoss = loss.percent;
                break;
            case MediaDownSpeedTakeABreak:
                state = MediaDownSpeedRunning;
                lastLoss = loss.percent;
                break;
            case MediaDownSpeedExtremeLoss:
                if (loss.extreme) {
                    bitrate = bitrate * 3 / 4;
                    if (bitrate > 500000) bitrate = 500000;
                } else {
                    state = MediaDownSpeedBandwidthEstimation;
                    again = true;
                }
                break;
            case MediaDownSpeedRunning:
                // runningRun counts this interval too, so the switch needs at least 17 in Running
                // and two extreme ones in a row; before that stepRunning deals with the loss.
                if (extremeRun >= 2 && runningRun > 16) {
                    downspeed_trace("downspeeding: Switching to extreme loss\n");
                    state = MediaDownSpeedExtremeLoss;
                    again = true;
                    break;
                }
                stepRunning(loss, actual);
                break;
            default:
                break;
        }
    }
}

// After a downspeed that brought the loss down, the bitrate stays a while
// (longer each time the same bitrate turns out low-loss); otherwise it moves
// one step up or down, faster while the moves keep paying off.
void MediaDownspeeding::stepRunning(const IntervalLoss& loss, uint32_t actual) {
    if (justDownspeeded && loss.low) {
        if (twiddleCount == 0) {
            const int64_t diff = std::llabs(int64_t(lastLowLossBitrate) - int64_t(bitrate));
            // A difference under 80/1024, about 7.8 %, counts as the same bitrate: 950000 against
            // 1000000 gives 51, so a target of 10 becomes 20.
            if (bitrate != 0 && diff * 1024 / int64_t(bitrate) < 80) {
                downspeed_trace("downspeeding: similar low loss bitrate - doubling delay\n");
                twiddleTarget = twiddleTarget * 2 > 40 ? 40 : twiddleTarget * 2;
            } else {
                downspeed_trace("downspeeding: new low loss bitrate \n");
                twiddleTarget = twiddleTarget < 8 ? 6 : twiddleTarget - 2;
            }
            lastLowLossBitrate = int32_t(bitrate);
        }
        ++twiddleCount;
        downspeed_trace("downspeeding: downspeeded to low loss @ %d ; twiddling fingers %d / %d\n",
                        int(bitrate), int(twiddleCount), int(twiddleTarget));
        // With a target of 10, nine intervals return here with lastLoss and adaptSpeed untouched;
        // the tenth goes on to try a step up.
        if (twiddleCount < twiddleTarget) return;
    }
    const bool twiddleEnd = twiddleCount != 0;
    twiddleCount = 0;
    justDownspeeded = 0;
    // Loss near zero can hardly fall further, so while going up, a loss of at most 0.5 % or a long
    // low-loss run counts as better too.
    const bool better =
        lastLoss > loss.percent || ((loss.percent <= 0.5f || lowLossRun > 4) && directionUp);
    const uint32_t threeQuarters = bitrate * 3 / 4;
    const bool busy = actual > threeQuarters;
    downspeed_trace("downspeeding: better %d (alot %d vs %d) twiddle_end=%d\n", int(better),
                    int(actual), int(threeQuarters), int(twiddleEnd));
    bool grow = false;
    if (twiddleEnd) {
        directionUp = 1;
    } else if (better) {
        grow = bitrate != maximum;
    } else {
        directionUp = !directionUp;
        downspeed_trace("downspeeding: change direction to %d\n", int(directionUp));
    }
    if (directionUp && !busy) {
        downspeed_trace("downspeeding: **** can't upspeed as not using a lot of the bandwidth\n");
    } else if (directionUp) {
        // adaptSpeed sets the step in 256ths: 64 gives 268/256, about 4.7 % up, and 256 gives
        // 304/256, about 18.8 %. Adding 128 before the shift rounds to the nearest value.
        const uint32_t factor = 256 + ((24 * adaptSpeed + 64) >> 7);
        bitrate = (bitrate * factor + 128) >> 8;
        downspeed_trace("downspeeding: **** do upspeed by %f%%\n", factor * 0.390625);
    } else {
        const uint32_t factor = 256 - ((12 * adaptSpeed + 64) >> 7);
        bitrate = (bitrate * factor + 128) >> 8;
        downspeed_trace("downspeeding: **** do downspeed by %f%% to %d!\n", factor * 0.390625,
                        int(bitrate));
        justDownspeeded = 1;
    }
    // Growth is a quarter of the speed but at most 10: 32 becomes 40, 64 becomes 74. Better
    // results without enough traffic match none of the branches and leave it unchanged.
    if (grow && busy) {
        const uint32_t add = adaptSpeed / 4 < 10 ? adaptSpeed / 4 : 10;
        adaptSpeed = adaptSpeed + add > 256 ? 256 : adaptSpeed + add;
    } else if (!grow && loss.low) {
        adaptSpeed = adaptSpeed < 52 ? 32 : adaptSpeed - 20;
    } else if (!grow) {
        // Here 64 is the lower bound, so a speed of 32 left by low loss jumps back up to 64.
        adaptSpeed = adaptSpeed < 74 ? 64 : adaptSpeed - 10;
    }
    downspeed_trace(
        "downspeeding: loss=%f actualbw=%d new dir_up=%d new_adapt_speed=%d alot=%d "
        "return %d\n",
        double(loss.percent), int(actual), int(directionUp), int(adaptSpeed), int(busy),
        int(bitrate));
    lastLoss = loss.percent;
}

// The roof: a ceiling from queueing delay, apart from the loss decision.
void MediaDownspeeding::moveRoof() {
    if (rttLowShortTerm < 120.0f) {
        // Nothing here but initialise lowers clips, so a stream that was cut often climbs back
        // more slowly.
        roof += clips < 50 ? 32000 : clips < 100 ? 4000 : 1000;
        if (roof > maximum) roof = maximum;
        return;
    }
    // With a long-term low of 100 the short-term low must pass 220; with 200 it must pass 400.
    const float threshold = rttLowLongTerm > 120.0f ? rttLowLongTerm : 120.0f;
    if (rttLowShortTerm > 480.0f) {
        // Cuts from the bitrate just chosen, not from the roof, so a roof standing far above it
        // comes down at once: 1000000 gives 800000.
        roof = bitrate * 8 / 10;
        clips += 10;
    } else if (rttLowShortTerm > rttLowLongTerm + threshold) {
        roof = roof * 95 / 100;
        clips += 1;
    }
    if (roof < 250000) roof = 250000;
}

void MediaDownspeeding::clampBitrate(uint32_t limit) {
    if (bitrate > roof) bitrate = roof;
    if (bitrate > maximum) bitrate = maximum;
    if (bitrate < floor) bitrate = floor;
    // Applied last, so that it overrides the floor as well; 0 means no limit.
    if (limit != 0 && bitrate > limit) bitrate = limit;
}

uint32_t MediaDownspeeding::update(int32_t outputs[3], uint32_t elapsedMs,
                                   const rtcp_report_block& block, uint32_t actual, uint32_t limit,
                                   int32_t, uint32_t rttMs) {
    auto shortForm = [&] {
        outputs[0] = outputs[1] = int32_t(bitrate);
        outputs[2] = packetSizeRecommendation;
        return bitrate;
    };
    ++updateCount;
    if (updateCount == 1) {
        lastHighestSequence = block.extendedHighestSequence;
        lastCumulativeLost = block.cumulativeLost;
        return shortForm();
    }
    intervalTime += elapsedMs;
    ++rttSamples;
    rttSum += float(rttMs);
    // Unsigned subtraction stays right when the sequence counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 packets.
    const uint32_t packets = block.extendedHighestSequence - lastHighestSequence;
    // Both minimums must be met. The stored counters stay put until then, so the loss spans the
    // whole interval, and having at least 40 packets rules out a division by zero below.
    if (packets < kMinPacketGrowth || intervalTime < kMinIntervalMs) return shortForm();

    // Interval end.
    const float rttAverage = rttSum / float(rttSamples);
    // A cumulative count that went down (a receiver restart, or the 24-bit
    // field wrapping) is no new loss, not an extreme one.
    const uint32_t lostNow =
        block.cumulativeLost >= lastCumulativeLost ? block.cumulativeLost - lastCumulativeLost : 0;
    const float percent = float(double(lostNow) * 100.0 / double(packets));
    const uint32_t closedTime = intervalTime;
    lastHighestSequence = block.extendedHighestSequence;
    lastCumulativeLost = block.cumulativeLost;
    intervalTime = 0;
    rttSamples = 0;
    rttSum = 0;

    followRoundTrip(rttAverage);
    downspeed_trace("downspeeding RTT: current %f lowST %f lowLT %f roof %u clips %u\n",
                    double(rttAverage), double(rttLowShortTerm), double(rttLowLongTerm), roof,
                    clips);
    downspeed_trace("downspeeding time %d packets %d percentLoss %f limit %u\n", int(closedTime),
                    int(packets), double(percent), limit);
    vn_media_assert(marker == MARKER_VAL, "marker==MARKER_VAL");
    downspeed_trace("downspeeding: adjusted percentLost %f\n", double(percent));

    const IntervalLoss loss{percent, percent <= kLowLoss, percent >= kHighLoss,
                            percent >= kExtremeLoss};
    lowLossRun = loss.low ? lowLossRun + 1 : 0;
    // An interval closed by the second update keeps the full size whatever its loss; after a lossy
    // one, five low ones in a row are needed.
    packetSizeRecommendation = (updateCount <= 2 || lowLossRun > 4) ? packetSize : kLossyPacketSize;
    runningRun = state == MediaDownSpeedRunning ? runningRun + 1 : 0;
    extremeRun = loss.extreme ? extremeRun + 1 : 0;
    downspeed_trace("downspeeding %p: start state=%s actual=%d loss=%f%% br=%d seq_runs=%d,%d\n",
                    static_cast<void*>(this), stateName(state), int(actual), double(percent),
                    int(bitrate), int(lowLossRun), int(extremeRun));

    // moveRoof needs the new bitrate, and clampBitrate the new roof.
    stepStates(loss, actual);
    moveRoof();
    clampBitrate(limit);
    downspeed_trace("downspeeding %p: end state=%s br=%d \n", static_cast<void*>(this),
                    stateName(state), int(bitrate));
    return shortForm();
}
