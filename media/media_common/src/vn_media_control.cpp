/*
 * Builds and parses control messages that can follow one another in a byte buffer. Each starts
 * with a header holding version, type and a payload length stored high byte first, while the typed
 * fields behind it are little-endian at fixed offsets. Builders share one helper that checks the
 * room and writes the header, and they return 0 on failure. On the receiving side a reader steps
 * through the buffer and marks whether each length suits its type; the typed readers rely on that
 * mark before touching a field.
 */
#include "media/media_common/include/vn_media_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/media_common/media_util.h"

namespace {

// Both ends are inclusive, and equal values mean a fixed length.
struct PayloadRange {
    int type;
    size_t min, max;
};

// The lengths a far end's payload is used at. Layout information carries at
// least its 16-bit hash.
constexpr PayloadRange kRanges[] = {
    {VN_MEDIA_CONTROL_HELLO, 16, 16},
    {VN_MEDIA_CONTROL_HELLO_ACK, 16, 16},
    {VN_MEDIA_CONTROL_REPAIR, 16, 16},
    {VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST, 20, 20},
    {VN_MEDIA_CONTROL_APP_DATA, 0, VN_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH - 1},
    {VN_MEDIA_CONTROL_BACKCHANNEL, 0, VN_MEDIA_CONTROL_MAX_BACKCHANNEL},
    {VN_MEDIA_CONTROL_IGNORED, 12, 12},
    {VN_MEDIA_CONTROL_USAGE, 28, 28},
    {VN_MEDIA_CONTROL_USAGE_INFO, 16, 16},
    {VN_MEDIA_CONTROL_LAYOUT_INFO, 2, VN_MEDIA_CONTROL_MAX_LAYOUT},
    {VN_MEDIA_CONTROL_RETRANSMISSION_STATUS, 8, 8},
    {VN_MEDIA_CONTROL_PANE_ENTRIES, 1, VN_MEDIA_CONTROL_MAX_PANE_ENTRIES},
};

// Indexed by capability bit, so the order must match the bit numbers: bit 3 prints as RPR.
constexpr const char* kFeatureNames[VN_MEDIA_CONTROL_CAP_COUNT] = {
    "SPR",  "HLLO", "RPS",  "RPR",  "CABC", "DSCF", "FEC",
    "FRAG", "RETR", "LAYI", "USGE", "PART", "PANE"};

// Stored byte by byte, so neither the host's byte order nor the alignment of p matters: 0x12345678
// becomes 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes the header and zeroes the payload; 0 when it does not fit.
size_t start(uint8_t* out, size_t capacity, int type, size_t payload_length) {
    size_t total = VN_MEDIA_CONTROL_HEADER_LENGTH + payload_length;
    // A length equal to the limit is refused too, which is why app data tops out one below it in
    // kRanges.
    if (!out || type < 0 || type > 255 ||
        payload_length >= VN_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH || capacity < total)
        return 0;
    // Clearing first means that bytes a builder leaves unset go out as zero, not as old buffer
    // contents.
    std::memset(out, 0, total);
    out[0] = VN_MEDIA_CONTROL_VERSION;
    out[1] = static_cast<uint8_t>(type);
    // High byte first, unlike the fields: 300 is stored as 1, 44.
    out[2] = static_cast<uint8_t>(payload_length >> 8);
    out[3] = static_cast<uint8_t>(payload_length);
    return total;
}

// length_ok is set only for a known type whose length is in range, so a true result means that
// type's fixed offsets lie inside the message.
bool readable(const vn_media_control_message* m, int type) {
    return m && m->type == type && m->length_ok;
}

}  // namespace

uint32_t vn_media_control_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t vn_media_control_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Either pointer may be null. For an unlisted type both outputs are left as they were.
bool vn_media_control_payload_range(int type, size_t* min, size_t* max) {
    for (const PayloadRange& r : kRanges) {
        if (r.type != type) continue;
        if (min) *min = r.min;
        if (max) *max = r.max;
        return true;
    }
    return false;
}

size_t vn_media_control_features_text(uint32_t local, uint32_t remote, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    static const char* const kMarks[4] = {"-", "L", "R", "B"};
    size_t used = 0;
    auto append = [&](const char* text) {
        int n = std::snprintf(out + used, capacity - used, "%s", text);
        // snprintf returns the untruncated length, so the advance is capped to keep used at most
        // capacity - 1. Once the buffer is full, later calls write only the terminator.
        if (n > 0) used += std::min(static_cast<size_t>(n), capacity - used - 1);
    };
    append("VnMediaControlFeatures ");
    for (int bit = 0; bit < VN_MEDIA_CONTROL_CAP_COUNT; ++bit) {
        // Local adds 1 and remote adds 2. With local 3 and remote 2 the items begin "SPR L,HLLO
        // B,RPS -,".
        int mark = ((local >> bit) & 1) | (((remote >> bit) & 1) << 1);
        char item[16];
        std::snprintf(item, sizeof(item), "%s %s,", kFeatureNames[bit], kMarks[mark]);
        append(item);
    }
    return used;
}

// Lengths are not held against kRanges here, so a payload outside its type's range is still built,
// but vn_media_control_next will report length_ok as false. The payload must not lie inside out,
// which is zeroed before the copy.
size_t vn_media_control_build(uint8_t* out, size_t capacity, int type, const uint8_t* payload,
                              size_t payload_length) {
    if (!payload && payload_length) return 0;
    size_t total = start(out, capacity, type, payload_length);
    if (total && payload_length)
        std::memcpy(out + VN_MEDIA_CONTROL_HEADER_LENGTH, payload, payload_length);
    return total;
}

size_t vn_media_control_build_hello(uint8_t* out, size_t capacity, int type,
                                    const vn_media_control_hello* h) {
    if (!h || (type != VN_MEDIA_CONTROL_HELLO && type != VN_MEDIA_CONTROL_HELLO_ACK)) return 0;
    size_t total = start(out, capacity, type, 16);
    if (!total) return 0;
    put32(out + 8, h->time_low);
    put32(out + 12, h->time_high);
    put32(out + 16, h->own_caps);
    put32(out + 20, h->reflected_caps);
    return total;
}

size_t vn_media_control_build_repair(uint8_t* out, size_t capacity,
                                     const vn_media_control_repair* r) {
    if (!r) return 0;
    size_t total = start(out, capacity, VN_MEDIA_CONTROL_REPAIR, 16);
    if (!total) return 0;
    put32(out + 8, r->flags);
    put32(out + 12, r->timestamp);
    put32(out + 16, r->word16);
    put32(out + 20, r->word20);
    return total;
}

size_t vn_media_control_build_retransmission_request(
    uint8_t* out, size_t capacity, const vn_media_control_retransmission_request* r) {
    if (!r) return 0;
    size_t total = start(out, capacity, VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST, 20);
    if (!total) return 0;
    // Bytes 12 to 15 stay zero from start, and the matching reader skips them.
    put16(out + 8, r->counter);
    put16(out + 10, r->first_sequence);
    put32(out + 16, r->ssrc);
    put32(out + 20, r->received_mask);
    put32(out + 24, r->missing_mask);
    return total;
}

size_t vn_media_control_build_usage(uint8_t* out, size_t capacity,
                                    const vn_media_control_usage* u) {
    if (!u) return 0;
    size_t total = start(out, capacity, VN_MEDIA_CONTROL_USAGE, 28);
    if (!total) return 0;
    // Byte 10, bytes 20 to 23 and everything from 27 on stay zero. vn_media_control_read_usage
    // uses the same offsets, so the two must change together.
    out[8] = u->size_present;
    out[9] = u->max_bitrate_present;
    out[11] = u->c_present;
    put16(out + 12, u->width);
    put16(out + 14, u->height);
    put32(out + 16, u->max_bitrate);
    put16(out + 24, u->c_value);
    out[26] = u->refresh_kind;
    return total;
}

size_t vn_media_control_build_usage_info(uint8_t* out, size_t capacity,
                                         const vn_media_control_usage_info* u) {
    if (!u) return 0;
    size_t total = start(out, capacity, VN_MEDIA_CONTROL_USAGE_INFO, 16);
    if (!total) return 0;
    out[8] = u->size_present;
    out[9] = u->bitrate_present;
    // A constant on the wire; vn_media_control_read_usage_info does not look at it.
    out[10] = 1;
    put16(out + 12, u->width);
    put16(out + 14, u->height);
    put32(out + 16, u->usage_bitrate);
    put32(out + 20, u->current_bitrate);
    return total;
}

size_t vn_media_control_build_retransmission_status(
    uint8_t* out, size_t capacity, const vn_media_control_retransmission_status* s) {
    if (!s) return 0;
    size_t total = start(out, capacity, VN_MEDIA_CONTROL_RETRANSMISSION_STATUS, 8);
    if (!total) return 0;
    put32(out + 8, s->ssrc);
    out[12] = s->offered;
    out[13] = s->value;
    return total;
}

void vn_media_control_reader_init(vn_media_control_reader* reader, const uint8_t* bytes,
                                  size_t length) {
    if (!reader) return;
    reader->bytes = bytes;
    // A null buffer becomes an empty one, so the first vn_media_control_next returns END. The
    // bytes are borrowed: messages point into them and must not be used after they are gone.
    reader->length = bytes ? length : 0;
    reader->at = 0;
}

// Only MESSAGE moves the reader forward. After another status a repeated call gives the same
// answer, so a loop has to stop there. Unknown types and unsuitable lengths still come back as
// MESSAGE, which lets the caller skip them and go on.
vn_media_control_status vn_media_control_next(vn_media_control_reader* reader,
                                              vn_media_control_message* out) {
    if (!reader || !out) return VN_MEDIA_CONTROL_END;
    *out = vn_media_control_message{};
    // at never passes length, because a message longer than what is left is refused below, so this
    // cannot wrap.
    size_t left = reader->length - reader->at;
    if (left == 0) return VN_MEDIA_CONTROL_END;
    if (left < VN_MEDIA_CONTROL_HEADER_LENGTH) return VN_MEDIA_CONTROL_SHORT;
    const uint8_t* m = reader->bytes + reader->at;
    out->bytes = m;
    out->version = m[0];
    out->type = m[1];
    out->payload_length = (static_cast<size_t>(m[2]) << 8) | m[3];
    out->total = VN_MEDIA_CONTROL_HEADER_LENGTH + out->payload_length;
    out->payload = m + VN_MEDIA_CONTROL_HEADER_LENGTH;
    // The header fields are already filled in, so a caller can see what was refused.
    if (out->version != VN_MEDIA_CONTROL_VERSION) return VN_MEDIA_CONTROL_VERSION_BAD;
    if (out->total > left) return VN_MEDIA_CONTROL_TRUNCATED;
    size_t min = 0, max = 0;
    out->known = vn_media_control_payload_range(out->type, &min, &max);
    out->length_ok = out->known && out->payload_length >= min && out->payload_length <= max;
    reader->at += out->total;
    return VN_MEDIA_CONTROL_MESSAGE;
}

bool vn_media_control_read_hello(const vn_media_control_message* m, vn_media_control_hello* out) {
    if (!out || !m ||
        (m->type != VN_MEDIA_CONTROL_HELLO && m->type != VN_MEDIA_CONTROL_HELLO_ACK) ||
        !m->length_ok)
        return false;
    // Offsets mirror the builder's and count from the message start, not from payload.
    out->time_low = vn_media_control_le32(m->bytes + 8);
    out->time_high = vn_media_control_le32(m->bytes + 12);
    out->own_caps = vn_media_control_le32(m->bytes + 16);
    out->reflected_caps = vn_media_control_le32(m->bytes + 20);
    return true;
}

bool vn_media_control_read_repair(const vn_media_control_message* m, vn_media_control_repair* out) {
    // On false, out is left untouched, as in the other typed readers.
    if (!out || !readable(m, VN_MEDIA_CONTROL_REPAIR)) return false;
    out->flags = vn_media_control_le32(m->bytes + 8);
    out->timestamp = vn_media_control_le32(m->bytes + 12);
    out->word16 = vn_media_control_le32(m->bytes + 16);
    out->word20 = vn_media_control_le32(m->bytes + 20);
    return true;
}

bool vn_media_control_read_retransmission_request(const vn_media_control_message* m,
                                                  vn_media_control_retransmission_request* out) {
    if (!out || !readable(m, VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST)) return false;
    out->counter = vn_media_control_le16(m->bytes + 8);
    out->first_sequence = vn_media_control_le16(m->bytes + 10);
    out->ssrc = vn_media_control_le32(m->bytes + 16);
    out->received_mask = vn_media_control_le32(m->bytes + 20);
    out->missing_mask = vn_media_control_le32(m->bytes + 24);
    return true;
}

bool vn_media_control_read_usage(const vn_media_control_message* m, vn_media_control_usage* out) {
    if (!out || !readable(m, VN_MEDIA_CONTROL_USAGE)) return false;
    const uint8_t* b = m->bytes;
    out->size_present = b[8];
    out->max_bitrate_present = b[9];
    out->c_present = b[11];
    out->width = vn_media_control_le16(b + 12);
    out->height = vn_media_control_le16(b + 14);
    out->max_bitrate = vn_media_control_le32(b + 16);
    out->c_value = vn_media_control_le16(b + 24);
    out->refresh_kind = b[26];
    return true;
}

bool vn_media_control_read_usage_info(const vn_media_control_message* m,
                                      vn_media_control_usage_info* out) {
    if (!out || !readable(m, VN_MEDIA_CONTROL_USAGE_INFO)) return false;
    const uint8_t* b = m->bytes;
    out->size_present = b[8];
    out->bitrate_present = b[9];
    out->width = vn_media_control_le16(b + 12);
    out->height = vn_media_control_le16(b + 14);
    out->usage_bitrate = vn_media_control_le32(b + 16);
    out->current_bitrate = vn_media_control_le32(b + 20);
    return true;
}

bool vn_media_control_read_retransmission_status(const vn_media_control_message* m,
                                                 vn_media_control_retransmission_status* out) {
    if (!out || !readable(m, VN_MEDIA_CONTROL_RETRANSMISSION_STATUS)) return false;
    out->ssrc = vn_media_control_le32(m->bytes + 8);
    out->offered = m->bytes[12];
    out->value = m->bytes[13];
    return true;
}

// Computes the 16-bit check kept in bytes 10 and 11. Those bytes count as zero, so the result is
// the same before and after the check is stored, and one function can both create and verify it.
uint16_t vn_media_control_backchannel_check(const uint8_t* message, size_t total) {
    // media_hash wants an aligned buffer.
    alignas(4) uint8_t copy[VN_MEDIA_CONTROL_HEADER_LENGTH + VN_MEDIA_CONTROL_MAX_BACKCHANNEL] = {};
    if (!message) return 0;
    // Bytes beyond the size of the copy do not enter the hash.
    total = std::min(total, sizeof copy);
    std::memcpy(copy, message, total);
    if (total >= 12) copy[10] = copy[11] = 0;
    const uint32_t h = media_hash(copy, total);
    // Folds the two halves together: 0x12345678 gives 0x1234 ^ 0x5678 = 0x444C.
    return static_cast<uint16_t>((h >> 16) ^ h);
}

// Other types need only a fitting length; a backchannel message must also pass the tests on its
// kind, size and check.
bool vn_media_control_usable(const vn_media_control_message* m) {
    if (!m || !m->bytes || !m->length_ok) return false;
    if (m->type != VN_MEDIA_CONTROL_BACKCHANNEL) return true;
    // The range for this type allows an empty payload, so bytes 8 to 11 must be known to exist
    // before they are read.
    if (m->total < 12) return false;
    const uint8_t kind = m->bytes[8];
    // Kind 1 is 16 bytes in all and kind 2 is 48; another kind gives 0 and is refused. Byte 9 has
    // to repeat the total.
    const size_t wanted = kind == 1 ? 16 : kind == 2 ? 48 : 0;
    if (!wanted || m->bytes[9] != wanted || m->total != wanted) return false;
    const uint16_t check = vn_media_control_le16(m->bytes + 10);
    return check == vn_media_control_backchannel_check(m->bytes, m->total);
}
