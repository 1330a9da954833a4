// VnMutex against std::mutex (debugging off and on), and the common time base
// against a bare clock_gettime, in one run. The ratio to the reference is
// what to read: main prints them (CPU time).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// glibc skips the atomic instructions of its mutexes while a process has only
// ever had one thread; the client never runs that way, so neither does this.
const bool g_multithreaded = [] {
    std::thread([] {}).join();
    return true;
}();

// The machine is shared: the fastest repetition is the least disturbed one.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void StdMutexLockUnlock(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(StdMutexLockUnlock)->ComputeStatistics("min", fastest);

void StdRecursiveMutexLockUnlock(benchmark::State& state) {
    std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(StdRecursiveMutexLockUnlock)->ComputeStatistics("min", fastest);

void lockUnlock(benchmark::State& state, bool debugging) {
    vn_mutex_set_debugging(debugging);
    VnMutex* m = vn_mutex_create("bench", __FILE__, __LINE__);
    for (auto _ : state) {
        vn_mutex_lock(m, __FILE__, __LINE__);
        vn_mutex_unlock(m, __FILE__, __LINE__);
    }
    vn_mutex_destroy(m, __FILE__, __LINE__);
    vn_mutex_set_debugging(false);
}
void VnMutexLockUnlock(benchmark::State& state) {
    lockUnlock(state, false);
}
BENCHMARK(VnMutexLockUnlock)->ComputeStatistics("min", fastest);

void VnMutexLockUnlockDebugging(benchmark::State& state) {
    lockUnlock(state, true);
}
BENCHMARK(VnMutexLockUnlockDebugging)->ComputeStatistics("min", fastest);

// Debugging on with two other mutexes held: the order check walks them.
void VnMutexLockUnlockWithTwoHeld(benchmark::State& state) {
    vn_mutex_set_debugging(true);
    VnMutex* outer1 = vn_mutex_create("outer1", __FILE__, __LINE__);
    VnMutex* outer2 = vn_mutex_create("outer2", __FILE__, __LINE__);
    VnMutex* m = vn_mutex_create("bench", __FILE__, __LINE__);
    vn_mutex_lock(outer1, __FILE__, __LINE__);
    vn_mutex_lock(outer2, __FILE__, __LINE__);
    for (auto _ : state) {
        vn_mutex_lock(m, __FILE__, __LINE__);
        vn_mutex_unlock(m, __FILE__, __LINE__);
    }
    vn_mutex_unlock(outer2, __FILE__, __LINE__);
    vn_mutex_unlock(outer1, __FILE__, __LINE__);
    vn_mutex_destroy(m, __FILE__, __LINE__);
    vn_mutex_destroy(outer2, __FILE__, __LINE__);
    vn_mutex_destroy(outer1, __FILE__, __LINE__);
    vn_mutex_set_debugging(false);
}
BENCHMARK(VnMutexLockUnlockWithTwoHeld)->ComputeStatistics("min", fastest);

// Four threads on one mutex: the contended (futex) path.
std::mutex g_shared_std_mutex;
void StdMutexContended(benchmark::State& state) {
    for (auto _ : state) {
        g_shared_std_mutex.lock();
        g_shared_std_mutex.unlock();
    }
}
BENCHMARK(StdMutexContended)->Threads(4)->UseRealTime();

VnMutex* g_shared_vn_mutex = vn_mutex_create("shared", __FILE__, __LINE__);
void VnMutexContended(benchmark::State& state) {
    for (auto _ : state) {
        vn_mutex_lock(g_shared_vn_mutex, __FILE__, __LINE__);
        vn_mutex_unlock(g_shared_vn_mutex, __FILE__, __LINE__);
    }
}
BENCHMARK(VnMutexContended)->Threads(4)->UseRealTime();

void ClockGettimeMonotonic(benchmark::State& state) {
    struct timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(ClockGettimeMonotonic)->ComputeStatistics("min", fastest);

void VnClockMsSinceStart(benchmark::State& state) {
    vn_clock_initialise();
    vn_clock_mark_start();
    for (auto _ : state) benchmark::DoNotOptimize(vn_clock_ms_since_start());
}
BENCHMARK(VnClockMsSinceStart)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("lock+unlock", "VnMutexLockUnlock", "StdMutexLockUnlock");
    reporter.printRatio("lock+unlock, debugging", "VnMutexLockUnlockDebugging",
                        "StdMutexLockUnlock");
    reporter.printRatio("lock+unlock, debugging, two held", "VnMutexLockUnlockWithTwoHeld",
                        "StdMutexLockUnlock");
    reporter.printRatio("contended, four threads", "VnMutexContended", "StdMutexContended");
    reporter.printRatio("time base", "VnClockMsSinceStart", "ClockGettimeMonotonic");
    benchmark::Shutdown();
    return 0;
}
