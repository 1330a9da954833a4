/*
 * Keeps the sending side's record of pictures the decoder may hold, so that a loss can be mended
 * by coding from an acknowledged picture instead of sending an IDR. For each frame,
 * h264_vn_rpb_encoder_prepare decides on announcement and repair, and h264_vn_rpb_encoder_store
 * then records and announces the coded picture under the same rtp_timestamp. Decoder reports enter
 * through h264_vn_rpb_encoder_message, which marks, prunes and measures, and leaves flags such as
 * repair_needed and reset_requested for the next prepare to act on.
 */
#include "media/video/h264/stream/h264_rpb_encoder.h"

#include <algorithm>
#include <cstdio>

#include "media/media_common/include/vn_media_control.h"

namespace {

// The gaps and delays here are in 90 kHz ticks: 7500 is about 83 ms, 45000 half a second and
// 270000 three seconds. The two out-of-sync limits are in milliseconds.
constexpr uint32_t kMinRepairGap = 7500;
constexpr uint32_t kMinAnnounceGap = 6000;
constexpr uint32_t kMaxSyncAnnounceGap = 45000;
constexpr uint32_t kMinAckDelayForAge = 9009;
constexpr uint32_t kMaxAckSample = 270000;
constexpr uint32_t kBadEventGrace = 90000;
constexpr int kMaxBadEvents = 20;
constexpr int kMaxRepairsPerPicture = 10;
constexpr uint32_t kOutOfSyncDesperateMs = 5000;
constexpr uint32_t kOutOfSyncResetMs = 10000;

// The signed difference stays right when the 32-bit timestamp wraps: 100 against 4294967196 gives
// 200. A negative result means that "later" is in fact the earlier one.
int32_t age(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
}

// Repair also stands down while retransmission is active, even if both sides support it.
bool repairActive(const h264_rpb_encoder* enc) {
    return vn_media_control_both(enc->own_caps, enc->peer_caps, VN_MEDIA_CONTROL_CAP_RPS) &&
           !enc->retransmission_active;
}

bool ensureBuffer(h264_rpb_encoder* enc) {
    if (!enc->rpb) enc->rpb = h264_vn_rpb_create(&enc->ops, enc->rtp_timestamp, 0);
    return enc->rpb != nullptr;
}

void releaseRepairRef(h264_rpb_encoder* enc) {
    if (enc->repair_ref && enc->ops.release) enc->ops.release(enc->ops.user, enc->repair_ref);
    enc->repair_ref = nullptr;
    enc->have_repair_ref = false;
}

void send(h264_rpb_encoder* enc, uint32_t flags, uint32_t ts, uint32_t w16, uint32_t w20,
          const char* label) {
    if (!enc->enqueue) return;
    vn_media_control_repair r{flags, ts, w16, w20};
    uint8_t m[24];
    size_t n = vn_media_control_build_repair(m, sizeof(m), &r);
    if (n) enc->enqueue(enc->enqueue_user, m, n, label);
}

// Needs enc->rpb. Events within a second of a reset are ignored, since reports on pictures from
// before it may still be on their way. A matching acknowledgement sets the count back to 0, so the
// limit applies to events with no good acknowledgement between them.
void badEvent(h264_rpb_encoder* enc, const char* what) {
    h264_vn_rpb* rpb = enc->rpb;
    if (age(enc->rtp_timestamp, rpb->last_reset_time) < static_cast<int32_t>(kBadEventGrace))
        return;
    ++rpb->bad_events;
    std::printf("h264 encoder %s: rpb bad event %d: %s\n", enc->stream_name.c_str(),
                rpb->bad_events, what);
    // The 21st event empties the buffer; the reset also zeroes the count and starts a new grace
    // period.
    if (rpb->bad_events > kMaxBadEvents) {
        h264_vn_rpb_reset(rpb, "enc too many bad events", enc->rtp_timestamp);
        enc->rate_limited_idr_requested = true;
    }
    rpb->repair_needed = true;
}

// Folds the repair outcomes into the acknowledgement ratio and picks the
// repair interval from it.
void updateRatio(h264_vn_rpb* rpb) {
    // Waits for at least five evicted repair frames so that one loss doesn't swing the ratio. With
    // 3 of 5 acknowledged, a ratio of 1.0 moves by 0.2 * (0.6 - 1.0) to 0.92, which selects 45000
    // ticks.
    if (rpb->repairs_evicted <= 4) return;
    float acked = static_cast<float>(rpb->repairs_acked) / static_cast<float>(rpb->repairs_evicted);
    rpb->ack_ratio += 0.2f * (acked - rpb->ack_ratio);
    rpb->repairs_acked = 0;
    rpb->repairs_evicted = 0;
    rpb->repairs_sent = 0;
    float r = rpb->ack_ratio;
    // The tests run from the highest ratio down, so the first match wins. The interval shrinks
    // from one minute on a clean link to about 111 ms on a poor one.
    rpb->repair_interval = r > 0.99f   ? 5400000
                           : r > 0.95f ? 90000
                           : r > 0.9f  ? 45000
                           : r > 0.8f  ? 22500
                                       : 10000;
}

// Frees slots by dropping unacknowledged pictures the decoder has had long
// enough to acknowledge; answers the free count.
int freeSlots(h264_rpb_encoder* enc) {
    h264_vn_rpb* rpb = enc->rpb;
    if (rpb->capacity - rpb->count < 2) {
        // Twice the measured delay, with a floor of 18018 ticks (about 200 ms) so that a very
        // short delay doesn't throw out pictures whose answer is still due. A delay of 27000 gives
        // 54000 ticks.
        int32_t limit = static_cast<int32_t>(2 * std::max(rpb->ack_delay, kMinAckDelayForAge));
        // Stops at one remaining picture. Removal empties a slot in place, so the index stays
        // valid while pictures go.
        for (int i = 0; i < H264_VN_RPB_SLOTS && rpb->count > 1; ++i) {
            const h264_rpb_slot& s = rpb->slots[i];
            if (!s.used || (s.picture.flags & H264_RPB_PIC_ACKED)) continue;
            if (age(enc->rtp_timestamp, s.picture.timestamp) > limit) h264_vn_rpb_remove(rpb, i);
        }
    }
    return rpb->capacity - rpb->count;
}

// Chooses the acknowledged picture the frame is coded from.
void chooseRepair(h264_rpb_encoder* enc, h264_rpb_frame* frame) {
    h264_vn_rpb* rpb = enc->rpb;
    int slot = h264_vn_rpb_first_acked(rpb);
    // With nothing acknowledged there is no picture the decoder is known to hold, and only an IDR
    // can help.
    if (slot < 0) {
        enc->rate_limited_idr_requested = true;
        return;
    }
    h264_rpb_slot& s = rpb->slots[slot];
    // One picture serves nine repairs; the tenth attempt asks for an IDR instead and starts the
    // count again.
    if (++s.repairs >= kMaxRepairsPerPicture) {
        enc->rate_limited_idr_requested = true;
        s.repairs = 0;
        return;
    }
    // The message names both the picture to predict from and, in word16, the frame that will be
    // coded from it.
    send(enc, VN_RPB_FLAG_REPAIR, s.picture.timestamp, enc->rtp_timestamp, 0, "rpb");
    ++rpb->repairs_sent;
    frame->repair = true;
    rpb->last_repair_time = enc->rtp_timestamp;
    enc->repair_ref = s.picture.handle && enc->ops.reference
                          ? enc->ops.reference(enc->ops.user, s.picture.handle)
                          : s.picture.handle;
    enc->have_repair_ref = true;
    enc->repair_ref_timestamp = s.picture.timestamp;
    rpb->repair_needed = false;
}

// Samples how long the decoder takes to acknowledge.
void updateAckDelay(h264_rpb_encoder* enc, uint32_t timestamp) {
    h264_vn_rpb* rpb = enc->rpb;
    int32_t d = age(enc->rtp_timestamp, timestamp);
    // A timestamp ahead of the current frame counts as no delay, and the cap keeps one very late
    // answer from distorting the average.
    uint32_t sample = d < 0 ? 0 : std::min(static_cast<uint32_t>(d), kMaxAckSample);
    int n = ++rpb->acks_received;
    // The first sample replaces the preset delay outright.
    if (n == 1) {
        rpb->ack_delay = sample;
    } else if (n <= 3) {
        // Samples two and three weigh a quarter each, with 2 added for rounding: a delay of 9000
        // and a sample of 17000 give 11000.
        rpb->ack_delay = (sample + 3 * rpb->ack_delay + 2) / 4;
    } else if (sample < rpb->ack_delay) {
        // A shorter delay is adopted at once, while a longer one moves the value by only 1/32:
        // 9000 with a sample of 12200 becomes 9100.
        rpb->ack_delay = sample;
    } else {
        rpb->ack_delay = (31 * rpb->ack_delay + sample + 16) / 32;
    }
}

// The decoder's out-of-sync time: desperation, and an IDR or a reset when
// it has been too long.
void outOfSync(h264_rpb_encoder* enc, uint32_t ms) {
    // The first 500 ms are free, then each full 300 ms adds one, so 1400 ms gives 3.
    enc->desperation = static_cast<int>((ms > 500 ? ms - 500 : 0) / 300);
    if (ms > kOutOfSyncDesperateMs) {
        std::printf("h264 encoder %s: decoder reports out of sync for %d ms desp=%d\n",
                    enc->stream_name.c_str(), static_cast<int>(ms), enc->desperation);
        enc->rate_limited_idr_requested = true;
    }
    if (ms > kOutOfSyncResetMs) {
        std::printf(
            "h264 encoder: decoder reports out of sync for too long; forcing reset (age=%d ms "
            "flgs_local=%x flgs_remote=%x)\n",
            static_cast<int>(age(enc->rtp_timestamp, enc->rpb->last_reset_time) / 90),
            enc->own_caps, enc->peer_caps);
        // Only requested here; the next prepare carries it out before it looks for a reference.
        enc->rpb->reset_requested = true;
    }
}

}  // namespace

void h264_rpb_encoder_clear(h264_rpb_encoder* enc, const char* reason) {
    if (!enc) return;
    releaseRepairRef(enc);
    h264_vn_rpb_destroy(enc->rpb, reason);
    enc->rpb = nullptr;
}

void h264_vn_rpb_encoder_key_frame(h264_rpb_encoder* enc, const void* reference) {
    // A non-null reference means the frame was predicted and mends nothing. A key frame counts as
    // a repair, so the repair clock restarts.
    if (!enc || !enc->rpb || reference) return;
    enc->rpb->last_repair_time = enc->rtp_timestamp;
    enc->rpb->repair_needed = false;
}

void h264_vn_rpb_encoder_hello(h264_rpb_encoder* enc, uint32_t reflected_caps) {
    // An acknowledged picture proves that the decoder once took part. If it no longer reflects
    // RPS, it has lost that state and the pictures with it.
    if (!enc || !h264_vn_rpb_alive(enc->rpb) || (reflected_caps & VN_MEDIA_CONTROL_CAP_RPS) ||
        h264_vn_rpb_first_acked(enc->rpb) < 0)
        return;
    std::printf("h264 encoder %s: the decoder started over\n", enc->stream_name.c_str());
    h264_vn_rpb_reset(enc->rpb, "decoder started over", enc->rtp_timestamp);
    enc->idr_requested = true;
}

void h264_vn_rpb_encoder_prepare(h264_rpb_encoder* enc, h264_rpb_frame* frame,
                                 const h264_rpb_picture* surface, bool is_idr, bool idr_requested,
                                 bool sync) {
    if (!enc || !frame) return;
    *frame = h264_rpb_frame{};
    if (!surface) return;
    if (!repairActive(enc)) {
        // Only a buffer that goes away asks for a key frame: without one the
        // decoder holds nothing of ours to predict from anyway.
        if (enc->rpb) enc->idr_requested = true;
        h264_rpb_encoder_clear(enc, "flags");
        return;
    }
    // Has to be read before ensureBuffer creates the buffer. A new buffer takes the surface's
    // size, so the size check below does not reset it.
    bool fresh = enc->rpb == nullptr;
    if (!ensureBuffer(enc)) return;
    h264_vn_rpb* rpb = enc->rpb;
    if (fresh) {
        rpb->width = surface->width;
        rpb->height = surface->height;
    }
    if (rpb->reset_requested) {
        h264_vn_rpb_reset(rpb, "force reset", enc->rtp_timestamp);
        // The reset leaves no acknowledged picture to code from, so the stream has to restart with
        // an IDR.
        enc->idr_requested = true;
    }
    if (surface->width != rpb->width || surface->height != rpb->height) {
        // If both sides can resample, pictures of the old size remain usable as references and are
        // kept.
        if (!vn_media_control_both(enc->own_caps, enc->peer_caps, VN_MEDIA_CONTROL_CAP_RPR))
            h264_vn_rpb_reset(rpb, "enc size change, resampling not supported", enc->rtp_timestamp);
        rpb->width = surface->width;
        rpb->height = surface->height;
    }
    updateRatio(rpb);
    int free = freeSlots(enc);
    uint32_t since_repair = enc->rtp_timestamp - rpb->last_repair_time;
    uint32_t since_announce = enc->rtp_timestamp - rpb->last_announce_time;
    // The minimum gap holds for each trigger. With an interval of 90000, a frame 8000 ticks after
    // the last repair is due only if an IDR was requested or repair_needed is set.
    bool due = since_repair > kMinRepairGap &&
               (since_repair > rpb->repair_interval || idr_requested || rpb->repair_needed);
    // A picture is announced only if a slot is free for it. Sync frames also wait a quarter of the
    // acknowledgement delay: 27000 gives 6750 ticks, and half a second is the ceiling.
    frame->announce =
        since_announce > kMinAnnounceGap && free > 0 &&
        (is_idr || due ||
         (sync && since_announce > std::min(rpb->ack_delay / 4, kMaxSyncAnnounceGap)));
    // The reference belongs to the previous frame and is given back even when no repair follows.
    releaseRepairRef(enc);
    if (due && !is_idr) chooseRepair(enc, frame);
}

void h264_vn_rpb_encoder_store(h264_rpb_encoder* enc, const h264_rpb_frame* frame,
                               const h264_rpb_picture* surface) {
    if (!enc || !frame || !surface || !frame->announce || !h264_vn_rpb_alive(enc->rpb)) return;
    // Acknowledgements are matched by timestamp, so a picture stored under another frame's time
    // would be credited wrongly.
    if (surface->timestamp != enc->rtp_timestamp) {
        std::printf("h264_vn_rpb: stored picture %u is not the frame %u\n", surface->timestamp,
                    enc->rtp_timestamp);
        return;
    }
    h264_rpb_picture p = *surface;
    // The repair mark lets the buffer and the message handler count how many repair frames were
    // evicted and acknowledged.
    p.flags |= H264_RPB_PIC_STORED | (frame->repair ? H264_RPB_PIC_REPAIR_FRAME : 0);
    // Storing comes before sending, so a picture the buffer refuses is not announced.
    if (!h264_vn_rpb_add(enc->rpb, &p, false)) return;
    uint32_t flags = VN_RPB_FLAG_ANNOUNCE | VN_RPB_FLAG_HASH;
    uint32_t keep = 0;
    int acked = h264_vn_rpb_first_acked(enc->rpb);
    if (acked >= 0) {
        // Names the picture that repairs would be coded from; the decoder keeps it and drops older
        // ones.
        flags |= VN_RPB_FLAG_PROTECT;
        keep = enc->rpb->slots[acked].picture.timestamp;
    }
    send(enc, flags, p.timestamp, keep, p.history_hash, "rpb");
    enc->rpb->last_announce_time = enc->rtp_timestamp;
}

void h264_vn_rpb_encoder_message(h264_rpb_encoder* enc, const uint8_t* message, size_t length) {
    if (!enc || !message) return;
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, message, length);
    vn_media_control_message m;
    vn_media_control_repair r;
    if (vn_media_control_next(&reader, &m) != VN_MEDIA_CONTROL_MESSAGE ||
        !vn_media_control_read_repair(&m, &r))
        return;
    if (!repairActive(enc)) {
        if (r.flags & VN_RPB_FLAG_OUT_OF_SYNC) enc->rate_limited_idr_requested = true;
        return;
    }
    if (!ensureBuffer(enc)) return;
    h264_vn_rpb* rpb = enc->rpb;
    if (r.flags & VN_RPB_FLAG_REPAIR_FAILED) {
        badEvent(enc, "repair failed");
        // The decoder lacks this picture, so it must not be offered again. If it is already gone,
        // the search gives -1, which the removal ignores.
        h264_vn_rpb_remove(rpb, h264_vn_rpb_find(rpb, r.timestamp));
        return;
    }
    if (r.flags & VN_RPB_FLAG_HASH_MISMATCH) rpb->reset_requested = true;
    // A pending IDR request will mend the stream anyway, so no repair is added to it.
    if ((r.flags & VN_RPB_FLAG_OUT_OF_SYNC) && !enc->rate_limited_idr_requested)
        rpb->repair_needed = true;
    outOfSync(enc, r.word20);
    bool counts = false;
    if (r.flags & VN_RPB_FLAG_ACK) {
        int slot = h264_vn_rpb_find(rpb, r.timestamp);
        if (slot < 0) {
            // An acknowledgement of a picture the buffer let go of before it
            // came (aged out or evicted while the decoder was slow to answer,
            // pruned by a later one, reset away) is only late: the decoder
            // holds a picture the encoder no longer offers, which harms
            // nothing.
            if (!h264_vn_rpb_let_go(rpb, r.timestamp))
                badEvent(enc, "could not find acked surface");
            counts = true;
        } else if (rpb->slots[slot].picture.history_hash == r.word16) {
            h264_rpb_picture& p = rpb->slots[slot].picture;
            // Counted before the acknowledged flag is set, so a repeated acknowledgement doesn't
            // count twice.
            if (!(p.flags & H264_RPB_PIC_ACKED) && (p.flags & H264_RPB_PIC_REPAIR_FRAME))
                ++rpb->repairs_acked;
            p.flags |= H264_RPB_PIC_ACKED;
            h264_vn_rpb_prune(rpb, r.timestamp, true);
            rpb->bad_events = 0;
            counts = true;
        } else {
            badEvent(enc, "history hash mismatch");
            // Same timestamp but different history: the decoder's picture is not ours. The entry
            // is dropped unless already acknowledged, together with older unacknowledged ones, and
            // no delay is sampled.
            h264_vn_rpb_prune(rpb, r.timestamp, false);
            if (!enc->rate_limited_idr_requested) rpb->repair_needed = true;
        }
    }
    if (r.flags & VN_RPB_FLAG_NACK) {
        h264_vn_rpb_prune(rpb, r.timestamp, false);
        if (!enc->rate_limited_idr_requested) rpb->repair_needed = true;
        counts = true;
    }
    if (counts) updateAckDelay(enc, r.timestamp);
}
