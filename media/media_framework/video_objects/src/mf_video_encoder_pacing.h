// The video_encoder object's pacing settings and the automatic tuning of
// the pacing bit rate from the packet loss the far end reports. Pure: the
// caller hands each resulting rate to its packet builder. One object's
// worker.
#pragma once

#include <cstdint>

#define MF_VIDEO_PACING_MAX_BIT_RATE 50000000u

struct mf_video_pacing {
    bool auto_tune;
    uint32_t max_bit_rate;
    uint32_t base_bit_rate;
    uint32_t tuned_bit_rate;
    uint32_t back_off_count;
};

// The parameters of a "packet_pacing" message; each applies when present.
struct mf_video_pacing_message {
    bool bit_rate_present;
    uint32_t bit_rate;
    bool auto_tune_present;
    bool auto_tune;  // the word was "yes"
    bool max_bit_rate_present;
    uint32_t max_bit_rate;
};

// Applies the message in the order bit rate, auto-tune, maximum. True with
// *fixed_rate set when the builder's fixed pacing bit rate changes.
bool mf_video_pacing_configure(mf_video_pacing* pacing, const mf_video_pacing_message& message,
                               uint32_t* fixed_rate);

// One tuning step for a reported loss (percent). True with *fixed_rate set
// when a step was taken (auto-tune on, a base rate, the process switch on).
bool mf_video_pacing_loss(mf_video_pacing* pacing, uint32_t loss, bool switch_on,
                          uint32_t* fixed_rate);
