/*
 * Runs a caller's function over and over on its own pthread until the function returns false or a
 * stop is asked for. Start creates the thread and waits until it has published its id, then
 * applies the priority. Two flags carry the shutdown: m_alive asks the loop to end, and m_dead
 * reports that it has. Stop waits for m_dead for a limited time before it joins. Start,
 * SetAffinity, Stop and the destructor belong to one owner thread, since m_started has no lock.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "media/audio/audio_device/event_wrapper.h"
#include "media/audio/audio_device/thread_wrapper.h"
#include "media/audio/audio_device/trace.h"
#include "platform/annotations/annotated_mutex.h"

namespace webrtc {
inline namespace vn {

// Fallback for a class that does not override it: the affinity is not changed.
bool ThreadWrapper::SetAffinity(const int*, unsigned int) {
    return false;
}

namespace {

constexpr size_t kStackBytes = 0x100000;

// Priorities 4 and 5 ask for the real-time class; without the right to it
// the thread keeps the default and one line says so.
void applyPriority(pthread_t thread, ThreadPriority priority) {
    if (priority != kHighestPriority && priority != kRealtimePriority) {
        return;
    }
    const int top = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    // Where the SCHED_FIFO maximum is 99, as on Linux, kRealtimePriority gets 99 and
    // kHighestPriority gets 98.
    param.sched_priority = priority == kRealtimePriority ? top : top - 1;
    const int rc = pthread_setschedparam(thread, SCHED_FIFO, &param);
    if (rc != 0) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            Trace::Add(kTraceStateInfo, kTraceUtility, -1,
                       "real-time thread priority refused (error %d): default priority kept", rc);
        }
    }
}

class ThreadPosix final : public ThreadWrapper {
public:
    ThreadPosix(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio, const char* name)
        : m_func(func), m_obj(obj), m_priority(prio), m_start(EventWrapper::Create()) {
        if (name) {
            // strnlen reads no more than 63 bytes, so a longer name is cut.
            m_name.assign(name, strnlen(name, 63));
            m_hasName = true;
        }
    }
    // This join has no time limit, so the destructor blocks until the current call of m_func
    // returns.
    ~ThreadPosix() override {
        SetNotAlive();
        join();
    }
    void SetNotAlive() override { m_alive.store(false); }
    bool Start(unsigned int& id) override;
    bool SetAffinity(const int* processors, unsigned int count) override;
    bool Stop() override;

private:
    static void* entry(void* self) {
        static_cast<ThreadPosix*>(self)->run();
        return nullptr;
    }
    void run();
    void join() {
        if (m_started) {
            pthread_join(m_thread, nullptr);
            m_started = false;
        }
    }

    ThreadRunFunction m_func;
    ThreadObj m_obj;  // the caller's
    ThreadPriority m_priority;
    std::unique_ptr<EventWrapper> m_start;
    std::string m_name;
    bool m_hasName = false;
    std::atomic<bool> m_alive{false};
    std::atomic<unsigned int> m_id{0};
    pthread_t m_thread{};
    bool m_started = false;  // owner's thread only: a thread to join
    VnStdMutex m_lock;
    std::condition_variable m_deadChanged;
    bool m_dead VN_GUARDED_BY(m_lock) = true;
};

bool ThreadPosix::Start(unsigned int& id) {
    // A thread that has ended by itself still counts as started until Stop joins it.
    if (!m_func || m_started) {
        return false;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    {
        VnStdLock hold(m_lock);
        m_dead = false;
    }
    // m_dead and m_alive are both set before the thread exists; set afterwards, they could
    // overwrite what run stores when it ends quickly.
    m_alive.store(true);
    const int rc = pthread_create(&m_thread, &attr, &ThreadPosix::entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        VnStdLock hold(m_lock);
        m_dead = true;
        m_alive.store(false);
        return false;
    }
    m_started = true;
    // run stores the id before it signals, so m_id is valid once this returns. The event resets
    // itself and is ready for the next Start.
    m_start->Wait(WEBRTC_EVENT_INFINITE);
    id = m_id.load();
    applyPriority(m_thread, m_priority);
    return true;
}

bool ThreadPosix::SetAffinity(const int* processors, unsigned int count) {
    if (!m_started || !processors || count == 0) {
        return false;
    }
    // Numbers outside 0 to 63 drop out of the mask. If none remain, the set is empty and the call
    // below fails.
    const uint64_t mask = webrtc_affinity_mask(processors, count);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (mask & (uint64_t{1} << cpu)) {
            CPU_SET(cpu, &set);
        }
    }
    return pthread_setaffinity_np(m_thread, sizeof set, &set) == 0;
}

bool ThreadPosix::Stop() {
    m_alive.store(false);
    if (!m_started) {
        return true;
    }
    bool ended;
    {
        VnStdUniqueLock hold(m_lock);
        ended =
            m_deadChanged.wait_for(hold.native(), std::chrono::milliseconds(kThreadStopTimeoutMs),
                                   [this]() VN_NO_THREAD_SAFETY_ANALYSIS { return m_dead; });
    }
    // After a timeout the thread is not joined and m_started stays true, so Start is refused and
    // Stop can be called again.
    if (ended) {
        join();
    }
    return ended;
}

void ThreadPosix::run() {
    m_id.store(static_cast<unsigned int>(syscall(SYS_gettid)));
    m_start->Set();
    if (m_hasName) {
        // Linux allows 15 bytes and a terminator and refuses a longer name; m_name keeps up to 63
        // bytes for the trace.
        pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
        Trace::Add(kTraceStateInfo, kTraceUtility, static_cast<int32_t>(m_id.load()),
                   "Thread with name:%s started ", m_name.c_str());
    } else {
        Trace::Add(kTraceStateInfo, kTraceUtility, static_cast<int32_t>(m_id.load()),
                   "Thread without name started");
    }
    // The flag is read only between calls, so m_func must return now and then for a stop to take
    // effect.
    while (m_alive.load()) {
        if (!m_func(m_obj)) {
            m_alive.store(false);
        }
    }
    if (m_hasName) {
        Trace::Add(kTraceStateInfo, kTraceUtility, static_cast<int32_t>(m_id.load()),
                   "Thread with name:%s stopped", m_name.c_str());
    } else {
        Trace::Add(kTraceStateInfo, kTraceUtility, static_cast<int32_t>(m_id.load()),
                   "Thread without name stopped");
    }
    {
        // The flag changes under m_lock so that a Stop between its check and its wait cannot miss
        // the notification.
        VnStdLock hold(m_lock);
        m_dead = true;
    }
    m_deadChanged.notify_all();
}

}  // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, ThreadObj obj,
                                           ThreadPriority prio, const char* thread_name) {
    return new ThreadPosix(func, obj, prio, thread_name);
}

}  // namespace vn
}  // namespace webrtc

uint64_t webrtc_affinity_mask(const int* processor_numbers, unsigned int count) {
    uint64_t mask = 0;
    for (unsigned int i = 0; processor_numbers && i < count; ++i) {
        const int cpu = processor_numbers[i];
        // A shift by 64 or more is undefined, so such numbers are skipped. Processors 0 and 2 give
        // 1 | 4 = 5, and a null list gives 0.
        if (cpu >= 0 && cpu < 64) {
            mask |= uint64_t{1} << cpu;
        }
    }
    return mask;
}
