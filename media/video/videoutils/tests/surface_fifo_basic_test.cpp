/*
 * Puts three surfaces through a FIFO of two under both drop rules, then checks which one was
 * dropped, what order is kept and who holds references. The test keeps its own reference to each
 * surface throughout, so the strong counts show exactly what the FIFO still holds.
 */
#include "media/video/videoutils/surface_fifo_basic.h"

#include <gtest/gtest.h>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_block_allocator.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// Built on the first call and reused, so the FIFOs here share one allocator that outlives them.
media_block_allocator* fifoAllocator() {
    static media_block_allocator* a =
        media_block_allocator_create(memory_allocator_provider_basic_create(16), "fifo test", 4, 0);
    return a;
}

TEST(SurfaceFifoBasic, FullFifoDropsTheNewOrTheOldest) {
    videosurface_ensure_init();
    for (bool dropOld : {false, true}) {
        SCOPED_TRACE(dropOld ? "drop old" : "drop new");
        surface_fifo_basic* f = surface_fifo_basic_create(fifoAllocator(), 2, dropOld);
        ASSERT_NE(f, nullptr);
        videosurface* s[3];
        int dropped = -1;
        for (int i = 0; i < 3; ++i) {
            s[i] = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
            // The counts run 1, 2, 2: the third add drops a surface under either rule.
            EXPECT_EQ(surface_fifo_basic_add(f, s[i], &dropped), i < 2 ? i + 1 : 2);
            EXPECT_EQ(dropped, i == 2 ? 1 : 0);
        }
        EXPECT_EQ(surface_fifo_basic_add(f, nullptr, &dropped), 2);
        // The previous add left 1 here, so the null add must have written 0.
        EXPECT_EQ(dropped, 0);
        // The dropped surface holds no reference of the FIFO any more.
        EXPECT_EQ(videosurface_strong_count(s[dropOld ? 0 : 2]), 1);
        videosurface* first = surface_fifo_basic_get(f);
        EXPECT_EQ(first, dropOld ? s[1] : s[0]);
        EXPECT_EQ(surface_fifo_basic_count(f), 1);
        // Gives back the reference that get handed over; the test's own one from creation remains,
        // which the loop below relies on.
        videosurface_destroy(first);
        surface_fifo_basic_destroy(f);  // gives up the one left
        for (videosurface* x : s) {
            EXPECT_EQ(videosurface_strong_count(x), 1);
            videosurface_destroy(x);
        }
    }
    surface_fifo_basic* empty = surface_fifo_basic_create(fifoAllocator(), 8, false);
    EXPECT_EQ(surface_fifo_basic_get(empty), nullptr);
    surface_fifo_basic_destroy(empty);
}

}  // namespace
