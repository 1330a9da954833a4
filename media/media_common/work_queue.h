// The process-wide work queue: media code splits a job into small pieces
// (a work function and up to 32 bytes of argument data) that any idle thread
// runs. The framework's workers call work_queue_run on every pass; a thread
// waiting for a set of pieces runs queued pieces itself while it waits.
// work_queue_init runs once (the framework's start-up) before any other call;
// then every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;

#define WORK_QUEUE_MAX_DATA_LENGTH 32

// Results of a work function.
enum {
    WORK_AGAIN = 0,      // run me again (appended to the run queue)
    WORK_RETRY = 1,      // park me until waiters are woken
    WORK_DONE = 2,       // finished
    WORK_DONE_WAKE = 3,  // finished
};

typedef int (*work_function)(void* data, int data_length);

void work_queue_init(MemoryAllocatorProvider* provider);
// Copies the data (0..32 bytes; more is fatal) and queues the piece.
void work_queue_submit(work_function function, const void* data, int data_length);
// Runs queued pieces until the run queue is empty.
void work_queue_run();
// Runs one piece; false when the run queue was empty.
[[nodiscard]] bool work_queue_execute_one();
// Returns once *counter >= target, running queued pieces meanwhile. The
// counter is changed by the pieces (atomically).
void work_queue_wait_until(volatile int32_t* counter, int32_t target);
// Moves parked pieces back to the run queue and wakes every waiting thread.
void work_queue_wake_waiters();
