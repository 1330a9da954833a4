// Latency benchmarks: the wall time of every iteration, kept so that a
// repetition reports its p50, p99 and max (counters "p50_ms", "p99_ms",
// "max_ms") and main prints the same of all repetitions together and the
// ratios of ours against the reference:
//   BenchSupport::LatencySamples samples("OursCompletion");
//   for (auto _ : state) { auto start = samples.now(); ...; samples.add(start); }
//   samples.report(state);
//   ...
//   BenchSupport::printLatencies("ICE completion", "OursCompletion", "LibniceCompletion");
// Benchmark thread and main only.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace BenchSupport {

class LatencySamples {
public:
    using Clock = std::chrono::steady_clock;
    explicit LatencySamples(std::string name) : m_name(std::move(name)) {}
    Clock::time_point now() const { return Clock::now(); }
    // One iteration that began at start and ends now.
    void add(Clock::time_point start) {
        m_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Sets this repetition's counters and keeps its samples for printLatencies.
    void report(benchmark::State& state);

private:
    std::string m_name;
    std::vector<double> m_seconds;
};

// The p-th percentile (0..100, nearest rank) of a set of samples; 0 for none.
double percentile(std::vector<double> values, double p);

// Prints "latency <name>: n …, mean …, p50 …, p99 …, max … ms" for both
// sides, then "ratio <what> (mean|p50|p99|max): ours / reference = r" and
// "ratio <what> (p99 of ours / p50 of the reference) = r"; nothing for a side
// without samples.
void printLatencies(const char* what, const char* ours, const char* reference);

}  // namespace BenchSupport
