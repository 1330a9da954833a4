/*
 * Checks the block allocator from several sides: how lengths map to size classes, what the
 * counters report, when trim returns memory, how blocks move between threads, and which misuse
 * ends the process. Blocks are carved from superblocks holding a fixed number of them, so byte
 * counts move in whole superblocks while the in-use count moves by block. A freed block may stay
 * with the thread that freed it; it then no longer counts as in use, yet its superblock still
 * counts in the bytes. The trim tests set a fake clock by hand, because trimming depends on
 * elapsed time.
 */
#include "media/media_common/media_block_allocator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/tests/media_common_support.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

TEST(MediaBlockAllocator, SizeClassesHoldTheirRequests) {
    // The payloads step through 2, 3, 4, 6, 8, 12, 16, 24, 32 and so on, a power of two and then
    // one and a half times it. So 17 and 24 share class 10, which holds 24, while 25 needs class
    // 11, which holds 32.
    struct Case {
        size_t length;
        int size_class;
    } cases[] = {{0, 0},   {1, 2},   {2, 3},     {3, 4},     {4, 5},
                 {6, 6},   {8, 7},   {12, 8},    {16, 9},    {17, 10},
                 {24, 10}, {25, 11}, {1500, 22}, {1537, 23}, {0x60000000, 62}};
    for (const Case& c : cases) {
        EXPECT_EQ(media_block_size_class(c.length), c.size_class) << c.length;
    }
    // Every class holds its requests, and the class below does not.
    for (size_t n = 2; n < 70000; ++n) {
        int c = media_block_size_class(n);
        ASSERT_GE(media_block_class_payload(c), n);
        ASSERT_LT(media_block_class_payload(c - 1), n) << n;
    }
    EXPECT_EQ(media_block_class_payload(2), 1u);
    EXPECT_EQ(media_block_class_payload(6), 6u);
    EXPECT_EQ(media_block_class_payload(9), 16u);
}

// Gives a test its own allocator with four blocks to a superblock. A test must hand back its
// blocks before TearDown destroys the allocator.
class BlockAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        allocator = media_block_allocator_create(media_get_allocator(), "test blocks", 4, 0);
    }
    void TearDown() override { media_block_allocator_destroy(allocator); }
    media_block_allocator* allocator = nullptr;
};

TEST_F(BlockAllocatorTest, BlocksAreDistinctWritableAndCounted) {
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 39 * 13 = 507, so many size classes are in use together. The
        // zero-length request must still give a distinct, non-null block.
        size_t length = static_cast<size_t>(i * 13);
        auto* p = static_cast<uint8_t*>(media_block_alloc(allocator, length));
        ASSERT_NE(p, nullptr);
        memset(p, i, length);
        blocks.push_back(p);
    }
    EXPECT_EQ(media_block_allocator_blocks_in_use(allocator), 40);
    std::set<uint8_t*> unique(blocks.begin(), blocks.end());
    EXPECT_EQ(unique.size(), blocks.size());
    // The contents are checked only after all 40 blocks were filled, so blocks that overlap would
    // show as a wrong byte.
    for (int i = 0; i < 40; ++i) {
        for (int k = 0; k < i * 13; ++k) {
            ASSERT_EQ(blocks[i][k], i);
        }
        media_block_check(allocator, blocks[i]);
        media_block_free(allocator, blocks[i]);
    }
    EXPECT_EQ(media_block_allocator_blocks_in_use(allocator), 0);
    // Null is accepted by the free, the check and the owned free alike.
    media_block_free(allocator, nullptr);
    media_block_check(allocator, nullptr);
    media_block_free_owned2(nullptr);
}

TEST_F(BlockAllocatorTest, PayloadsAreSixteenByteAligned) {
    for (size_t length : {1, 3, 5, 7, 17, 33, 100}) {
        void* p = media_block_alloc(allocator, length);
        // A second block of the same length is held at the same time, so the spacing of blocks is
        // tested and not just one address.
        void* q = media_block_alloc(allocator, length);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << length;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u) << length;
        media_block_free(allocator, p);
        media_block_free(allocator, q);
    }
}

TEST_F(BlockAllocatorTest, FreedBlockIsReused) {
    void* a = media_block_alloc(allocator, 100);
    media_block_free(allocator, a);
    void* b = media_block_alloc(allocator, 100);
    // The block freed last comes back for a request of the same class on the same thread.
    EXPECT_EQ(a, b);
    media_block_free(allocator, b);
}

// An owned block carries its allocator's address in the first word of its payload.
// media_block_free_owned2 finds the allocator there, so the caller need not know it; the word must
// be written before the free and still be intact then.
TEST_F(BlockAllocatorTest, OwnedBlockReleasesThroughItsFirstWord) {
    auto** p = static_cast<media_block_allocator**>(media_block_alloc(allocator, 64));
    *p = allocator;
    EXPECT_EQ(media_block_allocator_blocks_in_use(allocator), 1);
    media_block_free_owned2(p);
    EXPECT_EQ(media_block_allocator_blocks_in_use(allocator), 0);
}

TEST(MediaBlockAllocatorTrim, FifthBlockMakesASecondSuperblockAndTrimReleasesBoth) {
    // Comes before the allocator is created, so that creation happens at time 0 and the times
    // below count from it.
    MediaCommonTest::FakeClock clock;
    media_block_allocator* a = media_block_allocator_create(media_get_allocator(), "trim", 4, 0);
    void* blocks[5];
    uint64_t current = 0;
    uint64_t peak = 0;
    for (int i = 0; i < 4; ++i) {
        blocks[i] = media_block_alloc(a, 16);
    }
    media_block_allocator_get_bytes(a, &current, &peak);
    uint64_t one = current;
    // One superblock counts as 4 * (16 + 64) + 192 = 512 bytes: 64 bytes go with each payload and
    // 192 with the superblock.
    EXPECT_EQ(one, 4u * (16 + 64) + 192);
    // The first four blocks fill the superblock, so this one needs a second and the total goes
    // from 512 to 1024 bytes.
    blocks[4] = media_block_alloc(a, 16);
    media_block_allocator_get_bytes(a, &current, &peak);
    EXPECT_EQ(current, 2 * one);
    EXPECT_EQ(peak, 2 * one);
    for (void* b : blocks) {
        media_block_free(a, b);
    }
    // Within 2 s of creation no trim runs; wholly free for under 4 s is kept.
    clock.setMs(1000);
    media_block_allocator_trim(a);
    media_block_allocator_get_bytes(a, &current, nullptr);
    EXPECT_EQ(current, 2 * one);
    // This trim does run, being 3 s after creation, but the superblocks have been free for just 3
    // s and stay. It also becomes the last trim that the next steps are measured from.
    clock.setMs(3000);
    media_block_allocator_trim(a);
    media_block_allocator_get_bytes(a, &current, nullptr);
    EXPECT_EQ(current, 2 * one);
    // 4.5 s free, but the last trim was only 1.5 s ago.
    clock.setMs(4500);
    media_block_allocator_trim(a);
    media_block_allocator_get_bytes(a, &current, nullptr);
    EXPECT_EQ(current, 2 * one);
    // Now 2001 ms after the trim at 3000 and 5001 ms after the blocks were freed, so both limits
    // are passed. The refused call at 4500 must not have counted as a trim, or this one would come
    // too early.
    clock.setMs(5001);
    media_block_allocator_trim(a);
    media_block_allocator_get_bytes(a, &current, &peak);
    EXPECT_EQ(current, 0u);
    // The peak keeps the highest total and does not fall with a trim.
    EXPECT_EQ(peak, 2 * one);
    // Still usable afterwards.
    void* again = media_block_alloc(a, 16);
    media_block_free(a, again);
    media_block_allocator_destroy(a);
}

TEST(MediaBlockAllocatorTrim, BusySuperblockIsKept) {
    MediaCommonTest::FakeClock clock;
    media_block_allocator* a = media_block_allocator_create(media_get_allocator(), "busy", 2, 0);
    // Both blocks fit into one superblock of two, so the one still held must keep the whole
    // superblock.
    void* held = media_block_alloc(a, 300);
    void* other = media_block_alloc(a, 300);
    media_block_free(a, other);
    // Far beyond the time limits, so the held block is the only reason left for keeping the
    // memory.
    clock.setMs(60000);
    media_block_allocator_trim(a);  // also runs the integrity check
    uint64_t current = 0;
    media_block_allocator_get_bytes(a, &current, nullptr);
    EXPECT_GT(current, 0u);
    media_block_free(a, held);
    media_block_allocator_destroy(a);
}

TEST(MediaBlockAllocator, ConcurrentUseKeepsCounts) {
    media_block_allocator* a =
        media_block_allocator_create(media_get_allocator(), "threads", 32, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread holds up to 50 blocks and releases the oldest when it has 51, so takes and
        // frees of lengths 1 to 200 mix across threads. The first byte carries the thread's
        // number; if two threads were given the same block, one would find the other's number
        // there.
        threads.emplace_back([a, t] {
            std::vector<uint8_t*> mine;
            for (int i = 0; i < 2000; ++i) {
                auto* p =
                    static_cast<uint8_t*>(media_block_alloc(a, static_cast<size_t>(1 + (i % 200))));
                p[0] = static_cast<uint8_t>(t);
                mine.push_back(p);
                if (mine.size() > 50) {
                    ASSERT_EQ(mine.front()[0], t);
                    media_block_free(a, mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (uint8_t* p : mine) {
                media_block_free(a, p);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Read after the joins, when no thread can still change the count.
    EXPECT_EQ(media_block_allocator_blocks_in_use(a), 0);
    media_block_allocator_destroy(a);
}

// A thread that stays alive between the jobs it is given, as the threads
// of a media process do, so that what it keeps for itself stays kept.
class LivingThread {
public:
    LivingThread() : m_thread([this] { loop(); }) {}
    ~LivingThread() {
        run({});
        m_thread.join();
    }
    // Runs job on the thread and returns when it is done; an empty job ends it.
    void run(std::function<void()> job) {
        VnStdUniqueLock hold(m_lock);
        m_job = std::move(job);
        m_stop = !m_job;
        m_pending = true;
        m_changed.notify_all();
        m_changed.wait(hold.native(), [this]() VN_REQUIRES(m_lock) { return !m_pending; });
    }

private:
    void loop() {
        VnStdUniqueLock hold(m_lock);
        for (;;) {
            m_changed.wait(hold.native(), [this]() VN_REQUIRES(m_lock) { return m_pending; });
            // The stop is acknowledged like a job; without clearing m_pending the run({}) in the
            // destructor would wait forever.
            if (m_stop) {
                m_pending = false;
                m_changed.notify_all();
                return;
            }
            // Runs with m_lock held, so a job must not call run on the same object.
            m_job();
            m_pending = false;
            m_changed.notify_all();
        }
    }
    VnStdMutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_pending VN_GUARDED_BY(m_lock) = false;
    bool m_stop VN_GUARDED_BY(m_lock) = false;
    // Declared last, so the mutex, the condition and the flags are initialised before the thread
    // starts using them.
    std::thread m_thread;
};

TEST(MediaBlockAllocatorThreads, BlocksAThreadKeepsAreNotInUse) {
    media_block_allocator* a = media_block_allocator_create(media_get_allocator(), "kept", 8, 0);
    // Stays alive past the destroy at the end of the test, so the thread itself ends after the
    // allocator is gone.
    LivingThread thread;
    std::vector<void*> blocks;
    thread.run([&] {
        for (int i = 0; i < 5; ++i) blocks.push_back(media_block_alloc(a, 100));
    });
    EXPECT_EQ(media_block_allocator_blocks_in_use(a), 5);
    // Released on another thread than the one that took them.
    for (void* b : blocks) media_block_free(a, b);
    EXPECT_EQ(media_block_allocator_blocks_in_use(a), 0);
    // A block released by one thread can be taken by another and back.
    void* again = nullptr;
    thread.run([&] { again = media_block_alloc(a, 100); });
    EXPECT_EQ(media_block_allocator_blocks_in_use(a), 1);
    thread.run([&] { media_block_free(a, again); });
    EXPECT_EQ(media_block_allocator_blocks_in_use(a), 0);
    media_block_allocator_destroy(a);
}

TEST(MediaBlockAllocatorThreads, TrimGetsBackWhatOtherThreadsKeep) {
    MediaCommonTest::FakeClock clock;
    media_block_allocator* a = media_block_allocator_create(media_get_allocator(), "trim", 4, 0);
    LivingThread thread;
    // The freed block stays with the living thread, so the superblock behind it is not yet wholly
    // free as far as a trim is concerned.
    thread.run([&] { media_block_free(a, media_block_alloc(a, 300)); });
    uint64_t first = 0;
    media_block_allocator_get_bytes(a, &first, nullptr);
    EXPECT_GT(first, 0u);
    // The trim asks; the thread gives its blocks back at its next call
    // (which keeps a block of another class for itself).
    clock.setMs(3000);
    media_block_allocator_trim(a);
    // This call answers the request of the trim: the 300-byte block goes back, and the 16-byte one
    // takes its place with the thread. The bytes grow, as the new class needs its own superblock
    // and the old one has only now become free.
    thread.run([&] { media_block_free(a, media_block_alloc(a, 16)); });
    uint64_t both = 0;
    media_block_allocator_get_bytes(a, &both, nullptr);
    EXPECT_GT(both, first);
    // Five seconds after both the last trim and the return of the block, so the first superblock
    // can go. What remains is the superblock of the 16-byte class, whose block the thread still
    // keeps.
    clock.setMs(8000);
    media_block_allocator_trim(a);
    uint64_t current = 0;
    media_block_allocator_get_bytes(a, &current, nullptr);
    EXPECT_EQ(current, both - first);
    media_block_allocator_destroy(a);
}

// Leaves blocks with the thread and then destroys their allocator. A new allocator at the same
// address must not be served those old blocks, whose memory is gone; the fill below would write
// into it.
TEST(MediaBlockAllocatorThreads, ThreadOutlivesAnAllocatorItKeptBlocksOf) {
    LivingThread thread;
    for (int round = 0; round < 3; ++round) {
        // Successive allocators may well reuse one address.
        media_block_allocator* a =
            media_block_allocator_create(media_get_allocator(), "short-lived", 4, 0);
        void* kept = nullptr;
        thread.run([&] {
            kept = media_block_alloc(a, 64);
            std::memset(kept, round, 64);
            media_block_free(a, media_block_alloc(a, 64));
        });
        thread.run([&] { media_block_free(a, kept); });
        media_block_allocator_destroy(a);
    }
    media_block_allocator* b = media_block_allocator_create(media_get_allocator(), "next", 4, 0);
    thread.run([&] {
        void* p = media_block_alloc(b, 64);
        media_block_free(b, p);
    });
    EXPECT_EQ(media_block_allocator_blocks_in_use(b), 0);
    media_block_allocator_destroy(b);
}

// Both names give the same shared allocator, which is used here but not destroyed.
TEST(MediaBlockAllocator, DefaultAllocatorIsShared) {
    media_block_allocator* a = get_default_block_allocator();
    EXPECT_EQ(a, media_get_default_block_allocator());
    void* p = media_block_alloc(a, 10);
    media_block_free(a, p);
}

using MediaBlockAllocatorDeathTest = BlockAllocatorTest;

TEST_F(MediaBlockAllocatorDeathTest, OverrunIntoNextHeaderIsCaught) {
    // In this style the child process runs the test again from the start, so it has its own
    // allocator from SetUp and the damage done there does not reach the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A length of 16 fills class 9 exactly, so p[16] is already the first byte behind the payload.
    // The write itself goes unnoticed; the free finds it by checking the marker at the end of the
    // block.
    EXPECT_DEATH(
        {
            auto* p = static_cast<uint8_t*>(media_block_alloc(allocator, 16));
            p[16] = 0x55;  // one byte past a payload that fills its class
            media_block_free(allocator, p);
        },
        "media_block_free: bad end media block marker");
}

TEST_F(MediaBlockAllocatorDeathTest, DoubleReleaseIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first free must succeed and leave its own marker in the header, which the second free
    // then reports.
    EXPECT_DEATH(
        {
            void* p = media_block_alloc(allocator, 16);
            media_block_free(allocator, p);
            media_block_free(allocator, p);
        },
        "media_block_free: bad media block marker ded2");
}

TEST_F(MediaBlockAllocatorDeathTest, ReleaseToTheWrongAllocatorIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The free compares the allocator it is given with the one the block came from.
    EXPECT_DEATH(
        {
            void* p = media_block_alloc(allocator, 16);
            media_block_free(get_default_block_allocator(), p);
        },
        "allocator mismatch");
}

TEST(MediaBlockAllocatorDeathTest2, BadBlocksPerSuperblockIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 33 and 0 are both refused, while the thread test above creates an allocator with 32.
    EXPECT_DEATH(media_block_allocator_create(media_get_allocator(), "bad", 33, 0), "num_at_once");
    EXPECT_DEATH(media_block_allocator_create(media_get_allocator(), "bad", 0, 0), "num_at_once");
}

}  // namespace
