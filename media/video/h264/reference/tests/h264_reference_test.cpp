// Keeping a reference picture at the coded size.
#include <gtest/gtest.h>

#include "media/video/h264/reference/h264_reference.h"
#include "media/video/videosurface/videosurface.h"

namespace {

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
