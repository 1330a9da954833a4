// Xmpp::IqRequestPool: the IQ requests of one stream still waiting for
// their answer, in one fixed block (the desktop uses 3000 records), found
// by id through a hash and walked in sending order for time-outs.
//
// Threads: any (senders, the receive thread matching answers, the
// housekeeping thread scanning time-outs); every operation takes the
// pool's own lock ("m_responseMutex", after the stream's handler and
// current-stanza locks and after the process-wide list of streams). The
// pool calls nobody while holding it except the sender check of match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/annotations/thread_annotations.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/src/xmpp_util.h"

class MemoryAllocator;

namespace Xmpp {

// Room for a request's id and "to", each with its terminator: longer ones
// are refused by the sender (a cut one could match another's answer).
constexpr size_t kIqRequestIdRoom = 64;
constexpr size_t kIqRequestToRoom = 322;

// One pending request (plain data: the pool is one zero-filled block),
// one cache line: what an answer reads and clears, then the id and, right
// behind its terminator, the "to" when both fit the line (the usual short
// id and address). Longer ones are kept in the record's own place in the
// pool's block of long texts, which stays untouched while none is long. So
// the records of a full pool of the desktop's size stay within a core's
// cache, and matching and taking an answer touch one line of them.
constexpr size_t kIqRequestShortText = 43;
struct alignas(64) IqRequest {
    IqResponseHandler* handler;
    uintptr_t requestValue;
    uint16_t toLength;
    uint8_t idLength;
    bool inUse;
    bool longText;                        // the texts are in the long block
    char shortText[kIqRequestShortText];  // id, NUL, "to", NUL
};
static_assert(sizeof(IqRequest) == 64, "a request record is one cache line");

// One slot of the hot table: the requests by id, open addressing with
// linear probing over a power-of-two array at most half full. A lookup
// reads the slots from the id's home to the first empty one, mostly within
// one cache line, and a record only where the full hash agrees.
struct IqRequestSlot {
    uint32_t index;  // pool index + 1, 0 = empty
    uint32_t hash;   // full hash of the record's id (the home is its low bits)
};

// What only the in-use list, the time-outs, the choice between equal ids
// and the writers of requests sent in parts read, kept apart from the
// records in one small array: unlinking an answered request touches these
// few bytes, not the neighbours' records.
struct IqRequestLinks {
    uint32_t next;          // pool index + 1, 0 = end (in-use or free list)
    uint32_t previous;      // in-use list only, pool index + 1
    uint64_t sequence;      // newer requests have larger values
    uint64_t deadline;      // 0 = not started
    uint32_t hash;          // of the id, as the hot table has it
    uint32_t writerHandle;  // 0 for a request sent whole
};

// A request taken out of the pool (matched, expired or abandoned). The
// texts are terminated strings; the bytes after the terminator are not
// cleared (one is taken per answer read).
struct IqRequestTaken {
    IqRequestTaken() {
        id[0] = 0;
        to[0] = 0;
    }
    IqResponseHandler* handler = nullptr;
    uintptr_t requestValue = 0;
    uint64_t deadline = 0;
    char id[kIqRequestIdRoom];
    char to[kIqRequestToRoom];
};

class IqRequestPool {
public:
    // size records from allocator (null = the heap); size 0 when none could
    // be had (ok() is then false).
    IqRequestPool(uint32_t size, MemoryAllocator* allocator);
    ~IqRequestPool();
    IqRequestPool(const IqRequestPool&) = delete;
    IqRequestPool& operator=(const IqRequestPool&) = delete;
    bool ok() const { return m_pool != nullptr; }
    uint32_t size() const { return m_size; }

    // Stores a request; null when the pool is full. *sequence tells this
    // use of the record from later ones.
    IqRequest* take(const char* id, size_t idLength, const char* to, size_t toLength,
                    IqResponseHandler* handler, uintptr_t value, uint64_t deadline,
                    uint64_t* sequence);
    // Forgets the record when it still holds the request of that sequence.
    void release(IqRequest* record, uint64_t sequence);
    void setWriterHandle(IqRequest* record, uint64_t sequence, uint32_t handle);
    // The piecewise request written with handle: starts its time-out, or
    // forgets it.
    void startDeadline(uint32_t handle, uint64_t deadline);
    void dropByHandle(uint32_t handle);

    // The newest request with this id. senderOk(to, toLength) says whether
    // the answer's sender fits the request's "to"; when it does the
    // request leaves the pool into *taken (its "to" left empty), when it
    // does not *taken gets the request's id and "to".
    enum class Match { None, WrongSender, Taken };
    // Starts loading the slots match will read for this id, so that the
    // caller's work before match hides the memory's latency, and gives the
    // id's hash for that match. No lock: it reads nothing.
    uint32_t prefetch(const char* id, size_t idLength) const;
    typedef bool (*SenderCheck)(void* context, const char* to, size_t toLength);
    Match match(const char* id, size_t idLength, SenderCheck senderOk, void* context,
                IqRequestTaken* taken) {
        return match(id, idLength, hashOf(id, idLength), senderOk, context, taken);
    }
    // The same with the hash prefetch gave for this id.
    Match match(const char* id, size_t idLength, uint32_t hash, SenderCheck senderOk, void* context,
                IqRequestTaken* taken);
    // The same, where only the handler and value of a taken request are
    // wanted (its id and deadline are not copied out), for an answer from
    // `from`: a request whose "to" is those very bytes fits without asking
    // senderOk (which must agree).
    Match matchQuiet(const char* id, size_t idLength, uint32_t hash, const char* from,
                     size_t fromLength, SenderCheck senderOk, void* context, IqRequestTaken* taken);
    // One request past its deadline (any started one when all is true)
    // leaves the pool into *taken; false when there is none.
    bool takeExpired(uint64_t now, bool all, IqRequestTaken* taken);
    // Any request at all, for a stream that ends.
    bool takeAny(IqRequestTaken* taken);

    uint32_t count();
    void dump(uint64_t now);

private:
    static uint32_t hashOf(const char* id, size_t length);
    // Where a record's id (and behind it its "to") is kept.
    char* textOf(const IqRequest* request) const VN_NO_THREAD_SAFETY_ANALYSIS {
        return request->longText
                   ? m_longTexts + static_cast<size_t>(request - m_pool) * kLongTextRoom
                   : const_cast<char*>(request->shortText);
    }
    static constexpr size_t kLongTextRoom = kIqRequestIdRoom + kIqRequestToRoom;
    void insertLocked(uint32_t hash, uint32_t index) VN_REQUIRES(m_mutex);
    void removeSlotLocked(uint32_t slot) VN_REQUIRES(m_mutex);
    void unlinkLocked(IqRequest* request) VN_REQUIRES(m_mutex);
    void unlinkLocked(IqRequest* request, uint32_t slot) VN_REQUIRES(m_mutex);
    void takeOutLocked(IqRequest* request, IqRequestTaken* taken) VN_REQUIRES(m_mutex);
    void dumpLocked(uint64_t now) VN_REQUIRES(m_mutex);
    Match matchLocked(const char* id, size_t idLength, uint32_t hash, const char* from,
                      size_t fromLength, SenderCheck senderOk, void* context, IqRequestTaken* taken,
                      bool details) VN_REQUIRES(m_mutex);

    MemoryAllocator* m_allocator;  // not owned
    void* m_block = nullptr;       // as allocated; m_pool is its first aligned record
    // kLongTextRoom bytes per record, for texts too long for the record.
    char* m_longTexts = nullptr;
    Detail::NamedMutex m_mutex{"m_responseMutex"};
    IqRequest* m_pool VN_PT_GUARDED_BY(m_mutex) = nullptr;
    uint32_t m_size = 0;
    uint32_t m_inUse VN_GUARDED_BY(m_mutex) = 0;  // head index + 1
    uint32_t m_free VN_GUARDED_BY(m_mutex) = 0;   // head index + 1
    uint32_t m_inUseCount VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_hashMask = 0;
    IqRequestSlot* m_slots VN_PT_GUARDED_BY(m_mutex) = nullptr;
    IqRequestLinks* m_links VN_PT_GUARDED_BY(m_mutex) = nullptr;  // one per record
    uint64_t m_sequence VN_GUARDED_BY(m_mutex) = 0;
};

}  // namespace Xmpp
