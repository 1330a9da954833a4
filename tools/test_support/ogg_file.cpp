/*
 * Splits an Ogg file held in memory into packets and builds one from packets. Both directions rest
 * on lacing: a page's segment table lists body chunks of up to 255 bytes, and a value below 255
 * ends a packet. The reader carries an unfinished packet over to the next page, while the writer
 * gives each packet its own page.
 */
#include "tools/test_support/ogg_file.h"

#include <array>
#include <cstring>

namespace TestSupport {

namespace {

// Page header: "OggS", version, flags, granule (64), serial, sequence,
// checksum (32 each, little-endian), segment count, lacing values.
constexpr size_t kHeaderBytes = 27;
constexpr uint8_t kBeginning = 0x02;
constexpr uint8_t kEnd = 0x04;

// Works from the top bit down, starts at zero and inverts nothing at the end, so zlib's crc32
// cannot replace it.
uint32_t oggCrc(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

void putLe(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

std::vector<OggPacket> readOggPackets(const std::vector<uint8_t>& file) {
    std::vector<OggPacket> packets;
    // Lives outside the page loop so that a packet can span pages; one that never ends is not
    // returned.
    std::vector<uint8_t> partial;
    size_t at = 0;
    while (at + kHeaderBytes <= file.size() && memcmp(&file[at], "OggS", 4) == 0) {
        const size_t segments = file[at + 26];
        if (at + kHeaderBytes + segments > file.size()) break;
        const auto granule = static_cast<int64_t>(getLe(&file[at + 6], 8));
        size_t body = at + kHeaderBytes + segments;
        for (size_t s = 0; s < segments; ++s) {
            const size_t lacing = file[at + kHeaderBytes + s];
            if (body + lacing > file.size()) return packets;
            partial.insert(partial.end(), file.begin() + static_cast<long>(body),
                           file.begin() + static_cast<long>(body + lacing));
            body += lacing;
            if (lacing < 255) {
                packets.push_back({partial, granule});
                partial.clear();
            }
        }
        at = body;
    }
    return packets;
}

std::vector<uint8_t> writeOggPackets(const std::vector<OggPacket>& packets, uint32_t serial) {
    std::vector<uint8_t> out;
    for (size_t p = 0; p < packets.size(); ++p) {
        const std::vector<uint8_t>& data = packets[p].data;
        // 600 bytes give 255, 255, 90. An exact multiple such as 510 gives 255, 255, 0: the
        // closing 0 is what ends the packet.
        std::vector<uint8_t> lacing(data.size() / 255, 255);
        lacing.push_back(static_cast<uint8_t>(data.size() % 255));
        std::vector<uint8_t> page(kHeaderBytes + lacing.size() + data.size(), 0);
        memcpy(page.data(), "OggS", 4);
        page[5] =
            static_cast<uint8_t>((p == 0 ? kBeginning : 0) | (p + 1 == packets.size() ? kEnd : 0));
        putLe(page, 6, static_cast<uint64_t>(packets[p].granule), 8);
        putLe(page, 14, serial, 4);
        putLe(page, 18, p, 4);
        // The count has one byte, hence the size limit: 65024 bytes need 254 full segments and one
        // of 254, exactly 255.
        page[26] = static_cast<uint8_t>(lacing.size());
        memcpy(&page[kHeaderBytes], lacing.data(), lacing.size());
        if (!data.empty()) memcpy(&page[kHeaderBytes + lacing.size()], data.data(), data.size());
        // Must come last: the checksum covers the whole page with its own four bytes still zero.
        putLe(page, 22, oggCrc(page.data(), page.size()), 4);
        out.insert(out.end(), page.begin(), page.end());
    }
    return out;
}

}  // namespace TestSupport
