// Run lists, the periodic scan, the worker loop, power states, the throttle,
// CPU usage and the monitor's keepalive check.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/work_queue.h"
#include "media/media_framework/src/mf_internal.h"
#include "media/records/audioframe/audioframe.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/graph/graph.h"

// Runs the framework's objects on a set of worker threads. A request puts an object on one of
// three priority lists, each a ring filled under a lock and emptied without one, and wakes a
// worker unless one is already searching. In each pass a worker scans for objects whose periodic
// calls are due, then takes entries and runs them; an object's run flag keeps it to one runner at
// a time, and requests made meanwhile are counted and queued afterwards. An object refused by a
// full list is marked for the next scan. A monitor thread measures CPU usage and reports workers
// whose loop time has grown too old.
std::atomic<bool> mf_throttle_automatic{true};
// Takes the place of the measured level while mf_throttle_automatic is false.
std::atomic<int32_t> mf_throttle_fixed_level{0};
std::atomic<float> mf_cpu_fixed_available{0};

namespace {

// Failed keepalive checks in a row after which the monitor ends the process; 0 turns that off.
std::atomic<uint32_t> sequential_failures_limit{0};

// Three uniform bits for the run-list choice.
uint32_t media_rand() {
    // Each thread has its own state, seeded from its id, so the workers draw different numbers
    // without sharing anything. A state of 0 would stay 0 through the shifts; the constant keeps
    // small ids from giving one.
    thread_local uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(vn_thread_id());
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// How far (90 kHz ticks) an object's periodic or report cadence may lag
// behind the clock and still be caught up call by call: 200 ms. A stall
// shorter than that is made up without a call skipped. An object that ran
// seldom for longer (a starved worker, a busy machine) skips the calls it
// missed: replayed one per run, seconds of them would keep it that far behind
// for good, a composer composing for output times long gone and sending
// nothing new.
constexpr uint64_t kMaxCadenceLag = 18000;

// The due time the call after `due` is for, with its interval: the next
// step of the cadence, or now when the cadence lags too far behind.
uint64_t next_due(uint64_t now, uint64_t due, uint64_t interval) {
    // How far now is past the step after due; signed, so an early call gives a negative value.
    // With due 0 and interval 900, a now of 10000 lags 9100 and gives 900, one step on, while a
    // now of 20000 lags 19100 and gives 20000.
    const int64_t lag = static_cast<int64_t>(now - due) - static_cast<int64_t>(interval);
    if (lag <= static_cast<int64_t>(kMaxCadenceLag)) return due + interval;
    vn_debugout_write("mf cadence lag skipped", static_cast<uint32_t>(lag / 90), 0, 0, 0);
    return now;
}

// Classes 0 to 3 are low, 4 to 6 medium, 7 and up high. Worker 1 serves only the high list, so the
// class also decides whether it may run the object.
int list_of(uint8_t priority_class) {
    if (priority_class >= 7) return MF_LIST_HIGH;
    if (priority_class >= 4) return MF_LIST_MEDIUM;
    return MF_LIST_LOW;
}

// Charges the time since the last call to the budget, as work or, when quiet, as waiting, and
// pauses the calling thread if the budget is used up. The check belongs to one thread, since it is
// fed with that thread's CPU time.
void sleep_check_update(mf_context* context, mf_sleep_check* check, bool quiet) {
    if (!mf_sleep_check_account(check, mf_now_ticks(context), mf_thread_cpu_ticks(context),
                                quiet)) {
        return;
    }
    // Worker 1 has a sleep time and really sleeps; the others have 0 and only let another thread
    // go first.
    if (check->sleep_ms) {
        vn_sleep(check->sleep_ms);
    } else {
        sched_yield();
    }
    // The pause itself forgives nothing.
    check->last_time = mf_now_ticks(context);
}

// Acts on the calling thread, so the worker must call it itself. Real-time priority commonly needs
// a privilege; without it the worker just goes on as it was.
void raise_priority() {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0) {
        vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_INFO,
                     "mf: real-time priority not permitted, worker 1 runs at normal priority");
    }
}

// Indexed by worker number modulo 32, so worker 33 has the same name as worker 1.
const char* const thread_names[32] = {
    "mf_thread 0",  "mf_thread 1",  "mf_thread 2",  "mf_thread 3",  "mf_thread 4",  "mf_thread 5",
    "mf_thread 6",  "mf_thread 7",  "mf_thread 8",  "mf_thread 9",  "mf_thread 10", "mf_thread 11",
    "mf_thread 12", "mf_thread 13", "mf_thread 14", "mf_thread 15", "mf_thread 16", "mf_thread 17",
    "mf_thread 18", "mf_thread 19", "mf_thread 20", "mf_thread 21", "mf_thread 22", "mf_thread 23",
    "mf_thread 24", "mf_thread 25", "mf_thread 26", "mf_thread 27", "mf_thread 28", "mf_thread 29",
    "mf_thread 30", "mf_thread 31"};

bool running(const mf_context* context) {
    return !mf_framework_down.load() && !context->stopping.load();
}

void wake_one_worker(mf_context* context) {
    // Counts wakes released but not yet taken back by a worker. It is held at the number of
    // workers: with 4 workers and 4 wakes pending, a fifth would only make someone wake for
    // nothing. A failed exchange reloads the count, and the limit is tested again.
    int32_t pending = context->pending_wakeups.load();
    while (pending < static_cast<int32_t>(context->worker_count)) {
        if (context->pending_wakeups.compare_exchange_weak(pending, pending + 1)) {
            context->wakeups_issued.fetch_add(1, std::memory_order_relaxed);
            vn_semaphore_release(context->wake_semaphore);
            break;
        }
    }
}

// Entries added to the lists since the worker last took from them (some may
// have been taken by other workers since).
bool entries_unseen(mf_context* context, const mf_worker* worker) {
    for (int l = 0; l < 3; ++l) {
        uint32_t write = context->run_lists[l].write_position.load();
        // The signed difference stays right when the positions wrap: write 2 against cursor
        // 0xFFFFFFFE gives 4 entries to see.
        if (static_cast<int32_t>(write - worker->cursors[l]) > 0) return true;
    }
    return false;
}

// Waits up to kLingerNs for entries the worker has not seen; true when
// some came.
bool linger_for_entries(mf_context* context, const mf_worker* worker) {
    const uint64_t kLingerNs = 20000;
    // 20 microseconds in clock ticks; a 10 MHz clock gives 200.
    uint64_t limit = context->clock.frequency * kLingerNs / 1000000000u;
    uint64_t start = mf_now_ticks(context);
    for (;;) {
        // The lists are looked at 64 times for each reading of the clock.
        for (int spin = 0; spin < 64; ++spin) {
            if (entries_unseen(context, worker)) return true;
#if defined(__x86_64__) || defined(__i386__)
            // Tells the processor that this is a spin loop.
            __builtin_ia32_pause();
#endif
        }
        if (mf_now_ticks(context) - start >= limit || !running(context)) return false;
    }
}

// A searching worker is about to run an object: if it was the last one
// searching and entries wait, another worker is woken for them.
void stop_searching(mf_context* context, const mf_worker* worker) {
    // Leaving the count must come before the look. A poster adds its entry before it reads the
    // count, so either it sees no searcher and wakes a worker itself, or its entry is seen here.
    if (context->searching_workers.fetch_sub(1) == 1 && entries_unseen(context, worker)) {
        wake_one_worker(context);
    }
}

}  // namespace

void mf_set_sequential_keepalive_failures_before_exit(int count) {
    vn_stdout_printf("mf: setting sequential_keepalive_failures_before_exit to %d\n", count);
    // Zero or a negative count turns the exit off.
    sequential_failures_limit.store(count > 0 ? static_cast<uint32_t>(count) : 0);
}
uint32_t mf_get_sequential_keepalive_failures_before_exit() {
    return sequential_failures_limit.load();
}

// --- run lists -------------------------------------------------------------------

void mf_object_schedule(mf_context* context, mf_object* object, int reason) {
    mf_run_list* list = &context->run_lists[list_of(object->priority_class.load())];
    // An object needs one waiting entry however many requests come before a
    // worker takes it: the run takes every message and block queued by then
    // and makes the periodic and report calls due by then. An entry per
    // request filled the lists of a busy instance with thousands of the same
    // few objects (a due composer scheduled again at every 4-ms scan), each
    // new request waited behind all of them, and an object woken only now
    // and then (an encoder after each picture) found the list full and got
    // a run every few tens of seconds. A deferred retry brings the entry a
    // full list refused, and a barrier's release wakes an object that waits
    // outside the lists: those always add theirs.
    if (reason != MF_REASON_DEFERRED && reason != MF_REASON_BARRIER) {
        // mf_object_run_entry clears this mark before it reads any queue, so a request that
        // returns here is met by a run still to come. After a full list the mark stays set, and
        // the deferred retry brings the entry for the requests that returned here meanwhile.
        if (object->queued_for_data.exchange(true)) return;
    }
    {
        // Keeps posters apart; workers taking entries do not lock and rely on the sequence
        // numbers.
        VnStdLock hold(list->lock);
        context->schedule_counts[reason].fetch_add(1, std::memory_order_relaxed);
        uint32_t position = list->write_position.load();
        // The mask works only while the list length is a power of two.
        mf_run_entry* entry = &list->entries[position & (MF_RUN_LIST_LENGTH - 1)];
        // The sequence tells the state of a slot for a position p: p means free, p + 2048 means
        // waiting to be taken, and p + 4096 means taken, which is also "free" for the slot's next
        // use.
        uint32_t sequence = entry->sequence.load();
        if (sequence != position) {
            // The entry of 4096 positions ago is still waiting: the list is full.
            list->add_failures.fetch_add(1);
            // The entry is not lost: the next periodic scan tries again.
            mf_object_defer(context, object);
            return;
        }
        // These stores can come in any order, because no worker looks at the slot until the write
        // position has moved past it.
        entry->sequence.store(position + 2048);
        entry->object.store(object, std::memory_order_relaxed);
        // Kept beside the object so that the run can tell whether the slot was given to another
        // object while the entry waited.
        entry->handle.store(object->handle.load(), std::memory_order_relaxed);
        object->times_queued.fetch_add(1, std::memory_order_relaxed);
        // Publishes the entry. The lock keeps other posters out, so the position cannot have moved
        // since it was read.
        uint32_t previous = list->write_position.fetch_add(1);
        MF_ASSERT(previous == position);
    }
    // The entry is in the list before these looks (both sequentially
    // consistent), so a worker that stops running the object or stops
    // searching after them sees it when it looks again.
    if (object->run_flag.load() == MF_OBJECT_RUNNING && object->runner_searches.load()) return;
    if (context->searching_workers.load() > 0) return;
    wake_one_worker(context);
}

void mf_object_wake(mf_context* context, mf_object* object) {
    mf_object_schedule(context, object, MF_REASON_NOTIFY);
}

void mf_object_defer(mf_context* context, mf_object* object) {
    // The request is counted before the bit is set, so a scan that sees this bit also finds the
    // request.
    object->deferred_run_requests.fetch_add(1);
    // One bit per slot, 32 to a word: slot 70 is bit 6 of word 2.
    context->deferred_mask[object->slot_index >> 5].fetch_or(1u << (object->slot_index & 31));
}

// Takes the next waiting entry after the caller's cursor, or returns false when the cursor has
// reached the end. Each worker walks the list with its own cursor, and the exchange on the
// sequence decides which of them gets an entry.
bool mf_run_list_pop(mf_run_list* list, uint32_t* cursor, mf_object** object,
                     mf_object_handle_t* handle) {
    for (;;) {
        uint32_t write = list->write_position.load();
        if (static_cast<int32_t>(write - *cursor) <= 0) return false;
        // Anything more than one list length back has been overwritten, and a poster overwrites
        // only taken entries, so nothing is missed. With 4096 entries, write 10000 and cursor
        // 1000, the cursor jumps to 5904.
        if (write - *cursor > MF_RUN_LIST_LENGTH) *cursor = write - MF_RUN_LIST_LENGTH;
        uint32_t position = *cursor;
        mf_run_entry* entry = &list->entries[position & (MF_RUN_LIST_LENGTH - 1)];
        uint32_t sequence = entry->sequence.load();
        // Moves on whether or not the entry is won, so an entry lost to another worker is not
        // looked at twice.
        ++*cursor;
        if (sequence != position + 2048) continue;  // taken by another worker
        // Read before the exchange, since a poster may refill the slot once it is marked taken. If
        // another worker wins, the exchange fails and these values are dropped.
        mf_object* taken = entry->object.load(std::memory_order_relaxed);
        mf_object_handle_t taken_handle = entry->handle.load(std::memory_order_relaxed);
        if (entry->sequence.compare_exchange_strong(sequence, position + 4096)) {
            *object = taken;
            *handle = taken_handle;
            return true;
        }
    }
}

// --- the periodic scan -------------------------------------------------------------

namespace {

// The media pools keep the superblocks a burst of pictures, frames or packets
// took until a trim gives back those that stayed free: without it a long
// call's heap rises in steps to the highest burst it has met.
void trim_media_pools(mf_context* context) {
    rtp_context_periodic(context->rtp);
    rtp_context_periodic(rtp_get_default_context());
    videosurface_periodic();
    layout_periodic();
    graph_add_point("num layout info", nullptr, static_cast<float>(layout_info_live_count()), 3,
                    300);
    audioframe_context_trim(audioframe_default_context());
}

}  // namespace

void mf_periodic_scan(mf_context* context, bool worker1) {
    // The workers all call this at the start of a pass; the tests below let the real work happen
    // about once in 4 ms, whichever worker comes first.
    uint64_t entry_time = mf_now_ticks(context);
    uint64_t frequency = context->clock.frequency;
    // frequency / 250 is 4 ms. This cheap test comes before the guard, so that most calls touch
    // nothing shared for writing.
    if (entry_time - context->last_scan_time.load() <= frequency / 250) return;
    // A guard that does not block: the caller that raises it from 0 does the work, and others skip
    // it and go on to run objects.
    if (context->scan_guard.fetch_add(1) == 0) {
        vn_debugout_write("mf periodic", 0, 0, 0, 0);
        // Tested again, because another worker may have finished a scan between the first test and
        // the guard.
        if (entry_time - context->last_scan_time.load() > frequency / 250) {
            for (int word = 0; word < static_cast<int>(MF_MAX_OBJECTS / 32); ++word) {
                uint32_t bits = context->deferred_mask[word].load();
                for (int bit = 31; bit >= 0 && bits; --bit) {
                    if (!(bits & (1u << bit))) continue;
                    bits &= ~(1u << bit);
                    // Cleared before the count is read. A request deferred from here on sets the
                    // bit again and is met by this scan or the next; clearing afterwards could
                    // wipe out its bit.
                    context->deferred_mask[word].fetch_and(~(1u << bit));
                    mf_object* object = &context->slots[word * 32 + bit];
                    if (object->status.load() != MF_OBJECT_FREE &&
                        object->deferred_run_requests.load() > 0) {
                        // Takes one request. If there was none left, the subtraction is undone
                        // below. Should the list still be full, mf_object_schedule defers the
                        // object again.
                        if (object->deferred_run_requests.fetch_sub(1) > 0) {
                            mf_object_schedule(context, object, MF_REASON_DEFERRED);
                        } else {
                            object->deferred_run_requests.fetch_add(1);
                        }
                        // One retry per object and scan: with more requests left, the bit is set
                        // again for the next scan.
                        if (object->deferred_run_requests.load() > 0) {
                            context->deferred_mask[word].fetch_or(1u << bit);
                        }
                    }
                }
            }
            uint64_t now90 = mf_ticks_to_90k(context, entry_time);
            for (int word = 0; word < static_cast<int>(MF_MAX_OBJECTS / 32); ++word) {
                uint32_t bits = context->periodic_mask[word].load();
                for (int bit = 31; bit >= 0 && bits; --bit) {
                    if (!(bits & (1u << bit))) continue;
                    bits &= ~(1u << bit);
                    mf_object* object = &context->slots[word * 32 + bit];
                    if (object->status.load() == MF_OBJECT_FREE) continue;
                    if (!object->call_table.load()->periodic) continue;
                    // Despite its name, the field holds the step last called for; the next call is
                    // due one run interval later. The difference is signed, so a time still ahead
                    // does not look like a huge delay.
                    int64_t behind = static_cast<int64_t>(now90 - object->next_periodic_due.load());
                    if (behind >= static_cast<int64_t>(object->run_interval.load())) {
                        // Only queues the object. The periodic call is made by
                        // mf_object_periodic_tasks, on the worker that takes the entry.
                        mf_object_schedule(context, object, MF_REASON_PERIODIC);
                    }
                }
            }
            context->last_scan_time.store(entry_time);
        }
        // Once a second, and not on worker 1, which is kept free for the high list.
        if (!worker1 && entry_time - context->last_housekeeping_time.load() >= frequency) {
            trim_media_pools(context);
            uint64_t now90 = mf_ticks_to_90k(context, entry_time);
            uint32_t in_use = 0;
            for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i) {
                mf_object* object = &context->slots[i];
                if (object->status.load() == MF_OBJECT_FREE) continue;
                ++in_use;
                if (!object->call_table.load()->report) continue;
                int64_t since = static_cast<int64_t>(now90 - object->last_report_time.load());
                // Same rule as for the periodic call, with the report's own time and period, but
                // looked at only once a second.
                if (since >= static_cast<int64_t>(object->report_period.load())) {
                    mf_object_schedule(context, object, MF_REASON_PERIODIC);
                }
            }
            context->objects_in_use.store(in_use);
            context->last_housekeeping_time.store(entry_time);
        }
    }
    // Each caller that raised the guard lowers it, including those that found it taken and did
    // nothing.
    context->scan_guard.fetch_sub(1);
}

// --- running objects ----------------------------------------------------------------

void mf_object_run(mf_context* context, mf_object* object) {
    // A discarded object is not run any more, though its messages and periodic tasks are still
    // handled by the caller.
    if (object->discarding) {
        vn_debugout_write("discard", 0, 0, 0, 0);
        return;
    }
    const mf_object_call_table* table = object->call_table.load();
    if (!table->run) return;
    vn_debugout_write("mf process run", 0, 0, 0, 0);
    object->last_run_time.store(mf_now_90k(context));
    uint64_t start = mf_now_ticks(context);
    table->run(context, object);
    // In clock ticks; mf_object_periodic_tasks turns the sum into the utilisation it reports.
    object->busy_time.fetch_add(mf_now_ticks(context) - start);
    if (table->flags & MF_FLAG_NOTIFY_AFTER_RUN) mf_notify_wake(context, object);
}

void mf_object_periodic_tasks(mf_context* context, mf_object* object) {
    const mf_object_call_table* table = object->call_table.load();
    uint64_t now = mf_now_90k(context);
    if (table->periodic) {
        uint64_t due = object->next_periodic_due.load();
        uint64_t interval = object->run_interval.load();
        // Tested here as well as in the scan, because the entry may have come from a message or
        // another request before the call was due.
        if (static_cast<int64_t>(now - due) >= static_cast<int64_t>(interval)) {
            vn_debugout_write("run interval periodic", 0, 0, 0, 0);
            due = next_due(now, due, interval);
            // One step per run: an object that is a few steps late makes one call now, and the
            // next scan queues it again for the rest.
            object->next_periodic_due.store(due);
            uint64_t start = mf_now_ticks(context);
            // The call gets the time it was due, not the current time, and returns the interval to
            // its next call in 90 kHz ticks.
            uint64_t next = table->periodic(context, object, due);
            // An interval must stay under two seconds, 180000 ticks.
            MF_ASSERT(next < 2 * 90000);
            object->run_interval.store(next);
            object->busy_time.fetch_add(mf_now_ticks(context) - start);
            vn_debugout_write("run interval periodic ok", 0, 0, 0, 0);
            mf_notify_wake(context, object);
        }
    }
    if (table->report) {
        uint64_t last = object->last_report_time.load();
        uint64_t period = object->report_period.load();
        if (static_cast<int64_t>(now - last) >= static_cast<int64_t>(period)) {
            vn_debugout_write("call table periodic", 0, 0, 0, 0);
            // Late reports are caught up or skipped by the same rule as periodic calls, and the
            // report likewise returns the period to its next call.
            last = next_due(now, last, period);
            object->last_report_time.store(last);
            object->report_period.store(table->report(context, object, last));
            vn_debugout_write("call table periodic ok", 0, 0, 0, 0);
        }
    }
    uint64_t ticks = mf_now_ticks(context);
    uint64_t elapsed = ticks - object->profile_window_start;
    // The window is at least 5 seconds; it ends with the first run after that, so it is longer for
    // an object that seldom runs.
    if (elapsed >= 5 * context->clock.frequency) {
        vn_debugout_write("send profile", 0, 0, 0, 0);
        uint64_t busy = object->busy_time.exchange(0);
        // In hundredths of a percent: 1.25 s busy in a 5 s window gives 2500, printed as 25.00.
        uint32_t utilisation = static_cast<uint32_t>(busy * 10000 / elapsed);
        char text[64];
        vn_snprintf(text, sizeof text, "Profile\nUtilization %u.%02u\n", utilisation / 100,
                    utilisation % 100);
        mf_status(context, object->handle.load(), MF_STATUS_STATUS, text);
        object->profile_window_start = ticks;
        vn_debugout_write("profile ok", 0, 0, 0, 0);
    }
}

void mf_object_run_entry(mf_context* context, mf_worker* worker, mf_object* object,
                         mf_object_handle_t handle, uint32_t* messages, uint32_t* runs) {
    // Cleared before anything else, so that a request made from here on gets an entry of its own.
    // Cleared after the queues were read, a message arriving in between could wait with no run to
    // come.
    object->queued_for_data.store(false);
    // Counted before the run flag is tried. If another worker holds the flag, this count is what
    // makes that worker queue the object again.
    object->pending_run_requests.fetch_add(1);
    uint32_t idle = MF_OBJECT_IDLE;
    // Another worker is running the object; the request counted above is left for it.
    if (!object->run_flag.compare_exchange_strong(idle, MF_OBJECT_RUNNING)) return;
    // Lets a poster skip waking a worker, since a runner that searches looks at the lists again
    // after the run.
    object->runner_searches.store(worker && worker->searches);
    // Take back one request, unless the runner that just ended took ours
    // for a request to run again (and queued a run for it): the count must
    // not go below zero, or the next request made during a run is lost. A
    // request taken here is met by this run, which reads the queues after.
    int32_t requests = object->pending_run_requests.load();
    while (requests > 0 &&
           !object->pending_run_requests.compare_exchange_weak(requests, requests - 1)) {
    }
    uint32_t status = object->status.load();
    // The slot was emptied while the entry waited, so there is nothing to run.
    if (status == MF_OBJECT_FREE) {
        object->free_skips.fetch_add(1, std::memory_order_relaxed);
    } else if (object->handle.load() != handle) {
        object->stale_skips.fetch_add(1, std::memory_order_relaxed);
        // The slot's new object may have been refused an entry while this
        // one waited: it is queued once more when the run flag returns.
        object->pending_run_requests.fetch_add(1);
    } else {
        int level = static_cast<int>(context->throttle.level.load());
        if (!mf_throttle_automatic.load()) level = mf_throttle_fixed_level.load();
        // The object's priority shifts the common level, and its own limits then bound it: level 3
        // with priority 2 and a maximum of 4 gives 4. The minimum is applied last and wins over
        // the maximum; below 0 becomes 0 before the cast.
        level += object->priority;
        if (level > object->max_throttle_level) level = object->max_throttle_level;
        if (level < object->min_throttle_level) level = object->min_throttle_level;
        object->effective_throttle_level.store(static_cast<uint8_t>(level < 0 ? 0 : level));
        if (worker) {
            // Published so that the monitor can name the object if this worker gets stuck in it.
            worker->current_handle.store(handle);
            worker->current_type.store(object->call_table.load()->object_type);
        }
        object->runs.fetch_add(1, std::memory_order_relaxed);
        // An object being created or destroyed takes no data, but its messages are still handled
        // below.
        if (status != MF_OBJECT_CREATING && status != MF_OBJECT_DESTROYING) {
            if (worker) worker->activity.store("process data");
            mf_object_process_data(context, object);
        }
        if (worker) worker->activity.store("process messages");
        vn_debugout_write("mf message check", 0, 0, 0, 0);
        // The move of the read position gives the number of messages handled; unsigned, so it
        // stays right when the position wraps.
        uint32_t before = object->message_queue.read_position.load();
        bool may_run = mf_object_process_messages(context, object);
        *messages += object->message_queue.read_position.load() - before;
        // The message step decides whether the object may go on to its periodic tasks and its run.
        if (may_run) {
            if (worker) worker->activity.store("periodic tasks");
            mf_object_periodic_tasks(context, object);
            if (worker) worker->activity.store("process run");
            mf_object_run(context, object);
            ++*runs;
        }
        if (worker) {
            // Cleared, or a later report would blame an object this worker has finished with.
            worker->current_handle.store(0);
            worker->current_type.store(nullptr);
            worker->activity.store("run objects");
        }
    }
    // Cleared before the run flag, so that the next runner starts with it
    // clear: a poster that sees it set sees this run's or a later runner's.
    object->runner_searches.store(false);
    uint32_t running = MF_OBJECT_RUNNING;
    // Must succeed, since only the runner that set the flag to running gives it back.
    bool returned = object->run_flag.compare_exchange_strong(running, MF_OBJECT_IDLE);
    MF_ASSERT(returned);
    // Read after the flag is returned. A worker refused the flag had already counted its request,
    // so that request is seen here; one that comes later can take the flag itself.
    int32_t pending = object->pending_run_requests.load();
    while (pending > 0) {
        if (object->pending_run_requests.compare_exchange_weak(pending, pending - 1)) {
            // One request is turned into one entry at a time. With 3 left over, this run queues
            // the object once and leaves 2, which the following runs work off in the same way.
            mf_object_schedule(context, object, MF_REASON_RUN_REQUESTS);
            break;
        }
    }
}

namespace {

// taken counts entries removed from the lists, including those whose object was gone.
// ended_by_time means that the pass stopped at its time limit and entries may remain.
struct pass_outcome {
    uint32_t taken;
    bool ended_by_time;
};

// One round of work: throttle, periodic scan, objects from the lists, then pacing and queued work.
// An index beyond the workers gets a null worker, so the pass can be made from a thread that has
// no record of its own. A null check means no pauses.
pass_outcome worker_pass(mf_context* context, uint32_t index, mf_sleep_check* check) {
    mf_worker* worker = index < context->worker_count ? &context->workers[index] : nullptr;
    bool worker1 = index == 1;
    // Only index 0 evaluates the throttle.
    mf_throttle_update(&context->throttle, index == 0, mf_now_us(context));
    if (worker) {
        mf_keepalive_touch(context, worker);
        worker->activity.store("periodic things");
    }
    mf_periodic_scan(context, worker1);
    uint32_t limits[3];
    // The pass aims at the ends of the lists as they are now. Without this, objects that keep
    // queueing each other would hold it until its time limit.
    for (int l = 0; l < 3; ++l) limits[l] = context->run_lists[l].write_position.load();
    uint32_t local_cursors[3] = {0, 0, 0};
    uint32_t* cursors = worker ? worker->cursors : local_cursors;
    if (!worker) {
        // A caller without stored cursors starts one full list back, where the oldest entry that
        // can still wait is; entries already taken are passed over.
        for (int l = 0; l < 3; ++l) cursors[l] = limits[l] - MF_RUN_LIST_LENGTH;
    }
    if (worker) worker->activity.store("run objects");
    uint64_t start = mf_now_ticks(context);
    uint32_t messages = 0;
    uint32_t runs = 0;
    pass_outcome outcome{0, false};
    for (;;) {
        bool left = false;
        // Worker 1 looks at the high list alone; counting the others would keep it looping over
        // entries it does not take.
        for (int l = 0; l < (worker1 ? 1 : 3); ++l) {
            if (static_cast<int32_t>(limits[l] - cursors[l]) > 0) left = true;
        }
        if (!left) break;
        uint32_t r = media_rand() & 7;
        // Of eight equal draws, one starts with the medium list, one with the low list and six
        // with the high list, so that lower lists still get a turn when the high one is full.
        uint32_t j = r <= 2 ? r : 0;
        mf_object* object = nullptr;
        mf_object_handle_t handle = 0;
        for (uint32_t attempt = 0; attempt < 3 && !object; ++attempt) {
            // Start 0 tries high, medium, low; start 1 medium, low, high; start 2 low and then
            // high twice, as a pick above 2 means high. Worker 1 tries the high list each time.
            uint32_t pick = j + attempt;
            int l = worker1 ? MF_LIST_HIGH
                            : (pick == 1   ? MF_LIST_MEDIUM
                               : pick == 2 ? MF_LIST_LOW
                                           : MF_LIST_HIGH);
            if (!mf_run_list_pop(&context->run_lists[l], &cursors[l], &object, &handle)) {
                object = nullptr;
            }
        }
        // Other workers took the entries first. The cursors have moved past them, so the loop
        // looks again at whether any are left.
        if (!object) continue;
        bool searching = worker && worker->searches;
        // A worker running an object does not count as searching: a poster that relied on it could
        // wait for as long as the run takes. It joins the count again right after.
        if (searching) stop_searching(context, worker);
        mf_object_run_entry(context, worker, object, handle, &messages, &runs);
        if (searching) context->searching_workers.fetch_add(1);
        ++outcome.taken;
        // One queued piece between objects; an empty queue leaves nothing to do.
        if (!worker1) (void)work_queue_execute_one();
        if (check) sleep_check_update(context, check, false);
        // Times 25 against the ticks of a second is 40 ms. Tested after a run, so a pass with
        // entries runs at least one object, and a single long run can go over.
        if ((mf_now_ticks(context) - start) * 25 > context->clock.frequency) {
            vn_debugout_write("40ms; another pass", 0, 0, 0, 0);
            outcome.ended_by_time = true;
            break;
        }
    }
    vn_debugout_write("mf run objects ok", outcome.taken, 0, 0, 0);
    if (worker) {
        worker->messages_processed.fetch_add(messages);
        worker->object_runs.fetch_add(runs);
        worker->busy_time.fetch_add(mf_now_ticks(context) - start);
    }
    // Worker 1 keeps out of pacing and queued work, which could hold up the high-priority objects
    // it is there for.
    if (!worker1) {
        if (worker) worker->activity.store("packet pacing");
        rtp_pacing_run(context->rtp);
        if (worker) worker->activity.store("work queue execute");
        work_queue_run();
    }
    if (worker) worker->activity.store("end stuff");
    return outcome;
}

}  // namespace

// Keeps a balance of CPU time used. Work adds to it, quiet time takes off the elapsed time times
// quiet_factor, and true tells the caller to pause. With worker 1's factor of 4, waiting 10 ms
// forgives 40 ms of work; with the others' factor of 0, waiting forgives nothing.
bool mf_sleep_check_account(mf_sleep_check* check, uint64_t now, uint64_t cpu_now, bool quiet) {
    if (!quiet) {
        check->busy_total += cpu_now - check->last_cpu_time;
        vn_debugout_write("sleep check busy", static_cast<uint32_t>(check->busy_total), 0, 0, 0);
    } else {
        uint64_t forgiven = static_cast<uint64_t>(static_cast<double>(now - check->last_time) *
                                                  check->quiet_factor);
        // Held at 0, so a long wait does not build up credit for later work.
        check->busy_total = forgiven >= check->busy_total ? 0 : check->busy_total - forgiven;
        vn_debugout_write("sleep check quiet", static_cast<uint32_t>(check->busy_total), 0, 0, 0);
    }
    check->last_time = now;
    check->last_cpu_time = cpu_now;
    if (check->busy_total <= check->busy_budget) return false;
    vn_debugout_write("sleep check sleep", check->sleep_ms, 0, 0, 0);
    // One budget is taken off, and the rest carries over: 90 ms of work against a budget of 40
    // leaves 50 and asks for a pause now and again at the next check.
    check->busy_total -= check->busy_budget;
    return true;
}

uint64_t mf_thread_cpu_ticks(const mf_context* context) {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    uint64_t ns =
        static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    // Multiplied in 128 bits: with a 1 GHz clock the product would pass 64 bits after about 18
    // seconds of CPU time.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * context->clock.frequency /
                                 1000000000u);
}

// One pass with no pauses, for a caller that drives the work itself. The result is the number of
// entries taken.
uint32_t mf_worker_pass(mf_context* context, uint32_t index) {
    return worker_pass(context, index, nullptr).taken;
}

void mf_keepalive_touch(mf_context* context, mf_worker* worker) {
    uint64_t now = mf_now_ticks(context);
    // mf_keepalive_check reads the loop time under the same lock, so it sees a whole value.
    VnStdLock hold(worker->keepalive_lock);
    worker->last_loop_time = now;
}

// The body of a worker, from its start to the end of the instance. Each turn waits for a wake or a
// time limit, makes one or more passes, and on worker 0 sends the keepalives that are due.
void mf_worker_thread(void* argument) {
    mf_context* context = static_cast<mf_context*>(argument);
    // Numbers are given in the order the threads begin to run, and the number decides the role: 0
    // sends keepalives, 1 serves the high list in real time, the rest are general. No more threads
    // may be started than there are entries in workers.
    uint32_t index = context->workers_started.fetch_add(1);
    mf_worker* worker = &context->workers[index];
    if (index == 1) raise_priority();
    vn_debugout_thread_init(thread_names[index % 32], context->provider, 64);
    if (index == 0) {
        mf_send_register(context);
    }
    uint64_t frequency = context->clock.frequency;
    // Set 8 seconds back, so the first eight turns of the loop each send a keepalive before the
    // pace settles at one a second.
    uint64_t keepalive_time = mf_now_ticks(context) - 8 * frequency;
    uint32_t report_countdown = 5;
    mf_sleep_check check{};
    // 40 ms of CPU time.
    check.busy_budget = frequency * 4 / 100;
    check.sleep_ms = index == 1 ? 10 : 0;
    // Gives 4 for worker 1 and 0 for the others, where it also avoids a division by zero.
    check.quiet_factor = check.sleep_ms ? 40.0f / static_cast<float>(check.sleep_ms) : 0.0f;
    check.last_time = mf_now_ticks(context);
    check.last_cpu_time = mf_thread_cpu_ticks(context);
    worker->activity.store("init");
    // Worker 0 goes on in the low power states, because the keepalives depend on it.
    worker->keeps_awake = index == 0;
    // Worker 1 does not count as a searcher: a poster trusting it to look again would leave medium
    // and low entries waiting.
    worker->searches = index != 1;
    bool look_again = false;

    while (running(context)) {
        mf_keepalive_touch(context, worker);
        vn_debugout_write("message sem wait", 0, 0, 0, 0);
        worker->activity.store("sem wait");
        // Charges the CPU time used since the last check before the wait begins, so that it is not
        // taken for quiet time.
        sleep_check_update(context, &check, false);
        // Outside state 2 the other workers stop here until mf_set_power_state releases them, and
        // each release lets a worker through for one turn.
        if (context->power_state.load() != 2 && !worker->keeps_awake) {
            // Set before the wait so that the monitor does not take a sleeping worker for a stuck
            // one.
            worker->sleeping.store(true);
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_DEBUG, "thread sleep\n");
            vn_semaphore_wait(worker->semaphore);
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_DEBUG, "thread awake\n");
            // The loop time is renewed before the sleeping mark goes; the other way round, the
            // monitor could see an awake worker with a very old time.
            mf_keepalive_touch(context, worker);
            worker->sleeping.store(false);
            if (!running(context)) break;
        }
        int state = context->power_state.load();
        // The longest time without work before the worker looks by itself: 500 ms in state 0, 50
        // ms in state 1 and 5 ms otherwise.
        uint32_t wait_ms = state == 0 ? 500 : state == 1 ? 50 : 5;
        // General workers lean on the wake semaphore, while the shorter waits of workers 0 and 1
        // keep the periodic scan going.
        if (index >= 2) wait_ms = 1000;
        if (look_again) wait_ms = 0;
        look_again = false;
        worker->activity.store("message check");
        vn_semaphore_wait_timeout(context->wake_semaphore, wait_ms);
        // The time just waited is counted as quiet.
        sleep_check_update(context, &check, true);
        worker->loop_counter.fetch_add(1, std::memory_order_relaxed);
        context->wakeups_consumed.fetch_add(1, std::memory_order_relaxed);
        // Takes back one pending wake, also when the wait ran out of time, and stops at 0 so that
        // the count cannot go negative.
        int32_t pending = context->pending_wakeups.load();
        while (pending > 0 &&
               !context->pending_wakeups.compare_exchange_weak(pending, pending - 1)) {
        }
        worker->activity.store("main loop");
        // Joined before the lists are looked at; from here on posters may leave their entries to
        // this worker.
        if (worker->searches) context->searching_workers.fetch_add(1);
        for (;;) {
            pass_outcome outcome = worker_pass(context, index, &check);
            // Stopped by time with entries likely left, so the worker goes straight on, still
            // counted as searching. Worker 0 is excepted, as its keepalives must not wait for the
            // lists to empty.
            if (outcome.ended_by_time && index != 0 && running(context)) continue;
            if (!worker->searches) break;
            // The last searcher stays a moment for what a busy poster sends
            // next: cheaper than a sleep and a wake.
            if (context->searching_workers.load() == 1) linger_for_entries(context, worker);
            // A poster that saw this worker searching did not wake anyone:
            // look once more after leaving the count.
            context->searching_workers.fetch_sub(1);
            // Entries that came while the worker was still counted woke nobody, so it must take
            // them now instead of waiting.
            if (!running(context) || !entries_unseen(context, worker)) break;
            if (index == 0) {
                look_again = true;  // after worker 0's keepalive work
                break;
            }
            context->searching_workers.fetch_add(1);
        }
        if (index == 0) {
            uint64_t now = mf_now_ticks(context);
            if (now - keepalive_time >= frequency) {
                // Moved by one second and not set to now, so the pace does not drift; a late
                // worker sends one for each turn of the loop until it has caught up.
                keepalive_time += frequency;
                worker->activity.store("thread0 keepalive stuff");
                bool with_report = report_countdown == 5;
                mf_send_keepalive(context, with_report);
                // Counts 5, 4, 3, 2, 1 and back to 5, so the first keepalive carries a report and
                // then each fifth one after it.
                report_countdown = report_countdown == 1 ? 5 : report_countdown - 1;
            }
        }
    }
    worker->activity.store("down!!");
    // Told only when the framework as a whole went down, not when this instance is stopping.
    if (mf_framework_down.load()) {
        vn_debugout_write("mf status_callback (down)", 0, 0, 0, 0);
        mf_status(context, 0, MF_STATUS_DOWN, ":-(");
    }
    // Comes last: the thread does not touch the context after it.
    mf_thread_finished(context);
}

// --- power states --------------------------------------------------------------------

void mf_set_power_state(mf_context* context, int state) {
    // A client now changes the state whenever a call or a meter starts or
    // ends: the lines go to the media log, not to standard output.
    vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_DEBUG, "****** MF set powerstate %d\n",
                 state);
    for (uint32_t i = 0; i < context->worker_count; ++i) {
        vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_DEBUG, "thread %d runs %d\n",
                     static_cast<int>(i),
                     static_cast<int>(context->workers[i].loop_counter.exchange(0)));
    }
    // Stored before the workers are released, so that a woken worker reads the new state.
    context->power_state.store(state);
    // State 0 releases nobody: the workers other than 0 go to sleep at the top of their next turn.
    if (state != 0) {
        for (uint32_t i = 0; i < context->worker_count; ++i) {
            // A sleeper's loop time is old, so it is renewed before the worker is let go.
            mf_keepalive_touch(context, &context->workers[i]);
            vn_semaphore_release(context->workers[i].semaphore);
        }
    }
}

// --- throttle ----------------------------------------------------------------------------

void mf_throttle_init(mf_throttle* throttle, uint64_t now_us) {
    // now_us must come from the same microsecond clock as the times later given to
    // mf_throttle_update.
    VnStdLock hold(throttle->lock);
    throttle->samples = 0;
    throttle->late_samples = 0;
    throttle->window_start = now_us;
    throttle->level.store(0);
    throttle->good_windows = 0;
    throttle->bad_windows = 0;
    throttle->just_changed = false;
}

// Returns the level in force and, when evaluate is set, first judges the samples gathered since
// the window began. The level rises after two bad windows but falls only after five good ones in a
// row, so it reacts quickly and relaxes slowly.
uint32_t mf_throttle_update(mf_throttle* throttle, bool evaluate, uint64_t now_us) {
    if (evaluate) {
        VnStdLock hold(throttle->lock);
        uint64_t elapsed = now_us - throttle->window_start;
        bool restart = false;
        // After a change of level the first 2.5 seconds are thrown away, so that samples from the
        // old level do not count against the new one.
        if (elapsed > 2500000 && throttle->just_changed) {
            throttle->just_changed = false;
            restart = true;
        } else if (elapsed > 5000000 && throttle->samples >= 5) {
            // A percentage. The window needs at least 5 samples, which also rules out a division
            // by zero; with fewer, it simply goes on past 5 seconds.
            uint32_t late = throttle->late_samples * 100 / throttle->samples;
            // Under 10 percent late is a good window and over 50 a bad one. In between, 3 late of
            // 10 for instance, the run of good windows ends and one bad window is forgiven.
            if (late < 10) {
                ++throttle->good_windows;
                throttle->bad_windows = 0;
            } else {
                throttle->good_windows = 0;
                if (late > 50) {
                    ++throttle->bad_windows;
                } else if (throttle->bad_windows > 0) {
                    --throttle->bad_windows;
                }
            }
            uint32_t level = throttle->level.load();
            if (throttle->good_windows > 4) {
                throttle->good_windows = 0;
                throttle->bad_windows = 0;
                if (level > 0) {
                    throttle->level.store(level - 1);
                    throttle->just_changed = true;
                }
            } else if (throttle->bad_windows >= 2) {
                throttle->good_windows = 0;
                throttle->bad_windows = 0;
                // The level stays between 0 and 6. At either end the counts are cleared, but no
                // change is noted.
                if (level < 6) {
                    throttle->level.store(level + 1);
                    throttle->just_changed = true;
                }
            }
            restart = true;
        }
        if (restart) {
            throttle->samples = 0;
            throttle->late_samples = 0;
            throttle->window_start = now_us;
        }
    }
    // The measured level is kept up to date even while a fixed one is in force.
    return mf_throttle_automatic.load() ? throttle->level.load()
                                        : static_cast<uint32_t>(mf_throttle_fixed_level.load());
}

void mf_throttle_sample(mf_context* context, uint32_t value) {
    // mf_throttle_update divides one count by the other and clears both, so the two must change
    // together under the lock.
    VnStdLock hold(context->throttle.lock);
    ++context->throttle.samples;
    // A value of exactly 10 is still on time.
    if (value > 10) ++context->throttle.late_samples;
}

int mf_throttle_print(mf_throttle* throttle, char* buffer, size_t size) {
    // Prints the measured level, even while a fixed level is being used.
    return vn_snprintf(buffer, size, "ThrottleLevel %u\n", throttle->level.load());
}

// --- CPU usage ---------------------------------------------------------------------------

namespace {

// The processor statistics text, whole (one line per processor after the
// machine's line).
bool read_proc_stat(std::string* text) {
    // Read piece by piece until the end, since files under /proc do not tell their size
    // beforehand. The text is added to what the string already holds.
    FILE* file = std::fopen("/proc/stat", "r");
    if (!file) return false;
    char buffer[16384];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
    std::fclose(file);
    return !text->empty();
}

void read_process_times(uint64_t* user_us, uint64_t* kernel_us) {
    rusage usage{};
    // Covers all threads of the process, ended ones included.
    getrusage(RUSAGE_SELF, &usage);
    *user_us = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
    *kernel_us = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
}

}  // namespace

bool mf_system_times_parse(const char* text, size_t length, const cpu_set_t* allowed,
                           long ticks_per_second, mf_system_times* out) {
    *out = mf_system_times{};
    // Without a set of processors the machine's total line is used and cpus stays 0. With a set,
    // the lines of its processors are added up and counted. The text needs no ending NUL, as its
    // length bounds the reads.
    if (!text) return false;
    // Microseconds per tick: 100 ticks a second give 10000. The same value stands in when the rate
    // is not positive, as when sysconf fails.
    const uint64_t per_tick =
        ticks_per_second > 0 ? 1000000 / static_cast<uint64_t>(ticks_per_second) : 10000;
    bool found = false;
    cpu_set_t seen;  // a processor listed twice counts once
    CPU_ZERO(&seen);
    size_t at = 0;
    while (at < length) {
        const char* start = text + at;
        const void* end = std::memchr(start, '\n', length - at);
        const size_t line_length =
            end ? static_cast<size_t>(static_cast<const char*>(end) - start) : length - at;
        at += line_length + 1;
        // The length is tested first, so that neither the comparison nor the character after "cpu"
        // is read beyond the line.
        if (line_length < 4 || std::strncmp(start, "cpu", 3) != 0) continue;
        // A copy with an ending NUL, since strtoul and sscanf would otherwise read on past the
        // line or the text. A longer line is cut at 255 characters; the fields used come first.
        char line[256];
        const size_t copied = std::min(line_length, sizeof line - 1);
        std::memcpy(line, start, copied);
        line[copied] = 0;
        const char* values = line + 3;
        int processor = -1;
        if (*values == ' ') {
            if (allowed) continue;  // the machine's line
        } else {
            // A processor's line: "cpuN ...", taken when N is in the set.
            if (!allowed) continue;
            char* after = nullptr;
            const unsigned long index = std::strtoul(values, &after, 10);
            // Refuses a line with no number or with something other than a space after it. The
            // range is tested before CPU_ISSET, which may only be asked about numbers below
            // CPU_SETSIZE.
            if (after == values || *after != ' ' || index >= CPU_SETSIZE ||
                !CPU_ISSET(static_cast<int>(index), allowed))
                continue;
            processor = static_cast<int>(index);
            values = after;
        }
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
                           softirq = 0;
        const int fields = std::sscanf(values, "%llu %llu %llu %llu %llu %llu %llu", &user, &nice,
                                       &system, &idle, &iowait, &irq, &softirq);
        // User to idle must be there; the later fields stay 0 when missing. Idle and iowait are
        // read only to reach the fields after them and are not counted as use.
        if (fields < 4) continue;
        if (processor >= 0) {
            if (CPU_ISSET(processor, &seen)) continue;
            CPU_SET(processor, &seen);
        }
        // User 100 and nice 20 at 10000 microseconds a tick add 1.2 seconds.
        out->user_us += (user + nice) * per_tick;
        out->busy_us += (system + irq + softirq) * per_tick;
        if (allowed) ++out->cpus;
        found = true;
        if (!allowed) break;
    }
    return found;
}

void mf_cpu_usage_init(mf_context* context) {
    mf_cpu_usage* cpu = &context->cpu;
    cpu_info_get_once(&cpu->info);
    // At least 1, because the usage is later divided by the number of processors.
    cpu->logical_processors = cpu->info.threads ? cpu->info.threads : 1;
    cpu->rating_value = cpu->info.rating;
    cpu->rating.store(cpu->rating_value);
    // Until there are two readings to compare, the whole rating counts as available.
    cpu->available.store(cpu->rating_value);
    cpu->available_smoothed.store(cpu->rating_value);
}

void mf_cpu_usage_update(mf_context* context) {
    mf_cpu_usage* cpu = &context->cpu;
    uint64_t user = 0, kernel = 0;
    read_process_times(&user, &kernel);
    // The others' share is measured on the processors this process may run
    // on: the ones the processor description counted (a process confined to
    // two of eight processors judged the whole machine's load against two).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the set cannot be had, the machine's total line is used instead.
    const bool confined = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    std::string text;
    mf_system_times times;
    if (!read_proc_stat(&text) ||
        !mf_system_times_parse(text.data(), text.size(), confined ? &allowed : nullptr,
                               sysconf(_SC_CLK_TCK), &times))
        times = mf_system_times{};
    // No processors counted means that the total line was used or nothing could be read, so the
    // count from the processor description is taken.
    const uint32_t processors = times.cpus ? times.cpus : cpu->logical_processors;
    const uint64_t system_user = times.user_us, system_busy = times.busy_us;
    uint64_t now = mf_now_us(context);
    // A changed set starts the measurement again.
    if (cpu->measurements > 0 && processors == cpu->last_system_cpus) {
        uint64_t elapsed = now - cpu->last_time_us;
        // Keeps the division below from meeting a zero when two calls fall in the same
        // microsecond.
        if (elapsed < 1) elapsed = 1;
        // The CPU time there was to use: 4 processors over 2 seconds give 8000000 microseconds, of
        // which 800000 used by the process is a fraction of 0.1.
        double capacity = static_cast<double>(processors) * static_cast<double>(elapsed);
        double process = static_cast<double>((user - cpu->last_process_user_us) +
                                             (kernel - cpu->last_process_kernel_us)) /
                         capacity;
        double system = static_cast<double>((system_user - cpu->last_system_user) +
                                            (system_busy - cpu->last_system_busy)) /
                        capacity;
        cpu->process_fraction.store(static_cast<float>(process));
        cpu->system_fraction.store(static_cast<float>(system));
        float rating = cpu->rating_value;
        cpu->rating.store(rating);
        // The two readings come from different clocks and counters (and a
        // test's instance may run on a clock of its own): what the others use
        // is kept within none to all of the machine.
        double others = std::min(std::max(system - process, 0.0), 1.0);
        // With the system at 0.5 and this process at 0.2, the others use 0.3 and 70 percent of the
        // rating is available; the process's own use is not held against it.
        float available = static_cast<float>((1.0 - others) * rating);
        cpu->available.store(available);
        float smoothed = cpu->available_smoothed.load();
        // Falls quickly and rises slowly: from 100, a reading of 50 gives 75 at once, and a
        // reading of 100 after that gives only 75.5.
        smoothed = smoothed > available ? (smoothed + available) / 2
                                        : 0.02f * available + 0.98f * smoothed;
        cpu->available_smoothed.store(smoothed);
    }
    ++cpu->measurements;
    // Stored on each call, measured or not, so that the next one covers just the time since this
    // one.
    cpu->last_process_user_us = user;
    cpu->last_process_kernel_us = kernel;
    cpu->last_system_user = system_user;
    cpu->last_system_busy = system_busy;
    cpu->last_system_cpus = processors;
    cpu->last_time_us = now;
}

// --- monitor ----------------------------------------------------------------------------------

int mf_keepalive_check(mf_context* context, mf_worker* worker, uint64_t now) {
    (void)context;
    // The result is 0 for a worker that is well or asleep, 1 for a failure reported now, and 2 for
    // one still late but reported a short while ago.
    if (worker->sleeping.load()) return 0;
    VnStdLock hold(worker->keepalive_lock);
    // Signed, because the worker may have renewed its time after the monitor read now; unsigned,
    // that small negative value would look like a very long stall.
    int64_t since_loop = static_cast<int64_t>(now - worker->last_loop_time);
    int64_t since_report = static_cast<int64_t>(now - worker->last_failure_report_time);
    int64_t limit = static_cast<int64_t>(worker->keepalive_limit);
    if (since_loop < limit) return 0;
    if (since_report < limit) return 2;
    vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_WARNING,
                 "Media keepalive check failed (%L64d %L64d %L64d %L64d %L64d)\n",
                 static_cast<int64_t>(now), static_cast<int64_t>(worker->last_loop_time),
                 since_loop, static_cast<int64_t>(worker->last_failure_report_time), since_report);
    // Holds back the next report for one keepalive limit, so a stuck worker is reported at that
    // pace and not at each look of the monitor.
    worker->last_failure_report_time = now;
    return 1;
}

void mf_keepalive_monitor(mf_context* context, uint64_t now) {
    for (uint32_t i = 0; i < context->worker_count; ++i) {
        mf_worker* worker = &context->workers[i];
        int result = mf_keepalive_check(context, worker, now);
        if (result == 1) {
            // Only a newly reported failure counts; a result of 2 leaves the number as it is.
            ++worker->sequential_keepalive_failures;
            char text[256];
            int length = vn_snprintf(text, sizeof text, "MF Thread %d", static_cast<int>(i));
            mf_object_handle_t handle = worker->current_handle.load();
            const char* type = worker->current_type.load();
            // Tested before each addition, since the size left would wrap if the length had passed
            // the end of the buffer.
            if (type && length < static_cast<int>(sizeof text)) {
                length +=
                    vn_snprintf(text + length, sizeof text - length, " in %s %L64u", type, handle);
            }
            const char* activity = worker->activity.load();
            if (activity && length < static_cast<int>(sizeof text)) {
                length += vn_snprintf(text + length, sizeof text - length, " '%s'", activity);
            }
            if (type && length < static_cast<int>(sizeof text)) {
                const char* object_activity = "null";
                const char* object_type = "null";
                // Finds the object by its handle in order to add its own activity. If it is gone
                // by now, both texts stay "null".
                for (uint32_t s = 0; s < MF_MAX_OBJECTS; ++s) {
                    mf_object* object = &context->slots[s];
                    if (object->status.load() != MF_OBJECT_FREE &&
                        object->handle.load() == handle) {
                        object_activity = object->activity.load();
                        object_type = object->call_table.load()->object_type;
                        if (!object_type) object_type = "null";
                        break;
                    }
                }
                vn_snprintf(text + length, sizeof text - length, " 'obj act: %s typ: %s' ",
                            object_activity, object_type);
            }
            vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR,
                         "ZedevEveduzezu keepalive failed (thread %d)", static_cast<int>(i));
            vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR, "%s", text);
            uint32_t limit = sequential_failures_limit.load();
            // The count grows by one per report, so the exit comes after roughly this many
            // keepalive limits without a turn of the loop.
            if (limit != 0 && worker->sequential_keepalive_failures >= limit) {
                mf_fatal(
                    "ZedevEveduzezu exiting due to %d sequential keepalive check failures in "
                    "thread %d",
                    static_cast<int>(worker->sequential_keepalive_failures), static_cast<int>(i));
            }
        } else if (result == 0 && worker->sequential_keepalive_failures > 0) {
            vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR,
                         "ZedevEveduzezu saw %d keepalive failures but now ok (thread %d)",
                         static_cast<int>(worker->sequential_keepalive_failures),
                         static_cast<int>(i));
            // One good check clears the number, so only failures in a row lead to the exit.
            worker->sequential_keepalive_failures = 0;
        }
    }
}

void mf_monitor_thread(void* argument) {
    mf_context* context = static_cast<mf_context*>(argument);
    vn_debugout_thread_init("mf_monitor_thread", context->provider, 64);
    uint64_t last = mf_now_ticks(context);
    while (running(context)) {
        uint64_t now = mf_now_ticks(context);
        // Only logged; the new time is taken over as the base for the next comparison.
        if (now < last) {
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_ERROR,
                         "Time has gone backwards %L64u->%L64u", last, now);
        }
        last = now;
        vn_debugout_write("cpu usage poll", 0, 0, 0, 0);
        mf_cpu_usage_update(context);
        vn_debugout_write("keepalive check", 0, 0, 0, 0);
        mf_keepalive_monitor(context, now);
        vn_debugout_write("monitor", context->wakeups_issued.load(),
                          context->wakeups_consumed.load(), 0, 0);
        vn_debugout_write("monitor thread sleep", 0, 0, 0, 0);
        {
            VnStdUniqueLock hold(context->threads_lock);
            // Looks about every 2 seconds. A stop ends the wait early once threads_changed is
            // signalled, while a framework that goes down is noticed only when the wait is over.
            context->threads_changed.wait_for(hold.native(), std::chrono::milliseconds(2000),
                                              [context] { return context->stopping.load(); });
        }
        vn_debugout_write("monitor thread sleep done", 0, 0, 0, 0);
    }
    mf_thread_finished(context);
}
