/*
 * Checks the video scaler by comparing the pictures it gives with the same luma put straight
 * through a single kernel, with known pixel values, or with ffmpeg's bicubic output. The helpers
 * make repeatable source surfaces, wait for rows that may still be outstanding, and pack luma into
 * tight buffers that compare with ==. The scaler takes its method from process-wide CPU flags, so
 * tests set these before scaling, and the fixture drains the work queue and resets them after each
 * test. Surfaces are reference counted, so a test releases each reference it was handed, even when
 * two pointers are equal.
 */
#include "media/video/scale/scale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_interface_video.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/cpu_info.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale_planes.h"
#include "media/video/snr/snr.h"
#include "tools/test_support/local_service.h"

namespace {

// Runs once per process although gtest calls SetUpTestSuite for both the base fixture and the
// interop fixture derived from it. The provider comes first because the ipp allocator and the work
// queue are both given it.
void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
        ipp_allocator_install(provider);
        videosurface_ensure_init();
        work_queue_init(provider);
    });
}

using Plane = std::vector<uint8_t>;

// A YUV420 surface of random samples (all rows written).
videosurface* noise(int w, int h, uint32_t seed, uint32_t mflags = 0) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    // mt19937 yields the same sequence for a seed on every platform, so a failing picture can be
    // made again. The draw order matters too: all luma first, then U and V alternately. Changing
    // the loops changes every test picture.
    std::mt19937 rng(seed);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) s->y[r * s->stride_y + c] = static_cast<uint8_t>(rng());
    for (int r = 0; r < h / 2; ++r) {
        for (int c = 0; c < w / 2; ++c) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(rng());
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(rng());
        }
    }
    // Flags are added to those the surface already has, after its samples are written.
    s->mflags |= mflags;
    return s;
}

// Waits for the rows first, because a scaled surface can be handed out before its rows are
// written. Copying row by row drops the stride padding, so sample (r, c) ends up at r * width + c
// and two planes can be compared with ==.
Plane lumaOf(videosurface* s) {
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA);
    Plane p(static_cast<size_t>(s->width) * s->height);
    for (int r = 0; r < s->height; ++r)
        memcpy(&p[static_cast<size_t>(r) * s->width], s->y + r * s->stride_y, s->width);
    return p;
}

// A view into the surface's own memory: nothing is copied and nothing is waited for. The surface
// must outlive the view, and its rows must already be complete.
scale_plane lumaIn(const videosurface* s) {
    return {s->y, s->stride_y, s->width, s->height};
}

// Source step per destination pixel in 16.16 fixed point, truncated: 1280 to 640 gives 0x20000,
// 200 to 400 gives 0x8000. The 64-bit shift keeps sizes of 32768 and above from overflowing an
// int.
uint32_t factor(int from, int to) {
    return static_cast<uint32_t>((int64_t{from} << 16) / to);
}

// Tells expectedLuma which kernel to call directly, so that a test can state the method it expects
// videosurface_scale to have picked.
enum class Kernel { Half, TwoThirds, Fast, Kit };

// The luma a method gives for the source at the size, through its kernel.
Plane expectedLuma(videosurface* s, int w, int h, Kernel k) {
    // The output is packed, with stride equal to width, to match what lumaOf returns. The kernels
    // run under whatever CPU flags the test has set at that moment.
    Plane p(static_cast<size_t>(w) * h);
    const scale_plane_out out{p.data(), w, w, h};
    switch (k) {
        case Kernel::Half:
            scale_plane_half(lumaIn(s), out);
            break;
        case Kernel::TwoThirds:
            scale_plane_two_thirds(lumaIn(s), out);
            break;
        case Kernel::Fast: {
            // The table depends on the horizontal factor only; the vertical one goes to the kernel
            // separately. A built table belongs to the caller, hence the delete.
            scale_fast_table* t = scale_fast_table_build(factor(s->width, w));
            scale_plane_fast(lumaIn(s), out, factor(s->width, w), factor(s->height, h), t);
            delete t;
            break;
        }
        case Kernel::Kit:
            ipp_resize_plane(s->y, s->stride_y, s->width, s->height, p.data(), w, w, h);
            break;
    }
    return p;
}

class Scale : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initOnce(); }
    // Queued jobs are run to leave none behind for the next test. Setting every flag bit then
    // keeps a narrowed CPU set from carrying over.
    void TearDown() override {
        work_queue_run();
        scale_override_cpu_flags(~0u);
    }
};

TEST_F(Scale, ChoosesTheMethodByFactorAndCpu) {
    const uint32_t ssse3 = CPU_FEATURE_SSSE3;
    // Each case pairs a size change with a CPU set. 1920x1080 to 1280x720 is exactly two thirds,
    // yet without SSSE3 it must fall to the kit, and doubling behaves likewise. 256 to 250 is a
    // step of 0x10624, neither a half nor two thirds, so it goes to the fast kernel.
    struct Case {
        int sw, sh, w, h;
        uint32_t cpu;
        Kernel kernel;
    } cases[] = {
        {1280, 720, 640, 360, ssse3, Kernel::Half},
        {1920, 1080, 1280, 720, ssse3, Kernel::TwoThirds},
        {1920, 1080, 1280, 720, 0, Kernel::Kit},
        {640, 360, 1280, 720, ssse3, Kernel::Fast},
        {640, 360, 1280, 720, 0, Kernel::Kit},
        {128, 72, 640, 360, ssse3, Kernel::Kit},  // five-fold
        {256, 144, 250, 140, ssse3, Kernel::Fast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                     std::to_string(c.w) + "x" + std::to_string(c.h) + " cpu " +
                     std::to_string(c.cpu));
        // Must come before the scale call, which chooses by these flags, and stays in force while
        // expectedLuma runs its kernel.
        scale_override_cpu_flags(c.cpu);
        videosurface* s = noise(c.sw, c.sh, static_cast<uint32_t>(c.sw + c.w + c.cpu));
        videosurface* d = videosurface_scale(s, c.w, c.h);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width, c.w);
        EXPECT_EQ(d->height, c.h);
        // Equal bytes show that the expected kernel was used with the expected factors. Only luma
        // is compared.
        EXPECT_EQ(lumaOf(d), expectedLuma(s, c.w, c.h, c.kernel));
        EXPECT_EQ(videosurface_get_derived_from(d), s);
        videosurface_destroy(d);
        videosurface_destroy(s);
    }
}

TEST_F(Scale, LargeReductionsGoThroughExactSteps) {
    // 1280x720 -> 320x180 makes 640x360 first and halves it again.
    videosurface* s = noise(1280, 720, 1);
    videosurface* quarter = videosurface_scale(s, 320, 180);
    // The intermediate picture stays attached to the source as a derived surface, so it can be
    // looked up by size and format. Finding it proves that the reduction went by way of 640x360.
    videosurface* half = videosurface_find_derived(s, 640, 360, s->fmt);
    ASSERT_NE(half, nullptr);
    Plane halfLuma = lumaOf(half);
    Plane expected(320 * 180);
    // Halving the intermediate once more by hand must give the quarter-size picture byte for byte.
    scale_plane_half({halfLuma.data(), 640, 640, 360}, {expected.data(), 320, 320, 180});
    EXPECT_EQ(lumaOf(quarter), expected);

    // 1920x1080 -> 640x360: 960x540, then two thirds.
    scale_override_cpu_flags(CPU_FEATURE_SSSE3);
    videosurface* big = noise(1920, 1080, 2);
    videosurface* small = videosurface_scale(big, 640, 360);
    videosurface* mid = videosurface_find_derived(big, 960, 540, big->fmt);
    ASSERT_NE(mid, nullptr);
    videosurface_wait_rows(mid, 7);  // read directly below
    EXPECT_EQ(lumaOf(small), expectedLuma(mid, 640, 360, Kernel::TwoThirds));

    // The size to halve to before the final step. 1920 halves to 960, and another halving to 480
    // would fall below the wanted 640, so it stops at 960. 1280 halves straight to the target.
    EXPECT_EQ(scale_halving_size(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1920, 1080, 640, 360).width,
              960);
    EXPECT_EQ(scale_halving_size(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, 640, 360).width, 640);
    for (videosurface* x : {quarter, half, s, small, mid, big}) videosurface_destroy(x);
}

// A request for the source's own size gives back the source, and a repeated size gives back the
// surface made the first time.
TEST_F(Scale, SameSizeAndRepeatedSizesShareOneSurface) {
    videosurface* s = noise(320, 240, 3);
    videosurface* same = videosurface_scale(s, 320, 240);
    EXPECT_EQ(same, s);
    videosurface* a = videosurface_scale(s, 200, 150);
    videosurface* b = videosurface_scale(s, 200, 150);
    EXPECT_EQ(a, b);
    // Equal pointers are still separate references: s is released twice here, as same and as s,
    // and the 200x150 surface twice, as a and b.
    for (videosurface* x : {same, a, b, s}) videosurface_destroy(x);
}

TEST_F(Scale, ExactOnlySourcesRefuseInexactFactors) {
    scale_override_cpu_flags(CPU_FEATURE_SSSE3);
    // Half of 642x362 is 321x181, not 320x180, so an exact-only source must be refused. 640x360
    // halves exactly and is accepted.
    videosurface* odd = noise(642, 362, 4, VIDEOSURFACE_MFLAG_EXACT_SCALING);
    EXPECT_EQ(scale_half(odd, 320, 180), nullptr);
    videosurface* even = noise(640, 360, 5, VIDEOSURFACE_MFLAG_EXACT_SCALING);
    videosurface* h = scale_half(even, 320, 180);
    EXPECT_NE(h, nullptr);
    // 640 to 600 is no whole-number reduction, and the fast scaler turns it down for a source with
    // this flag.
    EXPECT_EQ(scale_fast(even, 600, 340), nullptr);
    EXPECT_EQ(scale_two_thirds(noise(644, 364, 6, VIDEOSURFACE_MFLAG_EXACT_SCALING), 428, 242),
              nullptr);
    for (videosurface* x : {h, odd, even}) videosurface_destroy(x);
}

// Pins the exact output level of the two-thirds kernel, which takes full white from 255 to 253,
// while the half kernel leaves 255 as it is. A change to weights or rounding shows up here.
TEST_F(Scale, TwoThirdsOfFullWhiteIs253) {
    std::vector<uint8_t> white(12 * 6, 255), out(8 * 4);
    scale_plane_two_thirds({white.data(), 12, 12, 6}, {out.data(), 8, 8, 4});
    for (uint8_t v : out) EXPECT_EQ(v, 253);
    // The buffer is reused and still holds 253 from the step before, so reading 255 proves that
    // this call wrote it.
    scale_plane_half({white.data(), 12, 12, 6}, {out.data(), 6, 6, 3});
    EXPECT_EQ(out[0], 255);
}

// Runs a job by hand, without the queue, after the test has dropped its own reference to the
// destination. The job must still finish, mark the rows as written so that nobody waits for them
// forever, and give up the references it holds.
TEST_F(Scale, ReleasedDestinationEndsItsJobWithAllRowsMarked) {
    videosurface* s = noise(64, 48, 7);
    videosurface* d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 24, 0);
    videosurface_set_asynchronous(d);
    videosurface_set_derivation(d, s);
    scale_job_data job{};
    job.method = SCALE_JOB_HALF;
    // The job takes its own references to both surfaces and releases them when it ends, which the
    // strong counts below confirm.
    job.source = videosurface_reference(s);
    job.destination = videosurface_reference(d);
    videosurface_destroy(d);  // held now by the job and the derivation only
    EXPECT_EQ(scale_job(&job, sizeof job), WORK_DONE_WAKE);
    // Reading d after destroying it is valid because the derivation from s still holds a
    // reference. That is the one strong count left on d; the one left on s is the test's own.
    EXPECT_TRUE(videosurface_rows_complete(d, 7));
    EXPECT_EQ(videosurface_strong_count(d), 1);
    EXPECT_EQ(videosurface_strong_count(s), 1);
    videosurface_destroy(s);
}

// Steps one job through partial input. WORK_AGAIN comes back when no new source rows are ready,
// WORK_RETRY when some work was done but more remains, and WORK_DONE when the destination is
// complete. Progress lives in the job data, so the same struct must be passed to each call.
TEST_F(Scale, JobWaitsForTheSourceRows) {
    videosurface* s = noise(64, 48, 8);
    videosurface_set_asynchronous(s);
    videosurface* d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 24, 0);
    videosurface_set_asynchronous(d);
    scale_job_data job{};
    job.method = SCALE_JOB_HALF;
    job.source = videosurface_reference(s);
    job.destination = videosurface_reference(d);
    EXPECT_EQ(scale_job(&job, sizeof job), WORK_AGAIN);
    videosurface_mark_rows_written(s, VIDEOSURFACE_PLANE_LUMA);
    EXPECT_EQ(scale_job(&job, sizeof job), WORK_RETRY);  // luma done, chroma missing
    EXPECT_TRUE(videosurface_rows_complete(d, VIDEOSURFACE_PLANE_LUMA));
    EXPECT_FALSE(videosurface_rows_complete(d, VIDEOSURFACE_PLANE_CHROMA));
    // With no rows marked since the last call, the job has nothing to add and goes back to
    // waiting.
    EXPECT_EQ(scale_job(&job, sizeof job), WORK_AGAIN);
    videosurface_mark_rows_written(s, 7);
    EXPECT_EQ(scale_job(&job, sizeof job), WORK_DONE);
    EXPECT_TRUE(videosurface_rows_complete(d, 7));
    videosurface_destroy(d);
    videosurface_destroy(s);
}

// Luma 16..235 ramps, so the placement of the picture can be seen.
videosurface* ramp(int w, int h) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    // Column c gets 60 + c % 100, so luma runs from 60 to 159 and repeats every 100 columns, with
    // all rows alike. With chroma at 90 and 160, no sample equals the black of the bars.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) s->y[r * s->stride_y + c] = static_cast<uint8_t>(60 + c % 100);
    for (int r = 0; r < h / 2; ++r) {
        memset(s->u + r * s->stride_uv, 90, w / 2);
        memset(s->v + r * s->stride_uv, 160, w / 2);
    }
    return s;
}

// The last argument chooses between filling the box and cropping the excess (true) and showing the
// whole picture with bars (false).
TEST_F(Scale, ScaleToFitCropsOrPads) {
    videosurface* s = ramp(1280, 720);
    // Crop: 852x480, the centre 640x480.
    videosurface* cropped = videosurface_scale_to_fit(s, 640, 480, true, true);
    ASSERT_NE(cropped, nullptr);
    // At 480 rows the width would be 853.33, which becomes the even 852 for YUV420.
    videosurface* wide = videosurface_find_derived(s, 852, 480, s->fmt);
    ASSERT_NE(wide, nullptr);
    videosurface_wait_rows(wide, 7);
    // The centre 640 of 852 columns starts at (852 - 640) / 2 = 106, so row 100 of the crop must
    // match the wide picture from that column on.
    EXPECT_EQ(
        0, memcmp(cropped->y + 100 * cropped->stride_y, wide->y + 100 * wide->stride_y + 106, 640));
    // Bars: 640x360 at y = 60.
    videosurface* barred = videosurface_scale_to_fit(s, 640, 480, true, false);
    ASSERT_NE(barred, nullptr);
    // The bars are (480 - 360) / 2 = 60 rows each. Row 59 is the last of the top bar and row 420
    // the first of the bottom one. In chroma the top bar is 30 rows high, so row 29 is its last.
    EXPECT_EQ(barred->y[59 * barred->stride_y + 10], 0);  // black: Y 0, U and V 128
    EXPECT_EQ(barred->y[420 * barred->stride_y + 10], 0);
    EXPECT_EQ(barred->u[29 * barred->stride_uv + 10], 128);
    videosurface* inner = videosurface_find_derived(s, 640, 360, s->fmt);
    ASSERT_NE(inner, nullptr);
    videosurface_wait_rows(inner, 7);
    // The first and last picture rows, 60 and 419, must equal rows 0 and 359 of the inner picture,
    // which fixes the placement at both ends.
    EXPECT_EQ(0, memcmp(barred->y + 60 * barred->stride_y, inner->y, 640));
    EXPECT_EQ(0, memcmp(barred->y + 419 * barred->stride_y, inner->y + 359 * inner->stride_y, 640));
    // Nearly the same shape: a plain scale.
    videosurface* plain = videosurface_scale_to_fit(s, 640, 368, true, true);
    // The exact shape at this width would be 640x360. Only 8 rows off, the picture is stretched to
    // the full box, and the result derives directly from the source.
    EXPECT_EQ(videosurface_get_derived_from(plain), s);
    EXPECT_EQ(plain->height, 368);
    for (videosurface* x : {cropped, wide, barred, inner, plain, s}) videosurface_destroy(x);
}

// With fit true the result lies inside the box, otherwise it covers it. YUV420 sizes stay even and
// at least 2: 2000x2 into 100x100 works out at 0.1 rows and becomes 2. RGB32 may have odd sizes:
// 301x200 at 100 rows is 150.5 columns, giving 151, and 300x201 is 149.25, giving 149.
TEST_F(Scale, KeepAspectSizes) {
    struct Case {
        uint32_t fmt;
        int sw, sh, w, h;
        bool fit;
        int ew, eh;
    } cases[] = {
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, 640, 480, true, 640, 360},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, 640, 480, false, 852, 480},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, 301, 200, 150, 100, false, 151, 100},  // kept whole
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, 300, 201, 151, 100, true, 149, 100},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 2000, 2, 100, 100, true, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
        // The samples are left unset, since only the resulting sizes are checked.
        videosurface* s = videosurface_create(c.fmt, c.sw, c.sh, 0);
        videosurface* d = videosurface_scale_keep_aspect(s, c.w, c.h, c.fit);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width, c.ew);
        EXPECT_EQ(d->height, c.eh);
        videosurface_destroy(d);
        videosurface_destroy(s);
    }
}

TEST_F(Scale, NearestAndBilinearServeTheirFormats) {
    videosurface* rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 8, 4, 0);
    // Each pixel holds its own index, so an output value names the source pixel it came from.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            rgb->rgb[r * rgb->stride_rgb + c] = static_cast<uint32_t>(r * 8 + c);
    videosurface* n = scale_nearest(rgb, 4, 2);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->rgb[0], 0u);
    EXPECT_EQ(n->rgb[1], 2u);
    // Output row 1, column 3 takes source row 2, column 6: 2 * 8 + 6 = 22. Nearest therefore takes
    // the top left pixel of each 2x2 group.
    EXPECT_EQ(n->rgb[n->stride_rgb + 3], 22u);
    EXPECT_EQ(scale_bilinear(rgb, 4, 2), nullptr);
    EXPECT_EQ(scale_nearest(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV422, 8, 4, 0), 4, 2),
              nullptr);

    // 16 to 7 and 8 to 3 give fractional steps, so the blend weights vary from pixel to pixel. On
    // flat white they must still add up to full gain, or some output would drop below 255.
    std::vector<uint8_t> flat(16 * 8, 255), out(7 * 3);
    scale_plane_bilinear({flat.data(), 16, 16, 8}, {out.data(), 7, 7, 3}, factor(16, 7),
                         factor(8, 3));
    for (uint8_t v : out) EXPECT_EQ(v, 255);
    videosurface_destroy(n);
    videosurface_destroy(rgb);
}

TEST_F(Scale, FastTablesStayWithinOneOfUnitGain) {
    // As steps these are fourfold and double enlargement, one and a half times, the same size, and
    // a reduction just short of a half.
    for (uint32_t fx : {0x4000u, 0x8000u, 0xAAAAu, 0x10000u, 0x1FFFFu}) {
        // A table from the get call is not deleted here, unlike one from scale_fast_table_build.
        const scale_fast_table* t = scale_fast_table_get(fx);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->fx, fx);
        for (int p = 0; p < 64; ++p) {
            for (int level : {0, 17, 63}) {
                for (int k = 0; k < 4; ++k) {
                    const int8_t* w = &t->weights[p][level][4 * k];
                    // Four taps should sum to level / 63 of 64, rounded to nearest by the + 31:
                    // level 0 gives 0, level 17 gives 17 and level 63 gives 64. Rounding the taps
                    // to int8_t may shift the sum by one.
                    EXPECT_LE(std::abs(w[0] + w[1] + w[2] + w[3] - (64 * level + 31) / 63), 1);
                }
            }
        }
    }
    // Another factor of a cached class gets no cached table.
    EXPECT_EQ(scale_fast_table_get(0x8001u), nullptr);
}

TEST_F(Scale, VectorAndPlainKernelsAgree) {
    videosurface* s = noise(200, 120, 11);
    for (int w : {52, 100, 150, 198, 400, 796}) {
        // Integer steps from left to right keep the height near the 200:120 shape and even: 52
        // gives 31, then 30.
        const int h = w * 120 / 200 / 2 * 2;
        const uint32_t fx = factor(200, w), fy = factor(120, h);
        // One table serves both runs, so a difference can come only from the kernel form.
        scale_fast_table* t = scale_fast_table_build(fx);
        Plane vector(static_cast<size_t>(w) * h), plain(vector.size());
        scale_override_cpu_flags(CPU_FEATURE_SSSE3);
        scale_plane_fast(lumaIn(s), {vector.data(), w, w, h}, fx, fy, t);
        scale_override_cpu_flags(0);
        scale_plane_fast(lumaIn(s), {plain.data(), w, w, h}, fx, fy, t);
        EXPECT_EQ(vector, plain) << w;
        delete t;
    }
    for (int w : {20, 46, 100}) {  // halves: the wide, narrow and plain forms
        Plane wide(static_cast<size_t>(w) * 60), plain(wide.size());
        // Reads just the left 2 * w columns of the 200-column surface while keeping its stride, so
        // one source serves several widths.
        const scale_plane in{s->y, s->stride_y, 2 * w, 120};
        scale_override_cpu_flags(CPU_FEATURE_SSSE3 | CPU_FEATURE_AVX2);
        scale_plane_half(in, {wide.data(), w, w, 60});
        scale_override_cpu_flags(0);
        scale_plane_half(in, {plain.data(), w, w, 60});
        EXPECT_EQ(wide, plain) << w;
    }
    for (int w : {34, 132}) {  // two thirds of 51 and 198 columns
        // 34 needs 51 source columns, an odd count, and 132 needs 198.
        const int sw = w * 3 / 2;
        Plane vector(static_cast<size_t>(w) * 80), plain(vector.size());
        const scale_plane in{s->y, s->stride_y, sw, 120};
        scale_override_cpu_flags(CPU_FEATURE_SSSE3);
        scale_plane_two_thirds(in, {vector.data(), w, w, 80});
        scale_override_cpu_flags(0);
        scale_plane_two_thirds(in, {plain.data(), w, w, 80});
        EXPECT_EQ(vector, plain) << w;
    }
    videosurface_destroy(s);
}

// Doublings run whole interleaved rows in the vector forms: they must give
// the group kernel's bytes at every width (vector steps, tails, clamped
// edges), at every vertical level, and on hard edges of 0 and 255 where the
// cubic overshoots most.
TEST_F(Scale, DoublingFormsMatchThePlainKernel) {
    videosurface* s = noise(200, 120, 12);
    Plane stripes(200 * 40);
    // Stripes three columns wide that swap between 0 and 255 on every row, giving hard edges in
    // both directions.
    for (size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = ((i / 200 + i % 200 / 3) & 1) ? 255 : 0;
    // Every width below is exactly doubled, so the horizontal step is 0x8000 throughout and one
    // table fits all.
    scale_fast_table* t = scale_fast_table_build(0x8000u);
    ASSERT_NE(t, nullptr);
    for (const scale_plane& in :
         {scale_plane{s->y, s->stride_y, 200, 120}, scale_plane{stripes.data(), 200, 200, 40}}) {
        for (int sw : {1, 3, 8, 9, 17, 40, 75, 200}) {
            // Exact doubling, a height one row larger, and one just short of fourfold. For 120
            // rows these are 240, 121 and 479, which take the vertical step through very different
            // fractions.
            for (int h : {2 * in.height, in.height + 1, 4 * in.height - 1}) {
                const int w = 2 * sw;
                // Narrower parts keep the full stride, so real samples lie just past the right
                // edge. A form that used them instead of the clamped edge column would differ from
                // the plain kernel.
                const scale_plane part{in.data, in.stride, sw, in.height};
                const uint32_t fy = factor(in.height, h);
                Plane plain(static_cast<size_t>(w) * h), narrow(plain.size()), wide(plain.size());
                scale_override_cpu_flags(0);
                scale_plane_fast(part, {plain.data(), w, w, h}, 0x8000u, fy, t);
                scale_override_cpu_flags(CPU_FEATURE_SSSE3);
                scale_plane_fast(part, {narrow.data(), w, w, h}, 0x8000u, fy, t);
                scale_override_cpu_flags(CPU_FEATURE_SSSE3 | CPU_FEATURE_AVX2);
                scale_plane_fast(part, {wide.data(), w, w, h}, 0x8000u, fy, t);
                EXPECT_EQ(narrow, plain) << sw << "x" << in.height << " to " << w << "x" << h;
                EXPECT_EQ(wide, plain) << sw << "x" << in.height << " to " << w << "x" << h;
            }
        }
    }
    scale_override_cpu_flags(~0u);
    delete t;
    videosurface_destroy(s);
}

// Scaled pictures against ffmpeg's bicubic scaler, from ffmpeg's test picture.
class ScaleFfmpegInterop : public Scale {
protected:
    // Without ffmpeg the suite fails rather than skips. A fatal failure in SetUp keeps gtest from
    // running the test body, though TearDown still runs.
    void SetUp() override {
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("scale_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override {
        TestSupport::runCommand("rm -rf '" + m_dir + "'");
        // This override replaces the base version, so the queue and the CPU flags are reset only
        // through this explicit call.
        Scale::TearDown();
    }

    // Loads one tightly packed YUV420 frame: 640x360 takes 640 * 360 * 3 / 2 = 345600 bytes.
    // Returns nullptr if the file can't be opened or is too short. One pointer walks through Y, U
    // and V in file order, while each row is placed by the surface's own stride.
    videosurface* readYuv(const std::string& path, int w, int h) {
        std::vector<uint8_t> data(static_cast<size_t>(w) * h * 3 / 2);
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        const size_t got = fread(data.data(), 1, data.size(), f);
        fclose(f);
        if (got != data.size()) return nullptr;
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
        const uint8_t* p = data.data();
        for (int r = 0; r < h; ++r, p += w) memcpy(s->y + r * s->stride_y, p, w);
        for (uint8_t* plane : {s->u, s->v})
            for (int r = 0; r < h / 2; ++r, p += w / 2) memcpy(plane + r * s->stride_uv, p, w / 2);
        return s;
    }

    // ffmpeg's test picture at the size, scaled by ffmpeg's bicubic to w x h
    // when w is given.
    videosurface* ffmpegPicture(const std::string& size, int sw, int sh, int w = 0, int h = 0) {
        // Named by target width, so the unscaled frame is 0.yuv and never clashes with a scaled
        // one. Later cases overwrite these files, which works because each is read back before the
        // call returns.
        const std::string path = m_dir + "/" + std::to_string(w) + ".yuv";
        std::string cmd =
            "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + size +
            " -frames:v 1 ";
        if (w)
            cmd += "-vf scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=bicubic ";
        cmd += "-pix_fmt yuv420p -f rawvideo " + path + " 2>&1";
        std::string output;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(TestSupport::runCommand(cmd, &output), 0) << output;
        return readYuv(path, w ? w : sw, w ? h : sh);
    }

    std::string m_dir;
};

TEST_F(ScaleFfmpegInterop, ScalersStayAbove35dBOfSwscaleBicubic) {
    scale_override_cpu_flags(CPU_FEATURE_SSSE3);
    struct Case {
        int sw, sh, w, h;
        const char* method;
    } cases[] = {{1280, 720, 640, 360, "half"},
                 {960, 540, 640, 360, "two thirds"},
                 {640, 360, 1280, 720, "fast"},
                 {640, 360, 800, 450, "fast"},
                 {320, 180, 1600, 900, "kit"}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.sw) + "x" + std::to_string(c.sh);
        SCOPED_TRACE(size + " " + c.method);
        // Both pictures start from the same generated frame, so the measured difference comes from
        // the two scalers alone.
        videosurface* s = ffmpegPicture(size, c.sw, c.sh);
        videosurface* theirs = ffmpegPicture(size, c.sw, c.sh, c.w, c.h);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(theirs, nullptr);
        videosurface* ours = videosurface_scale(s, c.w, c.h);
        // The scaled rows may still be pending, and the comparison reads the planes directly.
        videosurface_wait_rows(ours, 7);
        float y = 0, u = 0, v = 0;
        videosurface_psnr(ours, theirs, &y, &u, &v, 0);
        printf("%s -> %dx%d (%s): Y %.2f U %.2f V %.2f dB\n", size.c_str(), c.w, c.h, c.method, y,
               u, v);
        EXPECT_GT(y, 35.0f);
        EXPECT_GT(u, 35.0f);
        EXPECT_GT(v, 35.0f);
        for (videosurface* x : {ours, theirs, s}) videosurface_destroy(x);
    }

    // The bilinear scaler, called directly.
    videosurface* s = ffmpegPicture("640x360", 640, 360);
    videosurface* theirs = ffmpegPicture("640x360", 640, 360, 800, 450);
    videosurface* ours = scale_bilinear(s, 800, 450);
    float y = 0;
    videosurface_psnr(ours, theirs, &y, nullptr, nullptr, 0);
    printf("640x360 -> 800x450 (bilinear): Y %.2f dB\n", y);
    // The bar is lower than for the other scalers because a bilinear result is measured against a
    // bicubic one.
    EXPECT_GT(y, 25.0f);
    for (videosurface* x : {ours, theirs, s}) videosurface_destroy(x);
}

}  // namespace
