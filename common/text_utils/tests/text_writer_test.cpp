/*
 * Checks the text writers from two sides: TextBuffer for what it stores and counts when space runs
 * out, and the TextWriter helpers for the exact bytes they emit. The helper tests use a subclass
 * that overrides writeBytes, the one sink through which their output arrives, and keeps both the
 * separate writes and the joined text. Tables hold the truncation and XML cases, so a new case is
 * usually just a new row.
 */
#include "common/text_utils/text_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records each write so that tests can see how output was split.
class RecordingWriter : public TextWriter {
public:
    // The data comes with a length and is copied at once, so nothing depends on a terminator or on
    // the caller's storage lasting.
    void writeBytes(const char* data, size_t length) override {
        pieces.emplace_back(data, length);
        text.append(data, length);
    }
    std::vector<std::string> pieces;
    std::string text;
};

TEST(TextBuffer, CountsTruncatedOutput) {
    char storage[8];
    // The filler shows that the constructor itself terminates the storage, as the next check reads
    // it before any write.
    std::memset(storage, 'X', sizeof storage);
    TextBuffer<char> buffer(storage, sizeof storage);
    EXPECT_STREQ(buffer.text(), "");
    // Of 8 bytes one is for the NUL, so 7 of the 10 characters are held while the total still
    // counts all 10.
    buffer.writeString("abcdefghij");
    EXPECT_STREQ(buffer.text(), "abcdefg");
    EXPECT_EQ(buffer.usedLength(), 7u);
    EXPECT_EQ(buffer.totalLength(), 10u);
    EXPECT_TRUE(buffer.truncated());
    // A write to a full buffer changes only the total, from 10 to 13.
    buffer.write("xyz", 3);
    EXPECT_STREQ(buffer.text(), "abcdefg");
    EXPECT_EQ(buffer.usedLength(), 7u);
    EXPECT_EQ(buffer.totalLength(), 13u);
    // clear has to reset both counts, otherwise the buffer would still report truncation for "ab".
    buffer.clear();
    buffer.writeString("ab");
    EXPECT_STREQ(buffer.text(), "ab");
    EXPECT_EQ(buffer.usedLength(), 2u);
    EXPECT_EQ(buffer.totalLength(), 2u);
    EXPECT_FALSE(buffer.truncated());
}

// Capacity 1 has room for the terminator alone. Capacity 4 holds three characters, so "ab" then
// "cd" keeps the 'c', loses the 'd' and totals 4.
TEST(TextBuffer, TruncationTable) {
    const struct {
        uint32_t capacity;
        std::vector<const char*> writes;
        const char* held;
        uint32_t used;
        uint64_t total;
    } cases[] = {
        {1, {"abc"}, "", 0, 3},
        {4, {"ab", "c"}, "abc", 3, 3},
        {4, {"ab", "cd"}, "abc", 3, 4},
        {4, {"abcd", "e"}, "abc", 3, 5},
        {16, {"", "a", "", "bc"}, "abc", 3, 3},
    };
    for (const auto& c : cases) {
        std::vector<char> storage(c.capacity, 'X');
        TextBuffer<char> buffer(storage.data(), c.capacity);
        for (const char* w : c.writes) buffer.writeString(w);
        EXPECT_STREQ(buffer.text(), c.held);
        EXPECT_EQ(buffer.usedLength(), c.used);
        EXPECT_EQ(buffer.totalLength(), c.total);
    }
}

// With no capacity not even a terminator may be written, which the guard byte proves. The total is
// 5 for "hello" plus 5 for the digits.
TEST(TextBuffer, CapacityZeroOnlyCounts) {
    char guard = 'G';
    TextBuffer<char> buffer(&guard, 0);
    buffer.writeString("hello");
    buffer.printf("%d", 12345);
    EXPECT_EQ(guard, 'G');
    EXPECT_EQ(buffer.usedLength(), 0u);
    EXPECT_EQ(buffer.totalLength(), 10u);
}

TEST(TextBuffer, PrintfGoesThroughTheWriter) {
    FixedTextBuffer<32> buffer;
    EXPECT_EQ(buffer.printf("<%s id=\"%u\"/>", "iq", 7u), 12);
    EXPECT_STREQ(buffer.text(), "<iq id=\"7\"/>");
    EXPECT_FALSE(buffer.truncated());
}

// A maximum of -1 takes the text up to its NUL; otherwise it counts input bytes, so 4 of "abc&def"
// gives 8 output bytes. Control characters become hexadecimal references without leading zeros,
// except tab, line feed and carriage return.
TEST(TextWriter, EscapesXmlTable) {
    const struct {
        const char* in;
        long maximum;
        const char* out;
    } cases[] = {
        {"a<b>&\"c'", -1, "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"\x1b", -1, "&#x1b;"},
        {"\x01\x08\x0b\x0c\x0e\x1f", -1, "&#x1;&#x8;&#xb;&#xc;&#xe;&#x1f;"},
        {"tab\tlf\ncr\r", -1, "tab\tlf\ncr\r"},
        {"\x7f\xc3\xa9", -1, "\x7f\xc3\xa9"},
        {"abc&def", 4, "abc&amp;"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        RecordingWriter w;
        w.writeXmlEscapedN(c.in, c.maximum);
        EXPECT_EQ(w.text, c.out) << c.in;
    }
}

// Text between escapes must reach the sink as one write, not byte by byte.
TEST(TextWriter, WritesPlainRunsInOnePiece) {
    RecordingWriter w;
    w.writeXmlEscaped("hello&world");
    ASSERT_EQ(w.pieces.size(), 3u);
    EXPECT_EQ(w.pieces[0], "hello");
    EXPECT_EQ(w.pieces[1], "&amp;");
    EXPECT_EQ(w.pieces[2], "world");
}

// Hex digits come out in lower case, and '~', '-', '_' and '.' stay as they are.
TEST(TextWriter, UrlEncodesAndBackslashEscapes) {
    RecordingWriter url;
    url.writeUrlEncoded("a b/c~d-e_f.g\xff");
    EXPECT_EQ(url.text, "a%20b%2fc~d-e_f.g%ff");
    RecordingWriter bs;
    bs.writeBackslashEscaped("a\\b\\\\c");
    EXPECT_EQ(bs.text, "a\\\\b\\\\\\\\c");
    RecordingWriter counted;
    // The limit counts input, so both "x" and the backslash are taken and the output is three
    // bytes.
    counted.writeBackslashEscapedN("x\\yz", 2);
    EXPECT_EQ(counted.text, "x\\\\");
}

TEST(TextWriter, SimpleWritesReturnLengths) {
    RecordingWriter w;
    EXPECT_EQ(w.write("abc", 2), 2u);
    EXPECT_EQ(w.writeString("xyz"), 3u);
    EXPECT_EQ(w.writeChar('!'), 1u);
    EXPECT_EQ(w.text, "abxyz!");
}

}  // namespace
