/*
 * Exercises the base64, hex, URL and XML codecs through their public functions. Base64 is held
 * against OpenSSL for lengths 0 to 199 and then decoded back, while the other cases are mostly
 * tables of input, room and expected result. Failing rows carry a null expected output, so the
 * loops compare output only after success. Several cases use room one short of what is needed to
 * pin down what happens at the limit.
 */
#include "common/data_structures/vn_codecs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string encode(const std::vector<uint8_t>& data) {
    std::string out(vn_base64_encoded_length(data.size()), '\0');
    size_t n = vn_base64_encode(out.data(), out.size(), data.data(), data.size());
    out.resize(n);
    return out;
}

TEST(Base64, EncodesLikeOpenSsl) {
    std::mt19937 rng(7);
    for (size_t length = 0; length < 200; ++length) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = uint8_t(rng());
        std::string ours = encode(data);
        // EVP_EncodeBlock also writes a terminating NUL, which needs the extra byte.
        std::vector<unsigned char> theirs(vn_base64_encoded_length(length) + 1);
        int n = EVP_EncodeBlock(theirs.data(), data.data(), int(length));
        ASSERT_EQ(ours, std::string(reinterpret_cast<char*>(theirs.data()), size_t(n))) << length;

        std::vector<uint8_t> back(length + 3);
        size_t count = 0;
        ASSERT_TRUE(vn_base64_decode(back.data(), back.size(), &count, ours.data(), ours.size()));
        // Cutting to count makes the comparison check the reported length as well.
        back.resize(count);
        EXPECT_EQ(back, data) << length;
        // EVP_DecodeBlock counts padding as zero bytes: for 4 input bytes it would return 6, so
        // only multiples of 3 can match length.
        if (length % 3 == 0 && length > 0) {
            // OpenSSL decodes whole groups; compare on unpadded lengths.
            std::vector<unsigned char> decoded(length + 3);
            int m =
                EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(ours.data()),
                                int(ours.size()));
            ASSERT_EQ(m, int(length));
            EXPECT_EQ(std::memcmp(decoded.data(), data.data(), length), 0);
        }
    }
}

TEST(Base64, EncodeNeedsRoomForWholeGroups) {
    const uint8_t data[4] = {1, 2, 3, 4};
    char out[8];
    // Four bytes make two groups of four characters; with room for 7 the result is 0, not the 4 of
    // the first group.
    EXPECT_EQ(vn_base64_encode(out, 7, data, 4), 0u);
    EXPECT_EQ(vn_base64_encode(out, 8, data, 4), 8u);
    EXPECT_EQ(std::string(out, 8), "AQIDBA==");
    EXPECT_EQ(vn_base64_encode(out, 0, data, 0), 0u);
}

TEST(Base64, DecodeTable) {
    // Room counts decoded bytes. A lone "Q" holds six bits, too few for a byte, and still succeeds
    // with no output; missing padding is accepted, but blanks and line ends are not.
    const struct {
        const char* text;
        size_t room;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"", 8, true, ""},
        {"QQ==", 8, true, "A"},
        {"QQ", 8, true, "A"},
        {"Q", 8, true, ""},
        {"QUI=", 8, true, "AB"},
        {"QUJD", 8, true, "ABC"},
        {"QUJD", 2, false, nullptr},
        {"QUI", 1, false, nullptr},
        {"QQ", 0, false, nullptr},
        {"QU JD", 8, false, nullptr},
        {"QUJD\n", 8, false, nullptr},
        {"QU-D", 8, false, nullptr},
        {"QUJDRA==", 8, true, "ABCD"},
        {"QQ==QUJD", 8, true, "A"},  // reading stops at the first '='
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        size_t count = 99;
        bool ok = vn_base64_decode(out, c.room, &count, c.text, std::strlen(c.text));
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), count), c.bytes) << c.text;
        }
    }
}

// Values follow the standard alphabet: A-Z take 0 to 25, so 'a' is 26, and '/' is last. Padding
// and the URL-safe '-' have no value.
TEST(Base64, CharValues) {
    uint8_t v;
    ASSERT_TRUE(vn_base64_char_value(&v, '/'));
    EXPECT_EQ(v, 63);
    ASSERT_TRUE(vn_base64_char_value(&v, 'a'));
    EXPECT_EQ(v, 26);
    EXPECT_FALSE(vn_base64_char_value(&v, '='));
    EXPECT_FALSE(vn_base64_char_value(&v, '-'));
}

TEST(Hex, EncodesAndDecodes) {
    const uint8_t data[3] = {0x00, 0xAB, 0xff};
    char out[6];
    EXPECT_EQ(vn_hex_encode(out, 6, data, 3), 6u);
    EXPECT_EQ(std::string(out, 6), "00abff");
    // Unlike base64 above, a short buffer still gets the two pairs that fit.
    EXPECT_EQ(vn_hex_encode(out, 5, data, 3), 4u);  // the last byte does not fit
    uint8_t back[3];
    size_t count = 0;
    EXPECT_TRUE(vn_hex_decode(back, 3, &count, "00ABff", 6));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::memcmp(back, data, 3), 0);
    EXPECT_FALSE(vn_hex_decode(back, 3, &count, "00ABf", 5));
    EXPECT_FALSE(vn_hex_decode(back, 2, &count, "00ABff", 6));
    EXPECT_FALSE(vn_hex_decode(back, 3, &count, "00AGff", 6));
}

TEST(UrlDecode, Table) {
    // Size includes the terminating NUL, so "abc" needs 4 and even empty text needs 1. An escaped
    // zero byte is dropped: "a%00b" becomes "ab".
    const struct {
        const char* text;
        size_t size;
        int result;
        const char* out;
    } cases[] = {
        {"a+b%2Fc", 16, VN_URL_DECODE_OK, "a b/c"},
        {"a%2fc", 16, VN_URL_DECODE_OK, "a/c"},
        {"a%00b", 16, VN_URL_DECODE_OK, "ab"},
        {"ab%2", 16, VN_URL_DECODE_BAD_ESCAPE, nullptr},
        {"%zz", 16, VN_URL_DECODE_BAD_ESCAPE, nullptr},
        {"%", 16, VN_URL_DECODE_BAD_ESCAPE, nullptr},
        {"abc", 3, VN_URL_DECODE_NO_ROOM, nullptr},
        {"abc", 4, VN_URL_DECODE_OK, "abc"},
        {"", 1, VN_URL_DECODE_OK, ""},
        {"", 0, VN_URL_DECODE_NO_ROOM, nullptr},
    };
    for (const auto& c : cases) {
        char out[16];
        int r = vn_url_decode(out, c.size, c.text, std::strlen(c.text));
        EXPECT_EQ(r, c.result) << c.text;
        if (r == VN_URL_DECODE_OK && c.out) {
            EXPECT_STREQ(out, c.out) << c.text;
        }
    }
    char out[3];
    EXPECT_TRUE(vn_url_decode_allow_truncation(out, sizeof out, "abcdef", 6));
    EXPECT_FALSE(vn_url_decode_allow_truncation(out, sizeof out, "%zz", 3));
}

// Output sink for vn_xml_unescape; context is the std::string passed by the test, so text arriving
// in pieces is joined.
void append(void* context, const char* data, size_t length) {
    static_cast<std::string*>(context)->append(data, length);
}

TEST(XmlUnescape, Table) {
    // "&AMP;" shows that case is ignored in that entity name. An unknown name, a bare '<' and
    // references without a semicolon are errors.
    const struct {
        const char* text;
        bool ok;
        const char* out;
    } cases[] = {
        {"a&AMP;b", true, "a&b"}, {"&lt;x&gt; &quot;&apos;", true, "<x> \"'"},
        {"plain", true, "plain"}, {"a&nbsp;b", false, nullptr},
        {"a<b", false, nullptr},  {"a&am", false, nullptr},
        {"&", false, nullptr},
    };
    for (const auto& c : cases) {
        std::string got;
        bool ok = vn_xml_unescape(c.text, std::strlen(c.text), append, &got);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(got, c.out) << c.text;
        }
    }
}

TEST(XmlUnescape, BufferFormLeavesOutPiecesThatDoNotFit) {
    char out[6];
    // The result stays true although text was left out, so it does not tell the caller about lost
    // output.
    EXPECT_TRUE(vn_xml_unescape_to_buffer(out, sizeof out, "ab&amp;cdefgh", 13));
    EXPECT_STREQ(out, "ab&");  // "cdefgh" did not fit with its NUL
    // The 'X' shows that the NUL really gets written when there is room for nothing else.
    char one[1] = {'X'};
    EXPECT_TRUE(vn_xml_unescape_to_buffer(one, 1, "abc", 3));
    EXPECT_EQ(one[0], '\0');
}

}  // namespace
