// A table that turns object pointers into 32-bit handles that can be checked
// later: handle = salt << 24 | generation << 16 | slot. The salt is a random
// non-zero byte per table, so 0 is never a valid handle; releasing an entry
// bumps its generation, so old handles of a reused slot no longer resolve.
//
// Owner: the process-wide media state (the tables are never destroyed; tests
// destroy theirs). Not locked: callers hold "mediaMutex".
#pragma once

#include <cstdint>

class MemoryAllocator;

namespace ClientCore {
namespace Media {

class PointerStorage {
public:
    // entries from allocator's static allocations ("Pointer storage"), or the
    // heap when allocator is null. count 1..65535.
    PointerStorage(MemoryAllocator* allocator, uint16_t count);
    ~PointerStorage();
    PointerStorage(const PointerStorage&) = delete;
    PointerStorage& operator=(const PointerStorage&) = delete;

    // 0 when every entry is in use (or the table could not be made).
    uint32_t allocate(void* object);
    // Null for a stale, foreign or 0 handle.
    void* lookup(uint32_t handle) const;
    // False for a stale, foreign or 0 handle (nothing changes then).
    bool release(uint32_t handle);
    uint8_t salt() const { return m_salt; }

private:
    struct Entry {
        void* object;
        uint8_t generation;
        uint16_t slot;
        Entry* next;
        uint8_t inUse;
    };
    Entry* entryOf(uint32_t handle) const;

    Entry* m_entries = nullptr;
    bool m_heap = false;  // m_entries from new[]
    Entry* m_head = nullptr;
    Entry* m_tail = nullptr;
    uint8_t m_salt = 0;
    uint16_t m_count = 0;
};

}  // namespace Media
}  // namespace ClientCore
