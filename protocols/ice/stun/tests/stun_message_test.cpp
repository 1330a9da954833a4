/*
 * Checks the STUN codec against published sample messages and against bytes worked out by hand, in
 * both the standard and the MS form. The sample tests parse a message, verify it, then build it
 * again from known fields and compare the bytes, which holds reader and writer to one wire format.
 * Other tests feed malformed datagrams and expect a particular parse error, or recompute a CRC or
 * HMAC outside the message class. Parsed messages point into the vector or builder they were read
 * from, so that object is declared first and outlives them.
 */
#include "protocols/ice/stun/stun_message.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/stun/tests/stun_test_support.h"

namespace {

using namespace Ice;

// RFC 5769 sample messages.
const std::vector<uint8_t> kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
// The mapped address is stored XORed: port 0xa147 ^ 0x2112 gives 0x8055 = 32853, and 0xe112a643 ^
// 0x2112a442 gives 0xc0000201, which is 192.0.2.1. SOFTWARE has 11 bytes and one space as padding.
const std::vector<uint8_t> kResponseV4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
// For IPv6 the first four address bytes are XORed with the cookie (0x0113a9fa ^ 0x2112a442 =
// 0x20010db8) and the other twelve with the transaction id.
const std::vector<uint8_t> kResponseV6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};
// This sample has no FINGERPRINT and pads with zeros, unlike the three above, so its rebuild
// leaves the builder's padding byte at the default.
const std::vector<uint8_t> kLongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72,
    0xc0, 0x29, 0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88,
    0xe3, 0x83, 0xaa, 0xe3, 0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00,
    0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f, 0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36,
    0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46, 0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73,
    0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72,
    0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6, 0x4a, 0x3e, 0x02,
    0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

// Short-term credential: these characters themselves are the HMAC key, without the MD5 step that
// the long-term sample needs.
const char kPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";
// Casts only. The length travels separately, so the terminating NUL stays out of the key.
const uint8_t* key(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}
// Six characters of three UTF-8 bytes, 18 in total, which matches the USERNAME length 0x12 in
// kLongTermRequest.
const char kKatakanaUser[] =
    "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";

IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IpAddress address;
    uint8_t bytes[4] = {a, b, c, d};
    ip_address_set_v4(&address, bytes);
    return address;
}

// A failed parse marks the test as failed but does not stop it, as EXPECT_TRUE cannot abort a
// function that returns a value the way ASSERT_TRUE would.
IpAddress parsed(const char* text) {
    IpAddress address;
    EXPECT_TRUE(ip_address_parse(&address, text, std::strlen(text)));
    return address;
}

// Copies the whole frame. It equals the plain message only when begin was given channel 0;
// otherwise the four ChannelData header bytes come first.
std::vector<uint8_t> bytesOf(const StunMessage& m) {
    return std::vector<uint8_t>(m.frame(), m.frame() + m.frameLength());
}

class StunMessageTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because stunNewTransactionId draws on the
    // random generator.
    static void SetUpTestSuite() { vn_random_initialise(); }
};

// The attributes must be added in the order of the sample: the HMAC and the CRC cover the bytes
// before them, so a swap would change both as well as the layout.
TEST_F(StunMessageTest, Rfc5769SampleRequestParsesVerifiesAndRebuilds) {
    StunMessage m;
    ASSERT_TRUE(m.parse(kRequest.data(), kRequest.size(), 7));
    EXPECT_EQ(m.messageClass(), STUN_CLASS_REQUEST);
    EXPECT_EQ(m.method(), STUN_METHOD_BINDING);
    EXPECT_EQ(m.parsedAt(), 7u);
    EXPECT_TRUE(m.verifyMessageIntegrity(key(kPassword), std::strlen(kPassword), false));
    EXPECT_FALSE(m.verifyMessageIntegrity(key("wrong"), 5, false));
    EXPECT_TRUE(m.verifyFingerprint());
    char username[64];
    // The returned length is that of the value, 9, and not the 12 bytes it takes up with padding.
    EXPECT_EQ(m.getStringAttribute(STUN_ATTR_USERNAME, username, sizeof username), 9u);
    EXPECT_STREQ(username, "evtj:h6vY");
    uint32_t priority = 0;
    ASSERT_TRUE(m.getU32Attribute(STUN_ATTR_PRIORITY, &priority));
    EXPECT_EQ(priority, 0x6e0001ffu);
    uint64_t tieBreaker = 0;
    // The value is not compared here; a misread would show up in the byte comparison after the
    // rebuild.
    ASSERT_TRUE(m.getU64Attribute(STUN_ATTR_ICE_CONTROLLED, &tieBreaker));

    uint8_t id[16];
    m.getTransactionId(id);
    StunMessage b;
    ASSERT_TRUE(b.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id, 0, 0));
    // Must be set before the first attribute that needs padding. SOFTWARE is 16 bytes on the wire
    // for 15 characters and USERNAME 12 for 9, and the HMAC covers those filler bytes too, so
    // zeros would give another MAC and fingerprint.
    b.setPaddingByte(0x20);  // the sample pads with spaces
    ASSERT_TRUE(b.addStringAttribute(STUN_ATTR_SOFTWARE, "STUN test client"));
    ASSERT_TRUE(b.addU32Attribute(STUN_ATTR_PRIORITY, priority));
    ASSERT_TRUE(b.addU64Attribute(STUN_ATTR_ICE_CONTROLLED, tieBreaker));
    ASSERT_TRUE(b.addStringAttribute(STUN_ATTR_USERNAME, "evtj:h6vY"));
    // MESSAGE-INTEGRITY goes before FINGERPRINT, since the parser accepts nothing but a
    // fingerprint after the integrity and nothing at all after the fingerprint.
    ASSERT_TRUE(b.addMessageIntegrity(key(kPassword), std::strlen(kPassword)));
    ASSERT_TRUE(b.addFingerprint());
    ASSERT_TRUE(b.finish());
    EXPECT_EQ(bytesOf(b), kRequest);
}

// Runs the same steps for an IPv4 and an IPv6 answer. The port and the SOFTWARE text are equal in
// both, so the cases differ in the address form and the values computed from it.
TEST_F(StunMessageTest, Rfc5769SampleResponsesDecodeAddressesAndRebuild) {
    struct Case {
        const std::vector<uint8_t>* bytes;
        const char* address;
    } cases[] = {{&kResponseV4, "192.0.2.1"},
                 {&kResponseV6, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        StunMessage m;
        ASSERT_TRUE(m.parse(c.bytes->data(), c.bytes->size(), 0));
        EXPECT_EQ(m.messageClass(), STUN_CLASS_SUCCESS);
        EXPECT_TRUE(m.verifyMessageIntegrity(key(kPassword), std::strlen(kPassword), false));
        EXPECT_TRUE(m.verifyFingerprint());
        IpAddress mapped;
        uint16_t port = 0;
        ASSERT_TRUE(m.getXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &port));
        IpAddress expected = parsed(c.address);
        EXPECT_TRUE(ip_address_equal(&mapped, &expected));
        EXPECT_EQ(port, 32853);

        uint8_t id[16];
        m.getTransactionId(id);
        StunMessage b;
        ASSERT_TRUE(b.begin(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, id, 0, 0));
        b.setPaddingByte(0x20);
        ASSERT_TRUE(b.addStringAttribute(STUN_ATTR_SOFTWARE, "test vector"));
        ASSERT_TRUE(b.addXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, expected, 32853));
        ASSERT_TRUE(b.addMessageIntegrity(key(kPassword), std::strlen(kPassword)));
        ASSERT_TRUE(b.addFingerprint());
        // finish is not called in this test, so the comparison also requires the header length to
        // be right as soon as addFingerprint returns.
        EXPECT_EQ(bytesOf(b), *c.bytes);
    }
}

// Here the HMAC key is the 16-byte MD5 of user, realm and password rather than the password text.
TEST_F(StunMessageTest, Rfc5769LongTermRequestVerifiesAndRebuilds) {
    StunMessage m;
    ASSERT_TRUE(m.parse(kLongTermRequest.data(), kLongTermRequest.size(), 0));
    uint8_t longTerm[16];
    ASSERT_TRUE(stunLongTermKey(longTerm, key(kKatakanaUser), std::strlen(kKatakanaUser),
                                key("example.org"), 11, key("TheMatrIX"), 9));
    EXPECT_TRUE(m.verifyMessageIntegrity(longTerm, 16, false));
    uint8_t wrong[16];
    // The password differs only in letter case, which must be enough to give another key.
    ASSERT_TRUE(stunLongTermKey(wrong, key(kKatakanaUser), std::strlen(kKatakanaUser),
                                key("example.org"), 11, key("thematrix"), 9));
    EXPECT_FALSE(m.verifyMessageIntegrity(wrong, 16, false));
    // An empty realm is refused instead of being hashed as "u::p".
    EXPECT_FALSE(stunLongTermKey(wrong, key("u"), 1, key(""), 0, key("p"), 1));

    uint8_t id[16];
    m.getTransactionId(id);
    StunMessage b;
    ASSERT_TRUE(b.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id, 0, 0));
    ASSERT_TRUE(b.addStringAttribute(STUN_ATTR_USERNAME, kKatakanaUser));
    ASSERT_TRUE(b.addStringAttribute(STUN_ATTR_NONCE, "f//499k954d6OL34oL9FSTvy64sA"));
    ASSERT_TRUE(b.addStringAttribute(STUN_ATTR_REALM, "example.org"));
    ASSERT_TRUE(b.addMessageIntegrity(longTerm, 16));
    ASSERT_TRUE(b.finish());
    EXPECT_EQ(bytesOf(b), kLongTermRequest);
}

// The two class bits sit at 0x0010 and 0x0100, between the method bits. Class 3 with method 9 is
// 0x0110 + 0x0009 = 0x0119. Method 0xFFF fills the rest: 0x000F + 0x00E0 + 0x3E00 = 0x3EEF.
TEST_F(StunMessageTest, TypeEncodingRoundTripsAndRefusesTopBits) {
    struct Case {
        uint32_t cls, method;
        uint16_t type;
    } cases[] = {{0, 1, 0x0001}, {1, 1, 0x0011}, {2, 1, 0x0101}, {3, 1, 0x0111},
                 {2, 3, 0x0103}, {3, 9, 0x0119}, {1, 7, 0x0017}, {0, 0xFFF, 0x3EEF}};
    for (const Case& c : cases) {
        EXPECT_EQ(stunEncodeType(c.cls, c.method), c.type);
        // No case has class 9, so a decode that left the class output untouched would be noticed.
        uint32_t cls = 9, method = 9;
        ASSERT_TRUE(stunDecodeType(c.type, &cls, &method));
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(method, c.method);
    }
    uint32_t cls, method;
    // One value for each of the two top bits, so a check of just one of them would fail here.
    EXPECT_FALSE(stunDecodeType(0x4001, &cls, &method));
    EXPECT_FALSE(stunDecodeType(0x8001, &cls, &method));
}

// A header plus n attributes of 4 bytes each.
std::vector<uint8_t> messageWithAttributes(int n, uint16_t type = 0x8022) {
    // Type 0x0001 is a Binding request. The length bytes start at zero and are filled in once the
    // attributes are there.
    std::vector<uint8_t> bytes = {0x00, 0x01, 0, 0, 0x21, 0x12, 0xa4, 0x42, 1,  2,
                                  3,    4,    5, 6, 7,    8,    9,    10,   11, 12};
    for (int i = 0; i < n; ++i) {
        // Four header bytes and a four-byte value need no padding, so each attribute adds exactly
        // 8 bytes.
        uint8_t attribute[8] = {uint8_t(type >> 8),   uint8_t(type), 0, 4, 'a', 'b', 'c',
                                uint8_t('0' + i % 10)};
        bytes.insert(bytes.end(), attribute, attribute + 8);
    }
    // The header length leaves out the 20-byte header: 16 attributes give 128, stored as 0x00
    // 0x80.
    size_t length = bytes.size() - 20;
    bytes[2] = uint8_t(length >> 8);
    bytes[3] = uint8_t(length);
    return bytes;
}

TEST_F(StunMessageTest, RefusesBadDatagramsAndKeepsGoodOnes) {
    std::vector<uint8_t> sixteen = messageWithAttributes(16);
    std::vector<uint8_t> seventeen = messageWithAttributes(17);
    std::vector<uint8_t> tooLong = messageWithAttributes(2);
    // Raises the length from 16 to 17, so the header promises 37 bytes while the datagram has 36.
    tooLong[3] += 1;
    std::vector<uint8_t> badCookie = messageWithAttributes(1);
    badCookie[4] = 0x22;
    // Differs from badCookie in the type alone, now 0x0115, the one type whose cookie is not
    // checked.
    std::vector<uint8_t> msIndication = badCookie;
    msIndication[0] = 0x01;
    msIndication[1] = 0x15;
    std::vector<uint8_t> overrun = messageWithAttributes(1);
    // Byte 23 is the low byte of the attribute's length. The header length still fits the
    // datagram, so the failure is AttributeOverrun and not Truncated.
    overrun[23] = 9;  // the attribute claims 9 bytes, 4 are there
    std::vector<uint8_t> afterFingerprint = messageWithAttributes(1, STUN_ATTR_FINGERPRINT);
    std::vector<uint8_t> more = messageWithAttributes(1);
    // Skips the 20-byte header of the second message and appends its attribute. The header length
    // stays at 8, so the expected AfterFingerprint requires the parser to read attributes up to
    // the end of the datagram, not just up to the header length.
    afterFingerprint.insert(afterFingerprint.end(), more.begin() + 20, more.end());
    std::vector<uint8_t> afterIntegrity = {0x00, 0x01, 0,  0,  0x21, 0x12, 0xa4, 0x42,
                                           1,    2,    3,  4,  5,    6,    7,    8,
                                           9,    10,   11, 12, 0x00, 0x08, 0x00, 0x14};
    // Twenty filler bytes stand where the MAC goes. parse takes no key, so it judges the order of
    // the attributes and not the MAC.
    afterIntegrity.resize(afterIntegrity.size() + 20, 0xAA);
    afterIntegrity.insert(afterIntegrity.end(), more.begin() + 20, more.end());
    std::vector<uint8_t> topBits = sixteen;
    // With both top bits set the datagram already fails the first look, hence NotStun and not
    // BadType.
    topBits[0] = 0xC0;
    // One byte less than a STUN header.
    std::vector<uint8_t> shortDatagram(kRequest.begin(), kRequest.begin() + 19);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        StunParseError error;
    } cases[] = {
        {"sixteen attributes", &sixteen, StunParseError::None},
        {"seventeen attributes", &seventeen, StunParseError::TooManyAttributes},
        {"header length one too long", &tooLong, StunParseError::Truncated},
        {"foreign cookie", &badCookie, StunParseError::BadCookie},
        {"MS data indication with any cookie", &msIndication, StunParseError::None},
        {"attribute beyond the datagram", &overrun, StunParseError::AttributeOverrun},
        {"attribute after fingerprint", &afterFingerprint, StunParseError::AfterFingerprint},
        {"attribute after integrity", &afterIntegrity, StunParseError::AfterIntegrity},
        {"top bits set", &topBits, StunParseError::NotStun},
        {"19 bytes", &shortDatagram, StunParseError::NotStun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case, because parse expects a message in its reset state.
        StunMessage m;
        EXPECT_EQ(m.parse(c.bytes->data(), c.bytes->size(), 0), c.error == StunParseError::None);
        EXPECT_EQ(m.error(), c.error);
    }
    StunMessage m;
    ASSERT_TRUE(m.parse(sixteen.data(), sixteen.size(), 0));
    EXPECT_EQ(m.attributeCount(), 16);
    EXPECT_EQ(m.totalAttributes(), 16u);
}

// A leading MAGIC-COOKIE attribute switches the reader to unpadded attributes. USERNAME ends at
// offset 37 and LIFETIME starts right there; skipping to a multiple of four would start at 40 and
// misread it.
TEST_F(StunMessageTest, MagicCookieFirstReadsAttributesUnpadded) {
    std::vector<uint8_t> bytes = {0x01, 0x03, 0, 0, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8,
                                  9, 10, 11, 12, 0x00, 0x0F, 0x00, 0x04, 0x72, 0xC6, 0x4B,
                                  0xC6,                                             // MAGIC-COOKIE
                                  0x00, 0x06, 0x00, 0x05, 'a', 'l', 'i', 'c', 'e',  // USERNAME,
                                                                                    // 5 bytes,
                                                                                    // no
                                                                                    // padding
                                  0x00, 0x0D, 0x00, 0x04, 0x00, 0x00, 0x02, 0x58};  // LIFETIME 600
    // 45 bytes in total, so the length is 25, which is not a multiple of four and still has to be
    // accepted in this form.
    bytes[3] = uint8_t(bytes.size() - 20);
    StunMessage m;
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size(), 0));
    EXPECT_FALSE(m.padded());
    EXPECT_TRUE(m.isMsTurnMessage());
    uint32_t lifetime = 0;
    ASSERT_TRUE(m.getU32Attribute(STUN_ATTR_LIFETIME, &lifetime));
    EXPECT_EQ(lifetime, 600u);
    EXPECT_STREQ(m.methodName(), "Allocate");
}

// Smallest message with a fingerprint: 20 bytes of header, 4 of attribute header and 4 of CRC.
TEST_F(StunMessageTest, FingerprintOfHeaderOnlyMessageCoversTheHeader) {
    uint8_t id[16];
    stunNewTransactionId(id);
    EXPECT_EQ(id[0], 0x21);
    EXPECT_EQ(id[3], 0x42);
    StunMessage m;
    ASSERT_TRUE(m.begin(STUN_CLASS_INDICATION, STUN_METHOD_BINDING, id, 0, 0));
    ASSERT_TRUE(m.addFingerprint());
    ASSERT_EQ(m.frameLength(), 28u);
    // Copied after addFingerprint, so the length field already holds 8. The CRC has to be taken
    // over that value and not over the 0 of an empty message.
    std::vector<uint8_t> header(m.frame(), m.frame() + 20);
    uint32_t expected = stunCrc32(header.data(), 20) ^ STUN_FINGERPRINT_XOR;
    const uint8_t* fp = m.frame() + 24;
    EXPECT_EQ((uint32_t(fp[0]) << 24) | (fp[1] << 16) | (fp[2] << 8) | fp[3], expected);
    EXPECT_EQ(m.frame()[3], 8);  // the length counts the fingerprint
    StunMessage p;
    ASSERT_TRUE(p.parse(m.frame(), m.frameLength(), 0));
    EXPECT_TRUE(p.verifyFingerprint());
}

TEST_F(StunMessageTest, Ipv6XorAddressDependsOnTheTransactionId) {
    std::vector<uint8_t> other = kResponseV6;
    // Byte 19 is the last byte of the transaction id. It turns from 0xae to 0xaf, so the last
    // address byte decodes as 0xd9 ^ 0xaf = 0x76 instead of 0x77. The port depends on the cookie
    // alone and stays equal. The MAC no longer fits, but parse does not check it.
    other[19] ^= 0x01;  // another transaction id, same attribute bytes
    StunMessage a, b;
    ASSERT_TRUE(a.parse(kResponseV6.data(), kResponseV6.size(), 0));
    ASSERT_TRUE(b.parse(other.data(), other.size(), 0));
    IpAddress x, y;
    uint16_t px, py;
    ASSERT_TRUE(a.getXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, &x, &px));
    ASSERT_TRUE(b.getXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, &y, &py));
    EXPECT_EQ(px, py);
    EXPECT_FALSE(ip_address_equal(&x, &y));
}

// The frame is the channel number, a two-byte length and then the message. Parsing the payload
// alone and verifying it shows that the four extra bytes enter neither the HMAC nor the CRC.
TEST_F(StunMessageTest, ChannelDataFrameCarriesTheMessage) {
    uint8_t id[16];
    stunNewTransactionId(id);
    StunMessage m;
    ASSERT_TRUE(m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id, 0x4001, 0));
    ASSERT_TRUE(m.addU32Attribute(STUN_ATTR_PRIORITY, 5));
    ASSERT_TRUE(m.addMessageIntegrity(key("pw"), 2));
    ASSERT_TRUE(m.addFingerprint());
    ASSERT_EQ(m.frameLength(), m.payloadLength() + 4);
    EXPECT_EQ(m.frame()[0], 0x40);
    EXPECT_EQ(m.frame()[1], 0x01);
    EXPECT_EQ((m.frame()[2] << 8) | m.frame()[3], int(m.payloadLength()));
    EXPECT_TRUE(stunLooksLikeChannelData(m.frame(), m.frameLength()));
    StunMessage p;
    ASSERT_TRUE(p.parse(m.payload(), m.payloadLength(), 0));
    EXPECT_TRUE(p.verifyMessageIntegrity(key("pw"), 2, false));
    EXPECT_TRUE(p.verifyFingerprint());
}

// The MS form: HMAC over the message zero-padded to 64 bytes with the
// length field set by method and class.
std::vector<uint8_t> msHmacInput(const StunMessage& m, size_t l, uint16_t lengthField) {
    // l counts the bytes before the MESSAGE-INTEGRITY attribute. The length field is overwritten
    // in the copy, as the HMAC uses another value than the one sent.
    std::vector<uint8_t> input(m.payload(), m.payload() + l);
    input[2] = uint8_t(lengthField >> 8);
    input[3] = uint8_t(lengthField);
    // 32 bytes grow to 64, while 64 stay 64 and get no extra block.
    input.resize(l % 64 ? l + 64 - l % 64 : l, 0);
    return input;
}

// Computes the expected MAC with OpenSSL directly, so a mistake shared by addMsMessageIntegrity
// and verifyMessageIntegrity would still be found.
TEST_F(StunMessageTest, MsIntegrityFollowsTheMsLayout) {
    struct Case {
        const char* name;
        uint32_t cls, method;
        size_t attributeBytes;  // value bytes of one attribute after the header
        // -1 is a marker and no difference: it selects L plus the padding plus 4.
        int lengthDelta;        // header length field during the HMAC minus L
        bool padded;            // HMAC input padded to 64
    } cases[] = {
        {"Allocate request", STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE, 8, 4, true},
        {"Binding response", STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, 8, -1, true},
        {"Binding request", STUN_CLASS_REQUEST, STUN_METHOD_BINDING, 8, 12, true},
        {"Binding response, L multiple of 64", STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, 40, 4,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t id[16];
        stunNewTransactionId(id);
        StunMessage m;
        ASSERT_TRUE(m.begin(c.cls, c.method, id, 0, 0));
        m.useMsTurnForm();
        std::vector<uint8_t> value(c.attributeBytes, 0x5A);
        ASSERT_TRUE(m.addAttribute(STUN_ATTR_USERNAME, value.data(), value.size()));
        // Taken before the integrity is added, so it is L: 20 + 4 + 8 = 32 for the short value and
        // 20 + 4 + 40 = 64 for the long one.
        size_t l = m.payloadLength();
        ASSERT_TRUE(m.addMsMessageIntegrity(key("k"), 1));
        ASSERT_TRUE(m.finish());
        size_t p = l % 64 ? 64 - l % 64 : 0;
        EXPECT_EQ(p == 0, !c.padded);
        // With L = 32 the Allocate request gets 36, the Binding request 44 and the Binding
        // response 32 + 32 + 4 = 68. With L = 64 there is no padding and the field is 68.
        uint16_t lengthField =
            c.lengthDelta >= 0 ? uint16_t(l + c.lengthDelta) : uint16_t(l + p + 4);
        std::vector<uint8_t> input = msHmacInput(m, l, lengthField);
        uint8_t mac[20];
        unsigned int macLength = 0;
        HMAC(EVP_sha1(), "k", 1, input.data(), input.size(), mac, &macLength);
        // The MAC starts 4 bytes after L, behind the attribute's type and length.
        EXPECT_EQ(std::memcmp(mac, m.payload() + l + 4, 20), 0);
        StunMessage parsedMessage;
        ASSERT_TRUE(parsedMessage.parse(m.payload(), m.payloadLength(), 0));
        EXPECT_TRUE(parsedMessage.verifyMessageIntegrity(key("k"), 1, true));
        // Without padding and with L + 4 both forms coincide.
        EXPECT_EQ(parsedMessage.verifyMessageIntegrity(key("k"), 1, false), c.padded == false);
    }
}

// The HMAC needs a length field that stops at the integrity attribute, while the datagram's own
// field also counts the fingerprint. Sizes on both sides of the 4096-byte buffer show that this
// works without the message having to fit into it.
TEST_F(StunMessageTest, IntegrityOfDatagramsBeyondTheMessageBufferIsCheckedInPlace) {
    struct Case {
        size_t dataLength;
        bool msForm;
    } cases[] = {
        {4000, false},  {4000, true},   // within the 4096-byte buffer
        {4100, false},  {4100, true},   // just beyond it
        {65476, false}, {65476, true},  // the largest datagram
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dataLength) + (c.msForm ? " MS form" : " RFC 5389 form"));
        const std::vector<uint8_t> bytes =
            StunTest::signedBindingRequest("", kPassword, c.dataLength, c.msForm);
        // Keeps the test data within the largest value a 16-bit size can hold.
        ASSERT_LE(bytes.size(), 65535u);
        StunMessage m;
        ASSERT_TRUE(m.parse(bytes.data(), bytes.size(), 0));
        EXPECT_TRUE(m.verifyFingerprint());
        EXPECT_TRUE(m.verifyMessageIntegrity(key(kPassword), std::strlen(kPassword), c.msForm));
        // The forms cannot agree for a Binding request: the MS form hashes a length field of L +
        // 12 and the standard form one of L + 4, even where L needs no padding.
        EXPECT_FALSE(m.verifyMessageIntegrity(key(kPassword), std::strlen(kPassword), !c.msForm));
        EXPECT_FALSE(m.verifyMessageIntegrity(key("wrong"), 5, c.msForm));
    }
}

TEST_F(StunMessageTest, MsTurnAttributesKeepTheirLayouts) {
    uint8_t id[16];
    stunNewTransactionId(id);
    StunMessage m;
    ASSERT_TRUE(m.begin(STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE, id, 0, 0));
    m.useMsTurnForm();
    uint8_t connection[20];
    for (int i = 0; i < 20; ++i) connection[i] = uint8_t(i);
    // Has to be the first attribute, because the parser below recognises the unpadded layout by
    // it.
    ASSERT_TRUE(m.addU32Attribute(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE));
    ASSERT_TRUE(m.addMsSequenceNumber(connection, 7));
    ASSERT_TRUE(m.addAttribute(STUN_ATTR_REALM, "odd", 3));  // unpadded in this form
    // Here the padding is part of the value: the length field says 8 for 5 characters. REALM above
    // keeps length 3 and gets no filler.
    ASSERT_TRUE(m.addPaddedLengthStringAttribute(STUN_ATTR_CANDIDATE_IDENTIFIER, "12345", 5));
    ASSERT_TRUE(m.addAddressAttribute(STUN_ATTR_DESTINATION_ADDRESS, v4(10, 1, 2, 3), 3478));
    ASSERT_TRUE(m.finish());
    const uint8_t* p = m.payload() + 20;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 8),
              (std::vector<uint8_t>{0x00, 0x0F, 0, 4, 0x72, 0xC6, 0x4B, 0xC6}));
    p += 8;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x80, 0x50, 0, 24}));
    // The value is the 20-byte connection id followed by the big-endian sequence number, so its
    // last byte, index 23, is the 7.
    EXPECT_EQ(p[4 + 23], 7);
    p += 28;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 7),
              (std::vector<uint8_t>{0x00, 0x14, 0, 3, 'o', 'd', 'd'}));
    p += 7;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 12),
              (std::vector<uint8_t>{0x80, 0x54, 0, 8, '1', '2', '3', '4', '5', 0, 0, 0}));
    p += 12;
    // After a zero byte and family 1 come the port, 0x0D96 = 3478, and the address, both without
    // XOR.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 12),
              (std::vector<uint8_t>{0x00, 0x11, 0, 8, 0, 1, 0x0D, 0x96, 10, 1, 2, 3}));
    StunMessage r;
    ASSERT_TRUE(r.parse(m.payload(), m.payloadLength(), 0));
    EXPECT_FALSE(r.padded());
    EXPECT_EQ(r.attributeCount(), 5);
    IpAddress destination;
    uint16_t port = 0;
    ASSERT_TRUE(r.getAddressAttribute(STUN_ATTR_DESTINATION_ADDRESS, &destination, &port));
    EXPECT_EQ(port, 3478);
    const uint8_t* stripped = nullptr;
    const uint8_t quoted[] = {'"', 'n', 'o', 'n', 'c', 'e', '"', 0};
    // The result points into the input, past the leading quote. The closing quote and the NUL
    // behind it are dropped, which leaves 5 of 8 bytes.
    EXPECT_EQ(stunStripQuotes(quoted, sizeof quoted, &stripped), 5u);
    EXPECT_EQ(std::memcmp(stripped, "nonce", 5), 0);
}

TEST_F(StunMessageTest, ReadsErrorCodesAndLoadFigures) {
    uint8_t id[16];
    stunNewTransactionId(id);
    StunMessage m;
    ASSERT_TRUE(m.begin(STUN_CLASS_ERROR, STUN_METHOD_BINDING, id, 0, 0));
    ASSERT_TRUE(m.addErrorCode(STUN_ERROR_ROLE_CONFLICT, "Role Conflict"));
    // A big-endian number, here 0x012C = 300, then a two-byte name length and the name.
    uint8_t cur[] = {0, 0, 0x01, 0x2C, 0, 3, 'c', 'u', 'r'};
    uint8_t liar[] = {0, 0, 0, 9, 0, 9, 'a', 'v', 'g'};  // name length beyond the value
    uint8_t avg[] = {0, 0, 0, 77, 0, 3, 'a', 'v', 'g'};
    ASSERT_TRUE(m.addAttribute(STUN_ATTR_TAVRIN_PERCENTAGE, cur, sizeof cur));
    // Placed before the proper "avg" entry on purpose: the reader has to pass over it and go on,
    // and taking it would return 9 instead of 77.
    ASSERT_TRUE(m.addAttribute(STUN_ATTR_TAVRIN_PERCENTAGE, liar, sizeof liar));
    ASSERT_TRUE(m.addAttribute(STUN_ATTR_TAVRIN_PERCENTAGE, avg, sizeof avg));
    ASSERT_TRUE(m.finish());
    StunMessage r;
    ASSERT_TRUE(r.parse(m.frame(), m.frameLength(), 0));
    uint32_t code = 0;
    // Room for seven characters and the terminator.
    char reason[8];
    ASSERT_TRUE(r.getErrorCode(&code, reason, sizeof reason));
    EXPECT_EQ(code, 487u);
    EXPECT_STREQ(reason, "Role Co");  // cut to the buffer
    uint32_t value = 0;
    ASSERT_TRUE(r.findPercentage("cur", &value));
    EXPECT_EQ(value, 300u);
    ASSERT_TRUE(r.findPercentage("avg", &value));
    EXPECT_EQ(value, 77u);
    // A mere prefix of "cur" must not match, so the whole name has to be compared.
    EXPECT_FALSE(r.findPercentage("cu", &value));
    EXPECT_STREQ(stunAttributeName(0x9001), "TavrinPercentage");
    EXPECT_STREQ(stunMethodName(13), "unknown");
    EXPECT_STREQ(stunClassName(3), "Error");
}

// A refused attribute leaves the message as it was. 20 + 4 + 4050 plus 2 of padding is 4076;
// another 104 bytes do not fit, LIFETIME still does and makes 4084, and the 24 bytes of
// MESSAGE-INTEGRITY would reach 4108, beyond 4096.
TEST_F(StunMessageTest, BuildersStopWhenTheBufferIsFull) {
    uint8_t id[16];
    stunNewTransactionId(id);
    StunMessage m;
    ASSERT_TRUE(m.begin(STUN_CLASS_INDICATION, STUN_METHOD_SEND, id, 0, 0));
    std::vector<uint8_t> big(4050, 1);
    ASSERT_TRUE(m.addAttribute(STUN_ATTR_DATA, big.data(), big.size()));
    EXPECT_FALSE(m.addAttribute(STUN_ATTR_DATA, big.data(), 100));
    EXPECT_TRUE(m.addU32Attribute(STUN_ATTR_LIFETIME, 1));
    EXPECT_FALSE(m.addMessageIntegrity(key("k"), 1));
    EXPECT_LE(m.frameLength(), STUN_MESSAGE_CAPACITY);
}

}  // namespace
