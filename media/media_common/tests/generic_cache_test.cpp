/*
 * Tests a cache of reference-counted blocks that are found by hash and key and dropped by recency,
 * total size or age. Creating a block gives the caller one reference, a successful insert adds the
 * cache's own, and a lookup hit returns another that must be released. A callback counts destroyed
 * blocks, which makes the ownership visible, and a fake clock stands in for time wherever order or
 * age matters.
 */
#include "media/media_common/generic_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/tests/media_common_support.h"

namespace {

// Shared by the tests in this file, so those that check it set it to 0 first.
std::atomic<int> g_destroyed{0};

void destroyed(void*) {
    g_destroyed.fetch_add(1);
}

vn_generic_cache_block* block(const std::string& key, const std::string& data) {
    return vn_generic_cache_block_create(key.data(), static_cast<int>(key.size()), data.data(),
                                         static_cast<int>(data.size()), destroyed, 0);
}

std::string lookup(vn_generic_cache* c, uint32_t hash, const std::string& key) {
    vn_generic_cache_block* b =
        vn_generic_cache_lookup(c, hash, key.data(), static_cast<int>(key.size()));
    if (!b) {
        return "";
    }
    // Copy before releasing, since the release may drop the last reference. A miss also comes back
    // as an empty string, so the cached test data is never empty.
    std::string data(static_cast<char*>(vn_generic_cache_block_data(b)),
                     static_cast<size_t>(vn_generic_cache_block_data_length(b)));
    vn_generic_cache_block_release(b);
    return data;
}

TEST(GenericCache, SameHashDifferentKeysLiveSideBySide) {
    vn_generic_cache* c = vn_generic_cache_create("glyphs", 2, 2, 1 << 20, 60000);
    vn_generic_cache_block* a = block("A", "alpha");
    vn_generic_cache_block* b = block("B", "beta");
    // Both blocks use hash 5, so only the key comparison can tell them apart.
    vn_generic_cache_insert(c, a, 5);
    vn_generic_cache_insert(c, b, 5);
    vn_generic_cache_block_release(a);
    vn_generic_cache_block_release(b);
    EXPECT_EQ(lookup(c, 5, "A"), "alpha");
    EXPECT_EQ(lookup(c, 5, "B"), "beta");
    EXPECT_EQ(lookup(c, 5, "C"), "");
    EXPECT_EQ(lookup(c, 6, "A"), "");
    vn_generic_cache_destroy(c);
}

TEST(GenericCache, EqualKeyKeepsTheCachedBlock) {
    g_destroyed = 0;
    vn_generic_cache* c = vn_generic_cache_create("glyphs", 0, 1, 1 << 20, 60000);
    vn_generic_cache_block* first = block("key", "first");
    vn_generic_cache_block* second = block("key", "second");
    vn_generic_cache_insert(c, first, 1);
    // The cache already holds this key, so it takes no reference to the second block. Releasing
    // that block below therefore destroys it at once.
    vn_generic_cache_insert(c, second, 1);
    EXPECT_EQ(lookup(c, 1, "key"), "first");
    EXPECT_EQ(g_destroyed.load(), 0);
    vn_generic_cache_block_release(second);  // the caller still owned it
    EXPECT_EQ(g_destroyed.load(), 1);
    vn_generic_cache_block_release(first);
    vn_generic_cache_destroy(c);
    EXPECT_EQ(g_destroyed.load(), 2);
}

TEST(GenericCache, LeastRecentlyUsedWayIsReplaced) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(1000);
    g_destroyed = 0;
    // One slot with two ways, so the third insert has to replace something.
    vn_generic_cache* c = vn_generic_cache_create("lru", 0, 1, 1 << 20, 60000);
    vn_generic_cache_block* blocks[3] = {block("a", "1"), block("b", "2"), block("c", "3")};
    vn_generic_cache_insert(c, blocks[0], 10);
    clock.advanceMs(10);
    vn_generic_cache_insert(c, blocks[1], 11);
    clock.advanceMs(10);
    EXPECT_EQ(lookup(c, 10, "a"), "1");  // "a" is now the more recent
    clock.advanceMs(10);
    // By now "a" was last used at 1020 and "b" at 1010, which makes "b" the one to go.
    vn_generic_cache_insert(c, blocks[2], 12);
    EXPECT_EQ(lookup(c, 10, "a"), "1");
    EXPECT_EQ(lookup(c, 11, "b"), "");
    EXPECT_EQ(lookup(c, 12, "c"), "3");
    for (auto* b : blocks) {
        vn_generic_cache_block_release(b);
    }
    EXPECT_EQ(g_destroyed.load(), 1);  // "b" had only the cache's reference left
    vn_generic_cache_destroy(c);
    EXPECT_EQ(g_destroyed.load(), 3);
}

TEST(GenericCache, OverLimitEachLookupEvictsOne) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(1000);
    // Each block accounts 16 (data) + 16 (key) + 32 = 64 bytes.
    vn_generic_cache* c = vn_generic_cache_create("small", 0, 2, 64, 60000);
    // Four ways hold the three blocks, and inserting does not enforce the limit: 3 * 64 = 192
    // bytes stay until lookups bring the total down.
    for (int i = 0; i < 3; ++i) {
        vn_generic_cache_block* b = block(std::string(1, static_cast<char>('a' + i)), "x");
        vn_generic_cache_insert(c, b, static_cast<uint32_t>(i));
        vn_generic_cache_block_release(b);
        clock.advanceMs(10);
    }
    EXPECT_EQ(vn_generic_cache_bytes(c), 192u);
    EXPECT_EQ(lookup(c, 0, "a"), "");  // the oldest went first
    EXPECT_EQ(vn_generic_cache_bytes(c), 128u);
    EXPECT_EQ(lookup(c, 2, "c"), "x");  // "b" evicted before the search
    EXPECT_EQ(vn_generic_cache_bytes(c), 64u);
    // 64 bytes is exactly the limit and not over it, so this lookup evicts nothing; "b" is missing
    // because the previous one removed it.
    EXPECT_EQ(lookup(c, 1, "b"), "");
    EXPECT_EQ(lookup(c, 2, "c"), "x");  // within the limit now
    vn_generic_cache_destroy(c);
}

TEST(GenericCache, StaleEntriesAgeOutInTheBackground) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(1000);
    // The size limit is far away, so the maximum age of 500 ms is the only reason for the block to
    // leave.
    vn_generic_cache* c = vn_generic_cache_create("stale", 0, 0, 1 << 20, 500);
    vn_generic_cache_block* b = block("k", "v");
    vn_generic_cache_insert(c, b, 3);
    vn_generic_cache_block_release(b);
    clock.advanceMs(1000);
    // These lookups miss on purpose: a hit on "k" could refresh the entry, and cleaning is due
    // only on the 32nd call.
    for (int i = 0; i < 31; ++i) {
        lookup(c, 99, "none");
    }
    EXPECT_EQ(vn_generic_cache_bytes(c), 64u);
    lookup(c, 99, "none");  // the 32nd lookup cleans one stale entry
    EXPECT_EQ(vn_generic_cache_bytes(c), 0u);
    vn_generic_cache_destroy(c);
}

TEST(GenericCache, ConcurrentInsertAndLookup) {
    g_destroyed = 0;
    // 8 slots of 4 ways hold 32 blocks at most, while the threads go through 97 keys, so blocks
    // keep being replaced during lookups.
    vn_generic_cache* c = vn_generic_cache_create("threads", 3, 2, 4096, 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([c, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string key = std::to_string((i * 7 + t) % 97);
                uint32_t hash = static_cast<uint32_t>(std::hash<std::string>()(key));
                std::string got = lookup(c, hash, key);
                if (got.empty()) {
                    // Two threads may miss the same key and both insert it. Each still releases
                    // its own reference, whether or not the cache kept its block.
                    vn_generic_cache_block* b = block(key, "value " + key);
                    vn_generic_cache_insert(c, b, hash);
                    vn_generic_cache_block_release(b);
                } else {
                    // A hit must carry the value built from its own key, even if the block is
                    // replaced while it is being copied.
                    ASSERT_EQ(got, "value " + key);
                }
            }
        });
    }
    for (auto& t : threads) {
        // The threads use the cache until they end, so they are joined before it is destroyed.
        t.join();
    }
    vn_generic_cache_destroy(c);
    EXPECT_GT(g_destroyed.load(), 0);
}

TEST(GenericCacheDeathTest, BadArgumentsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 11 and 5 are one above the allowed maximum, and the other logarithm stays valid, so the
    // message identifies the check that fired.
    EXPECT_DEATH(vn_generic_cache_create("x", 11, 0, 0, 0), "slots_log>=0 && slots_log<=10");
    EXPECT_DEATH(vn_generic_cache_create("x", 0, 5, 0, 0), "ways_log>=0 && ways_log<=4");
    EXPECT_DEATH(vn_generic_cache_create(nullptr, 0, 0, 0, 0), "name");
    EXPECT_DEATH(vn_generic_cache_block_create("k", 0, "d", 1, destroyed, 0), "key_length>0");
}

}  // namespace
