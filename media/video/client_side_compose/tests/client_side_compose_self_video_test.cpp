/*
 * Checks the movable self view: its size, corner, buttons, hiding, placeholder and crop. Tests
 * deliver camera pictures through camera(), advance the fixture's clock with ticks, then read the
 * public fields of the self view. Pointer input goes through the compositor's own press, pan and
 * release, so routing to the self view is covered too. Where a picture has to be accepted as
 * fresh, its timestamp is set a second ahead of the clock.
 */
#include "media/video/client_side_compose/client_side_compose_self_video.h"

#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/tests/csc_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace CscTest {
namespace {

// sv belongs to the compositor, so the tests read it and do not free it.
class SelfVideo : public CscFixture {
protected:
    SelfVideo() {
        setWindow(1280, 720);
        sv = client_side_compose_get_self_video(csc());
    }
    // A camera picture of w x h taken at the given 90 kHz time.
    void camera(int w, int h, uint64_t time) {
        Surface s = makeSurface(w, h);
        s->timestamp = time;
        client_side_compose_texture* t =
            client_side_compose_texture_create(csc(), s.get(), 1, 0, 0, 0);
        client_side_compose_self_video_new_surface(sv, t, w, h, w, h, 1, 1);
        // Drops just this helper's hold on the texture; the self view must keep its own for as
        // long as it shows the picture.
        client_side_compose_texture_release(t);
    }
    float w() const { return sv->x1 - sv->x0; }
    float h() const { return sv->y1 - sv->y0; }
    client_side_compose_self_video* sv;
};

// The view is the picture plus 8 pixels of border on each side, hence the 16 subtracted below. 192
// x 108 and 166 x 125 both cover about 20740 pixels, so a change of aspect keeps the area.
TEST_F(SelfVideo, SizeKeepsTheAreaAtTheCameraAspect) {
    const struct {
        int w, h;
        float viewW, viewH;
    } cases[] = {{640, 480, 182, 141}, {1280, 720, 208, 124}};
    for (const auto& c : cases) {
        camera(c.w, c.h, m_clock.ticks90k());
        EXPECT_FLOAT_EQ(w(), c.viewW);
        EXPECT_FLOAT_EQ(h(), c.viewH);
        int dw = 0, dh = 0;
        client_side_compose_self_video_get_display_size(sv, &dw, &dh);
        EXPECT_EQ(dw, static_cast<int>(c.viewW) - 16);
        EXPECT_EQ(dh, static_cast<int>(c.viewH) - 16);
    }
}

// Positions count left to right, then top to bottom, each 20 pixels from the window edges. No tick
// runs before the checks, so client_side_compose_self_video_set_position moves the view at once.
TEST_F(SelfVideo, CornersFollowThePosition) {
    camera(1280, 720, m_clock.ticks90k());
    const struct {
        int position;
        float x0, y0;
    } cases[] = {{0, 20, 20},
                 {1, 1280 - 20 - 208, 20},
                 {2, 20, 720 - 20 - 124},
                 {3, 1280 - 20 - 208, 720 - 20 - 124}};
    for (const auto& c : cases) {
        client_side_compose_self_video_set_position(sv, c.position);
        EXPECT_FLOAT_EQ(sv->x0, c.x0) << c.position;
        EXPECT_FLOAT_EQ(sv->y0, c.y0) << c.position;
    }
}

TEST_F(SelfVideo, DragToLowerRightSlidesToBottomRight) {
    // Timeout 0 keeps the buttons from timing out during the ticks below, so their alpha depends
    // on the change of side alone.
    client_side_compose_self_video_set_hide_timeout(sv, 0);
    camera(1280, 720, m_clock.ticks90k() + 90000);
    tick(30);
    ASSERT_GE(sv->view_alpha, 0.1f);
    EXPECT_TRUE(sv->buttons_right);
    // The view spans 20 to 228 by 20 to 144, so this press lands on it. The pan moves it by 900
    // and 520, to x0 = 920; its centre is then in the lower right quarter, which selects that
    // corner.
    client_side_compose_pointer_press(csc(), 100, 80);
    client_side_compose_pan(csc(), 1000, 600);
    EXPECT_FLOAT_EQ(sv->x0, 920.0f);
    client_side_compose_pointer_release(csc(), 1000, 600, false, nullptr);
    EXPECT_EQ(sv->position, CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_BR);
    EXPECT_EQ(sv->duration, CLIENT_SIDE_COMPOSE_ANIMATION_TICKS);
    // Eight ticks are 267 ms, enough for the slide to end 20 pixels from the right and bottom
    // edges.
    tick(8);
    EXPECT_FLOAT_EQ(sv->x1, 1260.0f);
    EXPECT_FLOAT_EQ(sv->y1, 700.0f);
    tick(30);  // the buttons fade out, change sides and come back
    EXPECT_FALSE(sv->buttons_right);
    EXPECT_FLOAT_EQ(sv->buttons_alpha, 1.0f);
    // In a right-hand corner the buttons stand left of the view, so the first one's right edge
    // meets x0.
    EXPECT_FLOAT_EQ(sv->button_x[0][1], sv->x0);
}

TEST_F(SelfVideo, HideLeavesBorderMinusTwoAndButtonZeroShowsAgain) {
    client_side_compose_self_video_set_hide_timeout(sv, 0);
    camera(1280, 720, m_clock.ticks90k() + 90000);
    tick(30);
    // Ends with the top left corner, which the button check after the loop needs: there the hidden
    // view's right edge is at 6. With a border of 8, hiding leaves 8 - 2 = 6 pixels in the window
    // on either side.
    for (int position : {3, 0}) {
        client_side_compose_self_video_set_position(sv, position);
        client_side_compose_self_video_set_visible(sv, false);
        tick(8);
        if (position == 3)
            EXPECT_FLOAT_EQ(sv->x0, 1280.0f - 6);
        else
            EXPECT_FLOAT_EQ(sv->x1, 6.0f);
        client_side_compose_self_video_set_visible(sv, true);
        tick(8);
    }
    client_side_compose_self_video_set_visible(sv, false);
    tick(8);
    ASSERT_FLOAT_EQ(sv->button_x[0][0], 6.0f);  // buttons right of the hidden view
    const int bx = static_cast<int>((sv->button_x[0][0] + sv->button_x[0][1]) / 2);
    const int by = static_cast<int>((sv->button_y[0][0] + sv->button_y[0][1]) / 2);
    // The point is outside the view but on its first button. The button reads as hit while
    // pressed, and the view is shown again once the release is through.
    client_side_compose_pointer_press(csc(), bx, by);
    EXPECT_TRUE(client_side_compose_self_video_button_hit(sv, 0));
    client_side_compose_pointer_release(csc(), bx, by, false, nullptr);
    EXPECT_TRUE(sv->shown);
    EXPECT_EQ(owner().selfVideoEvents().back(), CLIENT_SIDE_COMPOSE_SELF_VIDEO_EVENT_SHOWN);
}

TEST_F(SelfVideo, PlaceholderAfterThreeSecondsWithoutCamera) {
    // The first call finds no camera and leaves it null. At 2900 ms that still holds; at 3100 ms
    // the wait of three seconds is over and a small grey picture in the requested format takes its
    // place.
    client_side_compose_self_video_update(sv, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(sv->camera, nullptr);
    m_clock.advanceMs(2900);
    client_side_compose_self_video_update(sv, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(sv->camera, nullptr);
    m_clock.advanceMs(200);
    client_side_compose_self_video_update(sv, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    ASSERT_NE(sv->camera, nullptr);
    EXPECT_EQ(sv->camera->surface->width, 16);
    EXPECT_EQ(sv->camera->surface->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(sv->camera->surface->y[0], 0x33);
    EXPECT_FLOAT_EQ(w(), 208.0f);  // laid out as 1280 x 720
}

TEST_F(SelfVideo, EarlyCameraPictureIsDropped) {
    // In 90 kHz units 4500 is 50 ms and 18000 is 200 ms. The first picture counts as taken too
    // early and is gone after the update; the second is kept. The test fixes the limit no closer
    // than between these two.
    const uint64_t enabled = m_clock.ticks90k();
    camera(640, 480, enabled + 4500);  // 50 ms after the enable time
    client_side_compose_self_video_update(sv, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_EQ(sv->camera, nullptr);
    camera(640, 480, enabled + 18000);
    client_side_compose_self_video_update(sv, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_NE(sv->camera, nullptr);
    EXPECT_TRUE(sv->fresh_seen);
}

TEST_F(SelfVideo, ButtonTimeoutOneHidesAtOnceZeroNever) {
    camera(1280, 720, m_clock.ticks90k() + 90000);
    client_side_compose_self_video_set_hide_timeout(sv, 0);
    tick(300);  // 10 s without interaction
    EXPECT_FLOAT_EQ(sv->buttons_alpha, 1.0f);
    client_side_compose_self_video_set_hide_timeout(sv, 1);
    // Six ticks are 200 ms, enough for the buttons to fade out completely.
    tick(6);
    EXPECT_FLOAT_EQ(sv->buttons_alpha, 0.0f);
}

TEST_F(SelfVideo, ACropNarrowsTheViewToThePartShownAndOneLeavingNothingIsIgnored) {
    camera(1280, 720, m_clock.ticks90k());
    // All rows act on one view, so their order matters: the third row restores the full width
    // before the rejected ones. Left plus right must stay below total, and neither may be
    // negative; otherwise the crop is logged and not applied. A total of 0 means no crop and is
    // not logged. Cutting 320 + 320 of 1280 leaves 640 x 720, shown as 136 x 153 plus the border,
    // or 152 x 169.
    const struct {
        int left, right, total;
        int keptLeft, keptRight, keptTotal;
        float viewW, viewH;
        bool logged;
    } cases[] = {
        {320, 320, 1280, 320, 320, 1280, 152, 169, false},  // the middle half, upright
        {0, 320, 1280, 0, 320, 1280, 182, 141, false},      // three quarters: 4:3
        {0, 0, 0, 0, 0, 0, 208, 124, false},                // the whole width again
        {640, 640, 1280, 0, 0, 0, 208, 124, true},          // nothing left
        {-1, 0, 10, 0, 0, 0, 208, 124, true},
        {0, 11, 10, 0, 0, 0, 208, 124, true},
        {4, 4, 0, 0, 0, 0, 208, 124, false},  // no total: none
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the log count below belongs to that row alone.
        owner().clearRecords();
        client_side_compose_self_video_set_crop(sv, c.left, c.right, c.total);
        const std::string label = std::to_string(c.left) + "+" + std::to_string(c.right) + " of " +
                                  std::to_string(c.total);
        EXPECT_EQ(sv->crop_left, c.keptLeft) << label;
        EXPECT_EQ(sv->crop_right, c.keptRight) << label;
        EXPECT_EQ(sv->crop_total, c.keptTotal) << label;
        EXPECT_FLOAT_EQ(w(), c.viewW) << label;
        EXPECT_FLOAT_EQ(h(), c.viewH) << label;
        EXPECT_EQ(owner().linesStartingWith("csc self-video: crop "), c.logged ? 1 : 0) << label;
    }
}

// The call returns after one log line. The newline in the prefix makes the check cover the whole
// line.
TEST_F(SelfVideo, NullCameraTextureChangesNothing) {
    client_side_compose_self_video_new_surface(sv, nullptr, 640, 480, 640, 480, 1, 1);
    EXPECT_EQ(
        owner().linesStartingWith("client_side_compose_self_video_new_surface: null texture\n"), 1);
    EXPECT_EQ(sv->camera, nullptr);
}

}  // namespace
}  // namespace CscTest
