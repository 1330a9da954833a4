// The console reporter of our benchmarks: prints Google Benchmark's table
// and keeps, per benchmark function, every repetition's time per iteration
// (wall time, or CPU time where asked), so that main can print the ratios a
// benchmark is about, two "ratio ..." lines each (fastest repetitions, and
// medians with how far each side's repetitions spread):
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
    // and the same of the medians when both ran; nothing otherwise.
    void printRatio(const char* what, const char* ours, const char* reference) const;

private:
    bool m_cpuTime;
    std::map<std::string, std::vector<double>> m_times;  // seconds per iteration
};

}  // namespace BenchSupport
