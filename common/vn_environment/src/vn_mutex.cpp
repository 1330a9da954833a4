// Debug mutexes. Lock order (the only nesting here): a VnMutex's platform
// mutex is never waited for while the environment list mutex is held; the
// list mutex is taken after leaving, or before entering, the platform wait.
#include "common/vn_environment/vn_mutex.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "common/vn_environment/linked_list.h"
#include "common/vn_environment/src/environment_internal.h"

namespace {

// Tracks one lock attempt by one thread, from pre_lock to complete_unlock. It starts pending,
// becomes locked once granted, and then unlocking. Finished lockers go to the free list and are
// reused, never handed back to the allocator, so a pointer to one stays valid memory.
struct VnMutexLocker {
    // Null on the free list, and also when the mutex was destroyed while its unlock was under way;
    // code that walks the active list has to check for this.
    VnMutex* mutex = nullptr;
    LinkedListLink mutexLink{this};   // in mutex->lockers
    LinkedListLink globalLink{this};  // in the active or the free list
    const char* file = nullptr;
    unsigned line = 0;
    uint32_t thread = 0;
    uint32_t sequence = 0;
    uint8_t trylock = 0;
    uint8_t locked = 0;
    uint8_t unlocking = 0;
};

// The learnt order "target was held while owner was locked".
struct VnMutexDeadlock {
    // If a thread holds A, locked at a.cpp:10, and then locks B at b.cpp:20, the record has owner
    // B, target A, held site a.cpp:10 and locked site b.cpp:20.
    VnMutex* owner = nullptr;
    LinkedListLink ownerLink{this};  // in owner->orderRecords
    VnMutex* target = nullptr;
    LinkedListLink targetLink{this};  // in target->incomingRecords
    const char* heldFile = nullptr;
    unsigned heldLine = 0;
    const char* lockedFile = nullptr;
    unsigned lockedLine = 0;
};

}  // namespace

struct VnMutex {
    // The lock that really excludes threads, and the only part used while debugging is off. The
    // lists and counters below are bookkeeping under the list mutex.
    vn_os_mutex platform;
    const char* name = nullptr;
    const char* file = nullptr;
    unsigned line = 0;
    LinkedListLink globalLink{this};
    LinkedList lockers;
    LinkedList orderRecords;
    LinkedList incomingRecords;
    // Set by pre_unlock when this mutex is still held while an earlier one is released. It
    // silences order reports that involve this mutex and is not cleared again.
    uint8_t suppressed = 0;
    uint8_t trace = 0;
    uint32_t annotation[2] = {0, 0};
    // Holds granted with debugging on, nested ones included; lockTime is taken only when this
    // leaves zero.
    uint32_t lockCount = 0;
    uint64_t lockTime = 0;
};

namespace {

// Read without the list mutex on each lock and unlock, so that the common path pays for one
// relaxed load only.
std::atomic<bool> g_debugging{false};

// All of the following are guarded by the environment list mutex.
LinkedList g_mutexes;
// Kept in the order of the attempts, since pre_lock appends; pre_unlock relies on this to find
// locks taken later.
LinkedList g_active_lockers;
LinkedList g_free_lockers;
uint32_t g_sequence = 0;
uint64_t g_lock_time = 0;
bool g_order_checking = true;
bool g_assert_on_deadlock = false;

class ListLock {
public:
    ListLock() : m_mutex(vn_environment_list_mutex()) { vn_os_mutex_lock(m_mutex); }
    ~ListLock() { vn_os_mutex_unlock(m_mutex); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    vn_os_mutex* m_mutex;
};

template <class T>
T* owner_of(LinkedListLink* link) {
    return static_cast<T*>(link->owner);
}

// Searches from the newest entry, so with a recursive lock the latest attempt of the thread is
// found first and nested holds are completed and released in reverse order. The caller holds the
// list mutex.
VnMutexLocker* find_thread_locker(VnMutex* m, uint32_t thread) {
    for (LinkedListLink* link = m->lockers.last; link; link = link->previous) {
        VnMutexLocker* locker = owner_of<VnMutexLocker>(link);
        if (locker->thread == thread) return locker;
    }
    return nullptr;
}

void release_locker(VnMutexLocker* locker) {
    locker->mutexLink.remove();
    locker->mutex = nullptr;
    // addToEnd takes the link off the active list first, so no separate removal is needed.
    locker->globalLink.addToEnd(&g_free_lockers);
}

// A record sits on two lists, its owner's and its target's. It has to leave both before its memory
// goes back, or the other mutex would keep a dangling link.
void free_record(VnMutexDeadlock* record) {
    record->ownerLink.remove();
    record->targetLink.remove();
    record->~VnMutexDeadlock();
    vn_environment_allocator()->free(record);
}

void free_order_records(VnMutex* m) {
    while (m->orderRecords.first) free_record(owner_of<VnMutexDeadlock>(m->orderRecords.first));
}

// Compares the new attempt on m with each mutex the thread already holds, reports a conflict with
// an order seen earlier, and then learns the present order. It runs before the thread waits, so
// the report appears even if the wait then never ends.
void check_lock_order(VnMutex* m, uint32_t thread, const char* file, unsigned line) {
    for (LinkedListLink* link = g_active_lockers.first; link; link = link->next) {
        VnMutexLocker* held = owner_of<VnMutexLocker>(link);
        // Skips pending attempts, other threads, recursive holds of m itself and lockers whose
        // mutex is gone.
        if (!held->locked || held->thread != thread || held->mutex == m || !held->mutex) continue;
        VnMutex* h = held->mutex;
        unsigned num_potential_deadlocks_detected = 0;
        for (LinkedListLink* r = h->orderRecords.first; r; r = r->next) {
            VnMutexDeadlock* record = owner_of<VnMutexDeadlock>(r);
            // A record in h's list with target m says that m was once held while h was locked, the
            // reverse of what happens now. If one thread took A then B, B's records name A, and a
            // thread that holds B and asks for A is reported here.
            if (record->target != m || m->suppressed || h->suppressed) continue;
            fprintf(stderr, "potential mutex deadlock detected at %s:%u:\n", file, line);
            fprintf(stderr, "  earlier lock at %s:%u\n", held->file, held->line);
            fprintf(stderr, "  conflicts with:\n");
            fprintf(stderr, "  %s locked at %s:%u\n", m->name, record->heldFile, record->heldLine);
            fprintf(stderr, "  %s locked at %s:%u\n", h->name, record->lockedFile,
                    record->lockedLine);
            num_potential_deadlocks_detected++;
        }
        if (g_assert_on_deadlock && num_potential_deadlocks_detected != 0) {
            VN_FATAL_ASSERT_TEXT("num_potential_deadlocks_detected == 0");
        }
        bool known = false;
        // Each pair is stored once, so later reports quote the sites where the order was first
        // seen.
        for (LinkedListLink* r = m->orderRecords.first; r && !known; r = r->next) {
            known = owner_of<VnMutexDeadlock>(r)->target == h;
        }
        if (known) continue;
        void* block = vn_environment_allocator()->alloc(sizeof(VnMutexDeadlock), "VnMutexDeadlock");
        // Without memory this order is just not learnt; the lock itself goes ahead.
        if (!block) continue;
        VnMutexDeadlock* record = new (block) VnMutexDeadlock;
        record->owner = m;
        record->target = h;
        record->heldFile = held->file;
        record->heldLine = held->line;
        record->lockedFile = file;
        record->lockedLine = line;
        // Put on both mutexes' lists, so destroying either one finds the record and frees it.
        record->ownerLink.addToEnd(&m->orderRecords);
        record->targetLink.addToEnd(&h->incomingRecords);
    }
}

// Enters the attempt before the thread may block, so a stuck lock shows up among the active
// lockers with locked still 0.
void pre_lock(VnMutex* m, const char* file, unsigned line, bool trylock) {
    uint32_t thread = vn_thread_id();
    ListLock hold;
    // A recursive lock is reported but not refused: the platform mutex admits its owner, and this
    // attempt gets a locker of its own.
    if (VnMutexLocker* existing = find_thread_locker(m, thread)) {
        fprintf(stderr, "recursive mutex lock of \"%s\" (\"%s\", line %u)\n", m->name, m->file,
                m->line);
        fprintf(stderr, "  first = \"%s\" line %u\n", existing->file, existing->line);
        fprintf(stderr, "  second = \"%s\" line %u\n", file, line);
    }
    if (m->trace) {
        printf("%08X: mutex %s of \"%s\" attempted at %s:%u\n", thread,
               trylock ? "trylock" : "lock", m->name, file, line);
    }
    VnMutexLocker* locker = nullptr;
    // The reused locker is not unlinked here; appending globalLink to the active list below moves
    // it off the free list.
    if (g_free_lockers.first) {
        locker = owner_of<VnMutexLocker>(g_free_lockers.first);
    } else {
        void* block = vn_environment_allocator()->alloc(sizeof(VnMutexLocker), "VnMutexLocker");
        if (!block) return;  // no bookkeeping for this attempt
        locker = new (block) VnMutexLocker;
    }
    locker->mutex = m;
    locker->thread = thread;
    locker->file = file;
    locker->line = line;
    locker->sequence = ++g_sequence;
    locker->trylock = trylock ? 1 : 0;
    locker->locked = 0;
    locker->unlocking = 0;
    locker->mutexLink.addToEnd(&m->lockers);
    locker->globalLink.addToEnd(&g_active_lockers);
    // Runs last, when the new locker is already active; it is not mistaken for a held mutex
    // because its locked flag is still 0.
    if (g_order_checking) check_lock_order(m, thread, file, line);
}

// Second half of a lock, called after the platform mutex has answered. It finds the locker made by
// pre_lock and either marks it held or, for a refused trylock, recycles it.
void complete_lock(VnMutex* m, const char* file, unsigned line, bool granted) {
    uint32_t thread = vn_thread_id();
    ListLock hold;
    VnMutexLocker* locker = find_thread_locker(m, thread);
    if (!locker) {
        fprintf(stderr, "unknown mutex lock\n");
    } else if (!locker->locked) {
        if (!granted) {
            // A refused trylock leaves no trace: its locker goes back to the free list and the
            // hold count is untouched.
            if (locker->trylock) {
                release_locker(locker);
            } else {
                fprintf(stderr, "mutex debug lock invalid - unlocked, but lock not granted\n");
            }
            return;
        }
        if (m->trace) {
            printf("%08X: mutex lock of \"%s\" acquired by %s:%u\n", thread, m->name, file, line);
        }
        locker->locked = 1;
        // The flag means that a trylock is still pending. It must be cleared once granted, because
        // pre_unlock rejects a locker that has it set.
        locker->trylock = 0;
    } else {
        if (!granted) {
            if (m->trace) {
                printf("%08X: mutex lock of \"%s\" not granted to %s:%u\n", thread, m->name, file,
                       line);
            }
            return;
        }
        fprintf(stderr, "mutex debug lock invalid - already locked\n");
    }
    // The time is stamped on the step from 0 to 1 only, so a nested lock does not make a long hold
    // look recent.
    if (granted && m->lockCount++ == 0) m->lockTime = g_lock_time;
}

// First half of an unlock; the caller holds the list mutex. It returns the locker to complete
// later, or null after reporting why the unlock is refused, in which case unlock_debugging leaves
// the platform mutex alone.
VnMutexLocker* pre_unlock(VnMutex* m, const char* file, unsigned line) {
    uint32_t thread = vn_thread_id();
    VnMutexLocker* locker = find_thread_locker(m, thread);
    if (!locker) {
        fprintf(stderr, "unknown mutex preUnlock at %s:%u\n", file, line);
        return nullptr;
    }
    if (locker->trylock) {
        fprintf(stderr, "mutex debug preUnlock invalid - trylock() in progress\n");
        return nullptr;
    }
    if (!locker->locked) {
        fprintf(stderr, "mutex debug preUnlock invalid - not locked\n");
        return nullptr;
    }
    if (locker->unlocking) {
        fprintf(stderr, "mutex debug preUnlock invalid - unlock already in progress\n");
        return nullptr;
    }
    if (m->trace)
        printf("%08X: mutex \"%s\" unlock started at %s:%u\n", thread, m->name, file, line);
    if (!m->suppressed) {
        // What follows this locker on the active list was requested later, so an entry of the same
        // thread means that locks are not being released in reverse order. After locking A then B,
        // unlocking A first reports B.
        for (LinkedListLink* link = locker->globalLink.next; link; link = link->next) {
            VnMutexLocker* later = owner_of<VnMutexLocker>(link);
            if (later->thread != thread || !later->mutex || later->mutex->suppressed) continue;
            printf("mutex \"%s\" unlock at %s:%u; not most recent lock\n", m->name, file, line);
            printf("  also have \"%s\" at %s:%u\n", later->mutex->name, later->file, later->line);
            // Marks the later mutex so that it is not named in such a report again.
            later->mutex->suppressed = 1;
        }
    }
    // Tells vn_mutex_destroy that this thread will still come back for the locker, so it must be
    // detached and not recycled.
    locker->unlocking = 1;
    return locker;
}

// Second half of an unlock, run under the list mutex after the platform mutex was released. It may
// use the mutex only through locker->mutex, which a destroy in between sets to null.
bool complete_unlock(VnMutexLocker* locker, const char* file, unsigned line) {
    if (!locker->locked) {
        fprintf(stderr, "invalid mutex completeUnlock - not locked\n");
        return false;
    }
    if (!locker->unlocking) {
        fprintf(stderr, "invalid mutex completeUnlock - not unlocking\n");
        return false;
    }
    // The mutex is gone when it was destroyed between our release and here.
    if (VnMutex* m = locker->mutex) {
        if (m->trace) {
            printf("%08X: mutex \"%s\" unlock complete at %s:%u\n", vn_thread_id(), m->name, file,
                   line);
        }
        if (m->lockCount == 0) {
            fprintf(stderr, "suspicious mutex completeUnlock - 0 lock count\n");
        } else {
            m->lockCount--;
        }
    }
    // Also right for a detached locker: its mutexLink is on no list by then, so that removal does
    // nothing and only the move to the free list remains.
    release_locker(locker);
    return true;
}

}  // namespace

VnMutex* vn_mutex_create(const char* name, const char* file, unsigned line) {
    MemoryAllocator* allocator = vn_environment_allocator();
    void* block = allocator->alloc(sizeof(VnMutex), "VnMutex");
    if (!block) return nullptr;
    VnMutex* m = new (block) VnMutex;
    // Name and file are kept as pointers, not copied, so the strings must outlive the mutex.
    m->name = name;
    m->file = file;
    m->line = line;
    vn_os_mutex_init(&m->platform);
    ListLock hold;
    // Linked last, once the fields are filled in, because from here other threads can reach the
    // mutex through g_mutexes.
    m->globalLink.addToEnd(&g_mutexes);
    return m;
}

bool vn_mutex_destroy(VnMutex* m, const char* file, unsigned line) {
    (void)file;
    (void)line;
    uint32_t lockers, records, incoming;
    {
        ListLock hold;
        // Both branches take the first locker off m->lockers, so the loop ends with the list
        // empty.
        while (m->lockers.first) {
            VnMutexLocker* locker = owner_of<VnMutexLocker>(m->lockers.first);
            if (!locker->unlocking) {
                fprintf(stderr,
                        "mutex destroy when locked for \"%s\" (thread %08X, \"%s\", line %u)\n",
                        m->name, locker->thread, m->file, m->line);
                fprintf(stderr, "  %s \"%s\", line %u, thread %08X\n",
                        locker->locked ? "locked by" : "lock in progress at", locker->file,
                        locker->line, locker->thread);
                release_locker(locker);
            } else {
                // Its thread is between its release and its complete-unlock,
                // which will put the locker back on the free list.
                if (m->trace) {
                    printf("%08X: mutex \"%s\" destroyed during unlock\n", vn_thread_id(), m->name);
                }
                locker->mutexLink.remove();
                // The locker stays on the active list with no mutex until its own thread finishes
                // the unlock in complete_unlock.
                locker->mutex = nullptr;
            }
        }
        free_order_records(m);
        // These records belong to other mutexes but point at this one, so they have to go as well.
        while (m->incomingRecords.first) {
            free_record(owner_of<VnMutexDeadlock>(m->incomingRecords.first));
        }
        m->globalLink.remove();
        // Copied while the list mutex is held, since the report below runs without it; all three
        // should be zero after the loops above.
        lockers = m->lockers.count;
        records = m->orderRecords.count;
        incoming = m->incomingRecords.count;
    }
    if (lockers || records || incoming) {
        fprintf(stderr, "VnMutex destroy with list lengths %u / %u / %u\n", lockers, records,
                incoming);
        fprintf(stderr, "  mutex created by %s:%u\n", m->file, m->line);
    }
    // The links are already off their lists, so their destructors change nothing shared although
    // the list mutex is no longer held.
    m->~VnMutex();
    vn_environment_allocator()->free(m);
    return true;
}

namespace {

// The debugging paths, kept out of line so that the common path stays small.
__attribute__((noinline)) bool lock_debugging(VnMutex* m, const char* file, unsigned line) {
    // Each half takes and drops the list mutex by itself, so a thread waiting for the platform
    // mutex does not block the bookkeeping of others.
    pre_lock(m, file, line, false);
    vn_os_mutex_lock_inline(&m->platform);
    complete_lock(m, file, line, true);
    return true;
}

__attribute__((noinline)) bool trylock_debugging(VnMutex* m, const char* file, unsigned line) {
    pre_lock(m, file, line, true);
    bool granted = vn_os_mutex_trylock_inline(&m->platform);
    // Called for a refusal as well, as the pending locker has to be taken back.
    complete_lock(m, file, line, granted);
    return granted;
}

__attribute__((noinline)) bool unlock_debugging(VnMutex* m, const char* file, unsigned line) {
    VnMutexLocker* locker;
    {
        // The list mutex is dropped before the platform mutex is released and taken again
        // afterwards. The locker survives the gap because its unlocking flag keeps a concurrent
        // destroy from recycling it.
        ListLock hold;
        locker = pre_unlock(m, file, line);
    }
    if (!locker) return false;
    // Cleared while this thread still holds the mutex; after the release m may no longer exist.
    m->annotation[0] = 0;
    m->annotation[1] = 0;
    if (!vn_os_mutex_unlock_inline(&m->platform)) return false;
    // From here m may already be destroyed by another thread: only the
    // locker is touched, under the list mutex.
    ListLock hold;
    return complete_unlock(locker, file, line);
}

}  // namespace

// The capability's own implementation: the analysis is off for these three.
bool vn_mutex_lock(VnMutex* m, const char* file, unsigned line) VN_NO_THREAD_SAFETY_ANALYSIS {
    // Debugging is expected to be off, so the branch is hinted to keep the plain lock on the
    // straight path.
    if (__builtin_expect(g_debugging.load(std::memory_order_relaxed), 0)) {
        return lock_debugging(m, file, line);
    }
    vn_os_mutex_lock_inline(&m->platform);
    return true;
}

bool vn_mutex_trylock(VnMutex* m, const char* file, unsigned line) VN_NO_THREAD_SAFETY_ANALYSIS {
    if (__builtin_expect(g_debugging.load(std::memory_order_relaxed), 0)) {
        return trylock_debugging(m, file, line);
    }
    return vn_os_mutex_trylock_inline(&m->platform);
}

bool vn_mutex_unlock(VnMutex* m, const char* file, unsigned line) VN_NO_THREAD_SAFETY_ANALYSIS {
    if (__builtin_expect(g_debugging.load(std::memory_order_relaxed), 0)) {
        return unlock_debugging(m, file, line);
    }
    return vn_os_mutex_unlock_inline(&m->platform);
}

VnMutexStatus vn_mutex_get_status(VnMutex* m) {
    // With debugging off no lockers are kept up to date, so there is nothing to answer from.
    if (!g_debugging.load(std::memory_order_relaxed)) return VnMutexStatus_Unknown;
    ListLock hold;
    return find_thread_locker(m, vn_thread_id()) ? VnMutexStatus_LockedByCurrentThread
                                                 : VnMutexStatus_DefinitelyNotLocked;
}

// Only locks taken while this is on get a locker, and a debug unlock needs one, so switch it while
// no VnMutex is held.
void vn_mutex_set_debugging(bool on) {
    g_debugging.store(on, std::memory_order_relaxed);
}

bool vn_mutex_get_debugging() {
    return g_debugging.load(std::memory_order_relaxed);
}

bool vn_mutex_set_order_checking(bool on) {
    // Order checking works on the lockers, which are kept only with debugging on, so it cannot be
    // enabled alone.
    if (on && !g_debugging.load(std::memory_order_relaxed)) return false;
    ListLock hold;
    if (!on) {
        // Turning the check off forgets all learnt orders. Each record is owned by one mutex and
        // is also unlinked from its target, so this pass empties the incoming lists too.
        for (LinkedListLink* link = g_mutexes.first; link; link = link->next) {
            free_order_records(owner_of<VnMutex>(link));
        }
    }
    g_order_checking = on;
    return true;
}

bool vn_mutex_get_order_checking() {
    ListLock hold;
    return g_order_checking;
}

void vn_mutex_set_assert_on_deadlock(bool on) {
    ListLock hold;
    g_assert_on_deadlock = on;
}

void vn_mutex_set_trace(VnMutex* m, bool on) {
    ListLock hold;
    m->trace = on ? 1 : 0;
}

// Takes no list mutex. The values last until the next unlock with debugging on, which zeroes them.
void vn_mutex_set_annotation(VnMutex* m, uint32_t first, uint32_t second) {
    m->annotation[0] = first;
    m->annotation[1] = second;
}

void vn_mutex_set_lock_time(uint64_t time) {
    ListLock hold;
    // The time in use moves only when this is called. Its unit is up to the caller, as it is only
    // stored and compared, but must match the limits given to vn_mutex_report_long_locks.
    g_lock_time = time;
}

uint32_t vn_mutex_get_lock_count(VnMutex* m) {
    ListLock hold;
    return m->lockCount;
}

// Prints held mutexes whose lock time is before report_before, where 0 turns printing off, and
// tells whether the oldest hold began before oldest_allowed. With holds from 100 and 250 and a
// limit of 200 the result is true; with nothing held it is false.
bool vn_mutex_report_long_locks(uint64_t oldest_allowed, uint64_t report_before) {
    ListLock hold;
    bool any_locked = false;
    uint64_t earliest = 0;
    for (LinkedListLink* link = g_mutexes.first; link; link = link->next) {
        VnMutex* m = owner_of<VnMutex>(link);
        if (m->lockCount == 0) continue;
        if (report_before != 0 && m->lockTime < report_before && m->lockers.first) {
            VnMutexLocker* first = owner_of<VnMutexLocker>(m->lockers.first);
            printf("mutex \"%s\" long lock by %s:%u\n", m->name, first->file, first->line);
        }
        if (!any_locked || m->lockTime < earliest) earliest = m->lockTime;
        any_locked = true;
    }
    return any_locked && earliest < oldest_allowed;
}

void vn_mutex_enumerate_lockers(VnMutexLockerFunction function, void* context) {
    ListLock hold;
    // Runs the callback under the list mutex and reads link->next after it returns, so the
    // callback must not lock, unlock or destroy a VnMutex while debugging is on. Pending attempts
    // are passed too, with the locked argument false.
    for (LinkedListLink* link = g_active_lockers.first; link; link = link->next) {
        VnMutexLocker* l = owner_of<VnMutexLocker>(link);
        VnMutex* m = l->mutex;
        if (!m) continue;
        function(context, m, m->name, m->file, m->line, m->annotation[0], m->annotation[1],
                 l->sequence, l->thread, l->locked != 0, static_cast<uint32_t>(m->lockTime),
                 static_cast<uint32_t>(m->lockTime >> 32), l->file, l->line);
    }
}
