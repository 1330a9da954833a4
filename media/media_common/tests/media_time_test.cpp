/*
 * Checks the conversions between milliseconds, system time and 64-bit NTP time, whose high word is
 * seconds since 1900 and low word a binary fraction, and the clock readings in three units. Exact
 * values come from fixed inputs or a fake clock; tests on the real clocks check only bounds.
 */
#include "media/media_common/media_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstring>

#include "media/media_common/tests/media_common_support.h"

namespace {

// 0.5 ms is 2147483.648 units. Both signs drop the fraction, so -0.5 gives -2147483 where rounding
// down would give -2147484.
TEST(MediaTime, NtpFromMsTruncatesTowardZero) {
    struct Case {
        double ms;
        int64_t ntp;
    } cases[] = {
        {1000.0, 4294967296LL},   {-0.5, -2147483LL}, {0.5, 2147483LL}, {0.0, 0},
        {-1000.0, -4294967296LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ntp_from_ms(c.ms), c.ntp) << c.ms;
    }
}

TEST(MediaTime, NtpToMs) {
    EXPECT_DOUBLE_EQ(ntp_to_ms(1LL << 31), 500.0);
    EXPECT_DOUBLE_EQ(ntp_to_ms(1LL << 32), 1000.0);
    EXPECT_DOUBLE_EQ(ntp_to_ms(-(1LL << 31)), -500.0);
}

TEST(MediaTime, NtpFromSystemTime) {
    // 1900-01-01 00:00:01.5 in 100 ns units since 1601.
    const uint64_t units_1900 = 94354848000000000ULL;
    // 15000000 units of 100 ns are 1.5 s: 1 in the high word and half of 2^32 in the low word.
    EXPECT_EQ(media_ntp_from_system_time(units_1900 + 15000000ULL), 0x0000000180000000ULL);
    // 100 ns is 429.4967296 fraction units: truncated to 429.
    EXPECT_EQ(media_ntp_from_system_time(units_1900 + 1), 429ULL);
}

TEST(MediaTime, NtpNowFollowsTheWallClock) {
    struct timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    uint64_t ntp = media_ntp_time_now();
    struct timespec after;
    clock_gettime(CLOCK_REALTIME, &after);
    uint64_t seconds = ntp >> 32;
    // 2208988800 is the number of seconds from 1900 to 1970. Readings on both sides keep the test
    // right when a second ends in between.
    EXPECT_GE(seconds, static_cast<uint64_t>(before.tv_sec) + 2208988800ULL);
    EXPECT_LE(seconds, static_cast<uint64_t>(after.tv_sec) + 2208988800ULL);
}

TEST(MediaTime, UnitsAgreeOnOneCounter) {
    MediaCommonTest::FakeClock clock;
    // 2^40 microsecond ticks: ms x 90000 would still fit, but the 1 GHz
    // counter of the base library would not without wide products.
    clock.setMs(1ULL << 40);
    EXPECT_EQ(media_time_ms(), 1ULL << 40);
    EXPECT_EQ(media_time_us(), (1ULL << 40) * 1000);
    EXPECT_EQ(media_time_90khz(), (1ULL << 40) * 90);
}

TEST(MediaTime, RealCounterUnitsAgreeWithinOneMs) {
    uint64_t ms = media_time_ms();
    uint64_t us = media_time_us();
    // The order of the readings matters: the later one is not smaller, so the unsigned difference
    // stays small. A counter running backwards would wrap it and fail.
    EXPECT_LE(us / 1000 - ms, 1u);
    uint64_t ticks = media_time_90khz();
    EXPECT_LE(ticks / 90 - ms, 2u);
}

TEST(MediaTime, FormatLocalTimeTruncatesToBuffer) {
    char buffer[10];
    // The fill makes a missing terminator show, which a zeroed buffer would hide.
    memset(buffer, 'x', sizeof(buffer));
    uint64_t now = media_ntp_time_now();
    ntp_format_local_time(buffer, sizeof(buffer), static_cast<uint32_t>(now),
                          static_cast<uint32_t>(now >> 32));
    EXPECT_EQ(strlen(buffer), 9u);
}

TEST(MediaTime, FormatLocalTimeShowsMilliseconds) {
    char buffer[128];
    // Half a second: the text ends in ".500".
    ntp_format_local_time(buffer, sizeof(buffer), 0x80000000u, 3900000000u);
    std::string text(buffer);
    ASSERT_GE(text.size(), 4u);
    // The rest of the text depends on the machine's time zone, so only the ending and the presence
    // of a space are checked.
    EXPECT_EQ(text.substr(text.size() - 4), ".500");
    EXPECT_NE(text.find(' '), std::string::npos);
}

}  // namespace
