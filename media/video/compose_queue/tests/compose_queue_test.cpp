/*
 * Drives a compose queue through whole frames and checks what comes out. Each test starts a frame,
 * queues solids and copies, may read the op count, source count or flags, and then ends the frame
 * to get a surface and its position in the frame. The fixture makes a fresh queue for each test,
 * so no state passes between them. Input surfaces and results are held by owning pointers.
 */
#include "media/video/compose_queue/compose_queue.h"

#include <gtest/gtest.h>

#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

constexpr uint32_t kYuv = VIDEOSURFACE_PIXEL_FORMAT_YUV420;
constexpr uint32_t kRgb = VIDEOSURFACE_PIXEL_FORMAT_RGB32;

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

class ComposeQueue : public ::testing::Test {
protected:
    void SetUp() override {
        videosurface_ensure_init();
        q = compose_queue_create();
        ASSERT_NE(q, nullptr);
    }
    void TearDown() override { compose_queue_destroy(q); }
    // The low byte of colour becomes luma on a YUV surface: a fill of 0xFF408020 reads back as
    // 0x20 in the y plane, which the pixel checks below rely on.
    static Surface make(uint32_t fmt, int w, int h, uint32_t colour, uint32_t flags = 0) {
        Surface s(videosurface_create(fmt, w, h, flags));
        videosurface_fill(s.get(), colour);
        return s;
    }
    // Takes ownership of the returned surface. Tests that don't need the position pass null for x
    // and y.
    Surface end(int* x, int* y) { return Surface(compose_queue_end_frame(q, x, y)); }
    compose_queue* q = nullptr;
};

// The picture is one column narrower than the frame, so column 0 shows only the black solid. That
// solid carries COMPOSE_QUEUE_OP_NO_EXTENT and so doesn't stop the passthrough.
TEST_F(ComposeQueue, WholeOpaqueLastCopyIsPassedThroughAtItsOffset) {
    Surface in = make(kRgb, 63, 48, 0xFF112233u);
    compose_queue_start_frame_new(q, kRgb, 64, 48, COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    compose_queue_solid(q, 0, 0, 64, 48, VIDEOUTILS_BLACK_RGB, COMPOSE_QUEUE_OP_NO_EXTENT);
    compose_queue_copy(q, 0, 0, 1, 0, 63, 48, in.get(), 255, 0);
    int x = -1, y = -1;
    Surface out = end(&x, &y);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 63);
    // Equal pointers, not just equal pixels, prove that the source's own buffer came back without
    // a redraw.
    EXPECT_EQ(out->rgb, in->rgb);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(compose_queue_output_flags(q), 0u);
}

TEST_F(ComposeQueue, OpaqueFullFrameCopyHidesEarlierFills) {
    Surface in = make(kYuv, 64, 48, 0xFF408020u);
    compose_queue_start_frame_new(q, kYuv, 64, 48, 0);
    compose_queue_solid(q, 0, 0, 64, 48, VIDEOUTILS_BLACK_YUV, 0);
    compose_queue_solid(q, 8, 8, 16, 16, 0xFFFFFFFFu, 0);
    compose_queue_copy(q, 0, 0, 0, 0, 64, 48, in.get(), 255, 0);
    // Both solids lie wholly under the opaque copy, so of three queued operations one is left.
    EXPECT_EQ(compose_queue_op_count(q), 1);
    Surface out = end(nullptr, nullptr);
    ASSERT_TRUE(out);
    EXPECT_NE(out->y, in->y);
    // Pixel (8,8) was inside the white solid, so luma 0x20 shows that the copy won.
    EXPECT_EQ(out->y[8 * out->stride_y + 8], 0x20);
}

// Alpha 128 needs the pixels below it, so the copy has to be drawn even though it covers the frame
// and passthrough is allowed.
TEST_F(ComposeQueue, BlendedCopyIsNeverPassedThrough) {
    Surface in = make(kYuv, 64, 48, 0xFF408020u);
    compose_queue_start_frame_new(q, kYuv, 64, 48, COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    compose_queue_copy(q, 0, 0, 0, 0, 64, 48, in.get(), 128, 0);
    EXPECT_EQ(compose_queue_output_flags(q),
              COMPOSE_QUEUE_OUT_SCALED | COMPOSE_QUEUE_OUT_NOT_PASSTHROUGH);
    Surface out = end(nullptr, nullptr);
    ASSERT_TRUE(out);
    EXPECT_NE(out->y, in->y);
}

TEST_F(ComposeQueue, AutoCropCutsTheOutputToWhatWasDrawn) {
    // The 320x180 copy is cut out exactly, at (100,50). The 48x48 one is too small to crop to, so
    // the whole 1280x720 frame comes back at the origin.
    const struct {
        int w, h;
        int out_w, out_h, x, y;
    } cases[] = {{320, 180, 320, 180, 100, 50}, {48, 48, 1280, 720, 0, 0}};
    for (const auto& c : cases) {
        Surface in = make(kYuv, c.w, c.h, 0xFF408020u);
        compose_queue_start_frame_new(q, kYuv, 1280, 720, COMPOSE_QUEUE_FLAG_AUTO_CROP);
        // Without COMPOSE_QUEUE_OP_NO_EXTENT this background would count as drawn and stretch the
        // crop to the full frame.
        compose_queue_solid(q, 0, 0, 1280, 720, VIDEOUTILS_BLACK_YUV, COMPOSE_QUEUE_OP_NO_EXTENT);
        compose_queue_copy(q, 0, 0, 100, 50, c.w, c.h, in.get(), 255, 0);
        int x = -1, y = -1;
        Surface out = end(&x, &y);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, c.out_w);
        EXPECT_EQ(out->height, c.out_h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        // Frame position (100,50) is moved into output coordinates: (0,0) in the cropped case,
        // (100,50) in the uncropped one.
        EXPECT_EQ(out->y[(100 - c.x) + (50 - c.y) * out->stride_y], 0x20);
    }
}

TEST_F(ComposeQueue, ASurfaceCopiedTwiceIsReferencedOnce) {
    Surface in = make(kYuv, 64, 48, 0xFF408020u);
    compose_queue_start_frame_new(q, kYuv, 256, 128, 0);
    compose_queue_copy(q, 0, 0, 0, 0, 64, 48, in.get(), 255, 0);
    compose_queue_copy(q, 0, 0, 128, 64, 64, 48, in.get(), 255, 0);
    EXPECT_EQ(compose_queue_source_count(q), 1);
    // One reference is the test's and one the queue's; ending the frame gives the queue's back.
    EXPECT_EQ(videosurface_strong_count(in.get()), 2);
    Surface out = end(nullptr, nullptr);
    EXPECT_EQ(videosurface_strong_count(in.get()), 1);
}

TEST_F(ComposeQueue, ClipAndFrameBoundCopies) {
    Surface in = make(kYuv, 64, 48, 0xFF408020u);
    compose_queue_start_frame_new(q, kYuv, 128, 96, COMPOSE_QUEUE_FLAG_AUTO_CROP);
    compose_queue_set_clip(q, 0, 0, 100, 96);
    // Unclipped, this copy would span (80,60)-(144,108). The clip cuts its right edge to 100; the
    // frame alone would leave it at 128 and the output would be 128 wide.
    compose_queue_copy(q, 0, 0, 80, 60, 64, 48, in.get(), 255, 0);
    compose_queue_reset_clip(q);
    compose_queue_copy(q, 0, 0, -40, -20, 64, 48, in.get(), 255, 0);
    compose_queue_dump(q);
    int x = -1, y = -1;
    Surface out = end(&x, &y);
    ASSERT_TRUE(out);
    // (0,0)-(24,28) and (80,60)-(100,96): box 100 x 96 at the origin.
    EXPECT_EQ(out->width, 100);
    EXPECT_EQ(out->height, 96);
    EXPECT_EQ(x, 0);
}

// The first copy starts right of the 128-wide frame, the second has no source, and the solid ends
// at x = -40. A frame with no operations still yields a surface.
TEST_F(ComposeQueue, EmptyCopiesAddNothing) {
    Surface in = make(kYuv, 64, 48, 0xFF408020u);
    compose_queue_start_frame_new(q, kYuv, 128, 96, 0);
    compose_queue_copy(q, 0, 0, 200, 0, 64, 48, in.get(), 255, 0);
    compose_queue_copy(q, 0, 0, 0, 0, 64, 48, nullptr, 255, 0);
    compose_queue_solid(q, -50, 0, 10, 10, VIDEOUTILS_BLACK_YUV, 0);
    EXPECT_EQ(compose_queue_op_count(q), 0);
    EXPECT_EQ(compose_queue_source_count(q), 0);
    Surface out = end(nullptr, nullptr);
    EXPECT_TRUE(out);
}

}  // namespace
