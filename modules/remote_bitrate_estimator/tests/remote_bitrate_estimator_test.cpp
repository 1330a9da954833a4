/*
 * Exercises receive-side bitrate estimation from its parts upwards: the byte rate window, overuse
 * detection, rate control, the combined estimator, then the plain function adapter and its NTP
 * clock. Times are passed in or come from a clock the test moves by hand, so those results do not
 * depend on machine speed. The adapter test runs on the media clock and checks only the zero
 * answers that precede a first estimate.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/rate_statistics.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator.h"
#include "modules/remote_bitrate_estimator/remote_rate_control.h"
#include "modules/remote_bitrate_estimator/rtp_rx_bitrate_estimator.h"

namespace {

// Time stands still until a test changes now; milliseconds and microseconds come from the same
// field, so they cannot drift apart.
class FakeClock : public Clock {
public:
    int64_t now = 100000;
    int64_t nowMs() override { return now; }
    int64_t nowUs() override { return now * 1000; }
    void nowNtp(uint32_t& s, uint32_t& f) override {
        s = 0;
        f = 0;
    }
    int64_t nowNtpMs() override { return now; }
};

class Observer : public RemoteBitrateObserver {
public:
    void bitrateChanged(const std::vector<uint32_t>& s, uint32_t b) override {
        ssrcs = s;
        bitrate = b;
        ++calls;
    }
    std::vector<uint32_t> ssrcs;
    uint32_t bitrate = 0;
    int calls = 0;
};

}  // namespace

TEST(RateStatistics, CountsBytesOverTheLast500Ms) {
    // Scale 8000 over a 500 ms window makes each byte in it count as 8000 / 500 = 16 bit/s.
    RateStatistics r(500, 8000);
    r.update(1000, 10);
    r.update(1000, 200);
    EXPECT_EQ(r.rate(200), 2000u * 16u);  // 2000 bytes per 500 ms = 32 kbit/s
    EXPECT_EQ(r.rate(510), 2000u * 16u);  // 10..510 is still the window
    EXPECT_EQ(r.rate(511), 1000u * 16u);  // the first bucket fell out
    EXPECT_EQ(r.rate(2000), 0u);
    // The query at 2000 has already moved the window past 500, so these bytes must not bring the
    // rate back.
    r.update(500, 100);  // older than the window: ignored
    EXPECT_EQ(r.rate(2000), 0u);
}

TEST(OveruseDetector, FilterStartsWithTheThirdTimestampAndDropsReordered) {
    OveruseDetector d;
    d.update(1000, 0, 0);
    d.update(1000, 3000, 33);
    EXPECT_EQ(d.numOfDeltas(), 0);
    // The unsigned difference from 3000 is 0xEFFFF448, above 0x80000000, so it reads as a step
    // back.
    d.update(1000, 0xF0000000u, 50);  // 0x80000000 or more behind: dropped
    EXPECT_EQ(d.numOfDeltas(), 0);
    d.update(1000, 6000, 66);
    EXPECT_EQ(d.numOfDeltas(), 1);
    // Forward across the 32-bit wrap is in order.
    OveruseDetector w;
    w.update(100, 0xFFFFF000u, 0);
    // Unsigned subtraction gives 0x1100, a small forward step, although the number itself got
    // smaller.
    w.update(100, 0x00000100u, 40);
    w.update(100, 0x00001000u, 80);
    EXPECT_EQ(w.numOfDeltas(), 1);
}

TEST(OveruseDetector, GrowingDelayBecomesOveruseSteadyStaysNormal) {
    const struct {
        int extra_delay_per_frame;
        BandwidthUsage expect;
    } cases[] = {{0, USAGE_NORMAL}, {8, USAGE_OVERUSING}};
    for (const auto& c : cases) {
        OveruseDetector d;
        int64_t arrival = 0;
        BandwidthUsage seen = USAGE_NORMAL;
        for (int f = 0; f < 60; ++f) {
            // Timestamps advance 3000 per frame in both cases, so 8 extra ms on each arrival add
            // up to 480 ms after 60 frames.
            arrival += 33 + c.extra_delay_per_frame;
            d.update(1200, 3000 * f, arrival);
            // Checked after each frame, since the state may leave overuse again before the loop
            // ends; one sighting is enough.
            if (d.state() == USAGE_OVERUSING) {
                seen = USAGE_OVERUSING;
            }
        }
        EXPECT_EQ(seen, c.expect) << c.extra_delay_per_frame;
    }
}

TEST(RemoteRateControl, DecreaseFloorsAtTheMinimumAndSanityKeepsRate) {
    RemoteRateControl r(30000);
    RateControlInput in;
    in.bwState = USAGE_OVERUSING;
    in.incomingBitRate = 20000;
    r.update(&in, 1000);
    EXPECT_EQ(r.updateBandwidthEstimate(1000), 30000u);
    EXPECT_EQ(r.state(), CONTROL_HOLD);
    // A minimum above the maximum is refused; the valid pair after it lifts the estimate from
    // 30000 to the new minimum of 40000.
    EXPECT_EQ(r.setConfiguredBitRates(50000, 40000), -1);
    EXPECT_EQ(r.setConfiguredBitRates(40000, 1000000), 0);
    EXPECT_EQ(r.latestEstimate(), 40000u);
    // Increase far above a large incoming rate: the previous bitrate is kept.
    RemoteRateControl s(30000);
    RateControlInput normal;
    normal.incomingBitRate = 200000;
    s.update(&normal, 0);
    s.update(&normal, 600);  // initialises at the incoming rate
    EXPECT_TRUE(s.validEstimate());
    uint32_t before = s.latestEstimate();
    s.update(&normal, 700);
    uint32_t after = s.updateBandwidthEstimate(700);
    EXPECT_LE(after, static_cast<uint32_t>(1.5 * 200000));
    EXPECT_GE(after, before);
}

TEST(RemoteBitrateEstimator, EstimatesAfterHalfASecondAndForgetsSilentStreams) {
    FakeClock clock;
    Observer observer;
    AbsoluteSendTimeRemoteBitrateEstimatorFactory factory;
    std::unique_ptr<RemoteBitrateEstimator> e(factory.create(&observer, &clock, 1, 30000));
    ASSERT_TRUE(e);
    std::vector<uint32_t> ssrcs;
    uint32_t bps = 0;
    RTPHeader h;
    h.ssrc = 0x1234;
    EXPECT_EQ(e->runPeriodic(), 0);
    EXPECT_FALSE(e->currentEstimate(&ssrcs, &bps));  // no estimate before initialisation
    for (int f = 0; f < 100; ++f) {                  // > 1 s of data after the first run
        // 100 steps of 33 ms give 3300 ms of steady traffic, with a periodic run offered after
        // each packet.
        clock.now += 33;
        h.timestamp = 3000u * static_cast<uint32_t>(f);
        e->onPacketArrived(clock.now, 1000, h);
        e->runPeriodic();
    }
    ASSERT_TRUE(e->currentEstimate(&ssrcs, &bps));
    EXPECT_EQ(ssrcs, std::vector<uint32_t>{0x1234});
    EXPECT_GT(bps, 0u);
    EXPECT_GT(observer.calls, 0);
    EXPECT_EQ(observer.ssrcs, std::vector<uint32_t>{0x1234});
    // Silent for more than 2 s: the stream goes, the controller restarts.
    clock.now += 2100;
    EXPECT_EQ(e->msUntilNextRun() <= 0, true);
    e->runPeriodic();
    EXPECT_FALSE(e->currentEstimate(&ssrcs, &bps));
}

TEST(RtpRxBitrateEstimator, AdapterAnswersZeroUntilTheFirstEstimate) {
    rtp_rx_bitrate_estimator* e = rtp_rx_bitrate_estimator_create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(rtp_rx_bitrate_estimator_process(e), 0u);
    rtp_rx_bitrate_estimator_incoming_packet(e, 1, 0, 10, 0, 100);
    // A single packet is not enough for an estimate, so the answer stays zero.
    EXPECT_EQ(rtp_rx_bitrate_estimator_process(e), 0u);
    rtp_rx_bitrate_estimator_destroy(e);
    rtp_rx_bitrate_estimator_destroy(nullptr);
}

TEST(VnClock, NtpFromMediaMilliseconds) {
    // Overriding nowMs alone is enough, as both NTP methods derive from it: 1500 ms splits into 1
    // s and 500 ms, half of 2^32.
    struct At1500 : VnClock {
        int64_t nowMs() override { return 1500; }
    } clock;
    uint32_t s = 0, f = 0;
    clock.nowNtp(s, f);
    EXPECT_EQ(s, 2208988801u);
    EXPECT_EQ(f, 2147483648u);
    EXPECT_EQ(clock.nowNtpMs(), 1500 + 2208988800000LL);
}
