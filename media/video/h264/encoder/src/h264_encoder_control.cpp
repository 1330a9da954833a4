// The codec's control messages: the far decoder's messages (hello, usage,
// repair, retransmission and back-channel), and ours to it (hello ack,
// layout, usage information, retransmission status, application data),
// queued and sent as one user-data SEI ahead of the next picture.
#include "media/video/h264/encoder/src/h264_encoder_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/stream/h264_rpb_encoder.h"
#include "media/video/h264/stream/h264_usage_stamp.h"

using namespace h264_encoder_detail;

namespace {

constexpr size_t kLayoutBytes = 376;  // the packed layout of a type-32 message
constexpr size_t kMaxAppData = 1000;

// With reliable retransmission on both sides: whether the packet builder
// offers it (and its extension value), after each hello ack. Retransmission
// is active exactly while it is offered.
void sendRetransmissionStatus(h264_encoder* e) {
    rtp_packet_builder* pb = e->params.packet_builder;
    int value = 0;
    bool offered = bothHave(e, VN_MEDIA_CONTROL_CAP_RETR) && pb &&
                   rtp_packet_builder_get_extension_value(pb, &value);
    e->rpb.retransmission_active = offered;
    if (!bothHave(e, VN_MEDIA_CONTROL_CAP_RETR)) return;
    vn_media_control_retransmission_status status{pb ? rtp_packet_builder_get_ssrc(pb) : e->ssrc,
                                                  uint8_t(offered ? 1 : 0),
                                                  uint8_t(offered ? value : 0)};
    uint8_t m[16];
    size_t n = vn_media_control_build_retransmission_status(m, sizeof(m), &status);
    enqueueControl(e, m, n, "reliable retransmission");
}

// A usage message (type 9) at its listed length or shorter: the fields its
// payload holds, the rest zero.
void readUsage(h264_encoder* e, const vn_media_control_message& m) {
    if (m.total < 8 + 16) return;
    const uint8_t* b = m.bytes;
    vn_media_control_usage u{};
    u.size_present = b[8];
    if (u.size_present) {
        u.width = vn_media_control_le16(b + 12);
        u.height = vn_media_control_le16(b + 14);
    }
    u.max_bitrate_present = b[9];
    if (u.max_bitrate_present) u.max_bitrate = vn_media_control_le32(b + 16);
    if (m.total >= 8 + 20) {
        u.c_present = b[11];
        u.c_value = vn_media_control_le16(b + 24);
    }
    if (m.total >= 8 + 28) u.refresh_kind = b[26];
    e->usage = u;
}

// One message of the far decoder; false for one of an unknown type (the
// bytes after it are not read then).
bool takeMessage(h264_encoder* e, const vn_media_control_message& m) {
    vn_media_control_hello hello;
    if (m.type == VN_MEDIA_CONTROL_HELLO && vn_media_control_read_hello(&m, &hello)) {
        e->hello_values[0] = hello.time_low;
        e->hello_values[1] = hello.time_high;
        e->peer_caps = hello.own_caps;
        e->peer_reflected_caps = hello.reflected_caps;
        ++e->hellos;
        sendHelloAck(e, true);
    } else if (m.type == VN_MEDIA_CONTROL_USAGE) {
        readUsage(e, m);
    } else if (m.type == VN_MEDIA_CONTROL_REPAIR) {
        syncRpb(e);
        h264_vn_rpb_encoder_message(&e->rpb, m.bytes, m.total);
        takeRpbRequests(e);
    } else if (m.type == VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST && m.length_ok) {
        // The whole message, at its listed length, to the retransmission object.
        if (e->params.packet_builder)
            rtp_packet_builder_enable_retransmission(e->params.packet_builder, m.bytes);
    } else if (m.type == VN_MEDIA_CONTROL_BACKCHANNEL && m.length_ok) {
        VnStdLock hold(e->lock);
        std::memset(e->backchannel, 0, sizeof(e->backchannel));
        std::memcpy(e->backchannel, m.bytes, m.total);
        e->backchannel_present = true;
    } else if (m.type != VN_MEDIA_CONTROL_HELLO && m.type != VN_MEDIA_CONTROL_BACKCHANNEL &&
               m.type != VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST &&
               m.type != VN_MEDIA_CONTROL_USAGE && m.type != VN_MEDIA_CONTROL_PANE_ENTRIES) {
        if (!std::exchange(e->control_message_logged, true))
            std::fprintf(stderr, "received unknown media control message %d\n", m.type);
        return false;
    }
    return true;
}

}  // namespace

namespace h264_encoder_detail {

bool enqueueControl(h264_encoder* e, const uint8_t* message, size_t length, const char* label) {
    if (e->control_fill + length > kControlQueueBytes) {
        std::fprintf(stderr, "h264_encoder_enqueue_media_control: overflow, dropped [%s]\n", label);
        return false;
    }
    std::memcpy(e->control_queue + e->control_fill, message, length);
    e->control_fill += length;
    return true;
}

// The composed picture's layout for the far decoder, when both ends know
// layout messages: with an IDR, and whenever it differs from the last sent.
void sendLayout(h264_encoder* e, layout_info* li, bool force) {
    if (!li || !bothHave(e, kCapLayout)) return;
    if (li->hash == 0) layout_info_hash(li, false);
    if (!force && li->hash == e->last_layout_hash) return;
    uint8_t packed[kLayoutBytes];
    const int n = layout_info_serialize(li, packed, static_cast<int>(sizeof packed), nullptr, 0);
    if (n <= 0 || n >= 1000) return;
    uint8_t m[8 + kLayoutBytes];
    const size_t length = vn_media_control_build(m, sizeof m, 32, packed, static_cast<size_t>(n));
    if (length && enqueueControl(e, m, length, "layout info")) e->last_layout_hash = li->hash;
}

void sendLayoutInfo(h264_encoder* e, const videosurface* s, bool idr) {
    sendLayout(e, s->layout, idr);
}

// Answers the peer's hello with our capabilities. Unforced (once per frame)
// only while the peer's reflection of them is wrong, at most every 9000
// ticks.
void sendHelloAck(h264_encoder* e, bool forced) {
    uint64_t now = e->now();
    if (!forced) {
        bool wrong =
            (e->peer_caps & VN_MEDIA_CONTROL_CAP_HLLO) && e->peer_reflected_caps != e->own_caps;
        if (!wrong || (e->hello_ack_sent && now - e->last_hello_ack_time < 9000)) return;
    }
    vn_media_control_hello ack{e->hello_values[0], e->hello_values[1], e->own_caps, e->peer_caps};
    uint8_t m[24];
    size_t n = vn_media_control_build_hello(m, sizeof(m), VN_MEDIA_CONTROL_HELLO_ACK, &ack);
    enqueueControl(e, m, n, "hello ack");
    e->last_hello_ack_time = now;
    e->hello_ack_sent = true;
    sendRetransmissionStatus(e);
}

// Usage information (type 10) with a picture the receiver may restart from:
// the usage the input picture was decoded with (the stamp its decoder left,
// h264_usage_stamp.h; none on a picture of our own) and the encoder's
// current target bit rate.
void sendUsageInfo(h264_encoder* e, const videosurface* s) {
    vn_media_control_usage_info info{};
    const h264_usage_stamp usage = h264_usage_stamp_of(s);
    info.size_present = usage.width != 0 ? 1 : 0;
    info.width = usage.width;
    info.height = usage.width != 0 ? usage.height : 0;
    info.bitrate_present = usage.bit_rate != 0 ? 1 : 0;
    info.usage_bitrate = usage.bit_rate;
    info.current_bitrate =
        static_cast<uint32_t>(std::min<double>(std::max(e->rc.target_bitrate, 0.0f), 4294967295.0));
    uint8_t m[24];
    size_t n = vn_media_control_build_usage_info(m, sizeof m, &info);
    if (n) enqueueControl(e, m, n, "usage info");
}

// Sends the queued control messages as one user-data SEI ahead of a picture.
void flushControl(h264_encoder* e, const videosurface* s) {
    if (e->control_fill == 0) return;
    if (!e->uc) {
        static const uint8_t kId[16] = {189, 141, 8,   12, 100, 117, 69,  90,
                                        148, 138, 195, 76, 27,  190, 156, 204};
        uint8_t payload[16 + kControlQueueBytes];
        std::memcpy(payload, kId, 16);
        std::memcpy(payload + 16, e->control_queue, e->control_fill);
        emitSei(e, s, 5, payload, 16 + e->control_fill);
    }
    e->control_fill = 0;
}

// The control queue goes out at once in packets of its own.
void flushControlNow(h264_encoder* e, const videosurface* s) {
    if (e->control_fill == 0) return;
    flushControl(e, s);
    emit(e, nullptr, 0, s, true);
}

}  // namespace h264_encoder_detail

void h264_encoder_media_control(h264_encoder* e, const uint8_t* bytes, size_t length) {
    if (!e || !bytes) return;
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, bytes, length);
    vn_media_control_message m;
    for (;;) {
        vn_media_control_status status = vn_media_control_next(&reader, &m);
        if (status == VN_MEDIA_CONTROL_END || status == VN_MEDIA_CONTROL_TRUNCATED) return;
        if (status != VN_MEDIA_CONTROL_MESSAGE) {
            if (std::exchange(e->control_message_logged, true)) return;
            if (status == VN_MEDIA_CONTROL_SHORT) {
                std::fprintf(stderr, "H264 encoder: Bad media control message received [%d]\n",
                             static_cast<int>(length - reader.at));
            } else {
                std::fprintf(stderr,
                             "H264 encoder: incorrect vn_media_control version received %x %x "
                             "type=%d\n",
                             m.version, VN_MEDIA_CONTROL_VERSION, m.type);
            }
            return;
        }
        if (!takeMessage(e, m)) return;
    }
}

void h264_encoder_app_data(h264_encoder* e, const uint8_t* bytes, size_t length) {
    if (!e || (!bytes && length) || length >= kMaxAppData) return;
    uint8_t message[8 + kMaxAppData];
    size_t total =
        vn_media_control_build(message, sizeof(message), VN_MEDIA_CONTROL_APP_DATA, bytes, length);
    if (total) enqueueControl(e, message, total, "app data");
}

bool h264_encoder_get_backchannel(h264_encoder* e, uint8_t* buffer, size_t size) {
    if (!e || !buffer) return false;
    VnStdLock hold(e->lock);
    if (!e->backchannel_present || size < kBackchannelBytes) return false;
    std::memcpy(buffer, e->backchannel, kBackchannelBytes);
    e->backchannel_present = false;
    return true;
}
