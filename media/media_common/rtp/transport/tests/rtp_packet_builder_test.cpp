/*
 * Checks that the packet builder turns its settings and payload writes into the right RTP bytes,
 * sizes and sequence numbers. A payload takes three calls in order: rtp_packet_data gives a
 * buffer, rtp_packet_bytes_written commits the length, and rtp_packet_end finishes the packet and
 * either passes it to the output callback or, while deferring, holds it. The fixture joins a
 * context, a builder and a sink that keeps a reference to every packet put out, so the tests can
 * inspect packets after the call has returned. Limits, extended timestamps and stream IDs are read
 * back through the builder's getters.
 */
#include "media/media_common/rtp/transport/rtp_packet_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"

namespace {

struct Sink {
    std::vector<rtp_packet*> packets;
    ~Sink() {
        for (rtp_packet* p : packets) {
            rtp_packet_release(p);
        }
    }
    static void out(void* user, rtp_packet* p) {
        // The packet is looked at long after this callback returns, so the sink takes its own
        // reference.
        static_cast<Sink*>(user)->packets.push_back(rtp_packet_reference(p));
    }
};

// Members are initialised in declaration order, so the context exists before the builder that
// needs it. The builder keeps the address of sink, so an object of this type must not be copied or
// moved.
struct Builder {
    rtp_context* context = rtp_create_context(nullptr, "builder test");
    rtp_packet_builder* pb = rtp_packet_builder_create(context);
    Sink sink;
    Builder() { rtp_packet_builder_set_output(pb, &sink, Sink::out); }
    ~Builder() {
        rtp_packet_builder_destroy(pb);
        // Packets are released here and not left to ~Sink, which runs after this body and so after
        // the context is gone. Clearing the vector then keeps ~Sink from releasing them a second
        // time.
        for (rtp_packet* p : sink.packets) {
            rtp_packet_release(p);
        }
        sink.packets.clear();
        rtp_destroy_context(context);
    }
    void write(int bytes, bool marker = false, uint8_t fill = 0xAB) {
        uint8_t* d = rtp_packet_data(pb, bytes);
        memset(d, fill, static_cast<size_t>(bytes));
        rtp_packet_bytes_written(pb, bytes);
        rtp_packet_end(pb, marker, true, nullptr, 0);
    }
};

}  // namespace

TEST(RtpPacketBuilder, WritesHeaderCsrcsAndExtension) {
    Builder b;
    rtp_packet_builder_set_ssrc(b.pb, 0x11223344);
    rtp_packet_builder_set_sequence_number(b.pb, 0xFFFF);
    rtp_packet_builder_set_payload_type(b.pb, 96);
    rtp_packet_builder_set_timestamp(b.pb, 0xA0B0C0D0, 1);
    const uint32_t csrcs[2] = {0x01020304, 0x05060708};
    rtp_packet_builder_set_csrcs(b.pb, 2, csrcs);
    const uint8_t ext[3] = {1, 2, 3};
    rtp_packet_builder_set_header_extension(b.pb, 3, ext, 3);
    rtp_packet_builder_set_video(b.pb, true);
    b.write(100, true);
    b.write(50);
    ASSERT_EQ(b.sink.packets.size(), 2u);
    rtp_packet* p = b.sink.packets[0];
    // 0x92 is version 2, the extension bit and a CSRC count of 2; the next byte is the marker bit
    // over payload type 96. After the 12 fixed bytes come 8 of CSRCs, then 0xBEDE with a length of
    // one 32-bit word. 0x32 is ID 3 with length 3 stored as 2. That makes 12 + 8 + 4 + 4 = 28
    // header bytes.
    const uint8_t expect[] = {0x92, 0x80 | 96, 0xFF, 0xFF, 0xA0, 0xB0, 0xC0, 0xD0, 0x11, 0x22,
                              0x33, 0x44,      1,    2,    3,    4,    5,    6,    7,    8,
                              0xBE, 0xDE,      0,    1,    0x32, 1,    2,    3};
    ASSERT_EQ(memcmp(p->data, expect, sizeof(expect)), 0);
    EXPECT_EQ(p->length, 28 + 100);
    EXPECT_EQ(p->header_length, 28);
    EXPECT_TRUE(p->flags & RTP_PACKET_MARKER);
    EXPECT_TRUE(p->flags & RTP_PACKET_IS_VIDEO);
    EXPECT_EQ(p->pacing_stream_id, rtp_packet_builder_get_pacing_stream_id(b.pb));
    EXPECT_EQ(p->bitrate, 2000);
    EXPECT_EQ(b.sink.packets[1]->sequence_number, 0);  // 16-bit wrap
    EXPECT_FALSE(b.sink.packets[1]->flags & RTP_PACKET_MARKER);
    uint8_t got[3] = {};
    EXPECT_EQ(rtp_packet_get_header_extension(p, 3, got, 3), 3);
}

// Asking for a buffer is no commitment: without rtp_packet_bytes_written the end call drops the
// packet and leaves the sequence number unused, so the receiver sees no gap.
TEST(RtpPacketBuilder, EndWithNothingWrittenSendsNothing) {
    Builder b;
    uint16_t seq = rtp_packet_builder_get_sequence_number(b.pb, 0);
    rtp_packet_data(b.pb, 10);
    rtp_packet_end(b.pb, true, true, nullptr, 0);
    EXPECT_TRUE(b.sink.packets.empty());
    EXPECT_EQ(rtp_packet_builder_get_sequence_number(b.pb, 0), seq);
}

TEST(RtpPacketBuilder, ExtensionElementsReplaceRemoveAndCloseUp) {
    Builder b;
    const uint8_t a[2] = {0xA1, 0xA2}, c[1] = {0xC1}, d[4] = {0xD1, 0xD2, 0xD3, 0xD4};
    const uint8_t a2[2] = {0xAA, 0xAB};
    uint8_t out[128];
    // The steps build on each other, and expect is the whole serialised block after that step. An
    // element is one byte of ID and length - 1, then its data, and the block is padded with zeros
    // to a multiple of 4. Adding ID 3 with 4 bytes gives 0x33 and 3 + 2 + 5 = 10 bytes, padded to
    // 12.
    struct Step {
        int id;
        const uint8_t* data;
        int length;
        std::vector<uint8_t> expect;
    } steps[] = {
        {1, a, 2, {0x11, 0xA1, 0xA2, 0}},
        {2, c, 1, {0x11, 0xA1, 0xA2, 0x20, 0xC1, 0, 0, 0}},
        {1, a2, 2, {0x11, 0xAA, 0xAB, 0x20, 0xC1, 0, 0, 0}},  // replaced in place
        {3, d, 4, {0x11, 0xAA, 0xAB, 0x20, 0xC1, 0x33, 0xD1, 0xD2, 0xD3, 0xD4, 0, 0}},
        {1, nullptr, 0, {0x20, 0xC1, 0x33, 0xD1, 0xD2, 0xD3, 0xD4, 0}},  // removed: others close up
        {9, nullptr, 0, {0x20, 0xC1, 0x33, 0xD1, 0xD2, 0xD3, 0xD4, 0}},  // absent: nothing
    };
    for (const Step& s : steps) {
        rtp_packet_builder_set_header_extension(b.pb, s.id, s.data, s.length);
        int n = rtp_packet_builder_get_serialised_extension(b.pb, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), s.expect) << s.id;
    }
    // Four elements fill the table; a fifth ID is fatal.
    rtp_packet_builder_set_header_extension(b.pb, 4, a, 2);
    // IDs 2 and 3 are left from the steps above, so 4 and 5 bring the table to its four entries.
    rtp_packet_builder_set_header_extension(b.pb, 5, a, 2);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test runs in a child process, so the table here is unchanged afterwards. The pattern
    // has to match what the child prints to stderr.
    EXPECT_DEATH(rtp_packet_builder_set_header_extension(b.pb, 6, a, 2),
                 "index!=MAX_RTP_RFC5285_HEADER_EXTENSIONS");
    // The table is still full at this point, so the expected text also shows that the ID is
    // checked before a free entry is looked for.
    EXPECT_DEATH(rtp_packet_builder_set_header_extension(b.pb, 15, a, 2), "ID<=14");
    // The four length bits hold length - 1, so 16 bytes is the most an element can carry. ID 2 is
    // already present, which rules out the full table as the cause.
    EXPECT_DEATH(rtp_packet_builder_set_header_extension(b.pb, 2, out, 17), "data_length<=16");
}

// Each stream index has its own sequence counter and sends on the base SSRC plus the index: index
// 2 on base 1000 gives 1002. Switching back to 0 continues that stream where it stood.
TEST(RtpPacketBuilder, StreamIndexSelectsSsrcSequenceAndFlag) {
    Builder b;
    rtp_packet_builder_set_ssrc(b.pb, 1000);
    uint16_t s0 = rtp_packet_builder_get_sequence_number(b.pb, 0);
    uint16_t s2 = rtp_packet_builder_get_sequence_number(b.pb, 2);
    rtp_packet_builder_set_stream_index(b.pb, 2);
    b.write(10);
    rtp_packet_builder_set_stream_index(b.pb, 0);
    b.write(10);
    ASSERT_EQ(b.sink.packets.size(), 2u);
    EXPECT_EQ(b.sink.packets[0]->ssrc, 1002u);
    EXPECT_EQ(b.sink.packets[0]->sequence_number, s2);
    EXPECT_TRUE(b.sink.packets[0]->flags & RTP_PACKET_STREAM_INDEX);
    EXPECT_EQ(b.sink.packets[1]->ssrc, 1000u);
    EXPECT_EQ(b.sink.packets[1]->sequence_number, s0);
    EXPECT_FALSE(b.sink.packets[1]->flags & RTP_PACKET_STREAM_INDEX);
    // The cast makes the expected value wrap to 0 when s2 is 65535, as the 16-bit counter does.
    EXPECT_EQ(rtp_packet_builder_get_sequence_number(b.pb, 2), static_cast<uint16_t>(s2 + 1));
}

TEST(RtpPacketBuilder, SizeHintBeyondMaximumGrowsThePacket) {
    Builder b;
    rtp_packet_builder_add_prefix_reserve(b.pb, 5);
    rtp_packet_builder_add_tag_reserve(b.pb, 10);
    uint8_t* d = rtp_packet_data(b.pb, 2000);
    memset(d, 1, 2000);
    rtp_packet_bytes_written(b.pb, 2000);
    rtp_packet_end(b.pb, false, true, nullptr, 0);
    ASSERT_EQ(b.sink.packets.size(), 1u);
    // 12 header bytes plus 2000 of payload. The reserved tag is not part of length, yet the
    // capacity must have room for its 10 bytes behind the payload.
    EXPECT_EQ(b.sink.packets[0]->length, 2012);
    EXPECT_GE(b.sink.packets[0]->capacity, 2012 + 10);
}

TEST(RtpPacketBuilder, PayloadLimitsCountEveryReserve) {
    Builder b;
    EXPECT_EQ(rtp_packet_builder_max_payload(b.pb), 512 - 12);
    const uint32_t csrcs[3] = {1, 2, 3};
    rtp_packet_builder_set_csrcs(b.pb, 3, csrcs);
    const uint8_t e[4] = {};
    rtp_packet_builder_set_header_extension(b.pb, 1, e, 4);  // 8 serialised bytes
    rtp_packet_builder_add_prefix_reserve(b.pb, 4);
    rtp_packet_builder_add_tag_reserve(b.pb, 10);
    rtp_packet_builder_set_trailer_bytes(b.pb, 2);
    // The 4-byte element serialises to 5 bytes, padded to 8. The 16 are three CSRCs (12) and the
    // 4-byte extension header, so 460 bytes remain.
    EXPECT_EQ(rtp_packet_builder_max_payload(b.pb), 512 - 10 - 4 - 2 - 12 - (8 + 16));
    EXPECT_EQ(rtp_packet_builder_header_overhead(b.pb), 12 + 8 + 16 + 4 + 10);
    rtp_packet_data(b.pb, 0);
    int left = rtp_packet_bytes_left(b.pb);
    // With a packet open, the space left is 512 less a 36-byte header, the tag and the trailer:
    // 464. The prefix reserve is not taken off here, hence the difference of 4 from the 460 above.
    EXPECT_EQ(left, 512 - (12 + 12 + 12) - 10 - 2);
}

TEST(RtpPacketBuilder, TrailerIsAppendedAndCounted) {
    Builder b;
    const uint8_t trailer[4] = {9, 8, 7, 6};
    uint8_t* d = rtp_packet_data(b.pb, 10);
    memset(d, 0, 10);
    rtp_packet_bytes_written(b.pb, 10);
    rtp_packet_end(b.pb, false, true, trailer, 4);
    ASSERT_EQ(b.sink.packets.size(), 1u);
    EXPECT_EQ(b.sink.packets[0]->length, 26);
    EXPECT_EQ(b.sink.packets[0]->trailer_bytes, 4);
    // The trailer follows the 12 header and 10 payload bytes, so it starts at offset 22.
    EXPECT_EQ(memcmp(b.sink.packets[0]->data + 22, trailer, 4), 0);
}

TEST(RtpPacketBuilder, DeferredPacketsGrowPatchAndFlush) {
    Builder b;
    const uint8_t key[2] = {0x12, 0x34};
    rtp_packet_builder_patch_deferred(b.pb, key, 2, 1, 0x99);  // not deferring: nothing
    rtp_packet_builder_defer(b.pb);
    // The counts are running totals. They sit on both sides of each limit to show that the
    // capacity starts at 16 and doubles just when one more packet no longer fits: 16 packets still
    // need 16, 17 need 32.
    const struct {
        int count;
        int capacity;
    } steps[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {64, 64}};
    int count = 0;
    for (const auto& step : steps) {
        while (count < step.count) {
            uint8_t* d = rtp_packet_data(b.pb, 8);
            const uint8_t body[8] = {0, 0x12, 0x34, 0x56, 0, 0, 0, 0};
            memcpy(d, body, 8);
            rtp_packet_bytes_written(b.pb, 8);
            rtp_packet_end(b.pb, false, true, nullptr, 0);
            ++count;
        }
        EXPECT_EQ(rtp_packet_builder_deferred_capacity(b.pb), step.capacity) << count;
    }
    EXPECT_TRUE(b.sink.packets.empty());
    rtp_packet_builder_patch_deferred(b.pb, key, 2, 1, 0x99);
    // The key 12 34 lies at payload byte 1, so offset 1 from the match is payload byte 2, behind a
    // 12-byte header.
    EXPECT_EQ(rtp_packet_builder_deferred_packet(b.pb, 0)->data[12 + 2], 0x99);
    rtp_packet_builder_send_deferred(b.pb);
    EXPECT_EQ(b.sink.packets.size(), 64u);
    EXPECT_EQ(rtp_packet_builder_deferred_count(b.pb), 0);
}

// The first timestamp is taken as a signed 32-bit value, and later ones add the signed 32-bit
// difference to the previous one. From 0x90000100 to 0x10 the difference is +0x6FFFFF10, which
// gives 0x10; from there 0xFFFFFFF0 is a step of -0x20 and gives -0x10, not a jump of nearly 2^32.
TEST(RtpPacketBuilder, TimestampsExtendBySignedSteps) {
    Builder b;
    const struct {
        uint32_t ts;
        int64_t extended;
    } steps[] = {{0x90000000u, -0x70000000LL},
                 {0x90000100u, -0x6FFFFF00LL},
                 {0x10u, -0x6FFFFF00LL + 0x6FFFFF10LL},
                 {0xFFFFFFF0u, -0x10LL}};
    for (const auto& s : steps) {
        rtp_packet_builder_set_timestamp(b.pb, s.ts, 0);
        EXPECT_EQ(rtp_packet_builder_get_extended_timestamp(b.pb), s.extended) << s.ts;
    }
    // The fixed rate holds against the later call: 96000 bit/s reads back as 96 kbit/s, not 500.
    rtp_packet_builder_set_fixed_bitrate(b.pb, 96000);
    rtp_packet_builder_set_bitrate(b.pb, 500000);
    EXPECT_EQ(rtp_packet_builder_get_bitrate_kbps(b.pb), 96u);
}

TEST(RtpPacketBuilder, BuildersOfOneContextClaimDistinctPacingStreams) {
    rtp_context* context = rtp_create_context(nullptr, "streams");
    std::vector<rtp_packet_builder*> builders;
    for (int i = 0; i < 40; ++i) {
        builders.push_back(rtp_packet_builder_create(context));
    }
    std::vector<uint32_t> ids;
    for (auto* pb : builders) {
        ids.push_back(rtp_packet_builder_get_pacing_stream_id(pb));
    }
    std::sort(ids.begin(), ids.end());
    // unique only drops equal neighbours, so the IDs are sorted first; it returns the end just
    // when no ID occurs twice.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    uint32_t first = ids[0];
    for (auto* pb : builders) {
        rtp_packet_builder_destroy(pb);
    }
    // Destroying a builder must give its stream back. OR-ing the words of the map shows in one
    // value whether a claim is left, so this has to run before the context is destroyed.
    uint64_t bits = 0;
    for (uint64_t w : context->tx_stream_map) {
        bits |= w;
    }
    EXPECT_EQ(bits, 0u);
    EXPECT_GE(first, 30u);
    rtp_destroy_context(context);
}
