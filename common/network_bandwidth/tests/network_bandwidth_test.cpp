/*
 * Drives BandwidthCalc without a real network or clock. Most tests feed it hand-made packets
 * through receivePacket and read the results from getEstimate, from the packets it sends and from
 * its report callback. A packet starts with its type: 0 and 1 are the first and second probe of a
 * pair, and 2 is the reply carrying the measured gap. The last test joins two estimators through a
 * simulated link, where the estimator's own waits move the simulated time forward.
 */
#include "common/network_bandwidth/network_bandwidth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "media/media_common/network_emulator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One object is the user pointer for the send, report and timing callbacks, so a test sees
// packets, reports and time in one place. Packets are copied on arrival, which lets a test compare
// them after the call has returned.
struct Recorder {
    std::vector<Bytes> sent;
    struct Report {
        uint64_t transmit, receive;
        int32_t mtu;
    };
    std::vector<Report> reports;
    uint64_t nowMs = 1000;
    static int send(void* user, const uint8_t* data, int32_t length) {
        static_cast<Recorder*>(user)->sent.emplace_back(data, data + length);
        return 0;
    }
    static int estimate(void* user, uint64_t tx, uint64_t rx, int32_t mtu) {
        static_cast<Recorder*>(user)->reports.push_back({tx, rx, mtu});
        return 0;
    }
};

// Both clocks derive from nowMs, and the wait function only adds to it. Time therefore stands
// still unless the test or a wait inside the estimator moves it, and no test really sleeps.
BandwidthCalc::Timing fakeTiming(Recorder* r) {
    return {[](void* u) { return static_cast<Recorder*>(u)->nowMs; },
            [](void* u) { return static_cast<Recorder*>(u)->nowMs * 1000; },
            [](void* u, uint32_t ms) { static_cast<Recorder*>(u)->nowMs += ms; }, r};
}

// Builds a reply byte by byte, little-endian on whatever host runs the test: type 2, gap in bytes
// 1 to 4, transmit rate in 5 to 12, probe size in 13 to 16, which makes 17 bytes.
Bytes reply(uint32_t gapUs, uint64_t transmit, uint32_t size) {
    Bytes b(17);
    b[0] = 2;
    for (int i = 0; i < 4; ++i) b[1 + i] = uint8_t(gapUs >> (8 * i));
    for (int i = 0; i < 8; ++i) b[5 + i] = uint8_t(transmit >> (8 * i));
    for (int i = 0; i < 4; ++i) b[13 + i] = uint8_t(size >> (8 * i));
    return b;
}

struct Calc {
    Recorder rec;
    BandwidthCalc* calc;
    explicit Calc(bool probing = true, int type = 0, int32_t interval = 30) {
        calc = BandwidthCalc::create(&Recorder::send, &rec, probing, &Recorder::estimate, interval,
                                     type);
        // create answers null for a type it doesn't know, and one test builds such a Calc, hence
        // the check.
        if (calc) calc->setTiming(fakeTiming(&rec));
    }
    ~Calc() { BandwidthCalc::destroy(calc); }
    void feed(const Bytes& b, uint64_t arrival = 0) {
        BandwidthCalc::receivePacket(calc, b.data(), int32_t(b.size()), arrival);
    }
};

TEST(PacketPair, RepliesWithTheGapOfAPair) {
    Calc c;
    const Bytes first(1000, 0), second = [] {
        Bytes b(900, 0);
        b[0] = 1;
        return b;
    }();
    c.feed(second, 5000);  // no pair started: no reply
    EXPECT_TRUE(c.rec.sent.empty());
    c.feed(first, 1000);
    c.feed(first, 2000);  // the later first counts
    c.feed(second, 2750);
    ASSERT_EQ(c.rec.sent.size(), 1u);
    // The gap runs from the later first packet: 2750 - 2000 = 750 us. The size is that of the
    // second packet, 900 and not 1000, and the rate field is 0 because this side has no samples.
    EXPECT_EQ(c.rec.sent[0], reply(750, 0, 900));
    c.feed(second, 3000);  // the pair is used up
    EXPECT_EQ(c.rec.sent.size(), 1u);
}

TEST(PacketPair, MedianOfTheWindowAndReports) {
    Calc c;
    uint64_t tx = 0, rx = 0;
    int32_t mtu = 0;
    // Gaps of 1, 2, 3 and 4 ms: falling rates.
    for (int i = 0; i < 4; ++i) c.feed(reply(uint32_t(1000 * (i + 1)), 5000 + i, 1000 + i));
    EXPECT_FALSE(BandwidthCalc::getEstimate(c.calc, &tx, &rx, &mtu));
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(rx, 5003u);
    EXPECT_EQ(mtu, 1003);
    EXPECT_TRUE(c.rec.reports.empty());
    c.feed(reply(0, 7, 1000));  // gap 0: the largest rate
    ASSERT_EQ(c.rec.reports.size(), 1u) << "the fifth sample reports at once";
    // Sorted, the six rates are 1333333, 2006000, 2672000, 4004000, 8000000 and 104857600, so
    // index 6 / 2 = 3 expects 4004000. The huge rate of the zero gap moves the median by one place
    // only.
    c.feed(reply(6000, 7, 1000));
    // Six samples of size * 8e6 / gap; the 4th smallest is index 3.
    std::vector<uint64_t> rates = {
        8000000,   1001ull * 8000000 / 2000, 1002ull * 8000000 / 3000, 1003ull * 8000000 / 4000,
        104857600, 1000ull * 8000000 / 6000};
    std::sort(rates.begin(), rates.end());
    ASSERT_TRUE(BandwidthCalc::getEstimate(c.calc, &tx, &rx, &mtu));
    EXPECT_EQ(tx, rates[3]);
    EXPECT_EQ(c.rec.reports.size(), 1u) << "within the 30 s interval";
    // The first report came at 1000 ms. At 31000 the difference is exactly 30000 and nothing is
    // reported; at 31001 it is.
    c.rec.nowMs += 30000;
    c.feed(reply(6000, 7, 1000));
    EXPECT_EQ(c.rec.reports.size(), 1u) << "exactly 30000 ms is not more";
    c.rec.nowMs += 1;
    c.feed(reply(6000, 7, 1000));
    EXPECT_EQ(c.rec.reports.size(), 2u);
}

TEST(PacketPair, FullWindowTakesTheSeventeenthSmallest) {
    Calc c;
    // 40 samples: rates 1000 * k for gaps 8e6*size/(1000k); only the last 32 stay.
    for (uint32_t k = 1; k <= 40; ++k) c.feed(reply(8000 * 1000 / k, 0, 1000));
    uint64_t tx = 0;
    ASSERT_TRUE(BandwidthCalc::getEstimate(c.calc, &tx, nullptr, nullptr));
    // The window holds k = 9..40; index 16 is k = 25.
    EXPECT_EQ(tx, 25000u);
}

TEST(PacketPair, ShortRepliesAndOddPacketsAreDropped) {
    Calc c;
    Bytes r = reply(1000, 9, 1000);
    // One byte short of a whole reply. Six of them would be enough for an estimate if they
    // counted, and rx would become 9.
    r.resize(16);
    for (int i = 0; i < 6; ++i) c.feed(r);
    const Bytes bad = {7, 1, 2};
    c.feed(bad);
    BandwidthCalc::receivePacket(c.calc, nullptr, 0, 5);
    uint64_t tx = 0, rx = 0;
    int32_t mtu = 0;
    EXPECT_FALSE(BandwidthCalc::getEstimate(c.calc, &tx, &rx, &mtu));
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(mtu, 0);
    EXPECT_TRUE(c.rec.sent.empty());
}

TEST(PacketPair, ProbeSizesFollowTheMtu) {
    struct Case {
        bool probing;
        uint32_t mtu;  // 0: no samples
        std::vector<size_t> sizes;
    };
    // With no samples the sizes halve the range: 1110 lies midway between 800 and 1420, 955
    // between 800 and 1110, 1265 between 1110 and 1420. After a sample of 1200 the probes reach 1
    // and 12 bytes above it, while after 1420 they go no higher.
    const Case cases[] = {
        {false, 0, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
        {true, 0, {800, 1420, 1110, 955, 1265, 1000, 1000, 1000}},
        {true, 1420, {800, 1000, 1420, 1420, 1420, 1420, 1420, 1420}},
        {true, 1200, {800, 1000, 1200, 1201, 1212, 1212, 1212, 1212}},
    };
    for (const Case& k : cases) {
        Calc c(k.probing);
        if (k.mtu) c.feed(reply(1000, 0, k.mtu));
        const uint64_t start = c.rec.nowMs;
        BandwidthCalc::periodic(c.calc);
        // The whole round waits 80 ms on the fake clock for eight pairs, each made of two packets
        // of equal size.
        EXPECT_EQ(c.rec.nowMs - start, 80u);
        ASSERT_EQ(c.rec.sent.size(), 16u);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(c.rec.sent[2 * i].size(), k.sizes[i]) << i;
            EXPECT_EQ(c.rec.sent[2 * i][0], 0);
            EXPECT_EQ(c.rec.sent[2 * i + 1][0], 1);
            EXPECT_EQ(c.rec.sent[2 * i + 1].size(), k.sizes[i]);
        }
    }
}

TEST(PacketPair, ConstantAndUnknownTypes) {
    // Type 1 answers fixed values at once, with no samples fed.
    Calc constant(true, 1);
    uint64_t tx = 0, rx = 0;
    int32_t mtu = 0;
    ASSERT_TRUE(BandwidthCalc::getEstimate(constant.calc, &tx, &rx, &mtu));
    EXPECT_EQ(tx, 1048576u);
    EXPECT_EQ(rx, 1048576u);
    EXPECT_EQ(mtu, 1420);
    Calc unknown(true, 3);
    EXPECT_EQ(unknown.calc, nullptr);
    Calc two(true, 2);
    EXPECT_NE(two.calc, nullptr);
}

// Two estimators over a bottleneck link of 400 kbit/s (serialising the
// probes), then the network emulator's delay and loss; both directions.
struct Path {
    struct Side;
    uint64_t nowUs = 1000000;
    // One way of the path. It keeps a pointer to its Path, so a Path must not be copied or moved.
    struct Direction {
        Path* path;
        uint64_t rateBps;
        uint64_t freeAtUs = 0;
        std::deque<std::pair<uint64_t, Bytes>> link;  // departure time, packet
        network_emulator* emulator = nullptr;
        BandwidthCalc* to = nullptr;
    } ab{this, 400000, 0, {}, nullptr, nullptr}, ba{this, 1000000, 0, {}, nullptr, nullptr};
    BandwidthCalc* a = nullptr;
    BandwidthCalc* b = nullptr;

    static uint64_t emulatorMs(void* user) { return static_cast<Path*>(user)->nowUs / 1000; }
    static void deliver(void* owner, const void* packet, uint32_t length, const void*, uint32_t) {
        Direction* d = static_cast<Direction*>(owner);
        BandwidthCalc::receivePacket(d->to, static_cast<const uint8_t*>(packet), int32_t(length),
                                     d->path->nowUs);
    }
    static int sendA(void* user, const uint8_t* data, int32_t length) {
        static_cast<Path*>(user)->enqueue(static_cast<Path*>(user)->ab, data, length);
        return 0;
    }
    static int sendB(void* user, const uint8_t* data, int32_t length) {
        static_cast<Path*>(user)->enqueue(static_cast<Path*>(user)->ba, data, length);
        return 0;
    }
    void enqueue(Direction& d, const uint8_t* data, int32_t length) {
        const uint64_t start = std::max(nowUs, d.freeAtUs);
        // A packet starts when the previous one has left, so the second of a pair departs its own
        // sending time after the first. For 1420 bytes at 400 kbit/s that is 28400 us, the gap
        // from which the rate is worked out.
        d.freeAtUs = start + uint64_t(length) * 8 * 1000000 / d.rateBps;
        d.link.emplace_back(d.freeAtUs, Bytes(data, data + length));
    }
    // Moves time in steps of 100 us. The link is emptied into the emulator before the emulator
    // delivers. Deliveries call receivePacket from here, and a reply it sends goes back through
    // enqueue on the same thread.
    void run(uint64_t us) {
        const uint64_t end = nowUs + us;
        for (; nowUs < end; nowUs += 100) {
            for (Direction* d : {&ab, &ba}) {
                while (!d->link.empty() && d->link.front().first <= nowUs) {
                    const Bytes& p = d->link.front().second;
                    network_emulator_send(d->emulator, p.data(), uint32_t(p.size()), nullptr, 0, 0);
                    d->link.pop_front();
                }
                network_emulator_deliver_due(d->emulator);
            }
        }
    }
};

TEST(PacketPair, EstimatesTheBottleneckThroughTheNetworkEmulator) {
    Path path;
    uint32_t seed = 7;
    for (Path::Direction* d : {&path.ab, &path.ba}) {
        d->emulator =
            network_emulator_create_manual(d, &Path::deliver, {&Path::emulatorMs, &path, seed++});
        ASSERT_NE(d->emulator, nullptr);
        network_emulator_set_enabled(d->emulator, true);
        const char* delay[] = {"delay", "20"};
        const char* loss[] = {"packetloss", "5"};
        ASSERT_TRUE(network_emulator_configure(d->emulator, 2, delay));
        ASSERT_TRUE(network_emulator_configure(d->emulator, 2, loss));
    }
    path.a = BandwidthCalc::create(&Path::sendA, &path, true, nullptr, 30, 0);
    path.b = BandwidthCalc::create(&Path::sendB, &path, true, nullptr, 30, 0);
    // Each direction delivers to the opposite estimator. This must be set before the first run,
    // because deliver passes d->to on as it is.
    path.ab.to = path.b;
    path.ba.to = path.a;
    const BandwidthCalc::Timing timing = {
        [](void* u) { return static_cast<Path*>(u)->nowUs / 1000; },
        [](void* u) { return static_cast<Path*>(u)->nowUs; },
        [](void* u, uint32_t ms) { static_cast<Path*>(u)->run(uint64_t(ms) * 1000); }, &path};
    path.a->setTiming(timing);
    path.b->setTiming(timing);

    uint64_t aTx = 0, aRx = 0, bTx = 0, bRx = 0;
    int32_t aMtu = 0, bMtu = 0;
    // Six rounds send 48 pairs from each side, so some may be lost and more than five samples
    // still remain.
    for (int round = 0; round < 6; ++round) {
        BandwidthCalc::periodic(path.a);
        BandwidthCalc::periodic(path.b);
        // Sixteen probes of at most 1420 bytes need up to 454 ms at 400 kbit/s, far longer than
        // the 80 ms of a round, so one second lets the queue empty.
        path.run(1000000);  // drain the link
    }
    ASSERT_TRUE(BandwidthCalc::getEstimate(path.a, &aTx, &aRx, &aMtu));
    ASSERT_TRUE(BandwidthCalc::getEstimate(path.b, &bTx, &bRx, &bMtu));
    // Arrivals are whole milliseconds (the emulator's clock): the shortest
    // probe gap is 16 ms at 400 kbit/s, so 10 % covers the rounding.
    EXPECT_NEAR(double(aTx), 400000.0, 40000.0);
    EXPECT_NEAR(double(bTx), 1000000.0, 100000.0);
    // Each side's receive estimate is the other's transmit estimate.
    EXPECT_NEAR(double(bRx), double(aTx), 40000.0);
    EXPECT_NEAR(double(aRx), double(bTx), 100000.0);
    EXPECT_EQ(aMtu, 1420);
    BandwidthCalc::destroy(path.a);
    BandwidthCalc::destroy(path.b);
    network_emulator_destroy(path.ab.emulator);
    network_emulator_destroy(path.ba.emulator);
}

}  // namespace
