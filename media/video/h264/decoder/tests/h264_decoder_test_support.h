// Streams and packets for the decoder tests: libx264 streams made by ffmpeg
// and RFC 6184 packetisation of their NAL units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace H264DecoderTest {

using Bytes = std::vector<uint8_t>;

// An Annex B stream of testsrc pictures encoded by ffmpeg's libx264 with the
// given extra arguments; empty (and a test failure) when ffmpeg fails.
Bytes makeX264Stream(const std::string& size, int frames, const std::string& arguments);
// The NAL units of a byte stream.
std::vector<Bytes> splitUnits(const Bytes& stream);
// RTP payloads: units up to max_payload bytes alone, larger ones as FU-A
// fragments.
std::vector<Bytes> packetise(const std::vector<Bytes>& units, size_t max_payload);

}  // namespace H264DecoderTest
