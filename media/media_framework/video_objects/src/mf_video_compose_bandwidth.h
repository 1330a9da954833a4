// The video_compose object's bandwidth settings and the limit they give the
// composer: the desired bandwidth follows the composer's pixel rate, an
// automatic limit is a multiple of it in 128ths, a manual limit is a bit
// rate of the client's. Pure; the object's worker owns the record.
#pragma once

#include <cstdint>

struct mf_video_compose_bandwidth {
    float pixels_per_second;     // 0 while the composer's usage report is not valid
    uint32_t desired_bandwidth;  // bit/s for that pixel rate; 0 while not valid
    uint32_t consumers;
    uint32_t automatic_factor;  // 128ths: 0 off, 80 aggressive, 128 normal, 256 conservative
    bool automatic_limit_on;
    bool manual_limit_on;
    bool pixel_rate_seen;  // a non-zero pixel rate was taken once
    bool usage_reports_enabled;
    uint32_t manual_bit_rate;  // bit/s
};

struct mf_video_compose_limit {
    bool enabled;
    uint32_t bit_rate;
};

// Takes one usage report of the composer. True when the consumer count
// changed (the object then sends its usage report).
bool mf_video_compose_bandwidth_take(mf_video_compose_bandwidth* state, bool valid,
                                     float pixels_per_second, uint32_t consumers);

// The limit for the composer's optimised-bandwidth setting; valid is the
// last usage report's valid flag.
mf_video_compose_limit mf_video_compose_bandwidth_limit(const mf_video_compose_bandwidth* state,
                                                        bool valid);

// "ComposeUsageReport\n..." into buffer (always terminated).
void mf_video_compose_usage_text(const mf_video_compose_bandwidth* state, char* buffer,
                                 uint32_t size);
