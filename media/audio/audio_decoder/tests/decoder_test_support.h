// Start-up of the codec modules the decoder tests use, once per process.
#pragma once

#include <cstdint>
#include <vector>

namespace DecoderTestSupport {
// An RTP packet of 16-bit samples in host order: version 2, no padding,
// SSRC 0x1234, the payload type, sequence number and timestamp given.
std::vector<uint8_t> pcmPacket(uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                               const std::vector<int16_t>& pcm);

// The kit (with its allocator), Opus, comfort noise and telephone events.
void installCodecModules();
}  // namespace DecoderTestSupport
