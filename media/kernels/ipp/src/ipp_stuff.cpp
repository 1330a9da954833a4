/*
 * Holds the process-wide allocator used by the media kernels and a flag saying whether the kit is
 * preferred. ipp_allocator_install has to run before the allocation functions, which check that a
 * provider is present.
 */
#include "media/kernels/ipp/ipp_stuff.h"

#include <atomic>
#include <cstring>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/cpu_info.h"
#include "media/media_common/media_debug.h"

namespace {

// Set once, never replaced; read without a lock afterwards.
std::atomic<MemoryAllocatorProvider*> g_ipp_memory_allocator{nullptr};
// Stays false until an allocator has been installed.
std::atomic<bool> g_ipp_kit_preferred{false};

MemoryAllocatorProvider* checkedAllocator() {
    MemoryAllocatorProvider* provider = g_ipp_memory_allocator.load(std::memory_order_acquire);
    VN_MEDIA_CHECK(provider != nullptr, "ipp_memory_allocator!=0");
    return provider;
}

}  // namespace

int ipp_kit_dispatch_init() {
    return IPP_KIT_STATUS_NO_KIT;
}

// True when dispatch reports 0, or when the CPU lacks SSSE3 whatever dispatch reports.
bool ipp_kit_preference(int dispatch_status, uint32_t cpu_flags) {
    return dispatch_status == 0 || (cpu_flags & CPU_FEATURE_SSSE3) == 0;
}

void ipp_allocator_install(MemoryAllocatorProvider* provider) {
    if (!provider) return;
    MemoryAllocatorProvider* expected = nullptr;
    if (g_ipp_memory_allocator.load(std::memory_order_acquire) != nullptr) return;
    // Installed on the start-up thread before any codec reads the preference.
    cpu_info_get_once(nullptr);
    const bool preferred = ipp_kit_preference(ipp_kit_dispatch_init(), cpu_info_flags());
    // Only the caller that wins the exchange stores the preference; a later or competing provider
    // is ignored.
    if (g_ipp_memory_allocator.compare_exchange_strong(expected, provider,
                                                       std::memory_order_acq_rel)) {
        // Read by the H.264 DSP table's start-up (the first H.264 allocation).
        g_ipp_kit_preferred.store(preferred, std::memory_order_release);
    }
}

bool ipp_kit_preferred() {
    return g_ipp_kit_preferred.load(std::memory_order_acquire);
}

MemoryAllocatorProvider* ipp_get_memory_allocator() {
    return checkedAllocator();
}

// The tag is passed on to the provider with the length.
void* ipp_malloc(size_t length, const char* tag) {
    return checkedAllocator()->alloc(length, tag);
}

void* ipp_calloc(size_t length, const char* tag) {
    void* block = ipp_malloc(length, tag);
    // A failed allocation is passed on as null, not cleared.
    if (block) memset(block, 0, length);
    return block;
}

void ipp_free(void* block) {
    // The provider is checked even when block is null.
    MemoryAllocatorProvider* provider = checkedAllocator();
    if (block) provider->free(block);
}
