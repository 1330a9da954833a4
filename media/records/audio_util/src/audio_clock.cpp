/*
 * Reads time through a clock record's function pointers, passing each its user pointer, and falls
 * back to the media clocks when the caller gives none.
 */
#include "media/records/audio_util/audio_clock.h"

#include "media/media_common/media_time.h"

namespace {

uint64_t mediaNowUs(void*) {
    return media_time_us();
}
uint64_t mediaNtpNow(void*) {
    return media_ntp_time_now();
}

const audio_clock DEFAULT_CLOCK = {mediaNowUs, mediaNtpNow, nullptr};

const audio_clock& clockOrDefault(const audio_clock* clock) {
    return clock ? *clock : DEFAULT_CLOCK;
}

}  // namespace

const audio_clock* audio_clock_default() {
    return &DEFAULT_CLOCK;
}

uint64_t audio_clock_now_us(const audio_clock* clock) {
    const audio_clock& c = clockOrDefault(clock);
    return c.now_us(c.user);
}

// Whole milliseconds, rounded down: 1999 us reads as 1.
uint64_t audio_clock_now_ms(const audio_clock* clock) {
    return audio_clock_now_us(clock) / 1000;
}

uint64_t audio_clock_ntp_now(const audio_clock* clock) {
    const audio_clock& c = clockOrDefault(clock);
    return c.ntp_now(c.user);
}
