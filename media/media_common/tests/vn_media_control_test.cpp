/*
 * Checks the media control wire format from both ends: builders write messages into a byte buffer,
 * and a reader walks a buffer and hands out one message per call. A message is an 8-byte header
 * with version, type and payload length, followed by the payload. The tests keep two questions
 * apart: whether the walk can step to a message, told by the status of the next call, and whether
 * its content may be used, told by the length flag, the typed read functions or the usable check.
 * A reader has to be initialised on its buffer before the first next call.
 */
#include "media/media_common/include/vn_media_control.h"

#include <gtest/gtest.h>

#include "media/media_common/media_util.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Lays out a message by hand, so the reader tests do not depend on the builders. The length goes
// into bytes 2 and 3, high byte first, and counts the payload only: 376 is stored as 1, 120 in a
// message of 384 bytes. Bytes 4 to 7 and the payload stay zero.
std::vector<uint8_t> message(int version, int type, size_t payload_length) {
    std::vector<uint8_t> m(8 + payload_length, 0);
    m[0] = static_cast<uint8_t>(version);
    m[1] = static_cast<uint8_t>(type);
    m[2] = static_cast<uint8_t>(payload_length >> 8);
    m[3] = static_cast<uint8_t>(payload_length);
    return m;
}

TEST(VnMediaControl, HelloIsByteExact) {
    vn_media_control_hello hello{0x11223344, 0x55667788, 0x1FF7, 0x0003};
    uint8_t out[24];
    ASSERT_EQ(vn_media_control_build_hello(out, sizeof(out), VN_MEDIA_CONTROL_HELLO, &hello), 24u);
    // Two byte orders meet here: the header length 16 is big-endian (0, 16), while the payload
    // fields are little-endian, so 0x11223344 becomes 44 33 22 11.
    const uint8_t expected[24] = {18,   1,    0,    16,   0,    0,    0, 0, 0x44, 0x33, 0x22, 0x11,
                                  0x88, 0x77, 0x66, 0x55, 0xF7, 0x1F, 0, 0, 3,    0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 24), std::vector<uint8_t>(expected, expected + 24));
}

TEST(VnMediaControl, BuiltMessagesReadBackAtTheirLengths) {
    uint8_t buffer[256];
    // Builders return the number of bytes written, so this is both the next write position and the
    // running total. A refused build returns 0, which the sum below would reveal.
    size_t at = 0;
    vn_media_control_hello ack{1, 2, 0x1FF7, 0x7};
    at += vn_media_control_build_hello(buffer + at, sizeof(buffer) - at, 2, &ack);
    vn_media_control_repair repair{VN_RPB_FLAG_ANNOUNCE | VN_RPB_FLAG_HASH, 9000, 0, 0xABCD};
    at += vn_media_control_build_repair(buffer + at, sizeof(buffer) - at, &repair);
    vn_media_control_retransmission_request rr{7, 65530, 0x1234, 0xF0, 0x0F};
    at += vn_media_control_build_retransmission_request(buffer + at, sizeof(buffer) - at, &rr);
    vn_media_control_usage usage{1, 1, 0, 640, 360, 64000, 0, 2};
    at += vn_media_control_build_usage(buffer + at, sizeof(buffer) - at, &usage);
    vn_media_control_usage_info info{1, 0, 1280, 720, 0, 512000};
    at += vn_media_control_build_usage_info(buffer + at, sizeof(buffer) - at, &info);
    vn_media_control_retransmission_status status{0x99, 1, 3};
    at += vn_media_control_build_retransmission_status(buffer + at, sizeof(buffer) - at, &status);
    // Lengths with the 8-byte headers, in build order: payloads of 16, 16, 20, 28, 16 and 8 bytes
    // make 152 in all.
    ASSERT_EQ(at, 24u + 24 + 28 + 36 + 24 + 16);

    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, buffer, at);
    // Reused for the whole walk: each next call overwrites it, so a message must be decoded before
    // stepping on.
    vn_media_control_message m;
    ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
    vn_media_control_hello ack2{};
    ASSERT_TRUE(vn_media_control_read_hello(&m, &ack2));
    EXPECT_EQ(m.type, 2);
    EXPECT_EQ(ack2.reflected_caps, 7u);
    ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
    vn_media_control_repair repair2{};
    ASSERT_TRUE(vn_media_control_read_repair(&m, &repair2));
    EXPECT_EQ(repair2.flags, repair.flags);
    EXPECT_EQ(repair2.timestamp, 9000u);
    EXPECT_EQ(repair2.word20, 0xABCDu);
    ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
    vn_media_control_retransmission_request rr2{};
    ASSERT_TRUE(vn_media_control_read_retransmission_request(&m, &rr2));
    EXPECT_EQ(rr2.first_sequence, 65530);
    EXPECT_EQ(rr2.missing_mask, 0x0Fu);
    ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
    vn_media_control_usage usage2{};
    ASSERT_TRUE(vn_media_control_read_usage(&m, &usage2));
    EXPECT_EQ(usage2.height, 360);
    EXPECT_EQ(usage2.max_bitrate, 64000u);
    EXPECT_EQ(usage2.refresh_kind, 2);
    ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
    vn_media_control_usage_info info2{};
    ASSERT_TRUE(vn_media_control_read_usage_info(&m, &info2));
    EXPECT_EQ(info2.current_bitrate, 512000u);
    EXPECT_EQ(m.bytes[10], 1);  // current bit rate always present
    ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
    vn_media_control_retransmission_status status2{};
    ASSERT_TRUE(vn_media_control_read_retransmission_status(&m, &status2));
    EXPECT_EQ(status2.value, 3);
    // END rather than SHORT shows that the last message stopped exactly at the end of the data.
    EXPECT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_END);
}

TEST(VnMediaControl, FeatureTextMarksEachSide) {
    char text[256];
    // B means the bit is set in both masks, L only in the first, R only in the second and - in
    // neither. Bit 2 is in 0x7 but not in 0x3, so the third name, RPS, gets L.
    vn_media_control_features_text(0x7, 0x3, text, sizeof(text));
    EXPECT_EQ(std::string(text),
              "VnMediaControlFeatures SPR B,HLLO B,RPS L,RPR -,CABC -,DSCF -,FEC -,FRAG -,"
              "RETR -,LAYI -,USGE -,PART -,PANE -,");
    // 0x1000 is bit 12, which belongs to the thirteenth and last name.
    vn_media_control_features_text(0x0, 0x1000, text, sizeof(text));
    EXPECT_NE(std::string(text).find("PANE R,"), std::string::npos);
    char small[10];
    // Text that does not fit is cut and still terminated. The result is the 9 characters kept, not
    // the full length that snprintf would return.
    EXPECT_EQ(vn_media_control_features_text(0x7, 0x3, small, sizeof(small)), 9u);
    EXPECT_EQ(std::string(small), "VnMediaCo");
}

TEST(VnMediaControl, TwoHellosInOneBufferAreBothRead) {
    std::vector<uint8_t> buffer = message(18, 1, 16);
    std::vector<uint8_t> second = message(18, 1, 16);
    buffer.insert(buffer.end(), second.begin(), second.end());
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, buffer.data(), buffer.size());
    vn_media_control_message m;
    // Grows only for messages whose length is valid, so 2 proves both the step to the second
    // message and its acceptance.
    int hellos = 0;
    while (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE) hellos += m.length_ok;
    EXPECT_EQ(hellos, 2);
}

TEST(VnMediaControl, WalkEndsAtAWrongVersion) {
    std::vector<uint8_t> buffer = message(18, 1, 16);
    std::vector<uint8_t> old = message(17, 1, 16);
    buffer.insert(buffer.end(), old.begin(), old.end());
    buffer.insert(buffer.end(), buffer.begin(), buffer.begin() + 24);
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, buffer.data(), buffer.size());
    vn_media_control_message m;
    EXPECT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
    EXPECT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_VERSION_BAD);
    // The version is filled in although no message is reported, so a caller can tell what it met.
    EXPECT_EQ(m.version, 17);
    // The reader does not step over a wrong version: asking again gives the same answer, and
    // nothing behind it is delivered.
    EXPECT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_VERSION_BAD);
}

// One message to try: payload is its length without the header, used is whether that length is
// accepted for the type.
struct LengthCase {
    int type;
    size_t payload;
    bool used;
};

// A wrong length is no walk error: next still reports a message and only length_ok turns false, so
// a caller can skip it and go on. Types 6, 32 and 34 are tried at an upper limit, where 56, 376
// and 128 pass and one more fails. Types 7 and 200 are refused.
TEST(VnMediaControl, FarEndMessagesAreUsedOnlyAtTheirListedLengths) {
    const LengthCase cases[] = {
        {1, 16, true},    {1, 15, false},  {1, 20, false},   {2, 16, true},   {3, 16, true},
        {3, 12, false},   {4, 20, true},   {4, 16, false},   {5, 0, true},    {5, 999, true},
        {6, 56, true},    {6, 57, false},  {8, 12, true},    {9, 28, true},   {9, 20, false},
        {10, 16, true},   {32, 376, true}, {32, 377, false}, {33, 8, true},   {34, 128, true},
        {34, 129, false}, {34, 0, false},  {7, 4, false},    {200, 0, false},
    };
    for (const LengthCase& c : cases) {
        std::vector<uint8_t> m = message(18, c.type, c.payload);
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, m.data(), m.size());
        vn_media_control_message out;
        ASSERT_EQ(vn_media_control_next(&reader, &out), VN_MEDIA_CONTROL_MESSAGE) << c.type;
        EXPECT_EQ(out.length_ok, c.used) << "type " << c.type << " payload " << c.payload;
    }
    // The typed read refuses a wrong length as well: type 3 needs 16 payload bytes and gets 12, so
    // no field is taken from beyond them.
    vn_media_control_repair repair{};
    std::vector<uint8_t> short_repair = message(18, 3, 12);
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, short_repair.data(), short_repair.size());
    vn_media_control_message out;
    ASSERT_EQ(vn_media_control_next(&reader, &out), VN_MEDIA_CONTROL_MESSAGE);
    EXPECT_FALSE(vn_media_control_read_repair(&out, &repair));
}

// A backchannel message (type 6) is used only with its own type and length
// byte agreeing with its length and with the check value over the message
// (check bytes zero), as media_hash folded to 16 bits.
TEST(VnMediaControl, BackchannelNeedsItsLengthByteAndCheckValue) {
    // Makes a valid message of total bytes, header included. total must be at least 12, to hold
    // the check value, and at most 64, the size of the hashed copy.
    auto backchannel = [](uint8_t kind, size_t total) {
        std::vector<uint8_t> m = message(18, 6, total - 8);
        m[8] = kind;
        m[9] = static_cast<uint8_t>(total);
        for (size_t i = 12; i < total; ++i) m[i] = static_cast<uint8_t>(i * 7);
        alignas(4) uint8_t copy[64] = {};
        std::copy(m.begin(), m.end(), copy);
        const uint32_t h = media_hash(copy, total);
        // Folding combines the halves by exclusive or: a hash of 0x12345678 gives 0x1234 ^ 0x5678
        // = 0x444C, stored low byte first as 4C 44.
        const uint16_t check = static_cast<uint16_t>((h >> 16) ^ h);
        m[10] = static_cast<uint8_t>(check);
        m[11] = static_cast<uint8_t>(check >> 8);
        return m;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool usable;
    };
    // Altered after its check value was computed, so a single changed bit has to be noticed.
    std::vector<uint8_t> flipped = backchannel(2, 48);
    flipped[20] ^= 1;
    std::vector<uint8_t> badCheck = backchannel(1, 16);
    badCheck[11] ^= 0x80;
    // Byte 9 will claim 48 bytes in a message of 16, while the header length still says 8.
    std::vector<uint8_t> lengthByte = backchannel(1, 16);
    lengthByte[9] = 48;
    // Kind 1 is accepted at 16 bytes and kind 2 at 48. The capability at 48 and the unknown kind
    // have a matching check value and length byte, so only the pairing of kind and length can
    // refuse them. The too short message is 10 bytes long and ends just before the check value.
    const Case cases[] = {
        {"capability", backchannel(1, 16), true},
        {"content view", backchannel(2, 48), true},
        {"changed byte", flipped, false},
        {"wrong check", badCheck, false},
        {"length byte", lengthByte, false},
        {"capability at 48", backchannel(1, 48), false},
        {"unknown kind", backchannel(3, 16), false},
        {"too short", message(18, 6, 2), false},
    };
    for (const Case& c : cases) {
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, c.bytes.data(), c.bytes.size());
        vn_media_control_message m;
        // Unusable content does not stop the walk; the refused cases are delivered as messages
        // too.
        ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE) << c.name;
        EXPECT_EQ(vn_media_control_usable(&m), c.usable) << c.name;
    }
    // Other types: their listed lengths decide.
    for (const LengthCase& c : {LengthCase{1, 16, true}, LengthCase{1, 15, false},
                                LengthCase{33, 8, true}, LengthCase{7, 4, false}}) {
        std::vector<uint8_t> bytes = message(18, c.type, c.payload);
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, bytes.data(), bytes.size());
        vn_media_control_message m;
        ASSERT_EQ(vn_media_control_next(&reader, &m), VN_MEDIA_CONTROL_MESSAGE);
        EXPECT_EQ(vn_media_control_usable(&m), c.used) << c.type;
    }
}

TEST(VnMediaControl, MalformedBuffersEndTheWalk) {
    struct Case {
        std::vector<uint8_t> bytes;
        vn_media_control_status status;
    };
    // The header promises 24 bytes, but only 20 are left.
    std::vector<uint8_t> truncated = message(18, 1, 16);
    truncated.resize(20);
    // Three bytes cannot hold a header, hence SHORT, while a full header with too little behind it
    // is TRUNCATED. Eight zero bytes fail on version 0 instead of passing as an empty message of
    // type 0.
    const Case cases[] = {
        {{}, VN_MEDIA_CONTROL_END},
        {{18, 1, 0}, VN_MEDIA_CONTROL_SHORT},
        {truncated, VN_MEDIA_CONTROL_TRUNCATED},
        {{18, 1, 0xFF, 0xFF, 0, 0, 0, 0}, VN_MEDIA_CONTROL_TRUNCATED},
        {{0, 0, 0, 0, 0, 0, 0, 0}, VN_MEDIA_CONTROL_VERSION_BAD},
    };
    for (const Case& c : cases) {
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, c.bytes.data(), c.bytes.size());
        vn_media_control_message m;
        EXPECT_EQ(vn_media_control_next(&reader, &m), c.status) << c.bytes.size();
    }
}

TEST(VnMediaControl, BuilderRefusesOversizeAndShortBuffers) {
    std::vector<uint8_t> big(2000);
    std::vector<uint8_t> payload(1000);
    // The buffer has ample room, so this refusal comes from the payload limit: 1000 is too much,
    // while 999 gives 8 + 999 = 1007.
    EXPECT_EQ(vn_media_control_build(big.data(), big.size(), 5, payload.data(), 1000), 0u);
    EXPECT_EQ(vn_media_control_build(big.data(), big.size(), 5, payload.data(), 999), 1007u);
    // Needs 8 + 3 = 11 bytes and gets 10; nothing is cut to fit.
    EXPECT_EQ(vn_media_control_build(big.data(), 10, 5, payload.data(), 3), 0u);
    vn_media_control_hello hello{};
    // The hello builder takes types 1 and 2 in these tests but not 3, and below it refuses a
    // buffer one byte short of 24.
    EXPECT_EQ(vn_media_control_build_hello(big.data(), big.size(), 3, &hello), 0u);
    EXPECT_EQ(vn_media_control_build_hello(big.data(), 23, 1, &hello), 0u);
}

TEST(VnMediaControl, BothNeedsTheBitOnEachSide) {
    EXPECT_TRUE(vn_media_control_both(0x7, 0x3, VN_MEDIA_CONTROL_CAP_HLLO));
    EXPECT_FALSE(vn_media_control_both(0x7, 0x3, VN_MEDIA_CONTROL_CAP_RPS));
    // The masks differ only in bit 2; swapping them shows that the bit on either side alone is not
    // enough.
    EXPECT_FALSE(vn_media_control_both(0x3, 0x7, VN_MEDIA_CONTROL_CAP_RPS));
}

}  // namespace
