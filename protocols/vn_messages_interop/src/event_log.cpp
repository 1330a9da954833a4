/*
 * Keeps an ordered list of strings under one mutex and wakes the waiting threads after each
 * append; the entry and count waits are predicates handed to waitFor, which looks at the whole
 * list, so an event logged before the wait began still satisfies it.
 */
#include "protocols/vn_messages_interop/event_log.h"

#include <algorithm>
#include <chrono>

namespace VnInterop {

void EventLog::add(std::string event) {
    {
        VnStdLock lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
}

std::vector<std::string> EventLog::snapshot() const {
    VnStdLock lock(m_mutex);
    return m_events;
}

bool EventLog::waitFor(const std::function<bool(const std::vector<std::string>&)>& check,
                       int timeoutMs) const {
    // The check runs with m_mutex held, so it must read only the vector it is given; calling add
    // or snapshot on the same log from it would lock the mutex twice.
    VnStdUniqueLock lock(m_mutex);
    // The wait holds m_mutex whenever it asks.
    return m_changed.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                              [&]() VN_NO_THREAD_SAFETY_ANALYSIS { return check(m_events); });
}

bool EventLog::waitForEntry(const std::string& event, int timeoutMs) const {
    return waitFor(
        [&](const std::vector<std::string>& events) {
            return std::find(events.begin(), events.end(), event) != events.end();
        },
        timeoutMs);
}

bool EventLog::waitForCount(size_t count, int timeoutMs) const {
    return waitFor([&](const std::vector<std::string>& events) { return events.size() >= count; },
                   timeoutMs);
}

void EventLog::clear() {
    VnStdLock lock(m_mutex);
    m_events.clear();
}

}  // namespace VnInterop
