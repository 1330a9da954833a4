// Keeping a reference picture at the coded size.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/reference/h264_reference.h"

namespace {

// Scaling runs on the media work queue.
void initScaling() {
    static std::once_flag once;
    std::call_once(once, [] {
        MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
        ipp_allocator_install(provider);
        videosurface_ensure_init();
        work_queue_init(provider);
    });
}

videosurface* flatPicture(int width, int height, uint8_t luma) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    for (int r = 0; r < height; ++r)
        memset(s->y + r * s->stride_y, luma, static_cast<size_t>(width));
    for (int r = 0; r < height / 2; ++r) {
        memset(s->u + r * s->stride_uv, 128, static_cast<size_t>(width / 2));
        memset(s->v + r * s->stride_uv, 128, static_cast<size_t>(width / 2));
    }
    return s;
}

TEST(H264ReferenceResize, SameSizeOrEmptySlotIsLeftAlone) {
    videosurface* none = nullptr;
    h264_reference_resize(&none, 64, 64, true);
    EXPECT_EQ(none, nullptr);
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
    videosurface* slot = s;
    h264_reference_resize(&slot, 64, 48, false);
    EXPECT_EQ(slot, s);
    EXPECT_EQ(videosurface_strong_count(s), 1);
    videosurface_destroy(s);
}

TEST(H264ReferenceResize, OtherSizeWithoutKeepEmptiesTheSlot) {
    videosurface* slot = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
    h264_reference_resize(&slot, 32, 32, false);
    EXPECT_EQ(slot, nullptr);
}

// A size no surface can have (from a stream's parameter set) empties the
// slot even when asked to keep it, instead of stopping in the scaler.
TEST(H264ReferenceResize, ImpossibleSizeEmptiesTheSlot) {
    videosurface* slot = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
    h264_reference_resize(&slot, 100000, 7, true);
    EXPECT_EQ(slot, nullptr);
}

}  // namespace

namespace {

// keep: the slot gets a complete scaled copy with margins and a chained
// history hash; the old picture loses the slot's reference.
TEST(H264ReferenceResize, KeepReplacesTheSurfaceWithAScaledCopy) {
    initScaling();
    videosurface* old = flatPicture(64, 48, 100);
    old->history_hash = 0x12345601;
    videosurface* slot = videosurface_reference(old);
    h264_reference_resize(&slot, 32, 32, true);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot, old);
    EXPECT_EQ(slot->width, 32);
    EXPECT_EQ(slot->height, 32);
    EXPECT_EQ(videosurface_strong_count(old), 1);
    EXPECT_EQ(slot->history_hash, videosurface_history_hash(0x12345601, 0xC0FFEE, nullptr));
    EXPECT_EQ(slot->y[16 * slot->stride_y + 16], 100);
    EXPECT_EQ(slot->y[-32 * slot->stride_y - 32], 100);
    EXPECT_EQ(slot->y[(32 + 31) * slot->stride_y + 32 + 31], 100);
    videosurface_destroy(slot);
    videosurface_destroy(old);
}

}  // namespace
