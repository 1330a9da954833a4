// Shared between the environment layer's own files; no other module includes it.
#pragma once

#include <atomic>

#include "common/vn_environment/vn_environment.h"

// Writes the failed expression and ends the process (whatever NDEBUG says):
// these failures are programming errors that must not pass silently.
[[noreturn]] void vn_fatal_assertion(const char* expression, const char* file, unsigned line);
#define VN_FATAL_ASSERT(expr) ((expr) ? (void)0 : vn_fatal_assertion(#expr, __FILE__, __LINE__))
#define VN_FATAL_ASSERT_TEXT(text) vn_fatal_assertion(text, __FILE__, __LINE__)

// The environment list mutex that serialises the debug-mutex bookkeeping.
vn_os_mutex* vn_environment_list_mutex();

// A plain mutex that admits its owner again: a futex word (0 free, 1 held,
// 2 held with waiters) plus the owner's thread id and the depth. The common
// path is one compare-exchange, so a VnMutex with debugging off costs what a
// std::mutex costs. The debug mutexes embed one and use the inline forms.
struct vn_os_mutex {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> owner;  // thread id of the holder, 0 when free
    uint32_t depth;               // changed by the holder only
};

extern __thread uint32_t vn_thread_id_cache __attribute__((tls_model("initial-exec")));
uint32_t vn_thread_id_slow();
inline uint32_t vn_thread_id_inline() {
    uint32_t id = vn_thread_id_cache;
    return id ? id : vn_thread_id_slow();
}

inline void vn_os_mutex_init(vn_os_mutex* m) {
    m->state.store(0, std::memory_order_relaxed);
    m->owner.store(0, std::memory_order_relaxed);
    m->depth = 0;
}
void vn_os_mutex_wait(vn_os_mutex* m, uint32_t seen);  // the contended lock path
void vn_os_mutex_wake(vn_os_mutex* m);                 // wakes one waiter
bool vn_os_mutex_unlock_not_owner();                   // reports, answers false

inline void vn_os_mutex_lock_inline(vn_os_mutex* m) {
    uint32_t self = vn_thread_id_inline();
    if (m->owner.load(std::memory_order_relaxed) == self) {
        m->depth++;
        return;
    }
    uint32_t seen = 0;
    if (!m->state.compare_exchange_strong(seen, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        vn_os_mutex_wait(m, seen);
    }
    m->owner.store(self, std::memory_order_relaxed);
    m->depth = 1;
}

inline bool vn_os_mutex_trylock_inline(vn_os_mutex* m) {
    uint32_t self = vn_thread_id_inline();
    if (m->owner.load(std::memory_order_relaxed) == self) {
        m->depth++;
        return true;
    }
    uint32_t seen = 0;
    if (!m->state.compare_exchange_strong(seen, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        return false;
    }
    m->owner.store(self, std::memory_order_relaxed);
    m->depth = 1;
    return true;
}

inline bool vn_os_mutex_unlock_inline(vn_os_mutex* m) {
    if (m->owner.load(std::memory_order_relaxed) != vn_thread_id_inline()) {
        return vn_os_mutex_unlock_not_owner();
    }
    if (--m->depth == 0) {
        m->owner.store(0, std::memory_order_relaxed);
        if (m->state.exchange(0, std::memory_order_release) == 2) vn_os_mutex_wake(m);
    }
    return true;
}
