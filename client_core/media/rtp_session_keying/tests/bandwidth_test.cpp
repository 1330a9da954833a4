/*
 * Checks the bandwidth arithmetic and the probe packet layout with fixed inputs, without threads
 * or a transport. The first two tests run tables of cases, the third feeds one estimator step by
 * step, and the last compares a packet byte by byte.
 */
#include "client_core/media/rtp_session_keying/bandwidth.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ClientCore::Media;

TEST(TransmitShare, SplitsTheSmallerOfLimitAndTwoThirdsOfTheEstimate) {
    struct Case {
        uint32_t limit, estimate, active, share;
    };
    // In the first row 900000 * 2 / 3 is 600000, below the limit, and two active transmitters get
    // 300000 each. In the third the limit of 200000 is the smaller and gives 100000 each. Doubling
    // 0xFFFFFFFF in 32 bits would wrap, which the expected 0xAAAAAAAA rules out.
    const Case cases[] = {
        {2000000, 900000, 2, 300000},  // two thirds of the estimate, halved
        {2000000, 900000, 1, 600000}, {200000, 900000, 2, 100000},  // the limit is smaller
        {2000000, 900000, 0, 600000},  // no active transmitter counts as one
        {2000000, 0, 3, 0},           {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xAAAAAAAAu},  // no overflow
        {2000000, 100, 3, 22},  // 66 / 3, rounded down
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transmitShare(c.limit, c.estimate, c.active), c.share)
            << c.limit << " " << c.estimate << " " << c.active;
    }
}

TEST(TransmitSettings, EntryZeroLeadsTheOthers) {
    struct Case {
        bool present[3];
        bool active[3];
        uint32_t caller;
        uint32_t mask;
    };
    // Bit i of the mask stands for entry i, so 0b101 means entries 0 and 2. In the third row entry
    // 1 is active as well, yet caller 2 gets only its own bit.
    const Case cases[] = {
        {{true, true, true}, {true, false, true}, 0, 0b101},  // the leader: every active one
        {{true, true, true}, {true, true, true}, 2, 0},       // entry 0 leads: nothing
        {{true, true, true}, {false, true, true}, 2, 0b100},  // leader inactive: the caller
        {{false, true, false}, {false, true, false}, 1, 0b010},
        {{true, true, true}, {true, true, true}, 3, 0},  // no such entry
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transmittersToApply(c.present, c.active, 3, c.caller), c.mask) << c.caller;
    }
}

TEST(BandwidthEstimates, ZeroIsIgnoredAndFourEstimatesSlowTheProbing) {
    BandwidthEstimates e;
    EXPECT_EQ(e.probeIntervalMs(), 1000u);
    e.estimateArrived(0, 1400);
    EXPECT_EQ(e.count(), 0);
    EXPECT_EQ(e.estimate(), 0u);
    for (int i = 1; i <= 4; ++i) {
        // Checked before each arrival, so the interval must still be 1000 after three estimates
        // and change only with the fourth.
        EXPECT_EQ(e.probeIntervalMs(), 1000u) << i;
        // The added 2^32 sits wholly above the low 32 bits, so the last value, with i = 4, must
        // read back as 4 * 500000 = 2000000.
        e.estimateArrived(0x100000000ull + 500000u * i, 1200);
    }
    EXPECT_EQ(e.count(), 4);
    EXPECT_EQ(e.estimate(), 2000000u) << "low 32 bits";
    EXPECT_EQ(e.mtu(), 1200);
    EXPECT_EQ(e.probeIntervalMs(), 30000u);
}

TEST(ProbePacket, HeaderIsVersionTwoBigEndianAndBoundsHold) {
    uint8_t buffer[1516];
    const uint8_t payload[3] = {7, 8, 9};
    size_t length = 0;
    ASSERT_TRUE(buildProbePacket(buffer, sizeof buffer, 101, 0xBEEF, 0x01020304, 0xA1B2C3D4,
                                 payload, sizeof payload, &length));
    // A 12-byte RTP header, with the multi-byte fields in network order, followed by the three
    // payload bytes: 15 in all.
    const uint8_t expected[] = {0x80, 101, 0xBE, 0xEF, 1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4, 7, 8, 9};
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
    // One byte less than the 15 needed, so the build must be refused.
    EXPECT_FALSE(buildProbePacket(buffer, 14, 101, 0, 0, 0, payload, sizeof payload, &length));
    EXPECT_FALSE(buildProbePacket(buffer, sizeof buffer, 255, 0, 0, 0, payload, 3, &length))
        << "255 means no probe payload type";
}

}  // namespace
