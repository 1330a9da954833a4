// Window icons from the desktop: a window of the test's own on an X server
// of its own carries an icon, as a window manager would read it, and the
// share menu's source for that window gets it through the icon loader.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <memory>
#include <vector>

#include "clients/pc/models/local_video_source.h"
#include "clients/pc/models/tests/gui_app_support.h"
#include "clients/pc/models/window_icon.h"
#include "platform/window_icon/window_icon.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/xvfb.h"

namespace Desko {
namespace Models {
namespace {

// Checks icon fetching against a private X display with two parties on it: m_connection creates
// windows and writes their icons, while the window_icon platform module is given the same display
// by name and reads them back. The first test calls the fetch functions directly and checks size
// and colour. The second installs fetchWindowIcon as the fetcher and waits for a LocalVideoSource
// to announce a change. Sources made on the way collect in m_made, which TearDown ends before
// either connection is closed.
class WindowIconTest : public UserModelsTest {
protected:
    void SetUp() override {
        UserModelsTest::SetUp();
        // The display is named, not set in the environment, which the
        // models' desktop threads read meanwhile.
        ASSERT_TRUE(m_xvfb.start("320x240x24"));
        ASSERT_TRUE(vn_window_icon_connect(m_xvfb.display().c_str()));
        m_connection = vn_xcb_connect(m_xvfb.display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_connection));
    }
    void TearDown() override {
        // The fetcher outlives a single test, so it is reset here; the first test never sets one,
        // and for it this changes nothing.
        setWindowIconFetcher(nullptr);
        {
            ClientCore::Models::TreeLock tree(*user);
            // Has to come before the base TearDown, since the lock needs the user tree.
            for (LocalVideoSource* source : m_made) source->signalDestroy();
        }
        vn_xcb_disconnect(m_connection);
        vn_window_icon_disconnect();
        UserModelsTest::TearDown();
    }
    // A window with one icon of side w x h in colour (0xAARRGGBB).
    xcb_window_t windowWithIcon(uint32_t w, uint32_t h, uint32_t colour) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 40, 40, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Layout of _NET_WM_ICON: width, height, then the pixels row by row, one 32-bit item each.
        // A 48 x 48 icon makes 2 + 2304 = 2306 items.
        std::vector<uint32_t> items{w, h};
        items.insert(items.end(), static_cast<size_t>(w) * h, colour);
        static const char kName[] = "_NET_WM_ICON";
        // The 0 is only_if_exists: a fresh server may not know the name yet, so it is created.
        // sizeof counts the closing NUL, hence the - 1.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof kName - 1, kName), nullptr);
        if (!atom) return 0;
        // The checked form lets xcb_request_check wait for the server's verdict, so the property
        // is in place before another connection reads it. A failed window creation shows here too,
        // as an error for an unknown window, and gives 0.
        xcb_void_cookie_t done = xcb_change_property_checked(
            m_connection, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32,
            static_cast<uint32_t>(items.size()), items.data());
        free(atom);
        xcb_generic_error_t* error = xcb_request_check(m_connection, done);
        const bool set = error == nullptr;
        free(error);
        return set ? window : 0;
    }
    LocalVideoSource* makeWindowSource(uint32_t window) {
        ClientCore::Models::LocalVideoSourceCreation creation;
        creation.kind = 0;
        creation.name = "Editor";
        ClientCore::Models::TreeLock tree(*user);
        auto* source = new LocalVideoSource(user, creation, window);
        m_made.push_back(source);
        return source;
    }

    TestSupport::Xvfb m_xvfb;
    xcb_connection_t* m_connection = nullptr;
    std::vector<LocalVideoSource*> m_made;
};

TEST_F(WindowIconTest, AWindowsIconIsScaledToFitTheMenuKeepingItsShape) {
    // The longer side becomes 24: 64 x 32 is scaled by 24/64 = 0.375 to 24 x 12. Smaller icons are
    // enlarged, 16 x 16 by 1.5.
    struct Case {
        uint32_t width, height;
        int scaledWidth, scaledHeight;
    } cases[] = {{48, 48, 24, 24}, {24, 24, 24, 24}, {64, 32, 24, 12}, {16, 16, 24, 24}};
    for (const Case& c : cases) {
        const xcb_window_t window = windowWithIcon(c.width, c.height, 0xff20c040);
        ASSERT_NE(window, 0u);
        const QImage image = fetchWindowIconImage(window);
        ASSERT_FALSE(image.isNull()) << c.width << "x" << c.height;
        EXPECT_EQ(image.width(), c.scaledWidth) << c.width << "x" << c.height;
        EXPECT_EQ(image.height(), c.scaledHeight) << c.width << "x" << c.height;
        // The icon is one opaque colour, so scaling must leave the middle pixel exactly as
        // written.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2),
                  QColor(0x20, 0xc0, 0x40));
        EXPECT_FALSE(fetchWindowIcon(window).isNull());
    }
    EXPECT_TRUE(fetchWindowIcon(0x7ffffff).isNull()) << "no such window";
}

TEST_F(WindowIconTest, AWindowSourceShowsTheDesktopsIconOnceTheLoaderHasIt) {
    // Fetcher and icon are both in place before the source is made, so the source can't ask too
    // early.
    setWindowIconFetcher(&fetchWindowIcon);
    const xcb_window_t window = windowWithIcon(32, 32, 0xffd02010);
    ASSERT_NE(window, 0u);
    xcb_flush(m_connection);
    LocalVideoSource* source = makeWindowSource(window);
    int redraws = 0;
    QObject::connect(source, &LocalVideoSource::signalTitleChanged, [&] { ++redraws; });
    ASSERT_TRUE(runUntil([&] { return redraws > 0; }));
    const QImage shown = source->icon().pixmap(kWindowIconSide).toImage();
    ASSERT_FALSE(shown.isNull());
    // The middle of the 24 x 24 picture that the 32 x 32 icon is scaled to.
    EXPECT_EQ(shown.pixelColor(12, 12), QColor(0xd0, 0x20, 0x10));
}

}  // namespace
}  // namespace Models
}  // namespace Desko
