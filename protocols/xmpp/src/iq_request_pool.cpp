#include "protocols/xmpp/src/iq_request_pool.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/vn_environment/memory_allocator_interface.h"

namespace Xmpp {

using Detail::Lock;

IqRequestPool::IqRequestPool(uint32_t size, MemoryAllocator* allocator) : m_allocator(allocator) {
    if (!size) return;
    // One block, from the stream's allocator when one is given, with room
    // to start the records on a cache line.
    size_t bytes = sizeof(IqRequest) * size + alignof(IqRequest);
    void* block =
        m_allocator ? m_allocator->alloc(bytes, "XMPP Iq request pool") : std::malloc(bytes);
    if (!block) return;
    // The long texts are written only where one is kept: the pages of a
    // block that no long text reaches are never touched.
    size_t longBytes = kLongTextRoom * size;
    void* longTexts = m_allocator ? m_allocator->alloc(longBytes, "XMPP Iq request texts")
                                  : std::malloc(longBytes);
    if (!longTexts) {
        if (m_allocator)
            m_allocator->free(block);
        else
            std::free(block);
        return;
    }
    std::memset(block, 0, bytes);
    uintptr_t first = (reinterpret_cast<uintptr_t>(block) + alignof(IqRequest) - 1) &
                      ~static_cast<uintptr_t>(alignof(IqRequest) - 1);
    Lock lock(m_mutex);
    m_block = block;
    m_longTexts = static_cast<char*>(longTexts);
    m_pool = reinterpret_cast<IqRequest*>(first);
    m_size = size;
    m_links = new IqRequestLinks[size]();
    for (uint32_t i = size; i > 0; --i) {
        m_links[i - 1].next = m_free;
        m_free = i;
    }
    // At most half full, so that a lookup's run of slots stays short and
    // always ends at an empty one.
    uint32_t slots = 16;
    while (slots < size * 2) slots <<= 1;
    m_hashMask = slots - 1;
    m_slots = new IqRequestSlot[slots]();
}

IqRequestPool::~IqRequestPool() VN_NO_THREAD_SAFETY_ANALYSIS {
    for (void* block : {m_block, static_cast<void*>(m_longTexts)}) {
        if (!block) continue;
        if (m_allocator)
            m_allocator->free(block);
        else
            std::free(block);
    }
    delete[] m_slots;
    delete[] m_links;
}

// The id eight bytes at a time, each step multiplied and folded; the home
// slot is the low bits, the rest tells most different ids in one run apart
// without comparing them. Ids are ours, so no peer chooses the slots.
uint32_t IqRequestPool::hashOf(const char* id, size_t length) {
    const uint64_t k = 0x9e3779b97f4a7c15ull;
    uint64_t h = k ^ length;
    while (length >= 8) {
        uint64_t w;
        std::memcpy(&w, id, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
        id += 8;
        length -= 8;
    }
    if (length) {
        uint64_t w = 0;
        std::memcpy(&w, id, length);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    h *= k;
    return static_cast<uint32_t>(h >> 32);
}

void IqRequestPool::insertLocked(uint32_t hash, uint32_t index) {
    uint32_t slot = hash & m_hashMask;
    while (m_slots[slot].index) slot = (slot + 1) & m_hashMask;
    m_slots[slot].index = index;
    m_slots[slot].hash = hash;
}

// Empties a slot and moves later members of its run back into the gap
// where their home allows, so that every lookup still ends at the first
// empty slot after its home.
void IqRequestPool::removeSlotLocked(uint32_t slot) {
    uint32_t hole = slot;
    for (uint32_t j = (slot + 1) & m_hashMask; m_slots[j].index; j = (j + 1) & m_hashMask) {
        uint32_t home = m_slots[j].hash & m_hashMask;
        // Movable when its home is not between the hole (excluded) and j.
        if (((j - home) & m_hashMask) >= ((j - hole) & m_hashMask)) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole].index = 0;
    m_slots[hole].hash = 0;
}

IqRequest* IqRequestPool::take(const char* id, size_t idLength, const char* to, size_t toLength,
                               IqResponseHandler* handler, uintptr_t value, uint64_t deadline,
                               uint64_t* sequence) {
    Lock lock(m_mutex);
    if (!m_free) return nullptr;
    uint32_t index = m_free - 1;
    IqRequest* r = &m_pool[index];
    IqRequestLinks& links = m_links[index];
    m_free = links.next;
    if (!to) toLength = 0;
    size_t idKept = idLength < kIqRequestIdRoom ? idLength : kIqRequestIdRoom - 1;
    size_t toKept = toLength < kIqRequestToRoom ? toLength : kIqRequestToRoom - 1;
    r->longText = idKept + toKept + 2 > kIqRequestShortText;
    char* text = textOf(r);
    size_t n = Detail::copyTruncated(text, kIqRequestIdRoom, id, idLength);
    r->idLength = static_cast<uint8_t>(n);
    r->toLength = static_cast<uint16_t>(
        Detail::copyTruncated(text + n + 1, kIqRequestToRoom, to ? to : "", toLength));
    r->handler = handler;
    r->requestValue = value;
    r->inUse = true;
    links.writerHandle = 0;
    links.deadline = deadline;
    links.sequence = ++m_sequence;
    *sequence = links.sequence;
    links.next = m_inUse;
    links.previous = 0;
    if (m_inUse) m_links[m_inUse - 1].previous = index + 1;
    m_inUse = index + 1;
    links.hash = hashOf(text, n);
    insertLocked(links.hash, index + 1);
    ++m_inUseCount;
    return r;
}

// The slot that holds an in-use record.
void IqRequestPool::unlinkLocked(IqRequest* r) {
    uint32_t index = static_cast<uint32_t>(r - m_pool) + 1;
    uint32_t slot = m_links[index - 1].hash & m_hashMask;
    for (uint32_t probes = 0; m_slots[slot].index != index && probes <= m_hashMask; ++probes)
        slot = (slot + 1) & m_hashMask;
    unlinkLocked(r, slot);
}

// Unlinks from the in-use list and the hot table (the record's slot given),
// clears the record and returns it to the free list.
void IqRequestPool::unlinkLocked(IqRequest* r, uint32_t slot) {
    uint32_t index = static_cast<uint32_t>(r - m_pool);
    IqRequestLinks& links = m_links[index];
    if (links.previous)
        m_links[links.previous - 1].next = links.next;
    else
        m_inUse = links.next;
    if (links.next) m_links[links.next - 1].previous = links.previous;
    if (m_slots[slot].index == index + 1) removeSlotLocked(slot);
    // Out of use: only the in-use mark tells (take sets every field again;
    // nothing else reads a free record but its next link).
    r->handler = nullptr;
    r->inUse = false;
    links.next = m_free;
    m_free = index + 1;
    --m_inUseCount;
}

// The id and "to" as far as they are used, with their terminators.
static void copyAddressing(const IqRequest& r, const char* text, IqRequestTaken* taken) {
    std::memcpy(taken->id, text, r.idLength + 1u);
    std::memcpy(taken->to, text + r.idLength + 1, r.toLength + 1u);
}

void IqRequestPool::takeOutLocked(IqRequest* r, IqRequestTaken* taken) {
    taken->handler = r->handler;
    taken->requestValue = r->requestValue;
    taken->deadline = m_links[r - m_pool].deadline;
    copyAddressing(*r, textOf(r), taken);
    unlinkLocked(r);
}

void IqRequestPool::release(IqRequest* record, uint64_t sequence) {
    Lock lock(m_mutex);
    if (record->inUse && m_links[record - m_pool].sequence == sequence) unlinkLocked(record);
}

void IqRequestPool::setWriterHandle(IqRequest* record, uint64_t sequence, uint32_t handle) {
    Lock lock(m_mutex);
    if (record->inUse && m_links[record - m_pool].sequence == sequence)
        m_links[record - m_pool].writerHandle = handle;
}

void IqRequestPool::startDeadline(uint32_t handle, uint64_t deadline) {
    Lock lock(m_mutex);
    for (uint32_t i = m_inUse; i; i = m_links[i - 1].next)
        if (m_links[i - 1].writerHandle == handle) {
            m_links[i - 1].deadline = deadline;
            return;
        }
}

void IqRequestPool::dropByHandle(uint32_t handle) {
    if (!handle) return;
    Lock lock(m_mutex);
    for (uint32_t i = m_inUse; i; i = m_links[i - 1].next)
        if (m_links[i - 1].writerHandle == handle) {
            unlinkLocked(&m_pool[i - 1]);
            return;
        }
}

uint32_t IqRequestPool::prefetch(const char* id,
                                 size_t idLength) const VN_NO_THREAD_SAFETY_ANALYSIS {
    uint32_t h = hashOf(id, idLength);
    if (m_slots) __builtin_prefetch(&m_slots[h & m_hashMask]);
    return h;
}

// Inlined into both matches: the quiet one is every answer's.
inline __attribute__((always_inline)) IqRequestPool::Match IqRequestPool::matchLocked(
    const char* id, size_t idLength, uint32_t h, const char* from, size_t fromLength,
    SenderCheck senderOk, void* context, IqRequestTaken* taken, bool details) {
    if (!m_pool) return Match::None;
    // The run from the id's home to the first empty slot holds every
    // request with this id; the newest of them is the one.
    uint32_t found = 0;  // pool index + 1
    uint32_t foundSlot = 0;
    for (uint32_t s = h & m_hashMask; m_slots[s].index; s = (s + 1) & m_hashMask) {
        const IqRequestSlot& slot = m_slots[s];
        if (slot.hash != h) continue;
        const IqRequest& r = m_pool[slot.index - 1];
        if (!Detail::textEquals(textOf(&r), r.idLength, id, idLength)) continue;
        if (!found || m_links[slot.index - 1].sequence > m_links[found - 1].sequence) {
            found = slot.index;
            foundSlot = s;
        }
    }
    if (!found) return Match::None;
    IqRequest* r = &m_pool[found - 1];
    const char* text = textOf(r);
    const char* to = text + r->idLength + 1;
    // Mostly the answer comes from the very address asked.
    bool sameTo = from && r->toLength && Detail::textEquals(to, r->toLength, from, fromLength);
    if (!sameTo && !senderOk(context, to, r->toLength)) {
        copyAddressing(*r, text, taken);
        return Match::WrongSender;
    }
    // An answer is read on: its request's "to" is not needed again.
    taken->handler = r->handler;
    taken->requestValue = r->requestValue;
    if (details) {
        taken->deadline = m_links[found - 1].deadline;
        Detail::copyBytes(taken->id, text, r->idLength + 1u);
    }
    unlinkLocked(r, foundSlot);
    return Match::Taken;
}

IqRequestPool::Match IqRequestPool::match(const char* id, size_t idLength, uint32_t h,
                                          SenderCheck senderOk, void* context,
                                          IqRequestTaken* taken) {
    Lock lock(m_mutex);
    return matchLocked(id, idLength, h, nullptr, 0, senderOk, context, taken, true);
}

IqRequestPool::Match IqRequestPool::matchQuiet(const char* id, size_t idLength, uint32_t h,
                                               const char* from, size_t fromLength,
                                               SenderCheck senderOk, void* context,
                                               IqRequestTaken* taken) {
    Lock lock(m_mutex);
    return matchLocked(id, idLength, h, from, fromLength, senderOk, context, taken, false);
}

bool IqRequestPool::takeExpired(uint64_t now, bool all, IqRequestTaken* taken) {
    Lock lock(m_mutex);
    for (uint32_t i = m_inUse; i; i = m_links[i - 1].next) {
        uint64_t deadline = m_links[i - 1].deadline;
        if (deadline != 0 && (now > deadline || all)) {
            takeOutLocked(&m_pool[i - 1], taken);
            return true;
        }
    }
    return false;
}

bool IqRequestPool::takeAny(IqRequestTaken* taken) {
    Lock lock(m_mutex);
    if (!m_inUse) return false;
    takeOutLocked(&m_pool[m_inUse - 1], taken);
    return true;
}

uint32_t IqRequestPool::count() {
    Lock lock(m_mutex);
    return m_inUseCount;
}

void IqRequestPool::dump(uint64_t now) {
    Lock lock(m_mutex);
    dumpLocked(now);
}

void IqRequestPool::dumpLocked(uint64_t t) {
    uint32_t inUse = 0;
    for (uint32_t i = m_inUse; i; i = m_links[i - 1].next) {
        const IqRequest& r = m_pool[i - 1];
        if (m_links[i - 1].next == i) {
            std::printf("request %p; pool start %p; IQ Request size %lu\n",
                        static_cast<const void*>(&r), static_cast<const void*>(m_pool),
                        static_cast<unsigned long>(sizeof(IqRequest)));
            std::abort();
        }
        const char* text = textOf(&r);
        std::printf("%u IQ %s to %s timeout in %" PRId64 "ms\n", i - 1, text, text + r.idLength + 1,
                    static_cast<int64_t>(m_links[i - 1].deadline - t));
        ++inUse;
    }
    uint32_t free = 0;
    for (uint32_t i = m_free; i; i = m_links[i - 1].next) ++free;
    std::printf("%u requests in use, %u free, %u total\n", inUse, free, m_size);
    if (inUse + free != m_size) std::abort();
}

}  // namespace Xmpp
