/*
 * Feeds single lines of a window tree listing to parseTreeLine and compares the parsed window with
 * a table. Headings and empty lines must be turned down, and their output is not looked at.
 */
#include <gtest/gtest.h>

#include "tools/test_support/desktop.h"

namespace {

struct TreeLine {
    const char* line;
    bool window;
    unsigned long id;
    const char* name;
    int x, y, width, height;
};

// Lines as xwininfo -root -tree prints them under icewm.
TEST(DesktopTree, WindowLinesGiveIdNameSizeAndAbsolutePosition) {
    // In the first row the title holds quotes and parentheses of its own, so the first closing
    // quote does not end it. Its position is the last pair, +5+24, not the +0+0 beside the size;
    // +-1 reads as -1.
    const TreeLine lines[] = {
        {R"x(           0x200030 "a "quoted" (title)": ("foo" "Xmessage")  70x68+0+0  +5+24)x",
         true, 0x200030, R"x(a "quoted" (title))x", 5, 24, 70, 68},
        {R"x(              0x400108 (has no name): ()  78x25+0+0  +239+455)x", true, 0x400108, "",
         239, 455, 78, 25},
        {R"x(     0x400008 "IceTopWin": ()  1x1+-1+-1  +-1+-1)x", true, 0x400008, "IceTopWin", -1,
         -1, 1, 1},
        {R"x(  Root window id: 0x50d (the root window) (has no name))x", false, 0, "", 0, 0, 0, 0},
        {R"x(     9 children:)x", false, 0, "", 0, 0, 0, 0},
        {"", false, 0, "", 0, 0, 0, 0},
    };
    for (const TreeLine& c : lines) {
        SCOPED_TRACE(c.line);
        TestSupport::DesktopWindow window;
        ASSERT_EQ(TestSupport::parseTreeLine(c.line, &window), c.window);
        if (!c.window) continue;
        EXPECT_EQ(window.id, c.id);
        EXPECT_EQ(window.name, c.name);
        EXPECT_EQ(window.x, c.x);
        EXPECT_EQ(window.y, c.y);
        EXPECT_EQ(window.width, c.width);
        EXPECT_EQ(window.height, c.height);
    }
}

}  // namespace
