/*
 * Checks how H.264 units are cut into RTP payloads, byte by byte: aggregation (STAP-A),
 * fragmentation (FU-A), the marker bit and the FEC tags. On the buffered path, addUnit queues
 * units, then cut packetizes the whole frame and expects the buffer to be drained. On the direct
 * path, units go in one at a time, and the flag on the last one closes what the packer still holds
 * open. Tests that inspect the FEC state pass in their own; otherwise the helper supplies a fresh
 * one. Two further tests feed malformed buffers and an Annex B stream straight to the functions
 * under test.
 */
#include "media/video/h264/encoder/h264_packetizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A unit whose escaped form is exactly length bytes (header included).
void addUnit(h264_packet_buffer* buffer, uint8_t header, int length) {
    // The header takes one of the length bytes, so length must be at least 1.
    std::vector<uint8_t> rbsp(static_cast<size_t>(length - 1));
    // Values run from 0x40 to 0xA3. With no zero byte in the payload, escaping inserts nothing and
    // the escaped size stays equal to length.
    for (size_t i = 0; i < rbsp.size(); ++i) rbsp[i] = static_cast<uint8_t>(0x40 + i % 100);
    // A failed ASSERT leaves only this helper; the calling test carries on without the unit.
    ASSERT_TRUE(h264_packet_buffer_add(buffer, header, rbsp.data(), rbsp.size()));
}

h264_packetizer_config plain(int max_payload) {
    // FEC level 0 keeps the tags out of the tests that look only at sizes and headers.
    return h264_packetizer_config{max_payload, false, false, 0, 1.0f, true};
}

std::vector<h264_rtp_payload> cut(h264_packet_buffer* buffer, const h264_packetizer_config& config,
                                  h264_fec_state* fec = nullptr) {
    h264_fec_state local;
    std::vector<h264_rtp_payload> out;
    EXPECT_TRUE(h264_packetize_frame(buffer, &config, fec ? fec : &local, &out));
    // A packetized frame must leave nothing behind, or its units would be sent again with the next
    // frame.
    EXPECT_TRUE(buffer->bytes.empty());
    return out;
}

TEST(H264Packetizer, SmallUnitsShareOneAggregationPacketWithTheMarker) {
    h264_packet_buffer buffer;
    addUnit(&buffer, 0x67, 12);
    addUnit(&buffer, 0x68, 5);
    addUnit(&buffer, 0x65, 100);
    auto out = cut(&buffer, plain(1200));
    ASSERT_EQ(out.size(), 1u);
    const auto& p = out[0].bytes;
    // One STAP-A header, then a two-byte size before each unit: 1 + 14 + 7 + 102 = 124 bytes.
    ASSERT_EQ(p.size(), 1u + 2 + 12 + 2 + 5 + 2 + 100);
    // 0x78 is nal_ref_idc 3 (0x60) with type 24, STAP-A.
    EXPECT_EQ(p[0], 0x78);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 12);
    EXPECT_EQ(p[3], 0x67);
    // The first unit fills bytes 3 to 14, so the next size field starts at 15 and its unit at 17;
    // five bytes later the third size field starts at 22.
    EXPECT_EQ(p[15] << 8 | p[16], 5);
    EXPECT_EQ(p[17], 0x68);
    EXPECT_EQ(p[22] << 8 | p[23], 100);
    EXPECT_EQ(p[24], 0x65);
    EXPECT_TRUE(out[0].marker);
}

TEST(H264Packetizer, UnitsAreSentAloneOrFragmentedBySize) {
    struct Case {
        int length;
        std::vector<size_t> sizes;  // payload sizes
    };
    const Case cases[] = {
        {1180, {1180}},             // leaves under 30 bytes: a single NAL unit packet
        {1200, {1200}},             // exactly fits
        {3000, {1200, 1200, 605}},  // FU-A: 1198 + 1198 + 603 of the 2999 after the header
    };
    for (const Case& c : cases) {
        h264_packet_buffer buffer;
        addUnit(&buffer, 0x65, c.length);
        auto out = cut(&buffer, plain(1200));
        ASSERT_EQ(out.size(), c.sizes.size()) << c.length;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].bytes.size(), c.sizes[i]) << c.length;
            // The marker belongs to the last payload of the frame only, so earlier fragments must
            // not carry it.
            EXPECT_EQ(out[i].marker, i + 1 == out.size());
        }
        if (out.size() > 1) {
            EXPECT_EQ(out[0].bytes[0], 0x7C);  // nal_ref_idc 3, type 28
            EXPECT_EQ(out[0].bytes[1], 0x85);  // start, type 5
            EXPECT_EQ(out[1].bytes[1], 0x05);
            EXPECT_EQ(out.back().bytes[1], 0x45);  // end
        }
    }
}

TEST(H264Packetizer, LargeUnitAfterASmallOneStartsFragmentsInTheAggregateOnlyWithOversize) {
    for (bool oversize : {false, true}) {
        h264_packet_buffer buffer;
        addUnit(&buffer, 0x61, 20);
        addUnit(&buffer, 0x61, 2000);
        h264_packetizer_config config = plain(1200);
        config.oversize_fragments = oversize;
        auto out = cut(&buffer, config);
        if (oversize) {
            ASSERT_EQ(out.size(), 2u);
            const auto& p = out[0].bytes;
            ASSERT_EQ(p.size(), 1200u);
            EXPECT_EQ(p[0], 0x78);
            // The aggregate already holds 1 + 2 + 20 = 23 bytes, which puts this size field at 23
            // and the FU-A bytes at 25 and 26.
            EXPECT_EQ(p[23] << 8 | p[24], 2000);  // the whole unit's size field
            EXPECT_EQ(p[25], 0x7C);
            EXPECT_EQ(p[26], 0x81);  // FU-A start fragment in the aggregation packet
            EXPECT_FALSE(out[0].marker);
            EXPECT_EQ(out[1].bytes[1], 0x41);
            EXPECT_TRUE(out[1].marker);
            // No byte may be lost or sent twice across the split: 1173 bytes follow the 27 bytes
            // of headers and small unit, and the second packet carries the other 826 behind its
            // two FU-A bytes, 1999 in total without the unit header.
            EXPECT_EQ(1200 - 27 + out[1].bytes.size() - 2, 1999u);
        } else {
            ASSERT_EQ(out.size(), 3u);
            EXPECT_EQ(out[0].bytes.size(), 1u + 2 + 20);  // the aggregate closes alone
            EXPECT_FALSE(out[0].marker);
            EXPECT_EQ(out[1].bytes[1], 0x81);
            EXPECT_TRUE(out[2].marker);
        }
    }
}

TEST(H264Packetizer, FecTagsFollowTheGroupLimits) {
    struct Case {
        int level;
        float ratio;
        bool outcomes_ok;
        std::vector<uint16_t> tags;  // per packet of a seven-packet frame
    };
    // A tag is zero until a packet closes a group, then has one bit set for each packet in it: 0xF
    // for four, 0x7 for three, 0x1 for a lone packet at the end of the frame.
    const Case cases[] = {
        {2, 0.9f, false, {0, 0, 0, 0xF, 0, 0, 0x7}},  // e 3: the fourth closes a group; frame end
        {2, 0.5f, false, {0, 0, 0x7, 0, 0, 0x7, 0x1}},
        {1, 0.5f, false, {0, 0, 0, 0, 0, 0, 0x7F}},  // e 6, d 2
        {1, 0.99f, true, {0, 0, 0, 0, 0, 0, 0}},     // all well: nothing
        {0, 0.5f, false, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        h264_packet_buffer buffer;
        // At 1190 of 1200 bytes no two units fit together, so seven units give seven packets and
        // the tags line up with them.
        for (int i = 0; i < 7; ++i) addUnit(&buffer, 0x61, 1190);
        h264_packetizer_config config{1200, false, true, c.level, c.ratio, c.outcomes_ok};
        h264_fec_state fec;
        auto out = cut(&buffer, config, &fec);
        ASSERT_EQ(out.size(), 7u);
        std::vector<uint16_t> tags;
        for (const auto& p : out) tags.push_back(p.fec_tag);
        EXPECT_EQ(tags, c.tags) << c.level << " " << c.ratio;
        // The end of the frame closes the open group, so none reaches into the next frame.
        EXPECT_EQ(fec.count, 0);
    }
}

TEST(H264Packetizer, RefusesMalformedBuffers) {
    // In order: half a size field, a size of 5 with two bytes left, a unit of size zero, and a
    // size of 65535 with one byte left.
    const std::vector<std::vector<uint8_t>> inputs = {{0}, {0, 5, 1, 2}, {0, 0}, {0xFF, 0xFF, 1}};
    for (const auto& bytes : inputs) {
        h264_packet_buffer buffer{bytes};
        h264_packetizer_config config = plain(1200);
        h264_fec_state fec;
        std::vector<h264_rtp_payload> out;
        EXPECT_FALSE(h264_packetize_frame(&buffer, &config, &fec, &out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(H264Packetizer, AnnexBUnitsSplitAtStartCodes) {
    // Covers three-byte and four-byte start codes, a 0, 3 pair that must stay in its unit, and a
    // tail where one start code directly follows another and nothing comes after it. The empty
    // units there are passed over.
    const std::vector<uint8_t> stream = {0, 0, 0, 1, 0x67, 0xAA, 0, 3, 0, 0, 1, 0x68, 0xBB,
                                         0, 0, 0, 1, 0x65, 0xCC, 0, 0, 0, 1, 0, 0,    1};
    std::vector<std::vector<uint8_t>> units;
    size_t pos = 0;
    const uint8_t* unit = nullptr;
    size_t bytes = 0;
    while (h264_next_annexb_unit(stream.data(), stream.size(), &pos, &unit, &bytes))
        units.emplace_back(unit, unit + bytes);
    const std::vector<std::vector<uint8_t>> expected = {
        {0x67, 0xAA, 0, 3}, {0x68, 0xBB}, {0x65, 0xCC}};
    EXPECT_EQ(units, expected);
    EXPECT_EQ(pos, stream.size());
    pos = 0;
    // Three zero bytes hold no complete start code, so there is no unit to answer.
    EXPECT_FALSE(h264_next_annexb_unit(stream.data(), 3, &pos, &unit, &bytes));
}

// Units of the given escaped sizes through the direct packer, the last one
// ending the frame; answers the payloads.
std::vector<h264_rtp_payload> direct(const std::vector<int>& sizes, bool aggregation,
                                     int fec_level = 0, h264_fec_state* fec = nullptr) {
    // The packer lives across the calls because an aggregate may stay open between units.
    h264_direct_packer packer;
    h264_direct_config config{1200, aggregation, fec_level, 0};
    h264_fec_state local;
    std::vector<h264_rtp_payload> out;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> unit(static_cast<size_t>(sizes[i]), 0x41);
        // The first byte is the unit header, so the sizes given here include it.
        unit[0] = 0x61;
        h264_packetize_direct(&packer, &config, unit.data(), unit.size(), i + 1 == sizes.size(),
                              fec ? fec : &local, &out);
    }
    EXPECT_FALSE(packer.open);
    return out;
}

TEST(H264Packetizer, DirectPackingAggregatesOnlyUnitsThatLeaveRoom) {
    struct Case {
        const char* name;
        bool aggregation;
        std::vector<int> units;
        std::vector<size_t> sizes;  // payload sizes
        std::vector<uint8_t> first_bytes;
    };
    // Sizes count against 1200 bytes. After two units of 500 the aggregate holds 1 + 502 + 502 =
    // 1005 bytes; the unit of 300 would need 302 more, so the aggregate closes and the last unit
    // goes alone.
    const Case cases[] = {
        {"alone without aggregation", false, {12, 5, 300}, {12, 5, 300}, {0x61, 0x61, 0x61}},
        {"small units share a STAP-A", true, {12, 5, 300}, {1 + 2 + 12 + 2 + 5 + 2 + 300}, {0x78}},
        {"the last unit goes alone", true, {300}, {300}, {0x61}},
        {"half the room or more goes alone", true, {700, 100}, {700, 100}, {0x61, 0x61}},
        {"a full aggregate closes",
         true,
         {500, 500, 300},
         {1 + 2 + 500 + 2 + 500, 300},
         {0x78, 0x61}},
        {"an oversized unit is fragmented", false, {3000}, {1200, 1200, 605}, {0x7C, 0x7C, 0x7C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = direct(c.units, c.aggregation);
        ASSERT_EQ(out.size(), c.sizes.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].bytes.size(), c.sizes[i]);
            EXPECT_EQ(out[i].bytes[0], c.first_bytes[i]);
            EXPECT_EQ(out[i].marker, i + 1 == out.size());
        }
    }
}

TEST(H264Packetizer, DirectPackingTagsGroupsOfFourAtTheStrongLevel) {
    for (int level : {1, 2}) {
        h264_fec_state fec;
        auto out = direct({1000, 1000, 1000, 1000, 1000, 1000}, false, level, &fec);
        std::vector<uint16_t> tags;
        for (const auto& p : out) tags.push_back(p.fec_tag);
        std::vector<uint16_t> expected =
            level == 2 ? std::vector<uint16_t>{0, 0, 0, 0xF, 0, 0x3} : std::vector<uint16_t>(6, 0);
        EXPECT_EQ(tags, expected) << level;
        // Two groups closed, 0xF and 0x3, and each is charged one 1000-byte packet in bits: 16000
        // together.
        EXPECT_EQ(fec.bits_spent, level == 2 ? 2u * 1000 * 8 : 0u);
    }
}

}  // namespace
