// The RTP entry of the decoder over a run of packets: each is a 16-bit
// big-endian length and that many bytes of datagram (RTP header included),
// so sequence, SSRC and time checks, STAP-A walks and FU-A runs across
// packets are all reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    h264_decoder_params params{};
    params.codec_name = "h264";
    params.output = [](void*, const h264_decoder_output*) {};
    params.strip_trailing_byte = size && (data[0] & 1);
    h264_decoder* decoder = h264_decoder_create(&params);
    size_t offset = size ? 1 : 0;
    std::vector<uint8_t> bytes;
    uint64_t time = 0;
    while (offset + 2 <= size) {
        size_t length = size_t(data[offset]) << 8 | data[offset + 1];
        offset += 2;
        if (length > size - offset) {
            length = size - offset;
        }
        bytes.assign(data + offset, data + offset + length);
        offset += length;
        if (length == 0) {
            continue;  // no datagram to wrap
        }
        rtp_packet packet;
        rtp_packet_init_external(&packet, bytes.data(), bytes.size());
        packet.arrival_time = time += 3000;
        h264_decoder_input input{nullptr, 0, &packet};
        h264_decoder_decode(decoder, &input);
    }
    h264_decoder_destroy(decoder);
    return 0;
}
