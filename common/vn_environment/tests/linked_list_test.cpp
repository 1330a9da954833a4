/*
 * Exercises an intrusive linked list whose items join, move and leave through their own link, so
 * the list itself is only walked and inspected. After a change, the order helper turns the walk
 * into a string of one-letter names, which checks the chain in one comparison. The count and the
 * first and last pointers are checked separately, because a walk alone would not show them to be
 * wrong.
 */
#include "common/vn_environment/linked_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Item {
    // The link is given its owner here; walk hands that pointer back as void*, so the cast in
    // order() holds only while the owners on the list are Items.
    explicit Item(char n) : name(n), link(this) {}
    char name;
    LinkedListLink link;
};

std::string order(const LinkedList& list, bool backwards = false) {
    std::string out;
    // The lambda captures nothing so that it can serve as a plain callback; the output string
    // travels through the context pointer instead.
    list.walk(
        [](void* context, void* owner) {
            static_cast<std::string*>(context)->push_back(static_cast<Item*>(owner)->name);
        },
        &out, backwards);
    return out;
}

TEST(LinkedList, KeepsOrderAndCountThroughAddsAndRemoves) {
    // Declared before the items, so it is destroyed after them and their links still leave a
    // living list.
    LinkedList list;
    Item a('a'), b('b'), c('c');
    a.link.addToEnd(&list);
    b.link.addToEnd(&list);
    c.link.addToEnd(&list);
    EXPECT_EQ(order(list), "abc");
    EXPECT_EQ(order(list, true), "cba");
    EXPECT_EQ(list.count, 3u);
    c.link.addToEnd(&list);  // already last: nothing changes
    EXPECT_EQ(list.count, 3u);
    // Adding a link that is already listed moves it: "abc" becomes "bca", with no second entry for
    // a.
    a.link.addToEnd(&list);
    EXPECT_EQ(order(list), "bca");
    a.link.addBefore(&b.link);
    EXPECT_EQ(order(list), "abc");
    a.link.addBefore(&b.link);  // already there
    EXPECT_EQ(order(list), "abc");
    c.link.addBefore(&a.link);
    EXPECT_EQ(order(list), "cab");
    a.link.remove();
    a.link.remove();  // on no list: nothing
    EXPECT_EQ(order(list), "cb");
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(a.link.list, nullptr);
    {
        Item d('d');
        d.link.addToEnd(&list);
        EXPECT_EQ(order(list), "cbd");
    }
    EXPECT_EQ(order(list), "cb");  // destroying a link removes it
    // After d has gone, last must fall back to b rather than keep pointing at the destroyed link.
    EXPECT_EQ(list.last, &b.link);
}

TEST(LinkedList, AddBeforeRefusesSelfAndUnlistedLinks) {
    LinkedList list;
    Item a('a'), b('b'), loose('x');
    a.link.addToEnd(&list);
    testing::internal::CaptureStderr();
    a.link.addBefore(&a.link);
    b.link.addBefore(&loose.link);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LinkedListLink::addBefore() failed - self supplied\n"
              "LinkedListLink::addBefore() failed - link not on list\n");
    EXPECT_EQ(order(list), "a");
    EXPECT_EQ(b.link.list, nullptr);
}

TEST(LinkedList, MovingBetweenListsFixesBothCounts) {
    LinkedList one, two;
    Item a('a'), b('b');
    a.link.addToEnd(&one);
    b.link.addToEnd(&two);
    // No remove() comes first: the insertion itself must take a off its old list, leaving that
    // list with count 0 and a null first.
    a.link.addBefore(&b.link);
    EXPECT_EQ(one.count, 0u);
    EXPECT_EQ(one.first, nullptr);
    EXPECT_EQ(order(two), "ab");
}

}  // namespace
