/*
 * Checks the handle table and the call ID tree directly, without a network or a session. The
 * storage tests fix the table id so that whole handle values can be compared, and use a recording
 * callback to count wake-ups. The tree tests use small node pools, so that running out of nodes
 * and getting them back can be seen from whether insert succeeds. Messages written to stdout are
 * captured and compared as exact text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/jingle/src/call_id_tree.h"
#include "protocols/jingle/src/pointer_storage.h"

namespace {

using Xmpp::Jingle::CallIdTree;
using Xmpp::Jingle::PointerStorage;

// Waiter callback that appends the handle to the vector passed as its argument, so the vector's
// size is the number of wake-ups.
void record(uint32_t handle, void* argument) {
    static_cast<std::vector<uint32_t>*>(argument)->push_back(handle);
}

// Follows one slot through allocation, removal and reuse, then tries three handles that differ
// from the live one in generation, table id or index.
TEST(PointerStorage, HandleGenerationsRefuseStaleHandles) {
    vn_random_initialise();
    PointerStorage storage;
    ASSERT_TRUE(storage.init(nullptr, 2, 0x5A));
    int a = 1, b = 2;
    uint32_t ha = storage.allocate(&a);
    uint32_t hb = storage.allocate(&b);
    EXPECT_EQ(ha, 0x5A000000u);
    EXPECT_EQ(hb, 0x5A000001u);
    EXPECT_EQ(storage.allocate(&a), 0u);  // full
    storage.release(ha);
    storage.remove(ha);
    EXPECT_FALSE(storage.valid(ha));
    // Slot 1 is still taken, so the slot just removed is the only free one and has to come back
    // with its generation raised.
    uint32_t again = storage.allocate(&b);
    EXPECT_EQ(again, 0x5A010000u);  // generation 1 of slot 0
    void* object;
    // The null argument is never dereferenced by the callback: an unresolved handle returns before
    // any waiter is stored.
    EXPECT_EQ(storage.acquire(ha, record, nullptr, &object), PointerStorage::ACQUIRE_NOT_FOUND);
    EXPECT_EQ(storage.acquire(0x11000000u, record, nullptr, &object),
              PointerStorage::ACQUIRE_NOT_FOUND);
    // The table id and generation 0 are acceptable here, but index 9 lies outside the two slots.
    EXPECT_EQ(storage.acquire(0x5A000009u, record, nullptr, &object),
              PointerStorage::ACQUIRE_NOT_FOUND);
}

TEST(PointerStorage, ThreeWaitersAtMostWokenInOrder) {
    PointerStorage storage;
    ASSERT_TRUE(storage.init(nullptr, 1, 0x33));
    int value = 7;
    uint32_t h = storage.allocate(&value);  // in use by the creator
    std::vector<uint32_t> woken;
    void* object;
    // acquire clears the output pointer before anything else, so a caller that has to wait sees
    // null and not an old value.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(storage.acquire(h, record, &woken, &object), PointerStorage::ACQUIRE_WAITING);
        EXPECT_EQ(object, nullptr);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(storage.acquire(h, record, &woken, &object), PointerStorage::ACQUIRE_NO_WAITER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "No more space for threads to wait on stored pointer\n");
    storage.release(h);
    EXPECT_EQ(woken.size(), 1u);  // only the first waiter
    // Waking the first waiter left the slot free, so this acquire takes it at once. The two
    // entries still queued are not touched by it.
    EXPECT_EQ(storage.acquire(h, record, &woken, &object), PointerStorage::ACQUIRE_OK);
    EXPECT_EQ(object, &value);
    storage.remove(h);  // wakes the two still waiting
    EXPECT_EQ(woken.size(), 3u);
    EXPECT_FALSE(storage.valid(h));
}

// The seven inserts use seven of the eight nodes, which leaves exactly one for the checks at the
// end.
TEST(CallIdTree, InsertFindAndRefuseDuplicates) {
    CallIdTree tree;
    ASSERT_TRUE(tree.init(nullptr, 8));
    const char* ids[] = {"m", "c", "x", "a", "e", "ab", "y"};
    for (uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(tree.insert(ids[i], i + 1));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tree.insert("e", 99));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Duplicate item\n");
    EXPECT_EQ(tree.find("ab")->handle, 6u);
    // "ab" sorts before "c" and after "a", so it goes down the left side and ends as the right
    // child of "a".
    EXPECT_EQ(tree.find("a")->right, tree.find("ab"));  // a prefix orders first
    EXPECT_EQ(tree.find("zz"), nullptr);
    EXPECT_EQ(tree.size(), 7u);
    // This takes the eighth node, which shows that the refused duplicate "e" did not use one up.
    ASSERT_TRUE(tree.insert("z", 8));
    EXPECT_FALSE(tree.insert("zz", 9));  // no node left
}

// Each round builds the same full tree of seven, with "m" at the root and "c" and "x" below it,
// then removes two inner nodes and fills the pool again.
TEST(CallIdTree, RemovingKeepsTheOrderAndThePool) {
    vn_random_initialise();
    for (int round = 0; round < 16; ++round) {
        CallIdTree tree;
        ASSERT_TRUE(tree.init(nullptr, 7));
        const char* ids[] = {"m", "c", "x", "a", "e", "w", "y"};
        for (uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(tree.insert(ids[i], i + 1));
        ASSERT_TRUE(tree.remove("m"));  // two children: swapped with a neighbour, then unlinked
        ASSERT_TRUE(tree.remove("c"));
        EXPECT_EQ(tree.size(), 5u);
        for (const char* id : {"x", "a", "e", "w", "y"}) {
            ASSERT_NE(tree.find(id), nullptr) << id;
            // The expected handle is the letter's position in insertion order plus one: "x" is at
            // position 2, so its handle is 3. A removal that mixed up keys and handles would fail
            // here.
            EXPECT_EQ(tree.find(id)->handle, uint32_t(std::string("mcxaewy").find(id[0]) + 1))
                << id;
        }
        EXPECT_EQ(tree.find("m"), nullptr);
        // Five of the seven nodes are in use, so both inserts succeed only if the two removals
        // returned their nodes to the pool.
        ASSERT_TRUE(tree.insert("m2", 20));
        ASSERT_TRUE(tree.insert("c2", 21));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(tree.remove("nope"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't find call ID nope to remove\n");
    }
}

// "a" sorts before "b", so it becomes the left child of the root, and the expected text must show
// that link from both ends.
TEST(CallIdTree, PrintsEachNodeWithItsLinks) {
    CallIdTree tree;
    ASSERT_TRUE(tree.init(nullptr, 2));
    ASSERT_TRUE(tree.insert("b", 1));
    ASSERT_TRUE(tree.insert("a", 2));
    testing::internal::CaptureStdout();
    tree.print("--- Call ID tree after create ---\n");
    std::string out = testing::internal::GetCapturedStdout();
    char expected[512];
    // The expected text is formatted at run time because node addresses change between runs and
    // the text %p gives for a null pointer depends on the platform.
    std::snprintf(expected, sizeof(expected),
                  "--- Call ID tree after create ---\n"
                  "node %p key b : parent %p; left child %p; right child %p\n"
                  "node %p key a : parent %p; left child %p; right child %p\n"
                  "---------------------------------\n",
                  static_cast<void*>(tree.find("b")), static_cast<void*>(nullptr),
                  static_cast<void*>(tree.find("a")), static_cast<void*>(nullptr),
                  static_cast<void*>(tree.find("a")), static_cast<void*>(tree.find("b")),
                  static_cast<void*>(nullptr), static_cast<void*>(nullptr));
    EXPECT_EQ(out, expected);
}

}  // namespace
