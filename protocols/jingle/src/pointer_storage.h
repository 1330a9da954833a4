// Handle table of safe pointers: a handle is (table id << 24) |
// (generation << 16) | index, and is valid while its table id and generation
// match the slot. Each slot can be in use by one thread; up to three others
// may wait for it. Not thread-safe: the caller serialises every call.
#pragma once

#include <cstdint>

#include "common/vn_environment/memory_allocator_interface.h"

namespace Xmpp {
namespace Jingle {

class PointerStorage {
public:
    typedef void (*WaiterCallback)(uint32_t handle, void* argument);
    static constexpr uint32_t kWaiters = 3;

    enum AcquireResult : uint32_t {
        ACQUIRE_NOT_FOUND = 0,  // invalid handle
        ACQUIRE_OK = 1,         // now in use by the caller; *object set
        ACQUIRE_WAITING = 2,    // in use; the waiter is called at release or remove
        ACQUIRE_NO_WAITER = 3,  // in use and three waiters already wait
    };

    PointerStorage() = default;
    ~PointerStorage();
    PointerStorage(const PointerStorage&) = delete;
    PointerStorage& operator=(const PointerStorage&) = delete;

    // tableId 0 draws a random non-zero one.
    bool init(MemoryAllocator* allocator, uint32_t count, uint8_t tableId = 0);

    // Takes the first free slot, marks it in use; 0 when full.
    uint32_t allocate(void* object);
    AcquireResult acquire(uint32_t handle, WaiterCallback waiter, void* argument, void** object);
    // Clears the in-use flag and wakes the first waiter.
    void release(uint32_t handle);
    // Wakes every waiter, invalidates the handle and frees the slot.
    void remove(uint32_t handle);
    bool valid(uint32_t handle) const;
    uint8_t tableId() const { return m_tableId; }

private:
    struct Waiter {
        WaiterCallback callback;
        uint32_t handle;
        void* argument;
    };
    struct Slot {
        void* object;
        uint8_t generation;
        uint16_t index;
        uint32_t nextFree;
        bool inUse;
        Waiter waiters[kWaiters];
    };
    Slot* slotOf(uint32_t handle) const;

    MemoryAllocator* m_allocator = nullptr;  // not owned; null: C++ heap
    Slot* m_slots = nullptr;
    uint32_t m_count = 0;
    uint8_t m_tableId = 0;
    uint32_t m_freeHead = kNone;
    uint32_t m_freeTail = kNone;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
};

}  // namespace Jingle
}  // namespace Xmpp
