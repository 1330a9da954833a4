/*
 * Drives the pane table through its C functions, with a fresh table per test. The tests cover how
 * an index finds its slot, what a full table answers, and which setters refuse a change. Settings
 * are read back through the pointer that find returns, so a refused call must leave that record as
 * it was.
 */
#include "media/video/video_compose/compose_pane_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Frees the table through its own destroy function, also when a failed ASSERT leaves the test
// early.
struct TableDeleter {
    void operator()(compose_pane_table* t) const { compose_pane_table_destroy(t); }
};
using Table = std::unique_ptr<compose_pane_table, TableDeleter>;

TEST(ComposePaneTable, IndicesSharingASlotTakeTheNextFreeOne) {
    Table t(compose_pane_table_create());
    EXPECT_EQ(compose_pane_table_create_pane(t.get(), 3), 3);
    // 67 is 3 + 64, so both indices want slot 3; that one is taken and 67 gets slot 4.
    EXPECT_EQ(compose_pane_table_create_pane(t.get(), 67), 4);
    // Creating an existing index answers its slot again and adds nothing, so the count stays at 2.
    EXPECT_EQ(compose_pane_table_create_pane(t.get(), 3), 3);
    EXPECT_EQ(compose_pane_table_count(t.get()), 2);
    EXPECT_EQ(compose_pane_table_find(t.get(), 67), compose_pane_table_slot(t.get(), 4));
}

TEST(ComposePaneTable, SixtyFifthPaneIsIgnored) {
    Table t(compose_pane_table_create());
    // Multiples of 7 fill the table; 7 is among them and can be destroyed below, while 1000 is
    // not.
    for (int i = 0; i < COMPOSE_MAX_PANES; ++i)
        ASSERT_GE(compose_pane_table_create_pane(t.get(), i * 7), 0);
    EXPECT_EQ(compose_pane_table_create_pane(t.get(), 1000), -1);
    EXPECT_EQ(compose_pane_table_count(t.get()), COMPOSE_MAX_PANES);
    EXPECT_EQ(compose_pane_table_find(t.get(), 1000), nullptr);
    EXPECT_TRUE(compose_pane_table_destroy_pane(t.get(), 7));
    // The slot freed by pane 7 is enough for the index that was refused before.
    EXPECT_GE(compose_pane_table_create_pane(t.get(), 1000), 0);
}

TEST(ComposePaneTable, MissingPanesAreIgnored) {
    Table t(compose_pane_table_create());
    EXPECT_FALSE(compose_pane_table_destroy_pane(t.get(), 5));
    EXPECT_FALSE(compose_pane_table_set_layer(t.get(), 5, 1));
    EXPECT_FALSE(compose_pane_table_set_geometry(t.get(), 5, 1, 1, 0, 0, 1, 1));
    EXPECT_FALSE(compose_pane_table_set_transparent(t.get(), 5, true));
}

TEST(ComposePaneTable, LayerAndTransparencyRefusalsLeaveThePane) {
    Table t(compose_pane_table_create());
    EXPECT_GE(compose_pane_table_create_pane(t.get(), 9), 0);
    compose_pane_settings* p = compose_pane_table_find(t.get(), 9);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(compose_pane_table_set_layer(t.get(), 9, 1));
    for (int bad : {-1, 2, 255}) EXPECT_FALSE(compose_pane_table_set_layer(t.get(), 9, bad)) << bad;
    EXPECT_EQ(p->layer, 1);
    // A connected input blocks transparency; once it is disconnected the same call succeeds.
    p->input_connected = true;
    EXPECT_FALSE(compose_pane_table_set_transparent(t.get(), 9, true));
    EXPECT_FALSE(p->transparent);
    p->input_connected = false;
    EXPECT_TRUE(compose_pane_table_set_transparent(t.get(), 9, true));
    EXPECT_TRUE(p->transparent);
}

TEST(ComposePaneTable, GeometryMarksLargePanesAndDefaultsHold) {
    Table t(compose_pane_table_create());
    EXPECT_GE(compose_pane_table_create_pane(t.get(), 0), 0);
    compose_pane_settings* p = compose_pane_table_find(t.get(), 0);
    EXPECT_FLOAT_EQ(p->mismatch, 0.5f);
    EXPECT_TRUE(p->significant);
    EXPECT_TRUE(compose_pane_table_set_geometry(t.get(), 0, 1, 1, 0, 0, 1, 1));
    EXPECT_TRUE(p->large);
    // One cell of a 2x2 grid is a quarter of the output and clears the mark that the 1x1 grid set.
    EXPECT_TRUE(compose_pane_table_set_geometry(t.get(), 0, 2, 2, 0, 0, 1, 1));
    EXPECT_FALSE(p->large);
    EXPECT_TRUE(compose_pane_table_set_mismatch_percent(t.get(), 0, 100));
    EXPECT_FLOAT_EQ(p->mismatch, 1.0f);
}

}  // namespace
