/*
 * Cuts H.264 NAL units into RTP payloads along two paths. In the frame path, units gather in a
 * packet buffer, each behind a 16-bit big-endian length, and h264_packetize_frame then cuts the
 * whole buffer at once. In the direct path, units come one by one and h264_direct_packer holds a
 * half-filled aggregation packet between calls. Both send a unit alone, joined with others in a
 * STAP-A packet, or split into FU-A fragments. The caller's h264_fec_state counts packets across
 * calls, so a packet must have its final size before it is counted and must be tagged before it is
 * moved to the output.
 */
#include "media/video/h264/encoder/h264_packetizer.h"

#include <algorithm>

#include "media/video/h264/encoder/h264_syntax.h"

namespace {

constexpr uint8_t kStapA = 0x78;  // nal_ref_idc 3, type 24
constexpr uint8_t kFuA = 28;
constexpr int kMinimumRoom = 30;  // a unit leaving less than this goes alone

// Reading position in the buffer together with the one packet being filled. The calls go start,
// append, fecTag, end: end moves the packet out, so its bytes may not be used again until start
// has replaced it.
struct Cutter {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    const h264_packetizer_config* config;
    h264_fec_state* fec;
    std::vector<h264_rtp_payload>* out;
    h264_rtp_payload packet;
    bool open = false;

    int left() const { return config->max_payload - static_cast<int>(packet.bytes.size()); }
    void start() {
        packet = h264_rtp_payload{};
        open = true;
    }
    void end(bool marker) {
        packet.marker = marker;
        out->push_back(std::move(packet));
        open = false;
    }
    // Length of the unit at pos, or -1 when the buffer holds no whole unit there.
    int peekLength() const {
        if (pos + 2 > size) return -1;
        int n = data[pos] << 8 | data[pos + 1];
        return n == 0 || pos + 2 + static_cast<size_t>(n) > size ? -1 : n;
    }
    void append(const uint8_t* p, size_t n) { packet.bytes.insert(packet.bytes.end(), p, p + n); }
    void appendLength(int n) {
        packet.bytes.push_back(static_cast<uint8_t>(n >> 8));
        packet.bytes.push_back(static_cast<uint8_t>(n));
    }
};

// Counts the packet in the FEC group and tags it when the group is full or
// the frame ends with enough packets in it.
void fecTag(Cutter* c, bool ends_frame) {
    // A group closes on packet e + 1, or at a frame's end once it holds d packets. At a ratio of
    // 0.9 and level 1, that is the 15th packet, or a frame end with 3 or more. A smaller group
    // stays in fec and goes on into the next frame. With d = 0 at the strong level, a frame end
    // closes the group at whatever size.
    const h264_packetizer_config* k = c->config;
    h264_fec_state* fec = c->fec;
    // Level 0 starts no group but still completes one already begun, so packets counted earlier
    // get their tag.
    if (!k->fec_enabled || (k->fec_level == 0 && fec->count == 0)) return;
    bool strong = k->fec_level == 2;
    int e = 0, d = 0;
    if (k->delivery_ratio > 0.94f) {
        e = strong ? 4 : 14;
        d = strong ? 0 : 3;
        // Returns before counting, so no new group starts while recent outcomes are good; a group
        // already begun is still completed.
        if (k->fec_level == 1 && k->recent_outcomes_ok && fec->count == 0) return;
    } else if (k->delivery_ratio > 0.85f) {
        e = strong ? 3 : 14;
        d = strong ? 0 : 3;
    } else {
        e = strong ? 2 : 6;
        d = strong ? 0 : 2;
    }
    fec->count += 1;
    fec->largest = std::max(fec->largest, static_cast<int>(c->packet.bytes.size()));
    if (fec->count > e || (ends_frame && fec->count >= d)) {
        // One low bit per packet of the group: 5 packets give (1 << 5) - 1 = 0x1F. The cap at 16
        // keeps the mask within the 16-bit tag.
        c->packet.fec_tag = static_cast<uint16_t>((1u << std::min(fec->count, 16)) - 1);
        // The cost is counted as one packet as long as the group's largest: 1200 bytes add 9600
        // bits.
        fec->bits_spent += static_cast<uint32_t>(fec->largest) * 8;
        fec->count = 0;
        fec->largest = 0;
    }
}

// FU-A fragments of the unit (header byte first) until it is sent; the
// first may share an open aggregation packet.
void fragment(Cutter* c, const uint8_t* unit, int length, bool last_slice) {
    // The header byte is not sent as such but is spread over the two FU bytes, so the payload
    // starts at unit + 1. A header of 0x65 gives 0x7C as the first byte, then 0x85 in the first
    // fragment, 0x05 in the middle ones and 0x45 in the last.
    uint8_t header = unit[0];
    const uint8_t* p = unit + 1;
    int rest = length - 1;
    bool first = true;
    while (rest > 0) {
        if (!c->open) c->start();
        // Two bytes are kept for the FU bytes. With max_payload 1200 and nothing open, a 3000-byte
        // unit leaves 2999 bytes to send, cut into 1198, 1198 and 603.
        int room = std::max(c->left() - 2, 1);
        bool end = rest <= room;
        int take = end ? rest : room;
        c->packet.bytes.push_back(static_cast<uint8_t>((header & 0xE0) | kFuA));
        c->packet.bytes.push_back(
            static_cast<uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | (header & 0x1F)));
        c->append(p, static_cast<size_t>(take));
        p += take;
        rest -= take;
        first = false;
        fecTag(c, last_slice && end);
        c->end(last_slice && end);
    }
}

}  // namespace

// Escapes the unit straight into the buffer: it grows by the worst case, then shrinks to what was
// written. On failure it goes back to its old size, so units added before stay intact. The length
// must fit 16 bits, hence the limit of 65535 bytes.
bool h264_packet_buffer_add(h264_packet_buffer* buffer, uint8_t header, const uint8_t* rbsp,
                            size_t rbsp_bytes) {
    size_t at = buffer->bytes.size();
    size_t room = h264_annexb_capacity(rbsp_bytes);
    buffer->bytes.resize(at + 2 + room);
    size_t n = h264_escape_nal(header, rbsp, rbsp_bytes, buffer->bytes.data() + at + 2, room);
    if (n == 0 || n >= 65536) {
        buffer->bytes.resize(at);
        return false;
    }
    buffer->bytes[at] = static_cast<uint8_t>(n >> 8);
    buffer->bytes[at + 1] = static_cast<uint8_t>(n);
    buffer->bytes.resize(at + 2 + n);
    return true;
}

// The buffer must hold the units of one whole frame, since the packet that ends its last unit gets
// the marker. The buffer is emptied on failure too, and packets cut before a bad length stay in
// out.
bool h264_packetize_frame(h264_packet_buffer* buffer, const h264_packetizer_config* config,
                          h264_fec_state* fec, std::vector<h264_rtp_payload>* out) {
    Cutter c{buffer->bytes.data(), buffer->bytes.size(), 0, config, fec, out, {}, false};
    bool ok = config->max_payload >= 64;
    while (ok && c.pos < c.size) {
        int length = c.peekLength();
        if (length < 0) {
            ok = false;
            break;
        }
        const uint8_t* unit = c.data + c.pos + 2;
        c.pos += 2 + static_cast<size_t>(length);
        // pos is already past this unit, so reaching the size means that no unit follows.
        bool last_slice = c.pos == c.size;
        if (c.open) {
            // An aggregation packet is open: join it, start fragments in
            // it, or close it.
            bool fits = length + 2 <= c.left();
            bool may_join = c.left() >= kMinimumRoom &&
                            (fits || (config->oversize_fragments && length <= 65000));
            if (may_join) {
                c.appendLength(length);
                if (!fits) {
                    fragment(&c, unit, length, last_slice);
                    continue;
                }
                c.append(unit, static_cast<size_t>(length));
                if (last_slice) {
                    fecTag(&c, true);
                    c.end(true);
                }
                continue;
            }
            c.end(false);
        }
        c.start();
        if (c.left() < length) {
            // A unit goes alone when too little room would be left to share. With max_payload
            // 1200, 1170 bytes go alone, while 1169 open an aggregation packet unless the unit is
            // the last.
            fragment(&c, unit, length, last_slice);
        } else if (last_slice || length + kMinimumRoom >= c.left()) {
            c.append(unit, static_cast<size_t>(length));
            fecTag(&c, last_slice);
            c.end(last_slice);
        } else {
            c.packet.bytes.push_back(kStapA);
            c.appendLength(length);
            c.append(unit, static_cast<size_t>(length));
        }
    }
    // The last unit closes its own packet, so one is still open here only after a bad length
    // stopped the loop.
    if (c.open) c.end(false);
    buffer->bytes.clear();
    return ok;
}

// Takes a unit that is already escaped, header byte first and without a start code, and copies it.
// unit must not point into the buffer itself, which may move as it grows.
bool h264_packet_buffer_add_escaped(h264_packet_buffer* buffer, const uint8_t* unit, size_t bytes) {
    if (!buffer || !unit || bytes == 0 || bytes >= 65536) return false;
    buffer->bytes.push_back(static_cast<uint8_t>(bytes >> 8));
    buffer->bytes.push_back(static_cast<uint8_t>(bytes));
    buffer->bytes.insert(buffer->bytes.end(), unit, unit + bytes);
    return true;
}

namespace {

// Position of the next 00 00 01 from `from` on, or length when there is none.
size_t findStartCode(const uint8_t* data, size_t length, size_t from) {
    // Written as i + 3 <= length because length - 3 would wrap around for data shorter than three
    // bytes.
    for (size_t i = from; i + 3 <= length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    }
    return length;
}

}  // namespace

// Call with *pos at 0 and repeat until it returns false; *unit points into data, nothing is
// copied. For 00 00 00 01 65 88 00 00 01 41, the first call gives 65 88 and leaves *pos at 6, on
// the next start code; the second gives 41. Bytes before the first start code are skipped.
bool h264_next_annexb_unit(const uint8_t* data, size_t length, size_t* pos, const uint8_t** unit,
                           size_t* unit_bytes) {
    if (!data || !pos || !unit || !unit_bytes) return false;
    while (*pos < length) {
        size_t code = findStartCode(data, length, *pos);
        if (code == length) break;
        size_t start = code + 3;
        size_t next = findStartCode(data, length, start);
        size_t end = next;
        // An escaped unit never ends in a zero byte: zeros there belong to
        // the next start code.
        while (end > start && data[end - 1] == 0) --end;
        *pos = next;
        // Two start codes with nothing but zeros between them hold no unit, so the search goes on
        // from the second.
        if (end > start) {
            *unit = data + start;
            *unit_bytes = end - start;
            return true;
        }
    }
    *pos = length;
    return false;
}

namespace {

// At the strong level every packet joins the FEC group; the group is tagged
// when it has as many packets as the loss level allows, or at the frame's end.
void strongFecTag(h264_rtp_payload* packet, const h264_direct_config* k, h264_fec_state* fec,
                  bool ends_frame) {
    if (k->fec_level != 2) return;
    // Loss levels 0 and 1 give groups of 4, 2 and 3 give 3, 4 and 5 give 2, and from 6 on each
    // packet is its own group.
    int group = k->loss_level > 7 ? 1 : 4 - k->loss_level / 2;
    fec->count += 1;
    fec->largest = std::max(fec->largest, static_cast<int>(packet->bytes.size()));
    if (fec->count >= group || ends_frame) {
        packet->fec_tag = static_cast<uint16_t>((1u << std::min(fec->count, 16)) - 1);
        fec->bits_spent += static_cast<uint32_t>(fec->largest) * 8;
        fec->count = 0;
        fec->largest = 0;
    }
}

void directFragments(const h264_direct_config* k, const uint8_t* unit, size_t bytes, bool last_unit,
                     h264_fec_state* fec, std::vector<h264_rtp_payload>* out) {
    uint8_t header = unit[0];
    size_t at = 1;
    size_t room = static_cast<size_t>(k->max_payload - 2);
    while (at < bytes) {
        size_t take = std::min(room, bytes - at);
        bool end = at + take == bytes;
        h264_rtp_payload packet;
        packet.bytes.push_back(static_cast<uint8_t>((header & 0xE0) | kFuA));
        packet.bytes.push_back(
            static_cast<uint8_t>((at == 1 ? 0x80 : 0) | (end ? 0x40 : 0) | (header & 0x1F)));
        packet.bytes.insert(packet.bytes.end(), unit + at, unit + at + take);
        at += take;
        strongFecTag(&packet, k, fec, last_unit && end);
        packet.marker = last_unit && end;
        out->push_back(std::move(packet));
    }
}

}  // namespace

// Sends the held packet without the marker and without counting it for FEC; h264_packetize_direct
// does the counting before it calls this.
void h264_direct_close(h264_direct_packer* packer, std::vector<h264_rtp_payload>* out) {
    if (!packer || !packer->open) return;
    packer->open_packet.marker = false;
    out->push_back(std::move(packer->open_packet));
    packer->open_packet = h264_rtp_payload{};
    packer->open = false;
}

void h264_packetize_direct(h264_direct_packer* packer, const h264_direct_config* config,
                           const uint8_t* unit, size_t unit_bytes, bool last_unit,
                           h264_fec_state* fec, std::vector<h264_rtp_payload>* out) {
    if (!packer || !config || !unit || unit_bytes == 0 || !fec || !out) return;
    const int n = static_cast<int>(std::min<size_t>(unit_bytes, 65535));
    auto left = [&] {
        return config->max_payload - static_cast<int>(packer->open_packet.bytes.size());
    };
    // The unit needs n + 2 bytes with its length, so at least two bytes stay free after joining:
    // with 100 left, 96 bytes join and 97 close the packet.
    if (packer->open && (left() < n + 4 || !config->aggregation)) {
        strongFecTag(&packer->open_packet, config, fec, false);
        h264_direct_close(packer, out);
    }
    if (!packer->open) {
        packer->open_packet = h264_rtp_payload{};
        if (n > config->max_payload) {
            directFragments(config, unit, static_cast<size_t>(n), last_unit, fec, out);
            return;
        }
        // The packet is empty here, so left() is max_payload: at 1200, units of up to 597 bytes
        // open an aggregation packet. The last unit opens none, as nothing would follow to share
        // it.
        if (config->aggregation && !last_unit && n + 2 < left() / 2) {
            packer->open_packet.bytes.push_back(kStapA);
            packer->open = true;
        }
    }
    std::vector<uint8_t>& bytes = packer->open_packet.bytes;
    if (packer->open) {
        bytes.push_back(static_cast<uint8_t>(n >> 8));
        bytes.push_back(static_cast<uint8_t>(n));
    }
    bytes.insert(bytes.end(), unit, unit + n);
    // The packet stays open for the next call and nothing has reached out yet. A later unit or
    // h264_direct_close has to send it.
    if (packer->open && !last_unit) return;
    strongFecTag(&packer->open_packet, config, fec, last_unit);
    packer->open_packet.marker = last_unit;
    out->push_back(std::move(packer->open_packet));
    packer->open_packet = h264_rtp_payload{};
    packer->open = false;
}
