// The OCR helper on a picture drawn here the way the program's windows look:
// grey text on light grey, white text on blue, and text too faint to see.
#include "tools/test_support/screen_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/test_support/local_service.h"

namespace {

// The picture, drawn with ImageMagick into a folder of its own, which goes
// with it; path is empty when convert failed.
struct Picture {
    std::string folder;
    std::string path;
    ~Picture() {
        if (!folder.empty()) TestSupport::runCommand("rm -rf '" + folder + "'");
    }
};

void drawPicture(Picture* out) {
    out->folder = TestSupport::makeTempFolder("vn-screen-text-");
    if (out->folder.empty()) return;
    const std::string picture = out->folder + "/window.png";
    // A blue panel with white text beside a light grey one with grey text
    // and a text barely lighter than its white background.
    const std::string command =
        "convert -size 640x240 xc:'#eeeeee' -pointsize 14"
        " -fill '#1f6fb0' -draw 'rectangle 0,0 319,239' -fill white -annotate +60+120 'Sign in'"
        " -fill '#444444' -annotate +360+60 'Signed in alice@example.test'"
        " -fill white -draw 'rectangle 340,120 620,220' -fill '#f4f4f4' -annotate +360+170 'hidden'"
        " '" +
        picture + "' 2>&1";
    if (TestSupport::runCommand(command) == 0) out->path = picture;
}

TEST(ScreenText, ReadsDarkOnLightAndLightOnDarkButNotTooFaintText) {
    Picture picture;
    drawPicture(&picture);
    ASSERT_FALSE(picture.path.empty()) << "ImageMagick's convert is missing (tools/deps.sh)";
    TestSupport::ScreenText text;
    ASSERT_TRUE(text.read(picture.path)) << "tesseract is missing (tools/deps.sh)";
    EXPECT_TRUE(text.contains("signed  IN alice@example.test")) << text.text();
    EXPECT_TRUE(text.contains("Sign in")) << text.text();
    EXPECT_FALSE(text.contains("hidden")) << text.text();
}

TEST(ScreenText, FindsThePhraseWhereItIsDrawn) {
    Picture picture;
    drawPicture(&picture);
    ASSERT_FALSE(picture.path.empty());
    TestSupport::ScreenText text;
    ASSERT_TRUE(text.read(picture.path));
    // White on blue: found in the blue panel, in the picture's own pixels
    // (the text starts at x 60, its baseline is at y 120).
    const auto where = text.find("Sign in");
    ASSERT_TRUE(where.has_value()) << text.text();
    EXPECT_GT(where->x, 60);
    EXPECT_LT(where->x, 160);
    EXPECT_GT(where->y, 100);
    EXPECT_LT(where->y, 125);
    EXPECT_FALSE(text.find("Sign out").has_value());
}

// An area read alone: what lies outside it is not read, and the words found
// keep the whole picture's coordinates.
TEST(ScreenText, ReadsOnlyTheAreaInThePicturesCoordinates) {
    Picture picture;
    drawPicture(&picture);
    ASSERT_FALSE(picture.path.empty());
    TestSupport::ScreenText text;
    ASSERT_TRUE(text.read(picture.path, 330, 20, 300, 80));
    EXPECT_FALSE(text.contains("Sign in")) << text.text();
    const auto where = text.find("alice@example.test");
    ASSERT_TRUE(where.has_value()) << text.text();
    // The line starts at x 360, its baseline at y 60.
    EXPECT_GT(where->x, 400);
    EXPECT_LT(where->x, 620);
    EXPECT_GT(where->y, 40);
    EXPECT_LT(where->y, 65);
}

}  // namespace
