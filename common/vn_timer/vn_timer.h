// Timer systems: one dispatch thread per VnTimerSystem with an ordered
// schedule of VnTimers, each calling function(argument) once at an absolute
// time or periodically. Times are milliseconds since start (vn_clock.h).
//
// Owner: the caller of vn_timer_system_create calls Destroy() once; the
// system record is then freed by its own thread, together with any timer
// still associated with it. The creator of a timer destroys it (destroy()).
// Threads: start, cancel, destroy and getDueTime may be called from any
// thread, including from inside a callback of the same system. Callbacks run
// on the system's thread holding the system's mutex: another thread's call
// waits until the pass in progress has ended, so destroying a timer never
// races with its callback. A callback must not wait for a thread that is
// itself waiting to schedule a timer on the same system.
#pragma once

#include <cstdint>

#include "common/vn_environment/memory_allocator_interface.h"

typedef void (*VnTimerCallback)(void* argument);

class VnTimerSystem;

class VnTimer {
public:
    // Once at due_time (period 0).
    virtual void startAt(uint64_t due_time, VnTimerCallback callback, void* argument) = 0;
    // At now + interval, then every interval after each firing.
    virtual void startPeriodic(uint64_t interval, VnTimerCallback callback, void* argument) = 0;
    // The general form: first at due_time, then every period (0: once).
    virtual void start(uint64_t due_time, uint64_t period, VnTimerCallback callback,
                       void* argument) = 0;
    // Removes it from the schedule; it can be started again.
    virtual void cancel() = 0;
    // Cancels and frees the timer.
    virtual void destroy() = 0;
    // True (and the due time) while scheduled.
    virtual bool getDueTime(uint64_t* due_time) = 0;

protected:
    ~VnTimer() = default;
};

class VnTimerSystem {
public:
    // A new unscheduled timer, or null (also after Destroy, with a warning).
    virtual VnTimer* createTimer() = 0;
    // Asks the thread to end after the pass in progress; warns when timers
    // are still associated (they are freed with the system).
    virtual void Destroy() = 0;
    // The first scheduled timer due later than time, or null.
    virtual VnTimer* findFirstDueAfter(uint64_t time) = 0;
    // Hold the system's mutex around a sequence of timer operations.
    virtual void lock(const char* file, unsigned line) = 0;
    virtual void unlock(const char* file, unsigned line) = 0;
    // Wakes the dispatch thread for a pass now (tests moving an injected clock).
    virtual void wake() = 0;

protected:
    ~VnTimerSystem() = default;
};

// The system and its timers are taken from allocator, which must outlive the
// system's thread. Null when memory, the mutex, the event or the thread
// cannot be had.
VnTimerSystem* vn_timer_system_create(MemoryAllocator* allocator);

// The same with an injected clock (milliseconds since start) in place of
// vn_clock_ms_since_start; clock(context) may be called from any thread.
typedef uint64_t (*VnTimerClock)(void* context);
VnTimerSystem* vn_timer_system_create_with_clock(MemoryAllocator* allocator, VnTimerClock clock,
                                                 void* clock_context);
