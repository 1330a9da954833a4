/*
 * Wraps a session's keying so that its destruction raises an atomic count, and uses that count to
 * tell when sessions have ended. Calls on the wrapper go to the inner keying when there is one.
 * destroyAndWait notes the count, destroys the sessions and polls for the rise; SessionGuard does
 * this for each session it still keeps.
 */
#include "client_core/media/testing/counted_keying.h"

#include "tools/test_support/wait_for.h"

namespace ClientMediaTesting {

using ClientCore::Media::RtpSessionImplementation;
using ClientCore::Media::RtpSessionKeying;
using ClientCore::Media::RtpSessionKeyingEngine;

CountedKeying::CountedKeying(std::unique_ptr<RtpSessionKeying> inner, std::atomic<int>* freed)
    : m_inner(std::move(inner)), m_freed(freed) {}

// The inner keying is destroyed before the count rises, so a waiting test cannot go on while it is
// still being torn down.
CountedKeying::~CountedKeying() {
    m_inner.reset();
    ++*m_freed;
}

void CountedKeying::dtlsReceived(bool isMedia, const uint8_t* data, size_t length) {
    if (m_inner) m_inner->dtlsReceived(isMedia, data, length);
}

void CountedKeying::transportReady() {
    if (m_inner) m_inner->transportReady();
}

void CountedKeying::writeDump(TextWriter* writer) {
    if (m_inner) m_inner->writeDump(writer);
}

RtpSessionKeyingEngine* CountedKeying::engine() {
    return m_inner ? m_inner->engine() : nullptr;
}

bool CountedKeying::securityRequired() {
    return m_inner && m_inner->securityRequired();
}

bool CountedKeying::keysIn() {
    return !m_inner || m_inner->keysIn();
}

bool destroyAndWait(const std::vector<RtpSessionImplementation*>& sessions, std::atomic<int>& freed,
                    std::chrono::milliseconds deadline) {
    // Read before the first destroy: a keying freed in between would otherwise be counted in the
    // starting value, and the wait would run to its deadline.
    const int expected = freed.load() + static_cast<int>(sessions.size());
    for (RtpSessionImplementation* session : sessions) session->destroy();
    // The count cannot rise past one per session once each keying is gone.
    return TestSupport::waitFor([&] { return freed.load() >= expected; }, deadline) &&
           freed.load() == expected;
}

SessionGuard::~SessionGuard() {
    while (!m_kept.empty()) (void)destroyAndWait(m_kept.back().session);
}

RtpSessionImplementation* SessionGuard::keep(RtpSessionImplementation* session,
                                             std::atomic<int>& freed) {
    if (session) m_kept.push_back({session, &freed});
    return session;
}

bool SessionGuard::destroyAndWait(RtpSessionImplementation* session,
                                  std::chrono::milliseconds deadline) {
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if (it->session != session) continue;
        std::atomic<int>* freed = it->freed;
        // The entry goes before the wait, so a session that times out is not destroyed twice and
        // the destructor's loop still ends.
        m_kept.erase(it);
        return ClientMediaTesting::destroyAndWait({session}, *freed, deadline);
    }
    return false;
}

}  // namespace ClientMediaTesting
