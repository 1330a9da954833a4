/*
 * Checks resizing and colour conversion of video surfaces, mostly on flat colours, so that the
 * expected pixels do not depend on filter weights. A YUV420 resize is finished by a queued job,
 * which the tests either run through the queue or call directly on surfaces whose rows they mark
 * by hand. RGB32 and two-plane surfaces are complete as soon as ipp_scale returns. In the row
 * masks, 1 is luma and 7 covers chroma as well.
 */
#include "media/kernels/ipp/ipp_interface_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/colourspace/colourspace.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/codec_kit/scale_kit.h"

namespace {

// The set-up is shared by the whole suite and runs once, before the first test. The provider is
// not destroyed here, because the installed allocator and the work queue go on using it.
class IppScale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
        ipp_allocator_install(provider);
        videosurface_ensure_init();
        work_queue_init(provider);
    }
    // A flat surface: luma 100, chroma 60 and 200, all rows written.
    static videosurface* flat(int width, int height) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
        // Filled row by row, since the stride may exceed the width; bytes beyond the width are
        // left unset.
        for (int y = 0; y < height; y++) memset(s->y + y * s->stride_y, 100, width);
        for (int y = 0; y < height / 2; y++) {
            memset(s->u + y * s->stride_uv, 60, width / 2);
            memset(s->v + y * s->stride_uv, 200, width / 2);
        }
        return s;
    }
};

TEST_F(IppScale, InterpolationFollowsBothSides) {
    // SUPER is expected when both sides shrink. Halving the height alone, or enlarging both sides,
    // gives LANCZOS.
    EXPECT_EQ(scale_kit_choose(1280, 720, 640, 360), SCALE_KIT_SUPER);
    EXPECT_EQ(scale_kit_choose(1280, 720, 1280, 360), SCALE_KIT_LANCZOS);
    EXPECT_EQ(scale_kit_choose(640, 360, 1280, 720), SCALE_KIT_LANCZOS);
}

TEST_F(IppScale, Yuv420ResizesOnTheQueue) {
    videosurface* s = flat(1280, 720);
    videosurface* d = ipp_scale(s, 640, 360);
    ASSERT_NE(d, nullptr);
    // ipp_scale hands back the destination before its pixels are due, so the queue must run and
    // all rows be waited for before any are read.
    work_queue_run();
    videosurface_wait_rows(d, 7);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->y[100 * d->stride_y + 300], 100);
    EXPECT_EQ(d->u[50 * d->stride_uv + 100], 60);
    EXPECT_EQ(d->v[50 * d->stride_uv + 100], 200);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST_F(IppScale, JobWaitsForChromaAndAbortsWhenUnwanted) {
    videosurface* s = flat(320, 240);
    videosurface_set_asynchronous(s);
    // flat() has already filled the chroma, but the job goes by the row marks and not by the
    // pixels.
    videosurface_mark_rows_written(s, 1);  // luma only so far
    videosurface* d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 160, 120, 0);
    videosurface_set_asynchronous(d);
    // The job gets references of its own; the test keeps its two, so d can still be read after the
    // job has finished.
    ipp_scale_job_data job = {0, 0, videosurface_reference(s), videosurface_reference(d)};
    EXPECT_EQ(ipp_scale_job(&job, sizeof job), WORK_AGAIN);  // luma done, chroma not there
    EXPECT_EQ(job.luma_done, 1);
    EXPECT_EQ(job.chroma_done, 0);
    // AGAIN above meant that some work was done and more remains; RETRY means that this call could
    // not advance at all.
    EXPECT_EQ(ipp_scale_job(&job, sizeof job), WORK_RETRY);  // nothing to do yet
    videosurface_mark_rows_written(s, 7);
    // luma_done is still 1 from the first call, so only chroma remains to be scaled.
    EXPECT_EQ(ipp_scale_job(&job, sizeof job), WORK_DONE);
    EXPECT_EQ(d->u[10 * d->stride_uv + 10], 60);
    EXPECT_TRUE(videosurface_rows_complete(d, 7));

    // The destination released before the job runs: abort, rows released.
    videosurface* unwanted = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 160, 120, 0);
    videosurface_set_asynchronous(unwanted);
    // No extra reference is taken for unwanted: the job holds the sole one, which is how a
    // destination dropped by its user looks. The test must not touch it after the call.
    ipp_scale_job_data abandoned = {0, 0, videosurface_reference(s), unwanted};
    EXPECT_EQ(ipp_scale_job(&abandoned, sizeof abandoned), WORK_DONE_WAKE);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST_F(IppScale, Rgb32ResizesAtOnceOthersAreRefused) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 320, 240, 0);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) s->rgb[y * s->stride_rgb + x] = 0x00336699u;
    videosurface* d = ipp_scale(s, 160, 120);
    ASSERT_NE(d, nullptr);
    // No work_queue_run here: the rows must be complete on return.
    EXPECT_TRUE(videosurface_rows_complete(d, 7));
    // stride_rgb counts 32-bit pixels, not bytes. The top byte is masked off because its value
    // after scaling is not part of the check.
    EXPECT_EQ(d->rgb[60 * d->stride_rgb + 80] & 0xFFFFFFu, 0x336699u);
    videosurface_destroy(d);
    videosurface_destroy(s);
    videosurface* grey = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB24, 64, 48, 0);
    EXPECT_EQ(ipp_scale(grey, 32, 24), nullptr);
    videosurface_destroy(grey);
}

// NV12 and NV21 resize at once, both planes: a reduction (box filter) and
// an enlargement (Lanczos) keep flat planes flat, chroma pairs in order.
TEST_F(IppScale, TwoPlaneSurfacesResizeAtOnce) {
    struct Case {
        uint32_t fmt;
        int width, height;
    };
    const Case cases[] = {{VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 320, 180},
                          {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21, 1280, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        videosurface* s = videosurface_create(c.fmt, 640, 360, 0);
        for (int y = 0; y < 360; y++) memset(s->y + y * s->stride_y, 100, 640);
        for (int y = 0; y < 180; y++) {
            for (int x = 0; x < 320; x++) {
                // The two bytes of a pair differ, so a filter that mixed neighbouring bytes or
                // swapped them would show. The check is by position, hence the same for NV12 and
                // NV21.
                s->uv[y * s->stride_uv + 2 * x] = 50;
                s->uv[y * s->stride_uv + 2 * x + 1] = 200;
            }
        }
        videosurface* d = ipp_scale(s, c.width, c.height);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fmt, c.fmt);
        EXPECT_TRUE(videosurface_rows_complete(d, 7));
        const int my = c.height / 2, mx = c.width / 2;
        EXPECT_EQ(d->y[my * d->stride_y + mx], 100);
        // A chroma pair takes two bytes, so column mx / 2 starts at byte mx, provided mx is even.
        // For 320x180, mx is 160 and my is 90: row 45, pair 80.
        EXPECT_EQ(d->uv[my / 2 * d->stride_uv + mx], 50);
        EXPECT_EQ(d->uv[my / 2 * d->stride_uv + mx + 1], 200);
        videosurface_destroy(d);
        videosurface_destroy(s);
    }
}

TEST_F(IppScale, ConvertsToRgb32Only) {
    videosurface* s = flat(64, 48);
    // Null is expected for the source's own format too, and below for RGB32 to RGB32: no copy is
    // made.
    EXPECT_EQ(ipp_videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420), nullptr);
    EXPECT_EQ(ipp_videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB24), nullptr);
    videosurface* rgb = ipp_videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->width, 64);
    EXPECT_EQ(ipp_videosurface_convert(rgb, VIDEOSURFACE_PIXEL_FORMAT_RGB32), nullptr);
    videosurface_destroy(rgb);
    videosurface_destroy(s);
}

TEST_F(IppScale, RgbRowsAndBlocksBecomeYuv420) {
    // Bottom-up rows: memory row 0 is the picture's last row (red), the rest blue.
    std::vector<uint8_t> rows(16 * 4 * 3, 0);
    // Bytes lie in the order blue, green, red, so offset 0 is blue and offset 2 is red.
    for (int i = 0; i < 16 * 4; i++) rows[3 * i] = 255;  // blue everywhere
    for (int x = 0; x < 16; x++) {
        rows[3 * x] = 0;
        rows[3 * x + 2] = 255;  // memory row 0: red
    }
    videosurface* s = ipp_new_yuv420_from_rgb24(rows.data(), 16, 4);
    ASSERT_NE(s, nullptr);
    uint8_t redY, redU, redV, blueY, blueU, blueV;
    colourspace_rgb_to_yuv(255, 0, 0, &redY, &redU, &redV);
    colourspace_rgb_to_yuv(0, 0, 255, &blueY, &blueU, &blueV);
    // Memory row 0 has to come out as luma row 3, which proves the vertical flip.
    EXPECT_EQ(s->y[3 * s->stride_y], redY);
    EXPECT_EQ(s->y[0], blueY);
    EXPECT_EQ(s->u[0], blueU);
    // The last chroma row averages a blue and a red row: rows rounding up, then columns down.
    const int rowsUp = (blueU + redU + 1) >> 1;
    // Both columns hold the same value, so only the row step rounds: U values of 10 and 13 would
    // give 12, not 11.
    EXPECT_EQ(s->u[s->stride_uv], static_cast<uint8_t>((rowsUp + rowsUp) >> 1));
    videosurface_destroy(s);
    EXPECT_EQ(ipp_new_yuv420_from_rgb24(rows.data(), 15, 4), nullptr);

    uint32_t block[16 * 16];
    for (int i = 0; i < 256; i++) block[i] = (i % 2) ? 0x00FF0000u : 0x000000FFu;  // red, blue
    uint8_t y[16 * 16], u[8 * 8], v[8 * 8];
    // The v plane is passed before u, unlike the order of the declaration above.
    ipp_convert_block_16x16(block, 16, y, v, u, 16, 8);
    EXPECT_EQ(y[0], blueY);
    EXPECT_EQ(y[1], redY);
    const int left = (blueV + blueV + 1) >> 1, right = (redV + redV + 1) >> 1;
    // Here the columns differ and the rows agree, so the rounding down shows: 100 and 201 would
    // give 150.
    EXPECT_EQ(v[0], static_cast<uint8_t>((left + right) >> 1));
}

}  // namespace
