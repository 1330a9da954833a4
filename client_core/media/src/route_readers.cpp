/*
 * Lets a writer wait until the threads that were reading a published pointer have left their
 * sections. Each reading thread claims a slot in a shared list, whose sequence is odd while the
 * thread is inside a section. A writer must publish the new pointer first, then call
 * waitForReaders, and only then free the old one.
 */
#include "client_core/media/src/route_readers.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define VN_ROUTE_READERS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VN_ROUTE_READERS_TSAN 1
#endif
#endif

namespace ClientCore {
namespace Media {

namespace {

std::atomic<RouteReaders::Slot*> g_slots{nullptr};

// Gives the thread's slot back when the thread ends.
struct SlotRelease {
    // Setting this touches the thread_local object, which gets it constructed and its destructor
    // run at thread end.
    bool armed = false;
    ~SlotRelease() { RouteReaders::releaseThisThread(); }
};

thread_local SlotRelease t_release;

long membarrierCall(int command) {
    return syscall(__NR_membarrier, command, 0);
}

}  // namespace

thread_local RouteReaders::Slot* RouteReaders::t_slot = nullptr;
std::atomic<bool> RouteReaders::s_systemBarrier{false};

void RouteReaders::chooseBarrier() {
    static std::once_flag chosen;
    std::call_once(chosen, [] {
#ifndef VN_ROUTE_READERS_TSAN
        const long commands = membarrierCall(MEMBARRIER_CMD_QUERY);
        // A failed query returns -1, which has every bit set, so the sign is tested before the
        // command bit.
        if (commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
            membarrierCall(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0) {
            s_systemBarrier.store(true, std::memory_order_relaxed);
        }
#endif
    });
}

RouteReaders::Slot* RouteReaders::registerThisThread() {
    // Before the thread's first section, so that it enters the way writers
    // expect.
    chooseBarrier();
    Slot* slot = nullptr;
    // Slots are reused but not unlinked, so the list can be walked without a lock.
    for (Slot* free = g_slots.load(std::memory_order_acquire); free; free = free->next) {
        bool expected = false;
        if (free->owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            slot = free;
            break;
        }
    }
    if (!slot) {
        slot = new Slot;
        slot->owned.store(true, std::memory_order_relaxed);
        Slot* head = g_slots.load(std::memory_order_relaxed);
        do {
            slot->next = head;
        } while (!g_slots.compare_exchange_weak(head, slot, std::memory_order_release,
                                                std::memory_order_relaxed));
    }
    t_release.armed = true;  // its destructor gives the slot back
    t_slot = slot;
    return slot;
}

void RouteReaders::releaseThisThread() {
    Slot* slot = t_slot;
    // Cleared first, because another thread may claim the slot as soon as owned is false.
    t_slot = nullptr;
    if (slot) slot->owned.store(false, std::memory_order_release);
}

void RouteReaders::waitForReaders() {
    chooseBarrier();
    if (s_systemBarrier.load(std::memory_order_relaxed)) {
        // The process registered, so the expedited barrier does not fail;
        // should it, the slower barrier over every thread of the system
        // gives the same guarantee.
        while (membarrierCall(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               membarrierCall(MEMBARRIER_CMD_GLOBAL) != 0) {
            std::this_thread::yield();
        }
    }
    const Slot* own = t_slot;
    for (Slot* slot = g_slots.load(std::memory_order_acquire); slot; slot = slot->next) {
        // A caller inside its own section would otherwise wait for itself forever.
        if (slot == own) continue;
        const uint64_t seen = slot->sequence.load(std::memory_order_seq_cst);
        // With 7 seen, both 8 (left) and 9 (entered again) end the wait, so a busy reader does not
        // hold the writer up.
        if ((seen & 1) == 0) continue;
        while (slot->sequence.load(std::memory_order_acquire) == seen) std::this_thread::yield();
    }
}

}  // namespace Media
}  // namespace ClientCore
