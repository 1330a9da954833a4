// Helpers of the H.263 and H.261 tests: pictures, collectors for what the
// codecs hand out, a packet builder that keeps its packets, plane PSNR.
#pragma once

#include <cstdint>
#include <vector>

#include "media/video/h261_h263/ipp_video_codec.h"

struct rtp_context;
struct rtp_packet;
struct rtp_packet_builder;
struct videosurface;

namespace IppVideoTest {

// A moving picture (diagonal gradients shifted by the timestamp), one reference.
videosurface* makePicture(int width, int height, uint64_t timestamp);
// Uniform random noise in every plane.
videosurface* makeNoise(int width, int height, uint64_t timestamp);
// Luma PSNR in dB of two pictures of one size.
double planePsnr(videosurface* a, videosurface* b);

// Whole coded frames from an encoder without a packet builder.
struct Capture {
    Capture();
    ipp_encoder_create_record record{};
    std::vector<std::vector<uint8_t>> frames;
};

// Reports of a decoder; keeps a reference to each delivered surface.
struct DecodedFrames {
    DecodedFrames();
    ~DecodedFrames();
    void clear();
    ipp_decoder_create_record record{};
    std::vector<ipp_frame_report> reports;
    std::vector<videosurface*> surfaces;
};

// A packet builder of a payload type whose packets are kept in order.
struct PacketSink {
    PacketSink(int payload_type, int max_payload);
    ~PacketSink();
    void clear();
    rtp_context* context;
    rtp_packet_builder* builder;
    std::vector<rtp_packet*> packets;
};

}  // namespace IppVideoTest
