/*
 * Checks how scalability information sent in type-30 units is read, both into a layer map kept
 * across packets and from a single RTP packet. The helpers nest: an SEI body is wrapped with its
 * UUID, and the SEIs are then packed behind the unit's four header bytes. The map tests feed
 * several units into one map, so the order of the parse calls decides what each check sees.
 */
#include "media/video/h264/decoder/h264_uc_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kLayoutUuid = {0x13, 0x9F, 0xB1, 0xA9, 0x44, 0x6A, 0x4D, 0xEC,
                           0x8C, 0xBF, 0x65, 0xB1, 0xE1, 0x2D, 0x2C, 0xFD};
const Bytes kInfoUuid = {0x05, 0xFB, 0xC6, 0xB9, 0x5A, 0x80, 0x40, 0xE5,
                         0xA2, 0x2A, 0xAB, 0x40, 0x20, 0x26, 0x7E, 0x26};

// A type-30 payload (after its header byte) with the given contained SEIs.
Bytes pacsi(bool idr, uint32_t priority_id, uint32_t temporal_id, const std::vector<Bytes>& seis) {
    // The idr flag is bit 22, the priority id bits 16 to 21 and the temporal id bits 5 to 7, so
    // ids must stay within 63 and 7 or they spill into their neighbours. Priority 5 with temporal
    // id 2 gives the bytes 05 00 40.
    uint32_t header = (idr ? 1u : 0u) << 22 | priority_id << 16 | temporal_id << 5;
    Bytes p{uint8_t(header >> 16), uint8_t(header >> 8), uint8_t(header), 0};
    for (const Bytes& sei : seis) {
        // Each contained SEI follows its length as 16 bits, high byte first.
        p.push_back(uint8_t(sei.size() >> 8));
        p.push_back(uint8_t(sei.size()));
        p.insert(p.end(), sei.begin(), sei.end());
    }
    return p;
}

Bytes userDataSei(const Bytes& uuid, const Bytes& body) {
    // SEI unit, payload type 5 (unregistered user data), then a size that includes the UUID. The
    // size is a single byte below 255, which limits the body to 238 bytes.
    Bytes sei{0x06, 5, uint8_t(16 + body.size())};
    sei.insert(sei.end(), uuid.begin(), uuid.end());
    sei.insert(sei.end(), body.begin(), body.end());
    return sei;
}

Bytes infoSei(uint8_t counter) {
    return userDataSei(kInfoUuid, {counter, 0x11});
}

// Layout with the bitmap's first byte and one description per priority id.
Bytes layoutSei(uint8_t bitmap0, const std::vector<uint8_t>& priority_ids) {
    Bytes body{bitmap0, 0, 0, 0, 0, 0, 0, 0, 0};  // bitmap, then 7 bits and flag 0
    for (uint8_t p : priority_ids) {
        Bytes d(16, 0);
        // The priority id sits in the upper six bits: 3 becomes 0x0C.
        d[13] = uint8_t(p << 2);
        body.insert(body.end(), d.begin(), d.end());
    }
    return userDataSei(kLayoutUuid, body);
}

class H264UcLayer : public ::testing::Test {
protected:
    void parse(const Bytes& payload, uint32_t ssrc) {
        h264_uc_parse_pacsi_into_map(payload.data(), payload.size(), &m_map, ssrc, 0);
    }
    h264_uc_layer_map m_map{};
};

TEST_F(H264UcLayer, IgnoresUnitsShorterThan32Bits) {
    Bytes three = pacsi(false, 5, 2, {});
    // One byte short of the four-byte header; the map must stay untouched.
    three.resize(3);
    parse(three, 0x42);
    EXPECT_EQ(m_map.layer_count, 0u);
    EXPECT_EQ(m_map.last_ssrc, 0u);
}

TEST_F(H264UcLayer, FlagsAGapInTheBaseLayerCounter) {
    const struct {
        uint8_t counter;
        bool gap;
    } steps[] = {{7, true}, {8, false}, {10, true}, {255, true}, {0, false}};
    // The counter is eight bits wide, so 0 after 255 is no gap, while 10 after 8 misses 9. The
    // very first counter, 7, is reported as a gap too.
    for (const auto& s : steps) {
        // The map lives on between steps, so the flag is cleared to show what this step alone
        // does.
        m_map.base_layer_gap = 0;
        parse(pacsi(false, 0, 0, {infoSei(s.counter)}), 0x10);
        EXPECT_EQ(m_map.base_layer_gap, s.gap ? 1 : 0) << int(s.counter);
    }
    EXPECT_EQ(m_map.info_second_byte, 0x11);
}

TEST_F(H264UcLayer, MapsSsrcsToTemporalLayersOnceALayoutIsKnown) {
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&m_map, 0x99), 0);  // no layout yet
    // Bits 0 to 2 of the bitmap mark priority ids 0, 1 and 2 as present.
    parse(pacsi(true, 0, 0, {layoutSei(0x07, {0, 1, 2})}), 0x10);
    parse(pacsi(false, 1, 1, {}), 0x11);
    parse(pacsi(false, 2, 5, {}), 0x12);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&m_map, 0x10), 0);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&m_map, 0x11), 1);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&m_map, 0x12), 3);  // temporal id 5
    // Once a layout is known, an unknown SSRC is refused instead of falling back to layer 0.
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&m_map, 0x99), -1);
    // The highest temporal id seen, 5, plus one.
    EXPECT_EQ(m_map.layer_count, 6u);
    EXPECT_FALSE(h264_uc_layer_map_single_layer(&m_map));
    // Only priority id 0 present: the others are no longer decoded.
    parse(pacsi(true, 0, 0, {layoutSei(0x01, {0, 1, 2})}), 0x10);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&m_map, 0x10), 0);
    // This SSRC was announced with priority id 1, which the new bitmap leaves out.
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&m_map, 0x11), -1);
    // Having no map at all counts as a single layer.
    EXPECT_TRUE(h264_uc_layer_map_single_layer(nullptr));
}

TEST(H264UcInspect, LooksOnlyAtTheFirstUnitOfAnAggregation) {
    // The low five bits of 0x7E are 30, the unit type; those of 0x78 below are 24, a STAP-A, whose
    // units each follow a 16-bit length.
    Bytes unit{0x7E};
    Bytes body = pacsi(true, 3, 0, {layoutSei(0x08, {3})});
    unit.insert(unit.end(), body.begin(), body.end());
    Bytes first{0x78, 0, uint8_t(unit.size())};
    first.insert(first.end(), unit.begin(), unit.end());
    // A two-byte unit of type 7 comes first here, so the type-30 unit behind it must not be
    // noticed.
    Bytes later{0x78, 0, 2, 0x67, 0x42, 0, uint8_t(unit.size())};
    later.insert(later.end(), unit.begin(), unit.end());
    struct Case {
        Bytes payload;
        h264_uc_packet_info expected;
    };
    const Case cases[] = {
        {first, {1, 1, 1, 1, 1, 3}},
        {unit, {1, 1, 1, 1, 1, 3}},
        {later, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        rtp_packet* p =
            rtp_packet_create(nullptr, 122, false, 1, 0, 0x55, c.payload.data(), c.payload.size());
        h264_uc_packet_info info{};
        h264_uc_packet_inspect(p, &info);
        // The packet can go before the checks, which read only the values in info.
        rtp_packet_release(p);
        EXPECT_EQ(info.valid, c.expected.valid);
        EXPECT_EQ(info.idr, c.expected.idr);
        EXPECT_EQ(info.base_layer, c.expected.base_layer);
        EXPECT_EQ(info.layout_seen, c.expected.layout_seen);
        EXPECT_EQ(info.layer_present, c.expected.layer_present);
        EXPECT_EQ(info.priority_id, c.expected.priority_id);
    }
}

}  // namespace
