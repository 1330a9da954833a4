/*
 * Checks the RTCP writers and readers against exact bytes, without a session, clock or network. A
 * writer takes a buffer and its capacity and returns the bytes written, or 0 when the packet does
 * not fit; the tests pin both size and layout. The readers then run over written or hand-made
 * input: rtcp_next_packet steps through a datagram and the body readers work on the view it fills.
 * Broken input must end in a refusal or a short count, while a caller's mistake must end the
 * process.
 */
#include "protocols/rtcp/rtcp_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes take(const uint8_t* p, int n) {
    return Bytes(p, p + n);
}

// With no items given, the writer supplies a CNAME of its own. Header and SSRC take 8 bytes, type
// and length 2, the text 8; two zeros end the list and fill the word, giving 20. The length field
// holds words minus one: 20 / 4 - 1 = 4.
TEST(RtcpCodec, SdesWithEmptyListCarriesTheDefaultCname) {
    uint8_t buf[64];
    ASSERT_EQ(rtcp_write_sdes(buf, sizeof buf, 0x11223344, nullptr, 0), 20);
    const Bytes want = {0x81, 0xCA, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 1,    8,
                        'V',  'e',  'n',  'n',  'a',  'r',  'i',  's',  0x00, 0x00};
    EXPECT_EQ(take(buf, 20), want);
}

TEST(RtcpCodec, SdesChunkEndingOnAWordGetsFourZeroBytes) {
    // 8 header bytes + 2 + 2 = 12: ends on a word, so a whole word of zeros follows.
    const rtcp_sdes_item items[] = {{1, "ab", 2}};
    uint8_t buf[64];
    ASSERT_EQ(rtcp_write_sdes(buf, sizeof buf, 1, items, 1), 16);
    EXPECT_EQ(take(buf + 8, 8), (Bytes{1, 2, 'a', 'b', 0, 0, 0, 0}));
    EXPECT_EQ(buf[3], 3);
    // The default CNAME is added after other items only when none has type 1.
    const rtcp_sdes_item tool[] = {{6, "t", 1}};
    // 8 + 3 for this item + 10 for the added CNAME = 21, so three zeros bring it to 24. The last
    // byte compared is the type of the CNAME, which follows with no padding between items.
    ASSERT_EQ(rtcp_write_sdes(buf, sizeof buf, 1, tool, 1), 24);
    EXPECT_EQ(take(buf + 8, 4), (Bytes{6, 1, 't', 1}));
}

TEST(RtcpCodec, SdesThatDoesNotFitWritesNothing) {
    const rtcp_sdes_item items[] = {{1, "abcd", 4}};
    uint8_t buf[16];
    // Needs 8 + 2 + 4 + 2 = 16.
    EXPECT_EQ(rtcp_write_sdes(buf, 15, 1, items, 1), 0);
    EXPECT_EQ(rtcp_write_sdes(buf, 16, 1, items, 1), 16);
    EXPECT_EQ(rtcp_write_sdes(buf, 7, 1, nullptr, 0), 0);
}

// A null sender info selects a receiver report, type 201 (0xC9).
TEST(RtcpCodec, EmptyReceiverReportIsEightBytes) {
    uint8_t buf[8];
    ASSERT_EQ(rtcp_write_report(buf, 8, 0xCAFEBABE, nullptr, nullptr, 0, nullptr, 0), 8);
    EXPECT_EQ(take(buf, 8), (Bytes{0x80, 0xC9, 0x00, 0x01, 0xCA, 0xFE, 0xBA, 0xBE}));
    EXPECT_EQ(rtcp_write_report(buf, 7, 1, nullptr, nullptr, 0, nullptr, 0), 0);
}

TEST(RtcpCodec, SenderReportWithBlockAndExtensionIsByteExact) {
    const rtcp_sender_info info = {0, 0xE1000000, 0x80000000, 90000, 10, 1000};
    // The loss count has 24 bits on the wire, so 0x12345678 goes out as 0x345678 behind the
    // fraction 25. The last member, the round trip, is a local result and is not sent.
    const rtcp_report_block block = {0x01020304, 25, 0x12345678, 70000, 33, 0xAABBCCDD, 65536, 0};
    const uint8_t ext[4] = {9, 8, 7, 6};
    uint8_t buf[64];
    // 8 header bytes + 20 of sender info + 24 of block + 4 of extension = 56, so the capacity is
    // exact and the length field is 13 (0x0D). The extension counts in the length but not in the
    // block count.
    ASSERT_EQ(rtcp_write_report(buf, 56, 0x55667788, &info, &block, 1, ext, 4), 56);
    const Bytes want = {0x81, 0xC8, 0x00, 0x0D, 0x55, 0x66, 0x77, 0x88, 0xE1, 0x00, 0x00, 0x00,
                        0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5F, 0x90, 0x00, 0x00, 0x00, 0x0A,
                        0x00, 0x00, 0x03, 0xE8, 0x01, 0x02, 0x03, 0x04, 25,   0x34, 0x56, 0x78,
                        0x00, 0x01, 0x11, 0x70, 0x00, 0x00, 0x00, 0x21, 0xAA, 0xBB, 0xCC, 0xDD,
                        0x00, 0x01, 0x00, 0x00, 9,    8,    7,    6};
    EXPECT_EQ(take(buf, 56), want);
    EXPECT_EQ(rtcp_write_report(buf, 55, 0x55667788, &info, &block, 1, ext, 4), 0);
}

// A FIR names its targets in entries, so the media SSRC in the common part is 0. An entry is the
// SSRC, a sequence number (1 here) and three zeros: 12 + 8 = 20.
TEST(RtcpCodec, FirForOneSsrcIsTwentyBytes) {
    uint8_t buf[32];
    const uint32_t ssrc = 0xA1B2C3D4;
    ASSERT_EQ(rtcp_write_fir(buf, sizeof buf, 0x01020304, &ssrc, 1), 20);
    EXPECT_EQ(take(buf, 20), (Bytes{0x84, 0xCE, 0x00, 0x04, 1,    2,    3,    4,    0,    0,
                                    0,    0,    0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x00, 0x00, 0x00}));
}

TEST(RtcpCodec, PliAndItsExtension) {
    uint8_t buf[24];
    ASSERT_EQ(rtcp_write_pli(buf, sizeof buf, 7, 9), 12);
    EXPECT_EQ(take(buf, 12), (Bytes{0x81, 0xCE, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9}));
    const rtcp_pli_extension ext = {0xBEEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The extension is appended to a finished packet, so the call also needs the packet's start:
    // it has to raise the length field from 2 to 5. Otherwise a reader would take the 12 new bytes
    // for the next packet.
    ASSERT_EQ(rtcp_write_pli_extension(buf, buf + 12, 12, &ext), 12);
    EXPECT_EQ(buf[3], 5);
    EXPECT_EQ(take(buf + 12, 12), (Bytes{0xBE, 0xEF, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    rtcp_pli_extension back{};
    rtcp_read_pli_extension(buf + 12, &back);
    EXPECT_EQ(back.value, 0xBEEF);
    EXPECT_EQ(std::memcmp(back.bytes, ext.bytes, 8), 0);
}

TEST(RtcpCodec, ApplicationFeedbackIsPaddedToAWord) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint8_t buf[32];
    // Nonzero filling proves that the padding is really written: 12 + 5 = 17 is rounded up to 20.
    // Capacity 19 is refused although the data itself would fit.
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(rtcp_write_application_feedback(buf, sizeof buf, 1, 2, data, 5), 20);
    EXPECT_EQ(take(buf, 20),
              (Bytes{0x8F, 0xCE, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(rtcp_write_application_feedback(buf, 19, 1, 2, data, 5), 0);
}

TEST(RtcpCodec, ByeAppNackAndTransportFeedbackLayouts) {
    uint8_t buf[64];
    const uint32_t ssrcs[2] = {0x0A0B0C0D, 0x01020304};
    ASSERT_EQ(rtcp_write_bye(buf, sizeof buf, ssrcs, 2), 12);
    EXPECT_EQ(take(buf, 12), (Bytes{0x82, 0xCB, 0, 2, 0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4}));

    const uint8_t data[4] = {'d', 'a', 't', 'a'};
    ASSERT_EQ(rtcp_write_app(buf, sizeof buf, 5, 0x41424344, 3, data, 4), 16);
    EXPECT_EQ(take(buf, 16),
              (Bytes{0x83, 0xCC, 0, 3, 0, 0, 0, 5, 'A', 'B', 'C', 'D', 'd', 'a', 't', 'a'}));

    // An entry is a lost sequence number and a mask of the 16 after it. 0x8001 has bits 0 and 15
    // set, so the first entry names 100, 101 and 116.
    const rtcp_nack_entry nacks[2] = {{100, 0x8001}, {200, 0}};
    ASSERT_EQ(rtcp_write_nack(buf, sizeof buf, 1, 2, nacks, 2), 20);
    EXPECT_EQ(take(buf, 20),
              (Bytes{0x81, 0xCD, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 100, 0x80, 0x01, 0, 200, 0, 0}));

    ASSERT_EQ(rtcp_write_transport_feedback(buf, sizeof buf, 1, 2, 15, data, 4), 16);
    EXPECT_EQ(take(buf, 4), (Bytes{0x8F, 0xCD, 0, 3}));
    EXPECT_EQ(rtcp_write_transport_feedback(buf, 15, 1, 2, 15, data, 4), 0);
}

TEST(RtcpCodec, TmmbrWordPacksExponentMantissaAndOverhead) {
    // Mantissa and overhead both have the top bit of their fields set, 17 and 9 bits wide, so a
    // wrong shift or mask would show.
    const rtcp_tmmbr_entry e = {0x11223344, 10, 0x1ABCD, 0x155};
    uint8_t buf[20];
    ASSERT_EQ(rtcp_write_tmmbr(buf, sizeof buf, 0x99, &e, 1), 20);
    const uint32_t word = (10u << 26) | (0x1ABCDu << 9) | 0x155u;
    EXPECT_EQ(take(buf, 12), (Bytes{0x83, 0xCD, 0, 4, 0, 0, 0, 0x99, 0, 0, 0, 0}));
    EXPECT_EQ(rtcp_get32(buf + 12), 0x11223344u);
    EXPECT_EQ(rtcp_get32(buf + 16), word);
    rtcp_tmmbr_entry back[RTCP_MAX_TMMBR_ENTRIES];
    ASSERT_EQ(rtcp_read_tmmbr(buf + 12, 8, back), 1);
    EXPECT_EQ(back[0].ssrc, e.ssrc);
    EXPECT_EQ(back[0].exponent, e.exponent);
    EXPECT_EQ(back[0].mantissa, e.mantissa);
    EXPECT_EQ(back[0].overhead, e.overhead);
}

TEST(RtcpCodec, TmmbrWithTwentyEntriesDeliversSixteen) {
    // Twenty whole entries and 5 stray bytes that make no entry. The reader stops at 16 to stay
    // inside the caller's array; numbering the SSRCs from 1 shows that the first 16 are kept.
    uint8_t fci[20 * 8 + 5] = {};
    for (int i = 0; i < 20; ++i) rtcp_put32(fci + 8 * i, uint32_t(i + 1));
    rtcp_tmmbr_entry back[RTCP_MAX_TMMBR_ENTRIES];
    ASSERT_EQ(rtcp_read_tmmbr(fci, sizeof fci, back), 16);
    EXPECT_EQ(back[15].ssrc, 16u);
    EXPECT_EQ(rtcp_read_tmmbr(fci, 7, back), 0);
}

TEST(RtcpCodec, RembEncodingDropsTheLowBitsAndReadsBack) {
    struct Case {
        uint64_t bitrate;
        int exponent;
        uint32_t mantissa;
        uint64_t readBack;
    };
    // The bitrate is an 18-bit mantissa << exponent. 2000000000 >> 12 is 488281, above the limit
    // 262143, so the exponent is 13, and 244140 << 13 gives 1999994880. The exponent is 5 even
    // where a smaller one would do: 1000000 would fit with 2, and 31 >> 5 leaves 0.
    const Case cases[] = {
        {1000000, 5, 31250, 1000000},
        {2000000000, 13, 244140, 1999994880},
        {31, 5, 0, 0},
        {0x3FFFFull << 5, 5, 0x3FFFF, 0x3FFFFull << 5},
    };
    for (const Case& c : cases) {
        uint8_t fci[16];
        const uint32_t ssrcs[2] = {7, 8};
        ASSERT_EQ(rtcp_remb_fci(fci, sizeof fci, c.bitrate, ssrcs, 2), 16);
        EXPECT_EQ(rtcp_get32(fci), RTCP_NAME_REMB);
        EXPECT_EQ(fci[4], 2);
        EXPECT_EQ(fci[5] >> 2, c.exponent) << c.bitrate;
        EXPECT_EQ(rtcp_get32(fci + 4) & 0x3FFFF, c.mantissa) << c.bitrate;
        uint64_t bitrate = 0;
        int n = 0;
        ASSERT_TRUE(rtcp_read_remb(fci, 16, &bitrate, &n));
        EXPECT_EQ(bitrate, c.readBack);
        EXPECT_EQ(n, 2);
        // A list longer than the FCI only counts the SSRCs that fit.
        ASSERT_TRUE(rtcp_read_remb(fci, 12, &bitrate, &n));
        EXPECT_EQ(n, 1);
    }
}

TEST(RtcpCodec, VideoSourceRequestRoundTrip) {
    rtcp_vsr req{};
    req.msi = 0x1234;
    req.requestId = 77;
    req.keyFrame = 1;
    req.count = 2;
    req.entries[0] = {122, 0, 0, 0, 1280, 720, 100000, 0x7, 1, 2, 921600};
    req.entries[1] = {121, 0, 0, 0, 640, 360, 50000, 0x3, 0, 1, 230400};
    // 12 bytes of feedback header, 20 of fixed request and 68 for each entry make 168, so the
    // length field is 41 (0x29) and the first entry starts at 32.
    uint8_t buf[12 + 20 + 68 * 2];
    ASSERT_EQ(rtcp_write_lync_vsr(buf, sizeof buf, 0x55, &req), int(sizeof buf));
    EXPECT_EQ(rtcp_write_lync_vsr(buf, sizeof buf - 1, 0x55, &req), 0);
    EXPECT_EQ(take(buf, 4), (Bytes{0x8F, 0xCE, 0x00, 0x29}));
    EXPECT_EQ(rtcp_get32(buf + 8), 0x1234u);
    const uint8_t* e0 = buf + 32;
    EXPECT_EQ(take(e0, 4), (Bytes{122, 1, 2, 1}));
    EXPECT_EQ(rtcp_get32(e0 + 16), 10000u);
    EXPECT_EQ(rtcp_get16(e0 + 20), 1);
    EXPECT_EQ(rtcp_get16(e0 + 62), 1);
    rtcp_vsr back{};
    ASSERT_TRUE(rtcp_read_lync_vsr(buf + 12, int(sizeof buf) - 12, &back));
    EXPECT_EQ(back.msi, req.msi);
    EXPECT_EQ(back.requestId, 77);
    EXPECT_EQ(back.keyFrame, 1);
    ASSERT_EQ(back.count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back.entries[i].payloadType, req.entries[i].payloadType);
        EXPECT_EQ(back.entries[i].ucConfigMode, 1);
        EXPECT_EQ(back.entries[i].maxWidth, req.entries[i].maxWidth);
        EXPECT_EQ(back.entries[i].maxHeight, req.entries[i].maxHeight);
        EXPECT_EQ(back.entries[i].minBitrate, req.entries[i].minBitrate);
        EXPECT_EQ(back.entries[i].frameRateMask, req.entries[i].frameRateMask);
        EXPECT_EQ(back.entries[i].mustCount, req.entries[i].mustCount);
        EXPECT_EQ(back.entries[i].mayCount, req.entries[i].mayCount);
        EXPECT_EQ(back.entries[i].maxPixels, req.entries[i].maxPixels);
    }
    // Wrong entry length or an FCI length that disagrees with the count.
    buf[12 + 15] = 67;
    EXPECT_FALSE(rtcp_read_lync_vsr(buf + 12, int(sizeof buf) - 12, &back));
    // Restore the entry length first, so that the next refusal can come only from the FCI length,
    // which is 4 bytes short.
    buf[12 + 15] = 68;
    EXPECT_FALSE(rtcp_read_lync_vsr(buf + 12, int(sizeof buf) - 16, &back));
}

TEST(RtcpCodec, DominantSpeakerHistoryKeepsNineIdentifiers) {
    // The first field says 3 and there is room for twelve identifiers, yet the reader keeps nine,
    // 100 to 108: the count comes neither from that field nor from the length alone.
    uint8_t fci[8 + 4 * 12] = {};
    rtcp_put16(fci, 3);
    rtcp_put32(fci + 4, 0xABCD);
    for (int i = 0; i < 12; ++i) rtcp_put32(fci + 8 + 4 * i, uint32_t(100 + i));
    rtcp_dsh dsh{};
    ASSERT_TRUE(rtcp_read_lync_dsh(fci, sizeof fci, &dsh));
    EXPECT_EQ(dsh.firstWord, 0xABCDu);
    EXPECT_EQ(dsh.count, 9);
    EXPECT_EQ(dsh.speakers[8], 108u);
    EXPECT_FALSE(rtcp_read_lync_dsh(fci, 7, &dsh));
}

TEST(RtcpCodec, CompoundRoundTrip) {
    uint8_t buf[256];
    int pos = 0;
    const rtcp_sender_info info = {0, 1, 2, 3, 4, 5};
    rtcp_report_block blocks[2] = {{10, 1, 2, 3, 4, 5, 6, 0}, {20, 255, 0xFFFFFF, 7, 8, 9, 10, 0}};
    // Each writer continues where the last one ended, within the room that is left, so the return
    // values add up to the datagram.
    pos += rtcp_write_report(buf + pos, sizeof buf - pos, 0xAB, &info, blocks, 2, nullptr, 0);
    pos += rtcp_write_sdes(buf + pos, sizeof buf - pos, 0xAB, nullptr, 0);
    pos += rtcp_write_pli(buf + pos, sizeof buf - pos, 0xAB, 10);
    ASSERT_EQ(pos, 28 + 48 + 20 + 12);

    int offset = 0;
    rtcp_packet_view v{};
    ASSERT_TRUE(rtcp_next_packet(buf, pos, &offset, &v));
    EXPECT_EQ(v.type, RTCP_TYPE_SR);
    rtcp_sender_info gotInfo{};
    ASSERT_TRUE(rtcp_read_sender_info(v, &gotInfo));
    EXPECT_EQ(gotInfo.ssrc, 0xABu);
    EXPECT_EQ(gotInfo.octetCount, 5u);
    rtcp_report_block got[RTCP_MAX_REPORT_BLOCKS];
    int rest = 0;
    ASSERT_EQ(rtcp_read_report_blocks(v, got, &rest), 2);
    // rest is the offset behind the last block; equal to the packet length, it says that no
    // extension follows.
    EXPECT_EQ(rest, v.length);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].ssrc, blocks[i].ssrc);
        EXPECT_EQ(got[i].fractionLost, blocks[i].fractionLost);
        EXPECT_EQ(got[i].cumulativeLost, blocks[i].cumulativeLost);
        EXPECT_EQ(got[i].extendedHighestSequence, blocks[i].extendedHighestSequence);
        EXPECT_EQ(got[i].jitter, blocks[i].jitter);
        EXPECT_EQ(got[i].lsr, blocks[i].lsr);
        EXPECT_EQ(got[i].dlsr, blocks[i].dlsr);
    }
    ASSERT_TRUE(rtcp_next_packet(buf, pos, &offset, &v));
    EXPECT_EQ(v.type, RTCP_TYPE_SDES);
    ASSERT_TRUE(rtcp_next_packet(buf, pos, &offset, &v));
    EXPECT_EQ(v.type, RTCP_TYPE_PSFB);
    EXPECT_EQ(v.count, RTCP_PSFB_PLI);
    // After a complete walk the offset stands at the end of the data, which tells it apart from a
    // walk that a bad packet stopped.
    EXPECT_FALSE(rtcp_next_packet(buf, pos, &offset, &v));
    EXPECT_EQ(offset, pos);
}

// Every malformed header ends the walk without reading past the datagram.
TEST(RtcpCodec, MalformedInputEndsTheWalk) {
    struct Case {
        const char* name;
        Bytes data;
        int packets;  // packets the walk takes before it stops
    };
    // Types 199 and 207 lie just outside the accepted range. A length field of 2 claims 12 bytes
    // where 8 exist, and 0xFFFF claims 262144. The last two cases show that a good first packet is
    // still delivered.
    const Case cases[] = {
        {"empty", {}, 0},
        {"three bytes", {0x80, 0xC9, 0x00}, 0},
        {"version 1", {0x40, 0xC9, 0x00, 0x01, 0, 0, 0, 1}, 0},
        {"version 3", {0xC0, 0xC9, 0x00, 0x01, 0, 0, 0, 1}, 0},
        {"type 199", {0x80, 0xC7, 0x00, 0x01, 0, 0, 0, 1}, 0},
        {"type 207", {0x80, 0xCF, 0x00, 0x01, 0, 0, 0, 1}, 0},
        {"length past end", {0x80, 0xC9, 0x00, 0x02, 0, 0, 0, 1}, 0},
        {"huge length", {0x80, 0xC9, 0xFF, 0xFF, 0, 0, 0, 1}, 0},
        {"second packet version 1",
         {0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 1, 0x40, 0xC9, 0x00, 0x01, 0, 0, 0, 1},
         1},
        {"trailing garbage", {0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 1, 0x80, 0xC9}, 1},
    };
    for (const Case& c : cases) {
        int offset = 0, n = 0;
        rtcp_packet_view v{};
        // data() of an empty vector may be null, so length 0 must be refused before a byte is
        // read.
        while (rtcp_next_packet(c.data.data(), int(c.data.size()), &offset, &v)) {
            ASSERT_LE(v.data + v.length, c.data.data() + c.data.size()) << c.name;
            ++n;
        }
        EXPECT_EQ(n, c.packets) << c.name;
    }
}

TEST(RtcpCodec, ShortBodiesAreNotRead) {
    // An SR whose header claims 2 blocks but whose length holds the sender
    // info and one block only; an RR shorter than its SSRC.
    uint8_t sr[52] = {0x82, 0xC8, 0x00, 0x0C};
    rtcp_packet_view v{};
    int offset = 0;
    ASSERT_TRUE(rtcp_next_packet(sr, sizeof sr, &offset, &v));
    rtcp_report_block blocks[RTCP_MAX_REPORT_BLOCKS];
    int rest = 0;
    // The length wins over the count in the header: 52 - 28 = 24 bytes hold one block, and nothing
    // is left behind it.
    EXPECT_EQ(rtcp_read_report_blocks(v, blocks, &rest), 1);
    EXPECT_EQ(rest, 52);

    uint8_t rr[4] = {0x81, 0xC9, 0x00, 0x00};
    offset = 0;
    // Four bytes satisfy the walk, which checks framing alone; the body readers must notice that
    // the SSRC is absent.
    ASSERT_TRUE(rtcp_next_packet(rr, sizeof rr, &offset, &v));
    EXPECT_EQ(rtcp_read_report_blocks(v, blocks, &rest), 0);
    rtcp_sender_info info;
    EXPECT_FALSE(rtcp_read_sender_info(v, &info));

    uint8_t fci[8] = {'R', 'E', 'M', 'X', 1, 0, 0, 1};
    uint64_t bitrate;
    int n;
    EXPECT_FALSE(rtcp_read_remb(fci, 8, &bitrate, &n));
    fci[3] = 'B';
    EXPECT_FALSE(rtcp_read_remb(fci, 7, &bitrate, &n));
}

// Counts, subtypes and formats share a 5-bit field with the limit 31, and APP data must be a
// multiple of four bytes. The strings are matched against the assertion output, so rewording a
// check in the writer breaks this test.
TEST(RtcpCodecDeathTest, CallerErrorsAreFatal) {
    uint8_t buf[256];
    uint32_t ssrcs[32] = {};
    EXPECT_DEATH(rtcp_write_bye(buf, sizeof buf, ssrcs, 32), "numSsrcs <= 0x1f");
    EXPECT_DEATH(rtcp_write_app(buf, sizeof buf, 1, 2, 32, nullptr, 0), "subtype");
    EXPECT_DEATH(rtcp_write_app(buf, sizeof buf, 1, 2, 1, buf, 3), "dataLength");
    EXPECT_DEATH(rtcp_write_transport_feedback(buf, sizeof buf, 1, 2, 32, buf, 4),
                 "feedbackType <= 0x1f");
    rtcp_report_block blocks[32] = {};
    // 32 blocks need 8 + 32 * 24 = 776 bytes, more than the buffer has, yet the call must die and
    // not return 0 as it does for other short buffers.
    EXPECT_DEATH(rtcp_write_report(buf, sizeof buf, 1, nullptr, blocks, 32, nullptr, 0),
                 "bytesWritten == requiredLength");
}

}  // namespace
