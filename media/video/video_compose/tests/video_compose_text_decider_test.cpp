/*
 * Drives the text decider through a fake font service and a small private cache, so that sizes,
 * sharing and placement can be checked without real glyphs. A test adds texts, gives each a pane
 * and then repeats the decide pass until a text's group is done, because extents and bitmaps come
 * from jobs that take several passes. It then reads back the chosen size, the bitmap or its
 * position. The fixture owns the allocator, cache and decider for one test, and takes out the
 * remaining texts before destroying them.
 */
#include "media/video/video_compose/video_compose_text_decider.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/media_common/generic_cache.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_memory.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/video_compose/tests/fake_font_service.h"

namespace {

class TextDecider : public ::testing::Test {
protected:
    void SetUp() override {
        videosurface_ensure_init();
        allocator = media_block_allocator_create(media_get_allocator(), "decider test", 4, 0);
        cache = vn_generic_cache_create("decider test cache", 4, 2, 1u << 24, 60000);
        decider = text_decider_create(allocator);
        text_decider_set_font_service(decider, &fonts.service);
        text_decider_set_font_cache(decider, cache);
    }
    void TearDown() override {
        // The decider may be destroyed only once its texts are gone, and its cache and allocator
        // must outlive it, which fixes this order.
        for (text_element* e : elements) decider_remove_text(decider, e);
        text_decider_destroy(decider);
        vn_generic_cache_destroy(cache);
        media_block_allocator_destroy(allocator);
    }
    // Texts of equal count have the same code points and font, so they differ only by group. They
    // sit at the bottom centre without a background; 255 means no second font.
    text_element* add(uint32_t group, int count = 4) {
        const std::vector<uint32_t> text(static_cast<size_t>(count), 'a');
        text_element* e = decider_add_text(decider, text.data(), count, 0, 255, 1, 0, group, 0);
        elements.push_back(e);
        return e;
    }
    // A test that removes a text itself must do it here: dropping the pointer from elements keeps
    // TearDown from removing the text twice.
    void remove(text_element* e) {
        decider_remove_text(decider, e);
        elements.erase(std::find(elements.begin(), elements.end(), e));
    }
    void decideUntilDone(text_element* e) {
        // The bound of 8 passes turns a group that never finishes into a failed assertion instead
        // of an endless loop.
        for (int run = 0; run < 8 && text_decider_group_state(e) != TEXT_GROUP_DONE; ++run)
            text_decider_decide(decider, 1, 1);
        ASSERT_EQ(text_decider_group_state(e), TEXT_GROUP_DONE);
    }
    bool hasBitmap(text_element* e) {
        // The getter hands out a new reference, dropped here so that a check leaves none behind.
        videosurface* s = text_decider_get_bitmap(e, nullptr, nullptr);
        if (s) videosurface_destroy(s);
        return s != nullptr;
    }

    FakeFonts fonts;
    media_block_allocator* allocator = nullptr;
    vn_generic_cache* cache = nullptr;
    text_decider* decider = nullptr;
    std::vector<text_element*> elements;
};

TEST_F(TextDecider, GroupTakesTheSmallestSize) {
    text_element* a = add(5);
    text_element* b = add(5);
    decider_set_pane(a, 640, 120, 10);
    decider_set_pane(b, 640, 90, 7);
    // Waiting for one text is enough, as both are in group 5; its size is the smaller of the
    // limits 10 and 7.
    decideUntilDone(a);
    EXPECT_EQ(text_decider_unscaled_size(a), 7);
    EXPECT_EQ(text_decider_unscaled_size(b), 7);
    EXPECT_TRUE(hasBitmap(a));
    EXPECT_TRUE(hasBitmap(b));
}

TEST_F(TextDecider, TooWideTextIsDecidedAgainSmaller) {
    text_element* e = add(0, 10);  // 300 pixels at size 20
    decider_set_pane(e, 150, 200, 20);
    decideUntilDone(e);
    // The limit of 20 is measured first: 300 pixels against a pane of 150 is twice too wide, so
    // the second try is at 10 and fits.
    EXPECT_EQ(fonts.extentSizes, (std::vector<int>{20, 10}));
    EXPECT_EQ(text_decider_unscaled_size(e), 10);
}

TEST_F(TextDecider, SameTextIsRenderedOnceThroughTheCache) {
    // Different groups are used so that a shared surface can come only from the cache, not from a
    // common group.
    text_element* a = add(1);
    text_element* b = add(2);
    decider_set_pane(a, 320, 180, 12);
    decider_set_pane(b, 320, 180, 12);
    decideUntilDone(a);
    decideUntilDone(b);
    videosurface* sa = text_decider_get_bitmap(a, nullptr, nullptr);
    videosurface* sb = text_decider_get_bitmap(b, nullptr, nullptr);
    EXPECT_NE(sa, nullptr);
    EXPECT_EQ(sa, sb);
    videosurface_destroy(sa);
    videosurface_destroy(sb);
}

TEST_F(TextDecider, RemovingOneTextKeepsTheOthersBitmap) {
    text_element* a = add(3);
    text_element* b = add(3);
    decider_set_pane(a, 320, 180, 12);
    decider_set_pane(b, 320, 180, 12);
    decideUntilDone(a);
    remove(a);
    EXPECT_TRUE(hasBitmap(b));
    // Setting an unchanged pane leaves the finished bitmap in place, while the new width of 200
    // below withdraws it until the group is decided again.
    decider_set_pane(b, 320, 180, 12);
    EXPECT_TRUE(hasBitmap(b));
    decider_set_pane(b, 200, 180, 12);
    EXPECT_FALSE(hasBitmap(b));
}

TEST_F(TextDecider, BitmapIsPlacedByItsPosition) {
    text_element* e = add(0);
    decider_set_pane(e, 320, 180, 12);
    decideUntilDone(e);
    int x = -1, y = -1;
    videosurface* s = text_decider_get_bitmap(e, &x, &y);
    ASSERT_NE(s, nullptr);
    // The sums use the surface's own size, so they hold for any bitmap: centred across 320 pixels,
    // with its lower edge 6 pixels above the pane's bottom.
    EXPECT_EQ(x, (320 - s->width) / 2);
    EXPECT_EQ(y, 180 - s->height - 6);
    videosurface_destroy(s);
}

TEST_F(TextDecider, StubServiceNeverDecidesAndRefusalsWait) {
    text_element* e = add(0);
    decider_set_pane(e, 320, 180, 12);
    fonts.refuse = true;
    text_decider_decide(decider, 1, 1);
    EXPECT_FALSE(hasBitmap(e));
    fonts.refuse = false;
    decideUntilDone(e);
    // Null brings back the stub service, whose jobs never become ready. The new pane width forces
    // a fresh decision, which then stays in the deciding state however many passes follow.
    text_decider_set_font_service(decider, nullptr);
    decider_set_pane(e, 300, 180, 12);
    for (int run = 0; run < 4; ++run) text_decider_decide(decider, 1, 1);
    EXPECT_EQ(text_decider_group_state(e), TEXT_GROUP_DECIDING);
    EXPECT_FALSE(hasBitmap(e));
}

}  // namespace
