// One-time start-up: the first caller to claim the word builds the pool and
// the table, then publishes them through the ready flag (release); the others
// sleep a millisecond at a time until they see the flag (acquire).
#include "media/video/h264/h264_block_allocator.h"

#include <atomic>
#include <cstring>

#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_memory.h"
#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

constexpr size_t kLargestBlock = 0x60000000;

std::atomic<int> g_claim{0};
std::atomic<bool> g_ready{false};
// Written once by the claiming thread before g_ready is released.
media_block_allocator* g_allocator = nullptr;

media_block_allocator* allocator() {
    h264_block_allocator_init();
    return g_allocator;
}

}  // namespace

void h264_block_allocator_init() {
    if (g_ready.load(std::memory_order_acquire)) {
        return;
    }
    int expected = 0;
    if (g_claim.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        g_allocator =
            media_block_allocator_create(media_get_allocator(), "h264 block allocator", 8, 0x80000);
        h264_dsp_init();
        g_ready.store(true, std::memory_order_release);
        return;
    }
    while (!g_ready.load(std::memory_order_acquire)) {
        vn_sleep(1);
    }
}

void* h264_block_alloc(size_t length) {
    // Lengths past the pool's range come from sizes a stream named: they
    // fail here instead of stopping the program in the pool.
    if (length > kLargestBlock) {
        return nullptr;
    }
    return media_block_alloc(allocator(), length);
}

void* h264_block_alloc_zeroed(size_t length) {
    void* block = h264_block_alloc(length);
    if (block) {
        memset(block, 0, length);
    }
    return block;
}

void h264_block_free(void* block) {
    if (block) {
        media_block_free(allocator(), block);
    }
}

void h264_block_check(void* block) {
    if (block) {
        media_block_check(allocator(), block);
    }
}

void h264_block_allocator_trim() {
    media_block_allocator_trim(allocator());
}

int h264_block_allocator_blocks_in_use() {
    return media_block_allocator_blocks_in_use(allocator());
}
