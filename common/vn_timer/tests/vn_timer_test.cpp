/*
 * Tests the timer system through its public interface, mostly with a clock that stands still until
 * advanceTo() moves it and wakes the dispatch thread. Callbacks run on that thread and go through
 * record(), which notes a name; the test thread waits for a number of firings, then for the pass
 * to end, before it looks at timers. The fixture ends by checking that every block came back to
 * the allocator, so a leaked timer or system fails the test. One last test uses the real clock.
 */
#include "common/vn_timer/vn_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_environment/vn_clock.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/wait_for.h"

namespace {

using TestSupport::waitFor;

// A system on a basic provider, driven by a clock the test moves.
class TimerTest : public testing::Test {
protected:
    void SetUp() override {
        vn_clock_initialise();
        memory_allocator_providers_initialise();
        m_provider = memory_allocator_provider_basic_create(16);
        ASSERT_NE(m_provider, nullptr);
        // The fixture is the clock's context, which lets the static clock() read the time of this
        // test.
        system = vn_timer_system_create_with_clock(m_provider, &TimerTest::clock, this);
        ASSERT_NE(system, nullptr);
    }
    void TearDown() override {
        // Null when the test has already destroyed the system itself.
        if (system) system->Destroy();
        // The thread frees the system (and any timer left): wait for the
        // provider to get every block back before destroying it.
        EXPECT_TRUE(waitFor([&] { return outstanding() == 0; }));
        memory_allocator_provider_destroy(m_provider);
    }

    static uint64_t clock(void* context) { return static_cast<TimerTest*>(context)->now.load(); }
    void advanceTo(uint64_t time) {
        // The time is stored before the wake-up, so the thread sees the new time when it looks at
        // the clock. It is atomic because that happens on another thread.
        now = time;
        system->wake();
    }
    uint64_t outstanding() {
        MemoryAllocatorStatistics s;
        m_provider->getStatistics(&s, nullptr);
        return s.allocations.count - s.releases.count;
    }

    // Records each firing (on the dispatch thread) for the test to wait on.
    struct Firing {
        TimerTest* test;
        std::string name;
        std::function<void()> action;
    };
    static void record(void* argument) {
        Firing* f = static_cast<Firing*>(argument);
        // The action runs before the firing is recorded, so once waitForFirings() returns, the
        // effects of the counted actions are complete and visible to the test.
        if (f->action) f->action();
        VnStdLock hold(f->test->m_lock);
        f->test->fired.push_back(f->name);
        f->test->m_changed.notify_all();
    }
    bool waitForFirings(size_t count) {
        VnStdUniqueLock hold(m_lock);
        // The limit turns a firing that never comes into a failed test instead of a hang.
        return m_changed.wait_for(hold.native(), std::chrono::seconds(10),
                                  [&]() VN_REQUIRES(m_lock) { return fired.size() >= count; });
    }
    std::vector<std::string> firings() {
        VnStdLock hold(m_lock);
        return fired;
    }
    // Returns once the pass in progress (callbacks included) has ended.
    void waitForPassEnd() {
        // The dispatcher keeps this mutex from the end of its wait to the end of the pass, so
        // getting it means that no callback is running.
        system->lock(__FILE__, __LINE__);
        system->unlock(__FILE__, __LINE__);
    }
    std::atomic<uint64_t> now{1000};
    VnTimerSystem* system = nullptr;
    std::vector<std::string> fired VN_GUARDED_BY(m_lock);

private:
    MemoryAllocatorProvider* m_provider = nullptr;
    VnStdMutex m_lock;
    std::condition_variable m_changed;
};

TEST_F(TimerTest, FiresInDueOrderAndEqualTimesInStartOrder) {
    Firing f1{this, "t30", {}}, f2{this, "t10", {}}, f3{this, "t20a", {}}, f4{this, "t20b", {}};
    VnTimer* t[4];
    for (auto& timer : t) timer = system->createTimer();
    t[0]->startAt(1030, record, &f1);
    t[1]->startAt(1010, record, &f2);
    t[2]->startAt(1020, record, &f3);
    t[3]->startAt(1020, record, &f4);
    // The timer due at exactly 1010 does not count; of the two at 1020, the one started first is
    // found.
    EXPECT_EQ(system->findFirstDueAfter(1010), t[2]);
    advanceTo(1100);
    ASSERT_TRUE(waitForFirings(4));
    EXPECT_EQ(firings(), (std::vector<std::string>{"t10", "t20a", "t20b", "t30"}));
    for (auto& timer : t) {
        EXPECT_FALSE(timer->getDueTime(nullptr));  // one-shot timers leave the schedule
        timer->destroy();
    }
}

TEST_F(TimerTest, TimerAlreadyDueFiresWithoutTheClockMoving) {
    Firing f{this, "past", {}};
    VnTimer* t = system->createTimer();
    // 500 lies before the clock's 1000, so the start wakes the thread and the wait it computes is
    // 0.
    t->startAt(500, record, &f);
    ASSERT_TRUE(waitForFirings(1));
    t->destroy();
}

TEST_F(TimerTest, PeriodicTimerRearmsFromTheTimeOfFiring) {
    Firing f{this, "tick", {}};
    VnTimer* t = system->createTimer();
    // The clock stands at 1000, so the first firing is due at 1000 + 1000 = 2000.
    t->startPeriodic(1000, record, &f);
    uint64_t due = 0;
    ASSERT_TRUE(t->getDueTime(&due));
    EXPECT_EQ(due, 2000u);
    advanceTo(2300);  // the pass runs 300 ms late
    ASSERT_TRUE(waitForFirings(1));
    // The firing is recorded inside the callback and the re-arm follows later in the same pass, so
    // the pass must end before the new due time is read.
    waitForPassEnd();
    ASSERT_TRUE(t->getDueTime(&due));
    EXPECT_EQ(due, 3300u);  // drifts later, never bunches
    advanceTo(3300);
    ASSERT_TRUE(waitForFirings(2));
    waitForPassEnd();
    ASSERT_TRUE(t->getDueTime(&due));
    EXPECT_EQ(due, 4300u);
    t->destroy();
}

TEST_F(TimerTest, RestartMovesAndCancelIsRepeatable) {
    VnTimer* t = system->createTimer();
    Firing f{this, "x", {}};
    t->startAt(1500, record, &f);
    t->startAt(5000, record, &f);
    uint64_t due = 0;
    ASSERT_TRUE(t->getDueTime(&due));
    EXPECT_EQ(due, 5000u);
    // The time 5000 is later than 1000 but not later than itself, hence the timer from the first
    // search and null from the second.
    EXPECT_EQ(system->findFirstDueAfter(1000), t);
    EXPECT_EQ(system->findFirstDueAfter(5000), nullptr);
    t->cancel();
    t->cancel();
    EXPECT_FALSE(t->getDueTime(&due));
    advanceTo(6000);
    waitForPassEnd();
    EXPECT_TRUE(firings().empty());
    t->destroy();
}

TEST_F(TimerTest, PeriodicTimerCancelledInItsCallbackStops) {
    VnTimer* t = system->createTimer();
    // Cancelling from inside the callback has to suppress the re-arm that would otherwise follow
    // it.
    Firing f{this, "once", [&] { t->cancel(); }};
    t->startPeriodic(10, record, &f);
    advanceTo(1010);
    ASSERT_TRUE(waitForFirings(1));
    waitForPassEnd();
    EXPECT_FALSE(t->getDueTime(nullptr));
    // A timer wrongly re-armed at 1010 would be due again at 1020, so this jump would bring a
    // second firing.
    advanceTo(5000);
    waitForPassEnd();
    EXPECT_EQ(firings().size(), 1u);
    t->destroy();
}

TEST_F(TimerTest, TimerDestroyedInItsCallbackIsGone) {
    VnTimer* t = system->createTimer();
    Firing f{this, "self", [&] { t->destroy(); }};
    // Periodic on purpose: the dispatcher would re-arm the freed timer if destroying it did not
    // clear its note of the firing timer.
    t->startPeriodic(10, record, &f);
    advanceTo(1010);
    ASSERT_TRUE(waitForFirings(1));
    waitForPassEnd();
    // Only the system is left with the provider (ASan would catch a touch).
    EXPECT_EQ(outstanding(), 1u);
}

TEST_F(TimerTest, CallbackCancellingALaterDueTimerStopsIt) {
    VnTimer* victim = system->createTimer();
    VnTimer* killer = system->createTimer();
    Firing fv{this, "victim", {}};
    Firing fk{this, "killer", [&] { victim->cancel(); }};
    // The earlier due time makes the killer run first although it was created second.
    killer->startAt(1010, record, &fk);
    victim->startAt(1020, record, &fv);
    advanceTo(1100);  // both due in the same pass
    ASSERT_TRUE(waitForFirings(1));
    waitForPassEnd();
    EXPECT_EQ(firings(), std::vector<std::string>{"killer"});
    EXPECT_FALSE(victim->getDueTime(nullptr));
    victim->destroy();
    killer->destroy();
}

TEST_F(TimerTest, TimerRestartedAsDueInItsCallbackFiresInTheNextPass) {
    VnTimer* t = system->createTimer();
    int calls = 0;  // touched on the dispatch thread only
    Firing f{this, "again", [&] {
                 // By now the timer has fired in this pass, so being due at 900 does not fire it
                 // again until the next one. The second call does not restart it, which leaves
                 // exactly two firings.
                 if (++calls == 1) t->startAt(900, record, &f);  // already past
             }};
    t->startAt(1000, record, &f);
    ASSERT_TRUE(waitForFirings(2));
    waitForPassEnd();
    EXPECT_EQ(firings().size(), 2u);
    t->destroy();
}

TEST_F(TimerTest, DestroyWithTimersLeftWarnsAndFreesThem) {
    Firing f{this, "destroyer", {}};
    VnTimer* t1 = system->createTimer();
    // Left behind on purpose; with t1 it makes the count of 2 in the warning.
    system->createTimer();
    // A value other than null, so the later check proves that createTimer() really returned null.
    VnTimer* created_after = reinterpret_cast<VnTimer*>(1);
    std::string warnings;
    // Destroy from a callback: the system cannot be freed while it runs, so
    // createTimer afterwards is still a valid call.
    f.action = [&] {
        // Capturing inside the callback, on the dispatch thread, surrounds exactly the two calls
        // that warn.
        testing::internal::CaptureStderr();
        system->Destroy();
        created_after = system->createTimer();
        warnings = testing::internal::GetCapturedStderr();
    };
    t1->startAt(1000, record, &f);
    ASSERT_TRUE(waitForFirings(1));
    char address[64];
    // Only the pointer's value is printed; the system may already be freed by its thread at this
    // point.
    snprintf(address, sizeof address, "%p", static_cast<void*>(system));
    EXPECT_EQ(created_after, nullptr);
    EXPECT_EQ(warnings,
              "warning: VnTimerSystem::Destroy() with m_num_associated_timers=2\n"
              "warning: VnTimerSystem::createTimer(" +
                  std::string(address) + ") when destroyed\n");
    system = nullptr;  // TearDown checks every block, both timers included, came back
}

TEST(TimerSystem, FiresOnTheRealClock) {
    vn_clock_initialise();
    vn_clock_mark_start();
    MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
    VnTimerSystem* system = vn_timer_system_create(provider);
    ASSERT_NE(system, nullptr);
    std::atomic<int> fired{0};
    VnTimer* t = system->createTimer();
    // The lambda captures nothing, so it converts to the plain callback type; the counter travels
    // through the argument.
    t->startAt(
        vn_clock_ms_since_start() + 5,
        [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, &fired);
    EXPECT_TRUE(waitFor([&] { return fired.load() != 0; }));
    EXPECT_EQ(fired.load(), 1);
    t->destroy();
    system->Destroy();
    MemoryAllocatorStatistics s;
    // The system is freed by its own thread some time after Destroy() returns, so the provider
    // must not be destroyed until the counts agree.
    waitFor([&] {
        provider->getStatistics(&s, nullptr);
        return s.allocations.count == s.releases.count;
    });
    EXPECT_EQ(s.allocations.count, s.releases.count);
    memory_allocator_provider_destroy(provider);
}

}  // namespace
