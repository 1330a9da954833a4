/*
 * Checks a background thread that calls registered functions at their intervals, with time driven
 * by a fake clock. A second entry with interval 0 counts the thread's passes, so the test can wait
 * for real progress before it claims that a call did not happen.
 */
#include "media/media_common/poll_thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "media/media_common/tests/media_common_support.h"
#include "tools/test_support/wait_for.h"

namespace {

// Runs on the poll thread while the test reads the count, hence the atomic.
void count(void* user) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

TEST(PollThread, CallsAfterEachIntervalCatchesUpAndStopsOnRemove) {
    MediaCommonTest::FakeClock clock;
    std::atomic<int> calls{0};
    std::atomic<int> passes{0};
    int entry = poll_thread_add(&calls, count, 100);
    ASSERT_GE(entry, 1);
    ASSERT_LT(entry, POLL_THREAD_MAX_ENTRIES);
    clock.setMs(50);
    // Interval 0 with the clock ahead of its due time: called on every pass.
    int probe = poll_thread_add(&passes, count, 0);
    clock.setMs(51);
    // Waits for several more passes and not just one, because a pass already under way may have
    // read the clock before it was changed.
    auto passes_after = [&passes](int n) {
        int target = passes.load() + n;
        return TestSupport::waitFor([&] { return passes.load() >= target; });
    };
    ASSERT_TRUE(passes_after(3));
    EXPECT_EQ(calls.load(), 0);  // 51 ms is within the first interval

    clock.setMs(101);
    ASSERT_TRUE(TestSupport::waitFor([&] { return calls.load() >= 1; }));
    ASSERT_TRUE(passes_after(3));
    EXPECT_EQ(calls.load(), 1);

    // A stall of several intervals: one missed call per pass until caught up.
    clock.setMs(350);
    ASSERT_TRUE(TestSupport::waitFor([&] { return calls.load() >= 3; }));
    ASSERT_TRUE(passes_after(3));
    // Calls fall due at 100, 200 and 300, so 350 brings the total to 3. Due times advance by the
    // interval and not from the time of the call.
    EXPECT_EQ(calls.load(), 3);

    poll_thread_remove(entry);
    int after = calls.load();
    clock.setMs(10000);
    ASSERT_TRUE(passes_after(3));
    EXPECT_EQ(calls.load(), after);
    // The counters live on this stack frame, so both entries must be removed before the test
    // returns.
    poll_thread_remove(probe);
}

TEST(PollThreadDeathTest, FullTableIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::atomic<int> calls{0};
    EXPECT_DEATH(
        {
            for (int i = 0; i < POLL_THREAD_MAX_ENTRIES; ++i) {
                // Index 0 is not used, so one entry fewer than the maximum fits and the last add
                // fails.
                poll_thread_add(&calls, count, 1000000);
            }
        },
        "j<MAX_ENTRIES");
}

TEST(PollThreadDeathTest, BadIndexIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(poll_thread_remove(0), "index!=0");
    EXPECT_DEATH(poll_thread_remove(POLL_THREAD_MAX_ENTRIES), "index!=0");
}

}  // namespace
