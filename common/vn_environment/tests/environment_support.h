// Test helpers for the environment layer's tests.
#pragma once

#include <atomic>

#include "common/vn_environment/memory_allocator_interface.h"
#include "tools/test_support/wait_for.h"

class CountingAllocator final : public MemoryAllocator {
public:
    void* alloc(size_t size, const char* tag) override;
    void free(void* block) override;
    void* allocStatic(size_t size, const char* tag) override { return alloc(size, tag); }
    uint32_t alignment() override { return 1; }

    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> releases{0};
    std::atomic<uint64_t> threadContexts{0};
};

// The allocator installed as environment allocator before main.
CountingAllocator& testEnvironmentAllocator();

// Polls predicate until it holds or the deadline passes.
using TestSupport::waitFor;
template <class Predicate>
bool waitUntil(Predicate predicate) {
    return waitFor(predicate);
}
