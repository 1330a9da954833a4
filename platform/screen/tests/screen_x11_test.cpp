// Screen copies and cursor images against an Xvfb of the test's own, with an
// X client here drawing a coded pattern into a window of its own.
#include "platform/screen/screen_x11.h"

// gtest before Xlib: Xlib's None and Bool macros would rename gtest's own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "platform/input/platform_input.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace {

// Ended with the process, after every test's screen has been closed.
TestSupport::Xvfb g_xvfb;

// Left differs from top and width from height, so a swap of the axes cannot pass unnoticed. The
// window ends at column 172 and row 240, well inside the 1920x1080 screen, so nothing of it is
// ever clipped.
constexpr int kLeft = 100, kTop = 200, kWidth = 72, kHeight = 40;

// The pattern's pixel at (x, y) of the window: every pixel differs from its
// neighbours in all three channels, so an offset by one shows.
uint32_t coded(int x, int y) {
    // Red, green and blue each wrap at 256. The pixel at (1, 0) is 0x030107, and the one at (0, 1)
    // is 0x01050b. At (71, 39) green is 195 + 71 = 266, which wraps to 0x0a.
    return (static_cast<uint32_t>((x * 3 + y) & 0xff) << 16) |
           (static_cast<uint32_t>((y * 5 + x) & 0xff) << 8) |
           static_cast<uint32_t>((x * 7 + y * 11) & 0xff);
}

class ScreenX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server is shared by the whole process, so it is started only while it has no display
        // name yet. An X server normally resets when its last client leaves, which can happen
        // between tests as TearDown closes both connections.
        if (g_xvfb.display().empty())
            g_xvfb.start("1920x1080x24",
                         {"-nolisten", "tcp", "-noreset"});  // no reset between tests
    }
    void SetUp() override {
        ASSERT_FALSE(g_xvfb.display().empty()) << "Xvfb did not start";
        // The drawing client has a connection apart from the screen's. The server keeps order
        // within one connection only, so the tests call XSync on the client before they expect the
        // screen to see what was drawn or moved.
        client = vn_x11_open_display(g_xvfb.display().c_str());
        ASSERT_NE(nullptr, client);
        ASSERT_EQ(0, screen_x11_open(g_xvfb.display().c_str(), &screen));
    }
    void TearDown() override {
        screen_x11_close(screen);
        // The window must go while the connection that made it is still open. Tests that never
        // draw leave it 0, and so does a SetUp that stopped early, after which gtest still runs
        // TearDown.
        if (window) XDestroyWindow(client, window);
        vn_x11_close_display(client);
    }

    // Maps an undecorated window at (kLeft, kTop) and draws the pattern.
    void drawPattern() {
        XSetWindowAttributes attributes{};
        // A window manager leaves such a window alone, so it stays at exactly the coordinates
        // asked for, without a frame. The mask passed to XCreateWindow names this one field, so
        // the others are not read.
        attributes.override_redirect = True;
        window = XCreateWindow(client, DefaultRootWindow(client), kLeft, kTop, kWidth, kHeight, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                               &attributes);
        // Mapping has to come before the drawing: a window that is not shown loses what is drawn
        // into it.
        XMapRaised(client, window);
        XSync(client, False);
        XImage* image = XCreateImage(client, DefaultVisual(client, DefaultScreen(client)), 24,
                                     ZPixmap, 0, nullptr, kWidth, kHeight, 32, 0);
        ASSERT_NE(nullptr, image);
        // The image was created with 0 bytes per line, which has Xlib work out the row length, so
        // the buffer can be sized only now. It must come from the malloc family, because
        // XDestroyImage releases it together with the image.
        image->data =
            static_cast<char*>(calloc(static_cast<size_t>(image->bytes_per_line) * kHeight, 1));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) XPutPixel(image, x, y, coded(x, y));
        XPutImage(client, window, DefaultGC(client, DefaultScreen(client)), image, 0, 0, 0, 0,
                  kWidth, kHeight);
        // Waits until the server has carried out the drawing, so a copy made over the screen's own
        // connection can find it.
        XSync(client, False);
        XDestroyImage(image);
    }

    // A failed copy and a wrong pixel both give false, so a caller can poll this until the pattern
    // is there. Rows are packed without padding: 72 * 4 = 288 bytes each.
    bool grabEqualsPattern() {
        std::vector<uint8_t> pixels(kWidth * kHeight * 4);
        const screen_x11_rect rect{kLeft, kTop, kWidth, kHeight};
        screen_x11_rect copied{};
        if (screen_x11_grab(screen, &rect, pixels.data(), kWidth * 4, &copied) != 0) return false;
        return equalsPattern(pixels.data(), kWidth * 4);
    }
    // The stride is separate from the window's width because rows of a shared copy may be longer
    // than the window's.
    static bool equalsPattern(const uint8_t* pixels, size_t stride) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = pixels + y * stride + static_cast<size_t>(x) * 4;
                // Pixels lie as blue, green, red and a fourth byte that is left out of the
                // comparison, since a 24-bit screen gives it no meaning. 0x030107 is thus stored
                // as 07 01 03.
                const uint32_t bgr = (static_cast<uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
                if (bgr != coded(x, y)) return false;
            }
        return true;
    }

    Display* client = nullptr;
    Window window = 0;
    screen_x11* screen = nullptr;
};

TEST_F(ScreenX11, FailureCodesLieInTheirRangeWithTexts) {
    // The list is kept by hand: a code that is not entered here is not checked for its range or
    // its text.
    const int codes[] = {SCREEN_X11_E_INVALID,   SCREEN_X11_E_DISPLAY, SCREEN_X11_E_FORMAT,
                         SCREEN_X11_E_SHM,       SCREEN_X11_E_GRAB,    SCREEN_X11_E_EMPTY,
                         SCREEN_X11_E_NO_CURSOR, SCREEN_X11_E_NO_WAIT, SCREEN_X11_E_FOCUS};
    EXPECT_EQ(0, vn_error_codes_check("screen platform", codes, sizeof codes / sizeof codes[0],
                                      screen_x11_error_text));
}

TEST_F(ScreenX11, ReportsTheScreenSize) {
    int width = 0, height = 0;
    ASSERT_EQ(0, screen_x11_size(screen, &width, &height));
    EXPECT_EQ(1920, width);
    EXPECT_EQ(1080, height);
    // Known the same way before and after the screen follows its events.
    for (bool following : {false, true}) {
        if (following) {
            ASSERT_TRUE(screen_x11_track_damage(screen));
            ASSERT_EQ(0, screen_x11_size(screen, &width, &height));
        }
        // Cleared so that the values expected below can only have been written by this call, not
        // left over from the one before.
        width = height = 0;
        ASSERT_EQ(0, screen_x11_known_size(screen, &width, &height)) << following;
        EXPECT_EQ(1920, width);
        EXPECT_EQ(1080, height);
    }
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_known_size(screen, nullptr, &height));
}

TEST_F(ScreenX11, GrabEqualsTheDrawing) {
    drawPattern();
    EXPECT_TRUE(TestSupport::waitFor([&] { return grabEqualsPattern(); }));
}

// The shared copy is read where the server wrote it; it takes only
// rectangles wholly on the screen.
TEST_F(ScreenX11, SharedGrabIsReadInPlaceAndStaysOnTheScreen) {
    drawPattern();
    ASSERT_TRUE(TestSupport::waitFor([&] { return grabEqualsPattern(); }));
    const screen_x11_rect rect{kLeft, kTop, kWidth, kHeight};
    uint8_t* pixels = nullptr;
    size_t stride = 0;
    ASSERT_EQ(0, screen_x11_grab_shared(screen, &rect, &pixels, &stride));
    ASSERT_NE(nullptr, pixels);
    EXPECT_GE(stride, static_cast<size_t>(kWidth) * 4);
    EXPECT_TRUE(equalsPattern(pixels, stride));
    // Unlike the copying grab, which clips, this one refuses a rectangle that is partly outside:
    // 1900 + 64 = 1964 is past column 1920. A width of 0 counts as a bad argument, not as an empty
    // area. The whole screen comes last because the check after the loop reads its pixels.
    struct Case {
        screen_x11_rect rect;
        int rc;
    };
    const Case cases[] = {
        {{1900, 1070, 64, 32}, SCREEN_X11_E_EMPTY},
        {{-1, 0, 16, 16}, SCREEN_X11_E_EMPTY},
        {{1920, 0, 16, 16}, SCREEN_X11_E_EMPTY},
        {{0, 0, 0, 16}, SCREEN_X11_E_INVALID},
        {{0, 0, 1920, 1080}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, screen_x11_grab_shared(screen, &c.rect, &pixels, &stride))
            << c.rect.left << "," << c.rect.top;
        // The pointer still holds the address from the successful copy above when the first case
        // runs, so a refusal has to set it to null, not just leave it alone.
        EXPECT_EQ(c.rc == 0, pixels != nullptr);
    }
    // Finds the window inside the full-screen copy. With rows of 1920 * 4 = 7680 bytes it starts
    // at 200 * 7680 + 100 * 4 = 1536400.
    EXPECT_TRUE(equalsPattern(pixels + kTop * stride + kLeft * 4, stride));
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_grab_shared(screen, &rect, nullptr, &stride));
}

TEST_F(ScreenX11, ClipsRectanglesToTheScreen) {
    struct Case {
        screen_x11_rect rect;
        int rc;
        screen_x11_rect copied;
    };
    // Clipping keeps the part on the screen: from (1900, 1070) that is 1920 - 1900 = 20 by 1080 -
    // 1070 = 10, and a left of -10 with a width of 30 ends at column 20. A rectangle that only
    // touches an edge, such as top -64 with height 64, is empty. In the last case left + width
    // exceeds the largest int, so the clipping must not rely on a plain int sum.
    const Case cases[] = {
        {{1900, 1070, 64, 32}, 0, {1900, 1070, 20, 10}},
        {{-10, -20, 30, 40}, 0, {0, 0, 20, 20}},
        {{1920, 0, 16, 16}, SCREEN_X11_E_EMPTY, {}},
        {{0, -64, 16, 64}, SCREEN_X11_E_EMPTY, {}},
        {{0, 0, 0, 16}, SCREEN_X11_E_INVALID, {}},
        {{2147483600, 0, 2000, 16}, SCREEN_X11_E_EMPTY, {}},
    };
    // Rows are 64 pixels apart, the widest request that is expected to succeed; the one 2000 wide
    // has to be refused before anything is written.
    std::vector<uint8_t> pixels(64 * 64 * 4);
    for (const Case& c : cases) {
        screen_x11_rect copied{};
        const int rc = screen_x11_grab(screen, &c.rect, pixels.data(), 64 * 4, &copied);
        EXPECT_EQ(c.rc, rc) << c.rect.left << "," << c.rect.top;
        if (rc == 0) {
            EXPECT_EQ(c.copied.left, copied.left);
            EXPECT_EQ(c.copied.top, copied.top);
            EXPECT_EQ(c.copied.width, copied.width);
            EXPECT_EQ(c.copied.height, copied.height);
        }
    }
}

TEST_F(ScreenX11, CursorImageFollowsThePointer) {
    // With no source window and the root as destination, the pointer moves to this absolute
    // position wherever it was.
    XWarpPointer(client, None, DefaultRootWindow(client), 0, 0, 0, 0, 321, 456);
    XSync(client, False);
    screen_x11_cursor cursor;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return screen_x11_cursor_image(screen, &cursor) == 0 && cursor.x == 321 && cursor.y == 456;
    }));
    EXPECT_GE(cursor.width, 1);
    EXPECT_LE(cursor.width, 256);
    EXPECT_EQ(static_cast<size_t>(cursor.width * cursor.height), cursor.argb.size());
    EXPECT_GE(cursor.xhot, 0);
    // The hot spot is an offset into the image, so it has to be smaller than the width.
    EXPECT_LT(cursor.xhot, cursor.width);
    int x = 0, y = 0;
    ASSERT_EQ(0, screen_x11_pointer(screen, &x, &y));
    EXPECT_EQ(321, x);
    EXPECT_EQ(456, y);
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_pointer(screen, nullptr, &y));
}

// Paced reads come a period apart, the first a period after the call, more
// than one batch of them; each has the position of its moment.
TEST_F(ScreenX11, PacedPointerReadsComeAPeriodApart) {
    using Clock = std::chrono::steady_clock;
    XWarpPointer(client, None, DefaultRootWindow(client), 0, 0, 0, 0, 700, 500);
    XSync(client, False);
    for (uint32_t period_us : {20000u, 45000u}) {
        // Each period gets a screen of its own. Reads already queued keep the period they were
        // asked with, so on a shared screen the first ones of the second round would still report
        // 20000.
        screen_x11* paced = nullptr;
        ASSERT_EQ(0, screen_x11_open(g_xvfb.display().c_str(), &paced));
        // Reads are queued up to eight at a time, so twelve go past the first batch and also cover
        // the refill.
        constexpr int kReads = 12;
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < kReads; ++i) {
            int x = 0, y = 0;
            uint32_t kept = 0;
            ASSERT_EQ(0, screen_x11_pointer_paced(paced, period_us, &x, &y, &kept)) << i;
            EXPECT_EQ(period_us, kept);
            EXPECT_EQ(700, x);
            EXPECT_EQ(500, y);
        }
        // However late this thread came for them, none came early.
        EXPECT_GE(Clock::now() - begin, kReads * std::chrono::microseconds(period_us));
        screen_x11_close(paced);
    }
    int x = 0, y = 0;
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_pointer_paced(screen, 20000, nullptr, &y, nullptr));
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_pointer_paced(screen, 0, &x, &y, nullptr));
}

// A warp shows in the reads made after it (at most the batch's next one,
// read before the warp, comes first).
TEST_F(ScreenX11, PacedPointerReadsFollowAWarp) {
    int x = 0, y = 0;
    // Leaves further reads waiting in the server, so the warp falls between reads that were asked
    // for before it. They must still show the new position, as the server looks at the pointer
    // when each wait ends. The period's output may be null.
    ASSERT_EQ(0, screen_x11_pointer_paced(screen, 10000, &x, &y, nullptr));
    XWarpPointer(client, None, DefaultRootWindow(client), 0, 0, 0, 0, 123, 45);
    XSync(client, False);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return screen_x11_pointer_paced(screen, 10000, &x, &y, nullptr) == 0 && x == 123 && y == 45;
    }));
}

// Another thread ends a paced read at once: a read of ten seconds fails
// instead of answering. Plain reads go on working.
TEST_F(ScreenX11, InterruptEndsAPacedReadAtOnce) {
    // Starts as a value that is neither success nor the expected code. The reader thread writes it
    // and this one reads it only after join(), so it needs no lock.
    int rc = 1;
    std::thread reader([&] {
        int x = 0, y = 0;
        rc = screen_x11_pointer_paced(screen, 10000000, &x, &y, nullptr);
    });
    // Nothing makes sure the reader is already waiting. The interrupt may arrive before its
    // connection exists, while it connects or during the wait, and the result has to be the same:
    // open() checks the flag after storing the socket for this reason.
    screen_x11_interrupt(screen);
    reader.join();
    EXPECT_EQ(SCREEN_X11_E_NO_WAIT, rc);
    int x = 0, y = 0;
    // The interruption is lasting, so a new paced read fails as well. The plain read after it
    // still answers, since only the socket of the event connection is shut down.
    EXPECT_EQ(SCREEN_X11_E_NO_WAIT, screen_x11_pointer_paced(screen, 20000, &x, &y, nullptr));
    EXPECT_EQ(0, screen_x11_pointer(screen, &x, &y));
    screen_x11_interrupt(nullptr);
}

// The image is fetched once, then only after the server announces a new
// cursor (here the root window's cursor changed by another client).
TEST_F(ScreenX11, CursorShapeIsFetchedAgainOnlyAfterAChange) {
    screen_x11_cursor cursor;
    bool fetched = false;
    ASSERT_EQ(0, screen_x11_cursor_shape(screen, &cursor, &fetched));
    EXPECT_TRUE(fetched);
    // A copy, because the later calls write into the same cursor.
    const std::vector<uint32_t> first = cursor.argb;
    ASSERT_EQ(0, screen_x11_cursor_shape(screen, &cursor, &fetched));
    EXPECT_FALSE(fetched);
    EXPECT_EQ(first, cursor.argb);
    Cursor cross = XCreateFontCursor(client, 34 /* XC_crosshair */);
    XDefineCursor(client, DefaultRootWindow(client), cross);
    XSync(client, False);
    // The announcement reaches the screen over another connection, so it may take a few tries.
    // Polling stops at the first call that fetched, which uses up the change; the call after it
    // must therefore find nothing new.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return screen_x11_cursor_shape(screen, &cursor, &fetched) == 0 && fetched; }));
    EXPECT_NE(first, cursor.argb);
    ASSERT_EQ(0, screen_x11_cursor_shape(screen, &cursor, &fetched));
    EXPECT_FALSE(fetched);
    // The server outlives this test, so the root window's cursor is put back for those that
    // follow.
    XUndefineCursor(client, DefaultRootWindow(client));
    XFreeCursor(client, cross);
    XSync(client, False);
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_cursor_shape(screen, nullptr, &fetched));
}

// Changed areas come once, where the screen changed; with nothing new the
// answer is known and empty.
TEST_F(ScreenX11, DamageIsReportedOnceWhereTheScreenChanged) {
    ASSERT_TRUE(screen_x11_track_damage(screen));
    std::vector<screen_x11_rect> rects;
    // Takes whatever is reported at the start until nothing is left, so that the rectangles seen
    // below come from this test's drawing.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return screen_x11_take_damage(screen, &rects) && rects.empty(); }));
    GC gc = DefaultGC(client, DefaultScreen(client));
    for (const screen_x11_rect& drawn :
         {screen_x11_rect{300, 400, 50, 20}, screen_x11_rect{1000, 16, 8, 700}}) {
        XSetForeground(client, gc, 0x123456u + static_cast<unsigned>(drawn.left));
        XFillRectangle(client, DefaultRootWindow(client), gc, drawn.left, drawn.top,
                       static_cast<unsigned>(drawn.width), static_cast<unsigned>(drawn.height));
        XSync(client, False);
        // Every pixel drawn lies in a reported rectangle; none lies far off.
        std::vector<uint8_t> covered(static_cast<size_t>(drawn.width) * drawn.height, 0);
        // Stays set once a rectangle lies wholly apart from the drawn one, in whichever poll it
        // came. One that only touches the edge is accepted: for a drawn left of 300, ending at 300
        // passes and ending at 299 does not.
        bool stray = false;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            if (!screen_x11_take_damage(screen, &rects)) return false;
            for (const screen_x11_rect& r : rects) {
                stray |= r.left + r.width < drawn.left || r.left > drawn.left + drawn.width ||
                         r.top + r.height < drawn.top || r.top > drawn.top + drawn.height;
                // Marks the overlap of the two rectangles, row by row from the drawn one's corner:
                // pixel (301, 402) of the first has index 2 * 50 + 1 = 101. Marks add up over the
                // polls, as the damage may arrive in several pieces.
                for (int y = std::max(r.top, drawn.top);
                     y < std::min(r.top + r.height, drawn.top + drawn.height); ++y)
                    for (int x = std::max(r.left, drawn.left);
                         x < std::min(r.left + r.width, drawn.left + drawn.width); ++x)
                        covered[static_cast<size_t>(y - drawn.top) * drawn.width + x - drawn.left] =
                            1;
            }
            return std::all_of(covered.begin(), covered.end(), [](uint8_t c) { return c == 1; });
        }));
        EXPECT_FALSE(stray);
        // The report above took the damage with it, so asking again has to succeed with an empty
        // list.
        ASSERT_TRUE(screen_x11_take_damage(screen, &rects));
        EXPECT_TRUE(rects.empty());
    }
    EXPECT_FALSE(screen_x11_take_damage(nullptr, &rects));
}

// Another window of the client's (a terminal, say) has the focus: the
// window is given it; a window inside it keeps it; a window that is not
// shown cannot have it and the focus stays where it was.
TEST_F(ScreenX11, FocusGoesToTheWindowUnlessItOrAWindowInsideItHasIt) {
    drawPattern();
    const Window terminal =
        XCreateSimpleWindow(client, DefaultRootWindow(client), 400, 0, 50, 50, 0, 0, 0);
    // A child of the pattern window, so it is destroyed along with it in TearDown; the two
    // top-level windows are destroyed here.
    const Window inside = XCreateSimpleWindow(client, window, 1, 1, 10, 10, 0, 0, 0);
    const Window hidden =
        XCreateSimpleWindow(client, DefaultRootWindow(client), 500, 0, 50, 50, 0, 0, 0);
    XMapWindow(client, terminal);
    XMapWindow(client, inside);
    XSync(client, False);
    // Asks the server each time, and the tests do not poll it: a focus change must have taken
    // effect by the time screen_x11_focus_window returns.
    auto focus = [&] {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(client, &w, &revert);
        return w;
    };
    XSetInputFocus(client, terminal, RevertToParent, CurrentTime);
    XSync(client, False);
    EXPECT_EQ(0, screen_x11_focus_window(screen, static_cast<screen_x11_window>(window)));
    EXPECT_EQ(window, focus());
    XSetInputFocus(client, inside, RevertToParent, CurrentTime);
    XSync(client, False);
    EXPECT_EQ(0, screen_x11_focus_window(screen, static_cast<screen_x11_window>(window)));
    EXPECT_EQ(inside, focus());
    XSetInputFocus(client, terminal, RevertToParent, CurrentTime);
    XSync(client, False);
    EXPECT_EQ(SCREEN_X11_E_EMPTY,
              screen_x11_focus_window(screen, static_cast<screen_x11_window>(hidden)));
    // Once destroyed, the id names no window at all, and the answer has to be the same as for one
    // that is not shown. Id 0 below is a bad argument instead.
    XDestroyWindow(client, hidden);
    XSync(client, False);
    EXPECT_EQ(SCREEN_X11_E_EMPTY,
              screen_x11_focus_window(screen, static_cast<screen_x11_window>(hidden)));
    EXPECT_EQ(terminal, focus());
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_focus_window(screen, 0));
    XDestroyWindow(client, terminal);
    XSync(client, False);
}

// Modifier keys pressed through XTest (as remote control presses them) are
// seen held by their symbols, and no longer once released.
TEST_F(ScreenX11, HeldModifiersAreTheKeysDownByTheirSymbols) {
    std::unique_ptr<InputInjector> injector = openInputInjector(g_xvfb.display().c_str());
    ASSERT_NE(nullptr, injector);
    auto press = [&](uint16_t scanCode, bool extended, bool down) {
        PlatformInput key{};
        key.kind = PLATFORM_INPUT_KEYBOARD;
        key.keyFlags = PLATFORM_KEY_SCANCODE | (extended ? PLATFORM_KEY_EXTENDEDKEY : 0u) |
                       (down ? 0u : PLATFORM_KEY_KEYUP);
        key.scanCode = scanCode;
        // Inside a lambda a failed ASSERT leaves only the lambda: the test is marked as failed but
        // goes on.
        ASSERT_TRUE(injector->inject(key));
    };
    auto heldIs = [&](uint32_t expected) {
        return TestSupport::waitFor([&] {
            // Starts with bits set so that a call which writes nothing cannot pass for "no
            // modifier held".
            uint32_t held = 0xFF;
            return screen_x11_held_modifiers(screen, &held) == 0 && held == expected;
        });
    };
    EXPECT_TRUE(heldIs(0));
    // Keys are pressed one after another and stay down, so the expected mask grows. The second
    // Control key adds no new bit, and the last key is no modifier and must leave the mask as it
    // is.
    struct Case {
        uint16_t scanCode;
        bool extended;
        uint32_t held;
    } cases[] = {
        {0x1D, false, SCREEN_X11_HELD_CONTROL}, {0x1D, true, SCREEN_X11_HELD_CONTROL},
        {0x38, false, SCREEN_X11_HELD_ALT},     {0x2A, false, SCREEN_X11_HELD_SHIFT},
        {0x5B, true, SCREEN_X11_HELD_SUPER},    {0x1E, false, 0},
    };
    uint32_t all = 0;
    for (const Case& c : cases) {
        press(c.scanCode, c.extended, true);
        all |= c.held;
        EXPECT_TRUE(heldIs(all)) << std::hex << c.scanCode;
    }
    // Every key is let go again, also because the server and its keyboard state are shared with
    // the other tests.
    for (const Case& c : cases) press(c.scanCode, c.extended, false);
    EXPECT_TRUE(heldIs(0));
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_held_modifiers(screen, nullptr));
}

// Uses no fixture, since it needs no running server. A failed open must leave the caller's pointer
// null.
TEST(ScreenX11Open, RefusesADisplayThatIsNotThere) {
    screen_x11* screen = nullptr;
    EXPECT_EQ(SCREEN_X11_E_DISPLAY, screen_x11_open(":4093", &screen));
    EXPECT_EQ(nullptr, screen);
    EXPECT_EQ(SCREEN_X11_E_INVALID, screen_x11_open(nullptr, nullptr));
}

}  // namespace
