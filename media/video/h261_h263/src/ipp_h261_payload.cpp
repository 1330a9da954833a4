// H.261 RTP payloads (RFC 4587) and start codes.
//
// Payload header, 4 bytes:
//   |SBIT |EBIT |I|V| GOBN  |  MBAP   | QUANT   |  HMVD   |  VMVD   |
// SBIT/EBIT: bits of the first/last byte that belong to the neighbour
// packet; I: intra-coded stream; V: motion vectors may be used; GOBN 0 when
// the packet starts with a GOB header.
//
// H.261 (section 4.2): PSC 20 bits 0000 0000 0000 0001 0000, TR 5, PTYPE 6
// (split screen, document camera, freeze release, source format 1 = CIF,
// HI_RES off = 1, spare); GBSC 16 bits 0000 0000 0000 0001, GN 4 (1..12).
// Start codes are not byte-aligned; no other code word holds 15 zeros.
#include "media/video/h261_h263/ipp_h261.h"

#include <algorithm>

namespace {

inline int bitAt(const uint8_t* data, size_t bit) {
    return (data[bit / 8] >> (7 - bit % 8)) & 1;
}

uint32_t readBits(const uint8_t* data, size_t bit, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 1 | static_cast<uint32_t>(bitAt(data, bit + i));
    return value;
}

// Bit positions p where 15 zero bits are followed by a one bit at p + 15.
template <typename Visit>
void forEachStartCode(const uint8_t* data, size_t length, size_t from, Visit visit) {
    const size_t bits = length * 8;
    int zeros = 0;
    for (size_t bit = from; bit < bits; ++bit) {
        if (!bitAt(data, bit)) {
            ++zeros;
            continue;
        }
        if (zeros >= 15 && !visit(bit - 15)) return;
        zeros = 0;
    }
}

}  // namespace

void ipp_h261_picture_size(int width, int height, int* out_width, int* out_height) {
    const bool qcif = static_cast<int64_t>(width) * height < 101376;
    *out_width = qcif ? 176 : 352;
    *out_height = qcif ? 144 : 288;
}

std::vector<ipp_h261_span> ipp_h261_plan_spans(const std::vector<uint32_t>& gob_bits,
                                               int max_payload) {
    std::vector<ipp_h261_span> spans;
    const int64_t m = max_payload - 6;
    if (gob_bits.size() < 2 || m <= 0) return spans;
    const uint32_t frameEnd = gob_bits.back();
    size_t first = 0;
    while (first + 1 < gob_bits.size()) {
        size_t last = first + 1;
        while (last + 1 < gob_bits.size() && gob_bits[last + 1] / 8 - gob_bits[first] / 8 <= m)
            ++last;
        const uint32_t end = gob_bits[last];
        for (uint32_t b = gob_bits[first]; b < end;) {
            const uint32_t e = std::min<uint32_t>(end, b + static_cast<uint32_t>(8 * m));
            const int64_t bytes = (e + 7) / 8 - b / 8;
            if (bytes > 0 && max_payload >= bytes + 4)
                spans.push_back(
                    {b, e, static_cast<int>(first), b == gob_bits[first], e >= frameEnd});
            b = e;
        }
        first = last;
    }
    return spans;
}

void ipp_h261_write_payload_header(const ipp_h261_span& span, uint8_t out[4]) {
    const uint32_t sbit = span.start_bit % 8;
    const uint32_t ebit = (8 - span.end_bit % 8) % 8;
    out[0] = static_cast<uint8_t>(sbit << 5 | ebit << 2 | 0 << 1 | 1);
    out[1] = span.first_of_group ? 0 : static_cast<uint8_t>((span.gob_index & 0xF) << 4);
    out[2] = 0;
    out[3] = 0;
}

bool ipp_h261_read_payload(const uint8_t* payload, size_t length, uint32_t* start_bit,
                           uint32_t* end_bit) {
    if (!payload || length <= 2) return false;
    const uint32_t sbit = payload[0] >> 5;
    const uint32_t ebit = (payload[0] >> 2) & 7u;
    *start_bit = 32 + sbit;
    const uint32_t total = static_cast<uint32_t>(length * 8);
    *end_bit = total >= ebit ? total - ebit : 0;
    if (*end_bit < *start_bit) *end_bit = *start_bit;
    return true;
}

std::vector<uint32_t> ipp_h261_find_gobs(const uint8_t* data, size_t length, uint32_t from_bit) {
    std::vector<uint32_t> gobs;
    if (!data) return gobs;
    forEachStartCode(data, length, from_bit, [&](size_t at) {
        if (at + 20 > length * 8) return false;
        const uint32_t gn = readBits(data, at + 16, 4);
        if (gn >= 1 && gn <= 12) gobs.push_back(static_cast<uint32_t>(at));
        return true;
    });
    return gobs;
}

bool ipp_h261_read_picture_header(const uint8_t* data, size_t length, int* width, int* height) {
    if (!data || length < 4) return false;
    bool found = false;
    forEachStartCode(data, length, 0, [&](size_t at) {
        if (at + 32 > length * 8) return false;
        if (readBits(data, at + 16, 4) != 0) return true;  // a GOB, keep looking
        const uint32_t ptype = readBits(data, at + 25, 6);
        const bool cif = (ptype >> 2) & 1u;
        *width = cif ? 352 : 176;
        *height = cif ? 288 : 144;
        found = true;
        return false;
    });
    return found;
}
