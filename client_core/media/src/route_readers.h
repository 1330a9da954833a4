// Readers of the published route index and the wait that lets a writer free
// an index it replaced. Each thread that reads has a slot of its own (made
// on its first read, reused after the thread ends; never freed). Entering a
// read section makes the slot's sequence odd, leaving makes it even again
// with a release store, so a packet costs no lock and no allocation.
//
// A writer first publishes the new index (a sequentially consistent
// exchange), then waits until every slot that was inside has left. The
// reader's odd store must not pass its load of the index. Where the system
// offers process-wide memory barriers (membarrier), the reader only keeps
// the compiler from reordering the two and the writer makes every running
// thread of the process execute a full barrier before it looks at the
// slots: either that barrier comes after the reader's store, and the writer
// sees the reader inside, or before the reader's load, and the reader sees
// the new index. Elsewhere, and under the thread sanitizer (which does not
// know that system barrier), the reader enters with an atomic exchange and
// both sides are sequentially consistent, with the same either-or.
//
// Sections nest on a thread; a writer never waits for its own thread, so a
// session called by the routing can remove its route (two threads doing
// that at once would wait for each other).
// The slots are shared by every media state of the process.
#pragma once

#include <atomic>
#include <cstdint>

namespace ClientCore {
namespace Media {

class RouteReaders {
public:
    struct Slot {
        std::atomic<uint64_t> sequence{0};  // odd: inside; written by the owner only
        uint32_t depth = 0;                 // owner thread only
        std::atomic<bool> owned{false};
        Slot* next = nullptr;  // fixed once the slot is on the list
    };

    // The calling thread's slot, made or reused on its first call.
    static Slot* slotOfThisThread() {
        Slot* slot = t_slot;
        return slot ? slot : registerThisThread();
    }
    static void enter(Slot* slot) {
        if (slot->depth++ != 0) return;
        const uint64_t inside = slot->sequence.load(std::memory_order_relaxed) + 1;
        if (s_systemBarrier.load(std::memory_order_relaxed)) {
            slot->sequence.store(inside, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            slot->sequence.exchange(inside, std::memory_order_seq_cst);
        }
    }
    static void leave(Slot* slot) {
        if (--slot->depth != 0) return;
        slot->sequence.store(slot->sequence.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
    }

    // Any thread, after publishing a new index: returns once every other
    // thread that may still see the old one has left its read section.
    static void waitForReaders();

    // At the end of a thread only: gives its slot back for reuse.
    static void releaseThisThread();

private:
    static Slot* registerThisThread();
    // Decides once per process whether the system barrier is used.
    static void chooseBarrier();

    static thread_local Slot* t_slot;
    static std::atomic<bool> s_systemBarrier;
};

// A read section for one scope.
class RouteReadSection {
public:
    RouteReadSection() : m_slot(RouteReaders::slotOfThisThread()) { RouteReaders::enter(m_slot); }
    ~RouteReadSection() { RouteReaders::leave(m_slot); }
    RouteReadSection(const RouteReadSection&) = delete;
    RouteReadSection& operator=(const RouteReadSection&) = delete;

private:
    RouteReaders::Slot* const m_slot;
};

}  // namespace Media
}  // namespace ClientCore
