/*
 * Exercises packing, unpacking, conversion, hashing and classification of layouts, and the
 * pane-usage table, through the public functions. The packing tests build a record with helper
 * functions, turn it into bytes, unpack those and compare the records or the exact byte count.
 * Expected sizes follow from the bit formula, so a change to the predictor or the packed format
 * shows up as a number. Damaged layouts are expected to give null, and stdout is captured where
 * the library prints an error for them. Records are held by an owning pointer that releases them
 * at the end of scope.
 */
#include "media/records/layout/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct LayoutDeleter {
    void operator()(layout_info* li) const { layout_info_release(li); }
};
using Layout = std::unique_ptr<layout_info, LayoutDeleter>;

// Panes of w x h at the given corners, flags 1.
Layout grid(int sizeW, int sizeH, const std::vector<std::pair<int, int>>& corners, int w, int h) {
    Layout li(layout_info_create(static_cast<int>(corners.size())));
    li->size_hint_w = static_cast<uint16_t>(sizeW);
    li->size_hint_h = static_cast<uint16_t>(sizeH);
    li->num_panes = static_cast<uint8_t>(corners.size());
    for (size_t i = 0; i < corners.size(); ++i) {
        layout_pane& p = li->panes[i];
        p.x = static_cast<uint16_t>(corners[i].first);
        p.y = static_cast<uint16_t>(corners[i].second);
        p.w = static_cast<uint16_t>(w);
        p.h = static_cast<uint16_t>(h);
        p.flags = LAYOUT_PANE_FLAG_SIGNIFICANT;
    }
    return li;
}

// An empty result means the serializer refused, as it returns 0 then.
Bytes pack(layout_info* li, int capacity = 512) {
    Bytes out(static_cast<size_t>(capacity));
    const int n = layout_info_serialize(li, out.data(), capacity, nullptr, 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

Layout unpack(const Bytes& b) {
    return Layout(layout_info_deserialize(b.data(), static_cast<int>(b.size()), false));
}

TEST(Layout, CreateAcceptsUpTo128Panes) {
    Layout ok(layout_info_create(128));
    EXPECT_NE(ok, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(layout_info_create(129), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "layout_info_create: bad max_panes 129\n");
    // A packed record announcing 129 panes is refused the same way.
    const Bytes announced = {0x40, 0x08, 0x10};  // version 4, flags 0, 129 panes
    EXPECT_EQ(unpack(announced), nullptr);
}

TEST(Layout, EmptyLayoutPacksTo51Bits) {
    Layout li(layout_info_create(0));
    const Bytes b = pack(li.get());
    // Both widths are one bit even for zero hints: 49 + 1 + 1 = 51 bits, rounded up to 7 bytes.
    EXPECT_EQ(b.size(), 7u);
    Layout back = unpack(b);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(layout_info_equal(li.get(), back.get()));
}

// Bits: 49 + predicted + nb_x (X + 1) + nb_y (Y + 1) + nb_f F + 32 U, in bytes.
TEST(Layout, PredictionsMakeRowsAndGridsCheap) {
    struct Case {
        const char* name;
        Layout li;
        size_t bytes;
    };
    std::vector<std::pair<int, int>> row, row20, grid3;
    // A step of 24 is the width 20 plus a gap of 4, equal to the margin, so the first guess of x,
    // 4 + 4 + 20 = 28, is already right. The 95 bits used below are 49 + 10 * 3 + 5 * 3 + 1.
    for (int i = 0; i < 5; ++i) row.push_back({4 + 24 * i, 4});
    for (int i = 0; i < 20; ++i) row20.push_back({4 + 24 * i, 4});
    // The largest value sent is 340, so both widths are 9 bits; 49 + 45 + 36 + 36 + 1 = 167 bits
    // make 21 bytes.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) grid3.push_back({10 + 110 * c, 10 + 110 * r});
    Case cases[] = {
        // First pane: x, w, y, h and flags explicit; each later one 5 bits.
        {"row of 5", grid(1000, 28, row, 20, 20), (95 + 5 * 5 + 7) / 8},
        // Past the 16-entry row template the gap rule still predicts.
        {"row of 20", grid(1000, 28, row20, 20, 20), (95 + 5 * 20 + 7) / 8},
        // 45 predicted; explicit: pane 1 (x, w, y, h, flags), pane 4 (x, y).
        {"3x3 grid", grid(340, 340, grid3, 100, 100), (49 + 45 + 9 * 4 + 9 * 4 + 1 + 7) / 8},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = pack(c.li.get());
        EXPECT_EQ(b.size(), c.bytes);
        Layout back = unpack(b);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(layout_info_equal(c.li.get(), back.get()));
        EXPECT_EQ(back->panes[back->num_panes - 1].x, c.li->panes[c.li->num_panes - 1].x);
    }
}

// Turns on the optional layout blocks and, on pane 1 alone, the optional pane blocks, with several
// values that differ from their predictions, so that explicit coding is used as well as the
// one-bit case. The logical picture is 1.5 times the real one: x 640 becomes 960.
Layout richLayout() {
    Layout li = grid(1280, 720, {{0, 0}, {640, 0}, {0, 360}}, 640, 360);
    li->flags = LAYOUT_FLAG_HAS_LOGICAL_INFO | LAYOUT_FLAG_HAS_DOCK | LAYOUT_FLAG_PEER_LAYOUT_V4;
    li->lgl_w = 1920;
    li->lgl_h = 1080;
    li->dock_min_y = 600;
    li->dock_max_y = 700;
    layout_pane& p = li->panes[1];
    p.flags |= LAYOUT_PANE_FLAG_HAS_UID | LAYOUT_PANE_FLAG_HAS_SOURCE_INFO |
               LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO | LAYOUT_PANE_FLAG_HIGHLIGHT;
    p.uid = 0x12345678;
    p.orig_w = 1280;
    p.orig_h = 720;
    p.scale_w = 700;
    p.scale_h = 394;
    p.crop_l = 30;
    p.crop_t = 17;
    p.lgl_w = 960;
    p.lgl_h = 540;
    p.lgl_x = 960;
    p.lgl_y = 0;
    return li;
}

TEST(Layout, RoundTripsAndRejectsDamage) {
    Layout li = richLayout();
    Bytes b = pack(li.get());
    ASSERT_GT(b.size(), 0u);
    Layout back = unpack(b);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(layout_info_equal(li.get(), back.get()));
    EXPECT_EQ(back->panes[1].crop_t, 17);
    EXPECT_EQ(back->panes[1].uid, 0x12345678u);
    EXPECT_TRUE(layout_info_serialize_verify(li.get(), b.data(), static_cast<int>(b.size())));

    // One byte short of room: nothing written.
    Bytes small(b.size() - 1, 0xAA);
    EXPECT_EQ(
        layout_info_serialize(li.get(), small.data(), static_cast<int>(small.size()), nullptr, 0),
        0);
    // The fill pattern shows that the room is checked before the first write.
    EXPECT_EQ(small, Bytes(b.size() - 1, 0xAA));

    testing::internal::CaptureStdout();
    // The last byte holds the end of the check value, so the read runs short.
    Bytes cut(b.begin(), b.end() - 1);
    EXPECT_EQ(unpack(cut), nullptr);
    Bytes flipped = b;
    // Byte 3 starts with nb_y - 1. The largest Y value is the logical height 1080, so the field
    // holds 10 for 11 bits; the flip makes it 11, Y values are read 12 bits wide and the rest of
    // the record shifts.
    flipped[3] ^= 0x10;
    EXPECT_EQ(unpack(flipped), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("layout deserialize error: hash 0x"), std::string::npos) << out;
}

TEST(Layout, OtherVersionsAndVersion3) {
    // The top four bits say version 5, so the reader returns an empty marked record instead of
    // null.
    Layout newer = unpack(Bytes{0x50, 0x00});
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->incompatible_version, 1);
    EXPECT_EQ(newer->num_panes, 0);

    Layout li = grid(640, 360, {{0, 0}, {320, 0}}, 320, 360);
    li->preferred_tx_version = 3;
    li->panes[0].flags = 0x91;  // source info and content are not carried
    li->panes[0].orig_w = 320;
    li->panes[0].orig_h = 360;
    li->panes[0].scale_w = 320;
    li->panes[0].scale_h = 360;
    li->panes[1].flags = LAYOUT_PANE_FLAG_HAS_UID;
    li->panes[1].uid = 77;
    const Bytes b = pack(li.get());
    ASSERT_GT(b.size(), 0u);
    EXPECT_EQ(b[0] >> 4, 3);
    Layout back = unpack(b);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->panes[0].flags, 0x01u);
    EXPECT_EQ(back->panes[0].orig_w, 0);
    EXPECT_EQ(back->panes[1].uid, 77u);
    EXPECT_EQ(back->panes[1].x, 320);
    testing::internal::CaptureStdout();
    // Padding is at most 7 bits, so dropping two bytes cuts into the uid of pane 1.
    EXPECT_EQ(unpack(Bytes(b.begin(), b.end() - 2)), nullptr);  // short: refused
    testing::internal::GetCapturedStdout();
}

TEST(Layout, PassthroughKeepsTheMainPaneOnly) {
    Layout li = grid(1280, 720, {{10, 10}, {600, 10}}, 500, 300);
    li->flags = LAYOUT_FLAG_PEER_LAYOUT_V4 | LAYOUT_FLAG_HAS_DOCK;
    li->dock_min_y = 5;
    li->panes[0].flags =
        LAYOUT_PANE_FLAG_CONTENT | LAYOUT_PANE_FLAG_HAS_UID | LAYOUT_PANE_FLAG_LOUDEST_SPEAKER;
    li->panes[0].uid = 9;
    Layout c(layout_info_passthrough_convert(li.get(), 1280, 720, false));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, 0x33);
    EXPECT_EQ(c->num_panes, 1);
    EXPECT_EQ(c->panes[0].flags, 0x9Bu);
    EXPECT_EQ(c->panes[0].uid, 9u);
    EXPECT_EQ(c->panes[0].scale_w, 1280);
    EXPECT_EQ(c->dock_min_y, 0);  // the flags no longer announce a dock
    // Packing runs the record rules, where a dock value left without its flag would trip an
    // assert.
    EXPECT_GT(pack(c.get()).size(), 0u);
    Layout client(layout_info_passthrough_convert(li.get(), 640, 360, true));
    EXPECT_EQ(client->flags, 0x50);
}

TEST(Layout, HashCoversEveryFieldAndEqualityIgnoresTheCache) {
    Layout a = richLayout(), b = richLayout();
    // Only a has its hash filled in here, and the two must still compare equal.
    layout_info_hash(a.get(), false);
    EXPECT_TRUE(layout_info_equal(a.get(), b.get()));
    b->panes[1].crop_t = 18;
    layout_info_hash(b.get(), true);
    EXPECT_FALSE(layout_info_equal(a.get(), b.get()));
    Layout copy(layout_info_copy(a.get()));
    EXPECT_EQ(copy->hash, a->hash);
    EXPECT_EQ(copy->max_panes, a->num_panes);
}

TEST(Layout, ClassifyFindsTheSingleMainPane) {
    Layout li = grid(1280, 720, {{0, 0}, {640, 0}, {0, 360}}, 640, 360);
    li->panes[1].flags |= LAYOUT_PANE_FLAG_HAS_UID;
    li->panes[1].uid = 5;
    uint32_t uid = 0;
    bool valid = false;
    // Pane 1 is the only one with a uid, so its uid 5 is reported and valid is true.
    const uint32_t c1 = layout_info_classify(li.get(), &uid, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(uid, 5u);
    li->panes[2].y = 0;  // all in one row
    EXPECT_NE(layout_info_classify(li.get(), &uid, &valid), c1);
    // A second pane with the uid flag leaves no single main pane, so valid turns false.
    li->panes[2].flags |= LAYOUT_PANE_FLAG_HAS_UID;
    layout_info_classify(li.get(), &uid, &valid);
    EXPECT_FALSE(valid);
}

TEST(LayoutPaneUsage, PacksAndRefusesBadTables) {
    layout_pane_usage u{};
    u.flags = LAYOUT_PANE_USAGE_REQUIRED;
    u.count = 2;
    u.entries[0] = {0x01020304, 640, 360, 1, {}};
    u.entries[1] = {0xA0B0C0D0, 320, 180, 0, {}};
    uint8_t packed[64];
    const int n = layout_pack_pane_entries(&u, packed, sizeof packed);
    // 2 + 2 * 9 = 20 is already a multiple of 4, so there is no padding, and 19 bytes are one too
    // few.
    EXPECT_EQ(n, 20);
    EXPECT_EQ(packed[2], 0x01);
    EXPECT_EQ(packed[6], 640 >> 8);
    EXPECT_EQ(layout_pack_pane_entries(&u, packed, 19), 0);
    layout_pane_usage back{};
    layout_unpack_pane_entries(packed, n, &back);
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(layout_find_pane_entry(&back, 0xA0B0C0D0)->height, 180);
    EXPECT_EQ(layout_find_pane_entry(&back, 42)->width, 0);

    // The flags member is what remains of the preset 0x77: one byte of input returns before the
    // flags are touched, the other cases reset them to 0.
    struct Bad {
        const char* name;
        Bytes data;
        uint8_t flags;
    } bad[] = {{"one byte", {0x05}, 0x77},
               {"bit 2 missing", {0x01, 0x00}, 0},
               {"short", {0x05, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
               {"over 32 entries", Bytes(2 + 9 * 33, 0), 0}};
    // The required flag bits are set and the data is long enough for 33 entries, so only the count
    // limit can refuse it.
    bad[3].data[0] = 0x05;
    bad[3].data[1] = 33;
    for (Bad& c : bad) {
        SCOPED_TRACE(c.name);
        layout_pane_usage out{};
        out.flags = 0x77;
        out.count = 9;
        layout_unpack_pane_entries(c.data.data(), static_cast<int>(c.data.size()), &out);
        EXPECT_EQ(out.count, 0);
        EXPECT_EQ(out.flags, c.flags);
    }
}

}  // namespace
