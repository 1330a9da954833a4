/*
 * Checks the GUID value type through its public functions: creation, strict parsing, lower-case
 * printing, hashing, ordering and the separate UUID byte form. Many tests parse a fixed text into
 * a vn_guid, then check its fields or print it again through a shared helper, so a mistake in
 * either direction shows up as a changed value or string. Accepted and rejected spellings stand
 * side by side in tables. The tests share no state and may run in any order.
 */
#include "common/vn_random/vn_guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The 37-byte array is the smallest guid_to_string accepts; with less it would write nothing and
// the string would be built from uninitialised bytes.
std::string text(const vn_guid& g) {
    char out[VN_GUID_STRING_SIZE];
    guid_to_string(out, sizeof out, &g, "out", __FILE__, __LINE__);
    return out;
}

TEST(VnGuid, CreatedGuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        vn_guid g;
        ASSERT_EQ(vn_guid_create(&g), 0);
        EXPECT_FALSE(vn_guid_null(&g));
        std::string s = text(g);
        ASSERT_EQ(s.size(), 36u);
        for (size_t k = 0; k < s.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(s[k], '-');
            } else {
                EXPECT_TRUE((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'a' && s[k] <= 'f')) << s;
            }
        }
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth,
        // where the top two bits are fixed at 10, leaving binary 1000 to 1011: the digits 8, 9, a
        // and b.
        EXPECT_EQ(s[14], '4') << s;
        EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b') << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(VnGuid, ParsesTextTable) {
    // The valid rows differ only in letter case and must print the same text. The others are
    // refused for braces, a digit too many, one too few, a wrong separator, a letter past f, and
    // no text at all.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0123abcd-4567-89ef-0011-223344556677", true},
        {"0123ABCD-4567-89EF-0011-223344556677", true},
        {"{0123abcd-4567-89ef-0011-223344556677}", false},
        {"0123abcd-4567-89ef-0011-2233445566778", false},
        {"0123abcd-4567-89ef-0011-22334455667", false},
        {"0123abcd+4567-89ef-0011-223344556677", false},
        {"0123abcg-4567-89ef-0011-223344556677", false},
        {"", false},
    };
    for (const auto& c : cases) {
        vn_guid g;
        EXPECT_EQ(vn_guid_from_string(&g, c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(text(g), "0123abcd-4567-89ef-0011-223344556677");
        }
    }
}

// Every digit position against the bytes just outside each digit range and
// bytes of the upper half; every position also takes both letter cases.
TEST(VnGuid, EveryDigitPositionRejectsNonHexBytes) {
    const std::string good = "0123abcd-4567-89ef-0011-223344556677";
    // '/' and ':' enclose the digits, '@' and 'G' the capitals, '`' and 'g' the small letters.
    // 0xb0, 0xc1 and 0xe1 are '0', 'A' and 'a' with the top bit set, which a parser that masks to
    // seven bits would accept.
    const char bad[] = {'/', ':', '@', 'G',    '`',    'g',    ' ',    '-',
                        '{', '}', 'x', '\x80', '\xb0', '\xc1', '\xe1', '\xff'};
    for (size_t k = 0; k < good.size(); ++k) {
        if (k == 8 || k == 13 || k == 18 || k == 23) continue;
        for (char c : bad) {
            std::string t = good;
            t[k] = c;
            vn_guid g;
            EXPECT_FALSE(vn_guid_from_string(&g, t.c_str()))
                << "position " << k << " byte " << int(static_cast<unsigned char>(c));
            EXPECT_FALSE(vn_guid_from_string_n(&g, t.data(), t.size())) << k;
        }
        const struct {
            char digit;
            char lower;
        } edges[] = {{'0', '0'}, {'9', '9'}, {'a', 'a'}, {'f', 'f'}, {'A', 'a'}, {'F', 'f'}};
        for (const auto& e : edges) {
            std::string t = good;
            t[k] = e.digit;
            std::string expected = good;
            expected[k] = e.lower;
            vn_guid g;
            ASSERT_TRUE(vn_guid_from_string(&g, t.c_str())) << t;
            EXPECT_EQ(text(g), expected);
        }
    }
    // The dashes are fixed: a digit in a dash position fails, as does a
    // dash moved one place.
    for (size_t k : {8u, 13u, 18u, 23u}) {
        std::string t = good;
        t[k] = '0';
        vn_guid g;
        EXPECT_FALSE(vn_guid_from_string(&g, t.c_str())) << t;
        t[k] = '0';
        // For k = 8 the text becomes 0123abcd0-567-89ef-..., still 36 characters with four dashes,
        // so only the place of the dash can make it fail.
        t[k + 1] = '-';
        EXPECT_FALSE(vn_guid_from_string(&g, t.c_str())) << t;
    }
}

TEST(VnGuid, MixedCaseAndAllDigitValuesRoundTrip) {
    vn_guid g;
    ASSERT_TRUE(vn_guid_from_string(&g, "FEDCba98-7654-3210-AbCd-Ef0123456789"));
    EXPECT_EQ(text(g), "fedcba98-7654-3210-abcd-ef0123456789");
    EXPECT_EQ(g.data1, 0xfedcba98u);
    EXPECT_EQ(g.data2, 0x7654u);
    EXPECT_EQ(g.data3, 0x3210u);
    EXPECT_EQ(g.data4[0], 0xab);
    EXPECT_EQ(g.data4[1], 0xcd);
    EXPECT_EQ(g.data4[2], 0xef);
    EXPECT_EQ(g.data4[7], 0x89);
    ASSERT_TRUE(vn_guid_from_string(&g, "ffffffff-ffff-ffff-ffff-ffffffffffff"));
    EXPECT_EQ(g.data1, 0xffffffffu);
    EXPECT_EQ(g.data4[7], 0xff);
    ASSERT_TRUE(vn_guid_from_string(&g, "00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(vn_guid_null(&g));
}

TEST(VnGuid, FieldsFollowTheGuidLayout) {
    vn_guid g;
    ASSERT_TRUE(vn_guid_from_string(&g, "00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_EQ(g.data1, 0x00112233u);
    EXPECT_EQ(g.data2, 0x4455u);
    EXPECT_EQ(g.data3, 0x6677u);
    EXPECT_EQ(g.data4[0], 0x88);
    EXPECT_EQ(g.data4[7], 0xff);
    // data1 takes the digits 00112233 as one number, which a little-endian host stores as 33 22 11
    // 00, so memory and text differ here, although data4 keeps the order of the text.
    uint8_t raw[16];
    std::memcpy(raw, &g, 16);
    EXPECT_EQ(raw[0], 0x33);  // 32-bit field stored little-endian
}

TEST(VnGuid, ParsesCountedTextUpTo37) {
    // With a count of 37 the last byte need not be a NUL, so the X passes; as NUL-terminated text,
    // 37 characters are refused in ParsesTextTable.
    const char text37[] = "0123abcd-4567-89ef-0011-223344556677X";
    vn_guid g;
    EXPECT_TRUE(vn_guid_from_string_n(&g, text37, 37));
    EXPECT_FALSE(vn_guid_from_string_n(&g, "0123abcd-4567-89ef-0011-223344556677XY", 38));
    EXPECT_FALSE(vn_guid_from_string_n(&g, text37, 20));
}

TEST(VnGuid, ShortBufferPrintsMessageAndKeepsBuffer) {
    vn_guid g;
    ASSERT_EQ(vn_guid_create(&g), 0);
    // One byte short: the 36 characters would fit but not the NUL. The K filling shows whether the
    // refused call wrote to either end.
    char small[36];
    std::memset(small, 'K', sizeof small);
    testing::internal::CaptureStdout();
    guid_to_string(small, sizeof small, &g, "small", "caller.cpp", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "guid_to_string, buffer too short \"small\" length 36, caller.cpp:42\n");
    EXPECT_EQ(small[0], 'K');
    EXPECT_EQ(small[35], 'K');
}

TEST(VnGuid, HashesAndEquality) {
    vn_guid nil;
    vn_guid_set_null(&nil);
    EXPECT_TRUE(vn_guid_null(&nil));
    EXPECT_EQ(vn_guid_hash(&nil), 0u);
    vn_guid g;
    ASSERT_TRUE(vn_guid_from_string(&g, "10000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(vn_guid_hash(&g), 1u);  // digit k goes to nibble k mod 8
    ASSERT_TRUE(vn_guid_from_string(&g, "00000000-1000-0000-0000-000000000000"));
    EXPECT_EQ(vn_guid_hash(&g), 1u);  // so the ninth digit folds onto the first
    // FNV-1a over 16 zero bytes, computed independently.
    uint32_t h = 0x811c9dc5u;
    // XOR with a zero byte changes nothing, so each FNV-1a step shrinks to the multiplication,
    // which wraps modulo 2^32.
    for (int i = 0; i < 16; ++i) h *= 16777619u;
    EXPECT_EQ(vn_guid_fnv_hash(&nil), h);
    vn_guid copy = g;
    EXPECT_TRUE(copy == g);
    EXPECT_FALSE(copy == nil);
}

TEST(VnGuid, UuidBytesRoundTrip) {
    const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    char out[37];
    ASSERT_TRUE(vn_uuid_bytes_to_string(out, sizeof out, bytes, 16));
    EXPECT_STREQ(out, "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_FALSE(vn_uuid_bytes_to_string(out, sizeof out, bytes, 15));
    uint8_t back[16];
    // Parses the text of the first call, so the refused 15-byte call in between must have left out
    // unchanged.
    EXPECT_EQ(vn_uuid_bytes_from_string(back, sizeof back, out), 16);
    EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
    EXPECT_EQ(vn_uuid_bytes_from_string(back, 15, out), -1);
    EXPECT_EQ(vn_uuid_bytes_from_string(back, 16, "00112233-44556677-8899-aabbccddeeff"), -1);
    EXPECT_EQ(vn_uuid_bytes_from_string(back, 16, "00112233-4455-6677-8899-aabbccddeeff0"), -1);
    EXPECT_EQ(vn_uuid_bytes_from_string(back, 16, "0011"), -1);
}

TEST(VnGuid, OrdersByStoredBytesAsUnsigned) {
    // Each row: a < b in the one GUID order.
    struct Case {
        const char* what;
        vn_guid a;
        vn_guid b;
    };
    // On a little-endian host 0x100 is stored as 00 01 00 00 and 2 as 02 00 00 00, so the larger
    // number sorts first. In the unsigned row, a signed comparison would read 0x80 as -128 and put
    // it before 0x01.
    const Case cases[] = {
        {"null before anything", {0, 0, 0, {0}}, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}},
        {"first stored byte of data1 decides, not its value",
         {0x00000100u, 0, 0, {0}},
         {0x00000002u, 0, 0, {0}}},
        {"bytes compare unsigned", {0, 0, 0, {0x01}}, {0, 0, 0, {0x80}}},
        {"data2 before data3", {0, 0x0001, 0xffff, {0}}, {0, 0x0002, 0, {0}}},
        {"last byte decides when the rest is equal",
         {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}},
         {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(vn_guid_compare(&c.a, &c.b), 0);
        EXPECT_GT(vn_guid_compare(&c.b, &c.a), 0);
        EXPECT_EQ(vn_guid_compare(&c.a, &c.a), 0);
        EXPECT_TRUE(VnGuidLess()(c.a, c.b));
        EXPECT_FALSE(VnGuidLess()(c.b, c.a));
        EXPECT_FALSE(VnGuidLess()(c.a, c.a));
    }
    std::set<vn_guid, VnGuidLess> keys;
    // b goes in before a, so the order checked below comes from the comparator and not from
    // insertion; the second a must be dropped as a duplicate.
    for (const Case& c : cases) {
        keys.insert(c.b);
        keys.insert(c.a);
        keys.insert(c.a);
    }
    EXPECT_EQ(keys.size(), 2 * (sizeof cases / sizeof cases[0]));  // ten distinct GUIDs
    const vn_guid* previous = nullptr;
    for (const vn_guid& key : keys) {
        if (previous) {
            EXPECT_LT(std::memcmp(previous, &key, sizeof key), 0);
        }
        previous = &key;
    }
}

}  // namespace
