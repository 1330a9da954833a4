#include "tools/bench_support/ratio_reporter.h"

#include <cstdio>

namespace BenchSupport {

RatioReporter::RatioReporter(bool cpuTime) : ConsoleReporter(OO_None), m_cpuTime(cpuTime) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
            continue;
        double t = (m_cpuTime ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime()) /
                   benchmark::GetTimeUnitMultiplier(run.time_unit);
        auto found = m_best.find(run.run_name.function_name);
        if (found == m_best.end() || t < found->second) m_best[run.run_name.function_name] = t;
    }
}

void RatioReporter::printRatio(const char* what, const char* ours, const char* reference) const {
    auto a = m_best.find(ours);
    auto b = m_best.find(reference);
    if (a == m_best.end() || b == m_best.end() || b->second <= 0) return;
    std::printf("ratio %s (%s, fastest repetition): %s / %s = %.2f\n", what,
                m_cpuTime ? "CPU time" : "wall time", ours, reference, a->second / b->second);
}

}  // namespace BenchSupport
