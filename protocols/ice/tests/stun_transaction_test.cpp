/*
 * Checks the resend schedule, the round-trip measurement and the send limit of StunTransaction.
 * All times are made-up milliseconds passed in as arguments, so nothing is sent and nothing waits.
 * A helper plays a request that is sent exactly at each deadline, and the schedule tests compare
 * its times with fixed tables and with the offset formula.
 */
#include "protocols/ice/src/stun_transaction.h"

#include <gtest/gtest.h>

#include <vector>

using Ice::StunTransaction;

namespace {

// Deadlines of the first sends of a request sent at each deadline from t = 1000.
std::vector<uint64_t> sendTimes(uint32_t growthStopsAfter, uint32_t sends) {
    StunTransaction t;
    uint8_t id[16] = {0x21, 0x12, 0xA4, 0x42};
    EXPECT_TRUE(t.message.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, id, 0, 0));
    std::vector<uint64_t> times;
    uint64_t now = 1000;
    for (uint32_t i = 0; i < sends; ++i) {
        times.push_back(now);
        t.recordSend(now);
        // The next deadline is counted from this one, so recordSend has to come first on each
        // round.
        now = t.scheduleNext(now, growthStopsAfter);
    }
    return times;
}

}  // namespace

TEST(StunTransaction, TransmissionOffsetsDoubleTheGapPlus50ms) {
    // Each gap is twice the last plus 50: 50, 150, 350, 750 and so on, which add up to 50, 200,
    // 550, 1300.
    const uint64_t expected[] = {0, 50, 200, 550, 1300, 2850, 6000, 12350, 25100};
    for (uint32_t n = 1; n <= 9; ++n)
        EXPECT_EQ(StunTransaction::transmissionOffset(n), expected[n - 1]) << "transmission " << n;
}

TEST(StunTransaction, ScheduleGrowsAsTheOffsetsSayUntilGrowthStops) {
    // With 0 the gaps grow throughout. In the TURN row the last gap stays at 1550 (3850 to 5400),
    // where growth would make it 3150 and give 7000.
    struct Case {
        uint32_t growthStopsAfter;
        std::vector<uint64_t> times;
    } cases[] = {
        {0, {1000, 1050, 1200, 1550, 2300, 3850, 7000}},
        // TURN: the gap after the 4th send is the last to grow.
        {StunTransaction::kTurnGrowthStopsAfter, {1000, 1050, 1200, 1550, 2300, 3850, 5400}},
        {StunTransaction::kKeepaliveGrowthStopsAfter, {1000, 1050, 1200, 1550, 2300, 3850, 7000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sendTimes(c.growthStopsAfter, uint32_t(c.times.size())), c.times)
            << "growth stops after " << c.growthStopsAfter;
    }
    for (uint32_t n = 1; n <= 7; ++n)
        EXPECT_EQ(sendTimes(0, 7)[n - 1], 1000 + StunTransaction::transmissionOffset(n));
}

TEST(StunTransaction, RoundTripIsMeasuredFromTheAnsweredTransmission) {
    StunTransaction t;
    t.recordSend(1000);
    EXPECT_EQ(t.firstSend, 1000u);
    t.recordSend(1050);
    EXPECT_EQ(t.firstSend, 1000u);
    EXPECT_EQ(t.sendCount, 2u);
    EXPECT_EQ(t.roundTrip(1, 1030), 30u);
    // Only two sends were recorded, so the third one's time comes from the offsets: 1000 + 200.
    EXPECT_EQ(t.roundTrip(3, 1230), 30u);  // the third left at 1200
    // An answer that claims a later transmission than its arrival allows.
    EXPECT_EQ(t.roundTrip(3, 1100), 100u);
    // Counted from the first send this would be 0, but a measured round trip is expected to be at
    // least 1.
    EXPECT_EQ(t.roundTrip(3, 1000), 1u);
}

TEST(StunTransaction, OnlyRequestsReachTheirSendLimit) {
    uint8_t id[16] = {0x21, 0x12, 0xA4, 0x42};
    for (uint32_t messageClass : {Ice::STUN_CLASS_REQUEST, Ice::STUN_CLASS_INDICATION}) {
        StunTransaction t;
        ASSERT_TRUE(t.message.begin(messageClass, Ice::STUN_METHOD_BINDING, id, 0, 0));
        for (uint32_t i = 0; i < StunTransaction::kRefreshSendLimit; ++i) t.recordSend(1000 + i);
        EXPECT_EQ(t.sendLimitReached(StunTransaction::kRefreshSendLimit),
                  messageClass == Ice::STUN_CLASS_REQUEST);
        // Holds for the request too, so the request limit must stay above the refresh limit.
        EXPECT_FALSE(t.sendLimitReached(StunTransaction::kRequestSendLimit));
    }
}
