// Basic and advanced allocator providers and the process-wide provider list.
// Counters change under each provider's own plain mutex; heap calls happen
// outside it. The provider-list mutex guards only the list.
#include "common/memory_allocator/memory_allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/vn_environment/vn_environment.h"

namespace {

// Each live advanced block carries the first pair around its data. free checks both, then
// overwrites them with the freed pair below, so a released block no longer passes the header
// check.
const uint32_t HEADER_SIGNATURE = 0x12436578;
const uint32_t TRAILER_SIGNATURE = 0x1a2b3c4d;
const uint32_t FREED_HEADER_SIGNATURE = 0x77779999;
const uint32_t FREED_TRAILER_SIGNATURE = 0x3333bbbb;
// Guards add 20 bytes to a request: 10 bytes of data take 16 + 10 + 4 = 30 from the basic
// provider.
const size_t HEADER_SIZE = 16;
const size_t TRAILER_SIZE = 4;

struct BlockHeader {
    uint32_t signature;
    // The requested byte count without guards; free needs it to find the trailer.
    uint32_t size;
    uint8_t unused[8];  // keeps the data at a 16-byte offset
};
// alloc and free step from block to data by HEADER_SIZE but copy sizeof(BlockHeader) bytes, so the
// two must agree.
static_assert(sizeof(BlockHeader) == HEADER_SIZE, "header layout");

// Made on the first call, and C++ lets only one thread run that initialisation. Nothing here
// destroys it, so it can be locked for as long as providers exist.
vn_os_mutex* provider_list_mutex() {
    static vn_os_mutex* mutex = vn_os_mutex_create();
    return mutex;
}

LinkedList g_providers VN_GUARDED_BY(provider_list_mutex());

using PlainLock = VnOsMutexLock;

// alignment must be a power of two. posix_memalign also wants a multiple of the pointer size, so
// small values are raised: with 8-byte pointers, 4 becomes 8. Size zero asks for one byte because
// a zero-byte request may yield null, which the callers take as failure. The block goes back
// through ::free.
void* aligned_block(uint32_t alignment, size_t size) {
    size_t a = alignment < sizeof(void*) ? sizeof(void*) : alignment;
    void* block = nullptr;
    if (posix_memalign(&block, a, size ? size : 1) != 0) return nullptr;
    return block;
}

class MemoryAllocatorProviderBasic final : public MemoryAllocatorProvider {
public:
    MemoryAllocatorProviderBasic(uint32_t alignment, vn_os_mutex* mutex)
        : m_alignment(alignment), m_mutex(mutex) {
        // releases.bytesKnown stays unset, since free is given no size and the block stores none.
        // The snapshot is copied so that it has the same flags before the first takeSnapshot.
        m_current.staticAllocations.bytesKnown = true;
        m_current.allocations.bytesKnown = true;
        m_snapshot = m_current;
    }

    void* alloc(size_t size, const char*) override {
        void* block = aligned_block(m_alignment, size);
        // Leaving before the counters means that only blocks really handed out are counted.
        if (!block) return nullptr;
        PlainLock hold(m_mutex);
        m_current.allocations.count++;
        m_current.allocations.bytes += size;
        return block;
    }
    void free(void* block) override {
        {
            PlainLock hold(m_mutex);
            m_current.releases.count++;
        }
        ::free(block);
    }
    void* allocStatic(size_t size, const char*) override {
        {
            PlainLock hold(m_mutex);
            m_current.staticAllocations.count++;
            m_current.staticAllocations.bytes += size;
        }
        return aligned_block(m_alignment, size);
    }
    uint32_t alignment() override { return m_alignment; }
    bool getStatistics(MemoryAllocatorStatistics* current,
                       MemoryAllocatorStatistics* snapshot) override {
        // Both copies are made under one hold, so the pair belongs to a single moment.
        PlainLock hold(m_mutex);
        if (current) *current = m_current;
        if (snapshot) *snapshot = m_snapshot;
        return true;
    }
    void printStatistics() override {
        MemoryAllocatorStatistics s;
        // Printing works from a copy, so the mutex is free again while printf runs.
        getStatistics(&s, nullptr);
        printf("Basic memory allocator:\n");
        printf("  num allocations / releases = %u / %u\n",
               static_cast<uint32_t>(s.allocations.count), static_cast<uint32_t>(s.releases.count));
    }
    const char* name() override { return "basic"; }
    void takeSnapshot() override {
        PlainLock hold(m_mutex);
        m_snapshot = m_current;
    }

protected:
    ~MemoryAllocatorProviderBasic() override { vn_os_mutex_destroy(m_mutex); }
    // The record came from posix_memalign and was filled by placement new, so it takes an explicit
    // destructor call and then ::free; delete would not match.
    void destroySelf() override {
        this->~MemoryAllocatorProviderBasic();
        ::free(this);
    }

private:
    uint32_t m_alignment;
    vn_os_mutex* m_mutex;
    MemoryAllocatorStatistics m_current VN_GUARDED_BY(m_mutex);
    MemoryAllocatorStatistics m_snapshot VN_GUARDED_BY(m_mutex);
};

// Wraps another provider and lays out each alloc block as header, data, trailer. Its byte counters
// hold requested sizes, while the basic provider counts the guards too: one 100-byte block is 100
// here and 120 there.
class MemoryAllocatorProviderAdvanced final : public MemoryAllocatorProvider {
public:
    MemoryAllocatorProviderAdvanced(MemoryAllocatorProvider* basic, const char* name,
                                    vn_os_mutex* mutex)
        : m_name(name), m_basic(basic), m_mutex(mutex) {
        m_current.staticAllocations.bytesKnown = true;
        m_current.allocations.bytesKnown = true;
        m_current.releases.bytesKnown = true;
        m_snapshot = m_current;
    }

    void* alloc(size_t size, const char* tag) override {
        // Keeps the total with guards within 32 bits, so the sum cannot wrap and the size fits the
        // header field. The largest accepted size is 4294967275.
        if (size > UINT32_MAX - HEADER_SIZE - TRAILER_SIZE) return nullptr;
        uint8_t* block =
            static_cast<uint8_t*>(m_basic->alloc(size + HEADER_SIZE + TRAILER_SIZE, tag));
        if (!block) return nullptr;
        BlockHeader header = {HEADER_SIGNATURE, static_cast<uint32_t>(size), {}};
        memcpy(block, &header, sizeof header);
        // The trailer follows the data without padding and may be unaligned, hence memcpy. For
        // size 10 it starts at offset 26 of the block.
        memcpy(block + HEADER_SIZE + size, &TRAILER_SIGNATURE, TRAILER_SIZE);
        PlainLock hold(m_mutex);
        m_current.allocations.count++;
        m_current.allocations.bytes += size;
        return block + HEADER_SIZE;
    }

    // A block whose guards are damaged (or already marked freed) is reported
    // and kept: handing it to the heap would spread the damage.
    void free(void* data) override {
        if (!data) return;
        // The header is read before anything is known about the pointer, so the 16 bytes in front
        // of data must be readable.
        uint8_t* block = static_cast<uint8_t*>(data) - HEADER_SIZE;
        BlockHeader header;
        memcpy(&header, block, sizeof header);
        // This test comes first because the trailer's address depends on header.size, which means
        // something only under a good signature.
        if (header.signature != HEADER_SIGNATURE) {
            fprintf(
                stderr,
                "error: attempting to free %p with invalid header signature (\"%s\" allocator)\n",
                data, m_name);
            return;
        }
        uint32_t trailer;
        memcpy(&trailer, static_cast<uint8_t*>(data) + header.size, TRAILER_SIZE);
        if (trailer != TRAILER_SIGNATURE) {
            fprintf(stderr, "error: attempting to free %p with invalid trailer signature\n", data);
            return;
        }
        // The marks must go in before the block is handed back, as it may not be written
        // afterwards. The byte count below still works because header is a local copy.
        memcpy(block, &FREED_HEADER_SIGNATURE, sizeof FREED_HEADER_SIGNATURE);
        memcpy(static_cast<uint8_t*>(data) + header.size, &FREED_TRAILER_SIGNATURE, TRAILER_SIZE);
        m_basic->free(block);
        PlainLock hold(m_mutex);
        m_current.releases.count++;
        m_current.releases.bytes += header.size;
    }

    // Static blocks get no guards: the pointer is the basic provider's own and must not go to
    // free, which would look for a header in front of it.
    void* allocStatic(size_t size, const char* tag) override {
        void* block = m_basic->allocStatic(size, tag);
        if (!block) return nullptr;
        PlainLock hold(m_mutex);
        m_current.staticAllocations.count++;
        m_current.staticAllocations.bytes += size;
        return block;
    }
    uint32_t alignment() override { return m_basic->alignment(); }
    bool getStatistics(MemoryAllocatorStatistics* current,
                       MemoryAllocatorStatistics* snapshot) override {
        PlainLock hold(m_mutex);
        if (current) *current = m_current;
        if (snapshot) *snapshot = m_snapshot;
        return true;
    }
    void printStatistics() override {
        MemoryAllocatorStatistics s;
        getStatistics(&s, nullptr);
        printf("\"%s\" memory allocator:\n", m_name);
        printf("  num allocations / releases = %u / %u\n",
               static_cast<uint32_t>(s.allocations.count), static_cast<uint32_t>(s.releases.count));
        printf("  num bytes allocated / released = %u / %u\n",
               static_cast<uint32_t>(s.allocations.bytes), static_cast<uint32_t>(s.releases.bytes));
        printf("  num static allocations / static bytes allocated = %u / %u\n",
               static_cast<uint32_t>(s.staticAllocations.count),
               static_cast<uint32_t>(s.staticAllocations.bytes));
    }
    const char* name() override { return m_name; }
    void takeSnapshot() override {
        PlainLock hold(m_mutex);
        m_snapshot = m_current;
    }

protected:
    ~MemoryAllocatorProviderAdvanced() override { vn_os_mutex_destroy(m_mutex); }
    void destroySelf() override {
        // Copied out because the members end with the destructor, yet the record still has to go
        // back to the provider that supplied it.
        MemoryAllocatorProvider* basic = m_basic;
        this->~MemoryAllocatorProviderAdvanced();
        basic->free(this);
    }

private:
    // Only the pointer is kept, so the caller's text must outlive the provider.
    const char* m_name;
    MemoryAllocatorProvider* m_basic;  // owned by the creator; outlives this
    vn_os_mutex* m_mutex;
    MemoryAllocatorStatistics m_current VN_GUARDED_BY(m_mutex);
    MemoryAllocatorStatistics m_snapshot VN_GUARDED_BY(m_mutex);
};

}  // namespace

// The link stores this as its owner, which the list loops cast back. Adding at the end keeps the
// list in creation order.
MemoryAllocatorProvider::MemoryAllocatorProvider() : providerLink(this) {
    PlainLock hold(provider_list_mutex());
    providerLink.addToEnd(&g_providers);
}

MemoryAllocatorProvider::~MemoryAllocatorProvider() {
    PlainLock hold(provider_list_mutex());
    providerLink.remove();
}

void memory_allocator_providers_initialise() {
    provider_list_mutex();
}

MemoryAllocatorProvider* memory_allocator_provider_basic_create(uint32_t alignment) {
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused. Zero would pass the mask, so it has its own test.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // Placement new needs storage aligned for the class, so a small alignment such as 1 applies to
    // the blocks but not to this record.
    size_t record_alignment = alignment < alignof(MemoryAllocatorProviderBasic)
                                  ? alignof(MemoryAllocatorProviderBasic)
                                  : alignment;
    void* record = aligned_block(static_cast<uint32_t>(record_alignment),
                                 sizeof(MemoryAllocatorProviderBasic));
    if (!record) return nullptr;
    vn_os_mutex* mutex = vn_os_mutex_create();
    if (!mutex) {
        ::free(record);
        return nullptr;
    }
    return new (record) MemoryAllocatorProviderBasic(alignment, mutex);
}

// The record itself comes from basic and shows in its counters: a fresh pair has one allocation
// there and none in the advanced provider.
MemoryAllocatorProvider* memory_allocator_provider_advanced_create(MemoryAllocatorProvider* basic,
                                                                   const char* name) {
    if (!basic) return nullptr;
    void* record =
        basic->alloc(sizeof(MemoryAllocatorProviderAdvanced), "MemoryAllocatorProviderAdvanced");
    if (!record) return nullptr;
    vn_os_mutex* mutex = vn_os_mutex_create();
    if (!mutex) {
        basic->free(record);
        return nullptr;
    }
    return new (record) MemoryAllocatorProviderAdvanced(basic, name, mutex);
}

// destroySelf is virtual so that each class returns its record by the route it came. Destroy an
// advanced provider before its basic one.
void memory_allocator_provider_destroy(MemoryAllocatorProvider* provider) {
    if (provider) provider->destroySelf();
}

// function runs with the list mutex held, so it must not create or destroy providers: both take
// that mutex and change the list being walked. A provider whose getStatistics returns false is
// skipped.
void memory_allocator_providers_enumerate_statistics(MemoryAllocatorStatisticsFunction function,
                                                     void* context) {
    PlainLock hold(provider_list_mutex());
    for (LinkedListLink* link = g_providers.first; link; link = link->next) {
        MemoryAllocatorProvider* provider = static_cast<MemoryAllocatorProvider*>(link->owner);
        MemoryAllocatorStatistics current = {};
        MemoryAllocatorStatistics snapshot = {};
        if (provider->getStatistics(&current, &snapshot)) {
            function(context, provider->name(), current, snapshot);
        }
    }
}

// Providers are handled in turn, each under its own mutex taken inside the list mutex, so
// snapshots of different providers may stem from slightly different moments.
void memory_allocator_providers_take_snapshots() {
    PlainLock hold(provider_list_mutex());
    for (LinkedListLink* link = g_providers.first; link; link = link->next) {
        static_cast<MemoryAllocatorProvider*>(link->owner)->takeSnapshot();
    }
}

void memory_allocator_providers_print_statistics() {
    PlainLock hold(provider_list_mutex());
    for (LinkedListLink* link = g_providers.first; link; link = link->next) {
        static_cast<MemoryAllocatorProvider*>(link->owner)->printStatistics();
    }
}
