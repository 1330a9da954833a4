/*
 * Checks the code arithmetic and the room in the rows while compiling, and the built texts at run
 * time, over two neighbouring rows of the table.
 */
#include "common/vn_error_codes/vn_error_kinds.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>

namespace {

// A family over two rows of the table: "media framework" (-100..-119) and
// "media pipes" (-120..-139).
constexpr const char* kModules[] = {"media framework", "media pipes"};
// Two kinds in rows of twenty codes leave codes that lie in a row but have no text, such as -102.
constexpr const char* kKinds[] = {"first kind", "second kind"};

TEST(VnErrorKinds, CodesAreTheRowsFirstMinusTheKind) {
    static_assert(vn_error_kind_code("media framework", 0) == -100);
    static_assert(vn_error_kind_code("media pipes", 1) == -121);
    static_assert(vn_error_rows_hold(kModules, std::size(kModules), 20));
    // With 21 kinds the last code of the first row would be -100 - 20 = -120, past the row's end
    // at -119.
    static_assert(!vn_error_rows_hold(kModules, std::size(kModules), 21));
    static constexpr const char* missing[] = {"media pipes", "no such module"};
    // The first name has a row with room; the second has none, and one such name is enough to
    // fail.
    static_assert(!vn_error_rows_hold(missing, std::size(missing), 1));
}

TEST(VnErrorKinds, TextsNameTheModuleAndTheKind) {
    const VnErrorKindTexts texts(kModules, std::size(kModules), kKinds, std::size(kKinds));
    struct Case {
        int code;
        const char* text;  // null: not the family's
    } cases[] = {
        {-100, "media framework: first kind"},
        {-101, "media framework: second kind"},
        {-120, "media pipes: first kind"},
        {-121, "media pipes: second kind"},
        {-102, nullptr},  // past the kinds
        {-139, nullptr},
        {-200, nullptr},  // another module's row
        {0, nullptr},
        {INT_MAX, nullptr},
        {INT_MIN, nullptr},
    };
    // INT_MAX has to be turned away by the range test before the kind is computed, since -100 -
    // INT_MAX does not fit an int.
    for (const Case& c : cases) {
        if (c.text) {
            EXPECT_STREQ(texts.text(c.code), c.text) << c.code;
        } else {
            EXPECT_EQ(texts.text(c.code), nullptr) << c.code;
        }
    }
}

}  // namespace
