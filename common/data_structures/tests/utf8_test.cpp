/*
 * Checks the bounded UTF-8 helpers with tables and direct calls, each pairing a byte string with
 * the result and the status word expected. A status bit stays set once raised, so each table case
 * starts with a fresh word and the tests made of single calls zero it again after an expected
 * error. Many inputs are cut or malformed on purpose, which also fixes what a helper returns
 * beside an error.
 */
#include "common/data_structures/vn_utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The length comes from the lead byte alone: "\xe2" with one byte available still gives 3, so a
// caller must compare the result with the bytes it has left. 0x80 can only continue a sequence and
// 0xf8 starts no valid one, hence -1.
TEST(Utf8, SequenceLengthFromLeadByte) {
    EXPECT_EQ(vn_utf8_sequence_length("\x7f", 1), 1);
    EXPECT_EQ(vn_utf8_sequence_length("\xc3", 1), 2);
    EXPECT_EQ(vn_utf8_sequence_length("\xe2", 1), 3);
    EXPECT_EQ(vn_utf8_sequence_length("\xf0", 1), 4);
    EXPECT_EQ(vn_utf8_sequence_length("\x80", 1), -1);
    EXPECT_EQ(vn_utf8_sequence_length("\xf8", 1), -1);
    EXPECT_EQ(vn_utf8_sequence_length("a", 0), -1);
}

TEST(Utf8, CountsCharactersAndFlagsBadInput) {
    const struct {
        std::string bytes;
        // Also expected beside an error: the characters before the problem, so "x\xe2\x41\x41"
        // gives 1 and the bytes after it are not counted. A sequence cut by the end of the text
        // still counts as one.
        size_t count;
        uint32_t status;
    } cases[] = {
        {"\xc3\xa9", 1, 0},
        {"a\xc3\xa9z", 3, 0},
        {"\x7f", 1, 0},
        {"\xe2\x82", 1, VN_UTF8_BAD_INPUT},          // truncated at the end
        {"ab\x80", 2, VN_UTF8_BAD_INPUT},            // bad lead byte
        {"\xc0\xaf", 0, VN_UTF8_BAD_INPUT},          // overlong '/'
        {"\xe0\x80\xaf", 0, VN_UTF8_BAD_INPUT},      // overlong '/'
        {"\xf0\x82\x82\xac", 0, VN_UTF8_BAD_INPUT},  // overlong euro sign
        {"\xf4\x90\x80\x80", 0, VN_UTF8_BAD_INPUT},  // above U+10FFFF
        {"x\xe2\x41\x41", 1, VN_UTF8_BAD_INPUT},     // sequence cut by ASCII
        {"\xf0\x9f\x98\x80", 1, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t status = 0;
        EXPECT_EQ(vn_utf8_count_chars(c.bytes.data(), c.bytes.size(), &status), c.count);
        EXPECT_EQ(status, c.status);
    }
}

TEST(Utf8, CopiesOneCharacter) {
    // Offsets: 'a' at 0, a whole two-byte sequence at 1, its continuation byte at 2, and at 3 a
    // three-byte sequence with its last byte missing.
    const std::string text = "a\xc3\xa9\xe2\x82";
    char out[4];
    uint32_t status = 0;
    EXPECT_EQ(vn_utf8_copy_char(out, sizeof out, text.data(), text.size(), 1, &status), 2);
    EXPECT_EQ(std::string(out, 2), "\xc3\xa9");
    EXPECT_EQ(status, 0u);
    // The length is returned even when it does not fit in one byte of room, so only the status
    // tells that the copy failed.
    EXPECT_EQ(vn_utf8_copy_char(out, 1, text.data(), text.size(), 1, &status), 2);
    EXPECT_EQ(status, VN_UTF8_NO_ROOM);
    status = 0;
    EXPECT_EQ(vn_utf8_copy_char(out, sizeof out, text.data(), text.size(), 3, &status), 3);
    EXPECT_EQ(status, VN_UTF8_BAD_INPUT);
    status = 0;
    // Position 2 is inside a sequence and 99 is past the end; both give length 0, unlike the
    // truncated sequence above, which still reports 3.
    EXPECT_EQ(vn_utf8_copy_char(out, sizeof out, text.data(), text.size(), 2, &status), 0);
    EXPECT_EQ(status, VN_UTF8_BAD_INPUT);
    status = 0;
    EXPECT_EQ(vn_utf8_copy_char(out, sizeof out, text.data(), text.size(), 99, &status), 0);
    EXPECT_EQ(status, VN_UTF8_BAD_INPUT);
}

TEST(Utf8, UppercasesAsciiAndStopsAtProblems) {
    char out[16];
    uint32_t status = 0;
    std::string in = "ab\xc3\xa9z";
    size_t n = vn_utf8_copy_uppercase(out, sizeof out, in.data(), in.size(), &status);
    EXPECT_EQ(std::string(out, n), "AB\xc3\xa9Z");
    EXPECT_EQ(status, 0u);
    // After "AB" one byte is left and the next sequence needs two, so output stops at 2 bytes
    // instead of splitting the character.
    n = vn_utf8_copy_uppercase(out, 3, in.data(), in.size(), &status);
    EXPECT_EQ(std::string(out, n), "AB");
    EXPECT_EQ(status, VN_UTF8_NO_ROOM);
    status = 0;
    in = "ab\xe2\x82";
    n = vn_utf8_copy_uppercase(out, sizeof out, in.data(), in.size(), &status);
    EXPECT_EQ(std::string(out, n), "AB");
    EXPECT_EQ(status, VN_UTF8_BAD_INPUT);
}

TEST(Utf8, TrimsPartialSequences) {
    const struct {
        std::string bytes;
        bool ok;
        // Four continuation bytes in front fail, because a sequence has at most three after its
        // lead; a text of nothing but continuation bytes fails too.
        size_t leading;
        size_t trailing;
    } cases[] = {
        {"", true, 0, 0},
        {"abc", true, 0, 0},
        {"\xa9xyz", true, 1, 0},
        {"xy\xe2\x82", true, 0, 2},
        {"xy\xe2\x82\xac", true, 0, 0},
        {"x\xc3\xa9\xa9", true, 0, 1},
        {"\x82\xacx\xc3", true, 2, 1},
        {"\x80\x80", false, 0, 0},
        {"\x80\x80\x80\x80x", false, 0, 0},
    };
    for (const auto& c : cases) {
        // 99 is a value no case expects, so an output left unwritten shows up.
        size_t leading = 99, trailing = 99;
        EXPECT_EQ(vn_utf8_trim_partial(&leading, &trailing, c.bytes.data(), c.bytes.size()), c.ok);
        if (c.ok) {
            EXPECT_EQ(leading, c.leading);
            EXPECT_EQ(trailing, c.trailing);
        }
    }
}

TEST(Utf8, DecodesCodePoints) {
    const struct {
        // Some literals are split because a hex escape takes in every hex digit that follows:
        // "\x80a" would be one escape, not two bytes.
        std::string bytes;
        // Decoding goes on after bad input, where counting stops: a stray "\x80" before "a" still
        // yields 'a', with the error bit set.
        std::u32string want;
        uint32_t status;
    } cases[] = {
        {"\xc4\x80", U"\u0100", 0},
        {"a\xe2\x82\xac"
         "b",
         U"a\u20acb", 0},
        {"\xf0\x9f\x98\x80", U"\U0001F600", 0},
        {"\x80"
         "a",
         U"a", VN_UTF8_BAD_INPUT},
        {"\xc3"
         "ab",
         U"b", VN_UTF8_BAD_INPUT},                       // the ASCII byte is lost with the sequence
        {"\xc3\xc4\x80", U"\u0100", VN_UTF8_BAD_INPUT},  // the new lead starts over
        {"\xc0\xaf"
         "x",
         U"x", VN_UTF8_BAD_INPUT},                               // overlong
        {"\xe0\x80\xaf", U"", VN_UTF8_BAD_INPUT},                // overlong
        {"ab\xe2\x82", U"ab", VN_UTF8_BAD_INPUT},                // truncated at the end
        {std::string("a\0b", 3), std::u32string(U"a\0", 2), 0},  // a NUL ends decoding
    };
    for (const auto& c : cases) {
        uint32_t out[8];
        uint32_t status = 0;
        size_t n = vn_utf8_decode(out, 8, c.bytes.data(), c.bytes.size(), &status);
        EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(out), n), c.want);
        EXPECT_EQ(status, c.status);
    }
    uint32_t small[2];
    uint32_t status = 0;
    EXPECT_EQ(vn_utf8_decode(small, 2, "abc", 3, &status), 2u);
    EXPECT_EQ(status, VN_UTF8_NO_ROOM);
}

TEST(Utf8, AsciiToUcs4SkipsHighBytes) {
    uint32_t out[8];
    uint32_t status = 0;
    // The two high bytes are dropped one by one, so four bytes give two code points.
    size_t n = vn_utf8_ascii_to_ucs4(out, 8, "a\xc3\xa9z", 4, &status);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(out[0], uint32_t('a'));
    EXPECT_EQ(out[1], uint32_t('z'));
    EXPECT_EQ(status, VN_UTF8_BAD_INPUT);
    status = 0;
    EXPECT_EQ(vn_utf8_ascii_to_ucs4(out, 1, "ab", 2, &status), 1u);
    EXPECT_EQ(status, VN_UTF8_NO_ROOM);
}

}  // namespace
