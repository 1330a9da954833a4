// Pictures and packet capture for the video stage tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct videosurface;
struct rtp_packet;
struct rtp_packet_builder;

namespace VideoStageTest {

// A YUV420 picture of moving bars and, with noise set, pseudo-random detail
// (larger JPEGs); timestamp in 90 kHz ticks.
videosurface* makePicture(int width, int height, int frame, bool noise, uint64_t timestamp);

// A packet builder whose finished packets are parsed again as the far end
// would see them.
struct PacketSink {
    explicit PacketSink(uint32_t maxPacketSize);
    ~PacketSink();
    PacketSink(const PacketSink&) = delete;
    PacketSink& operator=(const PacketSink&) = delete;
    void clear();
    rtp_packet_builder* builder;
    std::vector<rtp_packet*> packets;
};

// The payloads of packets in order.
std::vector<uint8_t> concatPayloads(const std::vector<rtp_packet*>& packets);

}  // namespace VideoStageTest
