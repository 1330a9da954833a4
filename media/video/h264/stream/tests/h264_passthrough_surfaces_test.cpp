/*
 * Checks how h264_passthrough_describe turns a list of surfaces and times into frames for
 * forwarding. An RTP surface yields its packets' payloads and markers plus a key flag, while a YUV
 * surface keeps its place in the list with no packets. The test builds datagrams, lays rtp_packet
 * objects over them and puts those into the surface's holder, so the buffers must outlive the
 * checks.
 */
#include "media/video/h264/stream/h264_passthrough_surfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// A datagram: RTP header (marker as given), then the payload.
std::vector<uint8_t> datagram(bool marker, const std::vector<uint8_t>& payload) {
    // The marker is the top bit of the second byte, above payload type 96: 0x60 without it, 0xE0
    // with it.
    const uint8_t header[12] = {
        0x80, static_cast<uint8_t>(96 | (marker ? 0x80 : 0)), 0, 1, 0, 0, 0, 9, 0, 0, 0, 7};
    std::vector<uint8_t> d(12 + payload.size());
    std::memcpy(d.data(), header, 12);
    std::memcpy(d.data() + 12, payload.data(), payload.size());
    return d;
}

TEST(H264PassthroughSurfaces, PayloadsMarkersAndKeyFramesAreRead) {
    std::vector<uint8_t> a = datagram(false, {0x67, 1, 2});
    std::vector<uint8_t> b = datagram(true, {0x65, 3, 4, 5});
    rtp_packet pa, pb;
    rtp_packet_init_external(&pa, a.data(), a.size());
    rtp_packet_init_external(&pb, b.data(), b.size());
    videosurface* key = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 64, 48, 0);
    videosurface* plain = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(plain, nullptr);
    // The memory of a surface in RTP format is an rtp_surface, filled by hand here in sending
    // order.
    auto* holder = static_cast<rtp_surface*>(key->memory);
    holder->num_packets = 2;
    holder->packets[0] = &pa;
    holder->packets[1] = &pb;
    key->mflags |= 0x4 | 0x8;
    videosurface* surfaces[] = {key, plain};
    const uint64_t times[] = {9000, 12000};
    h264_passthrough_frames out;
    h264_passthrough_describe(surfaces, times, 2, &out);
    ASSERT_EQ(out.frames.size(), 2u);
    const h264_passthrough_frame& f = out.frames[0];
    EXPECT_TRUE(f.rtp_format);
    EXPECT_TRUE(f.key);
    EXPECT_EQ(f.timestamp, 9000u);
    ASSERT_EQ(f.packet_count, 2u);
    // The 12 header bytes are left out, so the 15-byte datagram gives a payload of 3.
    EXPECT_EQ(
        std::vector<uint8_t>(f.packets[0].payload, f.packets[0].payload + f.packets[0].length),
        (std::vector<uint8_t>{0x67, 1, 2}));
    EXPECT_FALSE(f.packets[0].marker);
    EXPECT_TRUE(f.packets[1].marker);
    EXPECT_FALSE(out.frames[1].rtp_format);
    EXPECT_EQ(out.frames[1].packet_count, 0u);
    holder->num_packets = 0;  // the packets are the test's
    videosurface_destroy(key);
    videosurface_destroy(plain);
}

}  // namespace
