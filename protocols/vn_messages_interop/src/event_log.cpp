#include "protocols/vn_messages_interop/event_log.h"

#include <algorithm>
#include <chrono>

namespace VnInterop {

void EventLog::add(std::string event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
}

std::vector<std::string> EventLog::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool EventLog::waitFor(const std::function<bool(const std::vector<std::string>&)>& check,
                       int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return check(m_events); });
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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

}  // namespace VnInterop
