// The helper's tick (see grab_app.h).
#include "apps/tavrinshare/grab_app.h"

#include <atomic>
#include <cstring>

#include "media/video/screen_grab/screen_grab_block.h"

namespace {

// Compared with a strict "greater than", so a heartbeat still for exactly 5 s keeps the helper
// running. At a 20 ms tick that is about 250 ticks.
constexpr int64_t kSilenceNs = 5000000000LL;

// Both processes map the block at page alignment, so these fields are
// naturally aligned and lock-free.
static_assert(SCREEN_GRAB_BLOCK_FRAME_READY % 4 == 0 && SCREEN_GRAB_BLOCK_SHARED_ID % 4 == 0 &&
                  SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT % 4 == 0 &&
                  SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT % 4 == 0 && GRAB_APP_WINDOW_HANDLE % 4 == 0 &&
                  GRAB_APP_MONITOR_HANDLE % 4 == 0,
              "block words must be aligned");
// The parameter offsets come from grab_app.h and the others from the block's own header; these
// checks tie the two lists together, so moving a field in one without the other stops the build.
static_assert(GRAB_APP_CAPTURE_WINDOW == SCREEN_GRAB_BLOCK_PARAMS_CHANGED + 1 &&
                  GRAB_APP_HELPER_EXITED + 1 == SCREEN_GRAB_BLOCK_FRAME_UNCHANGED &&
                  SCREEN_GRAB_BLOCK_HELPER_FAILED + 4 == SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT &&
                  SCREEN_GRAB_BLOCK_SHARED_ID + 4 == SCREEN_GRAB_BLOCK_Y_PLANE,
              "block layout");
static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "block words are plain 32-bit words");

// A view into the shared bytes, not a copy: each load or store through it acts on the block
// itself. The offset must be a multiple of 4.
std::atomic<uint32_t>* word(uint8_t* block, size_t offset) {
    return reinterpret_cast<std::atomic<uint32_t>*>(block + offset);
}
std::atomic<uint8_t>* byte(uint8_t* block, size_t offset) {
    return reinterpret_cast<std::atomic<uint8_t>*>(block + offset);
}

// Any other character counts as 0 instead of an error, so "0x1f" still reads as 0x1f: the two
// prefix characters only shift in zeros.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Without the flag the state keeps the parameters taken earlier. The flag is loaded first, with
// acquire, so that the relaxed loads below it cannot move ahead of it.
void readParams(grab_app_state* s, uint8_t* block, FILE* log) {
    if (byte(block, SCREEN_GRAB_BLOCK_PARAMS_CHANGED)->load(std::memory_order_acquire) == 0) return;
    std::fprintf(log, "tavrinshare: params changed\n");
    s->capture_window = byte(block, GRAB_APP_CAPTURE_WINDOW)->load(std::memory_order_relaxed) != 0;
    s->capture_monitor =
        byte(block, GRAB_APP_CAPTURE_MONITOR)->load(std::memory_order_relaxed) != 0;
    s->window = word(block, GRAB_APP_WINDOW_HANDLE)->load(std::memory_order_relaxed);
    s->monitor = word(block, GRAB_APP_MONITOR_HANDLE)->load(std::memory_order_relaxed);
    byte(block, SCREEN_GRAB_BLOCK_PARAMS_CHANGED)->store(0, std::memory_order_release);
}

}  // namespace

// Null and empty text both give 0. Older digits leave at the top of the 32 bits: "123456789" gives
// 0x23456789.
uint32_t grab_app_parse_id(const char* text) {
    uint32_t id = 0;
    for (const char* c = text ? text : ""; *c; ++c) id = (id << 4) + (uint32_t)hexValue(*c);
    return id;
}

// Must run before the first tick. The state starts with a main heartbeat of 0, so a block still at
// 0 counts as silent from now_ns on, and another value counts as movement at the first tick. A
// frame_ready left at 1 would make the ticks wait, hence the clearing.
void grab_app_start(grab_app_state* state, uint8_t* block, uint32_t own_id, int64_t now_ns) {
    *state = grab_app_state{};
    state->own_id = own_id;
    state->heartbeat_changed_ns = now_ns;
    word(block, SCREEN_GRAB_BLOCK_FRAME_READY)->store(0, std::memory_order_release);
}

void grab_app_mark_exited(uint8_t* block) {
    byte(block, GRAB_APP_HELPER_EXITED)->store(1, std::memory_order_release);
}

void grab_app_mark_failed(uint8_t* block) {
    byte(block, SCREEN_GRAB_BLOCK_HELPER_FAILED)->store(1, std::memory_order_release);
}

bool grab_app_block_wants_window(const uint8_t* block) {
    // The cast drops const only to fit byte(); the block is just read. The answer can differ from
    // the state's capture_window if the flag changed after the tick.
    return byte(const_cast<uint8_t*>(block), GRAB_APP_CAPTURE_WINDOW)
               ->load(std::memory_order_relaxed) != 0;
}

// The reasons to leave are tested before the parameters are read, and each of them sets
// helper_exited before returning. Parameters are taken even on a tick that ends in GRAB_APP_WAIT,
// so a change is not held up by an untaken frame.
grab_app_step grab_app_tick(grab_app_state* s, uint8_t* block, int64_t now_ns, FILE* log) {
    if (byte(block, GRAB_APP_STOP_REQUEST)->load(std::memory_order_acquire) != 0) {
        grab_app_mark_exited(block);
        return GRAB_APP_EXIT;
    }
    uint32_t id = word(block, SCREEN_GRAB_BLOCK_SHARED_ID)->load(std::memory_order_acquire);
    if (id != s->own_id) {
        std::fprintf(log, "tavrinshare: ******** shared id failure in grab app %x %x\n", id,
                     s->own_id);
        grab_app_mark_exited(block);
        return GRAB_APP_EXIT;
    }
    // Comes after the stop and identifier checks, so a helper leaving for either reason does not
    // count itself alive once more.
    word(block, SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT)->fetch_add(1, std::memory_order_release);
    uint32_t beat = word(block, SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT)->load(std::memory_order_acquire);
    // Only a difference matters, not growth, so a wrap from 0xffffffff to 0 is movement too. If
    // the value last moved at 10 s, the tick at 15 s stays and one at 15.02 s leaves.
    if (beat == s->main_heartbeat) {
        if (now_ns - s->heartbeat_changed_ns > kSilenceNs) {
            std::fprintf(log, "tavrinshare: ********** grab timeout\n");
            grab_app_mark_exited(block);
            return GRAB_APP_EXIT;
        }
    } else {
        s->heartbeat_changed_ns = now_ns;
    }
    s->main_heartbeat = beat;
    readParams(s, block, log);
    s->main_pid = word(block, SCREEN_GRAB_BLOCK_MAIN_PROCESS_ID)->load(std::memory_order_relaxed);
    // The same test as at the top of grab_frame_write, made here so that no screen copy is spent
    // on a frame that would be refused. Any value other than 1 counts as taken.
    if (word(block, SCREEN_GRAB_BLOCK_FRAME_READY)->load(std::memory_order_acquire) == 1)
        return GRAB_APP_WAIT;
    return GRAB_APP_CAPTURE;
}
