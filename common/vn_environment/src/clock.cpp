// The performance counter is CLOCK_MONOTONIC in nanoseconds. Conversions that
// multiply counter distances use 128-bit intermediates: at 1 GHz a 64-bit
// product would overflow within minutes.
#include <time.h>

#include <atomic>

#include "common/vn_environment/vn_clock.h"

namespace {

// vn_clock_ticks builds its result with this factor, so the fallback in frequency() and the stored
// rate both have to equal it.
const uint64_t COUNTER_FREQUENCY = 1000000000ULL;
// 100-nanosecond units from 1601-01-01 to 1900-01-01, and to 1970-01-01.
const int64_t UNITS_1601_TO_1900 = 94354848000000000LL;
const int64_t UNITS_1601_TO_1970 = 116444736000000000LL;

// Zero until vn_clock_initialise runs. vn_clock_frequency hands that zero out as it is, while the
// conversions here go through frequency(), which replaces it and so never divides by zero.
std::atomic<uint64_t> g_frequency{0};
// Written once by vn_clock_mark_start before other threads run (tests move
// it with vn_clock_set_start); the counter value is read on every call of
// vn_clock_ms_since_start, so it is atomic for the readers.
std::atomic<uint64_t> g_start_ticks{0};
VnClockStart g_start = {};

uint64_t frequency() {
    uint64_t f = g_frequency.load(std::memory_order_relaxed);
    return f ? f : COUNTER_FREQUENCY;
}

// The current system time as 100-nanosecond units since 1601-01-01 UTC.
int64_t system_time_units() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // One unit is 100 ns, so a second is 10,000,000 units and tv_nsec is divided by 100; the last
    // term moves the origin from 1970 back to 1601.
    return static_cast<int64_t>(now.tv_sec) * 10000000LL + now.tv_nsec / 100 + UNITS_1601_TO_1970;
}

}  // namespace

void vn_clock_initialise() {
    g_frequency.store(COUNTER_FREQUENCY, std::memory_order_relaxed);
}

uint64_t vn_clock_frequency() {
    return g_frequency.load(std::memory_order_relaxed);
}

uint64_t vn_clock_ticks() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * COUNTER_FREQUENCY +
           static_cast<uint64_t>(now.tv_nsec);
}

// Samples the monotonic counter and the wall clock one after the other, so that later calls can
// turn elapsed milliseconds into calendar time without asking the system clock again.
void vn_clock_mark_start() {
    VnClockStart start = {};
    start.frequency = frequency();
    start.ticks = vn_clock_ticks();
    time_t wall = time(nullptr);
    start.wall_seconds = static_cast<int64_t>(wall);
    localtime_r(&wall, &start.local_time);
    vn_clock_set_start(start);
}

VnClockStart vn_clock_get_start() {
    VnClockStart start = g_start;
    start.ticks = g_start_ticks.load(std::memory_order_relaxed);
    return start;
}

// g_start is a plain struct, so it must not be replaced while other threads convert times; only
// the tick value has an atomic copy.
void vn_clock_set_start(const VnClockStart& start) {
    g_start = start;
    g_start_ticks.store(start.ticks, std::memory_order_relaxed);
}

uint64_t vn_clock_ms_since_start() {
    // (now - start) * 1000 / frequency, with the frequency fixed at 1 GHz.
    return (vn_clock_ticks() - g_start_ticks.load(std::memory_order_relaxed)) / 1000000ULL;
}

void vn_clock_ticks_to_ntp(uint32_t* seconds, uint32_t* fraction, uint64_t ticks) {
    // The unsigned difference is read as signed, so a tick value in the past gives a negative
    // distance and one in the future a positive one.
    int64_t distance = static_cast<int64_t>(ticks - vn_clock_ticks());
    int64_t units =
        system_time_units() + static_cast<int64_t>(static_cast<__int128>(distance) * 10000000 /
                                                   static_cast<__int128>(frequency()));
    units -= UNITS_1601_TO_1900;
    // The cast keeps the low 32 bits of the seconds since 1900, so the value wraps as the NTP
    // seconds field does.
    if (seconds) *seconds = static_cast<uint32_t>(units / 10000000LL);
    if (fraction) {
        // The remainder is below 10,000,000, which fits in 24 bits, so shifting it by 32 cannot
        // overflow. Half a second is 5,000,000 units and becomes 0x80000000.
        uint64_t rest = static_cast<uint64_t>(units % 10000000LL);
        *fraction = static_cast<uint32_t>((rest << 32) / 10000000ULL);
    }
}

void vn_clock_ms_to_ntp(uint32_t* seconds, uint32_t* fraction, uint64_t ms_since_start) {
    uint64_t ticks =
        static_cast<uint64_t>(static_cast<unsigned __int128>(ms_since_start) * frequency() / 1000) +
        g_start_ticks.load(std::memory_order_relaxed);
    vn_clock_ticks_to_ntp(seconds, fraction, ticks);
}

time_t vn_clock_ms_to_local_time(uint64_t ms_since_start, struct tm* calendar, time_t* time_value,
                                 uint32_t* milliseconds) {
    uint64_t s = ms_since_start / 1000;
    struct tm local = g_start.local_time;
    // Adds the elapsed time field by field and lets mktime carry the excess. 90061 s adds 1 day, 1
    // hour, 1 minute and 1 second.
    local.tm_sec += static_cast<int>(s % 60);
    local.tm_min += static_cast<int>((s / 60) % 60);
    local.tm_hour += static_cast<int>((s / 3600) % 24);
    local.tm_mday += static_cast<int>(s / 86400);
    time_t value = mktime(&local);
    if (calendar) *calendar = local;
    if (time_value) *time_value = value;
    if (milliseconds) *milliseconds = static_cast<uint32_t>(ms_since_start % 1000);
    return value;
}

void vn_clock_ms_to_time_of_day(uint64_t ms_since_start, uint32_t* hour, uint32_t* minute,
                                uint32_t* second, uint32_t* millisecond) {
    uint64_t s = ms_since_start / 1000;
    // Carries by hand from seconds to minutes to hours. With a start at 23:59:50 and 15 s elapsed,
    // the sum is 65, giving second 5, minute 60 % 60 = 0 and hour (1 + 23) % 24 = 0.
    uint64_t with_start_second = s + static_cast<uint64_t>(g_start.local_time.tm_sec);
    uint64_t m = static_cast<uint64_t>(g_start.local_time.tm_min) + with_start_second / 60;
    if (millisecond) *millisecond = static_cast<uint32_t>(ms_since_start % 1000);
    if (second) *second = static_cast<uint32_t>(with_start_second % 60);
    if (minute) *minute = static_cast<uint32_t>(m % 60);
    if (hour)
        *hour = static_cast<uint32_t>((m / 60 + static_cast<uint64_t>(g_start.local_time.tm_hour)) %
                                      24);
}

bool vn_clock_ms_to_utc_time(uint64_t ms_since_start, struct tm* calendar, time_t* time_value) {
    time_t value =
        static_cast<time_t>(static_cast<int64_t>(ms_since_start / 1000) + g_start.wall_seconds);
    // Written before the calendar conversion, so the caller has the time value even when the
    // result is false.
    if (time_value) *time_value = value;
    struct tm utc;
    if (!gmtime_r(&value, &utc)) return false;
    if (calendar) *calendar = utc;
    return true;
}
