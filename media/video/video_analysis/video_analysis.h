// Quality statistics of a video path under test: reference frames (as sent)
// arrive on input 0, the frames that went through encoding, transport and
// decoding on input 1. Every frame carries a frame code written into its
// pixels by the sender; each received frame is paired with the queued
// reference frames up to its code, compared plane by plane (PSNR) and timed
// (latency from the two surfaces' origin times), and reference frames it
// passed over are counted as skipped. The results summarise each series
// (minimum, maximum, mean, population standard deviation, 5th and 95th
// percentiles).
//
// Surface fields read: origin_time (90 kHz, the capture time), the pair
// (timestamp, origin_time) that tells a repeated frame, mflags for the frame
// kinds (0x8 intra, 0x10 long-term reference, 0x20 or 0x100 super-P,
// 0x20000 discardable) and decoder_word3 for the coded frame's size in bits.
//
// Owner: the caller of create. No lock inside: the caller serialises every
// call on one analysis. Reference frames queued on input 0 hold one strong
// reference each until matched or destroyed.
#pragma once

#include <cstdint>

struct videosurface;
typedef struct video_analysis video_analysis;

enum : int {
    VIDEO_ANALYSIS_INPUTS = 2,
    VIDEO_ANALYSIS_FIFO_LENGTH = 32,
    VIDEO_ANALYSIS_SKIP_BUCKETS = 8,
};

// The summary of one series.
struct video_analysis_summary {
    float minimum;
    float maximum;
    float mean;
    float standard_deviation;
    float sum;
    float percentile_5;
    float percentile_95;
    uint32_t count;
};

struct video_analysis_result {
    video_analysis_summary psnr_y_all;  // every comparison, skipped ones too
    video_analysis_summary psnr_u_all;
    video_analysis_summary psnr_v_all;
    video_analysis_summary psnr_y;  // matched (non-skipped) comparisons only
    video_analysis_summary psnr_u;
    video_analysis_summary psnr_v;
    video_analysis_summary frame_bits;
    video_analysis_summary latency_ms;
    float skip_percent[VIDEO_ANALYSIS_SKIP_BUCKETS];  // 0 while nothing was counted
    float bit_rate;                                   // frame bits per second; 0 at 0 ms
    uint64_t elapsed_ms;                              // since create or reset
    uint32_t frames_all;
    uint32_t frames_non_skipped;
    uint32_t frames_skipped;
    uint32_t discardable_frames;
    uint32_t intra_frames;
    uint32_t ltr_frames;
    uint32_t super_p_frames;
    uint32_t read_errors;
};

// Room for capacity comparisons in each series; comparisons beyond it are
// still matched and counted as frame kinds but not stored. Comes reset.
video_analysis* video_analysis_create(uint32_t capacity);
// Releases every queued surface; null is fine.
void video_analysis_destroy(video_analysis* analysis);
// Both comparison counts, the skip histogram and the frame counters to 0,
// the start time to now. Queued reference frames stay.
void video_analysis_reset(video_analysis* analysis);

// One frame of input 0 (reference) or 1 (received); a null surface is
// ignored, the caller keeps its reference. A frame whose pair of time stamps
// equals the previous one's on that input is ignored. Input 0 queues at most
// 32 frames (the 33rd prints "video_analysis: fifo overflow\n" and is not
// queued); input 1 matches against that queue. An input other than 0 or 1
// is our own bug (fatal).
void video_analysis_add_frame(video_analysis* analysis, int input, videosurface* surface);

void video_analysis_results(video_analysis* analysis, video_analysis_result* out);

// The summary of count values; count 0 gives all zeros. The percentiles are
// sorted[count / 20] and sorted[count * 95 / 100].
void video_analysis_stats(const float* values, uint32_t count, video_analysis_summary* out);
