/*
 * Checks the small helpers that compare and copy runs of bytes. One test sweeps the lengths 0 to
 * 36 against std::string results; the other pins down what a bounded field holds when a value
 * fits, is too long or is absent.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocols/xmpp/src/xmpp_util.h"

// The short-run compare and copy take different paths below 4, 8, 16 and
// above 32 bytes: every length across those edges, with a difference at each
// position, and copies that touch nothing outside their run.
TEST(ShortRuns, CompareAndCopyAtEveryLengthAndPosition) {
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    for (size_t n = 0; n <= 36; ++n) {
        std::string a = text.substr(0, n);
        std::string same = a;
        EXPECT_TRUE(Xmpp::Detail::bytesEqual(a.data(), same.data(), n)) << n;
        EXPECT_TRUE(Xmpp::Detail::textEquals(a.data(), n, same.data(), n)) << n;
        for (size_t at = 0; at < n; ++at) {
            std::string other = a;
            // '#' doesn't occur in text, so this always makes a real difference.
            other[at] = '#';
            EXPECT_FALSE(Xmpp::Detail::bytesEqual(a.data(), other.data(), n)) << n << " " << at;
        }
        if (n > 0) {
            EXPECT_FALSE(Xmpp::Detail::textEquals(a.data(), n, a.data(), n - 1)) << n;
        }

        std::string target(40, '.');
        // The dots around the run show stray writes: at n = 36, two remain on each side.
        Xmpp::Detail::copyBytes(&target[2], a.data(), n);
        EXPECT_EQ(target, ".." + a + std::string(38 - n, '.')) << n;
    }
}

TEST(ShortRuns, FieldCopiesStopAtTheirSize) {
    char field[8];
    // Starts at a wrong value, so a length left unwritten would show.
    size_t length = 99;
    Xml::XmlAttribute value{nullptr, 0, "id", 2, "1234567", 7};
    EXPECT_TRUE(Xmpp::Detail::copyField(field, sizeof field, &value, &length));
    EXPECT_EQ(std::string(field), "1234567");
    EXPECT_EQ(length, 7u);
    // Eight characters leave no room for the terminator: copyField refuses and empties the field,
    // where copyTruncated below keeps the first seven.
    value.value = "12345678";
    value.valueLength = 8;
    EXPECT_FALSE(Xmpp::Detail::copyField(field, sizeof field, &value, &length));
    EXPECT_EQ(std::string(field), "");
    EXPECT_EQ(length, 0u);
    // A null attribute counts as an empty value, not as a failure.
    EXPECT_TRUE(Xmpp::Detail::copyField(field, sizeof field, nullptr, &length));
    EXPECT_EQ(std::string(field), "");
    EXPECT_EQ(Xmpp::Detail::copyTruncated(field, sizeof field, "abcdefghij", 10), 7u);
    EXPECT_EQ(std::string(field), "abcdefg");
    EXPECT_EQ(Xmpp::Detail::copyTruncated(field, sizeof field, "ab", 2), 2u);
    EXPECT_EQ(std::string(field), "ab");
}
