/*
 * Exercises the threading layer: thread start, semaphores, events, conditions, mutexes,
 * thread-local storage and atomics. A counting allocator is installed before main, which lets the
 * thread test see that what a start takes is given back. Tests that need another thread to reach a
 * certain point poll a flag or counter until it shows, and join their std::thread helpers before
 * destroying the object those threads use. Results from helper threads are read after the join or
 * through atomics and the mutex under test.
 */
#include "common/vn_environment/vn_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/vn_environment/tests/environment_support.h"

// The plain-mutex tests lock recursively and unlock from other threads on
// purpose; the static lock analysis would flag exactly that.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// The first call was made before main with the shared test allocator. A later call must print its
// message and leave that one in place, otherwise the layer would keep a pointer to a local that
// dies with this test.
TEST(Environment, SecondInitialiseIsReportedAndKeepsFirstAllocator) {
    CountingAllocator other;
    testing::internal::CaptureStderr();
    vn_environment_initialise_multithreading(&other);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ignoring multiple call to vn_environment_initialise_multithreading()\n");
    EXPECT_EQ(vn_environment_allocator(), &testEnvironmentAllocator());
}

TEST(Threads, ContextIsFreedWhenFunctionReturnsAtOnce) {
    CountingAllocator& a = testEnvironmentAllocator();
    uint64_t contexts = a.threadContexts.load();
    // Blocks may already be outstanding from elsewhere, so the test looks for a return to this
    // level rather than to zero.
    uint64_t outstanding = a.allocations.load() - a.releases.load();
    static std::atomic<int> ran{0};  // outlives the thread whatever happens
    // The static counter keeps its value if the test is repeated in one process, so the check is
    // relative to it.
    int runs = ran.load();
    ASSERT_TRUE(
        vn_thread_start([](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, &ran));
    EXPECT_TRUE(waitUntil([&] { return ran.load() == runs + 1; }));
    EXPECT_EQ(a.threadContexts.load(), contexts + 1);
    // The function's effect can be visible before the thread's context has been released, so this
    // is polled as well.
    EXPECT_TRUE(waitUntil([&] { return a.allocations.load() - a.releases.load() == outstanding; }));
}

// Starting one below the maximum, the first release fills the semaphore and the second is refused.
// Draining exactly the maximum number of units, with the next wait timing out, proves the refused
// release neither added nor removed one.
TEST(Semaphore, ReleaseAtMaximumFailsAndLeavesCount) {
    vn_semaphore* s = vn_semaphore_create(VN_SEMAPHORE_MAX_COUNT - 1);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(vn_semaphore_release(s));
    EXPECT_FALSE(vn_semaphore_release(s));
    for (uint32_t i = 0; i < VN_SEMAPHORE_MAX_COUNT; ++i) {
        ASSERT_EQ(vn_semaphore_wait_timeout(s, 0), VN_WAIT_OBJECT_0) << i;
    }
    EXPECT_EQ(vn_semaphore_wait_timeout(s, 0), VN_WAIT_TIMEOUT);
    vn_semaphore_destroy(s);
    EXPECT_EQ(vn_semaphore_create(VN_SEMAPHORE_MAX_COUNT + 1), nullptr);
}

TEST(Semaphore, ZeroTimeoutAnswersAtOnce) {
    vn_semaphore* s = vn_semaphore_create(1);
    EXPECT_EQ(vn_semaphore_wait_timeout(s, 0), VN_WAIT_OBJECT_0);
    EXPECT_EQ(vn_semaphore_wait_timeout(s, 0), VN_WAIT_TIMEOUT);
    EXPECT_EQ(VN_WAIT_TIMEOUT, 0x102u);
    vn_semaphore_destroy(s);
}

TEST(Semaphore, TimedWaitRunsOutOrIsSignalled) {
    vn_semaphore* s = vn_semaphore_create(0);
    EXPECT_EQ(vn_semaphore_wait_timeout(s, 20), VN_WAIT_TIMEOUT);
    // The release may come before or after the wait begins; the count remembers it, so both orders
    // pass.
    std::thread releaser([s] { vn_semaphore_release(s); });
    // The long limit only keeps a lost wake-up from hanging the test.
    EXPECT_EQ(vn_semaphore_wait_timeout(s, 60000), VN_WAIT_OBJECT_0);
    releaser.join();
    std::thread releaser2([s] { vn_semaphore_release(s); });
    EXPECT_EQ(vn_semaphore_wait(s), VN_WAIT_OBJECT_0);
    releaser2.join();
    vn_semaphore_destroy(s);
}

TEST(Event, ResetsItselfWhenOneWaiterIsReleased) {
    vn_event* e = vn_event_create();
    ASSERT_NE(e, nullptr);
    // Events are waited on through the semaphore wait functions, and a new event starts unset.
    EXPECT_EQ(vn_semaphore_wait_timeout(e, 0), VN_WAIT_TIMEOUT);
    EXPECT_TRUE(vn_event_set(e));
    EXPECT_TRUE(vn_event_set(e));  // setting a set event is no error, and does not count
    EXPECT_EQ(vn_semaphore_wait_timeout(e, 0), VN_WAIT_OBJECT_0);
    EXPECT_EQ(vn_semaphore_wait_timeout(e, 0), VN_WAIT_TIMEOUT);
    vn_event_destroy(e);
}

TEST(Event, WaitUnlockingFreesTheMutexWhileWaiting) {
    vn_event* e = vn_event_create();
    vn_os_mutex* m = vn_os_mutex_create();
    std::atomic<bool> waiting{false}, done{false};
    std::thread waiter([&] {
        vn_os_mutex_lock(m);
        // Set while the mutex is held, so once this is seen, the main thread can only get the
        // mutex after the wait has let go of it.
        waiting = true;
        vn_event_wait_unlocking(e, VN_INFINITE, m);
        // The mutex is ours again.
        done = true;
        vn_os_mutex_unlock(m);
    });
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    ASSERT_TRUE(waitUntil([&] {
        if (!vn_os_mutex_trylock(m)) return false;
        vn_os_mutex_unlock(m);
        return true;
    }));
    vn_os_mutex_lock(m);
    // The event is set while this thread holds the mutex, so the waiter may be released but cannot
    // return until the unlock below.
    vn_event_set(e);
    EXPECT_FALSE(done.load());  // it cannot leave the wait without the mutex
    vn_os_mutex_unlock(m);
    waiter.join();
    EXPECT_TRUE(done.load());
    vn_os_mutex_destroy(m);
    vn_event_destroy(e);
}

TEST(Condition, BroadcastWakesOnlyCountedWaiters) {
    vn_condition* c = vn_condition_create();
    vn_os_mutex* m = vn_os_mutex_create();
    ASSERT_NE(c, nullptr);
    // With nobody waiting a broadcast releases nothing.
    vn_condition_broadcast(c);

    const int kWaiters = 4;
    int entered = 0;  // guarded by m
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            vn_os_mutex_lock(m);
            // Counted under the mutex, which the thread next gives up inside the wait.
            ++entered;
            vn_condition_wait(c, m);
            vn_os_mutex_unlock(m);
            woken.fetch_add(1);
        });
    }
    // Seeing every waiter entered under the mutex means each is counted.
    ASSERT_TRUE(waitUntil([&] {
        vn_os_mutex_lock(m);
        bool all = entered == kWaiters;
        vn_os_mutex_unlock(m);
        return all;
    }));
    vn_os_mutex_lock(m);
    vn_condition_broadcast(c);
    vn_os_mutex_unlock(m);
    // One broadcast has to release all four waiters; a wake-up for just one would leave this
    // polling until its deadline.
    ASSERT_TRUE(waitUntil([&] { return woken.load() == kWaiters; }));
    for (auto& t : waiters) t.join();

    // A thread that starts waiting after the broadcasts is not woken by them.
    std::atomic<bool> late_woken{false};
    // A plain bool is enough because it is read and written under the mutex, while late_woken is
    // checked without it and so is atomic.
    bool late_entered = false;
    std::thread late([&] {
        vn_os_mutex_lock(m);
        late_entered = true;
        vn_condition_wait(c, m);
        vn_os_mutex_unlock(m);
        late_woken = true;
    });
    ASSERT_TRUE(waitUntil([&] {
        vn_os_mutex_lock(m);
        bool in = late_entered;
        vn_os_mutex_unlock(m);
        return in;
    }));
    // A grace period for a faulty wake-up to show; it cannot make a sound
    // implementation fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(late_woken.load());
    vn_os_mutex_lock(m);
    vn_condition_broadcast(c);
    vn_os_mutex_unlock(m);
    // Returns only if the new broadcast reaches the late waiter, which shows it was properly
    // counted.
    late.join();
    EXPECT_TRUE(late_woken.load());
    vn_os_mutex_destroy(m);
    vn_condition_destroy(c);
}

TEST(PlainMutex, OwnerMayLockAgainAndOthersMayNot) {
    vn_os_mutex* m = vn_os_mutex_create();
    vn_os_mutex_lock(m);
    // Ownership now has a depth of two, so two unlocks are needed before another thread can take
    // the mutex.
    EXPECT_TRUE(vn_os_mutex_trylock(m));
    bool other_got_it = true;
    // Tried from a second thread because the owner would succeed. The join makes the plain bool
    // readable here.
    std::thread([&] { other_got_it = vn_os_mutex_trylock(m); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_TRUE(vn_os_mutex_unlock(m));
    EXPECT_TRUE(vn_os_mutex_unlock(m));
    std::thread([&] {
        other_got_it = vn_os_mutex_trylock(m);
        // Given back by the thread that took it, since only the owner can unlock and the mutex is
        // destroyed below.
        if (other_got_it) vn_os_mutex_unlock(m);
    }).join();
    EXPECT_TRUE(other_got_it);
    vn_os_mutex_destroy(m);
}

TEST(PlainMutex, UnlockByNonOwnerIsReportedAndChangesNothing) {
    vn_os_mutex* m = vn_os_mutex_create();
    vn_os_mutex_lock(m);
    bool released = true;
    testing::internal::CaptureStdout();
    // Joined before the captured output is read, so the message is complete.
    std::thread([&] { released = vn_os_mutex_unlock(m); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ReleaseMutex err 0x120\n");
    EXPECT_FALSE(released);
    bool other_got_it = true;
    // A third thread still fails to get the mutex, so the refused unlock did not release it.
    std::thread([&] { other_got_it = vn_os_mutex_trylock(m); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_TRUE(vn_os_mutex_unlock(m));
    vn_os_mutex_destroy(m);
}

TEST(ThreadLocalStorage, EachThreadSeesItsOwnValue) {
    vn_thread_local_storage_key key = vn_thread_local_storage_create_key();
    int mine = 1, theirs = 2;
    EXPECT_EQ(vn_thread_local_storage_get_value(key), nullptr);
    EXPECT_TRUE(vn_thread_local_storage_set_value(key, &mine));
    // Starts non-null, so the null expected later must come from the new thread's own read.
    void* seen_before = &mine;
    void* seen_after = nullptr;
    std::thread([&] {
        seen_before = vn_thread_local_storage_get_value(key);
        vn_thread_local_storage_set_value(key, &theirs);
        seen_after = vn_thread_local_storage_get_value(key);
    }).join();
    EXPECT_EQ(seen_before, nullptr);
    EXPECT_EQ(seen_after, &theirs);
    EXPECT_EQ(vn_thread_local_storage_get_value(key), &mine);
    vn_thread_local_storage_destroy_key(key);
}

// Each call returns the value from before its change: 5 + 3 stores 8, 8 - 1 stores 7, and 7 & 6
// stores 6.
TEST(Atomics, AnswerPreviousValues) {
    volatile int32_t word = 5;
    EXPECT_EQ(vn_atomic_add(&word, 3), 5);
    EXPECT_EQ(vn_atomic_add(&word, -1), 8);
    EXPECT_EQ(vn_atomic_and(&word, 0x6), 7);
    EXPECT_EQ(word, 6);
    // The arguments are the expected value, then the new one. A result equal to the expected value
    // means the store took place.
    EXPECT_EQ(vn_atomic_compare_exchange(&word, 5, 9), 6);  // no store
    EXPECT_EQ(word, 6);
    EXPECT_EQ(vn_atomic_compare_exchange(&word, 6, 9), 6);  // stored
    EXPECT_EQ(word, 9);
}

// Four threads adding 10000 each must give 40000. volatile does not make an increment atomic, so a
// separate read and write inside the add could lose some.
TEST(Atomics, ConcurrentAddsAreNotLost) {
    volatile int32_t word = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) vn_atomic_add(&word, 1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(word, 40000);
}

}  // namespace
