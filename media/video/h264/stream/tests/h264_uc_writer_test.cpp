/*
 * Exercises the scalable mode's writer from two sides: the state that gives each frame its
 * temporal layer and number, and the bytes of the type-30 unit sent ahead of the slices. Units are
 * built from shared parameters, checked at fixed offsets, and in two tests fed to the decoder's
 * own parser, so writer and reader must agree on the layout. The NAL count is written first as a
 * placeholder and patched once the unit sits inside a packet.
 */
#include "media/video/h264/stream/h264_uc_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/video/h264/decoder/h264_uc_layer.h"

namespace {

h264_uc_pacsi_params params(bool idr, int layer, int layers) {
    h264_uc_pacsi_params p{};
    p.width = 640;
    p.height = 360;
    p.bitrate = 1000000.0f;
    p.idr = idr;
    p.decoding_order = 0x1234;
    p.stream_layout = idr;
    p.temporal_layer = layer;
    p.layers = layers;
    p.uc_frame_number = 7;
    return p;
}

// A refused write returns 0 and so yields an empty vector, which callers must rule out before
// indexing.
std::vector<uint8_t> write(const h264_uc_pacsi_params& p) {
    std::vector<uint8_t> out(512);
    out.resize(h264_uc_write_pacsi(&p, out.data(), out.size()));
    return out;
}

TEST(H264UcWriter, ThreeLayersFollowThePatternAndTheTopOneIsDiscardable) {
    h264_uc_state state{};
    state.layers = 3;
    std::vector<int> layers;
    std::vector<int> numbers;
    for (int i = 0; i < 8; ++i) {
        h264_uc_frame f = h264_uc_next_frame(&state, i == 0);
        layers.push_back(f.temporal_layer);
        numbers.push_back(f.uc_frame_number);
        EXPECT_EQ(f.discardable, f.temporal_layer == 2);
    }
    EXPECT_EQ(layers, (std::vector<int>{0, 2, 1, 2, 0, 2, 1, 2}));
    // A layer-2 frame repeats the number of the frame before it, while layers 0 and 1 advance it:
    // layers 0, 2, 1, 2 get 1, 1, 2, 2.
    EXPECT_EQ(numbers, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_EQ(state.idr_count, 1u);
}

TEST(H264UcWriter, OneLayerStaysAtLayerZeroAndCountsEveryFrame) {
    h264_uc_state state{};
    state.layers = 1;
    for (int i = 0; i < 5; ++i) {
        h264_uc_frame f = h264_uc_next_frame(&state, false);
        EXPECT_EQ(f.temporal_layer, 0);
        EXPECT_FALSE(f.discardable);
        EXPECT_EQ(f.uc_frame_number, i + 1);
    }
    std::vector<uint8_t> unit = write(params(false, 0, 1));
    ASSERT_FALSE(unit.empty());
    h264_uc_packet_info info{};
    // The parser takes the unit without its one-byte NAL header, hence the +1 and -1.
    h264_uc_parse_pacsi(unit.data() + 1, unit.size() - 1, 1, 0, nullptr, &info);
    EXPECT_EQ(info.priority_id, 16);
    EXPECT_TRUE(info.base_layer);
}

TEST(H264UcWriter, IdrUnitCarriesLayoutWithTheLayerShares) {
    std::vector<uint8_t> unit = write(params(true, 0, 2));
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(unit[0], 0x7E);
    // header 1 + svc 3 + flags 1 + DON 2 + layout (2 + 29 + 32) + info (2 + 21)
    EXPECT_EQ(unit.size(), 1u + 3 + 1 + 2 + 2 + 61 + 2 + 21);
    // 7 skips header, svc, flags and DON; 2 more skip the contained unit's size field.
    const uint8_t* layout = unit.data() + 7 + 2;  // the contained SEI unit
    EXPECT_EQ(layout[0], 6);
    // The SEI size leaves out its own three leading bytes: 2 * 16 + 26 = 58 of the 61.
    EXPECT_EQ(layout[2], 2 * 16 + 26);
    const uint8_t* presence = layout + 3 + 16;
    // One bit per priority id: id 16 is bit 0 of byte 16 / 8 = 2.
    EXPECT_EQ(presence[2], 0x03);  // priority ids 16 and 17
    const uint8_t* layer0 = presence + 8 + 2;
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    // The 1000000 bitrate is split 70/30 between the two layers.
    EXPECT_EQ(be32(layer0 + 8), 700000u);
    EXPECT_EQ(be32(layer0 + 16 + 8), 300000u);
    EXPECT_EQ(layer0[12], 0 << 3 | 0);       // 4 - 2x2 + 0
    EXPECT_EQ(layer0[16 + 12], 2 << 3 | 1);  // 4 - 2x2 + 2, upper layer
    EXPECT_EQ(layer0[16 + 13], (17 << 2) | 2);

    h264_uc_layer_map map{};
    h264_uc_packet_info info{};
    h264_uc_parse_pacsi(unit.data() + 1, unit.size() - 1, 0xAA, 0, &map, &info);
    EXPECT_TRUE(info.idr);
    EXPECT_TRUE(info.layout_seen);
    EXPECT_EQ(map.base_layer_priority_id, 16u);
    EXPECT_TRUE(map.layout_known);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&map, 0xAA), 0);
}

TEST(H264UcWriter, NalCountIsPatchedIntoTheHeldPacket) {
    EXPECT_EQ(h264_uc_nal_count(true, 1), 3);
    EXPECT_EQ(h264_uc_nal_count(true, 4), 6);
    EXPECT_EQ(h264_uc_nal_count(false, 1), 2);
    std::vector<uint8_t> unit = write(params(true, 0, 1));
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(unit.back(), 3);                            // the placeholder
    // 0x80 as first byte means no CSRCs and no extension, so the unit starts right at byte 12.
    std::vector<uint8_t> packet(12 + unit.size(), 0x80);  // an RTP header before the unit
    std::memcpy(packet.data() + 12, unit.data(), unit.size());
    ASSERT_TRUE(h264_uc_patch_nal_count(packet.data(), packet.size(), 6));
    EXPECT_EQ(packet.back(), 6);
    // Without a type-30 unit there is no count to patch, and the call must report that.
    std::vector<uint8_t> other(64, 0);
    EXPECT_FALSE(h264_uc_patch_nal_count(other.data(), other.size(), 6));
}

TEST(H264UcWriter, ZeroRunsAreWrittenUnescaped) {
    h264_uc_pacsi_params p = params(false, 0, 1);
    // With the shared 0x1234 no run of three zeros would arise here.
    p.decoding_order = 0;
    p.uc_frame_number = 0;
    std::vector<uint8_t> unit = write(p);
    ASSERT_FALSE(unit.empty());
    // DON 00 00 followed by the contained unit's size 00 15: no 03 inserted.
    const uint8_t expected[] = {0x22, 0, 0, 0, 21, 6, 5, 18};
    EXPECT_EQ(std::vector<uint8_t>(unit.begin() + 4, unit.begin() + 12),
              std::vector<uint8_t>(expected, expected + 8));
}

TEST(H264UcWriter, RefusesLayerCountsOutsideOneToThree) {
    uint8_t out[256];
    // Pairs are {layers, temporal_layer}; {2, 2} fails because the layer index must stay below the
    // count.
    const int bad[][2] = {{0, 0}, {4, 0}, {2, 2}, {1, -1}};
    for (const auto& c : bad) {
        h264_uc_pacsi_params p = params(false, c[1], c[0]);
        EXPECT_EQ(h264_uc_write_pacsi(&p, out, sizeof(out)), 0u) << c[0] << " " << c[1];
    }
    // Valid parameters, but 40 bytes cannot hold the layout, so the result is 0 and not a
    // truncated unit.
    h264_uc_pacsi_params p = params(true, 0, 3);
    EXPECT_EQ(h264_uc_write_pacsi(&p, out, 40), 0u);
}

}  // namespace
