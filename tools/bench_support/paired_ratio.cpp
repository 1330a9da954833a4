#include "tools/bench_support/paired_ratio.h"

#include <ctime>
#include <vector>

#include "tools/bench_support/median.h"

namespace BenchSupport {

namespace {

const double kBatchSeconds = 1e-3;

double seconds(PairedClock clock) {
    timespec t;
    clock_gettime(clock == PairedClock::Wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs one side in batches and times them.
class Side {
public:
    Side(benchmark::State& state, const std::function<bool()>& run,
         const std::function<void()>& before, const std::function<void()>& after, PairedClock clock)
        : m_state(state), m_run(run), m_before(before), m_after(after), m_clock(clock) {}

    // CPU seconds that count runs took, not counting what runs before or
    // after each; negative when a run refused its input. With something to
    // run before or after, only inside the benchmark's loop, as it pauses
    // the benchmark's timer.
    double time(int count) const {
        if (!m_before && !m_after) {
            double start = seconds(m_clock);
            for (int i = 0; i < count; ++i)
                if (!m_run()) return -1;
            return seconds(m_clock) - start;
        }
        double spent = 0;
        for (int i = 0; i < count; ++i) {
            m_state.PauseTiming();
            if (m_before) m_before();
            m_state.ResumeTiming();
            double start = seconds(m_clock);
            bool accepted = m_run();
            spent += seconds(m_clock) - start;
            if (m_after) {
                m_state.PauseTiming();
                m_after();
                m_state.ResumeTiming();
            }
            if (!accepted) return -1;
        }
        return spent;
    }

private:
    benchmark::State& m_state;
    std::function<bool()> m_run;
    std::function<void()> m_before;
    std::function<void()> m_after;
    PairedClock m_clock;
};

// The runs of the reference that take about kBatchSeconds, at least one;
// 0 when it refused its input.
int batchSize(const Side& reference) {
    if (reference.time(1) < 0) return 0;  // warms the caches up
    int count = 1;
    for (;;) {
        double spent = reference.time(count);
        if (spent < 0) return 0;
        if (spent >= kBatchSeconds / 4 || count >= (1 << 20))
            return spent >= kBatchSeconds ? count : static_cast<int>(count * kBatchSeconds / spent);
        count *= 2;
    }
}

}  // namespace

void measurePaired(benchmark::State& state, const std::function<bool()>& ours,
                   const std::function<bool()>& reference, const std::function<void()>& beforeOurs,
                   PairedClock clock, const std::function<void()>& afterOurs) {
    measurePaired(state, PairedSide{ours, beforeOurs, afterOurs}, PairedSide{reference, {}, {}},
                  clock);
}

void measurePaired(benchmark::State& state, const PairedSide& ours, const PairedSide& reference,
                   PairedClock clock) {
    Side oursSide(state, ours.run, ours.before, ours.after, clock);
    Side referenceSide(state, reference.run, reference.before, reference.after, clock);
    // A reference with set-up of its own runs one at a time (its set-up
    // pauses the benchmark's timer, which only its loop may do).
    int batch = reference.before || reference.after ? 1 : batchSize(referenceSide);
    if (batch == 0) {
        state.SkipWithError("the reference refused its input");
        return;
    }
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double oursTime;
        double referenceTime;
        if (oursFirst) {
            oursTime = oursSide.time(batch);
            referenceTime = referenceSide.time(batch);
        } else {
            referenceTime = referenceSide.time(batch);
            oursTime = oursSide.time(batch);
        }
        if (oursTime < 0 || referenceTime < 0) {
            state.SkipWithError(oursTime < 0 ? "our side refused its input"
                                             : "the reference refused its input");
            break;
        }
        ratios.push_back(oursTime / referenceTime);
        oursFirst = !oursFirst;
    }
    state.counters["ratio"] = median(ratios);
    state.counters["batch"] = batch;
}

}  // namespace BenchSupport
