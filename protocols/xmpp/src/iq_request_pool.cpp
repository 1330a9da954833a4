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
    std::memset(block, 0, bytes);
    uintptr_t first = (reinterpret_cast<uintptr_t>(block) + alignof(IqRequest) - 1) &
                      ~static_cast<uintptr_t>(alignof(IqRequest) - 1);
    Lock lock(m_mutex);
    m_block = block;
    m_pool = reinterpret_cast<IqRequest*>(first);
    m_size = size;
    m_links = new IqRequestLinks[size]();
    for (uint32_t i = size; i > 0; --i) {
        m_links[i - 1].next = m_free;
        m_free = i;
    }
    uint32_t buckets = 16;
    while (buckets < size * 2) buckets <<= 1;
    m_hashMask = buckets - 1;
    m_hashHeads = new IqRequestBucket[buckets]();
}

IqRequestPool::~IqRequestPool() VN_NO_THREAD_SAFETY_ANALYSIS {
    if (m_block) {
        if (m_allocator)
            m_allocator->free(m_block);
        else
            std::free(m_block);
    }
    delete[] m_hashHeads;
    delete[] m_links;
}

// The id eight bytes at a time, each step multiplied and folded; the bucket
// is the low bits, the rest tells most different ids in one chain apart
// without comparing them. Ids are ours, so no peer chooses the buckets.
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

IqRequest* IqRequestPool::take(const char* id, size_t idLength, const char* to, size_t toLength,
                               IqResponseHandler* handler, uintptr_t value, uint64_t deadline,
                               uint64_t* sequence) {
    Lock lock(m_mutex);
    if (!m_free) return nullptr;
    uint32_t index = m_free - 1;
    IqRequest* r = &m_pool[index];
    IqRequestLinks& links = m_links[index];
    m_free = links.next;
    r->deadline = deadline;
    r->writerHandle = 0;
    r->idLength = static_cast<uint32_t>(Detail::copyTruncated(r->id, sizeof r->id, id, idLength));
    r->toLength = static_cast<uint32_t>(
        Detail::copyTruncated(r->to, sizeof r->to, to ? to : "", to ? toLength : 0));
    r->handler = handler;
    r->requestValue = value;
    r->sequence = ++m_sequence;
    *sequence = r->sequence;
    r->inUse = true;
    links.next = m_inUse;
    links.previous = 0;
    if (m_inUse) m_links[m_inUse - 1].previous = index + 1;
    m_inUse = index + 1;
    uint32_t h = hashOf(r->id, r->idLength);
    IqRequestBucket& bucket = m_hashHeads[h & m_hashMask];
    links.hash = h;
    links.hashNext = bucket.index;
    bucket.index = index + 1;
    bucket.hash = h;
    ++m_inUseCount;
    return r;
}

// Unlinks from the in-use list and the hash chain, zeroes the record and
// returns it to the free list.
void IqRequestPool::unlinkLocked(IqRequest* r) {
    uint32_t index = static_cast<uint32_t>(r - m_pool);
    IqRequestLinks& links = m_links[index];
    if (links.previous)
        m_links[links.previous - 1].next = links.next;
    else
        m_inUse = links.next;
    if (links.next) m_links[links.next - 1].previous = links.previous;
    IqRequestBucket& bucket = m_hashHeads[links.hash & m_hashMask];
    if (bucket.index == index + 1) {
        bucket.index = links.hashNext;
        bucket.hash = links.hashNext ? m_links[links.hashNext - 1].hash : 0;
    } else if (bucket.index) {
        for (uint32_t* link = &m_links[bucket.index - 1].hashNext; *link;
             link = &m_links[*link - 1].hashNext)
            if (*link == index + 1) {
                *link = links.hashNext;
                break;
            }
    }
    // Cleared for reuse; the texts only need their terminators.
    r->id[0] = 0;
    r->to[0] = 0;
    r->idLength = r->toLength = 0;
    r->handler = nullptr;
    r->requestValue = 0;
    r->writerHandle = 0;
    r->deadline = 0;
    links.previous = links.hashNext = links.hash = 0;
    r->sequence = 0;
    r->inUse = false;
    links.next = m_free;
    m_free = index + 1;
    --m_inUseCount;
}

// The id and "to" as far as they are used, with their terminators.
static void copyAddressing(const IqRequest& r, IqRequestTaken* taken) {
    std::memcpy(taken->id, r.id, r.idLength + 1);
    std::memcpy(taken->to, r.to, r.toLength + 1);
}

void IqRequestPool::takeOutLocked(IqRequest* r, IqRequestTaken* taken) {
    taken->handler = r->handler;
    taken->requestValue = r->requestValue;
    taken->deadline = r->deadline;
    copyAddressing(*r, taken);
    unlinkLocked(r);
}

void IqRequestPool::release(IqRequest* record, uint64_t sequence) {
    Lock lock(m_mutex);
    if (record->inUse && record->sequence == sequence) unlinkLocked(record);
}

void IqRequestPool::setWriterHandle(IqRequest* record, uint64_t sequence, uint32_t handle) {
    Lock lock(m_mutex);
    if (record->inUse && record->sequence == sequence) record->writerHandle = handle;
}

void IqRequestPool::startDeadline(uint32_t handle, uint64_t deadline) {
    Lock lock(m_mutex);
    for (uint32_t i = m_inUse; i; i = m_links[i - 1].next)
        if (m_pool[i - 1].writerHandle == handle) {
            m_pool[i - 1].deadline = deadline;
            return;
        }
}

void IqRequestPool::dropByHandle(uint32_t handle) {
    if (!handle) return;
    Lock lock(m_mutex);
    for (uint32_t i = m_inUse; i; i = m_links[i - 1].next)
        if (m_pool[i - 1].writerHandle == handle) {
            unlinkLocked(&m_pool[i - 1]);
            return;
        }
}

uint32_t IqRequestPool::prefetch(const char* id,
                                 size_t idLength) const VN_NO_THREAD_SAFETY_ANALYSIS {
    uint32_t h = hashOf(id, idLength);
    if (m_hashHeads) __builtin_prefetch(&m_hashHeads[h & m_hashMask]);
    return h;
}

IqRequestPool::Match IqRequestPool::match(const char* id, size_t idLength, uint32_t h,
                                          SenderCheck senderOk, void* context,
                                          IqRequestTaken* taken) {
    Lock lock(m_mutex);
    if (!m_pool) return Match::None;
    IqRequest* found = nullptr;
    const IqRequestBucket& bucket = m_hashHeads[h & m_hashMask];
    uint32_t hash = bucket.hash;
    // A record joins its chain at the head, so a chain runs from the newest
    // request to the oldest: the first with the id is the one.
    for (uint32_t i = bucket.index; i;) {
        IqRequest* r = &m_pool[i - 1];
        if (hash == h && Detail::textEquals(r->id, r->idLength, id, idLength)) {
            found = r;
            break;
        }
        i = m_links[i - 1].hashNext;
        hash = i ? m_links[i - 1].hash : 0;
    }
    if (!found) return Match::None;
    if (!senderOk(context, found->to, found->toLength)) {
        copyAddressing(*found, taken);
        return Match::WrongSender;
    }
    // An answer is read on: its request's "to" is not needed again.
    taken->handler = found->handler;
    taken->requestValue = found->requestValue;
    taken->deadline = found->deadline;
    Detail::copyBytes(taken->id, found->id, found->idLength + 1);
    unlinkLocked(found);
    return Match::Taken;
}

bool IqRequestPool::takeExpired(uint64_t now, bool all, IqRequestTaken* taken) {
    Lock lock(m_mutex);
    for (uint32_t i = m_inUse; i; i = m_links[i - 1].next) {
        IqRequest* r = &m_pool[i - 1];
        if (r->deadline != 0 && (now > r->deadline || all)) {
            takeOutLocked(r, taken);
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
        std::printf("%u IQ %s to %s timeout in %" PRId64 "ms\n", i - 1, r.id, r.to,
                    static_cast<int64_t>(r.deadline - t));
        ++inUse;
    }
    uint32_t free = 0;
    for (uint32_t i = m_free; i; i = m_links[i - 1].next) ++free;
    std::printf("%u requests in use, %u free, %u total\n", inUse, free, m_size);
    if (inUse + free != m_size) std::abort();
}

}  // namespace Xmpp
