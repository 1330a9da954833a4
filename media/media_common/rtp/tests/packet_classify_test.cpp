/*
 * Checks how a datagram is sorted by its leading bytes and size into kinds such as STUN, DTLS or
 * RTP, and how channel headers and RTP header extensions are read from raw bytes. The tests are
 * mostly tables of input bytes beside the expected answer, with many sizes just at or just below a
 * limit, so that a check off by one shows. They share no state.
 */
#include "media/media_common/rtp/packet_classify.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Gives exactly length bytes: the listed values, then zeros. The zero tail is part of a case, as
// in bytes({0x80}, 12), a full RTP header without CSRCs. Values beyond length are dropped.
std::vector<uint8_t> bytes(std::initializer_list<int> first, size_t length) {
    std::vector<uint8_t> d(length, 0);
    size_t i = 0;
    for (int b : first) {
        if (i < length) {
            d[i++] = static_cast<uint8_t>(b);
        }
    }
    return d;
}

// After a first byte of 0x80 to 0xBF the second byte parts RTCP (192 to 223) from RTP. Payload
// type 72 with the marker would be 72 + 128 = 200, a sender report, so a bare 72 counts as
// neither. The incomplete ChannelData row promises 0x0100 = 256 bytes and holds 6, yet keeps its
// kind: completeness is left to packet_parse_turn_channel_data.
TEST(PacketClassify, FirstByteRanges) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        packet_kind kind;
    } cases[] = {
        {"STUN binding request", bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}, 20),
         PACKET_KIND_STUN},
        {"STUN success", bytes({0x01, 0x01}, 32), PACKET_KIND_STUN},
        {"STUN range end", bytes({0x03}, 20), PACKET_KIND_STUN},
        {"STUN short of a header", bytes({0x00, 0x01}, 19), PACKET_KIND_UNKNOWN},
        {"unassigned 4", bytes({4}, 40), PACKET_KIND_UNKNOWN},
        {"ZRTP", bytes({16}, 40), PACKET_KIND_UNKNOWN},
        {"DTLS handshake", bytes({22, 0xFE, 0xFD}, 60), PACKET_KIND_DTLS},
        {"DTLS range start", bytes({20}, 13), PACKET_KIND_DTLS},
        {"DTLS range end", bytes({63}, 13), PACKET_KIND_DTLS},
        {"DTLS short of a record header", bytes({23}, 12), PACKET_KIND_UNKNOWN},
        {"ChannelData first", bytes({0x40, 0x00, 0x00, 0x04}, 8), PACKET_KIND_TURN_CHANNEL},
        {"ChannelData last", bytes({0x4F, 0xFF, 0x00, 0x00}, 4), PACKET_KIND_TURN_CHANNEL},
        {"ChannelData incomplete", bytes({0x40, 0x01, 0x01, 0x00}, 10), PACKET_KIND_TURN_CHANNEL},
        {"unassigned 80", bytes({0x50, 0x00, 0x00, 0x00}, 4), PACKET_KIND_UNKNOWN},
        {"unassigned 127", bytes({127}, 40), PACKET_KIND_UNKNOWN},
        {"RTP", bytes({0x80, 0x60}, 12), PACKET_KIND_RTP},
        {"RTP marker PT 0", bytes({0x80, 0x80}, 40), PACKET_KIND_RTP},
        {"RTP short", bytes({0x80, 0x60}, 11), PACKET_KIND_UNKNOWN},
        {"RTCP sender report", bytes({0x80, 200, 0, 6}, 28), PACKET_KIND_RTCP},
        {"RTCP range start", bytes({0x81, 192}, 8), PACKET_KIND_RTCP},
        {"RTCP range end", bytes({0xBF, 223}, 8), PACKET_KIND_RTCP},
        {"RTCP short", bytes({0x80, 201}, 7), PACKET_KIND_UNKNOWN},
        {"RTP PT 72 without marker", bytes({0x80, 72}, 20), PACKET_KIND_UNKNOWN},
        {"FEC prefix", bytes({0xC0, 0, 0, 0, 1, 0x80}, 20), PACKET_KIND_FEC_PREFIXED},
        {"FEC prefix short", bytes({0xC0}, 4), PACKET_KIND_UNKNOWN},
        {"empty", {}, PACKET_KIND_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packet_classify(c.data.data(), c.data.size()), c.kind)
            << c.name << " -> " << packet_kind_name(packet_classify(c.data.data(), c.data.size()));
    }
    // The empty row covers a size of 0; with a size of 10 only a check of the pointer itself gives
    // this answer.
    EXPECT_EQ(packet_classify(nullptr, 10), PACKET_KIND_UNKNOWN);
}

// The single tests accept less than packet_classify: 4 bytes for STUN instead of 20, 1 for DTLS
// instead of 13. A true here does not promise a whole header.
TEST(PacketClassify, SingleTests) {
    const uint8_t stun4[] = {0x01, 0, 0, 0};
    EXPECT_TRUE(packet_is_stun(stun4, 4));
    EXPECT_FALSE(packet_is_stun(stun4, 3));
    const uint8_t rtcp_pt72[] = {0x80, 0xC8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(packet_is_rtcp(rtcp_pt72, sizeof(rtcp_pt72)));
    EXPECT_FALSE(packet_is_rtp(rtcp_pt72, sizeof(rtcp_pt72)));
    const uint8_t dtls[] = {20};
    EXPECT_TRUE(packet_is_dtls(dtls, 1));
    EXPECT_FALSE(packet_is_dtls(dtls, 0));
    const uint8_t prefix[] = {0xC0, 0x12, 0x34, 0x56, 0x78};
    uint32_t value = 0;
    EXPECT_TRUE(packet_is_prefixed(prefix, 5));
    EXPECT_TRUE(packet_read_prefix_value(prefix, 5, &value));
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_FALSE(packet_read_prefix_value(prefix, 4, &value));
    const uint8_t three[] = {3, 0, 0x01, 0x02};
    EXPECT_TRUE(packet_has_first_byte_3(three, 4));
    EXPECT_EQ(packet_read_length_at_2(three, 4), 0x0102);
    // Too few bytes answer 0, as a stored length of 0 would, so the result alone does not tell
    // them apart.
    EXPECT_EQ(packet_read_length_at_2(three, 3), 0);
}

// A message that promises 8 bytes and holds 2 is still accepted, but with incomplete set and
// inner_length 0. Callers must check incomplete before they take 0 as an empty message.
TEST(TurnChannelData, ChannelRangeAndCompleteness) {
    struct Case {
        std::vector<uint8_t> data;
        bool is_channel;
        uint8_t incomplete;
        uint32_t inner;
    } cases[] = {
        {{0x40, 0x00, 0x00, 0x02, 0xAA, 0xBB}, true, 0, 2},
        {{0x4F, 0xFF, 0x00, 0x00}, true, 0, 0},
        {{0x50, 0x00, 0x00, 0x00}, true, 0, 0},
        {{0x50, 0x01, 0x00, 0x00}, false, 0, 0},
        {{0x3F, 0xFF, 0x00, 0x00}, false, 0, 0},
        {{0x40, 0x10, 0x00, 0x08, 1, 2}, true, 1, 0},
        {{0x40, 0x10, 0x00}, false, 0, 0},
        // Padding after the inner data (TCP framing) is allowed.
        {{0x40, 0x10, 0x00, 0x01, 9, 0, 0, 0}, true, 0, 1},
    };
    for (const Case& c : cases) {
        turn_channel_data out = {};
        EXPECT_EQ(packet_parse_turn_channel_data(c.data.data(), c.data.size(), &out), c.is_channel);
        if (c.is_channel) {
            EXPECT_EQ(out.header_size, 4u);
            EXPECT_EQ(out.incomplete, c.incomplete);
            EXPECT_EQ(out.inner_length, c.inner);
            EXPECT_EQ(out.channel, static_cast<uint16_t>(c.data[0] << 8 | c.data[1]));
        }
    }
}

// The length is 12, plus 4 per CSRC, plus 4 and the extension's words: 0x82 gives 12 + 2 * 4 = 20,
// 0x90 with one word 12 + 4 + 4 = 20. Two words would need 24 bytes where 20 are present, so the
// answer is 0.
TEST(RtpHeaderBytes, LengthTable) {
    struct Case {
        std::vector<uint8_t> data;
        size_t length;
    } cases[] = {
        {bytes({0x80}, 12), 12},
        {bytes({0x80}, 11), 0},
        {bytes({0x82}, 20), 20},
        {bytes({0x82}, 19), 0},
        {bytes({0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 1}, 20), 20},
        {bytes({0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 2}, 20), 0},
        {bytes({0x90}, 14), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rtp_header_length(c.data.data(), c.data.size()), c.length);
    }
}

TEST(RtpHeaderBytes, ExtensionReadTable) {
    std::vector<uint8_t> head = {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    // head sets the extension bit (0x90), so ext begins with the profile and the word count. The
    // row without that bit is therefore written out in full.
    auto with = [&head](std::vector<uint8_t> ext) {
        std::vector<uint8_t> d = head;
        d.insert(d.end(), ext.begin(), ext.end());
        return d;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int id;
        // The element's length, or -1 when none is found. In the one-byte form 0x13 is ID 1 with 3
        // + 1 = 4 bytes; in the two-byte form the second byte is the length itself.
        int result;
        std::vector<uint8_t> copied;
    } cases[] = {
        {"one-byte", with({0xBE, 0xDE, 0, 2, 0x13, 1, 2, 3, 4, 0x20, 9, 0}), 2, 1, {9}},
        {"one-byte first", with({0xBE, 0xDE, 0, 2, 0x13, 1, 2, 3, 4, 0, 0, 0}), 1, 4, {1, 2, 3, 4}},
        {"padding byte first", with({0xBE, 0xDE, 0, 1, 0x00, 0x10, 5, 0}), 1, -1, {}},
        {"id 15", with({0xBE, 0xDE, 0, 1, 0xF0, 0, 0, 0}), 1, -1, {}},
        {"element past the block", with({0xBE, 0xDE, 0, 1, 0x17, 1, 2, 3}), 1, -1, {}},
        {"two-byte", with({0x10, 0x00, 0, 2, 1, 2, 7, 8, 3, 1, 5, 0}), 3, 1, {5}},
        {"two-byte past the block", with({0x10, 0x00, 0, 1, 1, 3, 7, 8}), 1, -1, {}},
        {"two-byte id 0", with({0x10, 0x00, 0, 1, 0, 1, 7, 0}), 1, -1, {}},
        {"other profile", with({0x12, 0x34, 0, 1, 0x10, 1, 0, 0}), 1, -1, {}},
        {"no extension bit",
         {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0, 1, 0x10, 1, 0, 0},
         1,
         -1,
         {}},
        {"extension past the end", with({0xBE, 0xDE, 0, 3, 0x10, 1, 0, 0}), 1, -1, {}},
    };
    for (const Case& c : cases) {
        uint8_t buffer[8] = {};
        EXPECT_EQ(
            rtp_header_extension_read(c.data.data(), c.data.size(), c.id, buffer, sizeof(buffer)),
            c.result)
            << c.name;
        for (size_t i = 0; i < c.copied.size(); ++i) {
            EXPECT_EQ(buffer[i], c.copied[i]) << c.name;
        }
    }
    // Copies at most the buffer's size, answers the element's length.
    std::vector<uint8_t> d = with({0xBE, 0xDE, 0, 2, 0x13, 1, 2, 3, 4, 0, 0, 0});
    uint8_t small[2] = {};
    // An answer above the buffer's size tells the caller that the copy was cut: 4 against 2 here.
    EXPECT_EQ(rtp_header_extension_read(d.data(), d.size(), 1, small, 2), 4);
    EXPECT_EQ(small[1], 2);
}

}  // namespace
