// The RTP entry of the decoder over a run of packets: each is a 16-bit
// big-endian length and that many bytes of datagram (RTP header included),
// so sequence, SSRC and time checks, STAP-A walks and FU-A runs across
// packets are all reached. The first byte's bits: 1 strips a trailing byte,
// 2 decodes as "h264uc" (type-30 units, a reference per temporal layer),
// 4 marks the packets of SSRCs after the first as further streams of the
// sender, as the receiver does for a scalable stream's layers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    h264_decoder_params params{};
    params.codec_name = size && (data[0] & 2) ? "h264uc" : "h264";
    const bool mark_streams = size && (data[0] & 4);
    bool have_first = false;
    uint32_t first_ssrc = 0;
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
        if (!have_first) {
            have_first = true;
            first_ssrc = packet.ssrc;
        }
        if (mark_streams && packet.ssrc != first_ssrc) packet.flags |= RTP_PACKET_STREAM_INDEX;
        packet.arrival_time = time += 3000;
        h264_decoder_input input{nullptr, 0, &packet};
        h264_decoder_decode(decoder, &input);
    }
    h264_decoder_destroy(decoder);
    return 0;
}
