/*
 * Checks the pick on hand-built item lists and the property read against an X server. The pick
 * tests need no display; the WindowIconX11 tests start an Xvfb, point DISPLAY at it and set the
 * property over the fixture's connection, while vn_window_icon_read uses a different one, so a
 * change must have been handled by the server before a read is expected to see it. The shared
 * connection outlives a test, so the test that opens it also closes it.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_icon/window_icon.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace {

// One icon of side w x h filled with colour.
void appendIcon(std::vector<uint32_t>* items, uint32_t w, uint32_t h, uint32_t colour) {
    items->push_back(w);
    items->push_back(h);
    items->insert(items->end(), static_cast<size_t>(w) * h, colour);
}

TEST(WindowIcon, PicksTheSmallestIconThatReachesTheWantedSideElseTheLargest) {
    std::vector<uint32_t> items;
    appendIcon(&items, 16, 16, 0xff000016);
    appendIcon(&items, 48, 48, 0xff000048);
    appendIcon(&items, 32, 32, 0xff000032);
    struct Case {
        uint32_t wanted, side, colour;
    } cases[] = {
        {24, 32, 0xff000032}, {16, 16, 0xff000016}, {33, 48, 0xff000048},
        {64, 48, 0xff000048}, {0, 16, 0xff000016},
    };
    // Wanted 33 is reached by 48 alone; 64 is reached by none of the three, so the largest wins; 0
    // is reached by all three, so the smallest does.
    for (const Case& c : cases) {
        VnWindowIcon icon;
        ASSERT_TRUE(vn_window_icon_pick(items.data(), items.size(), c.wanted, &icon)) << c.wanted;
        EXPECT_EQ(icon.width, c.side) << c.wanted;
        EXPECT_EQ(icon.height, c.side) << c.wanted;
        ASSERT_EQ(icon.argb.size(), static_cast<size_t>(c.side) * c.side);
        EXPECT_EQ(icon.argb.front(), c.colour);
        EXPECT_EQ(icon.argb.back(), c.colour);
    }
}

TEST(WindowIcon, MalformedValuesKeepOnlyTheWellFormedIconsBeforeThem) {
    std::vector<uint32_t> good;
    appendIcon(&good, 2, 3, 0xff112233);
    // The good icon takes 2 + 2 * 3 = 8 items, so the tail begins exactly where the pick looks for
    // the next header.
    auto with = [&](std::vector<uint32_t> tail) {
        std::vector<uint32_t> items = good;
        items.insert(items.end(), tail.begin(), tail.end());
        return items;
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> items;
        bool found;
    } cases[] = {
        {"empty", {}, false},
        {"header only", {4, 4}, false},
        {"one item", {4}, false},
        {"truncated pixels", {2, 2, 1, 2, 3}, false},
        {"zero width", {0, 5}, false},
        {"zero height", {5, 0}, false},
        {"side too large", {kVnWindowIconMaxSide + 1, 1, 7}, false},
        {"product overflows 32 bits", {0x10000, 0x10000, 1}, false},
        {"good then truncated", with({9, 9, 1}), true},
        {"good then zero side", with({0, 0}), true},
        {"good then a stray item", with({1}), true},
    };
    for (const Case& c : cases) {
        VnWindowIcon icon;
        // The 2 x 3 icon does not reach 24 but is still picked, as the largest well-formed one.
        // For 0x10000 x 0x10000 a 32-bit product would wrap to 0; the side limit ends the list
        // before any product is formed.
        EXPECT_EQ(vn_window_icon_pick(c.items.data(), c.items.size(), 24, &icon), c.found)
            << c.name;
        if (c.found) {
            EXPECT_EQ(icon.width, 2u) << c.name;
            EXPECT_EQ(icon.height, 3u) << c.name;
            EXPECT_EQ(icon.argb, std::vector<uint32_t>(6, 0xff112233)) << c.name;
        } else {
            EXPECT_TRUE(icon.argb.empty()) << c.name;
        }
    }
    // A null out is refused before the items are looked at.
    EXPECT_FALSE(vn_window_icon_pick(nullptr, 4, 24, nullptr));
}

// A window of the test's own on an X server of its own, with an icon set
// as a window manager would read it.
class WindowIconX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.start("320x240x24"));
        // Set before the connect below, which passes a null name and so takes the display from
        // DISPLAY.
        m_display = std::make_unique<TestSupport::ScopedEnv>("DISPLAY", m_xvfb.display().c_str());
        m_connection = vn_xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_connection));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 50, 50,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_flush(m_connection);
    }
    // Runs even when SetUp stopped at a failed assertion; m_connection may then still be null,
    // which vn_xcb_disconnect accepts.
    void TearDown() override { vn_xcb_disconnect(m_connection); }
    void setIcon(const std::vector<uint32_t>& items) {
        static const char kName[] = "_NET_WM_ICON";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof kName - 1, kName), nullptr);
        ASSERT_NE(atom, nullptr);
        xcb_void_cookie_t done = xcb_change_property_checked(
            m_connection, XCB_PROP_MODE_REPLACE, m_window, atom->atom, XCB_ATOM_CARDINAL, 32,
            static_cast<uint32_t>(items.size()), items.data());
        free(atom);
        // Waits until the server has handled the change, so a later read over another connection
        // finds the new value.
        ASSERT_EQ(xcb_request_check(m_connection, done), nullptr);
    }

    TestSupport::Xvfb m_xvfb;
    std::unique_ptr<TestSupport::ScopedEnv> m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

TEST_F(WindowIconX11, ReadsTheIconAnotherClientSetOnItsWindow) {
    VnWindowIcon icon;
    EXPECT_FALSE(vn_window_icon_read(m_window, 24, &icon)) << "no icon set yet";

    std::vector<uint32_t> items;
    appendIcon(&items, 16, 16, 0xff0000ff);
    appendIcon(&items, 32, 24, 0x80ff0000);
    // The first icon's 2 header items and 16 * 16 = 256 pixels, then the second's 2 header items,
    // give index 260. The odd colour there shows that the copy starts right after the header.
    items[2 + 256 + 2] = 0xff00ff00;  // the 32 x 24 icon's first pixel
    setIcon(items);
    // 32 x 24 reaches 24 exactly through its height, while 16 x 16 falls short.
    ASSERT_TRUE(vn_window_icon_read(m_window, 24, &icon));
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 24u);
    ASSERT_EQ(icon.argb.size(), 32u * 24u);
    EXPECT_EQ(icon.argb[0], 0xff00ff00u);
    EXPECT_EQ(icon.argb[1], 0x80ff0000u);
}

TEST_F(WindowIconX11, ReadsShareOneConnectionOnceOpenedAndOpenTheirOwnAfter) {
    std::vector<uint32_t> items;
    appendIcon(&items, 24, 24, 0xff123456);
    setIcon(items);
    ASSERT_TRUE(vn_window_icon_connect());
    VnWindowIcon icon;
    EXPECT_TRUE(vn_window_icon_read(m_window, 24, &icon));
    EXPECT_EQ(icon.argb.front(), 0xff123456u);
    {
        TestSupport::ScopedEnv elsewhere("DISPLAY", ":999");
        EXPECT_TRUE(vn_window_icon_read(m_window, 24, &icon)) << "the shared connection is used";
        vn_window_icon_disconnect();
        EXPECT_FALSE(vn_window_icon_read(m_window, 24, &icon)) << "its own, on no display";
        // A failed connect leaves the shared pointer null, so the last read below opens its own
        // connection, with DISPLAY naming the Xvfb again.
        EXPECT_FALSE(vn_window_icon_connect());
    }
    EXPECT_TRUE(vn_window_icon_read(m_window, 24, &icon));
}

TEST_F(WindowIconX11, AWindowThatIsGoneOrNoneHasNoIcon) {
    std::vector<uint32_t> items;
    appendIcon(&items, 16, 16, 0xff0000ff);
    setIcon(items);
    xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
    // The server handles one connection's requests in order, so the reply to this one means the
    // window is already destroyed when the read asks for it over another connection.
    xcb_get_input_focus_reply_t* sync =
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    free(sync);
    VnWindowIcon icon;
    EXPECT_FALSE(vn_window_icon_read(m_window, 24, &icon));
    EXPECT_FALSE(vn_window_icon_read(0, 24, &icon));
    // With no shared connection open, the read tries DISPLAY and ends at the failed connection,
    // before it asks about the window.
    TestSupport::ScopedEnv noDisplay("DISPLAY", ":999");
    EXPECT_FALSE(vn_window_icon_read(m_window, 24, &icon));
}

}  // namespace
