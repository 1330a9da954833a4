// One dispatch thread per system. The system's plain mutex guards the whole
// system and is held while callbacks run; it admits its owner again, so
// callbacks may start, cancel or destroy timers of the same system.
#include "common/vn_timer/vn_timer.h"

#include <cstdio>
#include <new>

#include "common/vn_environment/linked_list.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"

namespace {

// With nothing scheduled the thread still wakes once a minute and looks again; start() wakes it
// earlier when needed.
const uint64_t EMPTY_SCHEDULE_WAIT_MS = 60000;
const uint64_t LONGEST_WAIT_MS = 0xFFFFFFFEu;  // below VN_INFINITE

class VnTimerSystemImplementation;

// One timer, on up to two intrusive lists at once: the system's list of timers for its whole life,
// and the schedule only while it waits to fire. Its fields are read and written with the system's
// mutex held, because the dispatch thread uses them too.
class VnTimerImplementation final : public VnTimer {
public:
    explicit VnTimerImplementation(VnTimerSystemImplementation* system) : m_system(system) {}
    ~VnTimerImplementation() = default;

    void startAt(uint64_t due_time, VnTimerCallback callback, void* argument) override;
    void startPeriodic(uint64_t interval, VnTimerCallback callback, void* argument) override;
    void start(uint64_t due_time, uint64_t period, VnTimerCallback callback,
               void* argument) override;
    void cancel() override;
    void destroy() override;
    bool getDueTime(uint64_t* due_time) override;

    VnTimerSystemImplementation* m_system;  // owns this timer
    LinkedListLink m_scheduleLink{this};    // on the schedule while scheduled
    LinkedListLink m_associatedLink{this};  // on the system's timers until destroyed
    VnTimerCallback m_callback = nullptr;
    void* m_argument = nullptr;
    uint64_t m_due = 0;
    uint64_t m_period = 0;
    uint64_t m_firedInPass = 0;  // a timer fires at most once per pass
};

// Owned by its own dispatch thread once that has started: Destroy() only asks for the end, and
// run() frees the timers, the mutex, the event and finally the system itself.
class VnTimerSystemImplementation final : public VnTimerSystem {
public:
    VnTimerSystemImplementation(MemoryAllocator* allocator, VnTimerClock clock, void* context)
        : m_allocator(allocator), m_clock(clock), m_clockContext(context) {}

    VnTimer* createTimer() override;
    void Destroy() override;
    VnTimer* findFirstDueAfter(uint64_t time) override;
    void lock(const char*, unsigned) override VN_ACQUIRE(m_mutex) { vn_os_mutex_lock(m_mutex); }
    void unlock(const char*, unsigned) override VN_RELEASE(m_mutex) { vn_os_mutex_unlock(m_mutex); }
    void wake() override { vn_event_set(m_event); }

    uint64_t now() { return m_clock ? m_clock(m_clockContext) : vn_clock_ms_since_start(); }
    // Inserts t after every timer due at or before its due time.
    void insert(VnTimerImplementation* t) VN_REQUIRES(m_mutex);
    void freeTimer(VnTimerImplementation* t) VN_REQUIRES(m_mutex);
    static void threadMain(void* argument);
    void run();

    // Set once before the thread starts; the fields below it are guarded.
    vn_os_mutex* m_mutex = nullptr;
    // The time the dispatcher last planned to wake at, or 0 before its first wait. start()
    // compares against it to decide whether to set the event.
    uint64_t m_nextWakeUp VN_GUARDED_BY(m_mutex) = 0;
    MemoryAllocator* m_allocator;  // owned by the creator; outlives the thread
    VnTimerClock m_clock;
    void* m_clockContext;
    vn_event* m_event = nullptr;
    LinkedList m_schedule VN_GUARDED_BY(m_mutex);
    LinkedList m_timers VN_GUARDED_BY(m_mutex);
    uint32_t m_numAssociated VN_GUARDED_BY(m_mutex) = 0;
    uint8_t m_stopping VN_GUARDED_BY(m_mutex) = 0;
    // Raised before each dispatch, so the first pass is 1 and a new timer, whose m_firedInPass is
    // 0, may fire in it.
    uint64_t m_pass VN_GUARDED_BY(m_mutex) = 0;
    // The timer whose callback is running; cleared when the callback cancels,
    // restarts or destroys it, so the dispatcher then leaves it alone.
    VnTimerImplementation* m_firing VN_GUARDED_BY(m_mutex) = nullptr;
};

class VN_SCOPED_CAPABILITY SystemLock {
public:
    explicit SystemLock(VnTimerSystemImplementation* s) VN_ACQUIRE(s->m_mutex)
        : m_mutex(s->m_mutex) {
        vn_os_mutex_lock(m_mutex);
    }
    ~SystemLock() VN_RELEASE() { vn_os_mutex_unlock(m_mutex); }
    SystemLock(const SystemLock&) = delete;
    SystemLock& operator=(const SystemLock&) = delete;

private:
    // A copy of the pointer, so that unlocking does not go through a timer that was freed while
    // the lock was held.
    vn_os_mutex* m_mutex;
};

// Both links of a timer are built with the timer as owner, so this serves the schedule and the
// list of timers alike.
VnTimerImplementation* timer_of(LinkedListLink* link) {
    return static_cast<VnTimerImplementation*>(link->owner);
}

void VnTimerSystemImplementation::insert(VnTimerImplementation* t) {
    // Walking past equal due times keeps timers with the same time in start order: with 1010, 1020
    // and 1030 scheduled, a new 1020 goes just before 1030.
    LinkedListLink* link = m_schedule.first;
    while (link && timer_of(link)->m_due <= t->m_due) link = link->next;
    if (link) {
        t->m_scheduleLink.addBefore(link);
    } else {
        t->m_scheduleLink.addToEnd(&m_schedule);
    }
}

void VnTimerSystemImplementation::freeTimer(VnTimerImplementation* t) {
    t->m_scheduleLink.remove();
    t->m_associatedLink.remove();
    // Tells run(), when a callback destroys its own timer, not to touch the timer after the
    // callback returns.
    if (m_firing == t) m_firing = nullptr;
    m_numAssociated--;
    // The object was built by placement new in allocator memory, so it is destructed by hand
    // before its block goes back.
    t->~VnTimerImplementation();
    m_allocator->free(t);
}

void VnTimerImplementation::start(uint64_t due_time, uint64_t period, VnTimerCallback callback,
                                  void* argument) {
    VnTimerSystemImplementation* s = m_system;
    bool wake;
    {
        SystemLock hold(s);
        // A timer already scheduled keeps its place if the new time still fits between its
        // neighbours. Between 1010 and 1030, a move from 1020 to 1025 leaves the links alone,
        // while a move to 1040 takes it out to be inserted again.
        if (m_scheduleLink.list) {
            LinkedListLink* before = m_scheduleLink.previous;
            LinkedListLink* after = m_scheduleLink.next;
            bool in_order = (!before || timer_of(before)->m_due <= due_time) &&
                            (!after || timer_of(after)->m_due >= due_time);
            if (!in_order) m_scheduleLink.remove();
        }
        // Set before insert(), which sorts by this field.
        m_due = due_time;
        if (!m_scheduleLink.list) s->insert(this);
        m_callback = callback;
        m_argument = argument;
        m_period = period;
        // A restart from the timer's own callback replaces the periodic re-arm; otherwise run()
        // would overwrite the new due time and insert a timer that is already linked.
        if (s->m_firing == this) s->m_firing = nullptr;
        // The thread needs waking only when the earliest timer is due before its planned wake-up.
        // If it sleeps until 61000, a timer for 1030 sets the event, while one for 70000 does not:
        // the thread wakes at 61000 and works out a new wait.
        wake = s->m_nextWakeUp == 0 || timer_of(s->m_schedule.first)->m_due < s->m_nextWakeUp;
    }
    if (wake) vn_event_set(s->m_event);
}

void VnTimerImplementation::startAt(uint64_t due_time, VnTimerCallback callback, void* argument) {
    start(due_time, 0, callback, argument);
}

void VnTimerImplementation::startPeriodic(uint64_t interval, VnTimerCallback callback,
                                          void* argument) {
    // The first firing comes one full interval from now. An interval of 0 gives a period of 0,
    // which makes a one-shot timer that is due at once.
    start(m_system->now() + interval, interval, callback, argument);
}

// The dispatcher holds the mutex for a whole pass, so a call from another thread waits for the
// pass to end, and once it returns the callback neither runs nor starts again until the timer is
// restarted. Cancelling a timer that is not scheduled changes nothing.
void VnTimerImplementation::cancel() {
    SystemLock hold(m_system);
    m_scheduleLink.remove();
    if (m_system->m_firing == this) m_system->m_firing = nullptr;
}

void VnTimerImplementation::destroy() {
    VnTimerSystemImplementation* s = m_system;
    SystemLock hold(s);
    s->freeTimer(this);
}

bool VnTimerImplementation::getDueTime(uint64_t* due_time) {
    SystemLock hold(m_system);
    if (!m_scheduleLink.list) return false;
    if (due_time) *due_time = m_due;
    return true;
}

VnTimer* VnTimerSystemImplementation::createTimer() {
    void* block = m_allocator->alloc(sizeof(VnTimerImplementation), "VnTimer");
    if (!block) return nullptr;
    SystemLock hold(this);
    // The block was allocated before the lock was taken, so it has to be given back here. This
    // branch is reached while the system still exists after Destroy(), for instance in a callback
    // of the same pass.
    if (m_stopping) {
        fprintf(stderr, "warning: VnTimerSystem::createTimer(%p) when destroyed\n",
                static_cast<void*>(this));
        m_allocator->free(block);
        return nullptr;
    }
    VnTimerImplementation* t = new (block) VnTimerImplementation(this);
    t->m_associatedLink.addToEnd(&m_timers);
    m_numAssociated++;
    return t;
}

void VnTimerSystemImplementation::Destroy() {
    // The event is set with the mutex held: once it is released the thread
    // may free the system, so nothing here may touch it afterwards.
    SystemLock hold(this);
    if (m_numAssociated != 0) {
        fprintf(stderr, "warning: VnTimerSystem::Destroy() with m_num_associated_timers=%u\n",
                m_numAssociated);
    }
    m_stopping = 1;
    vn_event_set(m_event);
}

// The schedule is sorted, so the first entry strictly later than time is the earliest one. The
// lock is released on return; a caller that must keep the timer from being destroyed meanwhile
// holds lock() around the call and its use.
VnTimer* VnTimerSystemImplementation::findFirstDueAfter(uint64_t time) {
    SystemLock hold(this);
    for (LinkedListLink* link = m_schedule.first; link; link = link->next) {
        if (timer_of(link)->m_due > time) return timer_of(link);
    }
    return nullptr;
}

void VnTimerSystemImplementation::threadMain(void* argument) {
    static_cast<VnTimerSystemImplementation*>(argument)->run();
}

// Each round plans a wait from the first due time, sleeps with the mutex released, then fires what
// is due with the mutex held.
void VnTimerSystemImplementation::run() {
    for (;;) {
        vn_os_mutex_lock(m_mutex);
        uint64_t now = this->now();
        uint64_t wait = EMPTY_SCHEDULE_WAIT_MS;
        if (m_schedule.first) {
            uint64_t due = timer_of(m_schedule.first)->m_due;
            // An overdue timer gives 0; the plain subtraction would wrap around to a huge wait.
            wait = due > now ? due - now : 0;
        }
        m_nextWakeUp = now + wait;
        // A longer wait is cut to what fits the 32-bit argument; the thread then wakes early,
        // finds nothing due and waits again.
        vn_event_wait_unlocking(
            m_event, static_cast<uint32_t>(wait < LONGEST_WAIT_MS ? wait : LONGEST_WAIT_MS),
            m_mutex);
        // Read before the callbacks run, so a Destroy() called from one of them ends the loop in
        // the next pass. Timers that are due still fire in the last pass.
        bool stop = m_stopping != 0;
        now = this->now();
        m_pass++;
        for (;;) {
            // The search restarts at the head after each callback, because a callback may have
            // cancelled, moved or destroyed any timer, including the next one.
            LinkedListLink* link = m_schedule.first;
            // Steps over timers that fired in this pass and are due again. A callback that
            // restarts its timer in the past thus cannot keep the pass going for ever; the timer
            // fires in the next pass, whose wait is 0.
            while (link && timer_of(link)->m_due <= now &&
                   timer_of(link)->m_firedInPass == m_pass) {
                link = link->next;
            }
            if (!link || timer_of(link)->m_due > now) break;
            VnTimerImplementation* t = timer_of(link);
            // Taken off before the callback, so a one-shot timer is already unscheduled when its
            // callback runs and can be restarted there.
            t->m_scheduleLink.remove();
            t->m_firedInPass = m_pass;
            m_firing = t;
            t->m_callback(t->m_argument);
            // Only the pointer is compared, since t may have been freed by its callback.
            if (m_firing == t) {
                m_firing = nullptr;
                if (t->m_period != 0) {
                    // Counted from the time of this pass and not from the old due time: due at
                    // 2000, fired at 2300 with period 1000, next due at 3300. Missed periods are
                    // not made up.
                    t->m_due = now + t->m_period;
                    insert(t);
                }
            }
        }
        if (stop) break;
        vn_os_mutex_unlock(m_mutex);
    }
    // Timers still associated go with the system: nobody may use them now,
    // and nobody else could free them.
    while (m_timers.first) freeTimer(timer_of(m_timers.first));
    vn_os_mutex_unlock(m_mutex);
    vn_event_destroy(m_event);
    vn_os_mutex_destroy(m_mutex);
    // Copied out because the member is gone once the destructor has run.
    MemoryAllocator* allocator = m_allocator;
    this->~VnTimerSystemImplementation();
    allocator->free(this);
}

}  // namespace

VnTimerSystem* vn_timer_system_create_with_clock(MemoryAllocator* allocator, VnTimerClock clock,
                                                 void* clock_context) {
    if (!allocator) return nullptr;
    void* block = allocator->alloc(sizeof(VnTimerSystemImplementation), "VnTimerSystem");
    if (!block) return nullptr;
    VnTimerSystemImplementation* s =
        new (block) VnTimerSystemImplementation(allocator, clock, clock_context);
    s->m_mutex = vn_os_mutex_create();
    s->m_event = vn_event_create();
    // The thread uses the mutex and the event at once, so it is started last. Whenever this
    // condition fails no thread is running, and the creator can take everything apart itself.
    if (s->m_mutex && s->m_event && vn_thread_start(VnTimerSystemImplementation::threadMain, s)) {
        return s;
    }
    if (s->m_event) vn_event_destroy(s->m_event);
    if (s->m_mutex) vn_os_mutex_destroy(s->m_mutex);
    s->~VnTimerSystemImplementation();
    allocator->free(block);
    return nullptr;
}

VnTimerSystem* vn_timer_system_create(MemoryAllocator* allocator) {
    return vn_timer_system_create_with_clock(allocator, nullptr, nullptr);
}
