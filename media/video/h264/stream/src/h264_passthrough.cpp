/*
 * Decides once per input picture whether the source's frames can go out in place of an encode, and
 * sends them if so. h264_passthrough_try settles permission and the entry id, then frames passes
 * its gates in order: forwardable, reduced capabilities reflected, key frame present. Past them,
 * RTP-format frames go through forwardFrame and h264_passthrough_forward_nal to the send callback.
 * The h264_passthrough record carries the state, the last forwarded timestamp and the hint history
 * between calls, so an attempt that stops at a gate is taken up again by the next call.
 */
#include "media/video/h264/stream/h264_passthrough.h"

#include <cstdio>

#include "media/media_common/include/vn_media_control.h"

namespace {

constexpr int64_t kStrangeDelta = 270000;
constexpr int64_t kJumpDelta = 45000;
constexpr int64_t kStaleKeyFrame = 45000;

uint32_t capsOf(int state) {
    bool reduced =
        state == H264_PT_HELLO_ACK_SENT || state == H264_PT_WAIT_IDR || state == H264_PT_JOINED;
    return reduced ? VN_MEDIA_CONTROL_CAPS_PASSTHROUGH : VN_MEDIA_CONTROL_CAPS_ENCODER;
}

int64_t delta(uint64_t a, uint64_t b) {
    // The unsigned difference wraps and the cast restores its sign: 100 minus 200 gives -100
    // rather than a huge value, so older frames compare below zero.
    return static_cast<int64_t>(a - b);
}

// Motion hints of the frames that carry the input's picture.
void readHints(h264_passthrough* pt, const h264_passthrough_input* in, h264_passthrough_result* r) {
    pt->hint_held = false;
    for (size_t i = 0; i < in->frame_count; ++i) {
        const h264_passthrough_frame& f = in->frames[i];
        if (!f.has_hint || f.hint_timestamp != in->source_timestamp) continue;
        if (!f.hint_reference) {
            pt->hint_history = (pt->hint_history << 1) | 1;
        } else {
            pt->hint_history <<= 1;
            // Nonzero only while a non-reference hint is among the recent bits: history 0 stays 0
            // through a run of reference hints, while 1 becomes 2 and reports a mirror. After 32
            // reference hints in a row that bit is shifted out.
            if (pt->hint_history != 0) r->reference_mirror = true;
        }
        // last_source is still the input of the previous joined attempt here, since
        // h264_passthrough_try updates it after frames returns.
        if (f.hint_reference_timestamp == pt->last_source) pt->hint_held = true;
    }
}

// The join point: the last key frame not older than the last forwarded one.
int findKeyFrame(h264_passthrough* pt, const h264_passthrough_input* in,
                 const h264_passthrough_ops* ops) {
    int join = -1;
    for (size_t i = 0; i < in->frame_count; ++i) {
        const h264_passthrough_frame& f = in->frames[i];
        if (!f.key) continue;
        int64_t d = delta(f.timestamp, pt->last_forwarded);
        if (!pt->forwarded_any || d >= 0) join = static_cast<int>(i);
        // With last_forwarded at 200000, a key frame at 150000 is 50000 behind and reported stale;
        // one at 160000 is neither a join point nor stale.
        if (pt->forwarded_any && d < -kStaleKeyFrame && ops && ops->stale_key_frame)
            ops->stale_key_frame(ops->user);
    }
    return join;
}

void forwardFrame(h264_passthrough* pt, const h264_passthrough_frame& f, size_t max_payload,
                  bool layout, bool key, const h264_passthrough_ops* ops) {
    if (pt->forwarded_any && delta(f.timestamp, pt->last_forwarded) > kJumpDelta)
        std::printf("video passthrough: bad ts jump %d\n",
                    static_cast<int>(delta(f.timestamp, pt->last_forwarded)));
    pt->forwarded_any = true;
    pt->last_forwarded = f.timestamp;
    // The counter is tested before its increment, so without a key frame the seventh, fifteenth
    // and twenty-third frames force the layout. It leaves before the frame's packets.
    if (layout && ops && ops->layout)
        ops->layout(ops->user, f.timestamp, key || pt->frame_counter % 8 == 6);
    ++pt->frame_counter;
    for (size_t p = 0; p < f.packet_count; ++p) {
        const h264_passthrough_packet& packet = f.packets[p];
        h264_passthrough_forward_nal(packet.payload, packet.length, max_payload, packet.marker,
                                     f.timestamp, ops);
    }
}

// The frames of a joined entry; true when the input was forwarded.
bool frames(h264_passthrough* pt, const h264_passthrough_input* in, const h264_passthrough_ops* ops,
            h264_passthrough_result* r) {
    pt->reason |= in->surface_reason;
    readHints(pt, in, r);
    if (!in->entry_forwardable || !in->frame_flags) {
        if (in->frame_flags) {
            pt->state = H264_PT_NOT_FORWARDABLE;
        } else {
            pt->state = pt->hint_held ? H264_PT_FAILED_HINT : H264_PT_FAILED_NO_HINT;
            pt->reason |= H264_PT_REASON_NOT_FORWARDABLE |
                          (pt->hint_held ? H264_PT_REASON_HINT : H264_PT_REASON_NO_HINT);
        }
        return false;
    }
    // While the receiver still reflects RPS it has not taken up the reduced set, so the ack is
    // repeated on each attempt that gets here. The test also applies in the joined state, which is
    // then left.
    if (in->peer_reflected_caps & VN_MEDIA_CONTROL_CAP_RPS) {
        if (ops && ops->hello_ack) ops->hello_ack(ops->user, VN_MEDIA_CONTROL_CAPS_PASSTHROUGH);
        pt->state = H264_PT_HELLO_ACK_SENT;
        pt->reason |= H264_PT_REASON_REFLECTION;
        return false;
    }
    if (pt->state == H264_PT_HELLO_ACK_SENT) pt->reason |= H264_PT_REASON_WAIT_IDR;
    int key = findKeyFrame(pt, in, ops);
    // Latched before the state changes below, because the loop still needs to know that this call
    // starts at the key frame.
    bool joining = pt->state != H264_PT_JOINED;
    if (joining && key < 0) {
        if (ops && ops->request_key_frame) ops->request_key_frame(ops->user);
        pt->state = H264_PT_WAIT_IDR;
        pt->reason |= H264_PT_REASON_WAIT_IDR;
        return false;
    }
    if (joining) {
        ++pt->joins;
        std::printf("---- passthrough moving to join state ----\n");
        pt->state = H264_PT_JOINED;
    }
    bool layout = in->has_layout && (in->peer_caps & VN_MEDIA_CONTROL_CAP_LAYI);
    for (size_t i = 0; i < in->frame_count; ++i) {
        const h264_passthrough_frame& f = in->frames[i];
        if (!f.rtp_format) continue;  // the table hands out nothing else
        if (joining && static_cast<int>(i) < key) continue;
        int64_t d = delta(f.timestamp, pt->last_forwarded);
        // A far-off timestamp starts a new timeline instead of counting as late: after 500000, a
        // frame at 100000 is forwarded and becomes last_forwarded, while one at 400000 is skipped
        // as old by the next test.
        if (pt->forwarded_any && (d > kStrangeDelta || d < -kStrangeDelta)) {
            std::printf("passthrough strange ts delta %d\n", static_cast<int>(d));
            pt->forwarded_any = false;
        }
        if (pt->forwarded_any && d < 0) continue;
        forwardFrame(pt, f, in->max_payload ? in->max_payload : 1400, layout, key >= 0, ops);
    }
    if (key >= 0) {
        r->clear_idr = true;
    } else if (in->idr_requested) {
        std::printf("passthrough i frame (joined=%d)\n", pt->joins);
        if (ops && ops->request_key_frame) ops->request_key_frame(ops->user);
        // The request has been handed to the source, so the encoder's own is cleared although no
        // key frame has gone out in this call.
        r->clear_idr = true;
    }
    return true;
}

// One unit as a packet of its own; SEI, type-30 and nested aggregation
// units are not forwarded.
int sendUnit(const uint8_t* unit, size_t length, size_t max_payload, bool marker,
             uint64_t timestamp, const h264_passthrough_ops* ops) {
    // The caller must pass at least one byte, as the type is read first. An oversized unit is
    // dropped whole, not fragmented.
    int type = unit[0] & 0x1F;
    if (type == 6 || type == 30 || type == 24 || length > max_payload) return 0;
    if (ops && ops->send) ops->send(ops->user, unit, length, marker, timestamp);
    return 1;
}

}  // namespace

h264_passthrough_result h264_passthrough_try(h264_passthrough* pt, const h264_passthrough_input* in,
                                             const h264_passthrough_ops* ops) {
    h264_passthrough_result r{};
    r.own_caps = VN_MEDIA_CONTROL_CAPS_ENCODER;
    if (!pt || !in) return r;
    int old_state = pt->state;
    pt->reason = 0;
    if (!in->allowed) {
        pt->state = H264_PT_NONE;
        pt->reason = in->allowed_reason;
    } else {
        if (pt->have_id && (!in->has_id || in->id != pt->id)) {
            if (ops && ops->leave) ops->leave(ops->user, pt->id);
            pt->have_id = false;
            pt->state = H264_PT_NONE;
        }
        if (!in->has_id) {
            pt->reason |= H264_PT_REASON_NO_ID;
        } else if (!in->joined) {
            pt->state = H264_PT_NONE;
        } else {
            pt->have_id = true;
            pt->id = in->id;
            r.source_exists = true;
            r.source_timestamp = in->source_timestamp;
            r.handled = frames(pt, in, ops, &r);
            pt->last_source = in->source_timestamp;
        }
    }
    r.own_caps = capsOf(pt->state);
    // The receiver's latest pictures came from the source, so coding cannot simply continue from
    // the encoder's own references.
    if (old_state == H264_PT_JOINED && pt->state != H264_PT_JOINED) {
        std::printf("leave passthrough from state %d reason 0x%x fok %d\n", old_state, pt->reason,
                    r.handled);
        r.request_idr = true;
    }
    return r;
}

int h264_passthrough_forward_nal(const uint8_t* payload, size_t length, size_t max_payload,
                                 bool marker, uint64_t timestamp, const h264_passthrough_ops* ops) {
    if (!payload || length == 0) return 0;
    int type = payload[0] & 0x1F;
    if (type != 24) return sendUnit(payload, length, max_payload, marker, timestamp, ops);
    int sent = 0;
    size_t at = 1;
    while (at + 2 <= length) {
        // Big-endian unit size. In a 10-byte payload with sizes 3 and 2, the units start at
        // offsets 3 and 8, and at then reaches 10, which ends the loop.
        size_t size = (static_cast<size_t>(payload[at]) << 8) | payload[at + 1];
        at += 2;
        if (at < length && (payload[at] & 0x1F) == 28) {
            // A fragment closes the aggregation: it and the rest go out as
            // one, whatever its length field says.
            sent += sendUnit(payload + at, length - at, max_payload, marker, timestamp, ops);
            break;
        }
        if (size > length - at) break;
        if (size >= 2) sent += sendUnit(payload + at, size, max_payload, marker, timestamp, ops);
        at += size;
    }
    return sent;
}
