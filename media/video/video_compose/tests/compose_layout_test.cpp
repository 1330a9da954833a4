/*
 * Checks that the layout record describes panes where they really appear in the composed frame.
 * Each test lists panes with their window and picture rectangles, builds a record from them and
 * the frame parameters, and then reads positions and flags from it. The grid test also sends the
 * record through serialisation, to check what a receiver would parse. The tests release each
 * record they obtain, including the parsed copy.
 */
#include "media/video/video_compose/compose_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/records/layout/layout.h"

namespace {

// The logical rectangle equals the window, and the pane counts as significant with a surface and a
// uid. Tests switch off what they need absent.
compose_layout_pane pane(const compose_rect& window, const compose_rect& picture, uint32_t uid) {
    compose_layout_pane p{};
    p.window = window;
    p.picture = picture;
    p.logical = window;
    p.has_surface = true;
    p.significant = true;
    p.has_uid = true;
    p.uid = uid;
    p.source_width = 640;
    p.source_height = 480;
    return p;
}

compose_layout_params params(const compose_rect& extent) {
    compose_layout_params p{};
    p.hint_w = 1280;
    p.hint_h = 720;
    p.peer_version = 4;
    p.extent = extent;
    return p;
}

// Serialises and reads back through the layout reader.
layout_info* roundTrip(layout_info* li) {
    std::vector<uint8_t> bytes(4096);
    const int n =
        layout_info_serialize(li, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions returning
    // void. The caller must release the returned record separately from li.
    EXPECT_GT(n, 0);
    return layout_info_deserialize(bytes.data(), n, false);
}

TEST(ComposeLayout, GridPanesParseBackAtTheirRectangles) {
    std::vector<compose_layout_pane> panes;
    for (int i = 0; i < 9; ++i) {
        const compose_rect w{(i % 3) * 426, (i / 3) * 240, 426, 240};
        panes.push_back(pane(w, w, 100u + static_cast<uint32_t>(i)));
    }
    // A pane without a surface is left out and the later ones move up. Eight remain, and index 4
    // then holds the sixth input: x = 2 * 426, y = 240, uid 105.
    panes[4].has_surface = false;
    layout_info* li = compose_make_layout_info(params({0, 0, 1280, 720}), panes.data(), 9);
    ASSERT_NE(li, nullptr);
    layout_info* back = roundTrip(li);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->num_panes, 8);
    EXPECT_EQ(back->size_hint_w, 1280);
    EXPECT_EQ(back->panes[4].x, 2 * 426);
    EXPECT_EQ(back->panes[4].y, 240);
    EXPECT_EQ(back->panes[4].uid, 105u);
    EXPECT_TRUE(back->panes[4].flags & LAYOUT_PANE_FLAG_HAS_UID);
    EXPECT_TRUE(layout_info_equal(li, back));
    layout_info_release(back);
    layout_info_release(li);
}

TEST(ComposeLayout, PaneIsRebasedOnTheExtentAndClippedToItsWindow) {
    // A clipped 4:3 picture (cropped top and bottom) in an auto-cropped frame.
    compose_layout_pane p = pane({160, 0, 960, 720}, {160, -120, 960, 960}, 7);
    p.content = true;
    // Subtracting the extent's x of 160 puts the pane at 0. The picture starts 120 rows above its
    // window, so crop_t is 120; scale_h keeps the full 960 while the visible height is 720.
    layout_info* li = compose_make_layout_info(params({160, 0, 960, 720}), &p, 1);
    ASSERT_NE(li, nullptr);
    const layout_pane& out = li->panes[0];
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.w, 960);
    EXPECT_EQ(out.h, 720);
    EXPECT_TRUE(out.flags & LAYOUT_PANE_FLAG_HAS_SOURCE_INFO);
    EXPECT_EQ(out.scale_h, 960);
    EXPECT_EQ(out.crop_t, 120);
    EXPECT_EQ(out.crop_l, 0);
    layout_info_release(li);
}

TEST(ComposeLayout, StripOffsetMovesThumbnailsAndAddsLogicalInfo) {
    compose_layout_pane main = pane({0, 0, 1280, 540}, {0, 0, 1280, 540}, 1);
    compose_layout_pane thumb = pane({0, 600, 320, 120}, {0, 600, 320, 120}, 2);
    // Not being significant is what lets the strip offset move this pane; the main pane stays at
    // 0.
    thumb.significant = false;
    compose_layout_pane panes[] = {main, thumb};
    compose_layout_params p = params({0, 0, 1280, 720});
    // Moving by -58 puts the thumbnail at 542, just below the main picture's end at 540. The
    // logical height grows by the same 58 to 778, and the dock line is 778 * 3 / 4 = 583 in
    // integer arithmetic.
    p.strip_dy = -58;
    p.dock_on = true;
    p.dock_numerator = 3;
    p.dock_denominator = 4;
    layout_info* li = compose_make_layout_info(p, panes, 2);
    ASSERT_NE(li, nullptr);
    EXPECT_TRUE(li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO);
    EXPECT_TRUE(li->flags & LAYOUT_FLAG_HAS_DOCK);
    EXPECT_EQ(li->lgl_h, 720 + 58);
    EXPECT_EQ(li->dock_min_y, (720 + 58) * 3 / 4);
    EXPECT_EQ(li->panes[1].y, 600 - 58);
    EXPECT_EQ(li->panes[0].y, 0);
    layout_info_release(li);
}

}  // namespace
