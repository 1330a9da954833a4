// Allocator providers: long-lived modules take their memory from providers so
// that each area's allocations are counted and its blocks tested for damage
// when freed. A basic provider sits on the aligned heap; an advanced provider
// is a named pool on another provider that wraps each block in a guard header
// and trailer and keeps byte counts. Every provider is entered in one
// process-wide list for the list-wide statistics operations.
//
// Owner: the creator destroys a provider with memory_allocator_provider_destroy
// after every block taken from it has gone back. Every operation is safe for
// concurrent use from any thread.
#pragma once

#include "common/vn_environment/linked_list.h"
#include "common/vn_environment/memory_allocator_interface.h"

class MemoryAllocatorProvider : public MemoryAllocator {
public:
    // Prints the counters to stdout; the base prints nothing.
    virtual void printStatistics() {}
    virtual const char* name() { return "unnamed"; }
    // Copies the current counters into the snapshot; the base does nothing.
    virtual void takeSnapshot() {}

    // The link in the global provider list (used by the list operations).
    LinkedListLink providerLink;

protected:
    MemoryAllocatorProvider();           // appends to the provider list
    virtual ~MemoryAllocatorProvider();  // removes from it
    friend void memory_allocator_provider_destroy(MemoryAllocatorProvider* provider);
    // Destroys the object and gives its record back where it came from.
    virtual void destroySelf() = 0;
};

// Creates the provider-list mutex; call once at start-up before any provider.
// (A provider made earlier creates it on demand.)
void memory_allocator_providers_initialise();

// Null when the record or its mutex cannot be made. Blocks are aligned to
// alignment (a power of two).
MemoryAllocatorProvider* memory_allocator_provider_basic_create(uint32_t alignment);
// A named pool on basic (which must outlive it); name is kept, not copied.
// Blocks carry a 16-byte header and a 4-byte trailer checked on free: a
// damaged or already freed block is reported on stderr and not freed.
MemoryAllocatorProvider* memory_allocator_provider_advanced_create(MemoryAllocatorProvider* basic,
                                                                   const char* name);
void memory_allocator_provider_destroy(MemoryAllocatorProvider* provider);  // null is fine

typedef void (*MemoryAllocatorStatisticsFunction)(void* context, const char* name,
                                                  const MemoryAllocatorStatistics& current,
                                                  const MemoryAllocatorStatistics& snapshot);
// For each provider with statistics, in creation order, under the list mutex.
void memory_allocator_providers_enumerate_statistics(MemoryAllocatorStatisticsFunction function,
                                                     void* context);
void memory_allocator_providers_take_snapshots();
void memory_allocator_providers_print_statistics();
