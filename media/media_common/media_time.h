// Media time bases: one monotonic media clock read in 90 kHz ticks,
// microseconds and milliseconds (all from the base library's performance
// counter), and the UTC wall clock as NTP 32.32 time (seconds since
// 1900-01-01 00:00 UTC, 32-bit fraction). Free functions, any thread.
//
// Tests may replace the counter (media_time_set_counter) to drive every
// media module that measures time through these functions.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t media_time_90khz();
uint64_t media_time_us();
uint64_t media_time_ms();

// The performance counter the media clock reads and its frequency (ticks per
// second): the base library's unless a test counter is installed.
uint64_t media_counter_ticks();
uint64_t media_counter_frequency();

// Installs a replacement counter with its frequency; a null counter restores
// the base library's. For tests; install before the threads that read it run.
typedef uint64_t (*media_counter_function)();
void media_time_set_counter(media_counter_function counter, uint64_t frequency);

// NTP time of the current wall clock (CLOCK_REALTIME).
uint64_t media_ntp_time_now();
// NTP time of a system time given in 100 ns units since 1601-01-01 UTC; the
// fraction is truncated, never rounded up.
uint64_t media_ntp_from_system_time(uint64_t units_since_1601);

// ms x 2^32 / 1000, truncated toward zero.
int64_t ntp_from_ms(double milliseconds);
// value x 1000 / 2^32.
double ntp_to_ms(int64_t ntp_units);

// Writes "<local short date> <local time>.<milliseconds>" of an NTP time,
// truncated to size and always terminated (nothing when size is 0).
void ntp_format_local_time(char* buffer, size_t size, uint32_t fraction, uint32_t seconds);
