// Test helpers for the environment layer's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "common/vn_environment/memory_allocator_interface.h"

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

// Polls predicate until it holds or 10 s pass; answers the last result.
template <class Predicate>
bool waitUntil(Predicate predicate) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
