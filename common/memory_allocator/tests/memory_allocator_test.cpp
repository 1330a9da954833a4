/*
 * Checks the providers through their public interface: alignment, guard checks on free, counters,
 * snapshots, printed text and the provider list. Most tests build a basic provider with an
 * advanced one on top and compare the counters of the two, which differ by 20 guard bytes per
 * block and by the advanced provider's own record. Error reports are read by capturing stderr
 * around a single free. The double-free test uses a provider of its own that holds on to freed
 * memory, so the guards can still be read afterwards.
 */
#include "common/memory_allocator/memory_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string pointerText(const void* p) {
    char text[64];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// A provider that keeps every freed block until it is destroyed, so a second
// free through an advanced provider reads memory that is still ours.
class KeepingProvider final : public MemoryAllocatorProvider {
public:
    // The destructor is protected, so an instance lives on the heap and ends through
    // memory_allocator_provider_destroy, which reaches the delete in destroySelf.
    static KeepingProvider* create() { return new KeepingProvider; }
    void* alloc(size_t size, const char*) override {
        void* block = nullptr;
        if (posix_memalign(&block, 16, size ? size : 1) != 0) return nullptr;
        return block;
    }
    void free(void* block) override { m_kept.push_back(block); }
    void* allocStatic(size_t size, const char* tag) override { return alloc(size, tag); }
    uint32_t alignment() override { return 16; }

protected:
    // By now the list also holds the record of an advanced provider built on this one, because its
    // destroySelf passes that record to free. The advanced provider therefore has to be destroyed
    // first.
    ~KeepingProvider() override {
        for (void* block : m_kept) ::free(block);
    }
    void destroySelf() override { delete this; }

private:
    std::vector<void*> m_kept;
};

// A basic provider of alignment 16 with an advanced one on top. The destructor runs in reverse
// order because the advanced record is memory of the basic provider. A null pointer is ignored
// there, which lets a test destroy one early and clear the field.
struct Providers {
    Providers() {
        memory_allocator_providers_initialise();
        basic = memory_allocator_provider_basic_create(16);
        advanced = memory_allocator_provider_advanced_create(basic, "test pool");
    }
    ~Providers() {
        memory_allocator_provider_destroy(advanced);
        memory_allocator_provider_destroy(basic);
    }
    MemoryAllocatorStatistics current(MemoryAllocatorProvider* p) {
        MemoryAllocatorStatistics s;
        EXPECT_TRUE(p->getStatistics(&s, nullptr));
        return s;
    }
    MemoryAllocatorProvider* basic;
    MemoryAllocatorProvider* advanced;
};

// The advanced pointer lies 16 bytes into a basic block, so it stays a multiple of 16 if the block
// is one. Odd sizes such as 7 and 33 show that the data length has no influence.
TEST(MemoryAllocator, BlocksAreAlignedToSixteen) {
    Providers p;
    ASSERT_TRUE(p.basic && p.advanced);
    EXPECT_EQ(p.basic->alignment(), 16u);
    EXPECT_EQ(p.advanced->alignment(), 16u);
    for (size_t size : {1u, 7u, 16u, 33u, 1000u}) {
        void* b = p.basic->alloc(size, "t");
        void* a = p.advanced->alloc(size, "t");
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u) << size;
        p.basic->free(b);
        p.advanced->free(a);
    }
}

TEST(MemoryAllocator, ZeroByteAdvancedBlockCarriesGuardsAndFreesCleanly) {
    Providers p;
    // Taken after both providers exist, so the advanced provider's record drops out of the
    // differences below.
    MemoryAllocatorStatistics before = p.current(p.basic);
    void* block = p.advanced->alloc(0, "empty");
    ASSERT_NE(block, nullptr);
    MemoryAllocatorStatistics after = p.current(p.basic);
    // No data, only guards: 16 for the header and 4 for the trailer.
    EXPECT_EQ(after.allocations.bytes - before.allocations.bytes, 20u);
    testing::internal::CaptureStderr();
    p.advanced->free(block);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    MemoryAllocatorStatistics s = p.current(p.advanced);
    EXPECT_EQ(s.allocations.count, 1u);
    EXPECT_EQ(s.releases.count, 1u);
    EXPECT_EQ(s.releases.bytes, 0u);
    EXPECT_EQ(p.current(p.basic).releases.count, before.releases.count + 1);
}

TEST(MemoryAllocator, ByteWrittenPastTheBlockIsCaughtAndBlockKept) {
    Providers p;
    uint8_t* block = static_cast<uint8_t*>(p.advanced->alloc(10, "t"));
    uint8_t saved = block[10];
    // With 10 bytes of data, index 10 is the first byte of the trailer. The XOR flips all its
    // bits, so the value changes whatever it was.
    block[10] ^= 0xff;
    testing::internal::CaptureStderr();
    p.advanced->free(block);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "error: attempting to free " + pointerText(block) + " with invalid trailer signature\n");
    // The refused block must not be counted at either level; a basic release would mean that it
    // had reached the heap.
    EXPECT_EQ(p.current(p.advanced).releases.count, 0u);
    EXPECT_EQ(p.current(p.basic).releases.count, 0u);
    // Repaired, the same block frees normally.
    block[10] = saved;
    p.advanced->free(block);
    EXPECT_EQ(p.current(p.advanced).releases.count, 1u);
}

// The first free replaces the header signature, so the second one stops at the header check and
// names the allocator. Only the first is counted, with its 24 bytes.
TEST(MemoryAllocator, DoubleFreeIsCaught) {
    memory_allocator_providers_initialise();
    KeepingProvider* keeping = KeepingProvider::create();
    MemoryAllocatorProvider* advanced = memory_allocator_provider_advanced_create(keeping, "twice");
    void* block = advanced->alloc(24, "t");
    advanced->free(block);
    testing::internal::CaptureStderr();
    advanced->free(block);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: attempting to free " + pointerText(block) +
                  " with invalid header signature (\"twice\" allocator)\n");
    MemoryAllocatorStatistics s;
    ASSERT_TRUE(advanced->getStatistics(&s, nullptr));
    EXPECT_EQ(s.releases.count, 1u);
    EXPECT_EQ(s.releases.bytes, 24u);
    // The first free marked both guards.
    uint32_t header, trailer;
    // The header starts 16 bytes before the data and its first field is the signature; the trailer
    // starts right after the 24 data bytes.
    memcpy(&header, static_cast<uint8_t*>(block) - 16, 4);
    memcpy(&trailer, static_cast<uint8_t*>(block) + 24, 4);
    EXPECT_EQ(header, 0x77779999u);
    EXPECT_EQ(trailer, 0x3333bbbbu);
    memory_allocator_provider_destroy(advanced);
    memory_allocator_provider_destroy(keeping);
}

// Passing foreign + 16 makes free read its header from the first 16 bytes of the foreign block,
// which is memory the test owns. They are zeroed, so the signature cannot match, and free returns
// before it uses the size field.
TEST(MemoryAllocator, BlockFromAnotherAllocatorIsReportedAndNotFreed) {
    Providers p;
    uint8_t* foreign = static_cast<uint8_t*>(p.basic->alloc(64, "foreign"));
    memset(foreign, 0, 64);
    testing::internal::CaptureStderr();
    p.advanced->free(foreign + 16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: attempting to free " + pointerText(foreign + 16) +
                  " with invalid header signature (\"test pool\" allocator)\n");
    EXPECT_EQ(p.current(p.basic).releases.count, 0u);
    EXPECT_EQ(p.current(p.advanced).releases.count, 0u);
    p.basic->free(foreign);
}

// The advanced provider counts requested bytes, 100 + 28 = 128. The basic one sees the same two
// blocks with guards, 120 + 48 = 168. The static block has no guards and is counted apart from
// both sums.
TEST(MemoryAllocator, CountsAllocationsReleasesAndStatics) {
    Providers p;
    MemoryAllocatorStatistics start = p.current(p.basic);
    void* a = p.advanced->alloc(100, "t");
    void* b = p.advanced->alloc(28, "t");
    void* s = p.advanced->allocStatic(50, "t");
    ASSERT_TRUE(a && b && s);
    p.advanced->free(a);
    MemoryAllocatorStatistics adv = p.current(p.advanced);
    EXPECT_EQ(adv.allocations.count, 2u);
    EXPECT_EQ(adv.allocations.bytes, 128u);
    EXPECT_EQ(adv.releases.count, 1u);
    EXPECT_EQ(adv.releases.bytes, 100u);
    EXPECT_EQ(adv.staticAllocations.count, 1u);
    EXPECT_EQ(adv.staticAllocations.bytes, 50u);
    EXPECT_TRUE(adv.allocations.bytesKnown && adv.releases.bytesKnown &&
                adv.staticAllocations.bytesKnown);
    MemoryAllocatorStatistics bas = p.current(p.basic);
    EXPECT_EQ(bas.allocations.count - start.allocations.count, 2u);
    EXPECT_EQ(bas.allocations.bytes - start.allocations.bytes, 168u);
    EXPECT_EQ(bas.staticAllocations.count, 1u);
    EXPECT_TRUE(bas.allocations.bytesKnown);
    // The basic provider learns no size on free, so it can count releases but not their bytes.
    EXPECT_FALSE(bas.releases.bytesKnown);
    p.advanced->free(b);
    free(s);  // static blocks live for the process; this test gives it back to the heap
}

TEST(MemoryAllocator, SnapshotEqualsCurrentUntilTheNextAllocation) {
    Providers p;
    void* a = p.advanced->alloc(8, "t");
    p.advanced->takeSnapshot();
    MemoryAllocatorStatistics current, snapshot;
    ASSERT_TRUE(p.advanced->getStatistics(&current, &snapshot));
    // Comparing the raw bytes covers the whole allocations record, not just its count.
    EXPECT_EQ(memcmp(&current.allocations, &snapshot.allocations, sizeof current.allocations), 0);
    EXPECT_EQ(snapshot.allocations.count, 1u);
    // Changes the current counters only; the snapshot must stay at one allocation until it is
    // taken again.
    void* b = p.advanced->alloc(8, "t");
    ASSERT_TRUE(p.advanced->getStatistics(&current, &snapshot));
    EXPECT_EQ(current.allocations.count, 2u);
    EXPECT_EQ(snapshot.allocations.count, 1u);
    p.advanced->free(a);
    p.advanced->free(b);
}

// The advanced lines show 10 + 5 = 15 bytes allocated and 10 released. The basic provider reports
// three allocations for the two blocks because the advanced provider's record is the third.
TEST(MemoryAllocator, PrintsStatisticsInTheFixedForm) {
    Providers p;
    void* a = p.advanced->alloc(10, "t");
    void* b = p.advanced->alloc(5, "t");
    p.advanced->free(a);
    testing::internal::CaptureStdout();
    p.advanced->printStatistics();
    p.basic->printStatistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\"test pool\" memory allocator:\n"
              "  num allocations / releases = 2 / 1\n"
              "  num bytes allocated / released = 15 / 10\n"
              "  num static allocations / static bytes allocated = 0 / 0\n"
              "Basic memory allocator:\n"
              "  num allocations / releases = 3 / 1\n");
    p.advanced->free(b);
}

TEST(MemoryAllocator, ListOperationsVisitProvidersInCreationOrder) {
    Providers p;
    std::vector<std::string> names;
    // The lambda captures nothing, so it converts to a plain function pointer and gets the vector
    // through context.
    memory_allocator_providers_enumerate_statistics(
        [](void* context, const char* name, const MemoryAllocatorStatistics&,
           const MemoryAllocatorStatistics&) {
            static_cast<std::vector<std::string>*>(context)->push_back(name);
        },
        &names);
    ASSERT_GE(names.size(), 2u);
    // Counted from the end, so providers made earlier in the process do not disturb the check. New
    // ones are appended, which puts this pair last, basic first.
    EXPECT_EQ(names[names.size() - 2], "basic");
    EXPECT_EQ(names.back(), "test pool");
    void* a = p.advanced->alloc(1, "t");
    // Reaches the advanced provider through the list alone; its snapshot then shows the one live
    // block.
    memory_allocator_providers_take_snapshots();
    MemoryAllocatorStatistics current, snapshot;
    ASSERT_TRUE(p.advanced->getStatistics(&current, &snapshot));
    EXPECT_EQ(snapshot.allocations.count, 1u);
    p.advanced->free(a);
    MemoryAllocatorProvider* advanced = p.advanced;
    // Cleared so that the destructor of p does not destroy the same provider again.
    p.advanced = nullptr;
    memory_allocator_provider_destroy(advanced);
    names.clear();
    memory_allocator_providers_enumerate_statistics(
        [](void* context, const char* name, const MemoryAllocatorStatistics&,
           const MemoryAllocatorStatistics&) {
            static_cast<std::vector<std::string>*>(context)->push_back(name);
        },
        &names);
    // Destroying the last provider took its link off the list, so the basic one is now at the end.
    EXPECT_EQ(names.back(), "basic");
}

}  // namespace
