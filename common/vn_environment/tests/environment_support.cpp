// Installs a counting environment allocator before any test runs, so tests
// can see what the layer takes and gives back.
#include "common/vn_environment/tests/environment_support.h"

#include <cstdlib>
#include <cstring>

#include "common/vn_environment/vn_environment.h"

void* CountingAllocator::alloc(size_t size, const char* tag) {
    if (tag && strcmp(tag, "ACTUAL_THREAD_CONTEXT") == 0) threadContexts.fetch_add(1);
    allocations.fetch_add(1);
    return malloc(size ? size : 1);
}

void CountingAllocator::free(void* block) {
    if (block) releases.fetch_add(1);
    ::free(block);
}

CountingAllocator& testEnvironmentAllocator() {
    static CountingAllocator allocator;
    return allocator;
}

namespace {
struct InstallBeforeMain {
    InstallBeforeMain() { vn_environment_initialise_multithreading(&testEnvironmentAllocator()); }
} install_before_main;
}  // namespace
