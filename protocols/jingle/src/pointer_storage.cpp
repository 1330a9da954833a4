/*
 * Keeps a fixed array of slots whose free entries form a linked list of indexes, taken from the
 * head and returned at the tail. Every call that takes a handle resolves it through slotOf, so a
 * stale or foreign handle stops there. A successful init must come first; after that a slot goes
 * through allocate, release and acquire in turns until remove puts it back on the list. Waiter
 * callbacks run inside release and remove, on the caller's thread.
 */
#include "protocols/jingle/src/pointer_storage.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/vn_random/vn_random.h"

namespace Xmpp {
namespace Jingle {

PointerStorage::~PointerStorage() {
    if (!m_slots) return;
    if (m_allocator)
        m_allocator->free(m_slots);
    else
        ::operator delete(m_slots);
}

bool PointerStorage::init(MemoryAllocator* allocator, uint32_t count, uint8_t tableId) {
    // The index has 16 bits in the handle, hence the upper limit. A second init is refused while
    // slots exist, as it would lose the first array.
    if (count == 0 || count > 0xFFFF || m_slots) return false;
    size_t bytes = sizeof(Slot) * count;
    void* memory = allocator ? allocator->alloc(bytes, "Pointer storage")
                             : ::operator new(bytes, std::nothrow);
    if (!memory) return false;
    m_allocator = allocator;
    m_slots = static_cast<Slot*>(memory);
    // Zeroing gives each slot generation 0, no object and empty waiter entries, which are
    // recognised by their null callback.
    std::memset(m_slots, 0, bytes);
    m_count = count;
    while (tableId == 0) tableId = uint8_t(vn_random_u32() & 0xFF);
    // A non-zero table id means that handle 0 never resolves, so allocate can return 0 for
    // failure.
    m_tableId = tableId;
    for (uint32_t i = 0; i < count; ++i) {
        m_slots[i].index = uint16_t(i);
        m_slots[i].nextFree = i + 1 < count ? i + 1 : kNone;
    }
    m_freeHead = 0;
    m_freeTail = count - 1;
    return true;
}

PointerStorage::Slot* PointerStorage::slotOf(uint32_t handle) const {
    if (!m_slots || (handle >> 24) != m_tableId) return nullptr;
    uint32_t index = handle & 0xFFFF;
    if (index >= m_count) return nullptr;
    Slot* slot = &m_slots[index];
    // The cast drops the table id bits: 0x5A010000 gives table 0x5A, generation 1, index 0.
    if (slot->generation != uint8_t(handle >> 16)) return nullptr;
    return slot;
}

bool PointerStorage::valid(uint32_t handle) const {
    return slotOf(handle) != nullptr;
}

uint32_t PointerStorage::allocate(void* object) {
    if (m_freeHead == kNone) return 0;
    Slot* slot = &m_slots[m_freeHead];
    m_freeHead = slot->nextFree;
    // Taking the last free slot must empty the tail too, because remove tests the tail to see
    // whether the list is empty.
    if (m_freeHead == kNone) m_freeTail = kNone;
    slot->nextFree = kNone;
    slot->object = object;
    slot->inUse = true;
    std::memset(slot->waiters, 0, sizeof(slot->waiters));
    return uint32_t(m_tableId) << 24 | uint32_t(slot->generation) << 16 | slot->index;
}

PointerStorage::AcquireResult PointerStorage::acquire(uint32_t handle, WaiterCallback waiter,
                                                      void* argument, void** object) {
    *object = nullptr;
    Slot* slot = slotOf(handle);
    if (!slot) return ACQUIRE_NOT_FOUND;
    if (!slot->inUse) {
        slot->inUse = true;
        *object = slot->object;
        return ACQUIRE_OK;
    }
    // Entries fill from the front and release shifts them down, so the first empty one is the end
    // of the queue.
    for (Waiter& w : slot->waiters) {
        if (!w.callback) {
            w = {waiter, handle, argument};
            return ACQUIRE_WAITING;
        }
    }
    std::fputs("No more space for threads to wait on stored pointer\n", stdout);
    std::fflush(stdout);
    return ACQUIRE_NO_WAITER;
}

void PointerStorage::release(uint32_t handle) {
    Slot* slot = slotOf(handle);
    if (!slot) return;
    assert(slot->inUse);
    slot->inUse = false;
    // The woken waiter is not given the slot; it has to call acquire again. The callback comes
    // last, when the slot is already free and the queue shifted, so an acquire made from it can
    // succeed.
    Waiter first = slot->waiters[0];
    slot->waiters[0] = slot->waiters[1];
    slot->waiters[1] = slot->waiters[2];
    slot->waiters[2] = {nullptr, 0, nullptr};
    if (first.callback) first.callback(first.handle, first.argument);
}

void PointerStorage::remove(uint32_t handle) {
    Slot* slot = slotOf(handle);
    if (!slot) return;
    Waiter waiters[kWaiters];
    // The waiters are copied out because the slot is cleared and back on the free list before they
    // are called. With the generation already raised, a callback that tries its handle again gets
    // ACQUIRE_NOT_FOUND.
    std::memcpy(waiters, slot->waiters, sizeof(waiters));
    std::memset(slot->waiters, 0, sizeof(slot->waiters));
    slot->generation = uint8_t(slot->generation + 1);
    slot->inUse = false;
    slot->object = nullptr;
    slot->nextFree = kNone;
    if (m_freeTail == kNone) {
        m_freeHead = m_freeTail = slot->index;
    } else {
        // Joining at the tail lets the other free slots be used first, which delays the reuse of
        // this index.
        m_slots[m_freeTail].nextFree = slot->index;
        m_freeTail = slot->index;
    }
    for (const Waiter& w : waiters) {
        if (w.callback) w.callback(w.handle, w.argument);
    }
}

}  // namespace Jingle
}  // namespace Xmpp
