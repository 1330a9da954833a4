// vn_snprintf against glibc snprintf on a typical log line; main prints the
// ratios (CPU time; target: ours within 1.5x of the C library's).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "common/text_utils/vn_printf.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

const char* kFile = "network_socket.cpp";
const char* kPeer = "xmpp.example.net";

// The line number grows with each pass, so the arguments are not the same constants every time.
// The last field pads 42.5 to five characters before the percent sign.
void BM_VnSnprintfLogLine(benchmark::State& state) {
    char out[256];
    unsigned line = 412;
    for (auto _ : state) {
        int n =
            vn_snprintf(out, sizeof out, "%s:%u [%08x] recv %d bytes from %s port %u (%5.1f%%)\n",
                        kFile, line, 0x1a2bu, 1500, kPeer, 5222u, 42.5);
        // Keeps the compiler from dropping the call because its result and buffer are otherwise
        // unused.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        ++line;
    }
}
BENCHMARK(BM_VnSnprintfLogLine);

// Must keep the same format, arguments and buffer size as the function above, or the ratio
// compares different work.
void BM_LibcSnprintfLogLine(benchmark::State& state) {
    char out[256];
    unsigned line = 412;
    for (auto _ : state) {
        int n =
            std::snprintf(out, sizeof out, "%s:%u [%08x] recv %d bytes from %s port %u (%5.1f%%)\n",
                          kFile, line, 0x1a2bu, 1500, kPeer, 5222u, 42.5);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        ++line;
    }
}
BENCHMARK(BM_LibcSnprintfLogLine);

// Leaves out strings, padding and floating point, so mainly digit conversion is timed.
void BM_VnSnprintfIntegers(benchmark::State& state) {
    char out[128];
    for (auto _ : state) {
        int n = vn_snprintf(out, sizeof out, "id=%u seq=%d len=%x", 123456u, -42, 0xbeefu);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_VnSnprintfIntegers);

void BM_LibcSnprintfIntegers(benchmark::State& state) {
    char out[128];
    for (auto _ : state) {
        int n = std::snprintf(out, sizeof out, "id=%u seq=%d len=%x", 123456u, -42, 0xbeefu);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LibcSnprintfIntegers);

}  // namespace

// Replaces the library's own main because the ratios can only be printed after the run has given
// the reporter its results.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the benchmark functions. The exit code is 0 whatever the ratios are.
    reporter.printRatio("log line", "BM_VnSnprintfLogLine", "BM_LibcSnprintfLogLine");
    reporter.printRatio("integers", "BM_VnSnprintfIntegers", "BM_LibcSnprintfIntegers");
    benchmark::Shutdown();
    return 0;
}
