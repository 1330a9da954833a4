/*
 * Calls registered callbacks periodically from one background thread that scans a fixed table of
 * slots and then sleeps. Adding fills a slot under the lock and publishes it through its callback
 * pointer; removing raises a flag and blocks until the poll thread has emptied the slot. Both
 * start the thread on first use. Callbacks run one after another on that thread, so a slow one
 * delays the rest.
 */
#include "media/media_common/poll_thread.h"

#include <atomic>

#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/src/media_once.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

struct Entry {
    std::atomic<void*> user{nullptr};
    std::atomic<poll_thread_callback> callback{nullptr};
    // The previous deadline, not the next one: the callback runs once the clock has passed due
    // plus interval, both in microseconds.
    std::atomic<uint64_t> due{0};
    std::atomic<uint64_t> interval{0};
    std::atomic<bool> remove{false};
    vn_semaphore* removed = nullptr;
};

// The lock serialises registrations; the poll thread reads entries without it.
struct PollTable {
    VnStdMutex lock;
    Entry entries[POLL_THREAD_MAX_ENTRIES];
};

MediaCommon::OnceGuard g_poll_once;
PollTable* g_poll_table = nullptr;
std::atomic<uint32_t> g_registrations{0};

void poll_loop(void*) {
    PollTable* t = g_poll_table;
    for (;;) {
        uint64_t now = media_time_us();
        for (Entry& e : t->entries) {
            if (e.remove.load(std::memory_order_acquire)) {
                // The callback goes first and the semaphore last: add takes a slot only when
                // callback and remove are both clear, and the remover may return only once the
                // callback can no longer run.
                e.callback.store(nullptr, std::memory_order_release);
                e.remove.store(false, std::memory_order_release);
                vn_semaphore_release(e.removed);
                continue;
            }
            poll_thread_callback callback = e.callback.load(std::memory_order_acquire);
            if (callback) {
                uint64_t due = e.due.load(std::memory_order_relaxed);
                uint64_t interval = e.interval.load(std::memory_order_relaxed);
                // Signed: an entry registered after this pass read the clock
                // is not yet due (an unsigned difference would wrap).
                if (static_cast<int64_t>(now - due) > static_cast<int64_t>(interval)) {
                    callback(e.user.load(std::memory_order_relaxed));
                    // Advancing from the old deadline, not from the clock, avoids drift. With due
                    // 1000 and interval 20000 the call comes after 21000 and due becomes 21000;
                    // after a stall, missed calls are made up one per pass.
                    e.due.store(due + interval, std::memory_order_relaxed);
                }
            }
        }
        vn_sleep(5);
    }
}

}  // namespace

void poll_thread_init() {
    MediaCommon::run_once(g_poll_once, [] {
        // Lives until the process ends, like the thread that reads it.
        PollTable* t = new PollTable();
        for (Entry& e : t->entries) {
            e.removed = vn_semaphore_create(0);
            vn_media_assert(e.removed != nullptr, "semaphore!=0");
        }
        // Set before the thread starts, because poll_loop reads the pointer once on entry.
        g_poll_table = t;
        vn_media_assert(vn_thread_start(poll_loop, nullptr), "poll thread start");
    });
}

int poll_thread_add(void* user, poll_thread_callback callback, uint32_t interval_ms) {
    poll_thread_init();
    PollTable* t = g_poll_table;
    uint32_t c = g_registrations.fetch_add(1) + 1;
    int j = 0;
    {
        VnStdLock hold(t->lock);
        for (int i = 0; i < POLL_THREAD_MAX_ENTRIES; ++i) {
            int index = static_cast<int>((c + static_cast<uint32_t>(i)) % POLL_THREAD_MAX_ENTRIES);
            Entry& e = t->entries[index];
            // Slot 0 is never handed out, so index 0 can mean that no slot was free.
            if (index == 0 || e.callback.load() || e.remove.load()) {
                continue;
            }
            e.user.store(user, std::memory_order_relaxed);
            e.interval.store(static_cast<uint64_t>(interval_ms) * 1000, std::memory_order_relaxed);
            e.due.store(media_time_us(), std::memory_order_relaxed);
            e.remove.store(false, std::memory_order_relaxed);
            // Written last: the poll thread never sees a half-filled entry.
            e.callback.store(callback, std::memory_order_release);
            j = index;
            break;
        }
    }
    vn_media_assert(j != 0, "j<MAX_ENTRIES");
    return j;
}

// Must not be called from a callback: the wait would block the very thread that has to release it.
void poll_thread_remove(int index) {
    vn_media_assert((index != 0) && (index > 0) && (index < POLL_THREAD_MAX_ENTRIES),
                    "(index!=0)&&(index<MAX_ENTRIES)");
    poll_thread_init();
    Entry& e = g_poll_table->entries[index];
    vn_media_assert(e.callback.load() != nullptr, "s->entries[index].callback!=0");
    e.remove.store(true, std::memory_order_release);
    vn_semaphore_wait(e.removed);
}
