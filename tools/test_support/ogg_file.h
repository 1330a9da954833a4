// Ogg pages (RFC 3533) for codec interop tests: the packets of an Ogg file
// with one logical stream, and a writer of such a file, one packet per page.
// Plain functions on memory; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

struct OggPacket {
    std::vector<uint8_t> data;
    int64_t granule = -1;  // the granule position of the page that ends it
};

// The packets of the first logical stream in order; stops at the first
// damaged page (a bad capture pattern or a short page).
std::vector<OggPacket> readOggPackets(const std::vector<uint8_t>& file);

// One page per packet (each under 65025 bytes), the first marked as the
// stream's beginning and the last as its end, with the page checksum.
std::vector<uint8_t> writeOggPackets(const std::vector<OggPacket>& packets, uint32_t serial);

}  // namespace TestSupport
