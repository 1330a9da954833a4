/*
 * Calls a callback at a fixed period from its own thread. start() stores the callback before it
 * creates the thread, run() sleeps until each due time, and stop() wakes and joins the thread
 * before it drops the callback, so it must not be called from the callback itself.
 */
#include "platform/mm/mm_timer.h"

#include <chrono>

uint32_t MmPeriodicTimer::start(int period_ms, std::function<void(uint32_t)> callback) {
    if (m_thread.joinable() || period_ms < 1 || period_ms > 1000 || !callback) return 0;
    {
        VnStdLock hold(m_lock);
        m_stopping = false;
    }
    m_callback = std::move(callback);
    // 0 means failure to callers, so an id that wraps to 0 is stepped on to 1.
    const uint32_t id = ++m_lastId ? m_lastId : ++m_lastId;
    m_thread = std::thread([this, period_ms, id] { run(period_ms, id); });
    return id;
}

void MmPeriodicTimer::stop() {
    if (!m_thread.joinable()) return;
    {
        VnStdLock hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    m_callback = nullptr;
}

void MmPeriodicTimer::run(int period_ms, uint32_t id) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(period_ms);
    Clock::time_point due = Clock::now() + period;
    for (;;) {
        {
            VnStdUniqueLock hold(m_lock);
            m_wake.wait_until(hold.native(), due,
                              [this]() VN_NO_THREAD_SAFETY_ANALYSIS { return m_stopping; });
            if (m_stopping) return;
        }
        m_callback(id);
        due += period;
        // A callback that overran skips the ticks it missed rather than racing to catch up.
        const Clock::time_point now = Clock::now();
        // Stays on the original grid: period 10, due 100 and now 137 gives 137 + 10 - 7 = 140.
        if (due < now) due = now + period - (now - due) % period;
    }
}
