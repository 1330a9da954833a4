/*
 * Exercises a hint map from creation to the last release, and the debug drawing on a small flat
 * picture. The drawing test compares luma samples with the flat value 50, so a changed sample
 * means something was drawn there.
 */
#include "media/video/mhint/mhint.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/records/videosurface/videosurface.h"

namespace {

TEST(Mhint, MapCoversEveryBlockAndCountsReferences) {
    mhint* m = mhint_create(100, 40, true);
    ASSERT_NE(m, nullptr);
    // 100 x 40 is not a multiple of 16: (100 + 15) >> 4 = 7 and (40 + 15) >> 4 = 3.
    EXPECT_EQ(m->mb_cols, 7);
    EXPECT_EQ(m->mb_rows, 3);
    EXPECT_EQ(m->num_mbs, 21);
    EXPECT_EQ(mhint_entry_at(m, 6, 2)->mode, 0);
    mhint* again = mhint_reference(m);
    EXPECT_EQ(again, m);
    EXPECT_EQ(m->reference_count, 2);
    mhint_release(again);
    mhint_check(m);
    mhint_safe_destroy(&m);
    EXPECT_EQ(m, nullptr);
    // The first call set m to null, so the second has to do nothing.
    mhint_safe_destroy(&m);
    EXPECT_EQ(mhint_create(0, 16, true), nullptr);
}

TEST(Mhint, DrawsBlocksOnACopy) {
    videosurface_ensure_init();
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 16, 0);
    for (int r = 0; r < 16; ++r) memset(s->y + r * s->stride_y, 50, 32);
    for (int r = 0; r < 8; ++r) {
        memset(s->u + r * s->stride_uv, 128, 16);
        memset(s->v + r * s->stride_uv, 128, 16);
    }
    mhint* m = mhint_create(32, 16, true);
    mhint_entry_at(m, 1, 0)->mode = 5;  // one 15 x 15 rectangle at (16, 0)
    videosurface* d = videosurface_draw_mhint(s, m);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, s);
    EXPECT_NE(d->y[16], 50);                   // the rectangle's corner
    EXPECT_EQ(d->y[8 * d->stride_y + 8], 50);  // block 0 (mode 0) untouched
    EXPECT_EQ(s->y[16], 50);                   // the source untouched
    // One block column instead of two: the sizes differ and no copy is made.
    mhint* other = mhint_create(16, 16, true);
    EXPECT_EQ(videosurface_draw_mhint(s, other), nullptr);
    mhint_release(other);
    mhint_release(m);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

}  // namespace
