// An ordered log of events that receive-thread callbacks append to and a
// test thread waits on with a deadline (never a sleep).
// Thread-safe: add on any thread; wait and snapshot on any other.
#pragma once

#include <condition_variable>
#include <functional>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"

namespace VnInterop {

class EventLog {
public:
    void add(std::string event);
    std::vector<std::string> snapshot() const;
    // Waits until check(events) holds; false at the deadline.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& check,
                 int timeoutMs = 20000) const;
    // Waits for an entry equal to the text.
    bool waitForEntry(const std::string& event, int timeoutMs = 20000) const;
    // Waits until at least count entries are logged.
    bool waitForCount(size_t count, int timeoutMs = 20000) const;
    void clear();

private:
    mutable VnStdMutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events VN_GUARDED_BY(m_mutex);
};

}  // namespace VnInterop
