// The call check's readers of captured datagrams and tshark lines: any bytes
// are classified, unwrapped and parsed without reading past them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/media-peer/peer_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MediaPeer::classifyDatagram(data, size);
    const std::vector<uint8_t> inner = MediaPeer::channelDataContent(data, size);
    MediaPeer::classifyDatagram(inner.data(), inner.size());
    MediaPeer::RtpFields fields;
    MediaPeer::parseRtp(data, size, &fields);
    MediaPeer::parseTsharkRtpLine(std::string(reinterpret_cast<const char*>(data), size), &fields);
    return 0;
}
