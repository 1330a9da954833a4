// The scalable mode's type-30 units from the far end: the first byte picks
// the entry (the unit parser with a layer map, or the RTP receiver's packet
// inspection over a whole datagram); the map keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_uc_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;  // the receiver never hands over an empty datagram
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) {
        h264_uc_layer_map map{};
        h264_uc_packet_info info{};
        h264_uc_parse_pacsi(bytes.data(), bytes.size(), 0x1234, 90000, &map, &info);
        if (map.layer_count > 8) abort();  // temporal ids have 3 bits
        (void)h264_decode_uc_ssrc_to_layer(&map, 0x1234);
    } else {
        rtp_packet packet;
        rtp_packet_init_external(&packet, bytes.data(), bytes.size());
        h264_uc_packet_info info{};
        h264_uc_packet_inspect(&packet, &info);
    }
    return 0;
}
