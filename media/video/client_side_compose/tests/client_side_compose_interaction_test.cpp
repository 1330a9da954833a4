/*
 * Checks how pointer input changes content panes, and the geometry that owners draw from. The pane
 * tests go through a press, then pan, wheel or toggle, then a release, and read the pane's current
 * state after enough ticks for its animation to end. The render geometry tests bypass layouts and
 * hand a pane object built on the spot to the render helpers. The last test stacks overlays, hits
 * one and removes it.
 */
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_render_helper.h"

#include "media/video/client_side_compose/tests/csc_test_support.h"

#include <gtest/gtest.h>

namespace CscTest {
namespace {

constexpr uint32_t kContent = LAYOUT_PANE_FLAG_CONTENT;

// A 960 x 540 window showing one content pane whose source is 1920 wide,
// over a strip of two camera panes.
class ContentPane : public CscFixture {
protected:
    // The window has the size of the layout, so layout and window pixels agree in the expected
    // numbers. The ticks let the first placement settle before a test begins.
    ContentPane() {
        setWindow(960, 540);
        layout = makeLayout(
            960, 540, {{7, 0, 0, 960, 540, kContent, false, 1920, 1080}, {8, 0, 0, 100, 60, 0}});
        feed(layout.get());
        tick(10);
    }
    client_side_compose_object* pane() { return byUid(7); }
    float width() { return pane()->current.x1 - pane()->current.x0; }
    // The toggle must come between press and release, since it acts on the pane the press caught.
    // Ten ticks are 333 ms, longer than the 250 ms animation, so callers see the final rectangle.
    void doubleClick(int x, int y) {
        client_side_compose_pointer_press(csc(), x, y);
        client_side_compose_toggle_pane(csc(), false);
        client_side_compose_pointer_release(csc(), x, y, true, nullptr);
        tick(10);
    }
    Layout layout;
};

// The point (50, 30) lies in both panes, and pane 8 on top takes the press. As it is not content,
// the pan and wheel must move neither it nor the content pane beneath.
TEST_F(ContentPane, PressOnNonContentPaneStartsNoDrag) {
    const client_side_compose_state before = byUid(8)->current;
    client_side_compose_pointer_press(csc(), 50, 30);
    client_side_compose_pan(csc(), 300, 300);
    client_side_compose_wheel(csc(), 1.2f, true, true);
    // Starts as true so that the check below proves the release wrote false.
    bool content = true;
    EXPECT_FALSE(client_side_compose_pointer_release(csc(), 300, 300, false, &content));
    EXPECT_FALSE(content);
    EXPECT_FLOAT_EQ(byUid(8)->current.x0, before.x0);
    EXPECT_FLOAT_EQ(width(), 960.0f);
}

// The same calls with no press before them. The release also shows that the content result may be
// null.
TEST_F(ContentPane, EventsWithoutADragDoNothing) {
    client_side_compose_pan(csc(), 300, 300);
    client_side_compose_wheel(csc(), 2.0f, false, true);
    client_side_compose_toggle_pane(csc(), true);
    EXPECT_FALSE(client_side_compose_pointer_release(csc(), 1, 1, true, nullptr));
    EXPECT_FLOAT_EQ(width(), 960.0f);
    EXPECT_FALSE(pane()->native_size);
}

// The native zoom is 1920 / 960 = 2. The clicked point stays in place, so the left edge goes to
// 480 - 480 * 2 = -480; the second double click returns to the home rectangle.
TEST_F(ContentPane, DoubleClickZoomsToNativeSizeAndBack) {
    doubleClick(480, 270);
    EXPECT_FLOAT_EQ(width(), 1920.0f);
    EXPECT_TRUE(pane()->native_size);
    EXPECT_FLOAT_EQ(pane()->current.x0, -480.0f);
    doubleClick(480, 270);
    EXPECT_FLOAT_EQ(width(), 960.0f);
    EXPECT_FALSE(pane()->native_size);
    EXPECT_FLOAT_EQ(pane()->current.x0, 0.0f);
}

TEST_F(ContentPane, WheelZoomIsCappedAt16BeforeThePaneLimit) {
    // A source wide enough that the pane's own limit lies above 16.
    Layout wide = makeLayout(960, 540, {{7, 0, 0, 960, 540, kContent, false, 60000, 1080}});
    // This source would allow a zoom of 60000 / 960 = 62.5, so the cap of 16 is what stops the
    // wheel, at 16 * 960 = 15360 pixels. The widths are read without a tick in between: wheel zoom
    // applies at once.
    feed(wide.get());
    tick(10);
    client_side_compose_pointer_press(csc(), 480, 270);
    client_side_compose_wheel(csc(), 16.0f, false, true);
    client_side_compose_wheel(csc(), 1.2f, true, true);
    EXPECT_FLOAT_EQ(width(), 16 * 960.0f);
    // A tiny factor ends at the home width of 960, as a pane does not shrink below its home size.
    client_side_compose_wheel(csc(), 0.001f, false, true);  // below the home size
    EXPECT_FLOAT_EQ(width(), 960.0f);
}

TEST_F(ContentPane, ReleasePastTheHomeEdgeShiftsBackIn250Ms) {
    doubleClick(480, 270);
    ASSERT_FLOAT_EQ(pane()->current.x0, -480.0f);
    client_side_compose_pointer_press(csc(), 480, 270);
    // The pointer moves by 600, so the left edge goes from -480 to 120 and leaves a gap of 120
    // pixels at the home edge.
    client_side_compose_pan(csc(), 1080, 270);
    EXPECT_FLOAT_EQ(pane()->current.x0, 120.0f);
    EXPECT_TRUE(client_side_compose_pointer_release(csc(), 1080, 270, false, nullptr));
    EXPECT_TRUE(pane()->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING);
    EXPECT_FLOAT_EQ(pane()->to.x0, 0.0f);
    // Four ticks are 133 ms, inside the 250 ms slide; eight are 267 ms, past its end. The target
    // in to is already 0 at the release, while current still travels.
    tick(4);
    EXPECT_GT(pane()->current.x0, 0.0f);
    EXPECT_LT(pane()->current.x0, 120.0f);
    tick(4);
    EXPECT_FLOAT_EQ(pane()->current.x0, 0.0f);
}

TEST_F(ContentPane, EdgeIndicatorFadesAfterAChange) {
    EXPECT_FLOAT_EQ(client_side_compose_pane_alpha(csc(), pane()), 0.0f);
    EXPECT_FLOAT_EQ(client_side_compose_pane_alpha(csc(), byUid(8)), 0.0f);
    doubleClick(480, 270);  // 480 pixels past the left edge; 333 ms since the release
    EXPECT_FLOAT_EQ(client_side_compose_pane_alpha(csc(), pane()), 1.0f);
    // Just the clock advances here, with no step, so the alpha must be worked out from the time at
    // the call. The fade has to end between 1.1 s and 1.34 s after the change; a pane without
    // content stays at 0.
    m_clock.advanceMs(767);  // 1.1 s
    EXPECT_FLOAT_EQ(client_side_compose_pane_alpha(csc(), pane()), 1.0f);
    m_clock.advanceMs(240);  // 1.34 s
    EXPECT_FLOAT_EQ(client_side_compose_pane_alpha(csc(), pane()), 0.0f);
}

TEST_F(ContentPane, HitTestReportsPaneAndPicturePoint) {
    client_side_compose_hit_result r;
    client_side_compose_hit_test(csc(), 480, 270, &r);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.uid, 7u);
    EXPECT_TRUE(r.has_uid);
    EXPECT_FLOAT_EQ(r.x, 480.0f);
    EXPECT_FLOAT_EQ(r.y, 270.0f);
    EXPECT_EQ(r.width, 960);
    EXPECT_TRUE(r.zoomable);
    // This point is inside both panes, so the answer depends on the layer order.
    client_side_compose_hit_test(csc(), 50, 30, &r);
    EXPECT_EQ(r.uid, 8u);  // the strip is drawn above the content
}

// A pane drawn within 2.5 pixels of its size (or twice its size) is snapped.
TEST(RenderGeometry, SnapsWithinTwoAndAHalfPixels) {
    CscTesting::TestOwner owner;
    struct Case {
        float width, height;
        bool exact, exactDouble;
        float snappedWidth;
    };
    // 322 is 2 pixels from 320 and snaps; 323 is 3 away and does not. Likewise 642 snaps to the
    // double width 640 and 643 stays.
    const Case cases[] = {
        {320, 180, true, false, 320}, {322, 182, true, false, 320},  {323, 180, false, false, 323},
        {642, 362, false, true, 640}, {643, 360, false, false, 643},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        client_side_compose_object o{};
        o.kind = 1;
        o.pane.w = 320;
        o.pane.h = 180;
        // The last four values are x0, x1, y0, y1. The left edge of 10.6 is fractional on purpose
        // of the check below: a snapped quad must start on a whole pixel.
        o.current = client_side_compose_state{1, 0, 10.6f, 10.6f + c.width, 5, 5 + c.height};
        client_side_compose_quad q;
        client_side_compose_render_pane_quad(owner.csc(), &o, &q, 320, 192, 320, 192);
        EXPECT_EQ(q.pixel_exact, c.exact);
        EXPECT_EQ(q.exact_double, c.exactDouble);
        EXPECT_FLOAT_EQ(q.x1 - q.x0, c.snappedWidth);
        if (c.exact || c.exactDouble) {
            EXPECT_EQ(q.x0, static_cast<float>(static_cast<int>(q.x0)));
        }
        // The 180 picture rows sit in a texture padded to 192.
        EXPECT_FLOAT_EQ(q.bottom, 180.0f / 192);
    }
}

TEST(RenderGeometry, BorderedPaneGridReachesAroundThePane) {
    CscTesting::TestOwner owner;
    client_side_compose_object o{};
    o.kind = 1;
    o.pane.x = 32;
    o.pane.w = 320;
    o.pane.h = 180;
    o.current = client_side_compose_state{1, 1, 100, 420, 50, 230};
    client_side_compose_bordered_pane p;
    client_side_compose_render_pane(owner.csc(), &o, &p, 512, 192, 512, 192, 32, 4, 2, 1, 3, 8);
    // The border reaches 2 pixels out at the sides, 1 at the top and 3 at the bottom: 100 - 2, 420
    // + 2, 50 - 1 and 230 + 3. The inner grid lines lie 4 pixels inside the pane: 104, 416, 54 and
    // 226.
    const float columns[] = {98, 104, 416, 422};
    const float rows[] = {49, 54, 226, 233};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(p.column_x[i], columns[i]);
        EXPECT_FLOAT_EQ(p.row_y[i], rows[i]);
    }
    // The pane starts at texture column 32, so its outer grid column samples at 32 - 2 = 30.
    EXPECT_FLOAT_EQ(p.tex_column[0], 30.0f / 512);
    EXPECT_FLOAT_EQ(p.border_column[0], 2.0f / 32);
    EXPECT_FLOAT_EQ(p.border_row[3], 31.0f / 32);
    EXPECT_EQ(p.strip[8][0], 3);
    EXPECT_EQ(p.strip[25][1], 1);
}

TEST(Overlays, StackInTheMiddleOfTheWindow) {
    CscTesting::TestOwner owner;
    client_side_compose_set_running(owner.csc(), true);
    client_side_compose_set_window_size(owner.csc(), 800, 600, nullptr, false, 0, 0);
    Surface a = makeSurface(200, 100), b = makeSurface(100, 50), c = makeSurface(120, 50);
    client_side_compose_set_overlay(owner.csc(), 0, a.get(), 1.0f);
    client_side_compose_set_overlay(owner.csc(), 1, b.get(), 1.0f);
    client_side_compose_set_overlay(owner.csc(), 2, c.get(), 0.0f);
    int r[4];
    // The stack is 100 + 50 + 50 high plus two gaps of 20, so it starts at (600 - 240) / 2 = 180;
    // the next tops are 180 + 100 + 20 = 300 and 300 + 50 + 20 = 370. Each overlay is centred on
    // its own width: (800 - 200) / 2 = 300. The third counts in the stack although its last
    // argument is 0.
    const int tops[] = {180, 300, 370};
    const int lefts[] = {300, 350, 340};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(client_side_compose_overlay(owner.csc(), i, r), nullptr);
        EXPECT_EQ(r[2], tops[i]);
        EXPECT_EQ(r[0], lefts[i]);
    }
    client_side_compose_hit_result hit;
    client_side_compose_hit_test(owner.csc(), 400, 310, &hit);
    EXPECT_EQ(hit.kind, 2);
    EXPECT_EQ(hit.overlay, 1);
    client_side_compose_set_overlay(owner.csc(), 1, nullptr, 0);
    // The removal needs this step; afterwards the other two close up around the middle, with the
    // first at 215.
    client_side_compose_step(owner.csc(), 3000);
    EXPECT_EQ(client_side_compose_overlay(owner.csc(), 1, r), nullptr);
    EXPECT_EQ(r[2], 0);
    client_side_compose_overlay(owner.csc(), 0, r);
    EXPECT_EQ(r[2], (600 - 40 - 150 + 20) / 2);
}

}  // namespace
}  // namespace CscTest
