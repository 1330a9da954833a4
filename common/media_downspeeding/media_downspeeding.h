// Sender-side bitrate adaptation of one video stream from the receiver's
// RTCP report blocks: a six-state machine on the loss of each interval, a
// delay-based ceiling (the roof) from the round-trip time, and a packet-size
// recommendation. Owner: the video transmitter that embeds the record; one
// thread drives it. Steps can be traced to "downspeed_trace.txt" when the
// media configuration key of that name is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/rtcp/rtcp_parser.h"

struct MediaDownspeeding {
    enum State : int32_t {
        MediaDownSpeedInit = 0,
        MediaDownSpeedInitSkipFirst = 1,
        MediaDownSpeedBandwidthEstimation = 2,
        MediaDownSpeedTakeABreak = 3,
        MediaDownSpeedExtremeLoss = 4,
        MediaDownSpeedRunning = 5,
    };
    static constexpr uint32_t MARKER_VAL = 0x1762ABC;

    uint32_t marker = 0;
    uint32_t updateCount = 0;
    uint32_t lastHighestSequence = 0;
    uint32_t lastCumulativeLost = 0;
    uint32_t intervalTime = 0;
    int32_t rttSamples = 0;
    float rttSum = 0;
    uint32_t initialBitrate = 0;
    int32_t packetSize = 0;
    uint32_t maximum = 0;
    uint32_t floor = 0;
    int32_t state = MediaDownSpeedInit;
    uint32_t twiddleCount = 0;
    uint32_t twiddleTarget = 0;
    int32_t lastLowLossBitrate = 0;
    uint8_t directionUp = 0;
    uint8_t justDownspeeded = 0;
    float lastLoss = 0;
    uint32_t adaptSpeed = 0;
    uint32_t extremeRun = 0;
    uint32_t runningRun = 0;
    uint32_t bitrate = 0;
    int32_t packetSizeRecommendation = 0;
    uint32_t lowLossRun = 0;
    float rttLowLongTerm = 0;
    float rttLowShortTerm = 0;
    uint32_t roof = 0;
    uint32_t clips = 0;

    void reset();
    void initialise(uint32_t initialBitrate, int32_t packetSize);
    // Per report block about the stream. outputs[0] and [1] get the bitrate,
    // outputs[2] the packet size recommendation. unused is passed as 0.
    uint32_t update(int32_t outputs[3], uint32_t elapsedMs, const rtcp_report_block& block,
                    uint32_t actualBitrate, uint32_t limit, int32_t unused, uint32_t rttMs);
    static const char* stateName(int32_t state);
    int describe(char* buffer, size_t size) const;

private:
    // The loss of one closed interval, as the state machine reads it.
    struct IntervalLoss {
        float percent;
        bool low, high, extreme;
    };
    // Stages of update, in order.
    void followRoundTrip(float rttAverage);
    void stepStates(const IntervalLoss& loss, uint32_t actualBitrate);
    // The running state's step (it may sit out a pause after a downspeed).
    void stepRunning(const IntervalLoss& loss, uint32_t actualBitrate);
    void moveRoof();
    void clampBitrate(uint32_t limit);
};

// The trace output of the downspeeding lines (printf formats).
void downspeed_trace(const char* format, ...);
