// The audio_encoder object's counts of what it sent: FEC packets count in
// full and leave the last plain packet's SSRC, sequence and timestamp alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/media_framework/audio_objects/src/mf_audio_send_stats.h"

namespace {

// A plain RTP packet with a payload of the given size.
std::vector<uint8_t> plain(uint16_t sequence, uint32_t timestamp, uint32_t ssrc, size_t payload) {
    std::vector<uint8_t> b(12 + payload, 0x55);
    b[0] = 0x80;
    b[1] = 111;
    b[2] = static_cast<uint8_t>(sequence >> 8);
    b[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        b[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return b;
}

}  // namespace

TEST(AudioEncoderSendStats, FecCountsWholeWithoutChangingThePlainFields) {
    struct {
        std::vector<uint8_t> bytes;
        bool fec;
        uint32_t packets, octets, ssrc, sequence, timestamp;
    } cases[] = {
        {plain(7, 1000, 0xabc, 20), false, 1, 20, 0xabc, 7, 1000},
        // An FEC packet (its first byte below 64 marks it as no plain RTP).
        {std::vector<uint8_t>(40, 0x01), true, 2, 60, 0xabc, 7, 1000},
        {plain(8, 1960, 0xabc, 30), false, 3, 90, 0xabc, 8, 1960},
    };
    mf_audio_send_stats s;
    EXPECT_FALSE(s.plain_sent);
    for (auto& c : cases) {
        rtp_packet packet;
        rtp_packet_init_external(&packet, c.bytes.data(), c.bytes.size());
        ASSERT_EQ((packet.flags & RTP_PACKET_NOT_RTP) != 0, c.fec);
        mf_audio_send_stats_count(&s, &packet);
        EXPECT_EQ(s.packets_sent, c.packets);
        EXPECT_EQ(s.octets_sent, c.octets);
        EXPECT_EQ(s.last_ssrc, c.ssrc);
        EXPECT_EQ(s.last_sequence, c.sequence);
        EXPECT_EQ(s.last_timestamp, c.timestamp);
        EXPECT_TRUE(s.plain_sent);
    }
    mf_audio_send_stats_restart(&s);
    EXPECT_EQ(s.packets_sent, 0u);
    EXPECT_EQ(s.octets_sent, 0u);
    EXPECT_EQ(s.last_sequence, 8u);
}

TEST(AudioEncoderSendStats, OnlyFecLeavesNoPlainPacketSent) {
    std::vector<uint8_t> fec(40, 0x01);
    rtp_packet packet;
    rtp_packet_init_external(&packet, fec.data(), fec.size());
    mf_audio_send_stats s;
    mf_audio_send_stats_count(&s, &packet);
    EXPECT_FALSE(s.plain_sent);  // no report yet: its fields would be empty
    EXPECT_EQ(s.packets_sent, 1u);
}
