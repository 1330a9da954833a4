// Our side against a reference within every benchmark iteration. Each
// iteration runs a batch of each side in turn (which one goes first
// alternates), times each batch on this thread's CPU clock (or the wall
// clock, where the work is done by other threads), and the
// repetition reports the median of the per-iteration ratios, ours /
// reference, as its "ratio" counter: swings of the host's speed, which move
// whole repetitions, cancel out of it. Before the first iteration the batch
// is sized so that the reference's takes about a millisecond, as reading
// the thread's clock is a system call; its size shows as the "batch"
// counter. Benchmark thread only.
//   ExpatReference expat;
//   BenchSupport::measurePaired(
//       state, [&] { return ourParse(parser, text); }, [&] { return expat.parse(text); });
#pragma once

#include <benchmark/benchmark.h>

#include <functional>

namespace BenchSupport {

// A side runs once per call and returns false when it refused its input,
// which ends the benchmark with an error. beforeOurs, where given, runs
// before every run of ours, outside both the pair's timing and the
// benchmark's: it restores what a run of ours uses up. afterOurs, where
// given, runs after every run of ours, outside all timing too: it takes
// down what the run built, so that the reference never runs beside it.
enum class PairedClock {
    ThreadCpu,  // this thread's CPU time: work done on the benchmark thread
    Wall,       // elapsed time: work other threads finish (queues, wake-ups)
};
void measurePaired(benchmark::State& state, const std::function<bool()>& ours,
                   const std::function<bool()>& reference,
                   const std::function<void()>& beforeOurs = {},
                   PairedClock clock = PairedClock::ThreadCpu,
                   const std::function<void()>& afterOurs = {});

// The same, where the reference has set-up and take-down of its own too:
// each side's before and after run around every one of its runs, outside
// all timing (a side whose runs build widgets builds and shows them before,
// and deletes them after).
struct PairedSide {
    std::function<bool()> run;
    std::function<void()> before;
    std::function<void()> after;
};
void measurePaired(benchmark::State& state, const PairedSide& ours, const PairedSide& reference,
                   PairedClock clock);

}  // namespace BenchSupport
