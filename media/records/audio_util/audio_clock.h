// The clock the audio objects read: the media clock in microseconds and the
// wall clock as NTP 32.32 time. Objects that measure time keep a pointer to
// one (the default reads media_time_us and media_ntp_time_now); tests install
// their own to move time by hand. A clock record must outlive the objects
// that use it; its functions may be called from any thread that drives them.
#pragma once

#include <cstdint>

struct audio_clock {
    uint64_t (*now_us)(void* user);
    uint64_t (*ntp_now)(void* user);
    void* user;
};

const audio_clock* audio_clock_default();
// A null clock reads the default.
uint64_t audio_clock_now_us(const audio_clock* clock);
uint64_t audio_clock_now_ms(const audio_clock* clock);
uint64_t audio_clock_ntp_now(const audio_clock* clock);
