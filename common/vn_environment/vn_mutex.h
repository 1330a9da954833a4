// VnMutex: the named mutex all application code uses. Created with a name and
// the creating file and line (string literals: the pointers are kept); every
// lock and unlock passes the caller's file and line. The owning thread may
// lock again; each lock needs its own unlock.
//
// With debugging on (switched on once at start-up, before other threads run)
// the module reports recursive locks, out-of-order and invalid unlocks,
// learns the order in which pairs of mutexes are taken and reports "potential
// mutex deadlock detected" when a thread takes two mutexes in the opposite
// order. Reports go to stderr (errors) and stdout (traces, out-of-order
// unlocks). All bookkeeping is serialised by the environment list mutex; a
// thread waiting for a VnMutex never holds it.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

#include "platform/annotations/thread_annotations.h"

struct VN_CAPABILITY("mutex") VnMutex;

enum VnMutexStatus {
    VnMutexStatus_Unknown = 0,  // debugging off
    VnMutexStatus_LockedByCurrentThread = 1,
    VnMutexStatus_DefinitelyNotLocked = 2,
};

VnMutex* vn_mutex_create(const char* name, const char* file, unsigned line);  // null on failure
bool vn_mutex_destroy(VnMutex* mutex, const char* file, unsigned line);
bool vn_mutex_lock(VnMutex* mutex, const char* file, unsigned line) VN_ACQUIRE(mutex);
bool vn_mutex_trylock(VnMutex* mutex, const char* file, unsigned line) VN_TRY_ACQUIRE(true, mutex);
// False when debugging rejected the unlock (the mutex stays locked) or the
// platform release failed.
bool vn_mutex_unlock(VnMutex* mutex, const char* file, unsigned line) VN_RELEASE(mutex);
// 1 when the calling thread has a locker on the mutex (waiting, trying or
// holding), else 2; 0 with debugging off. Code that must hold a mutex asserts
// the answer is not VnMutexStatus_DefinitelyNotLocked.
VnMutexStatus vn_mutex_get_status(VnMutex* mutex);

void vn_mutex_set_debugging(bool on);
bool vn_mutex_get_debugging();
// Switching on answers false (no change) while debugging is off; switching off
// forgets every learnt order.
bool vn_mutex_set_order_checking(bool on);
bool vn_mutex_get_order_checking();
void vn_mutex_set_assert_on_deadlock(bool on);

// Diagnostics hooks.
void vn_mutex_set_trace(VnMutex* mutex, bool on);
void vn_mutex_set_annotation(VnMutex* mutex, uint32_t first, uint32_t second);
void vn_mutex_set_lock_time(uint64_t time);
// Grants minus unlocks, as counted with debugging on.
uint32_t vn_mutex_get_lock_count(VnMutex* mutex);
bool vn_mutex_report_long_locks(uint64_t oldest_allowed, uint64_t report_before);
typedef void (*VnMutexLockerFunction)(void* context, VnMutex* mutex, const char* name,
                                      const char* created_file, unsigned created_line,
                                      uint32_t annotation1, uint32_t annotation2, uint32_t sequence,
                                      uint32_t thread_id, bool locked, uint32_t lock_time_low,
                                      uint32_t lock_time_high, const char* attempt_file,
                                      unsigned attempt_line);
// Calls function for every active locker, in attempt order, under the list
// mutex (the function must not use VnMutex).
void vn_mutex_enumerate_lockers(VnMutexLockerFunction function, void* context);

#define VN_MUTEX_CREATE(name) vn_mutex_create((name), __FILE__, __LINE__)
#define VN_MUTEX_DESTROY(m) vn_mutex_destroy((m), __FILE__, __LINE__)
#define VN_MUTEX_LOCK(m) vn_mutex_lock((m), __FILE__, __LINE__)
#define VN_MUTEX_TRYLOCK(m) vn_mutex_trylock((m), __FILE__, __LINE__)
#define VN_MUTEX_UNLOCK(m) vn_mutex_unlock((m), __FILE__, __LINE__)

// The caller's file and line as default arguments: evaluated where the call
// is written, so a lock report names the lock site, not a wrapper's line.
// Both gcc and clang provide the builtins.
#define VN_CALLER_FILE __builtin_FILE()
#define VN_CALLER_LINE __builtin_LINE()

// Holds a VnMutex for a scope: VnMutexHolder hold(m); (or VN_MUTEX_HOLD(m)).
class VN_SCOPED_CAPABILITY VnMutexHolder {
public:
    explicit VnMutexHolder(VnMutex* mutex, const char* file = VN_CALLER_FILE,
                           unsigned line = VN_CALLER_LINE) VN_ACQUIRE(mutex)
        : m_mutex(mutex), m_file(file), m_line(line) {
        vn_mutex_lock(m_mutex, m_file, m_line);
    }
    ~VnMutexHolder() VN_RELEASE() { vn_mutex_unlock(m_mutex, m_file, m_line); }
    VnMutexHolder(const VnMutexHolder&) = delete;
    VnMutexHolder& operator=(const VnMutexHolder&) = delete;

private:
    VnMutex* m_mutex;
    const char* m_file;
    unsigned m_line;
};

// A VnMutex owned by a C++ object: created with the name and the line that
// declares the owner, destroyed with it. lock/unlock take the caller's file
// and line by default. Lock it for a scope with VnNamedMutexLock (not
// std::lock_guard, which would report its own header as the lock site).
// Guarded fields name it: `int m_count VN_GUARDED_BY(m_mutex);`.
class VN_CAPABILITY("mutex") VnNamedMutex {
public:
    explicit VnNamedMutex(const char* name, const char* file = VN_CALLER_FILE,
                          unsigned line = VN_CALLER_LINE)
        : m_mutex(vn_mutex_create(name, file, line)) {}
    ~VnNamedMutex() {
        if (m_mutex) vn_mutex_destroy(m_mutex, __FILE__, __LINE__);
    }
    VnNamedMutex(const VnNamedMutex&) = delete;
    VnNamedMutex& operator=(const VnNamedMutex&) = delete;

    void lock(const char* file = VN_CALLER_FILE, unsigned line = VN_CALLER_LINE) VN_ACQUIRE() {
        vn_mutex_lock(m_mutex, file, line);
    }
    bool tryLock(const char* file = VN_CALLER_FILE, unsigned line = VN_CALLER_LINE)
        VN_TRY_ACQUIRE(true) {
        return vn_mutex_trylock(m_mutex, file, line);
    }
    void unlock(const char* file = VN_CALLER_FILE, unsigned line = VN_CALLER_LINE) VN_RELEASE() {
        vn_mutex_unlock(m_mutex, file, line);
    }
    VnMutex* handle() const { return m_mutex; }  // null when creation failed

private:
    VnMutex* m_mutex;
};

// Holds a VnNamedMutex for a scope; the lock and unlock report the line that
// declares the holder.
class VN_SCOPED_CAPABILITY VnNamedMutexLock {
public:
    explicit VnNamedMutexLock(VnNamedMutex& mutex, const char* file = VN_CALLER_FILE,
                              unsigned line = VN_CALLER_LINE) VN_ACQUIRE(mutex)
        : m_mutex(mutex), m_file(file), m_line(line) {
        m_mutex.lock(m_file, m_line);
    }
    ~VnNamedMutexLock() VN_RELEASE() { m_mutex.unlock(m_file, m_line); }
    VnNamedMutexLock(const VnNamedMutexLock&) = delete;
    VnNamedMutexLock& operator=(const VnNamedMutexLock&) = delete;

private:
    VnNamedMutex& m_mutex;
    const char* m_file;
    unsigned m_line;
};

#define VN_MUTEX_CONCAT_(a, b) a##b
#define VN_MUTEX_CONCAT(a, b) VN_MUTEX_CONCAT_(a, b)
#define VN_MUTEX_HOLD(m) \
    VnMutexHolder VN_MUTEX_CONCAT(vn_mutex_holder_, __LINE__)((m), __FILE__, __LINE__)
