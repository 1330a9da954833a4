/*
 * Checks how a launch link's query text is cut into pieces at '&' and how it reads once credential
 * values are taken out. Both tests run tables of input and expected output, with no program or
 * service started.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/pc/shell/launch_query_text.h"

namespace {

std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    // The callback gets a pointer and a length, so the piece is copied by length instead of being
    // read up to a NUL.
    Desko::forEachLaunchQueryPiece(text.data(), text.size(),
                                   [&out](const char* p, size_t n) { out.emplace_back(p, n); });
    return out;
}

}  // namespace

// Empty pieces count: "a&&b" gives three, and an empty text gives one empty piece, not none.
TEST(LaunchQueryText, SplitsAtAmpersandsOutsideQuotes) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } const cases[] = {
        {"", {""}},
        {"url=a", {"url=a"}},
        {"url=a&passcode=1", {"url=a", "passcode=1"}},
        {"a&&b", {"a", "", "b"}},
        {"guestPw=\"x&y\"&b", {"guestPw=\"x&y\"", "b"}},
        // An unclosed quote runs to the end.
        {"a=\"x&b=1", {"a=\"x&b=1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, pieces(c.text)) << c.text;
}

// The name and its '=' stay, so a reader still sees which credentials came along. guestJid is
// blanked like guestPw and passcode, while url and numericId keep their values.
TEST(LaunchQueryText, LeavesTheValuesOfCredentialsOut) {
    struct Case {
        const char* text;
        const char* expected;
    } const cases[] = {
        {"/usr/bin/desko", "/usr/bin/desko"},
        {"", ""},
        {"?url=room%20one&passcode=1234", "?url=room%20one&passcode="},
        {"guestJid=g%40example.com&guestPw=s3cret", "guestJid=&guestPw="},
        {"?screenShare=true&guestPw=a&url=b", "?screenShare=true&guestPw=&url=b"},
        // A quoted '&' belongs to the password, as the link handler reads it:
        // nothing of it may show.
        {"?url=r&guestPw=\"se&cret\"&numericId=7", "?url=r&guestPw=&numericId=7"},
        {"?guestPw=\"a&passcode=9\"", "?guestPw="},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Desko::redactedLaunchText(c.text)) << c.text;
    EXPECT_EQ("", Desko::redactedLaunchText(nullptr));
}
