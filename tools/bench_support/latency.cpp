/*
 * Collects iteration times and turns them into mean, percentiles and maximum. Each report
 * publishes one repetition's figures as counters and appends its samples to a process-wide map
 * keyed by name. printLatencies later summarises that map over all repetitions, so it has to run
 * after the reports.
 */
#include "tools/bench_support/latency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

namespace BenchSupport {

namespace {

std::map<std::string, std::vector<double>>& allSamples() {
    static std::map<std::string, std::vector<double>> samples;
    return samples;
}

struct Summary {
    double mean;
    double p50;
    double p99;
    double max;
};

// An empty set yields all zeros, which also keeps max_element from being dereferenced at the end.
Summary summarise(const std::vector<double>& seconds) {
    Summary s{};
    if (seconds.empty()) return s;
    s.mean = std::accumulate(seconds.begin(), seconds.end(), 0.0) / double(seconds.size());
    s.p50 = percentile(seconds, 50);
    s.p99 = percentile(seconds, 99);
    s.max = *std::max_element(seconds.begin(), seconds.end());
    return s;
}

}  // namespace

// Sorts its own copy, leaving the caller's order alone. For 10 values, p = 50 gives rank 5 and
// index 4, while p = 99 rounds 9.9 up to rank 10, the largest value. p = 0 gives index 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    double rank = std::ceil(p / 100 * double(values.size()));
    size_t index = rank < 1 ? 0 : size_t(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

void LatencySamples::report(benchmark::State& state) {
    Summary s = summarise(m_seconds);
    state.counters["p50_ms"] = s.p50 * 1e3;
    state.counters["p99_ms"] = s.p99 * 1e3;
    state.counters["max_ms"] = s.max * 1e3;
    std::vector<double>& kept = allSamples()[m_name];
    kept.insert(kept.end(), m_seconds.begin(), m_seconds.end());
    // Cleared so that a second report does not add the same samples again.
    m_seconds.clear();
}

void printLatencies(const char* what, const char* ours, const char* reference) {
    const auto& samples = allSamples();
    auto a = samples.find(ours);
    auto b = samples.find(reference);
    for (auto side : {a, b}) {
        if (side == samples.end() || side->second.empty()) continue;
        Summary s = summarise(side->second);
        std::printf("latency %s: n %zu, mean %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    side->first.c_str(), side->second.size(), s.mean * 1e3, s.p50 * 1e3,
                    s.p99 * 1e3, s.max * 1e3);
    }
    // Ratios need both sides; a side that has samples was already printed above.
    if (a == samples.end() || b == samples.end() || a->second.empty() || b->second.empty()) return;
    Summary x = summarise(a->second);
    Summary y = summarise(b->second);
    const std::pair<const char*, std::pair<double, double>> rows[] = {{"mean", {x.mean, y.mean}},
                                                                      {"p50", {x.p50, y.p50}},
                                                                      {"p99", {x.p99, y.p99}},
                                                                      {"max", {x.max, y.max}}};
    for (const auto& row : rows) {
        // A reference of zero would make the division meaningless, so that row is dropped.
        if (row.second.second <= 0) continue;
        std::printf("ratio %s (%s, wall time): %s / %s = %.2f\n", what, row.first, ours, reference,
                    row.second.first / row.second.second);
    }
    if (y.p50 > 0)
        std::printf("ratio %s (p99 of ours / p50 of the reference): %s / %s = %.2f\n", what, ours,
                    reference, x.p99 / y.p50);
}

}  // namespace BenchSupport
