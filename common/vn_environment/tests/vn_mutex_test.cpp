/*
 * Drives the debug mutexes through correct and deliberately wrong use, and compares return values,
 * lock counts, statuses and exact report text. Most line numbers passed to the calls are arbitrary
 * labels, chosen so that a report can be matched to the call that caused it. Second threads are
 * either joined at once, so lock orders are learnt without real contention, or held in place with
 * atomic flags and waitUntil. Errors are captured from stderr, while traces, out-of-order unlocks
 * and long locks are captured from stdout. The debugging switches are process-wide, so the fixture
 * sets them before each of its tests.
 */
#include "common/vn_environment/vn_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "common/vn_environment/tests/environment_support.h"
#include "common/vn_environment/vn_environment.h"

// These tests misuse the mutexes on purpose (recursive, out-of-order and
// foreign unlocks) to check the reports; the static lock analysis would
// flag exactly that.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Matches the form in which reports print thread ids: eight upper-case hex digits with leading
// zeros, so 0x1A2B gives "00001A2B".
std::string hex8(uint32_t id) {
    char text[16];
    snprintf(text, sizeof text, "%08X", id);
    return text;
}

// Mutex debugging on, as the client runs; fixed file names make the reports
// exact.
class VnMutexTest : public testing::Test {
protected:
    void SetUp() override {
        // Debugging must come first, since order checking refuses to switch on while debugging is
        // off.
        vn_mutex_set_debugging(true);
        ASSERT_TRUE(vn_mutex_set_order_checking(true));
        a = vn_mutex_create("A", "make.cpp", 1);
        b = vn_mutex_create("B", "make.cpp", 2);
        c = vn_mutex_create("C", "make.cpp", 3);
        ASSERT_TRUE(a && b && c);
    }
    void TearDown() override {
        // The test that destroys A itself sets a to null, which keeps it from being destroyed
        // twice.
        if (a) vn_mutex_destroy(a, "t.cpp", 0);
        vn_mutex_destroy(b, "t.cpp", 0);
        vn_mutex_destroy(c, "t.cpp", 0);
        vn_mutex_set_debugging(false);
    }
    VnMutex* a = nullptr;
    VnMutex* b = nullptr;
    VnMutex* c = nullptr;
};

TEST_F(VnMutexTest, TwoMutexesTakenInBothOrdersAreReported) {
    testing::internal::CaptureStderr();
    // This teaches the order A then B. Nothing is reported, because no opposite order is known
    // yet.
    vn_mutex_lock(a, "t.cpp", 10);
    vn_mutex_lock(b, "t.cpp", 11);
    vn_mutex_unlock(b, "t.cpp", 12);
    vn_mutex_unlock(a, "t.cpp", 13);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Another thread takes them the other way round.
    testing::internal::CaptureStderr();
    std::thread([&] {
        vn_mutex_lock(b, "t.cpp", 20);
        vn_mutex_lock(a, "t.cpp", 21);
        vn_mutex_unlock(a, "t.cpp", 22);
        vn_mutex_unlock(b, "t.cpp", 23);
    }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "potential mutex deadlock detected at t.cpp:21:\n"
              "  earlier lock at t.cpp:20\n"
              "  conflicts with:\n"
              "  A locked at t.cpp:10\n"
              "  B locked at t.cpp:11\n");

    // The reverse order was learnt as well.
    testing::internal::CaptureStderr();
    vn_mutex_lock(a, "t.cpp", 30);
    vn_mutex_lock(b, "t.cpp", 31);
    vn_mutex_unlock(b, "t.cpp", 32);
    vn_mutex_unlock(a, "t.cpp", 33);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "potential mutex deadlock detected at t.cpp:31:\n"
              "  earlier lock at t.cpp:30\n"
              "  conflicts with:\n"
              "  B locked at t.cpp:20\n"
              "  A locked at t.cpp:21\n");
}

TEST_F(VnMutexTest, ThreeMutexCycleIsNotDetected) {
    testing::internal::CaptureStderr();
    // Each pair is taken and released on a thread of its own, so the three locks are never all
    // held together and the test cannot hang.
    auto pair = [](VnMutex* first, VnMutex* second) {
        std::thread([=] {
            vn_mutex_lock(first, "t.cpp", 1);
            vn_mutex_lock(second, "t.cpp", 2);
            vn_mutex_unlock(second, "t.cpp", 3);
            vn_mutex_unlock(first, "t.cpp", 4);
        }).join();
    };
    // A-B, B-C and C-A form a cycle, yet no single pair is seen in both orders. Checking works on
    // pairs, so silence is the expected result; a change that follows longer chains would have to
    // alter this test.
    pair(a, b);
    pair(b, c);
    pair(c, a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(VnMutexTest, OrderCheckingOffForgetsLearntOrders) {
    vn_mutex_lock(a, "t.cpp", 1);
    vn_mutex_lock(b, "t.cpp", 2);
    vn_mutex_unlock(b, "t.cpp", 3);
    vn_mutex_unlock(a, "t.cpp", 4);
    EXPECT_TRUE(vn_mutex_set_order_checking(false));
    EXPECT_TRUE(vn_mutex_set_order_checking(true));
    testing::internal::CaptureStderr();
    vn_mutex_lock(b, "t.cpp", 5);
    vn_mutex_lock(a, "t.cpp", 6);
    vn_mutex_unlock(a, "t.cpp", 7);
    vn_mutex_unlock(b, "t.cpp", 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(VnMutexTest, RecursiveLockIsReportedAndCounted) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(vn_mutex_lock(a, "t.cpp", 40));
    EXPECT_EQ(vn_mutex_get_lock_count(a), 1u);
    // The owner may lock again, so the call succeeds despite the report. The count goes from 1 to
    // 2, and two unlocks are needed to bring it back to 0.
    EXPECT_TRUE(vn_mutex_lock(a, "t.cpp", 41));
    EXPECT_EQ(vn_mutex_get_lock_count(a), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "recursive mutex lock of \"A\" (\"make.cpp\", line 1)\n"
              "  first = \"t.cpp\" line 40\n"
              "  second = \"t.cpp\" line 41\n");
    EXPECT_TRUE(vn_mutex_unlock(a, "t.cpp", 42));
    EXPECT_EQ(vn_mutex_get_lock_count(a), 1u);
    // Still held: another thread cannot have it.
    bool other_got_it = true;
    // The attempt has to come from another thread, because the owner's own trylock would simply be
    // one more recursive lock.
    std::thread([&] { other_got_it = vn_mutex_trylock(a, "t.cpp", 43); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_TRUE(vn_mutex_unlock(a, "t.cpp", 44));
    EXPECT_EQ(vn_mutex_get_lock_count(a), 0u);
}

TEST_F(VnMutexTest, OutOfOrderUnlockSuppressesTheLaterMutex) {
    testing::internal::CaptureStdout();
    vn_mutex_lock(a, "t.cpp", 50);
    vn_mutex_lock(b, "t.cpp", 51);
    // A is released while the newer B is still held. The report names A as the mutex being
    // unlocked and lists B as the later lock; it is B that becomes exempt.
    vn_mutex_unlock(a, "t.cpp", 52);
    vn_mutex_unlock(b, "t.cpp", 53);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mutex \"A\" unlock at t.cpp:52; not most recent lock\n"
              "  also have \"B\" at t.cpp:51\n");
    // B is exempt from now on: neither the unlock lines nor an order report.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vn_mutex_lock(a, "t.cpp", 54);
    vn_mutex_lock(b, "t.cpp", 55);
    vn_mutex_unlock(a, "t.cpp", 56);
    vn_mutex_unlock(b, "t.cpp", 57);
    vn_mutex_lock(b, "t.cpp", 58);
    vn_mutex_lock(a, "t.cpp", 59);
    vn_mutex_unlock(a, "t.cpp", 60);
    vn_mutex_unlock(b, "t.cpp", 61);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A is not exempt.
    testing::internal::CaptureStdout();
    // A now plays the part of the later lock that B had before. The report shows that the
    // exemption stayed with B and did not spread to its partner.
    vn_mutex_lock(c, "t.cpp", 62);
    vn_mutex_lock(a, "t.cpp", 63);
    vn_mutex_unlock(c, "t.cpp", 64);
    vn_mutex_unlock(a, "t.cpp", 65);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mutex \"C\" unlock at t.cpp:64; not most recent lock\n"
              "  also have \"A\" at t.cpp:63\n");
}

TEST_F(VnMutexTest, UnlockByAThreadThatNeverLockedIsRejected) {
    vn_mutex_lock(a, "t.cpp", 70);
    // Starts as true so that the later check for false proves the call really returned a refusal.
    bool unlocked = true;
    testing::internal::CaptureStderr();
    std::thread([&] { unlocked = vn_mutex_unlock(a, "t.cpp", 71); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown mutex preUnlock at t.cpp:71\n");
    EXPECT_FALSE(unlocked);
    // The platform mutex was not touched: still ours.
    bool other_got_it = true;
    std::thread([&] { other_got_it = vn_mutex_trylock(a, "t.cpp", 72); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_EQ(vn_mutex_get_lock_count(a), 1u);
    EXPECT_TRUE(vn_mutex_unlock(a, "t.cpp", 73));
}

TEST_F(VnMutexTest, UnlockByNonOwnerWithDebuggingOffIsReported) {
    // With debugging off there is no locker record to reject the unlock early, so the attempt
    // reaches the platform mutex. That refuses a non-owner with a different message, on stdout
    // instead of stderr.
    vn_mutex_set_debugging(false);
    vn_mutex_lock(a, "t.cpp", 1);
    bool unlocked = true;
    testing::internal::CaptureStdout();
    std::thread([&] { unlocked = vn_mutex_unlock(a, "t.cpp", 2); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ReleaseMutex err 0x120\n");
    EXPECT_FALSE(unlocked);
    EXPECT_TRUE(vn_mutex_unlock(a, "t.cpp", 3));
    // Without locker bookkeeping the status cannot be told, and order checking cannot be switched
    // on.
    EXPECT_EQ(vn_mutex_get_status(a), VnMutexStatus_Unknown);
    EXPECT_FALSE(vn_mutex_set_order_checking(true));
}

TEST_F(VnMutexTest, FailedTrylockLeavesNoLocker) {
    std::atomic<bool> held{false}, release{false};
    // The holder keeps A until release is set, so the trylock below is certain to meet a mutex
    // owned by another thread.
    std::thread holder([&] {
        vn_mutex_lock(a, "t.cpp", 80);
        held = true;
        waitUntil([&] { return release.load(); });
        vn_mutex_unlock(a, "t.cpp", 81);
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vn_mutex_trylock(a, "t.cpp", 82));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A thread that is trying counts as a locker while the attempt lasts. This status shows that
    // the failed attempt removed its record; the count of 1 belongs to the holder.
    EXPECT_EQ(vn_mutex_get_status(a), VnMutexStatus_DefinitelyNotLocked);
    EXPECT_EQ(vn_mutex_get_lock_count(a), 1u);
    int lockers = 0;
    vn_mutex_enumerate_lockers(
        [](void* context, VnMutex*, const char* name, const char*, unsigned, uint32_t, uint32_t,
           uint32_t, uint32_t, bool locked, uint32_t, uint32_t, const char* file, unsigned line) {
            if (std::string(name) == "A") {
                EXPECT_TRUE(locked);
                EXPECT_EQ(std::string(file) + ":" + std::to_string(line), "t.cpp:80");
                ++*static_cast<int*>(context);
            }
        },
        &lockers);
    EXPECT_EQ(lockers, 1);
    release = true;
    holder.join();
}

TEST_F(VnMutexTest, StatusNamesTheCallingThreadsLockers) {
    EXPECT_EQ(vn_mutex_get_status(a), VnMutexStatus_DefinitelyNotLocked);
    vn_mutex_lock(a, "t.cpp", 1);
    EXPECT_EQ(vn_mutex_get_status(a), VnMutexStatus_LockedByCurrentThread);
    VnMutexStatus other = VnMutexStatus_Unknown;
    std::thread([&] { other = vn_mutex_get_status(a); }).join();
    // The status is about the calling thread, not the mutex: A is locked at this moment, yet a
    // thread without a locker on it gets DefinitelyNotLocked.
    EXPECT_EQ(other, VnMutexStatus_DefinitelyNotLocked);
    // A thread still waiting for the mutex counts as having it.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        vn_mutex_lock(a, "t.cpp", 2);
        got = true;
        vn_mutex_unlock(a, "t.cpp", 3);
    });
    ASSERT_TRUE(waitUntil([&] {
        int waiting = 0;
        vn_mutex_enumerate_lockers(
            [](void* context, VnMutex*, const char*, const char*, unsigned, uint32_t, uint32_t,
               uint32_t, uint32_t, bool locked, uint32_t, uint32_t, const char*, unsigned line) {
                if (!locked && line == 2) ++*static_cast<int*>(context);
            },
            &waiting);
        return waiting == 1;
    }));
    EXPECT_FALSE(got.load());
    // Releasing A here lets the waiter through; joining it before this unlock would hang.
    vn_mutex_unlock(a, "t.cpp", 4);
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST_F(VnMutexTest, DestroyWhileHeldByAnotherThreadIsReportedAndProceeds) {
    std::atomic<bool> held{false}, destroyed{false};
    std::atomic<uint32_t> holder_id{0};
    std::thread holder([&] {
        // Stored before held is set, so once the main thread sees held it can rely on the id.
        holder_id = vn_thread_id();
        vn_mutex_lock(a, "hold.cpp", 90);
        held = true;
        // The mutex is gone: the holder must not unlock it.
        waitUntil([&] { return destroyed.load(); });
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    testing::internal::CaptureStderr();
    // Destroying a held mutex is reported but still succeeds. The report gives the holder's thread
    // twice, once with the creation site and once with the place where it was locked.
    EXPECT_TRUE(vn_mutex_destroy(a, "t.cpp", 91));
    destroyed = true;
    std::string id = hex8(holder_id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mutex destroy when locked for \"A\" (thread " + id +
                  ", \"make.cpp\", line 1)\n"
                  "  locked by \"hold.cpp\", line 90, thread " +
                  id + "\n");
    // Keeps TearDown from destroying A a second time.
    a = nullptr;
    holder.join();
}

TEST_F(VnMutexTest, TraceLinesFollowEachStep) {
    // Tracing is set per mutex. One lock and unlock gives four lines, a before and an after for
    // each step, all prefixed with the id of this thread.
    vn_mutex_set_trace(b, true);
    std::string id = hex8(vn_thread_id());
    testing::internal::CaptureStdout();
    vn_mutex_lock(b, "t.cpp", 1);
    vn_mutex_unlock(b, "t.cpp", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              id + ": mutex lock of \"B\" attempted at t.cpp:1\n" + id +
                  ": mutex lock of \"B\" acquired by t.cpp:1\n" + id +
                  ": mutex \"B\" unlock started at t.cpp:2\n" + id +
                  ": mutex \"B\" unlock complete at t.cpp:2\n");
}

TEST_F(VnMutexTest, LongLockReportUsesTheSuppliedLockTimes) {
    // Lock times are whatever value was last supplied, not a clock reading, so the test controls
    // them: A is stamped 100 and B 300.
    vn_mutex_set_lock_time(100);
    vn_mutex_lock(a, "t.cpp", 5);
    vn_mutex_set_lock_time(300);
    vn_mutex_lock(b, "t.cpp", 6);
    testing::internal::CaptureStdout();
    // The limit of 150 lies between the two stamps, so A is reported and B is not. The second call
    // finds nothing to report and adds no output.
    EXPECT_TRUE(vn_mutex_report_long_locks(150, 200));
    EXPECT_FALSE(vn_mutex_report_long_locks(100, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mutex \"A\" long lock by t.cpp:5\n");
    vn_mutex_unlock(b, "t.cpp", 7);
    vn_mutex_unlock(a, "t.cpp", 8);
    // Both stamps are below 1000, but nothing is held any more, so there is no long lock to find.
    EXPECT_FALSE(vn_mutex_report_long_locks(1000, 0));
    // The supplied time is not tied to one mutex, so it is put back to keep it from reaching later
    // tests.
    vn_mutex_set_lock_time(0);
}

TEST_F(VnMutexTest, ScopedHolderLocksAndUnlocks) {
    {
        VN_MUTEX_HOLD(c);
        EXPECT_EQ(vn_mutex_get_lock_count(c), 1u);
    }
    EXPECT_EQ(vn_mutex_get_lock_count(c), 0u);
}

// The wrappers pass the line where the caller wrote the lock, so a report
// points at the lock site rather than at the wrapper. The second lock of each
// pair is taken in a lambda: a recursive lock is what makes the report.
TEST_F(VnMutexTest, WrappersReportTheCallersLockSite) {
    const std::string file = __FILE__;
    // Builds the expected text from the creation site and the two lock lines, since the real line
    // numbers of this source appear in these reports.
    auto report = [&](const char* name, const std::string& created, unsigned first,
                      unsigned second) {
        return "recursive mutex lock of \"" + std::string(name) + "\" (" + created + ")\n" +
               "  first = \"" + file + "\" line " + std::to_string(first) + "\n" + "  second = \"" +
               file + "\" line " + std::to_string(second) + "\n";
    };
    unsigned innerLine = 0;
    auto lockAgain = [&] {
        VnMutexHolder inner(c);
        // Means the line directly above, so the two statements must stay adjacent; a line put
        // between them would make the expected report wrong. The other __LINE__ - 1 uses depend on
        // the same layout.
        innerLine = __LINE__ - 1;
    };
    {
        testing::internal::CaptureStderr();
        VnMutexHolder outer(c);
        const unsigned outerLine = __LINE__ - 1;
        lockAgain();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  report("C", "\"make.cpp\", line 3", outerLine, innerLine));
    }

    // No file or line is passed: the default arguments are evaluated at this declaration, so the
    // report must give this line as the place of creation.
    VnNamedMutex named("N");
    const unsigned createdLine = __LINE__ - 1;
    auto lockNamedAgain = [&] {
        named.lock();
        innerLine = __LINE__ - 1;
        // Undoes the nested lock, leaving the scope holder with the only one. The final count of 0
        // confirms that both locks were matched.
        named.unlock();
    };
    testing::internal::CaptureStderr();
    {
        VnNamedMutexLock first(named);
        const unsigned firstLine = __LINE__ - 1;
        lockNamedAgain();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  report("N", "\"" + file + "\", line " + std::to_string(createdLine), firstLine,
                         innerLine));
    }
    EXPECT_EQ(vn_mutex_get_lock_count(named.handle()), 0u);
}

}  // namespace

namespace {

TEST(VnMutexDeathTest, AssertOnDeadlockEndsTheProcessAtTheConflict) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork of the current state, which suits a program that uses threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            vn_mutex_set_debugging(true);
            vn_mutex_set_assert_on_deadlock(true);
            VnMutex* a = vn_mutex_create("A", "make.cpp", 1);
            VnMutex* b = vn_mutex_create("B", "make.cpp", 2);
            vn_mutex_lock(a, "t.cpp", 1);
            vn_mutex_lock(b, "t.cpp", 2);
            vn_mutex_unlock(b, "t.cpp", 3);
            vn_mutex_unlock(a, "t.cpp", 4);
            vn_mutex_lock(b, "t.cpp", 5);
            vn_mutex_lock(a, "t.cpp", 6);
        },
        "potential mutex deadlock detected at t.cpp:6:(.|\n)*num_potential_deadlocks_detected == "
        "0");
}

TEST(VnMutexRecords, ComeFromTheEnvironmentAllocator) {
    CountingAllocator& allocator = testEnvironmentAllocator();
    // Allocations minus releases gives the number of live blocks, so earlier activity in the
    // process does not matter. Creating a mutex must raise it by exactly one, and destroying it
    // must bring it back.
    uint64_t before = allocator.allocations.load() - allocator.releases.load();
    VnMutex* m = vn_mutex_create("counted", "make.cpp", 1);
    EXPECT_EQ(allocator.allocations.load() - allocator.releases.load(), before + 1);
    vn_mutex_destroy(m, "t.cpp", 2);
    EXPECT_EQ(allocator.allocations.load() - allocator.releases.load(), before);
}

}  // namespace
