/*
 * Exercises surfaces through their public calls: memory layout, size and format checks, crops,
 * cached copies, reference counts and work shared between threads. Lifetimes are checked through
 * the strong and weak counts, the flags and the number of live surfaces, since a surface can lose
 * its pixels while its record stays. Every test balances its references: a crop, a lookup and a
 * create each need their own destroy. The thread tests rely on the library's lock and row waits
 * for their order, and the last one replaces the media clock, which it must put back before it
 * ends.
 */
#include "media/records/videosurface/videosurface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/media_common/media_time.h"

namespace {

struct StrideCase {
    uint32_t fmt;
    int width;
    uint32_t flags;
    int stride;        // stride_y (or the packed/rgb stride)
    int stride_alpha;  // 0 when not checked
};

// Picks the stride field the format uses. The units differ: the RGB32 stride counts pixels, as 112
// for a width of 100 shows, while RGB24 counts bytes, 30 * 3 = 90 going up to 128, and so does
// YUV422, 40 * 2 = 80 going up to 128.
int mainStride(const videosurface* s) {
    switch (s->fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
            return s->stride_rgb;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
            return s->stride_rgb24;
        case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
        case VIDEOSURFACE_PIXEL_FORMAT_UYVY:
            return s->stride_yuv422;
        default:
            return s->stride_y;
    }
}

TEST(VideoSurfaceLayout, StridesFollowTheFormatRules) {
    const StrideCase cases[] = {
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 0, 192, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 66, 0, 192, 0},  // rounds as 65 would (odd: no YUV420)
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 128, 0, 192, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 200, 0, 320, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, VIDEOSURFACE_CREATE_ALPHA, 192, 256},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 200, VIDEOSURFACE_CREATE_ALPHA, 320, 384},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 64, 0, 256, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21, 200, 0, 384, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, 100, 0, 112, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB24, 30, 0, 128, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV422, 40, 0, 128, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE, 65, 0, 128, 0},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(testing::Message() << videosurface_pixel_format_name(c.fmt) << " " << c.width);
        videosurface* s = videosurface_create(c.fmt, c.width, 32, c.flags);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(mainStride(s), c.stride);
        // A zero in the table means that the row makes no claim about alpha, so neither the stride
        // nor the pointer is looked at.
        if (c.stride_alpha) {
            EXPECT_EQ(s->stride_alpha, c.stride_alpha);
            EXPECT_NE(s->alpha, nullptr);
        }
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(s->y) % 16, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(s->u) % 8, 0u);
            // U and V share each chroma row, V starting at half the stride, so code that steps by
            // stride_uv moves down one row in both planes.
            EXPECT_EQ(s->v, s->u + s->stride_uv / 2);
            EXPECT_EQ(s->margin, 32);
        }
        videosurface_destroy(s);
    }
}

// The ratio comes packed in 64 bits, numerator in the low half and denominator in the high half.
// For 720x576, 16/15 widens 720 to 768, and 768:576 is 4:3; for 720x480, 8/9 narrows it to 640,
// again 4:3. An empty picture gives 0/0.
TEST(VideoSurfaceChecks, DefaultPixelAspectRatios) {
    struct Case {
        int w, h;
        uint32_t num, den;
    } cases[] = {{1280, 720, 1, 1}, {720, 576, 16, 15}, {720, 480, 8, 9},
                 {640, 480, 1, 1},  {1280, 768, 1, 1},  {0, 0, 0, 0}};
    for (const Case& c : cases) {
        uint64_t par = videosurface_default_par(c.w, c.h);
        EXPECT_EQ(static_cast<uint32_t>(par), c.num) << c.w << "x" << c.h;
        EXPECT_EQ(static_cast<uint32_t>(par >> 32), c.den) << c.w << "x" << c.h;
    }
}

// YUV420 needs an even width and at most 4096, RGB32 accepts odd sizes, and RAW accepts 5000 but
// no negative width. The validator and the checked create must agree on every row.
TEST(VideoSurfaceChecks, DimensionTable) {
    struct Case {
        uint32_t fmt;
        int w, h;
        bool valid;
    } cases[] = {
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 4096, 4096, true},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 4097, 16, false},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 17, 16, false},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 0, 16, false},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, 17, 3, true},
        {VIDEOSURFACE_PIXEL_FORMAT_RAW, 5000, 1, true},
        {VIDEOSURFACE_PIXEL_FORMAT_RAW, -1, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(videosurface_validate_dimensions(c.fmt, c.w, c.h), c.valid) << c.w << "x" << c.h;
        videosurface* s = nullptr;
        int rc = videosurface_create_checked(c.fmt, c.w, c.h, 0, &s);
        EXPECT_EQ(rc, c.valid ? VIDEO_OK : videosurface_error(video_error_kind::bad_size))
            << video_error_text(rc);
        EXPECT_EQ(s != nullptr, c.valid);
        // Rows that failed leave s null, which videosurface_destroy accepts.
        videosurface_destroy(s);
    }
    videosurface* s = nullptr;
    // A size that is fine does not help if the format cannot be created here, or cannot carry
    // alpha as asked; s must stay null in both cases.
    EXPECT_EQ(videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU, 16, 16, 0, &s),
              videosurface_error(video_error_kind::bad_format));
    EXPECT_EQ(videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_RGB24, 16, 16,
                                          VIDEOSURFACE_CREATE_ALPHA, &s),
              videosurface_error(video_error_kind::bad_format));
    EXPECT_EQ(s, nullptr);
}

TEST(VideoSurfaceChecksDeathTest, OwnCallersStopOnBadSizes) {
    // The threadsafe style runs the test binary anew for each death check, instead of continuing
    // in a plain fork, which matters in a program that also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The unchecked create stops the program where videosurface_create_checked returns an error
    // code. The same holds for videosurface_crop, here with an odd x in a YUV420 picture, against
    // the clipped form.
    EXPECT_DEATH(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 4097, 16, 0),
                 "dimension check");
    EXPECT_DEATH(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 33, 16, 0),
                 "dimension check");
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, 0);
    EXPECT_DEATH(videosurface_crop(s, 1, 0, 16, 16), "bad window");
    videosurface_destroy(s);
}

// Being a known format does not imply having a name: UYVY and RTP yield the fallback text, so
// callers cannot tell formats apart by it.
TEST(VideoSurfaceChecks, NamesOfFormats) {
    EXPECT_STREQ(videosurface_pixel_format_name(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21), "NV21");
    EXPECT_STREQ(videosurface_pixel_format_name(VIDEOSURFACE_PIXEL_FORMAT_UYVY), "unknown");
    EXPECT_STREQ(videosurface_pixel_format_name(VIDEOSURFACE_PIXEL_FORMAT_RTP), "unknown");
}

TEST(VideoSurfaceChecks, FailureCodesLieInTheSurfacesRowWithTexts) {
    EXPECT_STREQ(video_error_text(videosurface_error(video_error_kind::bad_size)),
                 "video surfaces: a picture size out of range");
    EXPECT_STREQ(video_error_text(VIDEO_OK), "ok");
    EXPECT_STREQ(
        video_error_text(videosurface_error(video_error_kind::bad_format) - video_error_kinds),
        "unknown video error");
    const int codes[] = {videosurface_error(video_error_kind::no_surface),
                         videosurface_error(video_error_kind::bad_format),
                         videosurface_error(video_error_kind::bad_size),
                         videosurface_error(video_error_kind::no_memory)};
    EXPECT_EQ(vn_error_codes_check("video surfaces", codes, std::size(codes), video_error_text), 0);
}

// A crop of the full picture makes no new record but adds a strong reference, so the two pointers
// are equal and both still have to be destroyed.
TEST(VideoSurfaceCrop, WholePictureIsTheSameSurface) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, 0);
    videosurface* c = videosurface_crop(s, 0, 0, 64, 32);
    EXPECT_EQ(c, s);
    EXPECT_EQ(videosurface_strong_count(s), 2);
    videosurface_destroy(c);
    videosurface_destroy(s);
}

// Windows are cut to the picture and then moved inwards to even positions. The first spans columns
// 3 to 19: the left edge goes up to 4, the right down to 18, leaving 14. A 1x1 window shrinks to
// nothing and gives null. The last one ends at 32767, far outside, and is cut to the full 64x32.
TEST(VideoSurfaceCrop, ClippedWindowsTable) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, 0);
    s->timestamp = 77;
    struct Case {
        int x, y, w, h;
        int cx, cy, cw, ch;  // cw 0: none
    } cases[] = {{3, 0, 16, 16, 4, 0, 14, 16},
                 {-10, -10, 30, 30, 0, 0, 20, 20},
                 {100, 0, 16, 16, 0, 0, 0, 0},
                 {0, 40, 16, 16, 0, 0, 0, 0},
                 {60, 30, 100, 100, 60, 30, 4, 2},
                 {0, 0, 1, 1, 0, 0, 0, 0},
                 {-32768, -32768, 65535, 65535, 0, 0, 64, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        videosurface* crop = videosurface_crop_clipped(s, c.x, c.y, c.w, c.h);
        if (!c.cw) {
            EXPECT_EQ(crop, nullptr);
            continue;
        }
        ASSERT_NE(crop, nullptr);
        EXPECT_EQ(crop->width, c.cw);
        EXPECT_EQ(crop->height, c.ch);
        // The crop has no pixels of its own: its pointers are offsets into the planes of s, with
        // halved offsets for chroma.
        EXPECT_EQ(crop->y, s->y + c.cy * s->stride_y + c.cx);
        EXPECT_EQ(crop->u, s->u + (c.cy / 2) * s->stride_uv + c.cx / 2);
        EXPECT_EQ(crop->timestamp, 77u);
        videosurface_destroy(crop);
    }
    videosurface* rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 32, 0);
    EXPECT_EQ(videosurface_crop_clipped(rgb, 2, 2, 8, 8),
              nullptr);  // no crop of RGB32 from outside
    EXPECT_EQ(videosurface_crop_clipped(nullptr, 0, 0, 8, 8), nullptr);
    EXPECT_EQ(videosurface_crop_pane(s, 1, nullptr), nullptr);  // no layout
    videosurface_destroy(rgb);
    videosurface_destroy(s);
}

// Windows from outside never reach the fatal check: any window gives none or
// a crop inside the picture.
TEST(VideoSurfaceCrop, ClippedCropOfAnyWindowStaysInside) {
    std::mt19937 rng(5);
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21,
                         VIDEOSURFACE_PIXEL_FORMAT_YUV422}) {
        videosurface* s = videosurface_create(fmt, 66, 34, 0);
        for (int i = 0; i < 3000; ++i) {
            int v[4];
            // Plain rounds use values from -100 to 99, which often overlap the 66x34 picture.
            // Every seventh round shifts all four by up to a million either way, to reach windows
            // far outside and very large sizes.
            for (int& x : v)
                x = static_cast<int>(rng() % 200) - 100 +
                    (i % 7 == 0 ? static_cast<int>(rng() % 2000000) - 1000000 : 0);
            videosurface* c = videosurface_crop_clipped(s, v[0], v[1], v[2], v[3]);
            if (c) {
                ASSERT_GT(c->width, 0);
                ASSERT_LE(c->width, 66);
                ASSERT_LE(c->height, 34);
                videosurface_destroy(c);
            }
        }
        videosurface_destroy(s);
    }
}

TEST(VideoSurfaceCrop, CropKeepsItsRootAliveAndMovesAlpha) {
    videosurface* s =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, VIDEOSURFACE_CREATE_ALPHA);
    videosurface* c = videosurface_crop(s, 16, 8, 32, 32);
    EXPECT_EQ(c->alpha, s->alpha + 8 * s->stride_alpha + 16);
    EXPECT_EQ(videosurface_get_shared_derived_from(c), s);
    // The position is relative to c, so (2, 2) in a crop at (16, 8) is (18, 10) in the root, the
    // offset checked below.
    videosurface* cc = videosurface_crop(c, 2, 2, 8, 8);
    EXPECT_EQ(videosurface_get_shared_derived_from(cc), s);  // crops of crops view the root
    EXPECT_EQ(cc->y, s->y + 10 * s->stride_y + 18);
    // After these two calls the test holds cc alone. The reference cc has on the root keeps the
    // planes, and destroying cc lets the root go too.
    videosurface_destroy(s);
    videosurface_destroy(c);
    cc->y[0] = 1;  // the root's planes still live
    videosurface_destroy(cc);
}

struct Family {
    videosurface* original;
    videosurface* d1;
    videosurface* d2;
};

// Afterwards the original has strong count 1 and weak count 2, and each copy has strong count 2:
// one for the caller, one for its slot. The caller must give back all three surfaces.
Family makeFamily() {
    Family f;
    f.original = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, 0);
    f.d1 = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 32, 32, 0);
    f.d2 = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
    videosurface_set_derivation(f.d1, f.original);
    videosurface_set_derivation(f.d2, f.d1);  // registers on the original's original
    return f;
}

TEST(VideoSurfaceDerivation, FindsCachedCopiesThroughTheOriginal) {
    Family f = makeFamily();
    EXPECT_EQ(videosurface_get_derived_from(f.d2), f.original);
    EXPECT_EQ(videosurface_weak_count(f.original), 2);
    EXPECT_TRUE(videosurface_is_sole_owner(f.d1));  // the slot's reference does not count
    // Neither d1 nor a copy of its own matches, so the search moves up to the original and finds
    // d2 in its slots. The result is a new reference and is destroyed separately.
    videosurface* found = videosurface_find_derived(f.d1, 16, 16, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(found, f.d2);
    videosurface_destroy(found);
    EXPECT_EQ(videosurface_find_derived(f.d1, 8, 8, VIDEOSURFACE_PIXEL_FORMAT_YUV420), nullptr);
    // While the original is held, dropping d1 and d2 leaves them cached at count 1. Dropping the
    // original then frees all three.
    videosurface_destroy(f.d1);
    videosurface_destroy(f.d2);
    videosurface_destroy(f.original);
}

TEST(VideoSurfaceDerivation, OneOutsideHolderDetachesAndTheOriginalGoes) {
    Family f = makeFamily();
    videosurface_destroy(f.d2);  // only the original's slot holds it now
    videosurface_stats before;
    videosurface_get_stats(&before);
    // With no outside holder left, the original drops d2, whose count is 1. That leaves d1 as the
    // one linked copy, so it is cut loose, falls from 2 to 1, and the original's weak count
    // reaches 0. Two surfaces go, which the statistics confirm.
    videosurface_destroy(f.original);
    EXPECT_EQ(videosurface_get_derived_from(f.d1), nullptr);
    EXPECT_EQ(videosurface_strong_count(f.d1), 1);
    videosurface_stats after;
    videosurface_get_stats(&after);
    EXPECT_EQ(after.surfaces, before.surfaces - 2);  // original and d2
    videosurface_destroy(f.d1);
}

TEST(VideoSurfaceDerivation, TwoOutsideHoldersStayRegisteredUntilOneGoes) {
    Family f = makeFamily();
    videosurface* original = f.original;
    // Both copies still have outside holders, so the links stay: the pixels of the original are
    // released, but its record lives on through the weak count of 2. That is why its flags can
    // still be read here.
    videosurface_destroy(original);
    EXPECT_EQ(videosurface_get_derived_from(f.d1), original);
    EXPECT_EQ(videosurface_get_derived_from(f.d2), original);
    EXPECT_TRUE(videosurface_flags(original) & SURFACE_FLAG_MEMORY_RELEASED);
    videosurface* found = videosurface_find_derived(f.d1, 16, 16, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(found, f.d2);  // still found from one another
    videosurface_destroy(found);
    // The original matches this size and format, but it is marked invalid for use and so is passed
    // over.
    EXPECT_EQ(videosurface_find_derived(f.d1, 32, 32, VIDEOSURFACE_PIXEL_FORMAT_YUV420), nullptr);
    // Dropping d1 leaves it at count 1 under an original without holders, so it is destroyed. Then
    // d2 is the single linked copy and is detached, which ends the original's record as well.
    videosurface_destroy(f.d1);
    EXPECT_EQ(videosurface_get_derived_from(f.d2), nullptr);
    EXPECT_EQ(videosurface_strong_count(f.d2), 1);
    videosurface_destroy(f.d2);
}

TEST(VideoSurfaceDerivation, FullOrDisabledOriginalKeepsTheCopyOnItsOwn) {
    videosurface* o = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
    std::vector<videosurface*> copies;
    // One copy more than there are slots. Registering the last one finds no room and leaves it
    // unlinked, which is no error. The widths differ so that no two copies are the same size.
    for (int i = 0; i < VIDEOSURFACE_MAX_DERIVEES + 1; ++i) {
        copies.push_back(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 16 + i, 16, 0));
        videosurface_set_derivation(copies.back(), o);
    }
    EXPECT_EQ(videosurface_get_derived_from(copies.back()), nullptr);
    videosurface* other = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
    videosurface_disable_derivations(other);
    videosurface* lone = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 16, 16, 0);
    videosurface_set_derivation(lone, other);
    EXPECT_EQ(videosurface_get_derived_from(lone), nullptr);
    // The linked copies survive this loop in the slots of o, at count 1, and go when o is
    // destroyed below. The unlinked last copy goes at once.
    for (videosurface* c : copies) videosurface_destroy(c);
    for (videosurface* s : {o, other, lone}) videosurface_destroy(s);
}

int g_released = 0;

// The callback must not run while another strong reference exists. The first call drops one of two
// references, so it passes false; the second passes true because strong plus weak is then exactly
// 1.
TEST(VideoSurfaceReferences, ReleaseCallbackRunsAtFinalDestruction) {
    g_released = 0;
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 8, 8, 0);
    videosurface_set_release_callback(s, &g_released, [](void* arg) { ++*static_cast<int*>(arg); });
    videosurface* held = videosurface_reference(s);
    videosurface_safe_destroy(&s, false);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(g_released, 0);
    videosurface_safe_destroy(&held, true);
    EXPECT_EQ(g_released, 1);
}

// The original is dropped on one thread while another looks it up through
// its copy: the lookup either wins (and holds a usable surface) or finds none.
TEST(VideoSurfaceThreads, ReleasedOriginalIsNotFoundWhileItsCopiesRace) {
    for (int round = 0; round < 200; ++round) {
        Family f = makeFamily();
        videosurface* original = f.original;
        std::thread dropper([&] { videosurface_destroy(original); });
        videosurface* found =
            videosurface_find_derived(f.d1, 32, 32, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        if (found) {
            EXPECT_EQ(found, original);
            EXPECT_NE(found->y, nullptr);
            // Writing to the plane would show up under a memory checker if the pixels had been
            // freed despite the reference.
            found->y[0] = 2;
        }
        dropper.join();
        if (found) {
            videosurface_destroy(found);
        }
        // By now both references to the original are gone, whichever thread dropped the last, so
        // the lookup must fail. The original is not destroyed again: its record ends with the
        // copies below.
        EXPECT_EQ(videosurface_find_derived(f.d1, 32, 32, VIDEOSURFACE_PIXEL_FORMAT_YUV420),
                  nullptr);
        videosurface_destroy(f.d1);
        videosurface_destroy(f.d2);
    }
}

// The wait is made on a crop although the producer marks the rows on the root. The pixels are read
// before the producer is joined, so the row wait alone provides the order between writing and
// reading.
TEST(VideoSurfaceThreads, ReaderWaitsForAProducersRows) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, 0);
    videosurface_set_asynchronous(s);
    videosurface_assert_rows_unwritten(s);
    EXPECT_FALSE(videosurface_rows_complete(s, 1));
    videosurface* crop = videosurface_crop(s, 16, 0, 32, 32);
    std::thread producer([s] {
        // Each plane is filled before it is marked; marking first would let the reader see old
        // bytes.
        memset(s->y, 99, 32u * s->stride_y);
        videosurface_mark_rows_written(s, VIDEOSURFACE_PLANE_LUMA);
        memset(s->u, 5, 16u * s->stride_uv);
        videosurface_mark_rows_written(s, VIDEOSURFACE_PLANE_CHROMA);
    });
    videosurface_wait_rows(crop, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA);
    EXPECT_EQ(crop->y[31 * crop->stride_y], 99);
    EXPECT_EQ(crop->u[0], 5);
    EXPECT_TRUE(videosurface_rows_complete(s, 3));
    producer.join();
    videosurface_destroy(crop);
    videosurface_destroy(s);
}

// A media clock that moves 50 ms at every reading.
std::atomic<uint64_t> g_fakeMs{0};
// Returns the value after the step, so the first reading is 50. It is atomic because several
// threads read the clock and each reading must move it.
uint64_t fakeCounter() {
    return g_fakeMs.fetch_add(50) + 50;
}

// A final destruction that waits long for another thread's memory release
// says so once and goes on waiting: it ends when the release ends.
TEST(VideoSurfaceThreads, LongReleaseWaitIsReportedNotFatal) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, 0);
    videosurface_set_asynchronous(s);  // its memory release waits for the rows
    videosurface* d1 = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 32, 32, 0);
    videosurface* d2 = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 16, 16, 0);
    videosurface_set_derivation(d1, s);
    videosurface_set_derivation(d2, s);
    g_fakeMs = 0;
    media_time_set_counter(fakeCounter, 1000);
    testing::internal::CaptureStderr();
    std::thread releaser([s] { videosurface_destroy(s); });  // blocks in the memory release
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The main thread must not go on before the release is scheduled, or its own drop of d1 would
    // not be the one that ends s. The copies keep the record alive while its flags are polled, and
    // the deadline keeps a failure from hanging the test.
    while (!(videosurface_flags(s) & SURFACE_FLAG_MEMORY_RELEASE_SCHEDULED) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    std::thread producer([s, deadline] {
        // Only readings move this clock, so 2000 takes 40 of them, most of which the waiting
        // thread has to make itself. If that does not happen, the deadline still lets the rows be
        // marked and the other threads finish.
        while (g_fakeMs.load() < 2000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        videosurface_mark_rows_written(s, 7);
    });
    videosurface_destroy(d1);  // the last outside holder but one: s's final destruction waits here
    producer.join();
    releaser.join();
    // Puts the normal clock back after both threads have ended, so that later tests do not run on
    // the fake one.
    media_time_set_counter(nullptr, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("final destruction waited"), std::string::npos) << err;
    // The first and the last occurrence being the same proves that the message was printed once.
    EXPECT_EQ(err.find("final destruction waited"), err.rfind("final destruction waited"));
    EXPECT_EQ(videosurface_strong_count(d2), 1);
    videosurface_destroy(d2);
}

}  // namespace
