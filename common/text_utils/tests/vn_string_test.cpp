/*
 * Checks the vn_string functions on plain, counted and binary input, with stress on the edges:
 * zero sizes, embedded NULs, empty needles and fields, and bytes above 0x7F. Small callbacks turn
 * tokens and fields into vectors that can be compared after the call, with the vector passed
 * through the context pointer. Buffers and counters start with marker values where a test must
 * tell an untouched value from a written one.
 */
#include "common/text_utils/vn_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reduces a comparison result to its sign, so the table does not depend on the size of the value.
int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(VnString, CopiesBounded) {
    char out[4];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(vn_string_copy(out, sizeof out, "abcdef"), 3u);
    EXPECT_STREQ(out, "abc");
    std::memset(out, 'X', sizeof out);
    // With size 0 there is no room even for a terminator, so the filler must survive.
    EXPECT_EQ(vn_string_copy(out, 0, "abc"), 0u);
    EXPECT_EQ(out[0], 'X');
    // Null data is allowed with length 0, and the output still becomes an empty string.
    EXPECT_EQ(vn_string_copy_n(out, sizeof out, nullptr, 0), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(vn_string_copy_n(out, sizeof out, "ab\0cd", 2), 2u);
    EXPECT_STREQ(out, "ab");
    char trimmed[16];
    EXPECT_EQ(vn_string_copy_trimmed(trimmed, sizeof trimmed, "  a b  "), 3u);
    EXPECT_STREQ(trimmed, "a b");
    EXPECT_EQ(vn_string_copy_trimmed(trimmed, sizeof trimmed, "   "), 0u);
    EXPECT_STREQ(trimmed, "");
    // Only spaces are trimmed: the tab at the front stays and the space at the end goes.
    EXPECT_EQ(vn_string_copy_trimmed_n(trimmed, sizeof trimmed, "\tx ", 3), 2u);
    EXPECT_STREQ(trimmed, "\tx");
}

// As signed bytes 0x80 is -128 and 0xFF is -1, both below 'a' at 97. strcmp compares unsigned
// bytes and would order these pairs the other way round.
TEST(VnString, ComparesWithSignedBytes) {
    const struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1},
        {"ab", "abc", -1}, {"\x80", "a", -1},  // high bytes sort first
        {"a", "\xff", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sign(vn_string_compare(c.a, c.b)), c.want) << c.a << "/" << c.b;
    EXPECT_EQ(vn_string_compare_nocase("HeLLo", "hello"), 0);
    // Case-sensitive order would put 'B' (66) before 'a' (97), so this result depends on the
    // folding.
    EXPECT_LT(vn_string_compare_nocase("apple", "BANANA"), 0);
}

TEST(VnString, ComparesCountedData) {
    // Only the first three bytes count, so the capitals behind them do not matter.
    EXPECT_EQ(vn_string_compare_n("abcXYZ", 3, "abc"), 0);
    // Matching every counted byte is not enough; the text must end there too.
    EXPECT_NE(vn_string_compare_n("abc", 3, "abcd"), 0);
    EXPECT_NE(vn_string_compare_n("ab", 2, "abc"), 0);
    EXPECT_EQ(vn_string_compare_nocase_n("ABC", 3, "abc"), 0);
    EXPECT_EQ(vn_string_compare_lengths("abc", 3, "abc", 3), 0);
    EXPECT_EQ(vn_string_compare_lengths("abc", 3, "abd", 3), -1);
    // With a common prefix the result is the length difference, 5 - 3 = 2, whereas the differing
    // byte above gives exactly -1.
    EXPECT_EQ(vn_string_compare_lengths("abcde", 5, "abc", 3), 2);
    EXPECT_LT(vn_string_compare_lengths("ab", 2, "abc", 3), 0);
    EXPECT_EQ(vn_string_compare_lengths("ab\0x", 4, "ab\0y", 4), 0);  // both end at the NUL
    EXPECT_EQ(vn_string_compare_nocase_lengths("ABc", 3, "abC", 3), 0);
}

TEST(VnString, FindsNeedles) {
    const char* text = "Hello World";
    EXPECT_EQ(vn_string_find(text, "World"), text + 6);
    EXPECT_EQ(vn_string_find(text, "world"), nullptr);
    EXPECT_EQ(vn_string_find_nocase(text, "WORLD"), text + 6);
    EXPECT_EQ(vn_string_find_n(text, 5, "World"), nullptr);  // outside the length
    // An empty needle is found at the start.
    EXPECT_EQ(vn_string_find_n(text, 11, ""), text);
    EXPECT_EQ(vn_string_find_nocase_n(text, 11, "lo w"), text + 3);
    // The needle starts with a NUL, and the first NUL, at index 1, is followed by 'b', so the
    // match is at 3. Searching up to a terminator could not find it.
    EXPECT_EQ(vn_memory_find_index("a\0b\0c", 5, "\0c", 2, true), 3);
    EXPECT_EQ(vn_memory_find_index("abc", 3, "abcd", 4, true), -1);
    EXPECT_EQ(vn_memory_find_index("xABC", 4, "abc", 3, false), 1);
    EXPECT_EQ(vn_string_find_bytes("xABC", 4, "abc", 3, true), nullptr);
}

TEST(VnString, ChecksBlankAndListPrefixes) {
    EXPECT_TRUE(vn_string_is_blank("", 0));
    EXPECT_TRUE(vn_string_is_blank(" \t\r\n", 4));
    EXPECT_FALSE(vn_string_is_blank(" x", 2));
    // The match is in the second element, and the prefix ends in the middle of it.
    EXPECT_TRUE(vn_string_list_has_prefix_nocase("video/H264,audio/OPUS", "AUDIO/op", ','));
    // The last element is one byte shorter than the prefix and so cannot match.
    EXPECT_FALSE(vn_string_list_has_prefix_nocase("video/H264,audio", "audio/", ','));
    EXPECT_FALSE(vn_string_list_has_prefix_nocase("", "a", ','));
}

// Holds a copy of the token's text, since the callback receives only a pointer and a length.
struct Token {
    std::string text;
    int quoted;
    int more;
};

int collect(void* context, const char* token, size_t length, int quoted, int more) {
    static_cast<std::vector<Token>*>(context)->push_back(
        {std::string(token, length), quoted, more});
    // The offset makes a callback result distinguishable from the data length, which the tokenizer
    // returns when it finds no token.
    return int(length) + 100;
}

TEST(VnString, TokenizesQuotedFields) {
    std::vector<Token> tokens;
    // Four fields, of which the empty one between the last two commas is not reported. The comma
    // after the closing quote only separates and does not create another token.
    const char text[] = "a,\"b c\",,d";
    int result = vn_string_tokenize_quoted(text, std::strlen(text), collect, &tokens, ',');
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].text, "a");
    EXPECT_EQ(tokens[0].quoted, 0);
    EXPECT_EQ(tokens[1].text, "b c");
    EXPECT_EQ(tokens[1].quoted, 1);
    EXPECT_EQ(tokens[1].more, 1);
    EXPECT_EQ(tokens[2].text, "d");
    EXPECT_EQ(tokens[2].more, 0);
    // The last token "d" has length 1, so its callback returned 101.
    EXPECT_EQ(result, 101);

    tokens.clear();
    // A missing closing quote still yields the token, marked as quoted and as ended by the data.
    const char open[] = "x,\"unterminated";
    vn_string_tokenize_quoted(open, std::strlen(open), collect, &tokens, ',');
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1].text, "unterminated");
    EXPECT_EQ(tokens[1].quoted, 1);
    EXPECT_EQ(tokens[1].more, 0);

    tokens.clear();
    // No field has content, so the callback never runs and the length, 2, comes back.
    EXPECT_EQ(vn_string_tokenize_quoted(",,", 2, collect, &tokens, ','), 2);
    EXPECT_TRUE(tokens.empty());
}

// The prefix records which callback received the field, so the order and the alternation show in
// one list.
void first(void* context, const char* field, size_t length) {
    static_cast<std::vector<std::string>*>(context)->push_back("1:" + std::string(field, length));
}
void second(void* context, const char* field, size_t length) {
    static_cast<std::vector<std::string>*>(context)->push_back("2:" + std::string(field, length));
}

TEST(VnString, SplitsAlternatingFields) {
    std::vector<std::string> got;
    // The empty field after k2 uses up a turn for second without a call, which is why k3 goes to
    // first.
    const char text[] = "k1=v1=k2==k3";
    vn_string_split_alternating(text, std::strlen(text), '=', first, second, &got);
    const std::vector<std::string> want = {"1:k1", "2:v1", "1:k2", "1:k3"};
    EXPECT_EQ(got, want);
}

// consumed counts input bytes, not output. With size 6, "a&b" stops after 'a' because 1 + 5 is not
// below 6; with size 7 everything fits. Plain text may fill the buffer completely, as "abc" with
// size 2 shows.
TEST(VnString, XmlEscapesIntoBoundedOutput) {
    const struct {
        const char* in;
        size_t size;
        const char* out;
        size_t consumed;
    } cases[] = {
        {"a&b", 16, "a&amp;b", 3}, {"a&b", 6, "a", 1},  // "&amp;" must leave one byte free
        {"a&b", 7, "a&amp;b", 3},  {"<>\"'", 64, "&lt;&gt;&quot;&apos;", 4},
        {"abc", 2, "ab", 2},       {"abc", 0, "", 0},
    };
    for (const auto& c : cases) {
        char out[64];
        // No row expects 99, so a call that failed to set consumed would be noticed.
        size_t consumed = 99;
        size_t n = vn_xml_escape_string(out, c.size, &consumed, c.in);
        // The output has no terminator, so the string is built from the returned length.
        EXPECT_EQ(std::string(out, n), c.out) << c.in << " " << c.size;
        EXPECT_EQ(consumed, c.consumed) << c.in << " " << c.size;
    }
}

}  // namespace
