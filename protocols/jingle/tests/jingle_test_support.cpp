/*
 * Stands in for the network and the client around a call stack under test. A set or get sent on
 * one memory stream to its peer is recorded, queued on the peer and handled there on the peer's
 * own thread; results and errors stop at the record. The provider turns the stack's calls into a
 * list of event texts that tests wait on from their own thread. Each class guards its queue or
 * event list with one mutex and one condition variable, and the waits made for tests give up after
 * 10 seconds.
 */
#include "protocols/jingle/tests/jingle_test_support.h"
#include "platform/annotations/annotated_mutex.h"

#include <chrono>

namespace JingleTest {

namespace {
constexpr auto kDeadline = std::chrono::seconds(10);
}

// The thread member is declared last, so the mutex, queue and flags it uses exist before run
// starts.
MemoryStream::MemoryStream(const std::string& jid) : m_jid(jid), m_thread([this] { run(); }) {}

MemoryStream::~MemoryStream() {
    {
        VnStdLock lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void MemoryStream::run() {
    while (true) {
        Request r;
        {
            VnStdUniqueLock lock(m_mutex);
            m_changed.wait(lock.native(),
                           [this]() VN_REQUIRES(m_mutex) { return m_stop || !m_queue.empty(); });
            // Checked before the queue is touched, so requests still waiting at destruction are
            // dropped.
            if (m_stop) return;
            r = m_queue.front();
            m_queue.pop_front();
            // Set in the same locked block as the pop, so waitIdle cannot take the stream for idle
            // while a request is still in hand.
            m_busy = true;
        }
        // Called without the lock, so the handler can send, and requests can be queued here, while
        // it runs.
        deliverRequest(r.from, r.to, r.id, r.type, r.payload);  // dropped when none registered
        {
            VnStdLock lock(m_mutex);
            m_busy = false;
        }
        m_changed.notify_all();
    }
}

void MemoryStream::deliver(const std::string& from, const std::string& to, const std::string& id,
                           uint32_t type, const std::string& payload) {
    {
        VnStdLock lock(m_mutex);
        m_queue.push_back({from, to, id, type, payload});
    }
    m_changed.notify_all();
}

bool MemoryStream::sendIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                              const char* id, size_t idLength, uint32_t type, const char* payload,
                              size_t payloadLength, Xmpp::IqResponseHandler* handler,
                              uintptr_t requestValue) {
    if (!FakeStream::sendIqFrom(from, fromLength, to, toLength, id, idLength, type, payload,
                                payloadLength, handler, requestValue)) {
        return false;
    }
    if (m_peer && (type == Xmpp::IQ_SET || type == Xmpp::IQ_GET) &&
        std::string(to, toLength) == m_peer->jid()) {
        // The texts are copied because the request is handled later on the peer's thread, when the
        // caller's buffers may be gone.
        m_peer->deliver(std::string(from, fromLength), std::string(to, toLength),
                        std::string(id, idLength), type, std::string(payload, payloadLength));
    }
    return true;
}

bool MemoryStream::waitIdle() {
    VnStdUniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), kDeadline,
                              [&]() VN_REQUIRES(m_mutex) { return m_queue.empty() && !m_busy; });
}

// ---- RecordingProvider ----

void RecordingProvider::add(const std::string& event) {
    {
        VnStdLock lock(m_mutex);
        m_events.push_back(event);
    }
    m_changed.notify_all();
}

bool RecordingProvider::incomingCall(uint32_t callHandle, ClientCore::Jingle::CallChanges** owner) {
    {
        // The handle is stored before the event is added, so a test woken by incomingCall reads
        // the handle of that call.
        VnStdLock lock(m_mutex);
        m_lastHandle = callHandle;
    }
    *owner = ownerToken;
    add(acceptIncoming ? "incomingCall" : "incomingCall refused");
    if (holdIncoming) {
        VnStdUniqueLock lock(m_mutex);
        m_changed.wait_for(lock.native(), kDeadline,
                           [this]() VN_REQUIRES(m_mutex) { return m_released; });
    }
    return acceptIncoming;
}

void RecordingProvider::releaseIncoming() {
    {
        VnStdLock lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

void RecordingProvider::callAccepted(ClientCore::Jingle::CallChanges*) {
    add("callAccepted");
}

void RecordingProvider::newSessionDescription(ClientCore::Jingle::CallChanges*,
                                              SessionDescription* d) {
    {
        VnStdLock lock(m_mutex);
        // The provider owns d, so the count is taken before d is freed. The event comes last, so
        // whoever waits for it finds the count in place.
        m_lastMediaCount = d ? SessionDescription::visitMedia(d, nullptr) : 0;
    }
    SessionDescription::destroy(d);
    add("newSessionDescription");
}

void RecordingProvider::callInformationChanged(ClientCore::Jingle::CallChanges*) {
    add("callInformationChanged");
}

void RecordingProvider::callEnded(ClientCore::Jingle::CallChanges*, uint32_t reason) {
    add("callEnded " + std::to_string(reason));
}

bool RecordingProvider::isPeerAllowed(const char* jid, size_t length) {
    std::string peer(jid, length);
    for (const std::string& allowed : allowedPeers) {
        if (peer == allowed) return true;
    }
    return false;
}

bool RecordingProvider::waitFor(const std::string& event, size_t times) {
    VnStdUniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), kDeadline, [&]() VN_REQUIRES(m_mutex) {
        size_t seen = 0;
        // Counts over the whole history, so an event that came before the wait satisfies it at
        // once.
        for (const std::string& e : m_events) seen += e == event;
        return seen >= times;
    });
}

std::vector<std::string> RecordingProvider::events() {
    VnStdLock lock(m_mutex);
    return m_events;
}

uint32_t RecordingProvider::lastIncomingHandle() {
    VnStdLock lock(m_mutex);
    return m_lastHandle;
}

uint32_t RecordingProvider::lastMediaCount() {
    VnStdLock lock(m_mutex);
    return m_lastMediaCount;
}

}  // namespace JingleTest
