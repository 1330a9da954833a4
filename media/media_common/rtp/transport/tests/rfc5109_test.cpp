/*
 * Tests building FEC packets and rebuilding lost media packets from them, both through the plain
 * functions and through the stateful decoder. Packets come from one generator with predictable
 * contents, so a rebuilt packet can be compared byte for byte with the lost one. Two layouts
 * appear: a form outside RTP, sent behind a 5-byte prefix, and a form inside an RTP packet, which
 * the last argument of the recover calls selects. The remaining tests feed damaged headers and
 * check that results stay within bounds.
 */
#include "media/media_common/rtp/transport/rfc5109.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"

namespace {

// Content and timestamp depend on the sequence number, so a packet rebuilt from the wrong set
// doesn't match by chance. The payload type is 100 and the header 12 bytes, so a payload of 20
// gives a length of 32.
rtp_packet* media(uint16_t seq, size_t payload, bool marker = false) {
    std::vector<uint8_t> body(payload);
    for (size_t i = 0; i < payload; ++i) {
        body[i] = static_cast<uint8_t>(seq * 7 + i * 3);
    }
    return rtp_packet_create(nullptr, 100, marker, seq, 3000u * seq, 0xFEC0, body.data(), payload);
}

// The FEC packet as the receiver sees it: the datagram with the 5-byte prefix, parsed.
rtp_packet* received(const rtp_packet* fec) {
    std::vector<uint8_t> dgram(5 + static_cast<size_t>(fec->length));
    dgram[0] = 0xC0;
    memcpy(dgram.data() + 5, fec->data, static_cast<size_t>(fec->length));
    return rtp_packet_create_from_data(nullptr, dgram.data(), dgram.size(), "fec", false);
}

void releaseAll(std::vector<rtp_packet*>& v) {
    for (rtp_packet* p : v) {
        rtp_packet_release(p);
    }
    v.clear();
}

}  // namespace

TEST(Rfc5109, BuildsHeaderOverTaggedPackets) {
    // Kept packets newest first; tag bits 0 and 2: the newest and the third-newest.
    std::vector<rtp_packet*> kept = {media(12, 30, true), media(11, 40), media(10, 20)};
    // Only the tag of the newest packet is set; it selects 12 and 10 and leaves out 11.
    kept[0]->tag = 0x5;
    rtp_packet* fec = rfc5109_build_from_mask(nullptr, kept.data(), 3);
    ASSERT_NE(fec, nullptr);
    const uint8_t* d = fec->data;
    EXPECT_EQ((d[2] << 8) | d[3], 10);        // base: the third-newest
    // The top mask bit is the base, so 10 gives 0x8000 and 12, two further on, gives 0x2000.
    EXPECT_EQ((d[12] << 8) | d[13], 0xA000);  // 10 and 12
    EXPECT_EQ((d[10] << 8) | d[11], 2);       // count
    EXPECT_EQ((d[8] << 8) | d[9], 20 ^ 30);   // length recovery
    EXPECT_EQ(d[0], (0x80 ^ 0x80) & 0x3F);
    // The equal payload types cancel out, leaving 0x80 from the single marker bit.
    EXPECT_EQ(d[1], (100 ^ (0x80 | 100)));  // marker recovery
    // The timestamp field is a plain copy from the base packet, not an XOR over the protected
    // ones.
    EXPECT_EQ(memcmp(d + 4, kept[2]->data + 4, 4), 0);
    // 14 bytes of FEC header, then the longest protected packet whole: 12 bytes of RTP header and
    // 30 of payload.
    EXPECT_EQ(fec->length, 14 + 42);
    EXPECT_TRUE(fec->flags & RTP_PACKET_NOT_RTP);
    EXPECT_EQ(fec->ssrc, 0xFEC0u);
    rtp_packet_release(fec);
    // An empty tag selects no packets, so no FEC packet is built.
    kept[0]->tag = 0;
    EXPECT_EQ(rfc5109_build_from_mask(nullptr, kept.data(), 3), nullptr);
    releaseAll(kept);
}

// XOR can restore one unknown, so exactly one covered packet may be absent from the history. The
// cases include sequence wrap, a full group of 16 losing its last packet, and a group of one,
// where the FEC packet alone must yield the packet from an empty history.
TEST(Rfc5109, RecoversExactlyOneMissingPacket) {
    const struct {
        uint16_t first;
        int count;
        int missing;  // index of the lost one, -1 none
        int missing2;
        bool recovers;
    } cases[] = {
        {100, 4, 2, -1, true},   {65534, 4, 1, -1, true},  // straddles 65535 -> 0
        {65534, 4, 3, -1, true}, {7, 16, 15, -1, true},
        {7, 1, 0, -1, true},     {200, 4, 1, 2, false},  // two missing: nothing
        {300, 4, -1, -1, false},                         // nothing missing: nothing to do
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<rtp_packet*> all;
        for (int i = 0; i < c.count; ++i) {
            // Payloads of 20, 33, 46 and again 20 bytes, with a marker on the third, make the
            // length and marker recovery matter.
            all.push_back(media(static_cast<uint16_t>(c.first + i), 20 + 13 * (i % 3), i == 2));
        }
        rtp_packet* fec = rfc5109_build(nullptr, all.data(), c.count);
        rtp_packet* rx_fec = received(fec);
        ASSERT_TRUE(rx_fec->flags & RTP_PACKET_NOT_RTP);
        std::vector<rtp_packet*> history;
        for (int i = 0; i < c.count; ++i) {
            if (i != c.missing && i != c.missing2) {
                history.push_back(all[static_cast<size_t>(i)]);
            }
        }
        rtp_packet* got = rfc5109_recover(nullptr, rx_fec, history.data(),
                                          static_cast<int>(history.size()), false);
        if (c.recovers) {
            ASSERT_NE(got, nullptr);
            const rtp_packet* lost = all[static_cast<size_t>(c.missing)];
            ASSERT_EQ(got->length, lost->length);
            EXPECT_EQ(memcmp(got->data, lost->data, static_cast<size_t>(lost->length)), 0);
            EXPECT_EQ(got->sequence_number, lost->sequence_number);
            // Compares only the three lowest flag bits, so any others the rebuild sets don't
            // matter here.
            EXPECT_EQ(got->flags & 0x7, RTP_PACKET_PARSED | RTP_PACKET_VALID);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        rtp_packet_release(got);
        rtp_packet_release(fec);
        rtp_packet_release(rx_fec);
        releaseAll(all);
    }
}

// The decoder keeps what it is given: rtp_fec_rx_put returns true for the FEC packet and false for
// media. The test still releases its own references, so putting a packet doesn't hand over the
// caller's.
TEST(Rfc5109, DecoderRebuildsFlaggedPacketAndSelfTests) {
    rtp_fec_rx* rx = rtp_fec_rx_create(nullptr, 90000);
    std::vector<rtp_packet*> all;
    for (int i = 0; i < 4; ++i) {
        all.push_back(media(static_cast<uint16_t>(500 + i), 60));
    }
    rtp_packet* fec = rfc5109_build(nullptr, all.data(), 4);
    // All four seen first: the FEC packet passes its self-test.
    for (rtp_packet* p : all) {
        EXPECT_FALSE(rtp_fec_rx_put(rx, p));
    }
    rtp_packet* in = received(fec);
    EXPECT_TRUE(rtp_fec_rx_put(rx, in));
    EXPECT_EQ(rtp_fec_rx_recover(rx, 501), nullptr);  // nothing missing
    // Forgets the four packets, so that leaving out 501 below makes it truly missing.
    rtp_fec_rx_reset(rx);
    for (int i : {0, 2, 3}) {
        rtp_fec_rx_put(rx, all[static_cast<size_t>(i)]);
    }
    rtp_fec_rx_put(rx, in);
    EXPECT_EQ(rtp_fec_rx_recover(rx, 777), nullptr);  // not covered
    rtp_packet* got = rtp_fec_rx_recover(rx, 501);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->flags & RTP_PACKET_FEC_REBUILT);
    EXPECT_EQ(got->sequence_number, 501);
    EXPECT_EQ(memcmp(got->data, all[1]->data, static_cast<size_t>(all[1]->length)), 0);
    rtp_packet_release(got);
    rtp_packet_release(in);
    rtp_packet_release(fec);
    releaseAll(all);
    rtp_fec_rx_destroy(rx);
}

// In this form the base is stored as a distance back from the FEC packet's own sequence number,
// and only payload bytes are XORed. Timestamp and SSRC of the lost packet are therefore taken from
// the outer RTP header.
TEST(Rfc5109, RecoversInRtpForm) {
    // Three media packets with 12-byte headers; the FEC packet carries, after
    // its own RTP header, the FEC header and from byte 28 the payload XOR.
    std::vector<rtp_packet*> all = {media(40, 20), media(41, 33, true), media(42, 25)};
    const int longest = 33;
    std::vector<uint8_t> f(28 + longest, 0);
    f[0] = 0x80;
    f[1] = 127;
    uint16_t fec_seq = 43;
    f[2] = 0;
    f[3] = static_cast<uint8_t>(fec_seq);
    memcpy(f.data() + 4, all[1]->data + 4, 8);  // the lost one's timestamp and SSRC
    uint8_t* h = f.data() + 12;
    h[0] = 0x80;
    h[1] = static_cast<uint8_t>(all[0]->data[1] ^ all[1]->data[1] ^ all[2]->data[1]);
    h[3] = 3;  // base = 43 - 3 = 40
    // 20 ^ 33 ^ 25 is 44; XORing in the two lengths still held, 20 and 25, leaves 33 for the lost
    // one.
    uint16_t lr = static_cast<uint16_t>(20 ^ 33 ^ 25);
    h[8] = static_cast<uint8_t>(lr >> 8);
    h[9] = static_cast<uint8_t>(lr);
    h[12] = 0xE0;  // 40, 41, 42
    // Shorter payloads simply stop early, which equals padding them with zeros up to the longest.
    for (rtp_packet* p : all) {
        for (int i = 12; i < p->length; ++i) {
            f[static_cast<size_t>(28 + i - 12)] ^= p->data[i];
        }
    }
    rtp_packet* fec = rtp_packet_create_from_data(nullptr, f.data(), f.size(), "fec", false);
    EXPECT_TRUE(rfc5109_covers(fec, 41, true));
    EXPECT_FALSE(rfc5109_covers(fec, 43, true));
    rtp_packet* history[2] = {all[0], all[2]};
    rtp_packet* got = rfc5109_recover(nullptr, fec, history, 2, true);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->length, all[1]->length);
    EXPECT_EQ(memcmp(got->data, all[1]->data, static_cast<size_t>(got->length)), 0);
    rtp_packet_release(got);
    // Long-mask (L) bit set or E clear: rebuilt nothing.
    for (uint8_t bad : {uint8_t{0xC0}, uint8_t{0x00}}) {
        f[12] = bad;
        rtp_packet* forged = rtp_packet_create_from_data(nullptr, f.data(), f.size(), "f", false);
        EXPECT_EQ(rfc5109_recover(nullptr, forged, history, 2, true), nullptr);
        rtp_packet_release(forged);
    }
    rtp_packet_release(fec);
    releaseAll(all);
}

// Alters one field at a time in a good datagram over packets 1 and 2, with only packet 1 in the
// history. Either nothing is rebuilt or the result is no longer than the FEC packet. Offsets begin
// with the 5-byte prefix, so 5 + 8 is the high byte of the length recovery.
TEST(Rfc5109, ForgedHeadersRebuildNothingOrStayInBounds) {
    std::vector<rtp_packet*> all = {media(1, 20), media(2, 20)};
    rtp_packet* fec = rfc5109_build(nullptr, all.data(), 2);
    std::vector<uint8_t> good(5 + static_cast<size_t>(fec->length));
    good[0] = 0xC0;
    memcpy(good.data() + 5, fec->data, static_cast<size_t>(fec->length));
    const struct {
        const char* what;
        size_t offset;
        uint8_t value;
        size_t truncate;
    } forgeries[] = {
        {"length recovery huge", 5 + 8, 0xFF, 0},
        {"mask naming 16 packets", 5 + 12, 0xFF, 0},
        {"truncated header", 0, 0xC0, 5 + 10},
        {"mask empty", 5 + 12, 0x00, 0},
    };
    for (const auto& f : forgeries) {
        std::vector<uint8_t> bytes = good;
        bytes[f.offset] = f.value;
        if (f.what == std::string("mask empty")) {
            bytes[5 + 13] = 0;
        }
        if (f.truncate) {
            bytes.resize(f.truncate);
        }
        rtp_packet* forged =
            rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "f", false);
        rtp_packet* history[1] = {all[0]};
        rtp_packet* got = rfc5109_recover(nullptr, forged, history, 1, false);
        if (got) {
            EXPECT_LE(got->length, fec->length) << f.what;
        }
        rtp_packet_release(got);
        rtp_packet_release(forged);
    }
    rtp_packet_release(fec);
    releaseAll(all);
}

TEST(Rfc5109, InRtpHistoryWithUnparsedHeaderStaysInBounds) {
    // A short in-RTP FEC packet over 10 and 11; 10 is held with a header that
    // does not parse and a payload far longer than the FEC region.
    std::vector<uint8_t> f(28 + 4, 0);
    f[0] = 0x80;
    f[3] = 12;  // FEC sequence number 12, base = 12 - 2 = 10
    f[12] = 0x80;
    f[15] = 2;
    f[24] = 0xC0;  // mask: 10 and 11
    rtp_packet* fec = rtp_packet_create_from_data(nullptr, f.data(), f.size(), "fec", false);
    std::vector<uint8_t> odd(600, 0x33);
    odd[0] = 0x00;  // version 0: not parsed as RTP
    odd[2] = 0;
    odd[3] = 10;
    rtp_packet* held = rtp_packet_create_from_data(nullptr, odd.data(), odd.size(), "h", false);
    // Set by hand because the parser took no number from the version 0 header; without it the
    // packet wouldn't match the mask as 10.
    held->sequence_number = 10;
    rtp_packet* history[1] = {held};
    rtp_packet* got = rfc5109_recover(nullptr, fec, history, 1, true);
    if (got) {
        EXPECT_LE(got->length, got->capacity);
    }
    rtp_packet_release(got);
    rtp_packet_release(held);
    rtp_packet_release(fec);
}

TEST(Rfc5109, DebugAidsTestAPacketAgainstTheOthersAndPrintTheHeader) {
    rtp_fec_rx* rx = rtp_fec_rx_create(nullptr, 90000);
    std::vector<rtp_packet*> all;
    for (int i = 0; i < 4; ++i) {
        // The group runs 65534, 65535, 0, 1, and each payload has its own length: 20, 31, 42 and
        // 53.
        all.push_back(media(static_cast<uint16_t>(65534 + i), 20 + 11 * i));
    }
    rtp_packet* fec = rfc5109_build(nullptr, all.data(), 4);
    rtp_packet* in = received(fec);
    for (rtp_packet* p : all) {
        rtp_fec_rx_put(rx, p);
    }
    rtp_fec_rx_put(rx, in);
    // Each packet is rebuilt exactly from the other three.
    for (rtp_packet* p : all) {
        EXPECT_EQ(rtp_fec_rx_test_packet(rx, p->sequence_number, p), 1) << p->sequence_number;
    }
    // A packet that differs from what was protected does not pass; one the
    // FEC packet does not cover is not tested.
    rtp_packet* changed = media(65535, 31);
    changed->data[20] ^= 0x40;
    EXPECT_FALSE(rfc5109_test_packet(nullptr, in, all.data(), 4, changed, false));
    EXPECT_EQ(rtp_fec_rx_test_packet(rx, 65535, changed), 0);
    rtp_packet* other = media(900, 20);
    EXPECT_EQ(rtp_fec_rx_test_packet(rx, 900, other), 0);
    // A rebuild of another length is reported, not fatal.
    rtp_packet* longer = media(65535, 45);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rfc5109_test_packet(nullptr, in, all.data(), 4, longer, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FEC test of 65535: length 57 rebuilt as 43\n");

    testing::internal::CaptureStdout();
    rfc5109_print(in, false);
    rfc5109_print(in, true);  // the in-RTP form is not printed
    // Mask f000 has its four top bits set, one for each packet from base 65534 on.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FEC packet base 65534 mask f000\n");
    rtp_packet_release(longer);
    rtp_packet_release(other);
    rtp_packet_release(changed);
    rtp_packet_release(in);
    rtp_packet_release(fec);
    releaseAll(all);
    rtp_fec_rx_destroy(rx);
}
