// Block allocator against glibc malloc on the same pattern: a batch of 64
// blocks of mixed sizes taken, then released in the reverse order.
// Run: build/<preset>/media/media_common/media_common_bench; the ratio is
// BM_BlockAllocator / BM_GlibcMalloc per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_memory.h"

namespace {

const size_t SIZES[8] = {48, 200, 1200, 64, 1500, 300, 16, 900};
const int BATCH = 64;

void BM_BlockAllocator(benchmark::State& state) {
    media_block_allocator* a = media_block_allocator_create(media_get_allocator(), "bench", 16, 0);
    void* blocks[BATCH];
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) {
            blocks[i] = media_block_alloc(a, SIZES[i % 8]);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = BATCH - 1; i >= 0; --i) {
            media_block_free(a, blocks[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    media_block_allocator_destroy(a);
}
BENCHMARK(BM_BlockAllocator);

void BM_GlibcMalloc(benchmark::State& state) {
    void* blocks[BATCH];
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) {
            blocks[i] = malloc(SIZES[i % 8]);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = BATCH - 1; i >= 0; --i) {
            free(blocks[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_GlibcMalloc);

}  // namespace
