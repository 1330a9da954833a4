/*
 * Hands out 32-bit handles for object pointers from a fixed table, so that a handle can be checked
 * before its pointer is used. Free entries form a queue: allocate takes the head, release appends
 * at the tail, and lookup and release share the check in entryOf. The class takes no lock itself;
 * MediaState's accessors require mediaMutex.
 */
#include "client_core/media/pointer_storage.h"

#include <new>

#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_random/vn_random.h"

namespace ClientCore {
namespace Media {

PointerStorage::PointerStorage(MemoryAllocator* allocator, uint16_t count) {
    do {
        // A non-zero salt keeps every handle non-zero, which leaves 0 free as allocate's failure
        // value.
        m_salt = static_cast<uint8_t>(vn_random_u32());
    } while (m_salt == 0);
    if (count == 0) return;
    void* memory =
        allocator ? allocator->allocStatic(sizeof(Entry) * count, "Pointer storage") : nullptr;
    if (memory) {
        m_entries = static_cast<Entry*>(memory);
    } else {
        m_entries = new (std::nothrow) Entry[count];
        m_heap = true;
    }
    if (!m_entries) return;
    m_count = count;
    for (uint16_t i = 0; i < count; ++i) {
        m_entries[i] = Entry{nullptr, 0, i, i + 1 < count ? &m_entries[i + 1] : nullptr, 0};
    }
    m_head = &m_entries[0];
    m_tail = &m_entries[count - 1];
}

PointerStorage::~PointerStorage() {
    // Static allocations stay with their allocator for the process.
    if (m_heap) delete[] m_entries;
}

uint32_t PointerStorage::allocate(void* object) {
    Entry* entry = m_head;
    if (!entry) return 0;
    m_head = entry->next;
    if (!m_head) m_tail = nullptr;
    entry->next = nullptr;
    entry->object = object;
    entry->inUse = 1;
    // Salt 0x5A, generation 2 and slot 7 give 0x5A020007.
    return uint32_t(m_salt) << 24 | uint32_t(entry->generation) << 16 | entry->slot;
}

PointerStorage::Entry* PointerStorage::entryOf(uint32_t handle) const {
    const uint32_t slot = handle & 0xFFFFu;
    if ((handle >> 24) != m_salt || slot >= m_count) return nullptr;
    Entry* entry = &m_entries[slot];
    if (((handle >> 16) & 0xFFu) != entry->generation || !entry->inUse) return nullptr;
    return entry;
}

void* PointerStorage::lookup(uint32_t handle) const {
    Entry* entry = entryOf(handle);
    return entry ? entry->object : nullptr;
}

bool PointerStorage::release(uint32_t handle) {
    Entry* entry = entryOf(handle);
    if (!entry) return false;
    // Old handles fail through the generation; the in-use byte is cleared as
    // well, so that a forged handle of a free entry cannot put it on the free
    // list twice.
    entry->generation = static_cast<uint8_t>(entry->generation + 1);
    entry->inUse = 0;
    entry->next = nullptr;
    // Without a tail the queue is empty and the entry becomes its head as well. Appending makes a
    // freed slot wait behind the other free ones, which puts off the wrap of its 8-bit generation
    // after 256 releases.
    if (m_tail) {
        m_tail->next = entry;
    } else {
        m_head = entry;
    }
    m_tail = entry;
    return true;
}

}  // namespace Media
}  // namespace ClientCore
