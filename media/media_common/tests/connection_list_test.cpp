/*
 * Exercises an intrusive list whose nodes are embedded in the caller's own objects and carry a
 * key, covering lookup, both ways of removal and the fatal errors.
 */
#include "media/media_common/connection_list.h"

#include <gtest/gtest.h>

namespace {

struct Connection {
    // Has to stay the first member, because a found node is cast straight back to Connection.
    connection_list_node node;
    int payload;
};

TEST(ConnectionList, FindsAndRemovesByKey) {
    connection_list list;
    connection_list_init(&list);
    Connection a{{}, 10}, b{{}, 20}, c{{}, 30};
    connection_list_add(&list, &a.node, 1);
    connection_list_add(&list, &b.node, 2);
    connection_list_add(&list, &c.node, 3);
    EXPECT_EQ(reinterpret_cast<Connection*>(connection_list_find(&list, 2))->payload, 20);
    EXPECT_EQ(connection_list_find(&list, 4), nullptr);
    EXPECT_EQ(connection_list_remove_key(&list, 2), &b.node);
    EXPECT_EQ(connection_list_find(&list, 2), nullptr);
    connection_list_remove(&list, &a.node);
    EXPECT_EQ(list.head.next, &c.node);
    EXPECT_EQ(c.node.next, nullptr);
}

TEST(ConnectionListDeathTest, RemovingAMissingOrForeignNodeIsFatal) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    connection_list list;
    connection_list_init(&list);
    Connection a{{}, 10}, twin{{}, 11};
    connection_list_add(&list, &a.node, 1);
    EXPECT_DEATH(connection_list_remove_key(&list, 5),
                 "connection list remove: connection not found");
    // The twin shares the key of a listed node, so removal by key would succeed; comparing the
    // node addresses is what catches it.
    twin.node.key = 1;
    EXPECT_DEATH(connection_list_remove(&list, &twin.node), "n==removed");
}

}  // namespace
