/*
 * Holds the pictures that encoder and decoder can both refer to, keyed by timestamp, for either
 * side of the repair scheme. Pictures enter through h264_vn_rpb_add, which takes a reference
 * through the caller's ops, and that reference is released when they are removed, pruned, reset or
 * destroyed. Timestamps that leave are remembered, so a late acknowledgement can be told from an
 * unknown one. The functions test the marker first and do nothing on a null or dead buffer.
 */
#include "media/video/h264/stream/h264_vn_rpb.h"

#include <cstdio>
#include <new>

#include "media/media_common/media_debug.h"

namespace {

constexpr uint32_t kInitialAckDelay = 27000;
constexpr uint32_t kInitialRepairInterval = 5400000;
constexpr uint32_t kStartBack = 90000;  // the announce and repair clocks start this far back

int32_t age(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
}

// A ring: once it is full, the oldest remembered timestamp is overwritten.
void rememberLetGo(h264_vn_rpb* rpb, uint32_t timestamp) {
    rpb->let_go[rpb->let_go_next] = timestamp;
    rpb->let_go_next = (rpb->let_go_next + 1) % H264_VN_RPB_LET_GO;
    if (rpb->let_go_known < H264_VN_RPB_LET_GO) ++rpb->let_go_known;
}

// Releases the pictures but keeps the measured delay, the ratio and the announce and repair
// clocks. The new reset time starts the encoder's grace period for bad events.
void clear(h264_vn_rpb* rpb, uint32_t now90k) {
    for (int i = 0; i < H264_VN_RPB_SLOTS; ++i) {
        if (rpb->slots[i].used) rememberLetGo(rpb, rpb->slots[i].picture.timestamp);
        if (rpb->slots[i].used && rpb->ops.release && rpb->slots[i].picture.handle)
            rpb->ops.release(rpb->ops.user, rpb->slots[i].picture.handle);
        rpb->slots[i] = h264_rpb_slot{};
    }
    rpb->count = 0;
    rpb->bad_events = 0;
    rpb->reset_requested = false;
    rpb->last_reset_time = now90k;
}

}  // namespace

bool h264_vn_rpb_alive(const h264_vn_rpb* rpb) {
    return rpb && media_marker_is(&rpb->marker, H264_VN_RPB_MARKER);
}

// Returns null if memory runs out, which callers have to check.
h264_vn_rpb* h264_vn_rpb_create(const h264_rpb_picture_ops* ops, uint32_t now90k, uint64_t now_us) {
    auto* rpb = new (std::nothrow) h264_vn_rpb{};
    if (!rpb) return nullptr;
    media_marker_set_to(&rpb->marker, H264_VN_RPB_MARKER);
    rpb->capacity = H264_VN_RPB_CAPACITY;
    rpb->ack_delay = kInitialAckDelay;
    rpb->ack_ratio = 1.0f;
    rpb->repair_interval = kInitialRepairInterval;
    // Starting one second back lets the first frame pass the minimum gaps. With now90k at 0 the
    // subtraction wraps, and the unsigned difference taken later still gives 90000.
    rpb->last_announce_time = now90k - kStartBack;
    rpb->last_repair_time = now90k - kStartBack;
    rpb->last_reset_time = now90k;
    rpb->created_us = now_us;
    rpb->last_in_sync_us = now_us;
    if (ops) rpb->ops = *ops;
    return rpb;
}

void h264_vn_rpb_reset(h264_vn_rpb* rpb, const char* reason, uint32_t now90k) {
    if (!h264_vn_rpb_alive(rpb)) return;
    std::printf("h264_vn_rpb: reset (%s)\n", reason ? reason : "");
    clear(rpb, now90k);
}

void h264_vn_rpb_destroy(h264_vn_rpb* rpb, const char* reason) {
    if (!h264_vn_rpb_alive(rpb)) return;
    std::printf("h264_vn_rpb: destroy (%s)\n", reason ? reason : "");
    clear(rpb, rpb->last_reset_time);
    // Marked dead before the memory is freed, after the pictures have been released.
    media_marker_destroy_to(&rpb->marker, H264_VN_RPB_DEAD);
    delete rpb;
}

int h264_vn_rpb_find(const h264_vn_rpb* rpb, uint32_t timestamp) {
    if (!h264_vn_rpb_alive(rpb)) return -1;
    for (int i = 0; i < H264_VN_RPB_SLOTS; ++i) {
        if (rpb->slots[i].used && rpb->slots[i].picture.timestamp == timestamp) return i;
    }
    return -1;
}

// Returns the lowest slot index, which need not be the oldest picture.
int h264_vn_rpb_first_acked(const h264_vn_rpb* rpb) {
    if (!h264_vn_rpb_alive(rpb)) return -1;
    for (int i = 0; i < H264_VN_RPB_SLOTS; ++i) {
        if (rpb->slots[i].used && (rpb->slots[i].picture.flags & H264_RPB_PIC_ACKED)) return i;
    }
    return -1;
}

// An index of -1 is accepted and ignored, so a failed search can be passed straight in.
void h264_vn_rpb_remove(h264_vn_rpb* rpb, int slot) {
    if (!h264_vn_rpb_alive(rpb) || slot < 0 || slot >= H264_VN_RPB_SLOTS) return;
    h264_rpb_slot& s = rpb->slots[slot];
    if (!s.used) return;
    // Counts each repair frame that leaves this way, acknowledged or not, as the base of the
    // acknowledgement ratio. A reset does not count them.
    if (s.picture.flags & H264_RPB_PIC_REPAIR_FRAME) ++rpb->repairs_evicted;
    rememberLetGo(rpb, s.picture.timestamp);
    if (rpb->ops.release && s.picture.handle) rpb->ops.release(rpb->ops.user, s.picture.handle);
    s = h264_rpb_slot{};
    --rpb->count;
}

bool h264_vn_rpb_let_go(const h264_vn_rpb* rpb, uint32_t timestamp) {
    if (!h264_vn_rpb_alive(rpb)) return false;
    // Stops at the entries written so far, so the zeros of an unfilled ring don't match timestamp
    // 0.
    for (int i = 0; i < rpb->let_go_known; ++i) {
        if (rpb->let_go[i] == timestamp) return true;
    }
    return false;
}

int h264_vn_rpb_prune(h264_vn_rpb* rpb, uint32_t timestamp, bool on_ack) {
    if (!h264_vn_rpb_alive(rpb)) return 0;
    // Going back before the last acknowledged picture makes that acknowledgement obsolete, so the
    // decoder stops repeating it.
    if (rpb->have_last_acked && age(timestamp, rpb->last_acked_timestamp) < 0) {
        rpb->have_last_acked = false;
        rpb->last_acked_timestamp = 0;
        rpb->last_acked_hash = 0;
        rpb->reacks = 0;
    }
    int removed = 0;
    for (int i = 0; i < H264_VN_RPB_SLOTS; ++i) {
        const h264_rpb_slot& s = rpb->slots[i];
        if (!s.used) continue;
        int32_t d = age(s.picture.timestamp, timestamp);
        bool acked = (s.picture.flags & H264_RPB_PIC_ACKED) != 0;
        // With timestamp 6000, an acknowledged picture at 3000 and an unacknowledged one at 6000,
        // on_ack drops 3000 and keeps 6000; without it 3000 stays as a reference and 6000 goes.
        bool drop = (d < 0 && (on_ack || !acked)) || (d == 0 && !on_ack && !acked);
        if (!drop) continue;
        h264_vn_rpb_remove(rpb, i);
        ++removed;
    }
    return removed;
}

// Returns false, with nothing stored, for a duplicate timestamp, a picture not in sync or a buffer
// with no unused slot.
bool h264_vn_rpb_add(h264_vn_rpb* rpb, const h264_rpb_picture* picture, bool evict_acked) {
    if (!h264_vn_rpb_alive(rpb) || !picture) return false;
    if (h264_vn_rpb_find(rpb, picture->timestamp) >= 0) return false;
    if (!(picture->flags & H264_RPB_PIC_IN_SYNC)) {
        std::printf("h264_vn_rpb: add_surface that is not in sync\n");
        return false;
    }
    if (rpb->count >= rpb->capacity) {
        int victim = -1;
        int32_t oldest = 0;
        for (int i = 0; i < H264_VN_RPB_SLOTS; ++i) {
            const h264_rpb_slot& s = rpb->slots[i];
            // Unless evict_acked is set, acknowledged pictures are passed over, as repairs are
            // coded from them.
            if (!s.used || (!evict_acked && (s.picture.flags & H264_RPB_PIC_ACKED))) continue;
            if (rpb->have_protected && s.picture.timestamp == rpb->protected_timestamp) continue;
            // Age is taken from the last stored picture, so the choice holds across a timestamp
            // wrap.
            int32_t a = age(rpb->last_stored_timestamp, s.picture.timestamp);
            if (victim < 0 || a >= oldest) {
                victim = i;
                oldest = a;
            }
        }
        // If every picture is spared, victim is still -1 and nothing is removed; the store then
        // depends on an unused slot.
        h264_vn_rpb_remove(rpb, victim);
    }
    for (int i = 0; i < H264_VN_RPB_SLOTS; ++i) {
        h264_rpb_slot& s = rpb->slots[i];
        if (s.used) continue;
        s.used = true;
        s.picture = *picture;
        s.repairs = 0;
        if (rpb->ops.reference && picture->handle)
            s.picture.handle = rpb->ops.reference(rpb->ops.user, picture->handle);
        ++rpb->count;
        rpb->last_stored_timestamp = picture->timestamp;
        return true;
    }
    return false;
}

// In thousandths; without a live buffer the answer is 1000, the ratio a new buffer starts with.
int h264_vn_rpb_ack_ratio(const h264_vn_rpb* rpb) {
    if (!h264_vn_rpb_alive(rpb)) return 1000;
    return static_cast<int>(rpb->ack_ratio * 1000.0f);
}
