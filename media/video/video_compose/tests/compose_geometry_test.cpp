/*
 * Checks the arithmetic that places panes in a composed frame, using plain numbers and no
 * surfaces. The steps build on each other: a grid place becomes a window, the window and source
 * size give a scaled picture, and that picture is then positioned in the window the scaling step
 * returned, which may be smaller than the one passed in. Separate tests cover the extent used for
 * auto-crop, the border fills and the location hash. Small helpers fill in the parameters, and
 * tests override the few fields they are about.
 */
#include "media/video/video_compose/compose_geometry.h"

#include <gtest/gtest.h>

namespace {

// Everything except size, alignment and the edge rule is zero or false, so borders are off unless
// a test turns them on.
compose_window_params params(int w, int h, int alignment, bool inclusive) {
    return compose_window_params{w, h, alignment, 0, 0, false, inclusive, false};
}

void expectRect(const compose_rect& r, int x, int y, int w, int h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}

// Pixels are square and sizes align to 2. The remaining fields, among them limit and left_half,
// start out zero. A mismatch of 1.0 pads the picture and 0.0 crops it.
compose_scale_input input(int sw, int sh, int ow, int oh, double mismatch) {
    compose_scale_input in{};
    in.surface_w = sw;
    in.surface_h = sh;
    in.surface_par_x = in.surface_par_y = in.out_par_x = in.out_par_y = 1;
    in.out_w = ow;
    in.out_h = oh;
    in.alignment = 2;
    in.mismatch = mismatch;
    return in;
}

TEST(ComposeGeometry, RightHalfPaneTakesHalfTheOutput) {
    const compose_rect r =
        compose_pane_window(compose_pane_place{1, 0, 1, 1, 2, 1}, params(1280, 720, 2, false));
    expectRect(r, 640, 0, 640, 720);
}

TEST(ComposeGeometry, ThirdsDifferOnlyWithExclusiveEdges) {
    struct Case {
        bool inclusive;
        int widths[3];
    };
    // The exact edges lie at 426.67 and 853.33, whose nearest even values are 426 and 854, so the
    // middle pane is 428 wide and the three add up to 1280. Inclusive panes are all 426 and add up
    // to 1278.
    const Case cases[] = {{false, {426, 428, 426}}, {true, {426, 426, 426}}};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            const compose_rect r = compose_pane_window(compose_pane_place{i, 0, 1, 1, 3, 1},
                                                       params(1280, 720, 2, c.inclusive));
            EXPECT_EQ(r.w, c.widths[i]) << "pane " << i << " inclusive " << c.inclusive;
        }
    }
}

TEST(ComposeGeometry, BorderWithClientSideCompositionShrinksTheWindow) {
    struct Case {
        bool outer;
        int side;
    };
    for (const Case& c : {Case{false, 1}, Case{true, 3}}) {
        // Alignment 1 keeps the odd offsets from being rounded away. The cell is 320x180 at 320,
        // 180; a side of 1 gives 318x178 at 321, 181, and a side of 3 gives 314x174 at 323, 183.
        compose_window_params p = params(1280, 720, 1, false);
        p.outer = c.outer;
        p.csc_border = true;
        const compose_rect r = compose_pane_window(compose_pane_place{1, 1, 1, 1, 4, 4}, p);
        expectRect(r, 320 + c.side, 180 + c.side, 320 - 2 * c.side, 180 - 2 * c.side);
    }
}

// Only the horizontal denominator is zero, yet both width and height come out as 0.
TEST(ComposeGeometry, NonPositiveDenominatorGivesEmptyWindow) {
    const compose_rect r =
        compose_pane_window(compose_pane_place{0, 0, 1, 1, 0, 1}, params(1280, 720, 2, false));
    EXPECT_EQ(r.w, 0);
    EXPECT_EQ(r.h, 0);
}

TEST(ComposeGeometry, PadPillarBoxesAndClipCropsTopAndBottom) {
    const compose_rect window{0, 0, 1280, 720};
    // Padding uses the smaller factor, 720 / 480 = 1.5, giving 960x720 with (1280 - 960) / 2 = 160
    // on the left. Clipping uses the larger, 1280 / 640 = 2, giving 1280x960 with (720 - 960) / 2
    // = -120 at the top.
    const compose_scale_result pad = compose_pane_scale(input(640, 480, 1280, 720, 1.0), window);
    expectRect(compose_picture_position(pad.window, pad.picture_w, pad.picture_h, 2), 160, 0, 960,
               720);
    const compose_scale_result clip = compose_pane_scale(input(640, 480, 1280, 720, 0.0), window);
    expectRect(compose_picture_position(clip.window, clip.picture_w, clip.picture_h, 2), 0, -120,
               1280, 960);
}

TEST(ComposeGeometry, PictureAbove4096IsReducedByThreeQuarters) {
    const compose_scale_result r =
        compose_pane_scale(input(1000, 500, 8000, 8000, 1.0), compose_rect{0, 0, 8000, 8000});
    // 8000 x 4000 -> 6000 -> 4500 -> 3375 x 1687.5
    EXPECT_EQ(r.picture_w, 3376);
    EXPECT_EQ(r.picture_h, 1688);
    // The float size keeps the unaligned 3375, while the integer width is aligned to an even 3376.
    EXPECT_FLOAT_EQ(r.picture_wf, 3375.0f);
}

TEST(ComposeGeometry, SourceLimitShrinksPictureAndKeepsTheInnerEdge) {
    compose_scale_input in = input(320, 180, 1280, 720, 1.0);
    // Without the limit the picture would fill the 640x360 window; with it, the picture stays at
    // the source's 320x180. The window shrinks too, and as a left-half pane it keeps its right
    // edge at 640, so x becomes 640 - 320 = 320.
    in.limit = true;
    in.left_half = true;
    const compose_scale_result r = compose_pane_scale(in, compose_rect{0, 0, 640, 360});
    EXPECT_EQ(r.picture_w, 320);
    EXPECT_EQ(r.picture_h, 180);
    expectRect(r.window, 320, 0, 320, 180);
}

TEST(ComposeGeometry, AutoCropOfACentredPictureIsThePicture) {
    // The order is empty, add, finish. A single added rectangle comes back unchanged, and the
    // strip offset is kept.
    compose_rect e = compose_extent_empty(1280, 720);
    compose_extent_add(&e, compose_rect{160, 0, 960, 720});
    const compose_extent_result r = compose_extent_finish(e, 1280, 720, 0, true);
    expectRect(r.extent, 160, 0, 960, 720);
    EXPECT_FALSE(r.strip_reset);
}

TEST(ComposeGeometry, ImplausibleExtentFallsBackToTheWholeFrame) {
    // In turn: too narrow, too low, starting left of the frame, ending at 1300 in a 1280 frame,
    // and inverted with a negative size.
    const compose_rect cases[] = {{100, 100, 31, 200},
                                  {100, 100, 200, 20},
                                  {-2, 0, 100, 100},
                                  {1200, 0, 100, 100},
                                  {1280, 720, -1280, -720}};
    for (const compose_rect& c : cases) {
        const compose_extent_result r = compose_extent_finish(c, 1280, 720, 0, true);
        expectRect(r.extent, 0, 0, 1280, 720);
        EXPECT_TRUE(r.strip_reset);
    }
}

// Without auto-crop the output is whole: thumbnails moved under the main
// picture would leave it, so they stay where the layout put them.
TEST(ComposeGeometry, WithoutAutoCropTheExtentIsWholeAndTheStripStays) {
    // The strip is reset for a zero offset as well as for 134, and the smaller extent passed in is
    // ignored.
    for (const int dy : {0, 134}) {
        const compose_extent_result r =
            compose_extent_finish(compose_rect{0, 78, 352, 132}, 352, 288, dy, false);
        expectRect(r.extent, 0, 0, 352, 288);
        EXPECT_TRUE(r.strip_reset) << dy;
    }
}

TEST(ComposeGeometry, BorderFillsSurroundTheWindow) {
    const compose_border_fills b =
        compose_border_rects(compose_rect{100, 100, 200, 100}, 2, 1280, 720, 2);
    // The fills cover a ring from 100, 100 to 302, 202. The upper and lower ones take the corners,
    // and the side ones run from 102 to 200 between them, so no pixel is filled twice.
    expectRect(b.side[0], 100, 100, 202, 2);
    expectRect(b.side[1], 100, 200, 202, 2);
    expectRect(b.side[2], 100, 102, 2, 98);
    expectRect(b.side[3], 300, 102, 2, 98);
}

TEST(ComposeGeometry, LocationHashFoldsAllWords) {
    const uint32_t w[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    // 1 rotated right by 7 seven times = rotr 49 = rotr 17.
    EXPECT_EQ(compose_pane_location_hash(w), 1u << 15);
    // The last word is folded in after the final rotation, so its 5 appears in the result
    // unrotated.
    uint32_t v[9] = {1, 0, 0, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(compose_pane_location_hash(v), (1u << 15) ^ 5u);
}

}  // namespace
