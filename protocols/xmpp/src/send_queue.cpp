/*
 * Keeps outgoing text as a singly linked list of private copies and hands them to the sender one
 * record at a time. The queueing calls build their record before taking m_mutex, so the lock
 * covers just the list and the counters. A record obtained from take() must go to either finish(),
 * which wipes and frees it, or putBack(), which links it in again at the head; until then it stays
 * counted in m_takenByKind. checkOutgoing() carries its parser from one record to the next, so it
 * must see records in the order they were sent.
 */
#include "protocols/xmpp/src/send_queue.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "common/vn_environment/memory_allocator_interface.h"

namespace Xmpp {

// Makes two allocations, and a failure of the second gives back the first, so the caller gets a
// whole record or null. The extra byte is a terminator that length does not count.
PendingRecord* SendQueue::makeRecord(const char* text, size_t length, uint32_t group, bool flush,
                                     uint32_t kind) {
    PendingRecord* record = static_cast<PendingRecord*>(
        m_allocator ? m_allocator->alloc(sizeof(PendingRecord), "Pending message")
                    : std::malloc(sizeof(PendingRecord)));
    if (!record) return nullptr;
    char* copy =
        static_cast<char*>(m_allocator ? m_allocator->alloc(length + 1, "Pending message data")
                                       : std::malloc(length + 1));
    if (!copy) {
        if (m_allocator)
            m_allocator->free(record);
        else
            std::free(record);
        return nullptr;
    }
    // Skipped for empty text because memcpy must not be given a null pointer, even for zero bytes.
    if (length) std::memcpy(copy, text, length);
    copy[length] = 0;
    *record = PendingRecord{copy, length, group, flush, kind, nullptr};
    return record;
}

// OPENSSL_cleanse is used because a plain memset right before a free may be optimised away.
void SendQueue::freeRecord(PendingRecord* record) {
    // A record may carry credentials (SASL auth): no copy outlives its use.
    OPENSSL_cleanse(record->text, record->length);
    if (m_allocator) {
        m_allocator->free(record->text);
        m_allocator->free(record);
    } else {
        std::free(record->text);
        std::free(record);
    }
}

void SendQueue::countQueuedLocked() {
    ++m_statistics.recordsQueued;
    // take() already counts a record as sent, so with 5 queued and 3 taken the depth is 2.
    uint32_t depth = m_statistics.recordsQueued - m_statistics.recordsSent;
    if (depth > m_statistics.maximumQueueDepth) m_statistics.maximumQueueDepth = depth;
}

void SendQueue::appendLocked(PendingRecord* record) {
    record->next = nullptr;
    if (m_last)
        m_last->next = record;
    else
        m_first = record;
    m_last = record;
    countQueuedLocked();
}

void SendQueue::insertLocked(PendingRecord* record) {
    // The usual case: the group's previous piece is the tail, so it is the
    // group's last record and no walk is needed (a burst of queued messages
    // made every piece walk the whole queue).
    if (!record->group || (m_last && m_last->group == record->group)) {
        appendLocked(record);
        return;
    }
    // Finds the group's last waiting piece and links the new one behind it. With pieces of groups
    // 1 and 2 waiting in that order, another piece of 1 goes between them.
    PendingRecord* lastOfGroup = nullptr;
    for (PendingRecord* r = m_first; r; r = r->next)
        if (r->group == record->group) lastOfGroup = r;
    if (lastOfGroup) {
        record->next = lastOfGroup->next;
        lastOfGroup->next = record;
        if (m_last == lastOfGroup) m_last = record;
    } else {
        // Its group is being sent: its pieces go first.
        record->next = m_first;
        m_first = record;
        if (!m_last) m_last = record;
    }
    countQueuedLocked();
}

bool SendQueue::queueMessage(const char* text, size_t length, uint32_t kind) {
    PendingRecord* record = makeRecord(text, length, 0, true, kind);
    if (!record) return false;
    VnStdLock lock(m_mutex);
    appendLocked(record);
    return true;
}

uint32_t SendQueue::startMessage(const char* text, size_t length) {
    uint32_t group;
    {
        VnStdLock lock(m_mutex);
        group = ++m_groupCounter;
        // 0 stands for no group, so the counter skips it when it wraps.
        if (group == 0) group = ++m_groupCounter;
        ++m_statistics.groupsStarted;
    }
    PendingRecord* record = makeRecord(text, length, group, false, QUEUE_KIND_STANZA);
    if (!record) return 0;
    // The first piece goes to the tail like any other message.
    VnStdLock lock(m_mutex);
    appendLocked(record);
    return group;
}

bool SendQueue::appendMessage(uint32_t group, const char* text, size_t length) {
    // Lets a caller pass on the 0 of a failed startMessage() without queueing stray pieces.
    if (!group) return false;
    PendingRecord* record = makeRecord(text, length, group, false, QUEUE_KIND_STANZA);
    if (!record) return false;
    VnStdLock lock(m_mutex);
    insertLocked(record);
    return true;
}

// This piece carries the flush mark that releases the queue in take(), so it is needed even when
// there is no text left to send. Once a group has begun to go out, other messages wait until its
// end is queued or clear() is called.
bool SendQueue::endMessage(uint32_t group, const char* text, size_t length) {
    if (!group) return false;
    PendingRecord* record = makeRecord(text, length, group, true, QUEUE_KIND_STANZA);
    if (!record) return false;
    VnStdLock lock(m_mutex);
    ++m_statistics.groupsEnded;
    insertLocked(record);
    return true;
}

// Unlinks the list under the lock and wipes and frees it outside. The group in progress is
// forgotten too, or take() would go on waiting for a piece that was just dropped. Records already
// taken are not touched.
void SendQueue::clear() {
    PendingRecord* list;
    {
        VnStdLock lock(m_mutex);
        list = m_first;
        m_first = m_last = nullptr;
        m_groupInProgress = 0;
    }
    while (list) {
        PendingRecord* r = list;
        list = r->next;
        freeRecord(r);
    }
}

bool SendQueue::empty() {
    VnStdLock lock(m_mutex);
    return m_first == nullptr;
}

bool SendQueue::holds(uint32_t kind) {
    VnStdLock lock(m_mutex);
    // The bound protects the array; a kind of 4 or more is found only while it is still queued.
    if (kind < 4 && m_takenByKind[kind] > 0) return true;
    for (PendingRecord* r = m_first; r; r = r->next)
        if (r->kind == kind) return true;
    return false;
}

void SendQueue::statistics(NetworkStatistics* out) {
    VnStdLock lock(m_mutex);
    *out = m_statistics;
    out->groupInProgress = m_groupInProgress;
    out->headGroup = m_first ? m_first->group : 0;
}

void SendQueue::setCompressing(bool on) {
    VnStdLock lock(m_mutex);
    m_compressing = on;
}

void SendQueue::connectionStarted() {
    VnStdLock lock(m_mutex);
    m_validateInForce = m_validateSetting;
    m_checkResetPending = true;
}

void SendQueue::setValidateOutgoing(bool on) {
    VnStdLock lock(m_mutex);
    m_validateSetting = on;
    if (!on) m_checkResetPending = true;
}

PendingRecord* SendQueue::take(bool* compress) {
    VnStdLock lock(m_mutex);
    *compress = m_compressing;
    PendingRecord* r = m_first;
    if (!r) return nullptr;
    // The rest of the group being sent has not been queued yet.
    if (m_groupInProgress && r->group != m_groupInProgress) return nullptr;
    m_first = r->next;
    if (!m_first) m_last = nullptr;
    r->next = nullptr;
    ++m_statistics.recordsSent;
    if (r->kind < 4) ++m_takenByKind[r->kind];
    // From now on only the rest of its group may follow it (several records
    // are taken before they are sent together).
    if (r->group) {
        if (r->flush) {
            m_statistics.lastCompletedGroup = r->group;
            m_groupInProgress = 0;
        } else if (!m_groupInProgress) {
            m_groupInProgress = r->group;
        }
    }
    return r;
}

// Takes back both counts raised by take(). If A and B were taken, putting back B and then A
// restores their order.
void SendQueue::putBack(PendingRecord* record) {
    VnStdLock lock(m_mutex);
    record->next = m_first;
    m_first = record;
    if (!m_last) m_last = record;
    --m_statistics.recordsSent;
    if (record->kind < 4) --m_takenByKind[record->kind];
}

void SendQueue::finish(PendingRecord* record) {
    {
        VnStdLock lock(m_mutex);
        if (record->kind < 4) --m_takenByKind[record->kind];
    }
    freeRecord(record);
}

void SendQueue::wipeCheckBuffer() {
    // It may hold a SASL auth element.
    if (!m_checkBuffer.empty()) OPENSSL_cleanse(&m_checkBuffer[0], m_checkBuffer.size());
    m_checkBuffer.clear();
}

bool SendQueue::checkOutgoing(const PendingRecord* record) {
    bool inForce;
    {
        VnStdLock lock(m_mutex);
        inForce = m_validateInForce;
        // The parser and its buffer belong to the sending thread, so other threads just set the
        // flag and the reset happens here.
        if (m_checkResetPending) {
            m_checkResetPending = false;
            m_checkParser.reset();
            m_checkGroup = 0;
            wipeCheckBuffer();
        }
    }
    if (!inForce) return true;
    // A stream header begins a new XML document, which the parser could not accept as a
    // continuation of the old one.
    if (record->kind == QUEUE_KIND_STREAM_START || record->kind == QUEUE_KIND_STREAM_RESTART)
        m_checkParser.reset();
    if (record->group != m_checkGroup) {
        wipeCheckBuffer();
        m_checkGroup = record->group;
    }
    m_checkBuffer.append(record->text, record->length);
    return m_checkParser.parse(record->text, static_cast<int>(record->length), false);
}

}  // namespace Xmpp
