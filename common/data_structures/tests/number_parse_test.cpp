/*
 * Checks the number parsers at the edges of their ranges with three tables: unsigned in several
 * radixes, signed decimal, and decimals scaled to integers. Each row names a width, which picks
 * the function to call, and the result is widened to 64 bits so that one comparison serves all
 * widths. The value in a failing row is a filler and is not compared.
 */
#include "common/data_structures/vn_number_parse.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Takes the length from the terminator, while the parser itself needs no NUL.
bool u8(const char* text, unsigned radix, uint8_t* out) {
    return vn_parse_u8_radix(out, text, std::strlen(text), radix);
}

TEST(NumberParse, UnsignedRadixRangeEdges) {
    // Widths are tested with the largest value and the next one up. "zz" in radix 36 is 35 * 36 +
    // 35 = 1295, empty text is 0, and signs, blanks and the radixes 1 and 37 are refused.
    const struct {
        const char* text;
        unsigned radix;
        bool ok;
        uint64_t value;
        int width;  // 8, 16, 32 or 64
    } cases[] = {
        {"255", 10, true, 255, 8},
        {"256", 10, false, 0, 8},
        {"fF", 16, true, 255, 8},
        {"8", 8, false, 0, 8},
        {"11111111", 2, true, 255, 8},
        {"2", 2, false, 0, 8},
        {"", 10, true, 0, 8},
        {"65535", 10, true, 65535, 16},
        {"65536", 10, false, 0, 16},
        {"4294967295", 10, true, 4294967295u, 32},
        {"4294967296", 10, false, 0, 32},
        {"ffffffff", 16, true, 0xffffffffu, 32},
        {"18446744073709551615", 10, true, UINT64_MAX, 64},
        {"18446744073709551616", 10, false, 0, 64},
        {"99999999999999999999", 10, false, 0, 64},
        {"zz", 36, true, 35 * 36 + 35, 64},
        {"1 ", 10, false, 0, 64},
        {"-1", 10, false, 0, 64},
        {"+1", 10, false, 0, 64},
        {"a", 10, false, 0, 64},
        {"10", 1, false, 0, 64},
        {"10", 37, false, 0, 64},
    };
    for (const auto& c : cases) {
        size_t n = std::strlen(c.text);
        uint64_t got = 0;
        bool ok = false;
        if (c.width == 8) {
            uint8_t v;
            ok = vn_parse_u8_radix(&v, c.text, n, c.radix);
            got = v;
        } else if (c.width == 16) {
            uint16_t v;
            ok = vn_parse_u16_radix(&v, c.text, n, c.radix);
            got = v;
        } else if (c.width == 32) {
            uint32_t v;
            ok = vn_parse_u32_radix(&v, c.text, n, c.radix);
            got = v;
        } else {
            ok = vn_parse_u64_radix(&got, c.text, n, c.radix);
        }
        EXPECT_EQ(ok, c.ok) << c.text << " radix " << c.radix;
        if (ok && c.ok) {
            EXPECT_EQ(got, c.value) << c.text;
        }
    }
}

TEST(NumberParse, NeverReadsPastLength) {
    uint8_t v;
    // Only "255" may be seen: one more digit would make 2559, which does not fit in 8 bits.
    EXPECT_TRUE(vn_parse_u8_radix(&v, "25599", 3, 10));
    EXPECT_EQ(v, 255);
    // The helper passes the full length, so the 'x' counts and the parse fails.
    EXPECT_FALSE(u8("2x", 10, &v));
}

TEST(NumberParse, SignedRangeEdges) {
    // The negative limit lies one further out than the positive one, as -128 and 127 show.
    // "-9223372036854775809" has a magnitude that fits in uint64_t, so it is the signed limit that
    // refuses it. A minus alone gives 0, as does empty text.
    const struct {
        const char* text;
        int width;
        bool ok;
        int64_t value;
    } cases[] = {
        {"-128", 8, true, -128},
        {"127", 8, true, 127},
        {"128", 8, false, 0},
        {"-129", 8, false, 0},
        {"-32768", 16, true, -32768},
        {"32768", 16, false, 0},
        {"-2147483648", 32, true, INT32_MIN},
        {"2147483648", 32, false, 0},
        {"-9223372036854775808", 64, true, INT64_MIN},
        {"9223372036854775807", 64, true, INT64_MAX},
        {"9223372036854775808", 64, false, 0},
        {"-9223372036854775809", 64, false, 0},
        {"-", 64, true, 0},
        {"", 64, true, 0},
        {"--1", 64, false, 0},
        {"1-", 64, false, 0},
        {"-0", 8, true, 0},
    };
    for (const auto& c : cases) {
        size_t n = std::strlen(c.text);
        int64_t got = 0;
        bool ok;
        if (c.width == 8) {
            int8_t v;
            ok = vn_parse_s8(&v, c.text, n);
            got = v;
        } else if (c.width == 16) {
            int16_t v;
            ok = vn_parse_s16(&v, c.text, n);
            got = v;
        } else if (c.width == 32) {
            int32_t v;
            ok = vn_parse_s32(&v, c.text, n);
            got = v;
        } else {
            ok = vn_parse_s64(&got, c.text, n);
        }
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(got, c.value) << c.text;
        }
    }
}

TEST(NumberParse, ScaledDecimals) {
    // The expected value is the text times ten to the power of decimals, cut off, not rounded:
    // "1.239" with 2 gives 123. In 8 bits "25.5" just fits as 255, while "26" with one decimal
    // would be 260. The last 64-bit row would come to 18446744073709551616, one above the maximum.
    const struct {
        const char* text;
        unsigned decimals;
        int width;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"12.5", 3, 32, true, 12500},
        {"12", 1, 32, true, 120},
        {"1.239", 2, 32, true, 123},
        {"1.2x9", 1, 32, true, 12},  // digits beyond the decimals are not examined
        {"1.x", 1, 32, false, 0},
        {"25.5", 1, 8, true, 255},
        {"26", 1, 8, false, 0},
        {"256", 0, 8, false, 0},
        {"6553.5", 1, 16, true, 65535},
        {"6553.6", 1, 16, false, 0},
        {"0.5", 0, 8, true, 0},
        {".5", 1, 8, true, 5},
        {"18446744073709551615", 0, 64, true, UINT64_MAX},
        {"1844674407370955161.6", 1, 64, false, 0},
        {"-1", 0, 32, false, 0},
    };
    for (const auto& c : cases) {
        size_t n = std::strlen(c.text);
        uint64_t got = 0;
        bool ok;
        if (c.width == 8) {
            uint8_t v;
            ok = vn_parse_fixed_u8(&v, c.text, n, c.decimals);
            got = v;
        } else if (c.width == 16) {
            uint16_t v;
            // The scaled value has to fit the width, not the written one: "6553.6" is refused in
            // 16 bits because it becomes 65536.
            ok = vn_parse_fixed_u16(&v, c.text, n, c.decimals);
            got = v;
        } else if (c.width == 32) {
            uint32_t v;
            ok = vn_parse_fixed_u32(&v, c.text, n, c.decimals);
            got = v;
        } else {
            ok = vn_parse_fixed_u64(&got, c.text, n, c.decimals);
        }
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(got, c.value) << c.text;
        }
    }
}

}  // namespace
