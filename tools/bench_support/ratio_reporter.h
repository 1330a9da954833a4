// The console reporter of our benchmarks: prints Google Benchmark's table
// and keeps, per benchmark function, the fastest repetition's time per
// iteration (wall time, or CPU time where asked), so that main can print
// the ratios a benchmark is about, one "ratio ..." line each:
//   BenchSupport::RatioReporter reporter(true);
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.printRatio("reading", "BM_Ours", "BM_Reference");
// Used on main's thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace BenchSupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(bool cpuTime);
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints "ratio <what> (<time>, fastest repetition): <ours> / <reference> = <ratio>"
    // when both ran; nothing otherwise.
    void printRatio(const char* what, const char* ours, const char* reference) const;

private:
    bool m_cpuTime;
    std::map<std::string, double> m_best;  // seconds per iteration
};

}  // namespace BenchSupport
