/*
 * Makes input pictures for video stage tests and captures the packets a stage sends. makePicture
 * draws a picture that depends only on its arguments, so runs can be repeated. A PacketSink
 * registers itself with its packet builder; collect parses each finished packet into one the sink
 * owns until clear, and concatPayloads joins the payloads for comparison.
 */
#include "media/video/testing/video_stage_test_support.h"

#include <stdlib.h>

#include <cstdlib>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"

namespace VideoStageTest {

videosurface* makePicture(int width, int height, int frame, bool noise, uint64_t timestamp) {
    std::vector<uint8_t> y(static_cast<size_t>(width) * height);
    std::vector<uint8_t> u(static_cast<size_t>(width / 2) * (height / 2));
    std::vector<uint8_t> v(u.size());
    uint32_t seed = 12345u + static_cast<uint32_t>(frame);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // Bars 16 pixels wide that move 4 pixels left per frame: column 12 is dark in frame 0
            // (12 / 16 = 0) and bright in frame 1 (16 / 16 = 1).
            int value = ((c + 4 * frame) / 16 % 2) ? 200 : 60;
            value += (r * 64) / height;
            if (noise) {
                seed = seed * 1103515245u + 12345u;
                // The top five bits of the seed give 0 to 31, so the noise lies between -16 and
                // 15.
                value += static_cast<int>(seed >> 27) - 16;
            }
            y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(value);
        }
    }
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            u[static_cast<size_t>(r) * (width / 2) + c] = static_cast<uint8_t>(96 + c % 64);
            v[static_cast<size_t>(r) * (width / 2) + c] = static_cast<uint8_t>(160 - r % 64);
        }
    }
    return videosurface_create_yuv420_from_planes(width, height, y.data(), u.data(), v.data(),
                                                  width, width / 2, width / 2, &timestamp, nullptr);
}

namespace {
void collect(void* user, rtp_packet* packet) {
    auto* sink = static_cast<PacketSink*>(user);
    sink->packets.push_back(
        rtp_packet_create_from_data(nullptr, packet->data, packet->length, "stage test", false));
}
}  // namespace

PacketSink::PacketSink(uint32_t maxPacketSize)
    : builder(rtp_packet_builder_create(rtp_get_default_context())) {
    rtp_packet_builder_set_max_packet_size(builder, maxPacketSize);
    rtp_packet_builder_set_payload_type(builder, 101);
    rtp_packet_builder_set_ssrc(builder, 0x1234);
    // The builder keeps this address for collect, so the sink must stay where it is; that is why
    // it cannot be copied.
    rtp_packet_builder_set_output(builder, this, collect);
}

PacketSink::~PacketSink() {
    clear();
    rtp_packet_builder_destroy(builder);
}

// The builder keeps its settings, so one sink can capture several frames in turn.
void PacketSink::clear() {
    for (rtp_packet* p : packets) rtp_packet_release(p);
    packets.clear();
}

std::vector<uint8_t> concatPayloads(const std::vector<rtp_packet*>& packets) {
    std::vector<uint8_t> out;
    for (const rtp_packet* p : packets)
        out.insert(out.end(), p->data + p->header_length, p->data + p->length);
    return out;
}

}  // namespace VideoStageTest
