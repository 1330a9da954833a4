// A periodic timer on a thread of its own, the stand-in for a multimedia
// timer: the callback runs every period (measured from the previous due
// time, so it does not drift) until stop(). stop() is synchronous: when it
// returns, no callback runs and none will. Owner: whoever made it; start and
// stop on one thread (never from inside the callback, which would wait for
// itself), the callback on the timer's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/annotations/annotated_mutex.h"

class MmPeriodicTimer {
public:
    MmPeriodicTimer() = default;
    ~MmPeriodicTimer() { stop(); }
    MmPeriodicTimer(const MmPeriodicTimer&) = delete;
    MmPeriodicTimer& operator=(const MmPeriodicTimer&) = delete;

    // Starts ticking every period_ms (1..1000); the id (never 0) names this
    // run in the callback. 0 when the timer already runs or period is out of range.
    uint32_t start(int period_ms, std::function<void(uint32_t id)> callback);
    // Stops and waits for a callback in progress; nothing when not running.
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    void run(int period_ms, uint32_t id);

    VnStdMutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping VN_GUARDED_BY(m_lock) = false;
    std::function<void(uint32_t)> m_callback;  // set before the thread starts
    std::thread m_thread;
    uint32_t m_lastId = 0;
};
