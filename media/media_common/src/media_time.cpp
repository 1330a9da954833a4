// Products of counter values and scales use 128-bit intermediates: at the
// base library's 1 GHz counter a 64-bit product would overflow within hours.
#include "media/media_common/media_time.h"

#include <time.h>

#include <atomic>

#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"

namespace {

// 100 ns units from 1601-01-01 to 1900-01-01 and to 1970-01-01.
const uint64_t UNITS_1601_TO_1900 = 94354848000000000ULL;
const uint64_t UNITS_1601_TO_1970 = 116444736000000000ULL;
const uint64_t SECONDS_1900_TO_1970 = 2208988800ULL;

// Null selects the base clock; otherwise ticks and frequency both come from the installed pair.
std::atomic<media_counter_function> g_counter{nullptr};
std::atomic<uint64_t> g_counter_frequency{0};

uint64_t scaled_now(uint64_t scale) {
    // Fetched before the ticks, because on an early call this is what initialises the base clock.
    // For example, 1500000000 ticks at 1 GHz with scale 1000 give 1500; the division drops any
    // remainder.
    uint64_t frequency = media_counter_frequency();
    unsigned __int128 product = static_cast<unsigned __int128>(media_counter_ticks()) * scale;
    return static_cast<uint64_t>(product / frequency);
}

}  // namespace

uint64_t media_counter_ticks() {
    media_counter_function counter = g_counter.load(std::memory_order_acquire);
    return counter ? counter() : vn_clock_ticks();
}

uint64_t media_counter_frequency() {
    if (g_counter.load(std::memory_order_acquire)) {
        return g_counter_frequency.load(std::memory_order_acquire);
    }
    uint64_t frequency = vn_clock_frequency();
    if (frequency == 0) {
        // The clock has not been initialised yet (tests, early callers).
        vn_clock_initialise();
        frequency = vn_clock_frequency();
    }
    return frequency;
}

void media_time_set_counter(media_counter_function counter, uint64_t frequency) {
    // Stored before the counter, so a reader that sees the new counter also sees its frequency.
    // Zero becomes 1 because scaled_now divides by it.
    g_counter_frequency.store(frequency ? frequency : 1, std::memory_order_release);
    g_counter.store(counter, std::memory_order_release);
}

uint64_t media_time_90khz() {
    return scaled_now(90000);
}

uint64_t media_time_us() {
    return scaled_now(1000000);
}

uint64_t media_time_ms() {
    return scaled_now(1000);
}

// Returns seconds since 1900 in the upper 32 bits and a binary fraction in the lower. A remainder
// of 5000000 units, half a second, becomes 0x80000000. The remainder stays below 2^24, so shifting
// it by 32 cannot overflow.
uint64_t media_ntp_from_system_time(uint64_t units_since_1601) {
    uint64_t value = units_since_1601 - UNITS_1601_TO_1900;
    uint64_t seconds = value / 10000000ULL;
    uint64_t remainder = value % 10000000ULL;
    uint64_t fraction = (remainder << 32) / 10000000ULL;
    return (seconds << 32) + fraction;
}

uint64_t media_ntp_time_now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t units = static_cast<uint64_t>(now.tv_sec) * 10000000ULL +
                     static_cast<uint64_t>(now.tv_nsec) / 100 + UNITS_1601_TO_1970;
    return media_ntp_from_system_time(units);
}

int64_t ntp_from_ms(double milliseconds) {
    // The conversion to an integer truncates toward zero.
    return static_cast<int64_t>(milliseconds * 4294967.296);
}

// The factor is 1000 / 2^32, the inverse of the one in ntp_from_ms. The signed argument allows
// negative differences between two times.
double ntp_to_ms(int64_t ntp_units) {
    return static_cast<double>(ntp_units) * 2.3283064365386963e-7;
}

void ntp_format_local_time(char* buffer, size_t size, uint32_t fraction, uint32_t seconds) {
    if (!buffer || size == 0) {
        return;
    }
    // Subtracted as signed values, so that a time before 1970 comes out negative instead of
    // wrapping.
    time_t unix_seconds = static_cast<time_t>(static_cast<int64_t>(seconds) -
                                              static_cast<int64_t>(SECONDS_1900_TO_1970));
    struct tm local = {};
    char date[256] = "";
    char clock[256] = "";
    if (localtime_r(&unix_seconds, &local)) {
        strftime(date, sizeof(date), "%x", &local);
        strftime(clock, sizeof(clock), "%X", &local);
    }
    // Only the upper 16 bits are used: 0x80000000 gives 32768 / 65536 = 0.5, printed as 500. The
    // largest value truncates to 999, so the field keeps to three digits.
    float part = static_cast<float>(fraction >> 16) / 65536.0f;
    int milliseconds = static_cast<int>(part * 1000.0f);
    vn_snprintf(buffer, size, "%s %s.%03d", date, clock, milliseconds);
}
