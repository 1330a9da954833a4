// H.263 RTP payloads and picture headers.
//
// RFC 2190 (payload type 34), mode A, 4 bytes, a packet starting at a GOB:
//   |F|P|SBIT |EBIT | SRC |I|U|S|A|R      |DBQ| TRB |    TR         |
// mode B, 8 bytes, a packet starting inside a GOB (F = 1):
//   |F|P|SBIT |EBIT | SRC | QUANT   |  GOBN   |   MBA           |R  |
//   |I|U|S|A| HMV1        | VMV1        | HMV2        | VMV2        |
// mode C (F = 1, P = 1) adds 4 bytes to mode B.
// RFC 4629, 2 bytes: |RR (5)|P|V|PLEN (6)|PEBIT (3)|, then a VRC byte when V
// is set and PLEN bytes of extra picture header. P = 1 means the payload
// starts at a start code whose two zero bytes were left out.
//
// H.263 (section 5.1) picture header: PSC 22 bits (0000 0000 0000 0000
// 1000 00, byte-aligned), TR 8, PTYPE 13 (bit 1 = 1, bit 2 = 0, split
// screen, document camera, freeze release, source format 3, coding type,
// UMV, SAC, AP, PB); source format 7 is followed by PLUSPTYPE (UFEP 3,
// OPPTYPE 18 when UFEP = 1, MPPTYPE 9), CPM 1 (PSBI 2 when set) and, for
// the custom format 6, CPFMT 23 (PAR 4, width / 4 - 1 in 9, a one bit,
// height / 4 in 9). A GOB header starts with GBSC: 16 zero bits, a one
// bit, then GN (5 bits, 1..30 for a GOB).
#include <algorithm>

#include "media/video/h261_h263/ipp_h263.h"

namespace {

// Reads bits MSB first; reading past the end gives zeros and marks it.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8) {}
    uint32_t read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            uint32_t bit = 0;
            if (m_position < m_bits)
                bit = (m_data[m_position / 8] >> (7 - m_position % 8)) & 1u;
            else
                m_overrun = true;
            value = value << 1 | bit;
            ++m_position;
        }
        return value;
    }
    bool overrun() const { return m_overrun; }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_position = 0;
    bool m_overrun = false;
};

bool standardSize(uint32_t format, int* width, int* height) {
    static const int kSizes[6][2] = {{0, 0},     {128, 96},  {176, 144},
                                     {352, 288}, {704, 576}, {1408, 1152}};
    if (format < 1 || format > 5) return false;
    *width = kSizes[format][0];
    *height = kSizes[format][1];
    return true;
}

bool readPlusHeader(BitReader& bits, ipp_h263_picture_header* out) {
    const uint32_t ufep = bits.read(3);
    uint32_t format = 0;
    uint32_t optional = 0;
    if (ufep == 1) {
        format = bits.read(3);
        bits.read(1);  // custom picture clock
        // UMV SAC AP AIC DF SS RPS ISD AIV MQ: the kit takes all but SAC,
        // RPS and ISD.
        optional = bits.read(10) & 0x10Cu;
        if (bits.read(4) != 8) return false;
    } else if (ufep != 0) {
        return false;
    }
    out->picture_type = static_cast<int>(bits.read(3));
    const uint32_t rprRru = bits.read(2);
    bits.read(1);  // rounding type
    if (bits.read(3) != 1) return false;
    out->optional_modes = optional != 0 || rprRru != 0;
    if (bits.read(1)) bits.read(2);  // CPM, PSBI
    if (ufep == 0) {
        out->width = 0;  // the previous picture's size
        out->height = 0;
        return !bits.overrun();
    }
    if (format == 6) {
        const uint32_t par = bits.read(4);
        out->width = static_cast<int>(bits.read(9) + 1) * 4;
        if (bits.read(1) != 1) return false;
        out->height = static_cast<int>(bits.read(9)) * 4;
        if (par == 15) bits.read(16);
    } else if (!standardSize(format, &out->width, &out->height)) {
        return false;
    }
    return !bits.overrun();
}

}  // namespace

ipp_h263_size ipp_h263_standard_size(int width, int height) {
    if (width >= 704 && height >= 756) return {704, 576, 4};
    if (width >= 352 && height >= 288) return {352, 288, 3};
    return {176, 144, 2};
}

ipp_h263_size ipp_h263_dynamic_size(int width, int height) {
    return {(width + 15) / 16 * 16, (height + 15) / 16 * 16, 0};
}

ipp_h263_size ipp_h263_fallback_size(int level) {
    if (level <= 1) return {1024, 768, 0};
    if (level == 2) return {704, 576, 0};
    return {352, 288, 0};
}

std::vector<ipp_h263_span> ipp_h263_plan_spans(const std::vector<uint32_t>& gob_bits,
                                               int max_payload) {
    std::vector<ipp_h263_span> spans;
    const int64_t m = max_payload - 4;
    const int64_t limit = max_payload - 8;
    if (gob_bits.size() < 2 || limit <= 8) return spans;
    const uint32_t frameEnd = gob_bits.back();
    size_t first = 0;
    while (first + 1 < gob_bits.size()) {
        size_t last = first + 1;  // group = GOBs first .. last - 1
        while (last + 1 < gob_bits.size() && gob_bits[last + 1] / 8 - gob_bits[first] / 8 <= m)
            ++last;
        const uint32_t start = (gob_bits[first] + 7) / 8 * 8;
        const uint32_t end = (gob_bits[last] + 7) / 8 * 8;
        first = last;
        if (end <= start) continue;
        if (static_cast<int64_t>(end / 8 - start / 8) + 4 <= limit) {
            spans.push_back({start, end, true, end >= frameEnd});
            continue;
        }
        const uint32_t step = static_cast<uint32_t>(8 * limit - 32);
        uint32_t b = start;
        while (b < end) {
            uint32_t cut = std::min(end, b + step);
            if (cut < end && end - cut < 64 && cut > b + 64) cut -= 64;
            spans.push_back({b, cut, b == start, cut >= frameEnd});
            b = cut;
        }
    }
    return spans;
}

int ipp_h263_write_payload_header(const ipp_h263_span& span, const uint8_t* frame, bool rfc2190,
                                  int source_format, bool intra, uint8_t out[8], int* skip) {
    const int sbit = static_cast<int>(span.start_bit % 8);
    const int ebit = static_cast<int>((8 - span.end_bit % 8) % 8);
    *skip = 0;
    std::fill(out, out + 8, 0);
    if (rfc2190) {
        if (span.gob_start) {
            out[0] = static_cast<uint8_t>(sbit << 3 | ebit);
            out[1] = static_cast<uint8_t>(source_format << 5 | (intra ? 0 : 1) << 4);
            return 4;
        }
        out[0] = static_cast<uint8_t>(0x80 | sbit << 3 | ebit);
        out[1] = static_cast<uint8_t>(source_format << 5);
        out[4] = static_cast<uint8_t>((intra ? 0 : 1) << 7);
        return 8;
    }
    const uint32_t firstByte = span.start_bit / 8;
    const uint32_t bytes = (span.end_bit + 7) / 8 - firstByte;
    if (span.gob_start && bytes > 2 && frame[firstByte] == 0 && frame[firstByte + 1] == 0) {
        out[0] = 0x04;
        *skip = 2;
    }
    return 2;
}

bool ipp_h263_read_payload(const uint8_t* payload, size_t length, bool rfc2190,
                           ipp_h263_payload_bits* out) {
    if (!payload || !out || length < 3) return false;
    out->zero_prefix = false;
    if (rfc2190) {
        if (length <= 5) return false;
        const bool f = (payload[0] & 0x80) != 0;
        const bool p = (payload[0] & 0x40) != 0;
        // Mode C (F and P) carries 4 bytes more than mode B.
        const size_t header = f ? (p ? 12 : 8) : 4;
        if (length <= header + 1 && f) return false;
        const uint32_t sbit = (payload[0] >> 3) & 7u;
        const uint32_t ebit = payload[0] & 7u;
        out->start_bit = static_cast<uint32_t>(header * 8) + sbit;
        const uint32_t totalBits = static_cast<uint32_t>(length * 8);
        if (totalBits < ebit) return false;
        out->end_bit = totalBits - ebit;
        return out->end_bit > out->start_bit;
    }
    const bool p = (payload[0] & 0x04) != 0;
    const bool v = (payload[0] & 0x02) != 0;
    const size_t plen = static_cast<size_t>((payload[0] & 0x01) << 5 | payload[1] >> 3);
    const size_t header = 2 + (v ? 1 : 0) + plen;
    if (length <= header) return false;
    out->zero_prefix = p;
    out->start_bit = static_cast<uint32_t>(header * 8);
    out->end_bit = static_cast<uint32_t>(length * 8);
    return true;
}

bool ipp_h263_read_picture_header(const uint8_t* data, size_t length,
                                  ipp_h263_picture_header* out) {
    if (!data || !out || length < 5) return false;
    BitReader bits(data, length);
    if (bits.read(22) != 0x20) return false;
    bits.read(8);                         // TR
    if (bits.read(2) != 2) return false;  // PTYPE bits 1 and 2
    bits.read(3);                         // split screen, document camera, freeze release
    const uint32_t format = bits.read(3);
    *out = ipp_h263_picture_header{};
    if (format == 7) return readPlusHeader(bits, out);
    if (!standardSize(format, &out->width, &out->height)) return false;
    out->picture_type = static_cast<int>(bits.read(1));
    out->optional_modes = (bits.read(4) & 0x5u) != 0;  // UMV SAC AP PB: not SAC, PB
    return !bits.overrun();
}

long ipp_h263_find_picture(const uint8_t* data, size_t length, size_t from) {
    if (!data) return -1;
    for (size_t i = from; i + 2 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80)
            return static_cast<long>(i);
    }
    return -1;
}

std::vector<uint32_t> ipp_h263_find_gobs(const uint8_t* data, size_t length) {
    std::vector<uint32_t> gobs;
    if (!data) return gobs;
    for (size_t i = 1; i + 2 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || !(data[i + 2] & 0x80)) continue;
        const int gn = (data[i + 2] >> 2) & 0x1F;
        if (gn >= 1 && gn <= 30) gobs.push_back(static_cast<uint32_t>(i * 8));
    }
    return gobs;
}
