/*
 * Takes blocks through create, open, unlink and close within one process, where two mappings of
 * one object stand for the creator and its helper.
 */
#include "platform/ipc/shared_block.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace {

TEST(SharedBlock, IsPrivateUnguessableAndSharedBetweenMappings) {
    ipc_shared_block a{}, b{}, c{};
    ASSERT_TRUE(ipc_shared_block_create("vn-test-block", 8192, &a));
    ASSERT_TRUE(ipc_shared_block_create("vn-test-block", 8192, &c));
    EXPECT_NE(a.name, c.name);
    std::regex form("/vn-test-block-" + std::to_string(getuid()) + "-[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(a.name, form)) << a.name;
    struct stat st {};
    ASSERT_EQ(fstat(a.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The last byte of the 8192, so the object reaches its full size and is zero-filled.
    EXPECT_EQ(a.data[8191], 0);
    // O_EXCL: the name cannot be created again while it exists.
    EXPECT_LT(shm_open(a.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600), 0);
    ASSERT_TRUE(ipc_shared_block_open(a.name.c_str(), 8192, &b));
    a.data[100] = 77;
    EXPECT_EQ(b.data[100], 77);
    // b still holds its good mapping: a failed open leaves it untouched, and the write to
    // b.data[101] below relies on that.
    EXPECT_FALSE(ipc_shared_block_open(a.name.c_str(), 8193, &b));  // larger than the object
    EXPECT_FALSE(ipc_shared_block_open(a.name.c_str(), 4096, &b));  // smaller than the object
    // Done on c so that a keeps its mode and the later failure to open a can only come from the
    // unlink.
    ASSERT_EQ(fchmod(c.fd, 0644), 0);
    EXPECT_FALSE(ipc_shared_block_open(c.name.c_str(), 8192, &b));  // readable by others
    ipc_shared_block_unlink(&a);
    ipc_shared_block_unlink(&c);
    ipc_shared_block d{};
    EXPECT_FALSE(ipc_shared_block_open(a.name.c_str(), 8192, &d));
    b.data[101] = 5;  // the mappings outlive the name
    EXPECT_EQ(a.data[101], 5);
    ipc_shared_block_close(&a);
    ipc_shared_block_close(&b);
    ipc_shared_block_close(&c);
    // A second close finds data null and does nothing.
    ipc_shared_block_close(&a);
}

}  // namespace
