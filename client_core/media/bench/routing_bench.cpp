// RTP data blocks through the media layer's data callback (onMediaData with
// 50 routes, one per encoder handle, to a session that counts) against the
// bare work it wraps: a std::multimap lookup of the handle and the call.
// Both sides send the same batch of blocks over the 50 handles in turn.
// A third side takes a std::mutex around the bare work: what a route table
// under a lock would cost (the routing reads a published table instead).
// main prints the ratios (CPU time, ours / bare map); the paired benchmark's
// "ratio" counter is the figure to quote on a busy host.
// Run: build/<preset>/client_core/media/client_core_media_bench
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>

#include "client_core/media/src/media_state.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int kRoutes = 50;
constexpr int kBatch = 1000;
const uint8_t kBlock[1200] = {0x80, 96};

class CountingSession : public ClientCore::Media::RtpSession {
public:
    void sendMediaPacket(const void*, uint32_t length) override {
        ++packets;
        bytes += length;
    }
    void sendApplicationFeedback(uint32_t, const void*, uint32_t) override {}
    void lipSyncData(const void*, uint32_t) override {}
    void interfacesChanged() override {}
    void writeDump(TextWriter*) override {}
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

uint64_t handleOf(int i) {
    return 0x100000000ull * uint64_t(i % 3) + uint64_t(1000 + i * 7);
}

struct Routes {
    Routes() : state(ClientCore::Media::MediaStateOptions{}) {
        for (int i = 0; i < kRoutes; ++i) {
            state.registerDataRoute(handleOf(i), &sessions[i]);
            bare.emplace(handleOf(i), &sessions[i]);
        }
        state.markInitialised();
    }
    ClientCore::Media::MediaState state;
    CountingSession sessions[kRoutes];
    std::multimap<uint64_t, ClientCore::Media::RtpSession*> bare;
    std::mutex lock;
};

bool throughCallback(Routes& r) {
    for (int i = 0; i < kBatch; ++i) {
        r.state.onMediaData(handleOf(i % kRoutes), "RTP", kBlock, sizeof kBlock);
    }
    return true;
}

bool throughBareMap(Routes& r) {
    for (int i = 0; i < kBatch; ++i) {
        auto it = r.bare.find(handleOf(i % kRoutes));
        if (it != r.bare.end()) it->second->sendMediaPacket(kBlock, sizeof kBlock);
    }
    return true;
}

// The bare work with the lock the routing needs, to show its share.
bool throughLockedMap(Routes& r) {
    for (int i = 0; i < kBatch; ++i) {
        std::lock_guard<std::mutex> hold(r.lock);
        auto it = r.bare.find(handleOf(i % kRoutes));
        if (it != r.bare.end()) it->second->sendMediaPacket(kBlock, sizeof kBlock);
    }
    return true;
}

void BM_OnMediaData(benchmark::State& state) {
    Routes r;
    for (auto _ : state) throughCallback(r);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_OnMediaData);

void BM_BareMultimap(benchmark::State& state) {
    Routes r;
    for (auto _ : state) throughBareMap(r);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareMultimap);

void BM_LockedMultimap(benchmark::State& state) {
    Routes r;
    for (auto _ : state) throughLockedMap(r);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LockedMultimap);

void BM_PairedOnMediaDataAndMultimap(benchmark::State& state) {
    Routes r;
    BenchSupport::measurePaired(
        state, [&r] { return throughCallback(r); }, [&r] { return throughBareMap(r); });
}
BENCHMARK(BM_PairedOnMediaDataAndMultimap);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("RTP blocks routed, 50 routes", "BM_OnMediaData", "BM_BareMultimap");
    reporter.printRatio("RTP blocks routed, 50 routes, reference locked", "BM_OnMediaData",
                        "BM_LockedMultimap");
    benchmark::Shutdown();
    return 0;
}
