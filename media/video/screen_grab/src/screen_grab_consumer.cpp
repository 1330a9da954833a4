// One consumer pass over the helper's shared block (see screen_grab_consumer.h).
#include "media/video/screen_grab/screen_grab_consumer.h"

#include <atomic>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "media/video/screen_grab/src/screen_grab_hints.h"

namespace {

constexpr uint64_t kSilentMs = 5000;
// In 90 kHz ticks, so a third of a second.
constexpr uint32_t kHoldTicks = 30000;
constexpr uint32_t kFailurePolls = 200;

// The block is shared with another process: its words are read and written
// as atomics so each side sees the other's stores in order.
std::atomic<uint32_t>* word(uint8_t* block, size_t offset) {
    // The cast needs an offset aligned to four bytes.
    return reinterpret_cast<std::atomic<uint32_t>*>(block + offset);
}

}  // namespace

// Starting all the clocks at now gives the helper the full silent period before its first
// heartbeat, and lets even a first frame be held if it is marked unchanged.
void screen_grab_consumer_init(screen_grab_consumer* c, uint32_t source_id, uint64_t now_ms,
                               uint64_t now_90k) {
    *c = screen_grab_consumer{};
    c->source_id = source_id;
    c->heartbeat_time_ms = now_ms;
    c->last_frame_time = now_90k;
    c->last_delivery_ms = now_ms;
}

void screen_grab_consumer_pass(screen_grab_consumer* c, uint8_t* block, size_t size,
                               uint32_t process_id, uint64_t now_ms, uint64_t now_90k,
                               screen_grab_step* step) {
    step->kind = SCREEN_GRAB_STEP_EMPTY;
    step->sleep_ms = 5;
    step->restart_helper = false;
    step->changed_blocks = 0;
    step->surface = nullptr;
    if (!block || size < SCREEN_GRAB_BLOCK_SIZE) return;
    // Tests the count left by earlier passes, so it stays raised on each pass until one finds a
    // frame waiting.
    step->raise_failure =
        block[SCREEN_GRAB_BLOCK_HELPER_FAILED] != 0 || c->empty_polls > kFailurePolls;
    word(block, SCREEN_GRAB_BLOCK_MAIN_PROCESS_ID)->store(process_id, std::memory_order_relaxed);
    // The release order publishes the process id stored just before: a reader that acquires the
    // new heartbeat also sees that id.
    word(block, SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT)->fetch_add(1, std::memory_order_release);
    uint32_t beat =
        word(block, SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT)->load(std::memory_order_acquire);
    // Any difference counts as movement, so a counter that wraps to 0 is still alive. Resetting
    // the time gives a replacement helper its own full period instead of asking for a restart on
    // every pass.
    if (beat == c->last_helper_heartbeat && now_ms - c->heartbeat_time_ms > kSilentMs) {
        step->restart_helper = true;
        c->heartbeat_time_ms = now_ms;
    } else if (beat != c->last_helper_heartbeat) {
        c->heartbeat_time_ms = now_ms;
    }
    c->last_helper_heartbeat = beat;
    std::atomic<uint32_t>* ready = word(block, SCREEN_GRAB_BLOCK_FRAME_READY);
    // The acquire load keeps the reads of the header and planes below from moving ahead of this
    // test.
    if (ready->load(std::memory_order_acquire) == 0) {
        ++c->empty_polls;
        return;
    }
    c->empty_polls = 0;
    uint64_t t = now_90k;
    // With the last delivery at 900000, an unchanged frame at 918000 is held and one at 930000
    // goes out.
    if (block[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED] &&
        (uint32_t)(t - c->last_frame_time) < kHoldTicks) {
        step->kind = SCREEN_GRAB_STEP_HOLD;
        step->sleep_ms = 30;
        return;
    }
    int code = screen_grab_block_read(block, size, c->source_id, &step->surface, step->hints,
                                      &step->changed_blocks);
    // Cleared only once the read is over, and for a refused frame too, or the same bad header
    // would be met on every pass.
    ready->store(0, std::memory_order_release);
    if (code != 0 || !step->surface) {
        ++c->dropped;
        step->kind = SCREEN_GRAB_STEP_DROPPED;
        step->sleep_ms = 1;
        return;
    }
    step->surface->timestamp = t;
    // The map's rows are the hint rows: (width + 15) / 16 blocks each.
    screen_grab_attach_hints(step->surface, step->hints, (step->surface->width + 15) / 16,
                             (step->surface->height + 15) / 16, nullptr);
    // Moves only on delivery, so held and dropped frames do not extend the hold.
    c->last_frame_time = t;
    step->kind = SCREEN_GRAB_STEP_FRAME;
    uint32_t pace = screen_grab_pace_ms(step->changed_blocks);
    // Taken before last_delivery_ms is overwritten. With a pace of 28, 10 ms since the last
    // delivery leaves a sleep of 18, and 40 ms leaves the minimum of 1.
    uint64_t elapsed = now_ms - c->last_delivery_ms;
    c->last_delivery_ms = now_ms;
    step->sleep_ms = pace > elapsed ? pace - (uint32_t)elapsed : 1;
}
