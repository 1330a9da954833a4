// The media-control messages to the far end's composer. Header (8 bytes):
// 18, 6, payload length big-endian, four zero bytes. Then, little-endian:
// 8 type, 9 message length, 10-11 check value (low 16 bits of h ^ h >> 16,
// h = media_hash of the message with the check bytes zero).
//   type 1 (16 bytes): 12 layout version 4, 13 flags (bit 0: no smart
//     composition), 14-15 zero.
//   type 2 (48 bytes): 12 uid, 16 source width, 20 source height,
//     24/28 layout size hint, 32/36/40/44 view x0, x1, y0, y1 in window
//     pixels / display scale, 24.8 fixed point, signed.
// Type 1 at most every 1 s (15 s once the peer showed version 4); type 2
// when its content changed and 100 ms passed, or unchanged after 1 s.
#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/records/layout/layout.h"
#include "media/video/client_side_compose/src/csc_internal.h"

#include <cstring>

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Wraps the payload (type, length and fields from byte 8 of the message on)
// in a back-channel header; m holds the whole message afterwards.
void wrap(uint8_t* m, int length, const uint8_t* payload) {
    const size_t n = vn_media_control_build(
        m, static_cast<size_t>(length), VN_MEDIA_CONTROL_BACKCHANNEL, payload,
        static_cast<size_t>(length - VN_MEDIA_CONTROL_HEADER_LENGTH));
    VN_MEDIA_CHECK(n == static_cast<size_t>(length),
                   "length<VN_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH");
}

// Fills the check bytes; returns the hash taken with them zero.
uint32_t seal(uint8_t* m, int length) {
    m[10] = m[11] = 0;
    const uint32_t h = media_hash(m, static_cast<size_t>(length));
    const uint16_t check = static_cast<uint16_t>(h ^ (h >> 16));
    m[10] = static_cast<uint8_t>(check);
    m[11] = static_cast<uint8_t>(check >> 8);
    return h;
}

int32_t fixed_24_8(float window_pixels, float display_scale) {
    const double v = static_cast<double>(window_pixels) / display_scale * 256.0;
    if (v > 2147483647.0) return INT32_MAX;
    if (v < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

void csc_send_type1(client_side_compose* csc, uint64_t now_ms) {
    const uint64_t period = csc->peer_v4 ? 15000 : 1000;
    if (csc->type1_sent && now_ms - csc->type1_ms <= period) return;
    csc->type1_sent = 1;
    csc->type1_ms = now_ms;
    uint8_t payload[8] = {1, 16, 0, 0, 4, static_cast<uint8_t>(csc->smart_allowed ? 0 : 1), 0, 0};
    alignas(4) uint8_t m[16];
    wrap(m, 16, payload);
    seal(m, 16);
    if (csc->media_control) csc->media_control(csc->user_data, m, 16);
}

void csc_consider_type2(client_side_compose* csc, client_side_compose_object* o) {
    if (!csc_pane_has_source(o) || !(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID)) return;
    float view[4];
    csc_content_view(csc, o, view);
    uint8_t payload[40] = {2, 48};
    // Fields by their offset in the whole message.
    auto m = [&payload](int offset) { return payload + (offset - VN_MEDIA_CONTROL_HEADER_LENGTH); };
    put32(m(12), o->uid);
    put32(m(16), o->pane.orig_w);
    put32(m(20), o->pane.orig_h);
    const layout_info* layout = o->surface_index < CLIENT_SIDE_COMPOSE_MAX_SURFACES
                                    ? csc->surfaces[o->surface_index].layout
                                    : nullptr;
    put32(m(24), layout ? layout->size_hint_w : 0);
    put32(m(28), layout ? layout->size_hint_h : 0);
    for (int i = 0; i < 4; ++i)
        put32(m(32 + 4 * i), static_cast<uint32_t>(fixed_24_8(view[i], csc->display_scale)));
    alignas(4) uint8_t message[48];
    wrap(message, 48, payload);
    const uint32_t h = seal(message, 48);
    const uint64_t now = media_time_ms();
    const uint64_t since = now - csc->type2_ms;
    const bool due = csc->type2_ms == 0 || (h != csc->type2_hash ? since >= 100 : since >= 1000);
    if (!due) return;
    csc->type2_hash = h;
    csc->type2_ms = now;
    csc->type2_sent = 1;
    if (csc->media_control) csc->media_control(csc->user_data, message, 48);
}
