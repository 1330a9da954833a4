/*
 * Checks the series summary on plain numbers and the matching on grey pictures that carry a frame
 * code. A test queues references on input 0, then adds received frames on input 1 and reads the
 * figures through resultsOf. New frames on an input need new time stamps, or they are ignored as
 * repeats. Strong counts show who still holds a surface, and captured standard output shows the
 * messages.
 */
#include "media/video/video_analysis/video_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Large enough to carry a frame code, unlike the 32 x 32 picture used further down.
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// A grey picture carrying the frame code, captured at origin (90 kHz).
videosurface* coded(int code, uint64_t origin, uint8_t grey = 100) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
    // Filled row by row, since the stride may be larger than the width.
    for (int r = 0; r < kHeight; ++r) memset(s->y + r * s->stride_y, grey, kWidth);
    for (int r = 0; r < kHeight / 2; ++r) {
        memset(s->u + r * s->stride_uv, 128, kWidth / 2);
        memset(s->v + r * s->stride_uv, 128, kWidth / 2);
    }
    // Must follow the fill, which would otherwise paint over the code.
    videosurface_write_frame_code(s, static_cast<uint32_t>(code));
    s->timestamp = origin;
    s->origin_time = origin;
    return s;
}

// Adds a frame and gives up the test's reference.
void add(video_analysis* va, int input, videosurface* s) {
    // Afterwards only a queued reference frame is still alive, held by the analysis; a test that
    // wants to look at the surface again must call video_analysis_add_frame itself.
    video_analysis_add_frame(va, input, s);
    videosurface_destroy(s);
}

// Reference frames with the codes, 40 ms apart from origin 90000.
void queueReferences(video_analysis* va, int first, int last) {
    for (int code = first; code <= last; ++code) add(va, 0, coded(code, 90000 + code * 3600));
}

video_analysis_result resultsOf(video_analysis* va) {
    video_analysis_result r;
    video_analysis_results(va, &r);
    return r;
}

TEST(VideoAnalysisStats, SummarisesASeries) {
    std::vector<float> hundred;
    // Pushed from 100 down to 1, so minimum, maximum and percentiles come out right only if the
    // values are sorted. Index 100 / 20 = 5 then holds 6 and index 95 holds 96. The deviation of 1
    // to n is the square root of (n x n - 1) / 12, here 9999 / 12.
    for (int i = 1; i <= 100; ++i) hundred.push_back(static_cast<float>(101 - i));
    struct Case {
        const char* name;
        std::vector<float> values;
        video_analysis_summary expected;
    } cases[] = {
        {"1 to 100", hundred, {1, 100, 50.5f, std::sqrt(9999.0f / 12.0f), 5050, 6, 96, 100}},
        {"one value", {7}, {7, 7, 7, 0, 7, 7, 7, 1}},
        {"two values", {2, 4}, {2, 4, 3, 1, 6, 2, 4, 2}},
        {"none", {}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        video_analysis_summary s;
        video_analysis_stats(c.values.data(), static_cast<uint32_t>(c.values.size()), &s);
        EXPECT_FLOAT_EQ(s.minimum, c.expected.minimum);
        EXPECT_FLOAT_EQ(s.maximum, c.expected.maximum);
        EXPECT_FLOAT_EQ(s.mean, c.expected.mean);
        // A wider tolerance than the rest, as the squares are summed in float and rounding adds
        // up.
        EXPECT_NEAR(s.standard_deviation, c.expected.standard_deviation, 1e-3);
        EXPECT_FLOAT_EQ(s.sum, c.expected.sum);
        EXPECT_FLOAT_EQ(s.percentile_5, c.expected.percentile_5);
        EXPECT_FLOAT_EQ(s.percentile_95, c.expected.percentile_95);
        EXPECT_EQ(s.count, c.expected.count);
    }
}

TEST(VideoAnalysis, CodeBelowEveryReferenceMatchesNothing) {
    video_analysis* va = video_analysis_create(100);
    queueReferences(va, 5, 7);
    // 3 lies below the oldest queued code, 5, so no comparison is made and no skip bucket is
    // touched.
    add(va, 1, coded(3, 500000));
    video_analysis_result r = resultsOf(va);
    EXPECT_EQ(r.frames_all, 0u);
    EXPECT_EQ(r.frames_non_skipped, 0u);
    for (float p : r.skip_percent) {
        EXPECT_EQ(p, 0.0f);
    }
    // The queue is untouched: code 7 now finds all three references.
    add(va, 1, coded(7, 600000));
    r = resultsOf(va);
    // 5 and 6 count as skipped and 7 is the partner: three comparisons, one of them non-skipped.
    EXPECT_EQ(r.frames_all, 3u);
    EXPECT_EQ(r.frames_non_skipped, 1u);
    video_analysis_destroy(va);
}

TEST(VideoAnalysis, FrameThreeReferencesOnCountsSkipBucketTwo) {
    video_analysis* va = video_analysis_create(100);
    queueReferences(va, 1, 3);
    // Received 120 ms after the capture of reference 3, one grey step off.
    videosurface* received = coded(3, 90000 + 3 * 3600 + 120 * 90, 101);
    // The intra and discardable bits. Neither the ltr bit 0x10 nor a super_p bit is set, so those
    // counts must stay 0.
    received->mflags = 0x8 | 0x20000;
    received->decoder_word3 = 24000;
    add(va, 1, received);
    video_analysis_result r = resultsOf(va);
    EXPECT_EQ(r.frames_all, 3u);
    EXPECT_EQ(r.frames_non_skipped, 1u);
    EXPECT_EQ(r.frames_skipped, 2u);
    for (int b = 0; b < VIDEO_ANALYSIS_SKIP_BUCKETS; ++b) {
        // Code 3 takes out three references, so two were skipped and bucket 2 holds the only
        // matched frame.
        EXPECT_FLOAT_EQ(r.skip_percent[b], b == 2 ? 100.0f : 0.0f) << "bucket " << b;
    }
    EXPECT_EQ(r.psnr_y_all.count, 3u);
    EXPECT_EQ(r.psnr_y.count, 1u);
    // Measured against reference 3 alone: 120 x 90 = 10800 ticks apart. The two skipped references
    // would give 160 and 200 ms, but add no latency.
    EXPECT_FLOAT_EQ(r.latency_ms.mean, 120.0f);
    EXPECT_FLOAT_EQ(r.frame_bits.sum, 24000.0f);
    EXPECT_EQ(r.intra_frames, 1u);
    EXPECT_EQ(r.discardable_frames, 1u);
    EXPECT_EQ(r.ltr_frames, 0u);
    EXPECT_EQ(r.super_p_frames, 0u);
    // Chroma is untouched; luma is one step off except where the codes sit.
    EXPECT_FLOAT_EQ(r.psnr_u.mean, 1000.0f);
    // An error of 1 in every pixel gives 10 x log10(255 x 255), about 48 dB, so 40 is a loose
    // lower bound; 1000 is the value for identical planes.
    EXPECT_GT(r.psnr_y.mean, 40.0f);
    EXPECT_LT(r.psnr_y.mean, 1000.0f);
    video_analysis_destroy(va);
}

TEST(VideoAnalysis, ThirtyThirdReferenceIsDropped) {
    video_analysis* va = video_analysis_create(100);
    // Captured apart from the next message, to show that 32 references fit without a word.
    testing::internal::CaptureStdout();
    queueReferences(va, 1, 32);
    const std::string quiet = testing::internal::GetCapturedStdout();
    // Its origin differs from that of reference 32 (205200), so it is turned away by the full
    // queue and not as a repeat.
    videosurface* extra = coded(33, 900000);
    testing::internal::CaptureStdout();
    video_analysis_add_frame(va, 0, extra);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "video_analysis: fifo overflow\n");
    EXPECT_EQ(quiet, "");
    // Only the test's own reference is left, so the dropped frame was not retained.
    EXPECT_EQ(videosurface_strong_count(extra), 1);
    videosurface_destroy(extra);
    // 40 is above all 32 queued codes, so it pairs with 32 and skips 31, which falls into the last
    // bucket. A count of 32 also shows that code 33 was not queued.
    add(va, 1, coded(40, 1000000));
    video_analysis_result r = resultsOf(va);
    EXPECT_EQ(r.frames_all, 32u);
    EXPECT_FLOAT_EQ(r.skip_percent[7], 100.0f);
    video_analysis_destroy(va);
}

TEST(VideoAnalysis, RepeatedFrameAndUnreadableCodeAreTold) {
    video_analysis* va = video_analysis_create(100);
    videosurface* reference = coded(1, 90000);
    video_analysis_add_frame(va, 0, reference);
    video_analysis_add_frame(va, 0, reference);  // same time stamps: ignored
    // One reference is the test's and one the queue's; a repeat that was queued again would make
    // it 3.
    EXPECT_EQ(videosurface_strong_count(reference), 2);
    // Too small to carry a code.
    videosurface* tiny = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, 0);
    tiny->timestamp = 200000;
    testing::internal::CaptureStdout();
    add(va, 1, tiny);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "video_analysis: surface frame number read error\n");
    video_analysis_result r = resultsOf(va);
    EXPECT_EQ(r.read_errors, 1u);
    // Reference 1 is waiting, but the negative code of the unreadable frame lies below it, so
    // nothing is compared.
    EXPECT_EQ(r.frames_all, 0u);
    video_analysis_destroy(va);
    // Reference 1 was still queued, so it is the destroy that gives it back.
    EXPECT_EQ(videosurface_strong_count(reference), 1);
    videosurface_destroy(reference);
}

TEST(VideoAnalysis, SeriesStopAtCapacityAndResetClearsCounts) {
    // Room for two values per series while four pairs are added: the frame counts stop at 2, the
    // flag counter reaches 4.
    video_analysis* va = video_analysis_create(2);
    for (int code = 1; code <= 4; ++code) {
        add(va, 0, coded(code, 90000 + code * 3600));
        videosurface* received = coded(code, 200000 + code * 3600);
        // One of the two bits that count as super_p.
        received->mflags = 0x100;
        // Matches at once with the reference just queued, so nothing is skipped and all four
        // frames fall into bucket 0.
        add(va, 1, received);
    }
    video_analysis_result r = resultsOf(va);
    EXPECT_EQ(r.frames_all, 2u);
    EXPECT_EQ(r.frames_non_skipped, 2u);
    EXPECT_EQ(r.super_p_frames, 4u);
    EXPECT_FLOAT_EQ(r.skip_percent[0], 100.0f);
    video_analysis_reset(va);
    r = resultsOf(va);
    EXPECT_EQ(r.frames_all, 0u);
    EXPECT_EQ(r.super_p_frames, 0u);
    // No matched frames are left after the reset, so the percentage stays at 0 instead of being
    // divided by zero.
    EXPECT_FLOAT_EQ(r.skip_percent[0], 0.0f);
    // A missing surface is ignored, also on the received input.
    video_analysis_add_frame(va, 1, nullptr);
    video_analysis_destroy(va);
}

}  // namespace
