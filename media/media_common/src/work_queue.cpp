/*
 * Keeps a first-in, first-out queue of small jobs that are run by whichever thread calls the
 * execute, run or wait functions. A submitted job is copied into a block and linked at the tail;
 * its function's result then decides whether the block is freed, requeued or parked on a retry
 * list. Parked blocks return to the run queue through work_queue_wake_waiters, which also releases
 * sleeping threads. Both lists share one lock, and work_queue_init must come first because state()
 * asserts that the global state exists.
 */
#include "media/media_common/work_queue.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/src/media_once.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

struct WorkBlock {
    WorkBlock* next;
    work_function function;
    uint32_t marker;
    // Must be false before enqueue or park links the block, so whoever unlinks it clears the flag
    // first.
    std::atomic<bool> queued;
    uint8_t data_length;
    uint8_t data[WORK_QUEUE_MAX_DATA_LENGTH];
};

// The lock covers the list operations only; work functions run outside it.
struct WorkQueueState {
    uint32_t marker = 0;
    media_block_allocator* blocks = nullptr;
    VnStdMutex lock;
    // Length of the retry list, put back to 0 when a waker detaches the whole list.
    int blocks_queued_for_retry VN_GUARDED_BY(lock) = 0;
    // Threads that have announced they are about to sleep on wake and have not yet been claimed by
    // a waker.
    std::atomic<int32_t> waiting{0};
    vn_semaphore* wake = nullptr;
    WorkBlock* head VN_GUARDED_BY(lock) = nullptr;
    WorkBlock* tail VN_GUARDED_BY(lock) = nullptr;
    WorkBlock* retry_head VN_GUARDED_BY(lock) = nullptr;
    WorkBlock* retry_tail VN_GUARDED_BY(lock) = nullptr;
};

MediaCommon::OnceGuard g_work_queue_once;
WorkQueueState* g_state = nullptr;

WorkQueueState* state() {
    vn_media_assert(g_state != nullptr, "global_state!=0");
    media_marker_check(&g_state->marker, "wq gs");
    return g_state;
}

void enqueue(WorkQueueState* s, WorkBlock* wb) {
    vn_media_assert(!wb->queued.load(), "wb->queued==false");
    vn_debugout_write("enqueue work block", 0, 0, 0, 0);
    VnStdLock hold(s->lock);
    wb->next = nullptr;
    if (s->tail) {
        s->tail->next = wb;
    } else {
        s->head = wb;
    }
    s->tail = wb;
    wb->queued.store(true);
}

void park(WorkQueueState* s, WorkBlock* wb) {
    vn_media_assert(!wb->queued.load(), "wb->queued==false");
    VnStdLock hold(s->lock);
    s->blocks_queued_for_retry++;
    // The count already includes this block, so 999 can be parked and the 1000th is fatal.
    if (s->blocks_queued_for_retry >= 1000) {
        vn_media_fatal("wqs->blocks_queued_for_retry<1000");
    }
    wb->next = nullptr;
    if (s->retry_tail) {
        s->retry_tail->next = wb;
    } else {
        s->retry_head = wb;
    }
    s->retry_tail = wb;
    wb->queued.store(true);
}

bool run_queue_has_blocks(WorkQueueState* s) {
    VnStdLock hold(s->lock);
    return s->head != nullptr;
}

// Unlinks the head of the run queue; null when it is empty.
WorkBlock* take_head(WorkQueueState* s) {
    VnStdLock hold(s->lock);
    WorkBlock* wb = s->head;
    vn_debugout_write("work queue execute one",
                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wb)), 0, 0, 0);
    if (!wb) {
        return nullptr;
    }
    s->head = wb->next;
    // A stale tail would make the next enqueue link its block behind one that has already left the
    // queue, leaving head null.
    if (!s->head) {
        s->tail = nullptr;
    }
    wb->next = nullptr;
    return wb;
}

}  // namespace

void work_queue_init(MemoryAllocatorProvider* provider) {
    // Later calls keep the first state. g_state is assigned last, once the semaphore and marker
    // are in place.
    MediaCommon::run_once(g_work_queue_once, [provider] {
        void* mem = provider ? provider->alloc(sizeof(WorkQueueState), "work queue") : nullptr;
        vn_media_assert(mem != nullptr, "state!=0");
        WorkQueueState* s = new (mem) WorkQueueState();
        s->blocks = media_block_allocator_create(provider, "work block allocator", 8, 48);
        s->wake = vn_semaphore_create(0);
        vn_media_assert(s->wake != nullptr, "state!=0");
        media_marker_set(&s->marker);
        g_state = s;
    });
}

void work_queue_submit(work_function function, const void* data, int data_length) {
    vn_debugout_write("work block submit", 0, 0, 0, 0);
    WorkQueueState* s = state();
    vn_media_assert(data_length >= 0 && data_length <= WORK_QUEUE_MAX_DATA_LENGTH,
                    "data_length<=MAX_DATA_LENGTH");
    WorkBlock* wb = static_cast<WorkBlock*>(media_block_alloc(s->blocks, sizeof(WorkBlock)));
    vn_media_assert(wb != nullptr, "wb!=0");
    media_marker_set(&wb->marker);
    wb->function = function;
    wb->data_length = static_cast<uint8_t>(data_length);
    wb->next = nullptr;
    // The allocator hands back untyped storage, so the atomic is constructed here before enqueue
    // loads it.
    new (&wb->queued) std::atomic<bool>(false);
    if (data_length > 0) {
        memcpy(wb->data, data, static_cast<size_t>(data_length));
    }
    enqueue(s, wb);
    work_queue_wake_waiters();
}

bool work_queue_execute_one() {
    WorkQueueState* s = state();
    WorkBlock* wb = take_head(s);
    if (!wb) {
        return false;
    }
    media_marker_check(&wb->marker, "work block check 1");
    vn_media_assert(wb->queued.load(), "wb->queued==true");
    wb->queued.store(false);

    // The block is in neither list now, so no other thread can pick it up while its function runs.
    int r = wb->function(wb->data, wb->data_length);
    vn_debugout_write("work fun ret", static_cast<uint32_t>(r), 0, 0, 0);
    // Waiters are woken before a retried block is parked, so that it stays
    // parked until a later result, submission or wait wakes it again.
    if (r != 0) {
        work_queue_wake_waiters();
    }
    if (r == WORK_RETRY) {
        park(s, wb);
    } else if (r == WORK_DONE || r == WORK_DONE_WAKE) {
        media_marker_destroy(&wb->marker, "none");
        media_block_free(s->blocks, wb);
    } else {
        enqueue(s, wb);
    }
    // After a finished job, false means the queue is empty, not that nothing ran. A parked or
    // requeued block gives true, so the caller tries once more.
    if (r == WORK_DONE || r == WORK_DONE_WAKE) {
        return run_queue_has_blocks(s);
    }
    return true;
}

void work_queue_run() {
    while (work_queue_execute_one()) {
    }
}

void work_queue_wake_waiters() {
    WorkQueueState* s = state();
    WorkBlock* parked = nullptr;
    {
        VnStdLock hold(s->lock);
        // With nobody waiting, 7 parked blocks stay put and the 8th lets them go; a single waiter
        // lifts that threshold.
        if (s->waiting.load() == 0 && s->blocks_queued_for_retry < 8) {
            return;
        }
        parked = s->retry_head;
        s->retry_head = nullptr;
        s->retry_tail = nullptr;
        s->blocks_queued_for_retry = 0;
    }
    vn_debugout_write("work queue wake waiters", 0, 0, 0, 0);
    while (parked) {
        // Read the link first, because enqueue overwrites it. The lock is already released here
        // since enqueue takes it itself.
        WorkBlock* next = parked->next;
        parked->queued.store(false);
        enqueue(s, parked);
        parked = next;
    }
    // Taking the whole count in one exchange stops two wakers from releasing the semaphore for the
    // same waiter.
    int32_t waiting = s->waiting.exchange(0);
    for (int32_t i = 0; i < waiting; ++i) {
        vn_semaphore_release(s->wake);
    }
}

void work_queue_wait_until(volatile int32_t* counter, int32_t target) {
    auto reached = [counter, target] {
        return __atomic_load_n(counter, __ATOMIC_ACQUIRE) >= target;
    };
    if (reached()) {
        return;
    }
    WorkQueueState* s = state();
    while (!reached()) {
        if (work_queue_execute_one()) {
            continue;
        }
        // Announce first, then look again: a job submitted before this is found by the check
        // below, and a later one sees the count and releases the semaphore.
        s->waiting.fetch_add(1);
        if (reached() || run_queue_has_blocks(s)) {
            // Uncount this thread unless a waker has already taken the count.
            int32_t n = s->waiting.load();
            // A failed exchange reloads n, so the loop ends once one count is removed or a waker
            // has set it to 0.
            while (n > 0 && !s->waiting.compare_exchange_weak(n, n - 1)) {
            }
            continue;
        }
        // On a timeout this thread is normally still counted, so the wake call requeues even a few
        // parked blocks. A surplus release only makes some later wait return early, and the loop
        // rechecks the counter.
        vn_semaphore_wait_timeout(s->wake, 10);
        work_queue_wake_waiters();
    }
}
