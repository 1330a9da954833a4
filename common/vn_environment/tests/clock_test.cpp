/*
 * Checks how the clock layer turns ticks and milliseconds into NTP stamps, times of day and
 * calendar times. Millisecond values count from one start stamp shared by the whole process, so
 * tests set that stamp and then ask for a moment relative to it. The fixture pins the time zone to
 * UTC and puts both stamp and zone back afterwards, so one test cannot shift the results of the
 * next. NTP results are compared with the system's real-time clock, with margins for the time that
 * passes between readings.
 */
#include "common/vn_environment/vn_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const int64_t kNtpToUnixSeconds = 2208988800LL;

// Runs each test in UTC with a start-up stamp of the test's choosing, and
// puts back what was there.
class ClockTest : public testing::Test {
protected:
    void SetUp() override {
        // Must come before the stamp is read, so that m_saved holds an initialised stamp for
        // TearDown to restore.
        vn_clock_initialise();
        m_saved = vn_clock_get_start();
        const char* tz = getenv("TZ");
        m_hadTz = tz != nullptr;
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        if (tz) m_savedTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        vn_clock_set_start(m_saved);
        if (m_hadTz) {
            setenv("TZ", m_savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A start-up stamp at the given UTC calendar time.
    void startAt(int year, int month, int day, int hour, int minute, int second) {
        VnClockStart start = {};
        start.frequency = vn_clock_frequency();
        start.ticks = vn_clock_ticks();
        struct tm t = {};
        // struct tm counts years from 1900 and months from 0, so 10 March 2024 is stored as 124,
        // 2, 10.
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        start.wall_seconds = timegm(&t);
        time_t wall = static_cast<time_t>(start.wall_seconds);
        // With TZ at UTC this gives back the calendar fields passed in, so wall_seconds and
        // local_time describe the same moment.
        localtime_r(&wall, &start.local_time);
        vn_clock_set_start(start);
    }

    static double ntpToUnix(uint32_t seconds, uint32_t fraction) {
        // Widening to int64_t first lets a time before 1970 come out negative instead of wrapping.
        // The fraction counts units of 1/2^32 second, so 0x80000000 adds 0.5.
        return static_cast<double>(static_cast<int64_t>(seconds) - kNtpToUnixSeconds) +
               fraction / 4294967296.0;
    }
    static double unixNow() {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    }

private:
    VnClockStart m_saved;
    bool m_hadTz = false;
    std::string m_savedTz;
};

TEST_F(ClockTest, CounterRunsAtOneGigahertz) {
    EXPECT_EQ(vn_clock_frequency(), 1000000000ULL);
    uint64_t a = vn_clock_ticks();
    uint64_t b = vn_clock_ticks();
    // Two close readings may be equal; only a step backwards fails.
    EXPECT_LE(a, b);
}

TEST_F(ClockTest, MillisecondsCountFromTheStartStamp) {
    VnClockStart start = vn_clock_get_start();
    start.frequency = vn_clock_frequency();
    start.ticks = vn_clock_ticks() - 7500ULL * 1000000ULL;  // 7.5 s ago
    vn_clock_set_start(start);
    uint64_t ms = vn_clock_ms_since_start();
    EXPECT_GE(ms, 7500u);
    // The minute of slack is for a slow or paused machine; the lower bound is the strict one.
    EXPECT_LT(ms, 7500u + 60000u);
}

TEST_F(ClockTest, NtpOfNowIsTheWallClockTime) {
    vn_clock_mark_start();
    double before = unixNow();
    uint32_t seconds = 0, fraction = 0;
    vn_clock_ms_to_ntp(&seconds, &fraction, vn_clock_ms_since_start());
    double after = unixNow();
    double ntp = ntpToUnix(seconds, fraction);
    // ms_since_start truncates to whole milliseconds.
    EXPECT_GE(ntp, before - 0.002);
    EXPECT_LE(ntp, after + 0.001);
}

TEST_F(ClockTest, NtpOfAnEarlierMomentIsEarlier) {
    uint32_t now_s = 0, now_f = 0, past_s = 0, past_f = 0;
    uint64_t ticks = vn_clock_ticks();
    // Ten minutes back: the signed distance must not overflow at 1 GHz.
    vn_clock_ticks_to_ntp(&past_s, &past_f, ticks - 600ULL * 1000000000ULL);
    vn_clock_ticks_to_ntp(&now_s, &now_f, ticks);
    // Both stamps come from one ticks reading, so time spent between the two calls should not
    // widen the distance beyond the margin.
    double distance = ntpToUnix(now_s, now_f) - ntpToUnix(past_s, past_f);
    EXPECT_NEAR(distance, 600.0, 0.5);
    // And a moment in the future is later.
    vn_clock_ticks_to_ntp(&past_s, &past_f, ticks + 3ULL * 1000000000ULL);
    EXPECT_NEAR(ntpToUnix(past_s, past_f) - ntpToUnix(now_s, now_f), 3.0, 0.5);
}

TEST_F(ClockTest, NtpFractionIsTheSubSecondPart) {
    uint32_t s = 0, f = 0;
    vn_clock_ticks_to_ntp(&s, &f, vn_clock_ticks());
    double unix_now = unixNow();
    EXPECT_NEAR(ntpToUnix(s, f), unix_now, 0.5);
    EXPECT_GT(s, static_cast<uint32_t>(kNtpToUnixSeconds));
}

// From 23:30:15, adding 29 min 45 s lands exactly on midnight, and adding 49 hours gives 72:30:15,
// whose hour modulo 24 is 0.
TEST_F(ClockTest, TimeOfDayWrapsPastMidnight) {
    struct Case {
        uint64_t ms;
        uint32_t hour, minute, second, millisecond;
    } cases[] = {
        {0, 23, 30, 15, 0},
        {999, 23, 30, 15, 999},
        {45 * 1000, 23, 31, 0, 0},
        {2 * 3600 * 1000ULL, 1, 30, 15, 0},  // hour 23 plus two hours gives 1
        {(30 * 60 - 15) * 1000ULL + 5, 0, 0, 0, 5},
        {49 * 3600 * 1000ULL + 123, 0, 30, 15, 123},
    };
    startAt(2024, 3, 10, 23, 30, 15);
    for (const Case& c : cases) {
        // Starting values lie outside every valid range, so an output left unwritten fails the
        // comparison.
        uint32_t h = 99, m = 99, s = 99, ms = 9999;
        vn_clock_ms_to_time_of_day(c.ms, &h, &m, &s, &ms);
        EXPECT_EQ(h, c.hour) << c.ms;
        EXPECT_EQ(m, c.minute) << c.ms;
        EXPECT_EQ(s, c.second) << c.ms;
        EXPECT_EQ(ms, c.millisecond) << c.ms;
    }
}

// The cases cross a leap day, a year end and a whole short month: 31 January 2023 plus 30 days
// passes the 28 days of February and ends on 2 March.
TEST_F(ClockTest, LocalTimeNormalisesAcrossDaysMonthsAndYears) {
    struct Case {
        int start[6];
        uint64_t ms;
        int expect[6];
        uint32_t millisecond;
    } cases[] = {
        {{2024, 2, 28, 23, 59, 30}, 45500, {2024, 2, 29, 0, 0, 15}, 500},
        {{2023, 12, 31, 23, 0, 0}, 2 * 3600 * 1000ULL, {2024, 1, 1, 1, 0, 0}, 0},
        {{2023, 1, 31, 12, 0, 0}, 30 * 86400 * 1000ULL + 1, {2023, 3, 2, 12, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        startAt(c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], c.start[5]);
        struct tm cal = {};
        time_t value = 0;
        uint32_t ms = 9999;
        time_t answered = vn_clock_ms_to_local_time(c.ms, &cal, &value, &ms);
        EXPECT_EQ(answered, value);
        EXPECT_EQ(cal.tm_year + 1900, c.expect[0]);
        EXPECT_EQ(cal.tm_mon + 1, c.expect[1]);
        EXPECT_EQ(cal.tm_mday, c.expect[2]);
        EXPECT_EQ(cal.tm_hour, c.expect[3]);
        EXPECT_EQ(cal.tm_min, c.expect[4]);
        EXPECT_EQ(cal.tm_sec, c.expect[5]);
        EXPECT_EQ(ms, c.millisecond);
        // timegm may normalise the struct it is given, so it works on a copy.
        struct tm check = cal;
        EXPECT_EQ(value, timegm(&check));
    }
    // The milliseconds output is optional.
    EXPECT_NE(vn_clock_ms_to_local_time(0, nullptr, nullptr, nullptr), static_cast<time_t>(-1));
}

TEST_F(ClockTest, UtcTimeAddsWholeSecondsToTheStartWallClock) {
    startAt(1970, 1, 1, 0, 0, 0);
    struct tm cal = {};
    time_t value = 0;
    // One day and 999 ms gives 86400: the part second is dropped, not rounded up.
    ASSERT_TRUE(vn_clock_ms_to_utc_time(86400 * 1000ULL + 999, &cal, &value));
    EXPECT_EQ(value, 86400);
    EXPECT_EQ(cal.tm_year, 70);
    EXPECT_EQ(cal.tm_mday, 2);
    EXPECT_EQ(cal.tm_hour, 0);
    // Either output may be null, and the other one is still filled in.
    EXPECT_TRUE(vn_clock_ms_to_utc_time(5000, nullptr, &value));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(vn_clock_ms_to_utc_time(5000, &cal, nullptr));
    EXPECT_EQ(cal.tm_sec, 5);
}

}  // namespace
