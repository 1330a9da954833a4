// The environment layer: the one place that talks to the kernel for threads,
// thread-local storage, plain mutexes, semaphores, events and conditions, plus
// the process-wide environment allocator. Every function may be called from
// any thread. Handles are opaque; a null handle means failure. Nothing here
// is torn down at exit.
//
// Start-up order (main drives it): vn_clock_initialise, allocator providers,
// vn_environment_initialise_multithreading, vn_network_startup, mutex
// debugging on, crash handling, vn_clock_mark_start. See vn_clock.h and
// vn_mutex.h for the clock and the debug mutexes.
#pragma once

#include <cstdint>

#include "common/vn_environment/memory_allocator_interface.h"
#include "platform/annotations/thread_annotations.h"

// Wait results callers compare against.
enum : uint32_t {
    VN_WAIT_OBJECT_0 = 0,
    VN_WAIT_TIMEOUT = 0x102,
    VN_WAIT_FAILED = 0xFFFFFFFFu,
};
// Largest count a semaphore (and a condition's semaphore) can reach.
enum : uint32_t { VN_SEMAPHORE_MAX_COUNT = 10000 };
// Milliseconds meaning "no limit" for the timed waits.
enum : uint32_t { VN_INFINITE = 0xFFFFFFFFu };

// --- environment -----------------------------------------------------------

// Installs the environment allocator (a heap-backed default with alignment 1
// and no statistics when null) and the environment list mutex. A second call
// changes nothing and says so on stderr. Must run before the first thread
// start or debug mutex; if it has not, the first user installs the default.
void vn_environment_initialise_multithreading(MemoryAllocator* allocator);
// The installed environment allocator (never null).
MemoryAllocator* vn_environment_allocator();
// Orders the caller's earlier writes before its later ones for other threads.
void vn_memory_barrier();
// Prepares the process for sockets (writes to a closed socket give an error,
// not a signal).
void vn_network_startup();

// --- threads -------------------------------------------------------------

typedef void (*vn_thread_function)(void* argument);
// Starts a detached thread calling function(argument). True when started.
// Nothing can wait for or stop it: owners signal their threads themselves.
bool vn_thread_start(vn_thread_function function, void* argument);
// Suspends the calling thread; answers 0.
int vn_sleep(uint32_t milliseconds);
// The calling thread's platform id (what the mutex reports print as %08X).
uint32_t vn_thread_id();

// --- plain mutexes ---------------------------------------------------------
// Unnamed; the owning thread may lock again, each lock needs its unlock.
// Platform failures are programming errors: reported, then a fatal assertion.
// Exception: an unlock by a thread that does not own the mutex is reported
// ("ReleaseMutex err 0x120") and answers false, the program goes on.

struct VN_CAPABILITY("mutex") vn_os_mutex;
typedef struct vn_os_mutex vn_os_mutex;
vn_os_mutex* vn_os_mutex_create();
void vn_os_mutex_destroy(vn_os_mutex* mutex);
void vn_os_mutex_lock(vn_os_mutex* mutex) VN_ACQUIRE(mutex);
// True when the caller now owns it.
bool vn_os_mutex_trylock(vn_os_mutex* mutex) VN_TRY_ACQUIRE(true, mutex);
// False when the release failed.
bool vn_os_mutex_unlock(vn_os_mutex* mutex) VN_RELEASE(mutex);

// Holds a plain mutex for a scope.
class VN_SCOPED_CAPABILITY VnOsMutexLock {
public:
    explicit VnOsMutexLock(vn_os_mutex* mutex) VN_ACQUIRE(mutex) : m_mutex(mutex) {
        vn_os_mutex_lock(m_mutex);
    }
    ~VnOsMutexLock() VN_RELEASE() { vn_os_mutex_unlock(m_mutex); }
    VnOsMutexLock(const VnOsMutexLock&) = delete;
    VnOsMutexLock& operator=(const VnOsMutexLock&) = delete;

private:
    vn_os_mutex* m_mutex;
};

// --- semaphores and events -------------------------------------------------
// Both are waitables: vn_semaphore_wait and vn_semaphore_wait_timeout take
// either. Events reset themselves when one waiter is released.

typedef struct vn_waitable vn_waitable;
typedef vn_waitable vn_semaphore;
typedef vn_waitable vn_event;

vn_semaphore* vn_semaphore_create(uint32_t initial_count);  // null on failure
void vn_semaphore_destroy(vn_semaphore* semaphore);
// Raises the count by one; false (count unchanged) at VN_SEMAPHORE_MAX_COUNT.
bool vn_semaphore_release(vn_semaphore* semaphore);
// VN_WAIT_OBJECT_0 when signalled, VN_WAIT_TIMEOUT when the time ran out.
uint32_t vn_semaphore_wait(vn_waitable* handle);
uint32_t vn_semaphore_wait_timeout(vn_waitable* handle, uint32_t milliseconds);

vn_event* vn_event_create();  // not signalled; null on failure
void vn_event_destroy(vn_event* event);
bool vn_event_set(vn_event* event);
// The caller holds mutex: releases it, waits at most milliseconds for the
// event, locks it again. The outcome of the wait is not reported.
void vn_event_wait_unlocking(vn_event* event, uint32_t milliseconds, vn_os_mutex* mutex)
    VN_REQUIRES(mutex);

// --- conditions ----------------------------------------------------------
// Callers hold the same plain mutex around vn_condition_wait and around the
// state change that precedes vn_condition_broadcast.

typedef struct vn_condition vn_condition;
vn_condition* vn_condition_create();  // null on failure
void vn_condition_destroy(vn_condition* condition);
void vn_condition_wait(vn_condition* condition, vn_os_mutex* mutex) VN_REQUIRES(mutex);
// Wakes every thread counted as waiting at this moment, and no later waiter.
void vn_condition_broadcast(vn_condition* condition);

// --- thread-local storage --------------------------------------------------

typedef unsigned int vn_thread_local_storage_key;
vn_thread_local_storage_key vn_thread_local_storage_create_key();
void vn_thread_local_storage_destroy_key(vn_thread_local_storage_key key);
void* vn_thread_local_storage_get_value(vn_thread_local_storage_key key);  // null until set
bool vn_thread_local_storage_set_value(vn_thread_local_storage_key key, void* value);

// --- atomics (sequentially consistent, 32-bit words) -----------------------
// Each answers the previous value of *word.

int32_t vn_atomic_add(volatile int32_t* word, int32_t n);
int32_t vn_atomic_and(volatile int32_t* word, int32_t mask);
// Stores desired when *word equals expected.
int32_t vn_atomic_compare_exchange(volatile int32_t* word, int32_t expected, int32_t desired);
