/*
 * Routes heap calls through one process-wide allocator and loads whole files into blocks taken
 * from it. The allocator is either installed through media_set_allocator or built on first use,
 * and whichever is published first stays. That is why a block can be freed by simply asking for
 * the current provider again.
 */
#include "media/media_common/media_memory.h"

#include <atomic>
#include <cstring>

#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/src/media_once.h"

namespace {

MediaCommon::OnceGuard g_allocator_once;
std::atomic<MemoryAllocatorProvider*> g_allocator{nullptr};

}  // namespace

MemoryAllocatorProvider* media_get_allocator() {
    // The acquire pairs with the exchange that published the pointer, so the provider's
    // construction is visible before its first use.
    MemoryAllocatorProvider* current = g_allocator.load(std::memory_order_acquire);
    if (current) {
        return current;
    }
    // The set-up must not allocate through vn_malloc: with no allocator published yet, that call
    // would return to this guard and wait for itself.
    MediaCommon::run_once(g_allocator_once, [] {
        if (g_allocator.load(std::memory_order_acquire)) {
            return;  // installed by media_set_allocator meanwhile
        }
        MemoryAllocatorProvider* basic = memory_allocator_provider_basic_create(16);
        vn_media_assert(basic != nullptr, "basic!=0");
        MemoryAllocatorProvider* advanced =
            memory_allocator_provider_advanced_create(basic, "media allocator advanced");
        vn_media_assert(advanced != nullptr, "advanced!=0");
        MemoryAllocatorProvider* expected = nullptr;
        // media_set_allocator does not take the guard, so it can still win after the check above.
        // The pair built here is then destroyed, the advanced provider first because it was
        // created on top of the basic one.
        if (!g_allocator.compare_exchange_strong(expected, advanced, std::memory_order_acq_rel)) {
            memory_allocator_provider_destroy(advanced);
            memory_allocator_provider_destroy(basic);
        }
    });
    return g_allocator.load(std::memory_order_acquire);
}

MemoryAllocatorProvider* media_get_allocator_wrap() {
    return media_get_allocator();
}

void media_set_allocator(MemoryAllocatorProvider* provider) {
    if (!provider) {
        return;
    }
    // The exchange succeeds only while nothing is installed, so a provider has to be set before
    // the first allocation; a later one is ignored without any report.
    MemoryAllocatorProvider* expected = nullptr;
    g_allocator.compare_exchange_strong(expected, provider, std::memory_order_acq_rel);
}

void* vn_malloc(size_t length, const char* tag) {
    return media_get_allocator()->alloc(length, tag);
}

void* vn_calloc(size_t length, const char* tag) {
    void* p = media_get_allocator()->alloc(length, tag);
    vn_media_assert(p != nullptr, "p!=0");
    memset(p, 0, length);
    return p;
}

void vn_free(void* block) {
    media_get_allocator()->free(block);
}

void vn_free_if_set(void* block) {
    if (block) {
        vn_free(block);
    }
}

FILE* media_open_file_read(const char* path) {
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file) {
        vn_stdout_printf("Could not open file %s\n", path ? path : "");
    }
    return file;
}

// On success the caller owns the buffer and releases it with vn_free. The length leaves out the
// spare byte, which is not written here, so loaded text has no terminator.
bool vn_load_file(const char* path, void** buffer, size_t* length) {
    *buffer = nullptr;
    *length = 0;
    vn_debugout_write("vn_load_file", 0, 0, 0, 0);
    FILE* file = media_open_file_read(path);
    if (!file) {
        return false;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) {
        size = ftell(file);
    }
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        vn_stdout_printf("Could not open file %s\n", path);
        return false;
    }
    vn_debugout_write("vn_load_file len", static_cast<uint32_t>(size), 0, 0, 0);
    // One spare byte so that an empty file still gets a buffer.
    void* data = vn_malloc(static_cast<size_t>(size) + 1, "vn_malloc");
    vn_media_assert(data != nullptr, "buf!=0");
    size_t got = fread(data, 1, static_cast<size_t>(size), file);
    fclose(file);
    // A short read fails the whole load; the outputs keep their null and 0, leaving the caller
    // nothing to free.
    if (got != static_cast<size_t>(size)) {
        vn_free(data);
        vn_stdout_printf("Could not open file %s\n", path);
        return false;
    }
    *buffer = data;
    *length = got;
    return true;
}
