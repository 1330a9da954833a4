/*
 * Runs the periodic timer with a real thread and short periods. The first test follows one timer
 * through start, refused second start, stop and restart; the second checks the arguments that
 * start() turns down with id 0.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/mm/mm_timer.h"
#include "tools/test_support/wait_for.h"

namespace {

TEST(MmPeriodicTimer, TicksUntilStoppedAndNoTickRunsAfterStopReturns) {
    MmPeriodicTimer timer;
    std::atomic<int> ticks{0};
    std::atomic<bool> inside{false};
    std::atomic<uint32_t> seenId{0};
    const uint32_t id = timer.start(5, [&](uint32_t tickId) {
        inside = true;
        seenId = tickId;
        ++ticks;
        inside = false;
    });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(timer.start(5, [](uint32_t) {}), 0u) << "a running timer is not started twice";
    ASSERT_TRUE(TestSupport::waitFor([&] { return ticks >= 3; }));
    timer.stop();
    // stop() joins the timer's thread, so no callback can be halfway through here and the count
    // read below is final.
    EXPECT_FALSE(inside);
    EXPECT_EQ(seenId, id);
    const int afterStop = ticks;
    timer.stop();  // stopping a stopped timer does nothing
    EXPECT_EQ(ticks, afterStop);
    EXPECT_FALSE(timer.running());
    const uint32_t again = timer.start(5, [&](uint32_t) { ++ticks; });
    EXPECT_NE(again, 0u);
    // A restart takes the next id, so ticks of the two runs can be told apart.
    EXPECT_NE(again, id);
}

TEST(MmPeriodicTimer, RefusesPeriodsOutOfRange) {
    MmPeriodicTimer timer;
    EXPECT_EQ(timer.start(0, [](uint32_t) {}), 0u);
    EXPECT_EQ(timer.start(1001, [](uint32_t) {}), 0u);
    EXPECT_EQ(timer.start(10, nullptr), 0u);
    EXPECT_FALSE(timer.running());
}

}  // namespace
