// Lip-sync between the audio and video streams of one participant, and RTP
// clock tracking. Each side learns mappings between RTP time and NTP time
// (from RTCP sender reports and the senders' lip-sync lines); the audio
// decoder keeps one record per stream, receives the two video mappings from
// the video side and asks for the audio/video skew, which yields two
// adjusted mappings used to delay the earlier stream. A process-wide table
// lets decoders share mappings by a pair of ids.
//
// Threads: mappings are written by the threads that see RTCP and decode
// media and read by the audio decoder's thread; each mapping's local time is
// published last with release ordering. The shared table has its own lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct lipsync_mapping {
    uint64_t ntp;  // 32.32
    uint32_t rtp_timestamp;
    uint32_t clock_rate;
    std::atomic<uint64_t> local_time;
};

// The 16-byte form handed back as output: NTP, timestamp, clock rate (0 = no sync).
struct lipsync_output {
    uint64_t ntp;
    uint32_t rtp_timestamp;
    uint32_t clock_rate;
};

struct lipsync_record {
    lipsync_mapping rtcp;
    lipsync_mapping audio;
    lipsync_mapping video_a;
    lipsync_mapping video_b;
    // Freshness: RTCP, video A, audio, video B; 1000 at start.
    uint32_t fresh_rtcp, fresh_video_a, fresh_audio, fresh_video_b;
    uint64_t last_video_b_local;
    uint64_t last_audio_local;
    uint64_t last_computation_ms;
    uint32_t computations;
    uint32_t out_of_range;
    uint32_t in_range;
    float limit;
    float skew;
    uint8_t option;
    void* caller;
};

// Process-wide settings: the switch (debug command "ls_enable"), the video
// delay skew in ms (debug command "video_delay_skew", 20 at start).
void lipsync_set_enabled(bool on);
bool lipsync_is_enabled();
void lipsync_set_video_delay_skew(float ms);
float lipsync_get_video_delay_skew();

void lipsync_init(lipsync_record* record, void* caller);
void lipsync_set_shared(lipsync_record* record, uint8_t flag);
void lipsync_store_audio_mapping(lipsync_record* r, uint32_t ntp_low, uint32_t ntp_high,
                                 uint32_t rtp_timestamp, uint32_t clock_rate, uint64_t local_time);
void lipsync_store_rtcp_mapping(lipsync_record* r, uint32_t ntp_low, uint32_t ntp_high,
                                uint32_t rtp_timestamp, uint32_t clock_rate, uint64_t local_time);
void lipsync_store_video_mapping_a(lipsync_record* r, uint32_t ntp_low, uint32_t ntp_high,
                                   uint32_t rtp_timestamp, uint32_t clock_rate,
                                   uint64_t local_time);
void lipsync_store_video_mapping_b(lipsync_record* r, uint32_t ntp_low, uint32_t ntp_high,
                                   uint32_t rtp_timestamp, uint32_t clock_rate,
                                   uint64_t local_time);
void lipsync_compute_skew(lipsync_record* r, lipsync_output* video_out, lipsync_output* rtcp_out);
void lipsync_reset_skew(lipsync_record* r);
int lipsync_print_skew(lipsync_record* r, char* buffer, size_t size);
int lipsync_write_stats(lipsync_record* r, char* buffer, size_t size);

// Shared timing table by a pair of ids (both 0 is not a valid pair).
struct lipsync_table_entry {
    uint32_t id_a;
    uint32_t id_b;
    uint8_t mapping[16];
    uint32_t value;
};
void lipsync_table_put(uint32_t a, uint32_t b, const uint8_t mapping[16], uint32_t value);
[[nodiscard]] bool lipsync_table_get(uint32_t a, uint32_t b, uint8_t mapping[16], uint32_t* value);
void lipsync_table_remove(uint32_t a, uint32_t b);
uint32_t lipsync_table_size();  // entries allocated, for tests

// RTP clock tracker of one video stream.
struct rtp_clock_tracker {
    uint32_t clock_rate;
    uint32_t stream_id;
    uint32_t updates;
    uint32_t outliers;
    int64_t last_rtp_time;
    int64_t units_per_tick;
    int64_t offset;
    int64_t horizon;
};
struct rtp_clock_estimate_result {
    uint64_t now_ntp;
    uint32_t rtp_now;
    uint32_t clock_rate;
    uint32_t stream_id;
};
void rtp_clock_reset(rtp_clock_tracker* t);
// now_ntp: the current NTP time (the media code passes media_ntp_time_now()).
void rtp_clock_update(rtp_clock_tracker* t, int64_t rtp_time, uint32_t clock_rate,
                      uint32_t stream_id, uint64_t now_ntp);
bool rtp_clock_estimate(const rtp_clock_tracker* t, uint64_t now_ntp,
                        rtp_clock_estimate_result* out);
