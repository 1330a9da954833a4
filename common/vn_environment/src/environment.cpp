// Threads, plain mutexes, semaphores, events, conditions, thread-local storage
// and atomics over pthreads. Windows result codes that callers compare
// (0x102 for a timed-out wait, 6 for an invalid handle, 0x120 for a release
// by a non-owner) are kept.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "common/vn_environment/src/environment_internal.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

const uint32_t ERROR_INVALID_HANDLE = 0x6;
const uint32_t ERROR_NOT_OWNER = 0x120;

// Heap-backed default: the tag is ignored, alignment 1, no statistics.
class VnEnvironmentMemoryAllocator final : public MemoryAllocator {
public:
    // A request for zero bytes is raised to one, because malloc(0) may return null and callers
    // take null to mean out of memory.
    void* alloc(size_t size, const char*) override { return malloc(size ? size : 1); }
    // The global qualifier is needed: a plain free here would name this method and call itself.
    void free(void* block) override { ::free(block); }
    void* allocStatic(size_t size, const char*) override { return malloc(size ? size : 1); }
    uint32_t alignment() override { return 1; }
};

VnStdMutex g_init_lock;
// Doubles as the installed flag: non-null means that the environment is set up, and it is not
// replaced after that.
std::atomic<MemoryAllocator*> g_allocator{nullptr};
std::atomic<vn_os_mutex*> g_list_mutex{nullptr};

// Installs allocator (or the default) and the list mutex once; false when
// that had already happened. Lazy users get the default.
bool install_environment(MemoryAllocator* allocator) {
    VnStdLock hold(g_init_lock);
    if (g_allocator.load(std::memory_order_acquire)) return false;
    if (!allocator) {
        static VnEnvironmentMemoryAllocator default_allocator;
        allocator = &default_allocator;
    }
    // vn_os_mutex_create takes its memory from operator new and not from vn_environment_allocator,
    // which would come back here and wait for g_init_lock while this thread holds it.
    vn_os_mutex* list_mutex = vn_os_mutex_create();
    VN_FATAL_ASSERT(list_mutex != nullptr);
    // Stored before the allocator, so a thread that sees the allocator through an acquire load
    // also finds the list mutex in place.
    g_list_mutex.store(list_mutex, std::memory_order_release);
    g_allocator.store(allocator, std::memory_order_release);
    return true;
}

struct ThreadContext {
    vn_thread_function function;
    void* argument;
};

void* thread_body(void* raw) {
    ThreadContext* context = static_cast<ThreadContext*>(raw);
    vn_thread_function function = context->function;
    void* argument = context->argument;
    // Function and argument were copied out first; the context itself is given back only after the
    // thread's work has returned.
    function(argument);
    vn_environment_allocator()->free(context);
    return nullptr;
}

}  // namespace

void vn_fatal_assertion(const char* expression, const char* file, unsigned line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", expression, file, line);
    // abort does not flush stdio buffers, so all open output streams are flushed here to keep the
    // messages that led up to the failure.
    fflush(nullptr);
    abort();
}

// --- environment -----------------------------------------------------------

void vn_environment_initialise_multithreading(MemoryAllocator* allocator) {
    // A lazy use of the allocator or the list mutex counts as the first installation, so this has
    // to run before any other environment call for the given allocator to take effect.
    if (!install_environment(allocator)) {
        fprintf(stderr, "ignoring multiple call to vn_environment_initialise_multithreading()\n");
    }
}

MemoryAllocator* vn_environment_allocator() {
    MemoryAllocator* allocator = g_allocator.load(std::memory_order_acquire);
    if (allocator) return allocator;
    // The result is ignored on purpose: false means that another thread installed first, and the
    // load below then finds its allocator.
    install_environment(nullptr);
    return g_allocator.load(std::memory_order_acquire);
}

vn_os_mutex* vn_environment_list_mutex() {
    vn_os_mutex* mutex = g_list_mutex.load(std::memory_order_acquire);
    if (mutex) return mutex;
    install_environment(nullptr);
    return g_list_mutex.load(std::memory_order_acquire);
}

void vn_memory_barrier() {
    // A sequentially consistent read-modify-write orders like a full fence
    // (and, unlike a bare fence, is understood by ThreadSanitizer).
    static std::atomic<uint32_t> word{0};
    // Adding zero leaves the word alone; only the ordering of the operation matters.
    word.fetch_add(0, std::memory_order_seq_cst);
}

void vn_network_startup() {
    // Windows sockets report a write to a closed connection as an error;
    // make Linux do the same instead of raising SIGPIPE.
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) fprintf(stderr, "WinSock startup failed\n");
}

// --- threads ---------------------------------------------------------------

bool vn_thread_start(vn_thread_function function, void* argument) {
    MemoryAllocator* allocator = vn_environment_allocator();
    // The context lives on the heap because this function may return before the new thread has
    // read it.
    void* block = allocator->alloc(sizeof(ThreadContext), "ACTUAL_THREAD_CONTEXT");
    if (!block) return false;
    ThreadContext* context = new (block) ThreadContext{function, argument};
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        // Detached, since no handle is returned that a caller could join; the system reclaims the
        // thread when it ends.
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        started = pthread_create(&thread, &attributes, thread_body, context) == 0;
        pthread_attr_destroy(&attributes);
    }
    // Ownership of the context passes to thread_body only when the thread was created; on any
    // failure it is still ours to free.
    if (!started) allocator->free(context);
    return started;
}

int vn_sleep(uint32_t milliseconds) {
    struct timespec delay = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time left back into delay, so a sleep interrupted by a signal goes on
    // for the remainder and does not start over.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
    return 0;
}

// Zero means not asked yet, so each thread makes the system call once and then reads its own copy.
// The initial-exec model keeps that read cheap.
__thread uint32_t vn_thread_id_cache __attribute__((tls_model("initial-exec"))) = 0;

uint32_t vn_thread_id_slow() {
    vn_thread_id_cache = static_cast<uint32_t>(syscall(SYS_gettid));
    return vn_thread_id_cache;
}

uint32_t vn_thread_id() {
    return vn_thread_id_inline();
}

// --- plain mutexes ---------------------------------------------------------

void vn_os_mutex_wait(vn_os_mutex* m, uint32_t seen) {
    // Mark the word contended, then sleep until the holder's unlock wakes us.
    if (seen != 2) seen = m->state.exchange(2, std::memory_order_acquire);
    // An exchange that returns 0 means the mutex was free and is now ours. The word then stays 2
    // even if nobody else waits, which costs at most one needless wake at unlock but never loses a
    // sleeper.
    while (seen != 0) {
        // The kernel sleeps only while the word still holds 2. If the holder unlocks between the
        // exchange and this call, the call returns at once and the loop tries again.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m->state), FUTEX_WAIT_PRIVATE, 2, nullptr,
                nullptr, 0);
        seen = m->state.exchange(2, std::memory_order_acquire);
    }
}

// One waiter is enough: it takes the lock by writing 2, so its own unlock wakes the next one.
void vn_os_mutex_wake(vn_os_mutex* m) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m->state), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// A release by a thread that does not own the mutex changes nothing; it is
// reported and the caller goes on.
bool vn_os_mutex_unlock_not_owner() {
    printf("ReleaseMutex err 0x%x\n", ERROR_NOT_OWNER);
    return false;
}

vn_os_mutex* vn_os_mutex_create() {
    vn_os_mutex* m = new (std::nothrow) vn_os_mutex;
    if (!m) return nullptr;
    vn_os_mutex_init(m);
    return m;
}

void vn_os_mutex_destroy(vn_os_mutex* m) {
    if (!m) {
        printf("CloseHandle err 0x%x\n", ERROR_INVALID_HANDLE);
        // Does not return, so the code below may rely on a non-null mutex; the other entry points
        // follow the same pattern.
        VN_FATAL_ASSERT_TEXT("0x6 != err");
    }
    // Closing a held mutex is allowed (as closing a handle is); the holder
    // must not touch it afterwards.
    delete m;
}

// The lock functions are the capability's own implementation: the analysis
// cannot follow the futex word, so it is off for them.
void vn_os_mutex_lock(vn_os_mutex* m) VN_NO_THREAD_SAFETY_ANALYSIS {
    if (!m) {
        printf("WaitForSingleObject WAIT_FAILED 0x%x\n", ERROR_INVALID_HANDLE);
        VN_FATAL_ASSERT_TEXT("0x6 != err");
    }
    vn_os_mutex_lock_inline(m);
}

bool vn_os_mutex_trylock(vn_os_mutex* m) VN_NO_THREAD_SAFETY_ANALYSIS {
    if (!m) {
        printf("WaitForSingleObject failed 0x%x 0x%x\n", VN_WAIT_FAILED, ERROR_INVALID_HANDLE);
        VN_FATAL_ASSERT_TEXT("0x6 != err");
    }
    return vn_os_mutex_trylock_inline(m);
}

bool vn_os_mutex_unlock(vn_os_mutex* m) VN_NO_THREAD_SAFETY_ANALYSIS {
    if (!m) {
        printf("ReleaseMutex err 0x%x\n", ERROR_INVALID_HANDLE);
        VN_FATAL_ASSERT_TEXT("0x6 != err");
    }
    return vn_os_mutex_unlock_inline(m);
}

// --- semaphores and events -------------------------------------------------

// A counting semaphore; an event is one with a maximum of 1 whose set never
// fails.
struct vn_waitable {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // Units that can be taken without sleeping; stays between 0 and max_count and changes only
    // under mutex.
    uint32_t count;
    uint32_t max_count;
    bool is_event;
};

namespace {

vn_waitable* waitable_create(uint32_t initial, uint32_t max_count, bool is_event) {
    if (initial > max_count) return nullptr;
    vn_waitable* w = new (std::nothrow) vn_waitable;
    if (!w) return nullptr;
    w->count = initial;
    w->max_count = max_count;
    w->is_event = is_event;
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        delete w;
        return nullptr;
    }
    // The condition measures timeouts on the monotonic clock, the same one waitable_wait builds
    // its deadline from. With different clocks the deadline would mean nothing, and a wall-clock
    // change could stretch or cut a wait.
    bool made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                pthread_cond_init(&w->cond, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!made) {
        delete w;
        return nullptr;
    }
    // From here on a failure has to undo the condition too, as it has already been initialised.
    if (pthread_mutex_init(&w->mutex, nullptr) != 0) {
        pthread_cond_destroy(&w->cond);
        delete w;
        return nullptr;
    }
    return w;
}

// No thread may still be waiting, because destroying a condition variable that has waiters is
// undefined.
void waitable_destroy(vn_waitable* w) {
    if (!w) return;
    pthread_cond_destroy(&w->cond);
    pthread_mutex_destroy(&w->mutex);
    delete w;
}

// Raises the count; an event just becomes signalled.
bool waitable_signal(vn_waitable* w) {
    if (!w) return false;
    pthread_mutex_lock(&w->mutex);
    bool ok = true;
    if (w->count < w->max_count) {
        w->count++;
        // One unit was added, so waking one waiter is enough.
        pthread_cond_signal(&w->cond);
    } else {
        // At the maximum a semaphore reports failure. An event is already set, which is what the
        // caller asked for, so setting it twice before a wait succeeds both times but releases one
        // wait only.
        ok = w->is_event;
    }
    pthread_mutex_unlock(&w->mutex);
    return ok;
}

uint32_t waitable_wait(vn_waitable* w, uint32_t milliseconds) {
    if (!w) return VN_WAIT_FAILED;
    struct timespec deadline;
    if (milliseconds != VN_INFINITE) {
        // The deadline is absolute and computed once, so spurious wake-ups do not lengthen the
        // total wait.
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        // Keeps tv_nsec below one second, as timedwait requires: 700 ms plus 600 ms becomes one
        // more second and 300 ms.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&w->mutex);
    uint32_t result = VN_WAIT_OBJECT_0;
    // Loops because a condition wait may return without a signal, or another thread may have taken
    // the unit first.
    while (w->count == 0) {
        if (milliseconds == VN_INFINITE) {
            pthread_cond_wait(&w->cond, &w->mutex);
        } else if (milliseconds == 0 ||
                   pthread_cond_timedwait(&w->cond, &w->mutex, &deadline) == ETIMEDOUT) {
            // A signal can arrive just as the time runs out. The count is read again under the
            // mutex, and an available unit turns the timeout into success.
            if (w->count == 0) result = VN_WAIT_TIMEOUT;
            break;
        }
    }
    // Takes one unit. For an event this resets it, so each set lets a single waiter through.
    if (result == VN_WAIT_OBJECT_0) w->count--;
    pthread_mutex_unlock(&w->mutex);
    return result;
}

}  // namespace

vn_semaphore* vn_semaphore_create(uint32_t initial_count) {
    return waitable_create(initial_count, VN_SEMAPHORE_MAX_COUNT, false);
}
void vn_semaphore_destroy(vn_semaphore* semaphore) {
    waitable_destroy(semaphore);
}
bool vn_semaphore_release(vn_semaphore* semaphore) {
    return waitable_signal(semaphore);
}
// Semaphores and events share one type, so an event can be waited for here as well.
uint32_t vn_semaphore_wait(vn_waitable* handle) {
    return waitable_wait(handle, VN_INFINITE);
}
uint32_t vn_semaphore_wait_timeout(vn_waitable* handle, uint32_t milliseconds) {
    return waitable_wait(handle, milliseconds);
}

vn_event* vn_event_create() {
    return waitable_create(0, 1, true);
}
void vn_event_destroy(vn_event* event) {
    waitable_destroy(event);
}
bool vn_event_set(vn_event* event) {
    return waitable_signal(event);
}

// A set that comes between the unlock and the wait is kept in the event's count and not lost. The
// mutex must be held at depth one, as a nested hold would keep other threads out during the wait.
// The wait result is dropped, so callers check their own state afterwards.
void vn_event_wait_unlocking(vn_event* event, uint32_t milliseconds, vn_os_mutex* mutex) {
    vn_os_mutex_unlock(mutex);
    waitable_wait(event, milliseconds);
    vn_os_mutex_lock(mutex);
}

// --- conditions ----------------------------------------------------------

struct vn_condition {
    vn_semaphore* semaphore;
    // Threads that have announced a wait since the last broadcast; each is owed one semaphore
    // unit.
    std::atomic<int32_t> waiters;
};

vn_condition* vn_condition_create() {
    vn_condition* c = new (std::nothrow) vn_condition;
    if (!c) return nullptr;
    c->semaphore = vn_semaphore_create(0);
    if (!c->semaphore) {
        delete c;
        return nullptr;
    }
    c->waiters.store(0);
    return c;
}

void vn_condition_destroy(vn_condition* condition) {
    if (!condition) return;
    vn_semaphore_destroy(condition->semaphore);
    delete condition;
}

void vn_condition_wait(vn_condition* condition, vn_os_mutex* mutex) {
    // Counted while the mutex is still held, so a thread that takes the mutex next and broadcasts
    // includes this waiter. If the broadcast comes before the sleep, the unit waits in the
    // semaphore.
    condition->waiters.fetch_add(1);
    vn_os_mutex_unlock(mutex);
    vn_semaphore_wait(condition->semaphore);
    vn_os_mutex_lock(mutex);
}

void vn_condition_broadcast(vn_condition* condition) {
    // Takes the count and clears it in one step, so no waiter is counted for two broadcasts. With
    // three waiters, three units are released.
    int32_t waiters = condition->waiters.exchange(0);
    for (int32_t i = 0; i < waiters; ++i) vn_semaphore_release(condition->semaphore);
}

// --- thread-local storage --------------------------------------------------

vn_thread_local_storage_key vn_thread_local_storage_create_key() {
    pthread_key_t key;
    // Registered without a destructor, so nothing frees a thread's value when it exits; whoever
    // stored it has to.
    if (pthread_key_create(&key, nullptr) != 0) {
        VN_FATAL_ASSERT_TEXT("(dwTlsIndex = TlsAlloc()) != TLS_OUT_OF_INDEXES");
    }
    return key;
}

void vn_thread_local_storage_destroy_key(vn_thread_local_storage_key key) {
    if (pthread_key_delete(key) != 0) VN_FATAL_ASSERT_TEXT("0!=TlsFree(key)");
}

void* vn_thread_local_storage_get_value(vn_thread_local_storage_key key) {
    // Null for a thread that has not stored a value under this key.
    return pthread_getspecific(key);
}

bool vn_thread_local_storage_set_value(vn_thread_local_storage_key key, void* value) {
    return pthread_setspecific(key, value) == 0;
}

// --- atomics ---------------------------------------------------------------

int32_t vn_atomic_add(volatile int32_t* word, int32_t n) {
    // Returns the value from before the addition: with 5 in the word and n = 3 the result is 5 and
    // the word becomes 8.
    return __atomic_fetch_add(word, n, __ATOMIC_SEQ_CST);
}

int32_t vn_atomic_and(volatile int32_t* word, int32_t mask) {
    return __atomic_fetch_and(word, mask, __ATOMIC_SEQ_CST);
}

int32_t vn_atomic_compare_exchange(volatile int32_t* word, int32_t expected, int32_t desired) {
    // On failure the builtin writes the current value into expected, and on success expected
    // already equals it. The result is therefore the old value either way, and the swap happened
    // exactly when it equals the argument passed in.
    __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}
