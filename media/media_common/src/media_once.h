// Once-only set-up of a process-wide module: the first caller wins a
// compare-exchange and runs the set-up; later callers sleep 1 ms at a time
// until the set-up is published.
#pragma once

#include <atomic>

#include "common/vn_environment/vn_environment.h"

namespace MediaCommon {

struct OnceGuard {
    std::atomic<int> claimed{0};
    std::atomic<bool> done{false};
};

template <typename F>
void run_once(OnceGuard& guard, F&& setup) {
    if (guard.done.load(std::memory_order_acquire)) {
        return;
    }
    int expected = 0;
    if (guard.claimed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        setup();
        guard.done.store(true, std::memory_order_release);
        return;
    }
    while (!guard.done.load(std::memory_order_acquire)) {
        vn_sleep(1);
    }
}

}  // namespace MediaCommon
