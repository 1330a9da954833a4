/*
 * Measures how well and how late received video frames match the reference frames they came from.
 * Reference frames are queued with the frame code read from their picture; a frame on input 1 is
 * matched by its code against that queue, takes out the references up to it and is compared with
 * each of them. The comparisons fill series of limited length, which video_analysis_results sums
 * up on request. There is no lock, so calls on one object must not overlap.
 */
#include "media/video/video_analysis/video_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/snr/snr.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// The Y, U, V order within both PSNR groups is relied on: compare adds the plane index 0 to 2 to
// the first of the group. The last entry sizes the block of series.
enum Series {
    kPsnrYAll,
    kPsnrUAll,
    kPsnrVAll,
    kPsnrY,
    kPsnrU,
    kPsnrV,
    kLatency,
    kFrameBits,
    kSeriesCount,
};

// Frame kinds by surface flag.
constexpr uint32_t kFlagIntra = 0x8;
constexpr uint32_t kFlagLtr = 0x10;
// Either bit makes the frame count, and a frame with both counts once.
constexpr uint32_t kFlagSuperP = 0x20 | 0x100;
constexpr uint32_t kFlagDiscardable = 0x20000;

// Codes must rise along the queue, because match stops at the first one above the received code.
struct QueuedFrame {
    videosurface* surface;  // one strong reference
    int code;
};

struct InputState {
    bool seen;  // a first frame is never taken for a repeat
    uint64_t last_timestamp;
    uint64_t last_origin_time;
};

}  // namespace

// The counts index the series and stay at or below capacity; the flag, skip and error counters go
// on beyond it.
struct video_analysis {
    InputState inputs[VIDEO_ANALYSIS_INPUTS];
    QueuedFrame fifo[VIDEO_ANALYSIS_FIFO_LENGTH];  // reference frames, in code order
    int fifo_count;
    uint32_t capacity;
    float* series[kSeriesCount];  // one block of capacity x 8 floats at series[0]
    uint32_t count_all;
    uint32_t count_non_skipped;
    uint64_t start_ms;
    uint32_t skip_histogram[VIDEO_ANALYSIS_SKIP_BUCKETS];
    uint32_t discardable;
    uint32_t intra;
    uint32_t ltr;
    uint32_t super_p;
    uint32_t read_errors;
};

namespace {

// A skipped reference adds only to the "all" series, with the PSNR of the picture received in its
// place. Latency, frame size and flags are recorded once per matched frame, against its newest
// reference.
void compare(video_analysis* va, videosurface* received, videosurface* reference, bool skipped) {
    float psnr[3] = {0, 0, 0};
    videosurface_psnr(received, reference, &psnr[0], &psnr[1], &psnr[2], 0);
    // The cast to signed makes a received frame stamped before its reference give a negative
    // latency instead of a huge one. 10800 ticks / 90 = 120 ms.
    const float latency_ms =
        static_cast<float>(static_cast<int64_t>(received->origin_time - reference->origin_time)) /
        90.0f;
    // Also guards a capacity of 0, where the series pointers are null.
    if (va->count_all < va->capacity) {
        for (int plane = 0; plane < 3; ++plane)
            va->series[kPsnrYAll + plane][va->count_all] = psnr[plane];
        ++va->count_all;
    }
    if (skipped) return;
    if (va->count_non_skipped < va->capacity) {
        const uint32_t i = va->count_non_skipped;
        for (int plane = 0; plane < 3; ++plane) va->series[kPsnrY + plane][i] = psnr[plane];
        va->series[kLatency][i] = latency_ms;
        va->series[kFrameBits][i] = static_cast<float>(received->decoder_word3);
        ++va->count_non_skipped;
    }
    const uint32_t flags = received->mflags;
    if (flags & kFlagIntra) ++va->intra;
    if (flags & kFlagLtr) ++va->ltr;
    if (flags & kFlagSuperP) ++va->super_p;
    if (flags & kFlagDiscardable) ++va->discardable;
}

// Takes every queued reference up to the received code; the last one is its partner, the others
// count as skipped. With 5, 6, 7 queued, code 7 gives k = 3 and skips two, while code 3 matches
// nothing and leaves the queue alone. The partner need not have the same code: 40 pairs with 32 if
// that is the newest queued.
void match(video_analysis* va, videosurface* received, int code) {
    int k = 0;
    while (k < va->fifo_count && va->fifo[k].code <= code) ++k;
    if (k == 0) return;
    // k - 1 is the number of skipped references; the last bucket gathers all larger gaps.
    ++va->skip_histogram[std::min(k - 1, VIDEO_ANALYSIS_SKIP_BUCKETS - 1)];
    for (int i = 0; i < k; ++i) {
        compare(va, received, va->fifo[i].surface, i < k - 1);
        videosurface_destroy(va->fifo[i].surface);
    }
    // Source and target can overlap, hence memmove; the rest keeps its order.
    std::memmove(va->fifo, va->fifo + k, sizeof(QueuedFrame) * (va->fifo_count - k));
    va->fifo_count -= k;
}

}  // namespace

video_analysis* video_analysis_create(uint32_t capacity) {
    // Zeroed memory is needed: the reset below clears neither the queue count nor the input
    // states.
    auto* va = static_cast<video_analysis*>(vn_calloc(sizeof(video_analysis), "vn_calloc"));
    va->capacity = capacity;
    if (capacity > 0) {
        // Series s starts at s x capacity within this one block, so destroy frees series[0] alone.
        auto* block = static_cast<float*>(
            vn_calloc(static_cast<size_t>(capacity) * sizeof(float) * kSeriesCount, "vn_calloc"));
        for (int s = 0; s < kSeriesCount; ++s)
            va->series[s] = block + static_cast<size_t>(s) * capacity;
    }
    video_analysis_reset(va);
    return va;
}

void video_analysis_destroy(video_analysis* va) {
    if (!va) return;
    // References no received frame has taken out are still owned by the queue.
    for (int i = 0; i < va->fifo_count; ++i) videosurface_destroy(va->fifo[i].surface);
    vn_free(va->series[0]);
    vn_free(va);
}

// Starts a new measurement but keeps queued references and the last time stamps, so frames in
// flight still match afterwards. Old series values stay in memory, hidden by the zero counts.
void video_analysis_reset(video_analysis* va) {
    VN_MEDIA_CHECK(va != nullptr, "va!=0");
    va->count_all = 0;
    va->count_non_skipped = 0;
    va->start_ms = media_time_ms();
    std::memset(va->skip_histogram, 0, sizeof(va->skip_histogram));
    va->discardable = va->intra = va->ltr = va->super_p = va->read_errors = 0;
}

void video_analysis_add_frame(video_analysis* va, int input, videosurface* surface) {
    VN_MEDIA_CHECK(va != nullptr, "va!=0");
    VN_MEDIA_CHECK(input >= 0 && input < VIDEO_ANALYSIS_INPUTS, "(index>=0)&&(index<NUM_FIFO)");
    if (!surface) return;
    const int code = videosurface_read_frame_code(surface);
    // A received frame without a readable code goes on with a negative one, which lies below any
    // readable reference code. The error is counted before the repeat check, so giving such a
    // frame twice counts two.
    if (code < 0) {
        vn_stdout_printf("video_analysis: surface frame number read error\n");
        ++va->read_errors;
    }
    InputState& state = va->inputs[input];
    // Both stamps must agree with the last frame on the same input. Without this a reference given
    // twice would be queued and compared twice.
    if (state.seen && state.last_timestamp == surface->timestamp &&
        state.last_origin_time == surface->origin_time) {
        return;
    }
    state.seen = true;
    state.last_timestamp = surface->timestamp;
    state.last_origin_time = surface->origin_time;
    // A received frame is used only during this call; no reference to it is kept.
    if (input == 1) {
        match(va, surface, code);
        return;
    }
    // A full queue drops the new reference and keeps the old ones.
    if (va->fifo_count >= VIDEO_ANALYSIS_FIFO_LENGTH) {
        vn_stdout_printf("video_analysis: fifo overflow\n");
        return;
    }
    // This reference is given back by match or by destroy.
    va->fifo[va->fifo_count++] = {videosurface_reference(surface), code};
}

void video_analysis_stats(const float* values, uint32_t count, video_analysis_summary* out) {
    *out = {};
    if (count == 0 || !values) return;
    auto* sorted = static_cast<float*>(vn_malloc(sizeof(float) * count, "vn_malloc"));
    VN_MEDIA_CHECK(sorted != nullptr, "temp!=0");
    // Sorts a copy, so the series keeps its arrival order and can go on growing.
    std::memcpy(sorted, values, sizeof(float) * count);
    std::sort(sorted, sorted + count);
    float sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += sorted[i];
    const float mean = sum / static_cast<float>(count);
    float squares = 0;
    for (uint32_t i = 0; i < count; ++i) squares += (sorted[i] - mean) * (sorted[i] - mean);
    out->minimum = sorted[0];
    out->maximum = sorted[count - 1];
    out->mean = mean;
    // Divides by count, not count - 1: the values 2 and 4 give a deviation of 1.
    out->standard_deviation = std::sqrt(squares / static_cast<float>(count));
    out->sum = sum;
    out->percentile_5 = sorted[count / 20];
    // Both percentile indexes stay below count; for 100 values they are 5 and 95. The 64-bit
    // product keeps counts above about 45 million from wrapping.
    out->percentile_95 = sorted[static_cast<uint64_t>(count) * 95 / 100];
    out->count = count;
    vn_free(sorted);
}

// Changes nothing in the analysis, so it can be called in the middle of a run. References still
// queued are not part of the figures.
void video_analysis_results(video_analysis* va, video_analysis_result* out) {
    VN_MEDIA_CHECK(va != nullptr, "va!=0");
    *out = {};
    out->elapsed_ms = media_time_ms() - va->start_ms;
    video_analysis_stats(va->series[kPsnrYAll], va->count_all, &out->psnr_y_all);
    video_analysis_stats(va->series[kPsnrUAll], va->count_all, &out->psnr_u_all);
    video_analysis_stats(va->series[kPsnrVAll], va->count_all, &out->psnr_v_all);
    video_analysis_stats(va->series[kPsnrY], va->count_non_skipped, &out->psnr_y);
    video_analysis_stats(va->series[kPsnrU], va->count_non_skipped, &out->psnr_u);
    video_analysis_stats(va->series[kPsnrV], va->count_non_skipped, &out->psnr_v);
    video_analysis_stats(va->series[kFrameBits], va->count_non_skipped, &out->frame_bits);
    video_analysis_stats(va->series[kLatency], va->count_non_skipped, &out->latency_ms);
    // Bits per millisecond x 1000: 24000 bits in 500 ms are 48000 bit/s. With no time elapsed the
    // rate stays 0.
    if (out->elapsed_ms > 0) {
        out->bit_rate = out->frame_bits.sum * 1000.0f / static_cast<float>(out->elapsed_ms);
    }
    // The total is the number of received frames that found a reference; when it is 0 the
    // percentages stay 0.
    uint32_t buckets = 0;
    for (uint32_t b : va->skip_histogram) buckets += b;
    for (int b = 0; b < VIDEO_ANALYSIS_SKIP_BUCKETS && buckets > 0; ++b) {
        out->skip_percent[b] =
            static_cast<float>(va->skip_histogram[b]) * 100.0f / static_cast<float>(buckets);
    }
    out->frames_all = va->count_all;
    out->frames_non_skipped = va->count_non_skipped;
    // Cannot fall below zero: a non-skipped frame adds to both counts, and both stop at the same
    // capacity.
    out->frames_skipped = va->count_all - va->count_non_skipped;
    out->discardable_frames = va->discardable;
    out->intra_frames = va->intra;
    out->ltr_frames = va->ltr;
    out->super_p_frames = va->super_p;
    out->read_errors = va->read_errors;
}
