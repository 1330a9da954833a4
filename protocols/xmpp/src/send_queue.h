// Xmpp::SendQueue: what one XMPP transport still has to send. Messages go
// out in the order queued, except that the pieces of a message written in
// pieces (a group) are never interleaved with anything else: once its first
// piece has gone, only that group's pieces go until its last one. Keeps the
// nine send statistics and, when switched on, checks that what goes out is
// well-formed XML (the user's handler is told of a stanza that is not).
//
// Threads: queueing, clearing and the statistics from any thread; take,
// putBack, finish and the outgoing check on the transport's sending
// thread. The queue has its own lock and calls nothing of the caller's
// while holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xml/xml_parser.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "protocols/xmpp/xmpp_network.h"

class MemoryAllocator;

namespace Xmpp {

struct PendingRecord {
    char* text;
    size_t length;
    uint32_t group;  // 0 = none
    bool flush;
    uint32_t kind;
    PendingRecord* next;
};

class SendQueue {
public:
    explicit SendQueue(MemoryAllocator* allocator) : m_allocator(allocator) {
        m_statistics.createdMarker = 1;
    }
    ~SendQueue() {
        clear();
        wipeCheckBuffer();
    }
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    bool queueMessage(const char* text, size_t length, uint32_t kind);
    uint32_t startMessage(const char* text, size_t length);  // 0 when out of memory
    bool appendMessage(uint32_t group, const char* text, size_t length);
    bool endMessage(uint32_t group, const char* text, size_t length);
    void clear();
    bool empty();
    // True while a record of this kind waits to be sent or has been taken
    // and is not yet sent (a stream error the sender holds still counts).
    bool holds(uint32_t kind);
    void statistics(NetworkStatistics* out);

    // Switches compression on for every record taken from now on (off again
    // with the next clear of the connection, see connectionStarted).
    void setCompressing(bool on);
    // A new connection: the outgoing check takes the current setting.
    void connectionStarted();
    void setValidateOutgoing(bool on);

    // The next record that may go, or null; compress tells whether it goes
    // deflated. Taking a group's piece commits the queue to that group.
    PendingRecord* take(bool* compress);
    // A record that could not be sent goes back to the head (records taken
    // together go back last one first).
    void putBack(PendingRecord* record);
    // A record that was sent: frees it.
    void finish(PendingRecord* record);
    // The outgoing check of a sent record (sending thread only); false when
    // the text so far is not well-formed (the caller reports checkedText()).
    bool checkOutgoing(const PendingRecord* record);
    const char* checkedText() const { return m_checkBuffer.c_str(); }

    // Names the queue's lock in an owner's lock-order declaration
    // (VN_ACQUIRED_BEFORE(m_queue.lockCapability())); never locked through it.
    VnStdMutex& lockCapability() VN_RETURN_CAPABILITY(m_mutex) { return m_mutex; }

private:
    PendingRecord* makeRecord(const char* text, size_t length, uint32_t group, bool flush,
                              uint32_t kind);
    void freeRecord(PendingRecord* record);
    void appendLocked(PendingRecord* record) VN_REQUIRES(m_mutex);
    void insertLocked(PendingRecord* record) VN_REQUIRES(m_mutex);
    void countQueuedLocked() VN_REQUIRES(m_mutex);
    void wipeCheckBuffer();

    MemoryAllocator* m_allocator;  // not owned; null = the heap
    VnStdMutex m_mutex;
    PendingRecord* m_first VN_GUARDED_BY(m_mutex) = nullptr;
    PendingRecord* m_last VN_GUARDED_BY(m_mutex) = nullptr;
    uint32_t m_groupInProgress VN_GUARDED_BY(m_mutex) = 0;
    // Records taken and not yet finished or put back, by kind.
    uint32_t m_takenByKind[4] VN_GUARDED_BY(m_mutex) = {};
    uint32_t m_groupCounter VN_GUARDED_BY(m_mutex) = 0;
    NetworkStatistics m_statistics VN_GUARDED_BY(m_mutex){};
    bool m_compressing VN_GUARDED_BY(m_mutex) = false;
    bool m_validateSetting VN_GUARDED_BY(m_mutex) = false;
    bool m_validateInForce VN_GUARDED_BY(m_mutex) = false;
    bool m_checkResetPending VN_GUARDED_BY(m_mutex) = false;

    // Sending thread only.
    Xml::XmlParser m_checkParser;
    uint32_t m_checkGroup = 0;
    std::string m_checkBuffer;
};

}  // namespace Xmpp
