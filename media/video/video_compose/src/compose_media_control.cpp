/*
 * Reads peer messages that carry a layout version or a zoomed view, and decides whether that view
 * applies to a pane. compose_media_control_take checks a message and stores its fields in the
 * state that compose_media_control_init set up; compose_media_control_clamp_view fits the stored
 * view to a picture, and compose_media_control_zoom_holds compares the state with the pane's
 * present size and uid. No lock is taken here, so callers that share a state must order the calls
 * themselves.
 */
#include "media/video/video_compose/compose_media_control.h"

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_util.h"

#include <algorithm>
#include <cstring>

// Message layout (little-endian): bytes 0-7 the media-control header
// (version 18, type 6, payload length big-endian), 8 type, 9 total length,
// 10-11 check value. Type 1 (16 bytes): 12 peer layout version, 13 peer
// flags. Type 2 (48 bytes): 12 uid, 16 source width, 20 source height,
// 24 display width, 28 display height, 32/36/40/44 view x0, x1, y0, y1 in
// 24.8 fixed point.

namespace {

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes 80 02 00 00 read as 640 and give 2.5; the signed cast makes FF FF FF FF come out as -1/256
// instead of a huge position.
float fixed_24_8(const uint8_t* p) {
    return static_cast<float>(static_cast<int32_t>(le32(p))) / 256.0f;
}

}  // namespace

void compose_media_control_init(compose_media_control_state* s) {
    if (!s) return;
    *s = compose_media_control_state{};
    // A peer that never sends a type 1 message counts as version 4, the lowest that
    // compose_media_control_zoom_holds accepts.
    s->peer_layout_version = 4;
}

uint16_t compose_media_control_check(const uint8_t* message, size_t length) {
    // media_hash wants an aligned buffer.
    alignas(4) uint8_t copy[COMPOSE_MEDIA_CONTROL_BYTES] = {};
    length = std::min<size_t>(length, sizeof copy);
    std::memcpy(copy, message, length);
    // The check value lies inside the hashed range, so it is hashed as zero. The result is folded
    // to 16 bits: 0x12345678 gives 0x1234 ^ 0x5678 = 0x444C.
    if (length >= 12) copy[10] = copy[11] = 0;
    const uint32_t h = media_hash(copy, length);
    return static_cast<uint16_t>((h >> 16) ^ h);
}

// The state is written after the last check has passed, so a refused message leaves the earlier
// values whole. Bytes beyond the 16 or 48 wanted are ignored.
compose_media_control_result compose_media_control_take(const uint8_t* m, size_t size,
                                                        compose_media_control_state* s) {
    if (!m || !s || size < 12) return COMPOSE_MEDIA_CONTROL_SHORT;
    const uint8_t type = m[8];
    const uint8_t length = m[9];
    const size_t wanted = type == 1 ? 16 : type == 2 ? 48 : 0;
    if (!wanted) return COMPOSE_MEDIA_CONTROL_UNKNOWN;
    if (length != wanted) return COMPOSE_MEDIA_CONTROL_LENGTH;
    if (size < wanted) return COMPOSE_MEDIA_CONTROL_SHORT;
    if (m[0] != VN_MEDIA_CONTROL_VERSION || m[1] != VN_MEDIA_CONTROL_BACKCHANNEL)
        return COMPOSE_MEDIA_CONTROL_HEADER;
    if ((m[2] << 8 | m[3]) + VN_MEDIA_CONTROL_HEADER_LENGTH != static_cast<int>(wanted))
        return COMPOSE_MEDIA_CONTROL_LENGTH;
    const uint16_t check = static_cast<uint16_t>(m[10] | m[11] << 8);
    if (check != compose_media_control_check(m, wanted)) return COMPOSE_MEDIA_CONTROL_CHECK;
    if (type == 1) {
        s->peer_layout_version = m[12];
        s->peer_flags = m[13];
        s->layout_received = true;
        return COMPOSE_MEDIA_CONTROL_TAKEN;
    }
    s->uid = le32(m + 12);
    s->source_width = le32(m + 16);
    s->source_height = le32(m + 20);
    s->display_width = le32(m + 24);
    s->display_height = le32(m + 28);
    s->x0 = fixed_24_8(m + 32);
    s->x1 = fixed_24_8(m + 36);
    s->y0 = fixed_24_8(m + 40);
    s->y1 = fixed_24_8(m + 44);
    s->zoom_received = true;
    return COMPOSE_MEDIA_CONTROL_TAKEN;
}

void compose_media_control_clamp_view(compose_media_control_state* s, uint32_t width,
                                      uint32_t height) {
    if (!s) return;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // x0 goes first because it is the lower bound for x1, and std::clamp needs low <= high. With
    // width 640, x0 = 700 and x1 = 100 both become 640, an empty view.
    s->x0 = std::clamp(s->x0, 0.0f, w);
    s->x1 = std::clamp(s->x1, s->x0, w);
    s->y0 = std::clamp(s->y0, 0.0f, h);
    s->y1 = std::clamp(s->y1, s->y0, h);
}

bool compose_media_control_zoom_holds(const compose_media_control_state* s,
                                      const compose_zoom_pane& pane, uint32_t hint_width,
                                      uint32_t hint_height, bool client_side_compose) {
    if (!s || !s->zoom_received || !pane.exists || !client_side_compose ||
        s->peer_layout_version < 4)
        return false;
    if (s->display_width < 64 || s->display_width > 3840 || s->display_height < 64 ||
        s->display_height > 3072)
        return false;
    // A changed source size, hint or uid makes the zoom lapse here while the state keeps its
    // values.
    return s->display_width == hint_width && s->display_height == hint_height &&
           s->source_width == pane.source_width && s->source_height == pane.source_height &&
           pane.has_uid && pane.uid == s->uid;
}
