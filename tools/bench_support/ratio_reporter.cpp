/*
 * Keeps the time per iteration of each repetition as Google Benchmark reports its runs, then
 * divides one function's figures by another's. ReportRuns fills the map that printRatio only
 * reads, so ratios have to be asked for after the benchmarks have run.
 */
#include "tools/bench_support/ratio_reporter.h"

#include <algorithm>
#include <cstdio>

#include "tools/bench_support/median.h"

namespace BenchSupport {

RatioReporter::RatioReporter(bool cpuTime) : ConsoleReporter(OO_None), m_cpuTime(cpuTime) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // With repetitions the library also reports aggregate rows such as the mean; counted here,
        // they would distort the minimum and the median.
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
            continue;
        // The adjusted times are in the run's own unit; dividing by units per second gives
        // seconds, so 250 ns becomes 250 / 1e9 = 2.5e-7.
        double t = (m_cpuTime ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime()) /
                   benchmark::GetTimeUnitMultiplier(run.time_unit);
        m_times[run.run_name.function_name].push_back(t);
    }
}

void RatioReporter::printRatio(const char* what, const char* ours, const char* reference) const {
    auto a = m_times.find(ours);
    auto b = m_times.find(reference);
    if (a == m_times.end() || b == m_times.end() || a->second.empty() || b->second.empty()) return;
    auto [aMin, aMax] = std::minmax_element(a->second.begin(), a->second.end());
    auto [bMin, bMax] = std::minmax_element(b->second.begin(), b->second.end());
    double bMedian = median(b->second);
    // Both values are divisors below.
    if (*bMin <= 0 || bMedian <= 0) return;
    // Three significant digits: a cache against drawing afresh is far below
    // 0.01, which two decimals print as 0.00.
    std::printf("ratio %s (%s, fastest repetition): %s / %s = %.3g\n", what,
                m_cpuTime ? "CPU time" : "wall time", ours, reference, *aMin / *bMin);
    std::printf(
        "ratio %s (%s, median of %zu/%zu repetitions): %s / %s = %.3g"
        " (each %.1f%%/%.1f%% from fastest to slowest)\n",
        what, m_cpuTime ? "CPU time" : "wall time", a->second.size(), b->second.size(), ours,
        reference, median(a->second) / bMedian, 100 * (*aMax / *aMin - 1),
        100 * (*bMax / *bMin - 1));
}

}  // namespace BenchSupport
