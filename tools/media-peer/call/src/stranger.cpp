/*
 * Sends a sine tone as Opus over RTP from a UDP socket of its own, with a random SSRC, sequence
 * number and timestamp, so it belongs to no stream already set up. Each 20 ms frame is encoded
 * straight behind its 12-byte header and sent in one datagram. The result is the number of packets
 * sent, 0 if the encoder or socket cannot be made.
 */
#include "tools/media-peer/call/stranger.h"

#include <chrono>
#include <thread>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "media/records/audio_connection/audio_codec.h"
#include "tools/media-peer/peer_analysis.h"

namespace MediaPeer {

int sendStrangerTone(const IpAddress& from, const IpAddress& to, uint16_t port, uint8_t payloadType,
                     double hz, double seconds) {
    constexpr int kRate = 48000, kSamples = 960;  // 20 ms
    audio_codec_type type{};
    type.name = "opus";
    type.sample_rate = kRate;
    type.rtp_clock_rate = kRate;
    type.bit_rate = 32000;
    type.frame_size_ms = 20;
    type.frames_per_rtp_packet = 1;
    const audio_codec_module* module = nullptr;
    void* encoder = audio_codec_create_encoder(&type, &module, "stranger");
    if (!encoder || !module) return 0;
    NetworkSocketUdp* socket = network_socket_create_udp(0, from);
    if (!socket) {
        module->destroy(encoder);
        return 0;
    }
    const std::vector<int16_t> tone = sineTone(kRate, seconds, hz, 8000);
    const uint32_t ssrc = vn_random_u32();
    uint16_t sequence = vn_random_u16();
    uint32_t timestamp = vn_random_u32();
    int sent = 0;
    const auto start = std::chrono::steady_clock::now();
    constexpr int kHeader = 12, kPayload = 1200;
    // A remainder shorter than 960 samples at the end of the tone is not sent.
    for (size_t at = 0; at + kSamples <= tone.size(); at += kSamples) {
        // 0x80 is RTP version 2 without padding, extension or contributing sources; the mask keeps
        // the marker bit clear.
        uint8_t packet[kHeader + kPayload] = {0x80, static_cast<uint8_t>(payloadType & 0x7F)};
        // Header fields go out in network byte order: sequence 0x1234 becomes 0x12, then 0x34.
        for (int i = 0; i < 2; ++i) packet[2 + i] = static_cast<uint8_t>(sequence >> (8 - 8 * i));
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
            packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        }
        int used = 0, payload = 0;
        if (module->process(encoder, reinterpret_cast<const uint8_t*>(&tone[at]), kSamples * 2,
                            &used, packet + kHeader, kPayload, &payload) != 0 ||
            payload <= 0)
            break;
        if (socket->sendTo(packet, kHeader + payload, to, port, 0) == kHeader + payload) ++sent;
        // Advances even when the send failed, so the receiver sees a lost packet rather than a
        // shorter tone.
        ++sequence;
        timestamp += kSamples;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * (sent + 1));
    }
    socket->release();
    module->destroy(encoder);
    return sent;
}

}  // namespace MediaPeer
