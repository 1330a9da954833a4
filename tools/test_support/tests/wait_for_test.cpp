/*
 * Tests the polling wait with a condition that another thread fulfils and with one that never
 * holds, and the scoped environment variable through nested scopes.
 */
#include "tools/test_support/wait_for.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using TestSupport::ScopedEnv;
using TestSupport::waitFor;

TEST(WaitFor, ReturnsOnceAnotherThreadMakesTheConditionTrue) {
    std::atomic<bool> done{false};
    std::thread setter([&] { done = true; });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    // Joined before done goes out of scope, since the thread writes to it by reference.
    setter.join();
}

TEST(WaitFor, GivesUpAfterTheDeadlineWhenTheConditionNeverHolds) {
    int calls = 0;
    EXPECT_FALSE(waitFor(
        [&] {
            ++calls;
            return false;
        },
        std::chrono::milliseconds(30)));
    EXPECT_GE(calls, 2);  // checked at least at the start and at the deadline
}

TEST(ScopedEnv, SetsAndUnsetsThenRestoresThePreviousState) {
    const char* name = "VN_TEST_SUPPORT_SCOPED_ENV";
    // Starts from a known absence, so that the last check can expect the variable to be unset
    // again.
    unsetenv(name);
    {
        ScopedEnv set(name, "one");
        EXPECT_STREQ(std::getenv(name), "one");
        {
            ScopedEnv cleared(name, nullptr);
            EXPECT_EQ(std::getenv(name), nullptr);
            {
                ScopedEnv replaced(name, "two");
                EXPECT_STREQ(std::getenv(name), "two");
            }
            // The inner scope found no variable, so it must unset it again; restoring an empty
            // string would give a non-null pointer here.
            EXPECT_EQ(std::getenv(name), nullptr);
        }
        EXPECT_STREQ(std::getenv(name), "one");
    }
    EXPECT_EQ(std::getenv(name), nullptr);
}

}  // namespace
