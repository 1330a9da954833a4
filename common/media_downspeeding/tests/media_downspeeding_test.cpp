/*
 * Checks the bitrate adaptation with made-up report blocks, so no network or clock is needed.
 * Driver holds a record and a running report block; its constructor spends the first update on the
 * baseline, so an interval call with the default time and enough packets closes one interval. The
 * tests then read the returned bitrate and the record's public fields. Some write those fields
 * directly, to start in Running without the intervals that lead there.
 */
#include "common/media_downspeeding/media_downspeeding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Feeds report blocks whose counters grow by `packets` and `lost` per call.
struct Driver {
    MediaDownspeeding ds;
    rtcp_report_block block{};
    int32_t out[3] = {};

    explicit Driver(uint32_t initial, int32_t packetSize = 1420) {
        ds.reset();
        ds.initialise(initial, packetSize);
        // Counters start above zero so that using totals instead of differences would show.
        block.extendedHighestSequence = 1000;
        block.cumulativeLost = 50;
        ds.update(out, 0, block, 0, 0, 0, 0);  // baseline
    }
    // The defaults close an interval and keep delay out of it: 3000 ms passes the 2900 minimum, a
    // round trip of 50 stays below the 120 at which the roof stops rising, and limit 0 sets none.
    uint32_t interval(uint32_t actual, uint32_t packets, uint32_t lost, uint32_t rtt = 50,
                      uint32_t limit = 0, uint32_t elapsed = 3000) {
        block.extendedHighestSequence += packets;
        block.cumulativeLost += lost;
        return ds.update(out, elapsed, block, actual, limit, 0, rtt);
    }
};

TEST(MediaDownspeeding, StrangeInitialBitrateIsRaisedTo32000) {
    MediaDownspeeding ds;
    ds.reset();
    ds.initialise(20000, 1420);
    EXPECT_EQ(ds.initialBitrate, 32000u);
    EXPECT_EQ(ds.maximum, 32000u);
    EXPECT_EQ(ds.roof, 32000u);
    EXPECT_EQ(ds.floor, 32000u);
    EXPECT_EQ(ds.marker, MediaDownspeeding::MARKER_VAL);
    MediaDownspeeding big;
    big.initialise(1000000, 1420);
    EXPECT_EQ(big.floor, 48000u);
}

TEST(MediaDownspeeding, FirstUpdateOnlyTakesTheCounters) {
    MediaDownspeeding ds;
    ds.initialise(800000, 1420);
    rtcp_report_block b{};
    b.extendedHighestSequence = 500;
    int32_t out[3] = {};
    EXPECT_EQ(ds.update(out, 99999, b, 700000, 0, 0, 300), 800000u);
    EXPECT_EQ(out[0], 800000);
    EXPECT_EQ(out[1], 800000);
    EXPECT_EQ(out[2], 1420);
    EXPECT_EQ(ds.intervalTime, 0u);
    EXPECT_EQ(ds.rttSamples, 0);
    EXPECT_EQ(ds.lastHighestSequence, 500u);
}

TEST(MediaDownspeeding, ShortIntervalsOnlyAccumulate) {
    // 39 packets miss the minimum of 40, although 5000 ms is time enough.
    Driver d(800000);
    // Too few packets, then too little time: nothing decided.
    EXPECT_EQ(d.interval(700000, 39, 30, 100, 0, 5000), 800000u);
    EXPECT_EQ(d.ds.intervalTime, 5000u);
    Driver e(800000);
    EXPECT_EQ(e.interval(700000, 100, 30, 100, 0, 1000), 800000u);
    EXPECT_EQ(e.interval(700000, 100, 30, 200, 0, 1899), 800000u);
    EXPECT_EQ(e.ds.state, MediaDownspeeding::MediaDownSpeedInit);
    EXPECT_EQ(e.ds.rttSamples, 2);
    EXPECT_FLOAT_EQ(e.ds.rttSum, 300.0f);
    EXPECT_EQ(e.ds.intervalTime, 2899u);
    EXPECT_EQ(e.out[2], 1420);
    // One more millisecond closes the interval.
    e.interval(700000, 0, 0, 0, 0, 1);
    // No packets are new in the closing call; the 200 come from the two before it, because short
    // calls leave the stored counters alone.
    EXPECT_EQ(e.ds.intervalTime, 0u);
    EXPECT_EQ(e.ds.state, MediaDownspeeding::MediaDownSpeedExtremeLoss);  // 60 of 200 lost
    EXPECT_EQ(d.out[2], 1420);
}

TEST(MediaDownspeeding, InitWaitsForTraffic) {
    Driver d(800000);
    EXPECT_EQ(d.interval(0, 1000, 0), 800000u);
    EXPECT_EQ(d.ds.state, MediaDownspeeding::MediaDownSpeedInit);
    // Traffic: the same update already runs InitSkipFirst.
    EXPECT_EQ(d.interval(700000, 1000, 50), 800000u * 95 / 100 * 80 / 100);
    EXPECT_EQ(d.ds.state, MediaDownspeeding::MediaDownSpeedBandwidthEstimation);
}

// The loss edges out of InitSkipFirst: 1.2 % is low, 4 % applies the 80 %
// factor, 10 % is extreme.
TEST(MediaDownspeeding, LossEdges) {
    struct Case {
        uint32_t lost;  // of 1000 packets
        int32_t state;
        uint32_t bitrate;
    };
    // Expected values repeat the float formula of the code, since truncation to an integer could
    // differ from exact arithmetic. At 40 lost, 384000 is cut to 307200; at 100, the same update
    // already runs ExtremeLoss, and 400000 becomes 300000.
    const Case cases[] = {
        {12, MediaDownspeeding::MediaDownSpeedInitSkipFirst, 400000},
        {13, MediaDownspeeding::MediaDownSpeedBandwidthEstimation,
         uint32_t((100.0f - 1.3f) * 400000 * 0.01f)},
        {39, MediaDownspeeding::MediaDownSpeedBandwidthEstimation,
         uint32_t((100.0f - 3.9f) * 400000 * 0.01f)},
        {40, MediaDownspeeding::MediaDownSpeedBandwidthEstimation, 384000u * 80 / 100},
        {99, MediaDownspeeding::MediaDownSpeedBandwidthEstimation,
         uint32_t((100.0f - 9.9f) * 400000 * 0.01f) * 80 / 100},
        {100, MediaDownspeeding::MediaDownSpeedExtremeLoss, 300000},
    };
    for (const Case& c : cases) {
        Driver d(400000);
        d.interval(300000, 1000, 0);  // Init -> InitSkipFirst, low loss
        ASSERT_EQ(d.ds.state, MediaDownspeeding::MediaDownSpeedInitSkipFirst);
        EXPECT_EQ(d.interval(300000, 1000, c.lost), c.bitrate) << c.lost;
        EXPECT_EQ(d.ds.state, c.state) << c.lost;
    }
}

TEST(MediaDownspeeding, ExtremeLossCutsByAQuarterUnder500000) {
    Driver d(1000000);
    d.interval(900000, 1000, 0);
    // Three quarters of 1000000 is 750000, so the cap decides here; the next cut starts from the
    // capped value.
    EXPECT_EQ(d.interval(900000, 1000, 200), 500000u);
    EXPECT_EQ(d.ds.state, MediaDownspeeding::MediaDownSpeedExtremeLoss);
    EXPECT_EQ(d.interval(400000, 1000, 200), 375000u);
    // Loss below 10 % in ExtremeLoss runs BandwidthEstimation at once.
    EXPECT_EQ(d.interval(400000, 1000, 20), uint32_t(98.0f * 0.01f * 400000));
    // 2 % loss is neither low nor high, so the estimate is 98 % of the actual 400000, which is
    // 392000 and lies above the last cut.
    EXPECT_EQ(d.ds.state, MediaDownspeeding::MediaDownSpeedTakeABreak);
    EXPECT_EQ(d.interval(400000, 1000, 0), d.ds.bitrate);
    EXPECT_EQ(d.ds.state, MediaDownspeeding::MediaDownSpeedRunning);
}

TEST(MediaDownspeeding, DecreasingCumulativeLossIsNoNewLoss) {
    Driver d(800000);
    d.interval(700000, 1000, 0);
    d.block.cumulativeLost = 10;  // below the 50 seen before
    d.block.extendedHighestSequence += 1000;
    // Calls update directly, as interval would add to the counters. The drop counts as zero loss,
    // so the state stays.
    EXPECT_EQ(d.ds.update(d.out, 3000, d.block, 700000, 0, 0, 50), 800000u);
    EXPECT_EQ(d.ds.state, MediaDownspeeding::MediaDownSpeedInitSkipFirst);
    EXPECT_EQ(d.ds.extremeRun, 0u);
}

// One Running interval from a prepared record.
uint32_t runningStep(uint32_t adaptSpeed, bool up, float lastLoss, uint32_t lost,
                     MediaDownspeeding* out = nullptr) {
    // A maximum of 2000000 leaves room above the 1000000 set below, so neither the maximum nor the
    // roof cuts the step.
    Driver d(2000000);
    // Leaves Init first, which seeds the round-trip lows with 50.
    d.interval(1000, 1000, 0);
    d.ds.state = MediaDownspeeding::MediaDownSpeedRunning;
    d.ds.bitrate = 1000000;
    d.ds.adaptSpeed = adaptSpeed;
    d.ds.directionUp = up;
    d.ds.lastLoss = lastLoss;
    d.ds.lowLossRun = 0;
    // 900000 is above three quarters of 1000000, so an upward step is allowed.
    const uint32_t r = d.interval(900000, 1000, lost);
    if (out) *out = d.ds;
    return r;
}

TEST(MediaDownspeeding, StepFactorsFollowTheAdaptSpeed) {
    MediaDownspeeding after;
    // Better (loss fell) and busy: up by 268/256 at 64, adapt speed grows by 10.
    EXPECT_EQ(runningStep(64, true, 5.0f, 0, &after), (1000000u * 268 + 128) >> 8);
    EXPECT_EQ(after.adaptSpeed, 74u);
    EXPECT_EQ(runningStep(256, true, 5.0f, 0, &after), (1000000u * 304 + 128) >> 8);
    EXPECT_EQ(after.adaptSpeed, 256u);
    // Not better: the direction flips down, 250/256 at 64 and 232/256 at 256.
    EXPECT_EQ(runningStep(64, true, 0.0f, 20, &after), (1000000u * 250 + 128) >> 8);
    EXPECT_EQ(after.directionUp, 0);
    EXPECT_EQ(after.justDownspeeded, 1);
    // 2 % is not low loss, so 10 comes off with 64 as the lower bound: 64 stays, 256 becomes 246.
    EXPECT_EQ(after.adaptSpeed, 64u);
    EXPECT_EQ(runningStep(256, true, 0.0f, 20, &after), (1000000u * 232 + 128) >> 8);
    EXPECT_EQ(after.adaptSpeed, 246u);
}

TEST(MediaDownspeeding, NoUpspeedWhileTheBandwidthIsNotUsed) {
    Driver d(2000000);
    d.interval(1000, 1000, 0);
    d.ds.state = MediaDownspeeding::MediaDownSpeedRunning;
    d.ds.bitrate = 1000000;
    d.ds.directionUp = 1;
    // A fall from 5 % to 0 counts as better, so only the unused bandwidth holds the step back.
    d.ds.lastLoss = 5.0f;
    // 750000 is not above three quarters of the bitrate.
    EXPECT_EQ(d.interval(750000, 1000, 0), 1000000u);
    EXPECT_EQ(d.ds.adaptSpeed, 64u) << "grow without busy keeps the adapt speed";
}

TEST(MediaDownspeeding, RoofFollowsTheRoundTrip) {
    // A short-term low above 480 ms cuts the roof to 80 % of the bitrate.
    Driver slow(1000000);
    EXPECT_EQ(slow.interval(900000, 1000, 0, 600), 800000u);
    EXPECT_EQ(slow.ds.roof, 800000u);
    EXPECT_EQ(slow.ds.clips, 10u);

    // Rising delay: short-term low above long-term low + 120 takes 5 % off,
    // but never below 250000.
    Driver rising(1000000);
    rising.interval(900000, 1000, 0, 100);
    rising.interval(900000, 1000, 0, 100);
    ASSERT_EQ(rising.ds.roof, 1000000u);
    // The short-term low becomes 250 and the long-term low 115; 250 passes 115 + 120, so the roof
    // loses 5 %.
    EXPECT_EQ(rising.interval(900000, 1000, 0, 400), 950000u);
    EXPECT_EQ(rising.ds.clips, 1u);

    Driver tiny(200000);
    tiny.interval(190000, 1000, 0, 600);
    // 80 % of 200000 is 160000, which the lower bound lifts to 250000; the bitrate still stops at
    // its maximum.
    EXPECT_EQ(tiny.ds.roof, 250000u);
    EXPECT_EQ(tiny.ds.bitrate, 200000u);

    // Low delay lets the roof climb back by 32000 per interval (clips < 50)
    // up to the maximum.
    EXPECT_EQ(slow.interval(900000, 1000, 0, 50), 832000u);
    // 832000 plus five times 32000 is 992000; one more step would pass the maximum and is cut to
    // it.
    for (int i = 0; i < 5; ++i) slow.interval(900000, 1000, 0, 50);
    EXPECT_EQ(slow.ds.roof, 992000u);
    slow.interval(900000, 1000, 0, 50);
    EXPECT_EQ(slow.ds.roof, 1000000u);
}

TEST(MediaDownspeeding, ZeroRoundTripLeavesTheLows) {
    Driver d(1000000);
    d.interval(900000, 1000, 0, 600);
    const float st = d.ds.rttLowShortTerm;
    d.interval(900000, 1000, 0, 0);
    // Exact equality holds because the value is not touched; a zero taken as an average would have
    // become the new low.
    EXPECT_EQ(d.ds.rttLowShortTerm, st);
}

TEST(MediaDownspeeding, ClampsAndPacketSize) {
    Driver d(1000000);
    // A limit below the floor wins.
    EXPECT_EQ(d.interval(900000, 1000, 0, 50, 20000), 20000u);
    EXPECT_EQ(d.out[0], 20000);
    EXPECT_EQ(d.out[1], 20000);
    // Lossy intervals recommend 1200-byte packets; five low ones restore it.
    Driver p(1000000);
    p.interval(900000, 1000, 0);
    // 3 % loss ends the run that initialise started at 10, so counting begins again from zero.
    p.interval(900000, 1000, 30);
    EXPECT_EQ(p.out[2], 1200);
    for (int i = 0; i < 4; ++i) p.interval(900000, 1000, 0);
    EXPECT_EQ(p.out[2], 1200);
    p.interval(900000, 1000, 0);
    EXPECT_EQ(p.out[2], 1420);
    // The result never exceeds the initial bitrate.
    for (int i = 0; i < 40; ++i) EXPECT_LE(p.interval(2000000, 1000, 0), 1000000u);
}

TEST(MediaDownspeeding, NamesAndDescription) {
    EXPECT_STREQ(MediaDownspeeding::stateName(5), "MediaDownSpeedRunning");
    EXPECT_STREQ(MediaDownspeeding::stateName(6), "Unknown");
    Driver d(1000000);
    char buf[128];
    const int n = d.ds.describe(buf, sizeof buf);
    // Both lows are still 0, as the baseline update returns before followRoundTrip.
    EXPECT_EQ(std::string(buf, size_t(n)),
              "st 0 m/m 48000/1000000 RTT st/lt/roof 0 0 1000000 br 1000000");
}

TEST(MediaDownspeedingDeathTest, DamagedMarkerIsFatal) {
    Driver d(1000000);
    d.ds.marker = 0;
    // The marker is tested only when an interval closes, so the call has to carry enough packets
    // and time.
    EXPECT_DEATH(d.interval(900000, 1000, 0), "marker==MARKER_VAL");
}

}  // namespace
