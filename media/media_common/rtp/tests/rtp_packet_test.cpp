/*
 * Follows RTP packets through their life: parsed from a datagram or built from fields, changed in
 * place, copied, shared by reference and released. The parse table fixes which datagrams are
 * accepted and what is stripped from them; the later tests rely on accepted packets. A context
 * counts the packets made in it, and the context tests bring that count back to 0 before they
 * destroy it. The death tests fix what happens when a packet is released once too often.
 */
#include "media/media_common/rtp/rtp_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "media/media_common/media_debug.h"

namespace {

// Puts a 12-byte header with fixed sequence number, timestamp and SSRC before rest; the parse
// table compares against these values, so both change together. What rest means depends on first:
// CSRCs, an extension, padding or plain payload.
std::vector<uint8_t> rtp(uint8_t first, uint8_t second, std::vector<uint8_t> rest = {}) {
    std::vector<uint8_t> d = {first, second, 0x12, 0x34, 0, 0, 0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    for (uint8_t b : rest) {
        d.push_back(b);
    }
    return d;
}

// The flags are compared whole. In the table 0x3 goes with accepted packets, 0xB adds the marker
// bit, 0x5 goes with malformed ones and 0x13 with data that is not plain RTP.
struct ParseCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool keep_padding;
    uint16_t flags;
    // Less than the datagram's size when something is stripped. The last padding byte counts
    // itself, so 16 - 3 = 13 unless padding is kept; a count of 5 exceeds the 4 bytes after the
    // header and is refused, leaving 16.
    int length;         // after parsing
    // Compared only for flags 0x3 and 0xB; the zeros in the other rows are not checked.
    int header_length;  // when valid
};

TEST(RtpPacketParse, Table) {
    const ParseCase cases[] = {
        {"plain", rtp(0x80, 0x60, {1, 2, 3}), false, 0x3, 15, 12},
        {"marker", rtp(0x80, 0xE0), false, 0xB, 12, 12},
        {"short", {0x80, 0x60, 0, 1}, false, 0x5, 4, 0},
        {"version 1", rtp(0x40, 0x60), false, 0x5, 12, 0},
        {"version 3", rtp(0xC1, 0x60), false, 0x5, 12, 0},
        {"below 64", {0x17, 0xFE, 0xFD, 0, 0, 0}, false, 0x13, 6, 0},
        {"FEC prefix", {0xC0, 1, 2, 3, 4, 0x80}, false, 0x13, 1, 0},
        {"FEC prefix too short", {0xC0, 1, 2, 3, 4}, false, 0x5, 5, 0},
        {"two CSRCs", rtp(0x82, 0x60, {0, 0, 0, 1, 0, 0, 0, 2}), false, 0x3, 20, 20},
        {"CSRCs past the end", rtp(0x8F, 0x60, {0, 0, 0, 1}), false, 0x5, 16, 0},
        {"padding", rtp(0xA0, 0x60, {9, 9, 0, 3}), false, 0x3, 13, 12},
        {"padding kept", rtp(0xA0, 0x60, {9, 9, 0, 3}), true, 0x3, 16, 12},
        {"padding too long", rtp(0xA0, 0x60, {9, 9, 0, 5}), false, 0x5, 16, 0},
        {"extension", rtp(0x90, 0x60, {0xBE, 0xDE, 0, 1, 0x10, 7, 0, 0, 42}), false, 0x3, 21, 20},
        {"extension header cut", rtp(0x90, 0x60, {0xBE, 0xDE}), false, 0x5, 14, 0},
        {"extension length past end", rtp(0x90, 0x60, {0xBE, 0xDE, 0, 2, 0x10, 7, 0, 0}), false,
         0x5, 20, 0},
        {"extension 300 words",
         [] {
             // 0x012C is 300 words or 1200 bytes, so the header is 12 + 4 + 1200 = 1216. The count
             // does not fit in one byte, so both must be read.
             std::vector<uint8_t> ext = {0xBE, 0xDE, 0x01, 0x2C};
             ext.resize(4 + 1200, 0);
             return rtp(0x90, 0x60, ext);
         }(),
         false, 0x3, 1216, 1216},
    };
    for (const ParseCase& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "test",
                                                    c.keep_padding);
        EXPECT_EQ(p->flags, c.flags) << c.name;
        EXPECT_EQ(p->length, c.length) << c.name;
        if (c.flags == 0x3 || c.flags == 0xB) {
            EXPECT_EQ(p->header_length, c.header_length) << c.name;
            EXPECT_EQ(p->sequence_number, 0x1234) << c.name;
            EXPECT_EQ(p->timestamp, 0x1000u) << c.name;
            EXPECT_EQ(p->ssrc, 0xAABBCCDDu) << c.name;
            EXPECT_EQ(p->payload_type, 0x60) << c.name;
        }
        // This field shows that the packet is live; the RTP marker bit is in flags. Refused
        // datagrams also give a live packet, which must be released.
        EXPECT_EQ(p->marker, RTP_PACKET_MARKER_LIVE) << c.name;
        rtp_packet_release(p);
    }
}

// The prefix stays in memory before data, so data[-5] is still 0xC0. Used and maximum are both 5,
// which leaves no room for a further prefix.
TEST(RtpPacketParse, FecPrefixIsStripped) {
    const uint8_t bytes[] = {0xC0, 1, 2, 3, 4, 0x80};
    rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes, sizeof(bytes), "test", false);
    EXPECT_EQ(p->length, 1);
    EXPECT_EQ(p->used_prefix_bytes, 5);
    EXPECT_EQ(p->max_prefix_bytes, 5);
    EXPECT_EQ(p->data[0], 0x80);
    EXPECT_EQ(p->data[-5], 0xC0);
    rtp_packet_release(p);
}

TEST(RtpPacket, CreateWritesTheHeader) {
    const uint8_t payload[] = {9, 8, 7};
    rtp_packet* p =
        rtp_packet_create(nullptr, 96, true, 0xBEEF, 0x01020304, 0x0A0B0C0D, payload, 3);
    const uint8_t expected[] = {0x80, 0xE0, 0xBE, 0xEF, 1, 2, 3, 4,
                                0x0A, 0x0B, 0x0C, 0x0D, 9, 8, 7};
    ASSERT_EQ(p->length, 15);
    EXPECT_EQ(memcmp(p->data, expected, sizeof(expected)), 0);
    // Both ways of making a packet leave 48 bytes to spare: 63 - 15 here, and 148 - 100 for the
    // empty one below.
    EXPECT_EQ(p->capacity, 3 + 60);
    EXPECT_EQ(p->max_prefix_bytes, 16);
    EXPECT_TRUE(p->flags & RTP_PACKET_MARKER);
    // The marker bit shares this byte and must survive: 0x80 | 0x7F = 0xFF.
    rtp_packet_set_payload_type(p, 0x7F);
    rtp_packet_set_sequence_number(p, 0x0102);
    EXPECT_EQ(p->data[1], 0xFF);
    EXPECT_EQ(p->data[2], 0x01);
    EXPECT_EQ(p->data[3], 0x02);
    rtp_packet_release(p);
    rtp_packet* empty = rtp_packet_create_empty(nullptr, 100);
    EXPECT_EQ(empty->length, 0);
    EXPECT_EQ(empty->capacity, 148);
    rtp_packet_release(empty);
}

TEST(RtpPacket, DuplicateCopiesBytesPrefixAndMetadata) {
    std::vector<uint8_t> bytes = rtp(0x80, 0x60, {1, 2, 3, 4});
    rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "test", false);
    p->data[-4] = 0x40;  // a TURN channel header written in front
    p->data[-3] = 0x01;
    // Bytes before data belong to the packet only as far as this count says, so it must be set
    // along with them.
    p->used_prefix_bytes = 4;
    p->tag = 0x5;
    p->bitrate = 900;
    p->pacing_stream_id = 44;
    p->source_handle = 0x1122334455667788ULL;
    p->capture_time = 77;
    p->x_timestamp = 0x500001000ULL;
    rtp_packet* copy = rtp_packet_duplicate(nullptr, p, "dup");
    EXPECT_NE(copy, p);
    EXPECT_EQ(copy->length, p->length);
    EXPECT_EQ(memcmp(copy->data - 4, p->data - 4, static_cast<size_t>(p->length) + 4), 0);
    EXPECT_EQ(copy->used_prefix_bytes, 4);
    EXPECT_EQ(copy->tag, 0x5);
    EXPECT_EQ(copy->bitrate, 900);
    EXPECT_EQ(copy->pacing_stream_id, 44);
    EXPECT_EQ(copy->source_handle, p->source_handle);
    EXPECT_EQ(copy->capture_time, 77u);
    EXPECT_EQ(copy->flags, p->flags);
    EXPECT_EQ(copy->ssrc, p->ssrc);
    // Not taken from the source, which holds 0x500001000; the copy has the header's timestamp
    // again.
    EXPECT_EQ(copy->x_timestamp, 0x1000u);
    rtp_packet_release(p);
    rtp_packet_release(copy);
}

TEST(RtpPacket, CsrcsAndExternalBytes) {
    std::vector<uint8_t> bytes = rtp(0x82, 0x60, {0, 0, 0, 1, 0xFF, 0, 0, 2, 5});
    rtp_packet p;
    rtp_packet_init_external(&p, bytes.data(), bytes.size());
    uint32_t csrcs[RTP_MAX_CSRCS];
    ASSERT_EQ(rtp_packet_get_csrcs(&p, csrcs), 2);
    EXPECT_EQ(csrcs[0], 1u);
    EXPECT_EQ(csrcs[1], 0xFF000002u);
    EXPECT_EQ(p.free_callback, nullptr);
    EXPECT_EQ(rtp_packet_release(&p), 0);  // never pooled
}

struct ExtensionCase {
    const char* name;
    std::vector<uint8_t> extension;  // profile, length and elements
    int id;
    int expected;  // bytes copied
};

// A length of 0 stands for no usable element. In the zero byte row 0x00 is walked as ID 0 with one
// data byte, so the walk moves on by 2 to 0x20, which is ID 2 with one byte, 5.
TEST(RtpPacket, OneByteHeaderExtensionTable) {
    const ExtensionCase cases[] = {
        {"first element", {0xBE, 0xDE, 0, 2, 0x13, 1, 2, 3, 4, 0, 0, 0}, 1, 4},
        {"second element", {0xBE, 0xDE, 0, 2, 0x10, 9, 0x21, 7, 8, 0, 0, 0}, 2, 2},
        {"zero byte walked as an element", {0xBE, 0xDE, 0, 2, 0, 0, 0x20, 5, 0, 0, 0, 0}, 2, 1},
        {"missing", {0xBE, 0xDE, 0, 1, 0x10, 9, 0, 0}, 3, 0},
        {"other profile", {0x10, 0x00, 0, 1, 0x10, 9, 0, 0}, 1, 0},
        {"element runs past the block", {0xBE, 0xDE, 0, 1, 0x0F, 1, 2, 3}, 0, 0},
        {"buffer too small", {0xBE, 0xDE, 0, 2, 0x1F, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
    };
    for (const ExtensionCase& c : cases) {
        std::vector<uint8_t> bytes = rtp(0x90, 0x60, c.extension);
        rtp_packet* p =
            rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "t", false);
        ASSERT_EQ(p->flags, 0x3) << c.name;
        uint8_t buffer[8] = {};
        EXPECT_EQ(rtp_packet_get_header_extension(p, c.id, buffer, sizeof(buffer)), c.expected)
            << c.name;
        rtp_packet_release(p);
    }
}

// Overwrites an element in place, so the new value must have exactly the stored length: 3 bytes
// for 4 are refused. True does not prove a write, since an unknown ID in a valid block also gives
// it; a packet without an extension gives false.
TEST(RtpPacket, SetHeaderExtension) {
    std::vector<uint8_t> bytes = rtp(0x90, 0x60, {0xBE, 0xDE, 0, 2, 0x13, 1, 2, 3, 4, 0, 0, 0});
    rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "t", false);
    const uint8_t value[4] = {0xA, 0xB, 0xC, 0xD};
    EXPECT_TRUE(rtp_packet_set_header_extension(p, 1, value, 4));
    uint8_t out[4];
    EXPECT_EQ(rtp_packet_get_header_extension(p, 1, out, 4), 4);
    EXPECT_EQ(memcmp(out, value, 4), 0);
    EXPECT_FALSE(rtp_packet_set_header_extension(p, 1, value, 3));
    std::vector<uint8_t> before(p->data, p->data + p->length);
    EXPECT_TRUE(rtp_packet_set_header_extension(p, 5, value, 4));  // no such ID: nothing written
    EXPECT_EQ(std::vector<uint8_t>(p->data, p->data + p->length), before);
    rtp_packet_release(p);
    std::vector<uint8_t> plain = rtp(0x80, 0x60);
    rtp_packet* q = rtp_packet_create_from_data(nullptr, plain.data(), plain.size(), "t", false);
    EXPECT_FALSE(rtp_packet_set_header_extension(q, 1, value, 4));
    rtp_packet_release(q);
}

TEST(RtpContext, CountsLivePacketsAndTheirPeak) {
    rtp_context* c = rtp_create_context(nullptr, "test context");
    std::vector<uint8_t> bytes = rtp(0x80, 0x60);
    rtp_packet* a = rtp_packet_create_from_data(c, bytes.data(), bytes.size(), "t", false);
    rtp_packet* b = rtp_packet_duplicate(c, a, "t");
    int64_t current = 0;
    int64_t highest = 0;
    rtp_context_get_stats(c, &current, &highest);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(highest, 2);
    // A reference is the same pointer, so a now needs two releases.
    EXPECT_EQ(rtp_packet_reference(a), a);
    rtp_packet_release(a);
    rtp_packet_release(a);
    rtp_packet_safe_release(&b);
    EXPECT_EQ(b, nullptr);
    rtp_context_get_stats(c, &current, nullptr);
    EXPECT_EQ(current, 0);
    rtp_context_get_stats(c, nullptr, &highest);
    // The peak outlives the packets. It is still 2 although a was referenced twice, so references
    // do not count as packets.
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(c->stream_counter, 30u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->tx_stream_map) % 8, 0u);
    rtp_context_periodic(c);
    EXPECT_EQ(rtp_get_default_context(), rtp_get_default_context());
    rtp_destroy_context(c);
}

// Two threads race to drop the last reference of each packet, so either may be the one that frees
// it. A lost update of the count would show in the final total.
TEST(RtpContext, PacketsMoveBetweenThreads) {
    rtp_context* c = rtp_create_context(nullptr, "threads");
    std::vector<uint8_t> bytes = rtp(0x80, 0x60, std::vector<uint8_t>(1000, 7));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([c, &bytes] {
            for (int i = 0; i < 500; ++i) {
                rtp_packet* p =
                    rtp_packet_create_from_data(c, bytes.data(), bytes.size(), "t", false);
                // Taken before the other thread starts, so that releasing p cannot end the packet
                // while extra is still in use.
                rtp_packet* extra = rtp_packet_reference(p);
                std::thread other([extra] { rtp_packet_release(extra); });
                rtp_packet_release(p);
                other.join();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Starts at -1 so that a call that writes nothing cannot pass for a count of 0.
    int64_t current = -1;
    rtp_context_get_stats(c, &current, nullptr);
    EXPECT_EQ(current, 0);
    rtp_destroy_context(c);
}

// The first release replaces the live marker, and the second stops on it. The threadsafe style
// runs the statement in a newly started process, so threads of earlier tests do not matter.
TEST(RtpPacketDeathTest, DoubleReleaseFailsOnTheMarker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::vector<uint8_t> bytes = rtp(0x80, 0x60);
            rtp_packet* p =
                rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "t", false);
            rtp_packet_release(p);
            rtp_packet_release(p);
        },
        "bad RTP marker deadb00b");
}

// An external packet is not pooled and its marker stays live after release, so here the reference
// count, already 0, stops the second call.
TEST(RtpPacketDeathTest, ExternalReleasedTwiceFailsOnTheCount) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::vector<uint8_t> bytes = rtp(0x80, 0x60);
            rtp_packet p;
            rtp_packet_init_external(&p, bytes.data(), bytes.size());
            rtp_packet_release(&p);
            rtp_packet_release(&p);
        },
        "bad RTP packet reference count 0");
}

}  // namespace
