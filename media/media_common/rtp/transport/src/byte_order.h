// Big-endian stores shared by the transport's packet writers (FEC packets,
// the pcap recorder's IP and UDP headers).
#pragma once

#include <cstdint>

// Writes the low 16 bits of v at d, most significant byte first.
inline void rtp_put_be16(uint8_t* d, uint32_t v) {
    d[0] = static_cast<uint8_t>(v >> 8);
    d[1] = static_cast<uint8_t>(v);
}
