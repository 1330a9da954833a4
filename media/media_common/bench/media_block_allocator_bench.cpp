// Block allocator against glibc malloc on the same pattern: a batch of 64
// blocks of mixed sizes taken, then released in the reverse order. A second
// thread lives for the whole run, as in the media process, so that glibc
// takes its multithreaded paths (it skips its locks while a process has one
// thread). main prints the ratios (CPU time, ours / malloc); the paired
// benchmark runs both in turn in every iteration and its "ratio" counter is
// the figure to quote on a busy host.
// Run: build/<preset>/media/media_common/media_common_bench
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_memory.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

const size_t SIZES[8] = {48, 200, 1200, 64, 1500, 300, 16, 900};
const int BATCH = 64;

// A thread that waits until the run ends.
class SecondThread {
public:
    SecondThread()
        : m_thread([this] {
              VnStdUniqueLock hold(m_lock);
              m_changed.wait(hold.native(), [this]() VN_REQUIRES(m_lock) { return m_stop; });
          }) {}
    ~SecondThread() {
        {
            VnStdLock hold(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    VnStdMutex m_lock;
    std::condition_variable m_changed;
    bool m_stop VN_GUARDED_BY(m_lock) = false;
    std::thread m_thread;
};

bool blockBatch(media_block_allocator* a) {
    void* blocks[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        blocks[i] = media_block_alloc(a, SIZES[i % 8]);
        benchmark::DoNotOptimize(blocks[i]);
    }
    for (int i = BATCH - 1; i >= 0; --i) media_block_free(a, blocks[i]);
    return true;
}

bool mallocBatch() {
    void* blocks[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        blocks[i] = malloc(SIZES[i % 8]);
        benchmark::DoNotOptimize(blocks[i]);
    }
    for (int i = BATCH - 1; i >= 0; --i) free(blocks[i]);
    return true;
}

void BM_BlockAllocator(benchmark::State& state) {
    media_block_allocator* a = media_block_allocator_create(media_get_allocator(), "bench", 16, 0);
    for (auto _ : state) blockBatch(a);
    state.SetItemsProcessed(state.iterations() * BATCH);
    media_block_allocator_destroy(a);
}
BENCHMARK(BM_BlockAllocator);

void BM_GlibcMalloc(benchmark::State& state) {
    for (auto _ : state) mallocBatch();
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_GlibcMalloc);

void BM_PairedBlockAllocatorAndMalloc(benchmark::State& state) {
    media_block_allocator* a = media_block_allocator_create(media_get_allocator(), "bench", 16, 0);
    BenchSupport::measurePaired(
        state, [a] { return blockBatch(a); }, [] { return mallocBatch(); });
    media_block_allocator_destroy(a);
}
BENCHMARK(BM_PairedBlockAllocatorAndMalloc);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SecondThread second;
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("alloc+free, two threads alive", "BM_BlockAllocator", "BM_GlibcMalloc");
    benchmark::Shutdown();
    return 0;
}
