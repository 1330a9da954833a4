// The helper-process screen grabber: launcher, consumer thread and stop
// sequence (see screen_grab_process.h).
#include "media/video/screen_grab/screen_grab_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "media/video/screen_grab/screen_grab_consumer.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/ipc/shared_block.h"

// Runs a separate program that captures the screen into a shared memory block, and turns what
// arrives there into surfaces for a callback. Creating a grabber makes the block, writes the
// capture parameters into it, spawns the helper and starts a consumer thread. That thread polls
// the block, hands on frames, and replaces both block and helper when the heartbeat stalls.
// Parameter changes come from other threads and reach the block under the lock. Destroying joins
// the consumer first, then asks the helper to leave and waits a bounded time for its answer.
extern char** environ;

namespace {

// Polls are 1 ms sleeps, so destroy gives the helper at least 1.5 seconds to answer.
constexpr int kExitPolls = 1500;
constexpr uint32_t kFailureLifetimeMs = 5000;
constexpr uint32_t kClearLifetimeMs = 10;
constexpr uint32_t kUvPlaneBytes = 1024000;

// Byte offsets in the shared block. The two handles are 32-bit words and sit on multiples of four,
// as atomic access needs: 36 to 39 and 40 to 43, so the next one-byte flag can start at 44.
enum : size_t {
    kCaptureWindow = 33,
    kCaptureMonitor = 34,
    kWindowHandle = 36,
    kMonitorHandle = 40,
    kShowCursor = 44,
    kStopRequest = 45,
    kHelperExited = 46,
};

// The offset must be a multiple of four and the block itself aligned, since the address is used as
// a 32-bit atomic without a check.
std::atomic<uint32_t>* word(uint8_t* block, size_t offset) {
    return reinterpret_cast<std::atomic<uint32_t>*>(block + offset);
}
std::atomic<uint8_t>* byte(uint8_t* block, size_t offset) {
    return reinterpret_cast<std::atomic<uint8_t>*>(block + offset);
}

// "tavrinshare" in the folder of our own executable. Never a bare name:
// posix_spawn would take it from the current folder. Empty (no start) when
// our own path cannot be read.
std::string helperBesideUs() {
    char path[4096];
    // readlink writes no terminator, so one byte is kept free for the zero added below. A result
    // of "/opt/x/app" has its last slash at index 6, and the first 7 characters, "/opt/x/", are
    // put before the helper's name.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = 0;
    std::string s(path);
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1) + "tavrinshare";
}

}  // namespace

struct screen_grab_process {
    std::string helper;
    void* context = nullptr;
    screen_grab_process_callback callback = nullptr;
    std::atomic<bool> stop{false};
    std::thread consumer_thread;
    std::atomic<int> option{0};
    std::atomic<bool> diagnostics{false};
    std::atomic<uint64_t> owner{0};

    // The block of the current helper: replaced only on the consumer
    // thread (under the lock), read there without it; set_params writes it
    // under the lock.
    VnStdMutex lock;
    ipc_shared_block block VN_GUARDED_BY(lock){};
    screen_grab_process_params params VN_GUARDED_BY(lock){};
    bool unlinked VN_GUARDED_BY(lock) = false;  // the block's name is gone
    uint32_t shared_id = 0;
    // Touched without the lock: by create before the consumer thread exists, by that thread while
    // it runs, and by destroy after the join.
    std::vector<pid_t> children;  // started helpers not yet reaped

    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> dropped{0};
    // Counts the first start too: one timeout followed by a good restart gives 2 here and 1 in
    // timeouts.
    std::atomic<uint32_t> helper_starts{0};
    std::atomic<uint32_t> start_failures{0};
    std::atomic<uint32_t> timeouts{0};
    std::atomic<int> helper_pid{0};
    bool failure_raised = false;  // consumer thread (and create before it)
};

namespace {

// A raise is sent on every call, each time with the 5000 ms lifetime, while a clear goes out only
// if a raise came before it. With diagnostics off nothing is sent and the remembered state stays
// as it was.
void raiseFailure(screen_grab_process* g, bool raised) {
    if (!g->diagnostics) return;
    // Cleared once, not on every pass while frames flow.
    if (!raised && !g->failure_raised) return;
    g->failure_raised = raised;
    media_diagnostics_set(g->owner, MEDIA_DIAG_SCREEN_GRAB_FAILURE, raised ? 3 : 0, 0,
                          raised ? kFailureLifetimeMs : kClearLifetimeMs);
}

// Does nothing while there is no block; the parameters stay in the grabber and startHelper writes
// them into the next one.
void writeParamsLocked(screen_grab_process* g) VN_REQUIRES(g->lock) {
    uint8_t* b = g->block.data;
    if (!b) return;
    std::printf("screen grab magprocess: change params window %d 0x%x monitor 0x%d %x\n",
                (int)g->params.capture_window, (unsigned)g->params.window_handle,
                (int)g->params.capture_monitor, (unsigned)g->params.monitor_handle);
    word(b, kWindowHandle)->store(g->params.window_handle, std::memory_order_relaxed);
    word(b, kMonitorHandle)->store(g->params.monitor_handle, std::memory_order_relaxed);
    byte(b, kCaptureMonitor)->store(g->params.capture_monitor, std::memory_order_relaxed);
    byte(b, kCaptureWindow)->store(g->params.capture_window, std::memory_order_relaxed);
    byte(b, kShowCursor)->store(g->params.show_cursor, std::memory_order_relaxed);
    // Stored last and with release order, so a reader that loads this flag with acquire and sees 1
    // also sees the five values above.
    byte(b, SCREEN_GRAB_BLOCK_PARAMS_CHANGED)->store(1, std::memory_order_release);
}

// Tells whoever still uses the block to leave, and lets our mapping go.
void retireBlock(ipc_shared_block* block, bool unlinked) {
    if (!block->data) return;
    byte(block->data, kStopRequest)->store(1, std::memory_order_relaxed);
    // Zero marks a block as given up. The release order makes the stop request above visible to
    // whoever acquires the zero.
    word(block->data, SCREEN_GRAB_BLOCK_SHARED_ID)->store(0, std::memory_order_release);
    if (!unlinked) ipc_shared_block_unlink(block);
    ipc_shared_block_close(block);
}

void reap(screen_grab_process* g) {
    for (size_t i = 0; i < g->children.size();) {
        int status = 0;
        // Zero means the child still runs. Its pid, or -1 when there is nothing to wait for, both
        // drop the entry; the index then stays put because erase moves the next child into its
        // place.
        if (waitpid(g->children[i], &status, WNOHANG) == 0) {
            ++i;
            continue;
        }
        // After a restart an older helper may be reaped while the new one runs, so the published
        // pid is cleared only when it is the one that ended.
        if (g->helper_pid == g->children[i]) g->helper_pid = 0;
        g->children.erase(g->children.begin() + (long)i);
    }
}

// Each start gets a fresh block and a fresh identifier; the helper has the
// block's name on its command line, the identifier last.
bool startHelper(screen_grab_process* g) {
    ipc_shared_block fresh{};
    if (!ipc_shared_block_create("tavrin-grab", SCREEN_GRAB_BLOCK_SIZE, &fresh)) {
        g->start_failures.fetch_add(1);
        raiseFailure(g, true);
        std::printf("screen_grab: failed to start sharing process\n");
        return false;
    }
    // 128 is neutral chroma in 8-bit YUV. The fill covers two planes, 2 * 1024000 = 2048000 bytes
    // from the start of the U plane.
    std::memset(fresh.data + SCREEN_GRAB_BLOCK_U_PLANE, 128, 2 * (size_t)kUvPlaneBytes);
    // Zero is what retireBlock stores for an abandoned block, so a random zero is drawn again.
    uint32_t id = 0;
    while (id == 0) id = media_rand();
    g->shared_id = id;
    word(fresh.data, SCREEN_GRAB_BLOCK_SHARED_ID)->store(id, std::memory_order_release);
    {
        // Retiring, replacing and writing the parameters happen under one hold of the lock, so a
        // set_params call lands either before the copy into the new block or after it, and is not
        // lost. The helper is spawned later and finds identifier and parameters in place.
        VnStdLock hold(g->lock);
        retireBlock(&g->block, g->unlinked);
        g->block = fresh;
        g->unlinked = false;
        writeParamsLocked(g);
    }
    char id_text[16];
    std::snprintf(id_text, sizeof id_text, "%x", id);
    std::string name = fresh.name;
    char* argv[] = {const_cast<char*>("tavrinshare"), const_cast<char*>("--block"), &name[0],
                    id_text, nullptr};
    pid_t pid = 0;
    // A failed spawn leaves the new block installed without a helper; the old block is already
    // gone by then.
    if (posix_spawn(&pid, g->helper.c_str(), nullptr, nullptr, argv, environ) != 0) {
        g->start_failures.fetch_add(1);
        raiseFailure(g, true);
        std::printf("screen_grab: failed to start sharing process\n");
        return false;
    }
    g->children.push_back(pid);
    g->helper_pid = pid;
    g->helper_starts.fetch_add(1);
    return true;
}

void consume(screen_grab_process* g) {
    screen_grab_consumer consumer;
    screen_grab_consumer_init(&consumer, media_rand(), media_time_ms(), media_time_90khz());
    auto step = std::make_unique<screen_grab_step>();
    const uint32_t pid = (uint32_t)getpid();
    while (!g->stop.load()) {
        uint8_t* block;
        {
            // Only this thread replaces the block: it stays mapped for the pass.
            VnStdLock hold(g->lock);
            block = g->block.data;
        }
        screen_grab_consumer_pass(&consumer, block,
                                  block ? static_cast<size_t>(SCREEN_GRAB_BLOCK_SIZE) : size_t{0},
                                  pid, media_time_ms(), media_time_90khz(), step.get());
        // With five or more empty polls and no raise asked for, neither branch runs and the
        // diagnostic keeps its state.
        if (step->raise_failure) {
            raiseFailure(g, true);
        } else if (consumer.empty_polls < 5) {
            raiseFailure(g, false);
        }
        // Once the helper beats, it has the block mapped: its name can go.
        if (block &&
            word(block, SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT)->load(std::memory_order_acquire)) {
            VnStdLock hold(g->lock);
            if (!g->unlinked) ipc_shared_block_unlink(&g->block);
            g->unlinked = true;
        }
        // Must follow the last use of `block` in this pass: startHelper can unmap it, and the next
        // pass fetches the new pointer.
        if (step->restart_helper) {
            std::printf("screen_grab_windows_process: ********** grab timeout %d %d\n",
                        (int)consumer.last_helper_heartbeat, (int)consumer.last_helper_heartbeat);
            g->timeouts.fetch_add(1);
            startHelper(g);
            // The new helper is timed from now and its heartbeat compared from zero, else it would
            // be judged by the silence of the one it replaces.
            consumer.heartbeat_time_ms = media_time_ms();
            consumer.last_helper_heartbeat = 0;
        }
        g->dropped = consumer.dropped;
        if (step->kind == SCREEN_GRAB_STEP_FRAME) {
            g->frames.fetch_add(1);
            // Runs on the consumer thread without the lock, so the callback may call set_params.
            // It must not destroy the grabber, because the thread would then join itself.
            if (g->callback) g->callback(g->context, step->surface);
            videosurface_destroy(step->surface);
            step->surface = nullptr;
        }
        reap(g);
        // The stop flag is not looked at during this sleep, so destroy's join can take as long as
        // the step's sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(step->sleep_ms));
    }
}

}  // namespace

int screen_grab_process_create(const char* helper, const screen_grab_process_params* params,
                               void* context, screen_grab_process_callback callback,
                               screen_grab_process** out) {
    if (!out) return SCREEN_GRAB_E_BLOCK;
    auto g = std::make_unique<screen_grab_process>();
    g->helper = helper ? helper : helperBesideUs();
    g->context = context;
    g->callback = callback;
    {
        VnStdLock hold(g->lock);
        if (params) g->params = *params;
    }
    // The result is not used: creation fails only when no block exists. If just the spawn failed,
    // the consumer thread still starts, and a restart it asks for tries the helper again.
    startHelper(g.get());
    {
        VnStdLock hold(g->lock);
        if (!g->block.data) return SCREEN_GRAB_E_BLOCK;
    }
    g->consumer_thread = std::thread(consume, g.get());
    *out = g.release();
    return 0;
}

void screen_grab_process_destroy(screen_grab_process* g) {
    if (!g) return;
    g->stop = true;
    // Joined before the block is touched, since the consumer could otherwise start another helper
    // and swap the block during the shutdown below.
    if (g->consumer_thread.joinable()) g->consumer_thread.join();
    ipc_shared_block block;
    bool unlinked;
    {
        VnStdLock hold(g->lock);
        block = g->block;
        unlinked = g->unlinked;
        g->block = ipc_shared_block{};
    }
    if (block.data) {
        byte(block.data, kStopRequest)->store(1, std::memory_order_relaxed);
        word(block.data, SCREEN_GRAB_BLOCK_SHARED_ID)->store(0, std::memory_order_seq_cst);
        int polls = 0;
        while (!byte(block.data, kHelperExited)->load(std::memory_order_acquire)) {
            // The 1501st unanswered poll gives up; the block is then unlinked and closed all the
            // same.
            if (++polls > kExitPolls) {
                std::printf("screen grab destroy: timed out waiting for tavrinshare to exit\n");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!unlinked) ipc_shared_block_unlink(&block);
        ipc_shared_block_close(&block);
    }
    // A helper that said it leaves is gone within a moment: reap it. One
    // that never answered is left to leave on our silent heartbeat.
    for (int polls = 0; polls < 100 && !g->children.empty(); ++polls) {
        reap(g);
        if (!g->children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    delete g;
}

void screen_grab_process_set_params(screen_grab_process* g,
                                    const screen_grab_process_params* params) {
    if (!g || !params) return;
    VnStdLock hold(g->lock);
    // Kept in the grabber as well as written to the block, so that a helper started later gets the
    // same parameters.
    g->params = *params;
    writeParamsLocked(g);
}

void screen_grab_process_set_option(screen_grab_process* g, int option) {
    if (g) g->option = option;
}

void screen_grab_process_set_diagnostics(screen_grab_process* g, bool enabled,
                                         uint64_t owner_handle) {
    if (!g) return;
    // The owner is set before the switch, so a raise that sees diagnostics newly enabled also sees
    // the owner that goes with it.
    g->owner = owner_handle;
    g->diagnostics = enabled;
}

screen_grab_process_stats screen_grab_process_get_stats(screen_grab_process* g) {
    screen_grab_process_stats s{};
    if (!g) return s;
    // Each counter is loaded on its own while the consumer may be running, so the values need not
    // belong to the same moment.
    s.frames = g->frames;
    s.dropped = g->dropped;
    s.helper_starts = g->helper_starts;
    s.start_failures = g->start_failures;
    s.timeouts = g->timeouts;
    s.helper_pid = g->helper_pid;
    return s;
}
