/*
 * Runs the event, thread, condition variable and file wrappers against real threads, timers and
 * files. The thread tests pass a shared record to a run function, which notes its calls there
 * while the test polls the record. Most waits have a time limit well above what they need, so a
 * slow machine does not fail them. Objects used by a running thread are declared before it and so
 * outlive it. The file tests work in a scratch folder made anew for each test.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "media/audio/audio_device/condition_variable_wrapper.h"
#include "media/audio/audio_device/critical_section_wrapper.h"
#include "media/audio/audio_device/event_wrapper.h"
#include "media/audio/audio_device/file_wrapper.h"
#include "media/audio/audio_device/thread_wrapper.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace webrtc;

TEST(EventWrapper, WaitOfZeroOnUnsetEventTimesOut) {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    // A wait of 0 only polls. A Set with nobody waiting is kept until one wait consumes it, as the
    // two polls after it show.
    EXPECT_EQ(event->Wait(0), kEventTimeout);
    event->Set();
    EXPECT_EQ(event->Wait(0), kEventSignaled);
    EXPECT_EQ(event->Wait(0), kEventTimeout);  // auto-reset
}

TEST(EventWrapper, PeriodicTimerPulsesRepeatedly) {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    ASSERT_TRUE(event->StartTimer(true, 2));
    ASSERT_TRUE(event->StartTimer(true, 2));  // replaces the first
    for (int i = 0; i < 10; ++i) {
        // Each wait consumes the pulse it sees, so ten successes need a timer that keeps firing.
        // The index in the message tells which pulse was missing.
        ASSERT_EQ(event->Wait(5000), kEventSignaled) << i;
    }
    EXPECT_TRUE(event->StopTimer());
}

TEST(EventWrapper, OneShotTimerSetsTheEventOnce) {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    ASSERT_TRUE(event->StartTimer(false, 1));
    EXPECT_EQ(event->Wait(5000), kEventSignaled);
}

// Shared between the test and the run function on its thread, hence atomic. Bit n of seenMask
// stands for processor n.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    std::atomic<uint64_t> seenMask{0};
};

// Answers true, so the thread calls it again until it is stopped. The affinity is read anew in
// each call, which makes a change on a running thread visible.
bool countCalls(ThreadObj obj) {
    auto* c = static_cast<Counter*>(obj);
    cpu_set_t set;
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0) {
        uint64_t mask = 0;
        for (int cpu = 0; cpu < 64; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                mask |= uint64_t{1} << cpu;
            }
        }
        // Stored in one go once complete, so the test never sees a half-built mask.
        c->seenMask.store(mask);
    }
    c->calls.fetch_add(1);
    webrtc_sleep_ms(1);
    return true;
}

// Stays inside a single call until released. A stop request takes effect only between calls, so it
// cannot end this one.
bool blockUntilReleased(ThreadObj obj) {
    auto* c = static_cast<Counter*>(obj);
    c->calls.fetch_add(1);
    while (!c->release.load()) {
        webrtc_sleep_ms(1);
    }
    return false;
}

TEST(ThreadWrapper, RunsUntilStoppedAndHonoursAffinity) {
    Counter counter;
    std::unique_ptr<ThreadWrapper> thread(
        ThreadWrapper::CreateThread(countCalls, &counter, kRealtimePriority, "vn_test_thread"));
    unsigned int id = 0;
    ASSERT_TRUE(thread->Start(id));
    EXPECT_NE(id, 0u);
    const int processors[] = {0, 2};
    // Processors 0 and 2 give 1 + 4 = 5.
    EXPECT_EQ(webrtc_affinity_mask(processors, 2), 0x5u);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool canUse = sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
                        CPU_ISSET(0, &allowed) && CPU_ISSET(2, &allowed);
    if (canUse) {  // a restricted cpuset may leave processor 0 or 2 out
        ASSERT_TRUE(thread->SetAffinity(processors, 2));
        // Polled, because the new mask shows only in a call made after the change.
        EXPECT_TRUE(TestSupport::waitFor([&] { return counter.seenMask.load() == 0x5u; }));
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return counter.calls.load() > 3; }));
    EXPECT_TRUE(thread->Stop());
}

TEST(ThreadWrapper, StopThatTimesOutFailsAndDestructionStillJoins) {
    Counter counter;
    std::unique_ptr<ThreadWrapper> thread(
        ThreadWrapper::CreateThread(blockUntilReleased, &counter, kNormalPriority, nullptr));
    unsigned int id = 0;
    ASSERT_TRUE(thread->Start(id));
    // The body must already be inside the blocking call; a stop before that could succeed.
    ASSERT_TRUE(TestSupport::waitFor([&] { return counter.calls.load() == 1; }));
    // Takes the full 2 s that Stop is prepared to wait.
    EXPECT_FALSE(thread->Stop());
    // Must come before the reset: the destructor joins, and an unreleased body would block it
    // forever.
    counter.release.store(true);
    thread.reset();  // joins: counter outlives the body
    EXPECT_EQ(counter.calls.load(), 1);
}

TEST(ThreadWrapper, StartWithoutRunFunctionFails) {
    std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(nullptr, nullptr));
    unsigned int id = 0;
    // Creation accepts the null function; the refusal comes from Start.
    EXPECT_FALSE(thread->Start(id));
}

// The plain fields woken and go are read and changed under the section while the waiters run.
struct Sleeper {
    std::unique_ptr<CriticalSectionWrapper> section{
        CriticalSectionWrapper::CreateCriticalSection()};
    std::unique_ptr<ConditionVariableWrapper> condition{
        ConditionVariableWrapper::CreateConditionVariable()};
    int woken = 0;
    bool go = false;
};

TEST(ConditionVariableWrapper, WakeAllReleasesEveryWaiter) {
    Sleeper s;
    {
        // A bounded sleep comes back holding the section (a spurious wake
        // may end it early, so its answer is not checked).
        CriticalSectionScoped hold(s.section.get());
        s.condition->SleepCS(*s.section, 1);
    }
    std::atomic<int> waiting{0};
    auto body = [&] {
        CriticalSectionScoped hold(s.section.get());
        ++waiting;
        // The loop checks go again after each wake, so a spurious wake does not let a waiter
        // through.
        while (!s.go) {
            s.condition->SleepCS(*s.section);
        }
        ++s.woken;
    };
    std::thread a(body), b(body);
    ASSERT_TRUE(TestSupport::waitFor([&] { return waiting.load() == 2; }));
    {
        // Each waiter holds the section from raising waiting until it sleeps. Setting go under the
        // section therefore means that no waiter is between its check and its sleep, where WakeAll
        // would miss it.
        CriticalSectionScoped hold(s.section.get());
        s.go = true;
    }
    s.condition->WakeAll();
    a.join();
    b.join();
    EXPECT_EQ(s.woken, 2);
}

class FileWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.made());
        m_dir = m_scratch.path();
    }
    TestSupport::ScratchFolder m_scratch{"vn-audiodev"};
    std::string m_dir;
};

TEST_F(FileWrapperTest, MaximumSizeRefusesAWriteButKeepsTheFileOpen) {
    std::unique_ptr<FileWrapper> file(FileWrapper::Create());
    const std::string name = m_dir + "/rec.pcm";
    ASSERT_EQ(file->OpenFile(name.c_str(), false), 0);
    file->SetMaxFileSize(10);
    EXPECT_TRUE(file->Write("12345678", 8));
    // 8 + 3 = 11 bytes would pass the limit of 10, so the write is refused as a whole. It uses up
    // no room: the next 2 bytes reach exactly 10 and are accepted.
    EXPECT_FALSE(file->Write("123", 3));
    EXPECT_TRUE(file->Open());
    EXPECT_TRUE(file->Write("12", 2));
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // Only the owner may read and write the recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileWrapperTest, SecondOpenClosesTheFirstAndNamesAreCutAtCharacters) {
    std::unique_ptr<FileWrapper> file(FileWrapper::Create());
    const std::string first = m_dir + "/a.pcm";
    const std::string second = m_dir + "/\xc3\xa9t\xc3\xa9.pcm";  // "été.pcm"
    ASSERT_EQ(file->OpenFile(first.c_str(), false), 0);
    // Opens without closing first; the name read back shows that the second file has taken over.
    ASSERT_EQ(file->OpenFile(second.c_str(), false), 0);
    char name[1024];
    ASSERT_EQ(file->FileName(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), second);
    // Room for the folder, "/" and one byte of the two-byte "é": cut before it.
    const size_t room = m_dir.size() + 2 + 1;
    // The size includes the terminating zero: folder, slash, one byte and the zero. Half a
    // character would be invalid UTF-8, so the copy ends after the slash.
    ASSERT_EQ(file->FileName(name, room), 0);
    EXPECT_EQ(std::string(name), m_dir + "/");
    EXPECT_EQ(file->CloseFile(), 0);
    // Closing also forgets the name, so it has to be read while the file is open.
    EXPECT_EQ(file->FileName(name, sizeof name), -1);
    EXPECT_FALSE(file->Write("x", 1));
}

}  // namespace
