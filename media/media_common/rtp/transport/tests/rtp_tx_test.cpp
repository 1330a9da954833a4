/*
 * Drives an RTP sender through its packet builder and checks the datagrams it would put on the
 * network. Packets written with send() pass through the sender, which may frame, encrypt, buffer
 * or record them and may add FEC packets, and arrive at an output callback that copies them into a
 * list. Tests then examine those bytes together with the room the builder reserves before and
 * after each packet. That room has to follow the FEC, TURN and SRTP settings, so several tests
 * switch a setting twice to show that it is not counted twice.
 */
#include "media/media_common/rtp/transport/rtp_tx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_file.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "tools/test_support/local_service.h"

namespace {

// A copy of one output packet. The bytes start with the prefix, so the packet proper begins at
// index prefix.
struct Datagram {
    std::vector<uint8_t> bytes;
    int prefix;
    uint16_t seq;
    bool fec;
};

// Owns the sender; the builder is obtained from it and is not released here. The output callback
// holds this, so the object must not be copied or moved.
struct Tx {
    struct rtp_tx* tx = rtp_tx_create(nullptr);
    rtp_packet_builder* pb = rtp_tx_get_packet_builder(tx);
    std::vector<Datagram> out;
    Tx() {
        rtp_tx_set_output(tx, this, [](void* u, rtp_packet* p) {
            Datagram d;
            d.prefix = p->used_prefix_bytes;
            // The prefix lies in memory directly in front of data, so the copy starts that many
            // bytes earlier. It is a real copy, because the callback takes no hold on the packet.
            d.bytes.assign(p->data - p->used_prefix_bytes, p->data + p->length);
            d.seq = p->sequence_number;
            // FEC packets are told from media by this flag, as their bytes carry no RTP header.
            d.fec = (p->flags & RTP_PACKET_NOT_RTP) != 0;
            static_cast<Tx*>(u)->out.push_back(d);
        });
        rtp_packet_builder_set_payload_type(pb, 96);
        rtp_packet_builder_set_video(pb, true);
    }
    ~Tx() { rtp_tx_destroy(tx); }
    // The order matters: ask for the buffer, fill it, state how much was written, then end the
    // packet. The output callback has run by the time this returns, so tests can look at out
    // straight away.
    void send(int bytes = 30) {
        uint8_t* d = rtp_packet_data(pb, bytes);
        memset(d, 0x42, static_cast<size_t>(bytes));
        rtp_packet_bytes_written(pb, bytes);
        rtp_packet_end(pb, false, true, nullptr, 0);
    }
    // The pointers lead into out and become invalid when another send makes that vector grow.
    std::vector<const Datagram*> fecs() const {
        std::vector<const Datagram*> f;
        for (const auto& d : out) {
            if (d.fec) {
                f.push_back(&d);
            }
        }
        return f;
    }
};

uint16_t be16(const uint8_t* d) {
    return static_cast<uint16_t>((d[0] << 8) | d[1]);
}

}  // namespace

// The first group of packets only starts the scheme and yields no FEC: with an interval of 4, 12
// packets are three groups and give two FEC packets.
TEST(RtpTx, FecIntervalStartsThenProtectsTheLastN) {
    const struct {
        int interval;
        int packets;
        int fec_count;
        uint16_t mask;
    } cases[] = {{3, 3, 0, 0}, {3, 6, 1, 0xE000}, {4, 12, 2, 0xF000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval * 100 + c.packets);
        Tx t;
        // A fixed start makes the base number in the FEC header predictable.
        rtp_packet_builder_set_sequence_number(t.pb, 1000);
        rtp_tx_set_fec_interval(t.tx, c.interval);
        for (int i = 0; i < c.packets; ++i) {
            t.send();
        }
        // The 5 bytes for the FEC prefix are reserved even where no FEC packet has gone out yet.
        EXPECT_EQ(rtp_packet_builder_get_prefix_reserve(t.pb), 5);
        auto fecs = t.fecs();
        ASSERT_EQ(static_cast<int>(fecs.size()), c.fec_count);
        if (!fecs.empty()) {
            const Datagram* f = fecs.back();
            ASSERT_EQ(f->prefix, 5);
            EXPECT_EQ(f->bytes[0], 0xC0);
            const uint8_t* h = f->bytes.data() + 5;
            // The mask is filled from the top bit, one bit for each protected packet: three give
            // 0xE000, four give 0xF000.
            EXPECT_EQ(be16(h + 12), c.mask);
            EXPECT_EQ(be16(h + 10), c.interval);
            // The first protected number: with interval 3 and packets 1000 to 1005 it is 1000 + 6
            // - 3 = 1003.
            EXPECT_EQ(be16(h + 2), 1000 + c.packets - c.interval);
        }
    }
}

TEST(RtpTx, TurnChannelFramesBehindTheFecPrefix) {
    Tx t;
    const uint8_t ext1[4] = {1, 2, 3, 4};
    // These four bytes turn up again behind 0xC0 in the FEC prefix.
    rtp_tx_set_header_extension(t.tx, 1, ext1, 4);
    rtp_tx_set_fec_interval(t.tx, 2);
    rtp_tx_set_turn_channel(t.tx, 0x4001);
    // So far just the 4 bytes of channel framing are reserved; the 5 for the FEC prefix are there
    // once packets have been sent, which makes the 9 seen below.
    EXPECT_EQ(rtp_packet_builder_get_prefix_reserve(t.pb), 4);
    for (int i = 0; i < 4; ++i) {
        t.send();
    }
    auto fecs = t.fecs();
    ASSERT_EQ(fecs.size(), 1u);
    const Datagram* f = fecs[0];
    // 4 bytes of channel framing come first, then the 5 of the FEC prefix.
    ASSERT_EQ(f->prefix, 9);
    EXPECT_EQ(be16(f->bytes.data()), 0x4001);
    // The length field counts what follows the 4-byte channel header, here FEC prefix and packet
    // together.
    EXPECT_EQ(be16(f->bytes.data() + 2), f->bytes.size() - 4);
    const uint8_t prefix[5] = {0xC0, 1, 2, 3, 4};
    EXPECT_EQ(memcmp(f->bytes.data() + 4, prefix, 5), 0);
    const Datagram& media = t.out[0];
    EXPECT_EQ(media.prefix, 4);
    EXPECT_EQ(be16(media.bytes.data() + 2), media.bytes.size() - 4);
    // Channel changes: another high channel keeps the reserve, a low one removes it.
    rtp_tx_set_turn_channel(t.tx, 0x4002);
    EXPECT_EQ(rtp_packet_builder_get_prefix_reserve(t.pb), 9);
    // 0x10 is below the TURN channel range, which starts at 0x4000, so the 4 framing bytes go and
    // the FEC prefix keeps its 5.
    rtp_tx_set_turn_channel(t.tx, 0x10);
    EXPECT_EQ(rtp_packet_builder_get_prefix_reserve(t.pb), 5);
    // Setting the low channel again must not take the 4 bytes off a second time.
    rtp_tx_set_turn_channel(t.tx, 0x10);
    EXPECT_EQ(rtp_packet_builder_get_prefix_reserve(t.pb), 5);
}

TEST(RtpTx, SrtpTagReserveFollowsEnableAndDisable) {
    Tx t;
    uint8_t key[30] = {1};
    EXPECT_EQ(rtp_tx_enable_srtp(t.tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    // Enabling twice must add room for one tag only: 10 bytes of basic reserve and 10 for the tag
    // make 20.
    EXPECT_EQ(rtp_tx_enable_srtp(t.tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    EXPECT_EQ(rtp_packet_builder_get_tag_reserve(t.pb), 20);
    t.send(40);
    ASSERT_EQ(t.out.size(), 1u);
    // Header, payload and the 80-bit tag.
    EXPECT_EQ(t.out[0].bytes.size(), 12u + 40u + 10u);
    rtp_tx_disable_srtp(t.tx);
    EXPECT_EQ(rtp_packet_builder_get_tag_reserve(t.pb), 10);
    t.send(40);
    EXPECT_EQ(t.out[1].bytes.size(), 12u + 40u);
    // A key shorter than the profile needs is refused and reserves nothing.
    EXPECT_EQ(rtp_tx_enable_srtp(t.tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 10),
              VN_SRTP_E_KEY_LENGTH);
    EXPECT_EQ(rtp_packet_builder_get_tag_reserve(t.pb), 10);
}

TEST(RtpTx, RetransmitsBufferedAndSubstitutesForgottenPackets) {
    Tx t;
    rtp_packet_builder_set_sequence_number(t.pb, 0);
    rtp_retransmission_request req{0, 0, 0};
    // Without the marker element requests are ignored.
    EXPECT_EQ(rtp_packet_builder_enable_retransmission(t.pb, &req), 0);
    rtp_packet_builder_set_extension_value(t.pb, true, 7);
    // Packets are kept for resending from here on, so this has to come before the loop.
    EXPECT_EQ(rtp_packet_builder_enable_retransmission(t.pb, &req), 1);  // makes the buffer
    // Sends the numbers 0 to 309. 5 and 261 are 256 apart and share a slot, while the packet that
    // would replace 305 is never sent.
    for (int i = 0; i < 310; ++i) {
        t.send(20);
    }
    // Leaves the list empty, so the three answers are found at index 0 to 2.
    t.out.clear();
    // 305 is buffered, 5 was overwritten by 261 (slot reused).
    req = {5, 0, 1u << 0};
    rtp_packet_builder_enable_retransmission(t.pb, &req);
    req = {305, 0, 1u << 0};
    rtp_packet_builder_enable_retransmission(t.pb, &req);
    rtp_packet_builder_enable_retransmission(t.pb, &req);
    ASSERT_EQ(t.out.size(), 3u);
    // Parses the datagram from its first byte, which works because neither FEC nor a TURN channel
    // puts a prefix in front.
    auto marker = [](const Datagram& d) {
        rtp_packet* p =
            rtp_packet_create_from_data(nullptr, d.bytes.data(), d.bytes.size(), "t", false);
        uint8_t m[4] = {9, 9, 9, 9};
        // Without the element m keeps its 9s, which the cases tell apart.
        (void)rtp_packet_get_header_extension(p, 7, m, 4);
        rtp_packet_release(p);
        return std::vector<uint8_t>(m, m + 4);
    };
    EXPECT_EQ(t.out[0].seq, 5);
    EXPECT_EQ(marker(t.out[0]), (std::vector<uint8_t>{0, 0, 1, 2}));  // substitute
    EXPECT_EQ(t.out[1].seq, 305);
    EXPECT_EQ(marker(t.out[1]), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(marker(t.out[2]), (std::vector<uint8_t>{0, 0, 1, 1}));  // second resend
    // The resent bytes reach the builder with the next packet sent.
    size_t resent = t.out[0].bytes.size() + t.out[1].bytes.size() + t.out[2].bytes.size();
    t.send(20);
    // Taking the count also clears it, so the second call returns 0. The substitute's bytes are
    // included in the sum.
    EXPECT_EQ(rtp_packet_builder_take_retransmitted_bytes(t.pb), resent);
    EXPECT_EQ(rtp_packet_builder_take_retransmitted_bytes(t.pb), 0u);
    char buf[512];
    // Whatever the statistics call prints is captured and thrown away; the checks use the buffer.
    testing::internal::CaptureStdout();
    rtp_tx_write_stats(t.tx, buf, sizeof(buf), true);
    testing::internal::GetCapturedStdout();
    std::string s(buf);
    // The two resends of 305 count as packets, and the substitute for 5 counts as a failure.
    EXPECT_NE(s.find("RtxPackets 2\n"), std::string::npos) << s;
    EXPECT_NE(s.find("RtxFailed 1\n"), std::string::npos);
    EXPECT_NE(s.find("LipSyncRTP "), std::string::npos);
}

TEST(RtpTx, RecordsSentPacketsAndEmptyPathCloses) {
    std::string dir = TestSupport::makeTempFolder("h9-rtx");
    std::string path = dir + "/sent.rtp";
    Tx t;
    rtp_tx_record_to_file(t.tx, path.c_str());
    t.send(30);
    t.send(31);
    // The file is closed before its size is checked.
    rtp_tx_record_to_file(t.tx, "");
    t.send(32);  // after closing: not recorded
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Each record puts 12 bytes before the packet, which itself is a 12-byte header and 30 or 31
    // bytes of payload: 54 + 55 = 109.
    EXPECT_EQ(st.st_size, (12 + 42) + (12 + 43));
    // Only the owner may read or write the recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An unwritable place records nothing and the sender goes on.
    rtp_tx_record_to_file(t.tx, "/proc/no/such/file.rtp");
    t.send(30);
    // All four packets went out, whether they were recorded or not.
    EXPECT_EQ(t.out.size(), 4u);
}

TEST(RtpTx, ReportStatisticsCountMediaPayloadPerPeriod) {
    Tx t;
    rtp_tx_report_statistics s{};
    // No packet has been sent, so there is no report yet.
    EXPECT_FALSE(rtp_tx_get_report_statistics(t.tx, &s));
    uint8_t key[30] = {1};
    ASSERT_EQ(rtp_tx_enable_srtp(t.tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    rtp_tx_set_fec_interval(t.tx, 2);
    for (int i = 0; i < 5; ++i) t.send(40);
    ASSERT_GT(t.out.size(), 5u);  // FEC packets went out too
    ASSERT_TRUE(rtp_tx_get_report_statistics(t.tx, &s));
    EXPECT_EQ(s.ssrc, rtp_tx_get_ssrc(t.tx));
    EXPECT_EQ(s.packets, 5u);
    EXPECT_EQ(s.octets, 5u * 40u);  // no RTP header, SRTP tag or FEC
    const uint32_t timestamp = s.rtp_timestamp;
    // A second call without a packet in between covers an empty period: it still succeeds, with
    // both counts at zero.
    ASSERT_TRUE(rtp_tx_get_report_statistics(t.tx, &s));
    EXPECT_EQ(s.packets, 0u);
    EXPECT_EQ(s.octets, 0u);
    EXPECT_EQ(s.rtp_timestamp, timestamp);  // the newest packet's, kept
}
