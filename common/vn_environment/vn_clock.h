// The common time base: 64-bit milliseconds since start-up, used by timers,
// log records, protocol time-outs and media time stamps. The performance
// counter is CLOCK_MONOTONIC in nanoseconds (frequency 1 GHz).
// vn_clock_initialise runs once at start-up before any other clock function;
// vn_clock_mark_start writes the start-up time stamp (until then the start-up
// values are zero). Afterwards every function may be called from any thread;
// vn_clock_ms_since_start and vn_clock_ticks take no lock and allocate nothing.
#pragma once

#include <cstdint>
#include <ctime>

void vn_clock_initialise();
uint64_t vn_clock_frequency();  // ticks per second (1e9)
uint64_t vn_clock_ticks();      // current performance-counter value
void vn_clock_mark_start();
uint64_t vn_clock_ms_since_start();

// NTP time (seconds since 1900-01-01 UTC, 32-bit fraction) of a moment given
// as milliseconds since start, or as a performance-counter value. Moments in
// the past give earlier times.
void vn_clock_ms_to_ntp(uint32_t* seconds, uint32_t* fraction, uint64_t ms_since_start);
void vn_clock_ticks_to_ntp(uint32_t* seconds, uint32_t* fraction, uint64_t ticks);

// The local calendar time (normalised) of a moment; answers its time value
// (seconds since 1970). milliseconds may be null (gets the part below 1 s).
time_t vn_clock_ms_to_local_time(uint64_t ms_since_start, struct tm* calendar, time_t* time_value,
                                 uint32_t* milliseconds);
// The local time of day of a moment.
void vn_clock_ms_to_time_of_day(uint64_t ms_since_start, uint32_t* hour, uint32_t* minute,
                                uint32_t* second, uint32_t* millisecond);
// The UTC calendar time and time value of a moment; either output may be
// null; false when the calendar conversion fails.
bool vn_clock_ms_to_utc_time(uint64_t ms_since_start, struct tm* calendar, time_t* time_value);

// The start-up time stamp. Tests set it to move the clock's origin.
struct VnClockStart {
    uint64_t frequency;
    uint64_t ticks;        // counter value at start
    int64_t wall_seconds;  // seconds since 1970-01-01 UTC at start
    struct tm local_time;  // local calendar time at start
};
VnClockStart vn_clock_get_start();
void vn_clock_set_start(const VnClockStart& start);
