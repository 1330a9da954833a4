/*
 * Walks the table to check what the lookups lean on, its order, disjoint rows and unique names,
 * then tries the lookups and the code checker on known rows. Both lookups answer the first match,
 * so an overlap or a repeated name would hide the later row. The checker is fed by sample_text,
 * whose answers include an empty, a repeated and an unknown text.
 */
#include "common/vn_error_codes/vn_error_ranges.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

TEST(VnErrorRanges, AreNegativeOrderedAndDisjoint) {
    const vn_error_range* previous = nullptr;
    for (const vn_error_range& range : vn_error_ranges) {
        SCOPED_TRACE(range.module);
        EXPECT_LT(range.first, 0);
        EXPECT_LE(range.last, range.first);
        // Fatal, unlike the checks around it, because strlen on a null name would crash.
        ASSERT_NE(range.module, nullptr);
        EXPECT_GT(std::strlen(range.module), 0u);
        // Ordered away from zero, so disjoint means each starts past the last.
        if (previous) {
            // Strictly less: "media pipes" starts at -120, below the -119 that ends "media
            // framework". Gaps between rows are allowed, as from -139 to -200.
            EXPECT_LT(range.first, previous->last);
        }
        previous = &range;
    }
}

TEST(VnErrorRanges, NamesAreUnique) {
    for (const vn_error_range& range : vn_error_ranges) {
        // Compares addresses, not names: for a repeated name the later row would get the earlier
        // row's pointer and fail.
        EXPECT_EQ(vn_error_range_named(range.module), &range) << range.module;
    }
    EXPECT_EQ(vn_error_range_named("no such module"), nullptr);
    EXPECT_EQ(vn_error_range_named(nullptr), nullptr);
    // Modules that build their codes from their row look it up while compiling.
    static_assert(vn_error_range_named("media pipes")->first == -120);
    static_assert(vn_error_range_named("no such module") == nullptr);
}

// The codes sit mostly at the ends of rows and just past them: -5189 is the last of "audio
// decoder", and -5190 is in no row.
TEST(VnErrorRanges, FindTheRangeOfACode) {
    struct Case {
        int code;
        const char* module;  // null: in no range
    } cases[] = {
        {0, nullptr},
        {1, nullptr},
        {-1, nullptr},
        {-99, nullptr},
        {-100, "media framework"},
        {-119, "media framework"},
        {-120, "media pipes"},
        {-199, nullptr},
        {-200, "SRTP contexts"},
        {-5100, "audio connection"},
        {-5149, "comfort noise"},
        {-5150, "audio io"},
        {-5189, "audio decoder"},
        {-5190, nullptr},
        {-5309, "video surfaces"},
        {-5310, "video files"},
        {-5320, nullptr},
        {-5801, "H.264 encoder"},
        {-600, nullptr},
    };
    for (const Case& c : cases) {
        const vn_error_range* range = vn_error_range_of(c.code);
        if (!c.module) {
            EXPECT_EQ(range, nullptr) << c.code;
        } else {
            // Stops the test before a null range is read on the next line.
            ASSERT_NE(range, nullptr) << c.code;
            EXPECT_STREQ(range->module, c.module) << c.code;
        }
    }
}

// Codes without a case, INT_MIN among them, answer "unknown"; this is how the checker learns the
// text for codes the module does not know.
const char* sample_text(int code) {
    switch (code) {
        case -100:
            return "first";
        case -101:
            return "second";
        case -102:
            return "";
        case -103:
            return "first";
        default:
            return "unknown";
    }
}

TEST(VnErrorRanges, CodeCheckFindsTheFirstFaultyCode) {
    struct Case {
        const char* name;
        const char* module;
        std::vector<int> codes;
        int expect;
    } cases[] = {
        {"all good", "media framework", {-100, -101}, 0},
        {"empty text", "media framework", {-100, -102}, -102},
        {"same text twice", "media framework", {-100, -101, -103}, -103},
        {"no text of its own", "media framework", {-100, -150}, -150},
        {"outside the range", "SRTP contexts", {-100}, -100},
        {"no such row", "nobody", {-100}, INT_MIN},
    };
    // In the "same text twice" case -103 is in the row and its text is neither empty nor
    // "unknown", but it equals that of -100, so the later code of the pair, -103, is answered.
    for (const Case& c : cases) {
        EXPECT_EQ(vn_error_codes_check(c.module, c.codes.data(), c.codes.size(), sample_text),
                  c.expect)
            << c.name;
    }
}

}  // namespace
