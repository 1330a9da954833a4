// std::mutex with the lock annotations, for code that needs neither a name
// nor lock-order checking (short internal locks, condition variables).
// Fields it guards say so with VN_GUARDED_BY(<mutex>), which clang's
// -Wthread-safety then checks; std::mutex itself carries no annotations.
//   VnStdMutex m_lock;
//   int m_count VN_GUARDED_BY(m_lock);
//   { VnStdLock hold(m_lock); ++m_count; }
//   { VnStdUniqueLock hold(m_lock); m_changed.wait(hold.native(), [&] { ... }); }
#pragma once

#include <mutex>

#include "platform/annotations/thread_annotations.h"

class VN_CAPABILITY("mutex") VnStdMutex {
public:
    void lock() VN_ACQUIRE() { m_mutex.lock(); }
    bool try_lock() VN_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    void unlock() VN_RELEASE() { m_mutex.unlock(); }
    std::mutex& native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Holds a VnStdMutex for a scope.
class VN_SCOPED_CAPABILITY VnStdLock {
public:
    explicit VnStdLock(VnStdMutex& mutex) VN_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~VnStdLock() VN_RELEASE() { m_mutex.unlock(); }
    VnStdLock(const VnStdLock&) = delete;
    VnStdLock& operator=(const VnStdLock&) = delete;

private:
    VnStdMutex& m_mutex;
};

// Holds a VnStdMutex for a scope and lends a std::unique_lock to a
// std::condition_variable wait (which gives the mutex up while it waits and
// holds it again when it returns).
class VN_SCOPED_CAPABILITY VnStdUniqueLock {
public:
    explicit VnStdUniqueLock(VnStdMutex& mutex) VN_ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~VnStdUniqueLock() VN_RELEASE() {}
    VnStdUniqueLock(const VnStdUniqueLock&) = delete;
    VnStdUniqueLock& operator=(const VnStdUniqueLock&) = delete;
    std::unique_lock<std::mutex>& native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};
