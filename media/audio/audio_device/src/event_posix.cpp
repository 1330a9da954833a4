/*
 * Gives a waitable event that resets itself, with an optional timer that fires it. Set, Reset and
 * the timer thread change one flag under a mutex and Wait consumes it, so one signal frees one
 * waiter. The timer thread sleeps in poll on two descriptors, one for time and one for stopping.
 * StartTimer ends the previous timer before it makes the next, and the thread is joined before the
 * flag it signals is destroyed.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>

#include "media/audio/audio_device/event_wrapper.h"
#include "media/audio/audio_device/trace.h"
#include "platform/annotations/annotated_mutex.h"

namespace webrtc {
inline namespace vn {
namespace {

// The state the timer thread and the waiters share.
class EventState {
public:
    // The flag stays set until a wait takes it or reset clears it, so a set with no waiter is not
    // lost. Two sets before one wait count as one.
    void set() {
        {
            VnStdLock hold(m_lock);
            m_signalled = true;
        }
        m_changed.notify_one();
    }
    void reset() {
        VnStdLock hold(m_lock);
        m_signalled = false;
    }
    // Releases one thread that is waiting now; nothing stays set.
    void pulse() {
        {
            VnStdLock hold(m_lock);
            // Without a waiter the pulse is dropped; setting the flag here would let a later wait
            // return at once.
            if (m_waiters == 0) {
                return;
            }
            m_signalled = true;
        }
        m_changed.notify_one();
    }
    EventTypeWrapper wait(unsigned long max_ms) {
        VnStdUniqueLock hold(m_lock);
        ++m_waiters;
        const auto signalled = [this]() VN_NO_THREAD_SAFETY_ANALYSIS { return m_signalled; };
        bool ok;
        if (max_ms == WEBRTC_EVENT_INFINITE) {
            m_changed.wait(hold.native(), signalled);
            ok = true;
        } else {
            // The predicate is tested once more at the deadline, so a signal that arrives just
            // then is taken and not reported as a timeout.
            ok = m_changed.wait_for(hold.native(), std::chrono::milliseconds(max_ms), signalled);
        }
        --m_waiters;
        if (!ok) {
            return kEventTimeout;
        }
        m_signalled = false;  // auto-reset
        return kEventSignaled;
    }

private:
    VnStdMutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled VN_GUARDED_BY(m_lock) = false;
    int m_waiters VN_GUARDED_BY(m_lock) = 0;
};

// One timer: a timerfd read by a thread of its own, stopped through an
// eventfd; the thread is joined before the timer goes.
class EventTimer {
public:
    EventTimer(EventState& state, bool periodic, unsigned long ms)
        : m_state(state), m_periodic(periodic) {
        m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        m_stop = eventfd(0, EFD_CLOEXEC);
        if (m_timer < 0 || m_stop < 0) {
            return;
        }
        itimerspec spec{};
        // 1500 ms becomes 1 s and 500000000 ns. Zero in both fields would disarm the timer, so
        // StartTimer turns 0 ms away.
        spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        if (periodic) {
            spec.it_interval = spec.it_value;
        }
        if (timerfd_settime(m_timer, 0, &spec, nullptr) != 0) {
            return;
        }
        m_thread = std::thread([this] { run(); });
        m_ok = true;
    }
    // The order matters: the write wakes poll, the join waits for run to leave, and only then are
    // the descriptors closed, since run still uses them. After a failed start there is no thread,
    // and just the descriptors that did open are closed.
    ~EventTimer() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_timer >= 0) {
            close(m_timer);
        }
        if (m_stop >= 0) {
            close(m_stop);
        }
    }
    EventTimer(const EventTimer&) = delete;
    EventTimer& operator=(const EventTimer&) = delete;
    bool ok() const { return m_ok; }

private:
    void run() {
        pollfd fds[2] = {{m_timer, POLLIN, 0}, {m_stop, POLLIN, 0}};
        for (;;) {
            const int n = poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Stop is looked at before the timer, so when both are ready no further signal is
            // sent.
            if (n < 0 || (fds[1].revents & POLLIN)) {
                return;
            }
            uint64_t expirations = 0;
            // The read clears the timer's readiness; without it poll would return at once again.
            // Expirations that piled up give a single pulse.
            if (read(m_timer, &expirations, sizeof expirations) != sizeof expirations) {
                continue;
            }
            // A single shot leaves the flag set for a thread that waits later; a periodic tick
            // reaches only a thread that is already waiting.
            if (!m_periodic) {
                m_state.set();
                return;
            }
            m_state.pulse();
        }
    }

    EventState& m_state;  // the event's, outlives the timer
    bool m_periodic;
    int m_timer = -1;
    int m_stop = -1;
    bool m_ok = false;
    std::thread m_thread;
};

class EventPosix final : public EventWrapper {
public:
    ~EventPosix() override { StopTimer(); }
    bool Set() override {
        m_state.set();
        return true;
    }
    bool Reset() override {
        m_state.reset();
        return true;
    }
    EventTypeWrapper Wait(unsigned long max_ms) override { return m_state.wait(max_ms); }
    bool StartTimer(bool periodic, unsigned long ms) override {
        StopTimer();
        if (ms == 0) {
            return false;
        }
        auto timer = std::make_unique<EventTimer>(m_state, periodic, ms);
        if (!timer->ok()) {
            Trace::Add(kTraceError, kTraceUtility, -1, "event timer could not start (errno %d)",
                       errno);
            return false;
        }
        VnStdLock hold(m_timerLock);
        m_timer = std::move(timer);
        return true;
    }
    // Ending a timer does not clear a signal it has already set.
    bool StopTimer() override {
        std::unique_ptr<EventTimer> old;
        {
            VnStdLock hold(m_timerLock);
            old = std::move(m_timer);
        }
        return true;  // old joins its thread outside the lock
    }

private:
    EventState m_state;
    VnStdMutex m_timerLock;
    std::unique_ptr<EventTimer> m_timer VN_GUARDED_BY(m_timerLock);
};

}  // namespace

EventWrapper* EventWrapper::Create() {
    return new EventPosix();
}

}  // namespace vn
}  // namespace webrtc

void webrtc_sleep_ms(unsigned long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
