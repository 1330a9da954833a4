/*
 * Tests the work queue with small work functions that count their runs, so each result code is
 * judged by how often a piece ran. Pieces carry pointers to counters owned by the test while the
 * queue is process-wide, so a test has to finish its pieces before its counters go out of scope.
 * One test adds three worker threads; the others queue and run from the test's own thread.
 */
#include "media/media_common/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "media/media_common/media_memory.h"

namespace {

class WorkQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_queue_init(media_get_allocator());
        work_queue_run();  // nothing left from an earlier test
    }
};

// Submitted as raw bytes, so it has to stay within 32: two pointers and an int take 24 on a 64-bit
// build.
struct Piece {
    std::atomic<int>* runs;
    std::atomic<int32_t>* done;
    int finish_after;
};

int count_then_finish(void* data, int length) {
    EXPECT_EQ(length, static_cast<int>(sizeof(Piece)));
    Piece piece;
    memcpy(&piece, data, sizeof(piece));
    // fetch_add returns the count before this run, hence the + 1. With finish_after 5, runs 1 to 4
    // ask to go again and run 5 finishes.
    int runs = piece.runs->fetch_add(1) + 1;
    if (runs < piece.finish_after) {
        return WORK_AGAIN;
    }
    // Has to be the last use of the counters: a waiter may return once this reaches its target,
    // before the function itself has returned.
    piece.done->fetch_add(1);
    return WORK_DONE;
}

TEST_F(WorkQueueTest, AgainIsRerunUntilDone) {
    std::atomic<int> runs{0};
    std::atomic<int32_t> done{0};
    Piece piece = {&runs, &done, 5};
    work_queue_submit(count_then_finish, &piece, sizeof(piece));
    // One call is enough, because each WORK_AGAIN puts the piece back before the queue can be
    // found empty.
    work_queue_run();
    EXPECT_EQ(runs.load(), 5);
    EXPECT_EQ(done.load(), 1);
    EXPECT_FALSE(work_queue_execute_one());
}

std::atomic<int> g_retry_runs{0};
std::atomic<bool> g_retry_release{false};
std::atomic<int32_t> g_retry_done{0};

int retry_until_released(void*, int) {
    g_retry_runs.fetch_add(1);
    if (!g_retry_release.load()) {
        return WORK_RETRY;
    }
    g_retry_done.fetch_add(1);
    return WORK_DONE_WAKE;
}

TEST_F(WorkQueueTest, RetryIsParkedUntilWaitersAreWoken) {
    // The piece is submitted without data, so its state is global and must be reset for the test
    // to be repeatable in one process.
    g_retry_runs = 0;
    g_retry_release = false;
    g_retry_done = 0;
    work_queue_submit(retry_until_released, nullptr, 0);
    work_queue_run();
    EXPECT_EQ(g_retry_runs.load(), 1);
    // Parked: running the queue again does not touch it.
    work_queue_run();
    EXPECT_EQ(g_retry_runs.load(), 1);
    g_retry_release = true;
    // A waiting thread wakes parked work after its 10 ms wait at the latest.
    work_queue_wait_until(reinterpret_cast<volatile int32_t*>(&g_retry_done), 1);
    EXPECT_EQ(g_retry_runs.load(), 2);
    EXPECT_EQ(g_retry_done.load(), 1);
}

TEST_F(WorkQueueTest, WaitUntilReachedTargetReturnsAtOnce) {
    std::atomic<int> runs{0};
    std::atomic<int32_t> done{0};
    Piece piece = {&runs, &done, 1};
    work_queue_submit(count_then_finish, &piece, sizeof(piece));
    volatile int32_t counter = 3;
    work_queue_wait_until(&counter, 3);
    EXPECT_EQ(runs.load(), 0);  // the queue was not touched
    // The piece is still queued and points at locals of this test, so it must run before they are
    // gone.
    work_queue_run();
    EXPECT_EQ(done.load(), 1);
}

int add_bytes(void* data, int length) {
    int32_t* target;
    memcpy(&target, data, sizeof(target));
    uint8_t* bytes = static_cast<uint8_t*>(data) + sizeof(target);
    int sum = 0;
    for (int i = 0; i < length - static_cast<int>(sizeof(target)); ++i) {
        sum += bytes[i];
    }
    __atomic_fetch_add(target, sum, __ATOMIC_SEQ_CST);
    return WORK_DONE;
}

TEST_F(WorkQueueTest, ThirtyTwoBytesAreCopiedWhole) {
    uint8_t data[WORK_QUEUE_MAX_DATA_LENGTH];
    int32_t total = 0;
    int32_t* target = &total;
    memcpy(data, &target, sizeof(target));
    // With 8-byte pointers, bytes 8 to 31 hold their own index and add up to 24 * 39 / 2 = 468.
    int expected = 0;
    for (size_t i = sizeof(target); i < sizeof(data); ++i) {
        data[i] = static_cast<uint8_t>(i);
        expected += static_cast<int>(i);
    }
    work_queue_submit(add_bytes, data, sizeof(data));
    memset(data, 0, sizeof(data));  // the queue holds its own copy
    work_queue_run();
    EXPECT_EQ(total, expected);
}

TEST_F(WorkQueueTest, WorkersAndAWaiterFinishEveryPiece) {
    const int pieces = 400;
    std::atomic<int32_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&stop] {
            while (!stop.load()) {
                work_queue_run();
                std::this_thread::yield();
            }
        });
    }
    // Sized once, since atomics cannot be moved as a growing vector would require.
    std::vector<std::atomic<int>> runs(pieces);
    for (int i = 0; i < pieces; ++i) {
        Piece piece = {&runs[static_cast<size_t>(i)], &done, 1 + i % 3};
        work_queue_submit(count_then_finish, &piece, sizeof(piece));
    }
    work_queue_wait_until(reinterpret_cast<volatile int32_t*>(&done), pieces);
    stop = true;
    // Workers may still be inside the queue and refer to stop, so they are joined before the
    // locals go.
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(done.load(), pieces);
    for (int i = 0; i < pieces; ++i) {
        EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1 + i % 3);
    }
}

TEST_F(WorkQueueTest, ThirtyThreeBytesAreFatal) {
    // This style starts the test program anew for the dying child, so threads of this process
    // cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t data[33] = {};
    EXPECT_DEATH(work_queue_submit(add_bytes, data, 33), "data_length<=MAX_DATA_LENGTH");
}

}  // namespace
