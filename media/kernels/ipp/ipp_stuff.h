// The allocator every object of the kit glue takes its memory from, and the
// process-wide choice, made once, of the kit's H.264 primitives over our own.
// ipp_allocator_install runs once at media start-up, before any glue object
// exists; the rest may be called from any thread afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;

// The kit's processor-dispatch status: 0 would mean it took the processor;
// this system has no kit, so its initialisation reports this instead.
#define IPP_KIT_STATUS_NO_KIT 1

// The first call stores provider (which must outlive every glue object) and
// decides the kit preference; later calls change nothing. The H.264 DSP
// table reads the preference when it is made, so media start-up calls this
// before the first H.264 allocation.
void ipp_allocator_install(MemoryAllocatorProvider* provider);
// False until the install; then whether the kit's H.264 primitives are preferred.
bool ipp_kit_preferred();
// The installed provider; none installed is fatal ("ipp_memory_allocator!=0").
MemoryAllocatorProvider* ipp_get_memory_allocator();

// tag: a string literal naming the use. Null when the provider has no block.
void* ipp_malloc(size_t length, const char* tag);
// ipp_malloc, zero-filled when a block came back.
void* ipp_calloc(size_t length, const char* tag);
void ipp_free(void* block);  // null is fine

// The kit's processor-dispatch initialisation (here always IPP_KIT_STATUS_NO_KIT).
int ipp_kit_dispatch_init();
// The preference rule: the kit when its initialisation succeeded (status 0)
// or when the processor lacks SSSE3 (our own H.264 forms need it).
bool ipp_kit_preference(int dispatch_status, uint32_t cpu_flags);
