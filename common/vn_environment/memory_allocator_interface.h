// The allocator interface every long-lived module takes its memory through.
// It lives here because the environment layer draws its own records from one;
// the providers that implement it are in common/memory_allocator.
// Every implementation must be safe for concurrent use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemoryAllocatorCounter {
    uint64_t count = 0;
    uint64_t bytes = 0;
    bool bytesKnown = false;
};

// What getStatistics copies out, in this order.
struct MemoryAllocatorStatistics {
    MemoryAllocatorCounter staticAllocations;
    MemoryAllocatorCounter allocations;
    MemoryAllocatorCounter releases;
};

class MemoryAllocator {
public:
    // A block of at least size bytes, or nullptr. The tag names the use; it is
    // a string literal the allocator may keep.
    virtual void* alloc(size_t size, const char* tag) = 0;
    // Takes back a block from alloc of this same allocator; nullptr is fine.
    virtual void free(void* block) = 0;
    // Memory kept for the life of the process; counted apart.
    virtual void* allocStatic(size_t size, const char* tag) = 0;
    // Alignment in bytes of the blocks handed out.
    virtual uint32_t alignment() = 0;
    // Copies the current and snapshot counters; either may be nullptr.
    // False when this allocator keeps no statistics.
    virtual bool getStatistics(MemoryAllocatorStatistics* current,
                               MemoryAllocatorStatistics* snapshot) {
        (void)current;
        (void)snapshot;
        return false;
    }

protected:
    ~MemoryAllocator() = default;
};
