/*
 * Answers the encoder's picture announcements and repair requests on the decoding side. An
 * announcement is parked in the buffer, h264_vn_rpb_decoder_check compares the reconstructed
 * picture with it, and h264_decoder_vn_rpb stores the picture, reports ACK or NACK and ends the
 * announcement, so the check has to come before the report. A repair request looks up a stored
 * picture and keeps a reference to it for the decoder. The buffer is created on first need and
 * destroyed once the two sides no longer share the RPS capability.
 */
#include "media/video/h264/stream/h264_rpb_decoder.h"

#include <cstdio>

#include "media/media_common/include/vn_media_control.h"

namespace {

constexpr int kMaxReacks = 10;
constexpr uint64_t kLongOutOfSyncMs = 5000;

bool repairActive(const h264_rpb_decoder* dec) {
    return vn_media_control_both(dec->own_caps, dec->remote_caps, VN_MEDIA_CONTROL_CAP_RPS);
}

// The in-sync clock starts at now_us, so msSinceSync counts from creation until a picture in sync
// arrives.
bool ensureBuffer(h264_rpb_decoder* dec) {
    if (!dec->rpb) dec->rpb = h264_vn_rpb_create(&dec->ops, 0, dec->now_us);
    return dec->rpb != nullptr;
}

void releaseRepairRef(h264_rpb_decoder* dec) {
    if (dec->repair_ref && dec->ops.release) dec->ops.release(dec->ops.user, dec->repair_ref);
    dec->repair_ref = nullptr;
    dec->have_repair = false;
}

size_t put(uint8_t* out, size_t capacity, uint32_t flags, uint32_t ts, uint32_t w16, uint32_t w20) {
    vn_media_control_repair r{flags, ts, w16, w20};
    return vn_media_control_build_repair(out, capacity, &r);
}

void sendMessages(h264_rpb_decoder* dec, const uint8_t* m, size_t n) {
    if (!dec->send || n == 0) return;
    dec->send(dec->send_user, m, n, dec->ssrc);
}

// Needs dec->rpb. A clock behind the last sync gives 0, and the cap keeps the cast to int from
// going negative. Times of 7,500,000 and 2,000,000 us give 5500 ms.
uint32_t msSinceSync(const h264_rpb_decoder* dec) {
    uint64_t us =
        dec->now_us > dec->rpb->last_in_sync_us ? dec->now_us - dec->rpb->last_in_sync_us : 0;
    uint64_t ms = us / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(ms);
}

bool repair(h264_rpb_decoder* dec, const vn_media_control_repair& r) {
    h264_vn_rpb* rpb = dec->rpb;
    if (!rpb) return false;
    int slot = h264_vn_rpb_find(rpb, r.timestamp);
    if (slot < 0) {
        uint8_t m[24];
        sendMessages(dec, m, put(m, sizeof(m), VN_RPB_FLAG_REPAIR_FAILED, r.timestamp, 0, 0));
        std::printf("=====> h264 dec repair failed\n");
        return false;
    }
    h264_vn_rpb_prune(rpb, r.timestamp, true);
    // Pruning with on_ack drops older pictures but spares the one at this timestamp, so the second
    // search still finds it.
    slot = h264_vn_rpb_find(rpb, r.timestamp);
    h264_rpb_picture& p = rpb->slots[slot].picture;
    p.flags |= H264_RPB_PIC_ACKED;
    releaseRepairRef(dec);
    // With a reference op the decoder holds its own reference, so the picture survives even if the
    // buffer evicts its slot.
    dec->repair_ref =
        p.handle && dec->ops.reference ? dec->ops.reference(dec->ops.user, p.handle) : p.handle;
    dec->have_repair = true;
    // word16 is the timestamp of the frame coded from this picture, not of the picture itself.
    dec->repair_timestamp = r.word16;
    return true;
}

}  // namespace

void h264_rpb_decoder_clear(h264_rpb_decoder* dec, const char* reason) {
    if (!dec) return;
    releaseRepairRef(dec);
    h264_vn_rpb_destroy(dec->rpb, reason);
    dec->rpb = nullptr;
}

// Reads one message and returns false only for a repair request that could not be met.
bool h264_vn_rpb_decoder_message(h264_rpb_decoder* dec, const uint8_t* message, size_t length) {
    if (!dec || !message) return true;
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, message, length);
    vn_media_control_message m;
    vn_media_control_repair r;
    if (vn_media_control_next(&reader, &m) != VN_MEDIA_CONTROL_MESSAGE ||
        !vn_media_control_read_repair(&m, &r))
        return true;
    if (r.flags & VN_RPB_FLAG_ANNOUNCE) {
        if (repairActive(dec) && ensureBuffer(dec)) {
            dec->rpb->announcement_pending = true;
            dec->rpb->announced_timestamp = r.timestamp;
            // A hash of 0 means none was given and switches off the hash comparison.
            dec->rpb->announced_hash = (r.flags & VN_RPB_FLAG_HASH) ? r.word20 : 0;
        }
        if (dec->rpb && (r.flags & VN_RPB_FLAG_PROTECT)) {
            dec->rpb->have_protected = true;
            dec->rpb->protected_timestamp = r.word16;
            h264_vn_rpb_prune(dec->rpb, r.word16, true);
        }
        return true;
    }
    if (r.flags & VN_RPB_FLAG_REPAIR) return repair(dec, r);
    return true;
}

int h264_vn_rpb_decoder_check(h264_rpb_decoder* dec, const h264_rpb_picture* reconstruction,
                              bool set_reset) {
    if (!dec || !reconstruction || !dec->rpb || !dec->rpb->announcement_pending)
        return H264_RPB_CHECK_OK;
    h264_vn_rpb* rpb = dec->rpb;
    if (reconstruction->timestamp != rpb->announced_timestamp) return H264_RPB_CHECK_BAD_TIMESTAMP;
    if (rpb->announced_hash != 0 && rpb->announced_hash != reconstruction->history_hash) {
        // The request travels back as the mismatch flag of the next report, on which the encoder
        // resets its buffer.
        if (set_reset) rpb->reset_to_request = true;
        return H264_RPB_CHECK_BAD_HASH;
    }
    return H264_RPB_CHECK_OK;
}

void h264_decoder_vn_rpb(h264_rpb_decoder* dec, const h264_rpb_picture* reconstruction,
                         bool layer0_in_sync) {
    if (!dec || !reconstruction) return;
    if (!repairActive(dec)) {
        if (dec->rpb) h264_rpb_decoder_clear(dec, "EOF flags");
        return;
    }
    if (!ensureBuffer(dec)) return;
    h264_vn_rpb* rpb = dec->rpb;
    bool stored = layer0_in_sync;
    // This precedes the announcement test, so unannounced pictures in sync also restart the
    // out-of-sync time.
    if (stored && (reconstruction->flags & H264_RPB_PIC_IN_SYNC))
        rpb->last_in_sync_us = dec->now_us;
    // Only announced frames are reported on: the encoder waits for exactly
    // those and measures its acknowledgement delay on them.
    if (!rpb->announcement_pending) return;
    bool qualifies =
        reconstruction->timestamp == rpb->announced_timestamp &&
        (rpb->announced_hash == 0 || rpb->announced_hash == reconstruction->history_hash);
    if (stored && qualifies) {
        h264_rpb_picture p = *reconstruction;
        p.flags |= H264_RPB_PIC_STORED;
        // The add can still refuse a duplicate or a picture not in sync, which turns the report
        // into a NACK.
        stored = h264_vn_rpb_add(rpb, &p, false);
    } else {
        stored = false;
    }
    uint32_t ms = msSinceSync(dec);
    uint8_t m[48];
    size_t n = 0;
    // Ahead of a NACK the last acknowledgement is repeated, in case it was lost, up to ten times
    // between stored pictures.
    if (!stored && rpb->have_last_acked && rpb->reacks < kMaxReacks) {
        n +=
            put(m, sizeof(m), VN_RPB_FLAG_ACK, rpb->last_acked_timestamp, rpb->last_acked_hash, ms);
        ++rpb->reacks;
    }
    uint32_t flags = stored ? VN_RPB_FLAG_ACK : VN_RPB_FLAG_NACK;
    if (rpb->reset_to_request) {
        flags |= VN_RPB_FLAG_HASH_MISMATCH;
        rpb->reset_to_request = false;
    }
    n += put(m + n, sizeof(m) - n, flags, rpb->announced_timestamp, reconstruction->history_hash,
             ms);
    if (ms > kLongOutOfSyncMs)
        std::printf("h264_decoder_vn_rpb:  out of sync for %d ms\n", static_cast<int>(ms));
    sendMessages(dec, m, n);
    // Updated after the report is built, because the repeat above must name the previous
    // acknowledged picture.
    if (stored) {
        rpb->have_last_acked = true;
        rpb->last_acked_timestamp = reconstruction->timestamp;
        rpb->last_acked_hash = reconstruction->history_hash;
        rpb->reacks = 0;
    }
    rpb->announcement_pending = false;
}
