// The video_canvas object through control messages, its pictures seen by a
// recording sink: sizes, bitmaps (checked against their data), clipping,
// windows and JPEG images made by ffmpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/video_misc/tests/mf_video_misc_test_support.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

using MiscTest::SinkFrame;

// Lays the bytes out lowest first, so 0xFF808080 becomes 80 80 80 FF. Rows follow each other
// without padding: 10 x 2 gives 80 bytes, which is what a bitmap message with stride 0 or no
// stride needs.
std::vector<uint8_t> pixels(int width, int height, uint32_t argb) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width * height; ++i) {
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(argb >> (8 * b)));
    }
    return bytes;
}

// Joins a canvas to a recording sink for each test. Control messages are only queued by send(), so
// a test learns their effect through newErrors() or picture(), which both wait for the canvas
// first.
class VideoCanvas : public ::testing::Test {
protected:
    // Fresh handles keep tests apart, because the sink's pictures are stored by handle and outlive
    // the sink. A failed step here keeps the test body from running.
    void SetUp() override {
        canvas = MfTestClient::newHandle();
        sink = MfTestClient::newHandle();
        ASSERT_EQ(MfTestClient::create(canvas, "video_canvas"), 0);
        ASSERT_EQ(MfTestClient::create(sink, "video_test_sink"), 0);
        ASSERT_EQ(MfTestClient::connect(canvas, sink), 0);
    }
    // The connection is undone while both ends still exist. EXPECT rather than ASSERT lets the
    // remaining steps run when one fails.
    void TearDown() override {
        EXPECT_EQ(MfTestClient::disconnect(canvas, sink), 0);
        EXPECT_EQ(MfTestClient::destroy(canvas), 0);
        EXPECT_EQ(MfTestClient::destroy(sink), 0);
    }
    // An empty vector goes out as a null pointer with size 0, which is how the tests send a
    // message without data. The result only tells that the message was taken; complaints about its
    // content arrive later as error texts.
    int send(const std::string& text, const std::vector<uint8_t>& data = {}) {
        return MfTestClient::send(canvas, text, data.empty() ? nullptr : data.data(),
                                  static_cast<uint32_t>(data.size()));
    }
    // The error texts since the last call, once the canvas has carried out
    // every message sent so far.
    std::vector<std::string> newErrors() {
        EXPECT_TRUE(MfTestClient::flush(canvas, "video_canvas"));
        std::vector<std::string> all = MfTestClient::textStrings(canvas, MF_STATUS_ERROR);
        // The framework returns all error texts of this canvas, so those handed out before are
        // skipped by count. With one new error on the first call, `all` holds three texts, `seen`
        // becomes 3 and one text is returned.
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        fresh.resize(fresh.size() - 2);  // the flush's own two texts
        return fresh;
    }
    // Asks for an output now and answers the picture the sink got last.
    SinkFrame picture() {
        // The request goes in before the flush inside newErrors(), so the picture has been sent by
        // the time the sink's list is read. The errors found there are dropped, so a test that
        // checks errors must call newErrors() before picture().
        EXPECT_EQ(send("output"), 0);
        newErrors();
        std::vector<SinkFrame> frames = MiscTest::sinkFrames(sink);
        EXPECT_FALSE(frames.empty());
        // The periodic run may add pictures of its own, so only the last one counts, not how many
        // there are. Without a picture, a default frame lets the test go on to report its failure.
        return frames.empty() ? SinkFrame{} : frames.back();
    }
    // describe() stores the rows without padding, so the width serves as the stride. at() throws
    // when the frame has no luma, as with the default frame from picture().
    static int luma(const SinkFrame& f, int x, int y) {
        return f.luma.at(static_cast<size_t>(y) * f.width + x);
    }

    mf_object_handle_t canvas = 0;
    mf_object_handle_t sink = 0;
    // How many of the canvas's error texts newErrors() has gone through, the flush texts included.
    size_t seen = 0;
};

// Each refused message must give exactly one error and leave the surface as it was. The format may
// be left out, and a missing height counts as 0, hence "32 x 0".
TEST_F(VideoCanvas, ConfigureRefusesOtherFormatsAndSizes) {
    ASSERT_EQ(send("configure yuv420\nwidth 16\nheight 8\n"), 0);
    EXPECT_EQ(newErrors(), std::vector<std::string>{});
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"configure rgb32\nwidth 32\nheight 32\n",
         "Bad surface format 2 in configure message to video canvas."},
        {"configure nv12\nwidth 32\nheight 32\n",
         "Bad surface format 3 in configure message to video canvas."},
        {"configure\nwidth 0\nheight 32\n",
         "Bad surface dimensions 0 x 32 in configure message to video canvas."},
        {"configure\nwidth 32\n",
         "Bad surface dimensions 32 x 0 in configure message to video canvas."},
        {"configure\nwidth 5000\nheight 32\n",
         "Bad surface dimensions 5000 x 32 in configure message to video canvas."},
        {"configure\nwidth 31\nheight 32\n",
         "Bad surface dimensions 31 x 32 in configure message to video canvas."},
        {"configure\nwidth 32\nheight 32\ndepth 8\n",
         "Unrecognised parameter depth in configure to video_canvas."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(send(c.text), 0);
        EXPECT_EQ(newErrors(), std::vector<std::string>{c.error});
    }
    // The last case's parameters were fine apart from the unknown one.
    EXPECT_EQ(picture().width, 32);
    // A refused configure must not touch the surface, so the picture keeps the width 32 from the
    // last case in the table. The error of this message is dropped inside picture().
    ASSERT_EQ(send("configure rgb32\nwidth 64\nheight 64\n"), 0);
    EXPECT_EQ(picture().width, 32);
}

TEST_F(VideoCanvas, BitmapDataMustMatchItsSize) {
    // This has to come before any configure, since only a canvas without a surface gives this
    // error. The data itself has the right size.
    ASSERT_EQ(send("bitmap rgb32\nwidth 10\nheight 2\n", pixels(10, 2, 0xFFFFFFFF)), 0);
    EXPECT_EQ(newErrors(),
              std::vector<std::string>{"Bitmap message to video canvas with no surface."});
    ASSERT_EQ(send("configure\nwidth 16\nheight 8\n"), 0);
    // The stride counts pixels, and 0 stands for the width. At four bytes a pixel, 10 x 2 needs
    // exactly 80 bytes and stride 12 needs 12 * 4 * 2 = 96. Stride 5 is refused although its 40
    // bytes match 5 * 4 * 2, because it is less than the width. The 5000 x 1 bitmap also has
    // matching data, so its size alone is the reason.
    struct Case {
        const char* text;
        size_t bytes;
        const char* error;  // "" for none; the data pointer is left out
    } cases[] = {
        {"bitmap rgb32\nwidth 10\nheight 2\nstride 0\n", 79,
         " for 10(10) x 2 bitmap in bitmap message to video canvas."},
        {"bitmap rgb32\nwidth 10\nheight 2\nstride 0\n", 81,
         " for 10(10) x 2 bitmap in bitmap message to video canvas."},
        {"bitmap rgb32\nwidth 10\nheight 2\nstride 0\n", 80, ""},
        {"bitmap rgb32\nwidth 10\nheight 2\nstride 12\n", 96, ""},
        {"bitmap yuv420\nwidth 10\nheight 2\nstride 12\n", 80,
         " for 12(10) x 2 bitmap in bitmap message to video canvas."},
        {"bitmap rgb32\nwidth 10\nheight 2\nstride 5\n", 40,
         " for 5(10) x 2 bitmap in bitmap message to video canvas."},
        {"bitmap rgb32\nwidth 10\nheight 0\n", 80,
         "Bitmap 10 x 0 in bitmap message to video canvas."},
        {"bitmap rgb32\nwidth 5000\nheight 1\n", 20000,
         "Bitmap 5000 x 1 in bitmap message to video canvas."},
        {"bitmap rgb32\nwidth 10\nheight 2\n", 0, "Bitmap message to video canvas with no data."},
        {"bitmap rgb32\nwidth 2\nheight 2\nalpha 1\n", 16,
         "Unrecognised parameter alpha in bitmap to video_canvas."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.bytes));
        ASSERT_EQ(send(c.text, std::vector<uint8_t>(c.bytes, 0x7F)), 0);
        const std::vector<std::string> errors = newErrors();
        // The first character of the expected text picks the check: empty means no error, a space
        // means the tail of a message that contains a pointer, and anything else is the whole
        // message.
        if (c.error[0] == '\0') {
            EXPECT_TRUE(errors.empty());
        } else if (c.error[0] == ' ') {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("Bad bitmap data ", 0), 0u) << errors[0];
            // Builds for instance "/79 for 10(10) x 2 bitmap in bitmap message to video canvas.",
            // the part after the pointer, which differs from run to run.
            const std::string size = "/" + std::to_string(c.bytes) + c.error;
            EXPECT_NE(errors[0].find(size), std::string::npos) << errors[0];
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        }
    }
}

TEST_F(VideoCanvas, BitmapLeftOfTheCanvasIsClipped) {
    ASSERT_EQ(send("configure\nwidth 16\nheight 8\n"), 0);
    // Columns 0..4 white, 5..9 grey: at x = -5 only the grey half lands.
    std::vector<uint8_t> bitmap;
    // Each row is five white pixels followed by five grey ones, so the two halves stand side by
    // side in both rows.
    for (int r = 0; r < 2; ++r) {
        std::vector<uint8_t> white = pixels(5, 1, 0xFFFFFFFF), grey = pixels(5, 1, 0xFF808080);
        bitmap.insert(bitmap.end(), white.begin(), white.end());
        bitmap.insert(bitmap.end(), grey.begin(), grey.end());
    }
    ASSERT_EQ(send("bitmap rgb32\nwidth 10\nheight 2\nx -5\ny 3\n", bitmap), 0);
    const SinkFrame f = picture();
    ASSERT_EQ(f.width, 16);
    ASSERT_EQ(f.height, 8);
    // The reference values come from the picture itself, which avoids fixed numbers for the colour
    // conversion: the top right corner is untouched background, and (0, 3) is the first pixel
    // drawn.
    const int black = luma(f, 15, 0);
    const int grey = luma(f, 0, 3);
    // Without this gap the loop below would also pass on a picture where nothing was drawn.
    EXPECT_GT(grey, black + 60);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Bitmap columns 5 to 9 land at x = 0 to 4, and its two rows at y = 3 and 4. The other
            // pixels must still be background.
            const bool drawn = (y == 3 || y == 4) && x < 5;
            EXPECT_NEAR(luma(f, x, y), drawn ? grey : black, 3) << x << "," << y;
        }
    }
}

TEST_F(VideoCanvas, BitmapFarOutsideDrawsNothing) {
    ASSERT_EQ(send("configure\nwidth 16\nheight 8\n"), 0);
    const SinkFrame before = picture();
    // The first two positions are the ends of the int range, where x + width could overflow. The
    // others just miss the canvas: y 8 is the first row below it, and at (-10, -2) the 10 x 2
    // bitmap ends right before pixel (0, 0).
    for (const char* where :
         {"x 2147483647\ny 0\n", "x -2147483648\ny 0\n", "x 0\ny 8\n", "x -10\ny -2\n"}) {
        ASSERT_EQ(send(std::string("bitmap rgb32\nwidth 10\nheight 2\n") + where,
                       pixels(10, 2, 0xFFFFFFFF)),
                  0);
    }
    // Drawing outside the canvas is not an error. This check stands before picture(), which would
    // swallow the texts.
    EXPECT_TRUE(newErrors().empty());
    EXPECT_EQ(picture().luma, before.luma);
}

TEST_F(VideoCanvas, WindowPicksARectangleAndWidthZeroSwitchesItOff) {
    ASSERT_EQ(send("configure\nwidth 16\nheight 8\n"), 0);
    // The bitmap covers x 6 to 9 and y 2 to 3, exactly the window chosen next, so each pixel of
    // that window's picture must be white.
    ASSERT_EQ(send("bitmap rgb32\nwidth 4\nheight 2\nx 6\ny 2\n", pixels(4, 2, 0xFFFFFFFF)), 0);
    ASSERT_EQ(send("window\nx 6\ny 2\nwidth 4\nheight 2\n"), 0);
    SinkFrame f = picture();
    ASSERT_EQ(f.width, 4);
    ASSERT_EQ(f.height, 2);
    for (uint8_t y : f.luma) EXPECT_GT(y, 200);

    // A window partly outside the canvas: the outside stays black.
    ASSERT_EQ(send("window\nx -2\ny 0\nwidth 4\nheight 2\n"), 0);
    f = picture();
    ASSERT_EQ(f.width, 4);

    // Width 0 drops the window even though x, y and height are given, and the picture returns to
    // the full canvas size.
    ASSERT_EQ(send("window\nx 6\ny 2\nwidth 0\nheight 2\n"), 0);
    f = picture();
    EXPECT_EQ(f.width, 16);
    EXPECT_EQ(f.height, 8);

    // An odd, a negative and a too large width. Each is refused with an error of its own, in
    // sending order, and the canvas stays without a window, as the last check shows.
    for (const char* bad : {"window\nwidth 5\nheight 2\n", "window\nwidth -4\nheight 2\n",
                            "window\nwidth 8192\nheight 2\n"}) {
        ASSERT_EQ(send(bad), 0);
    }
    EXPECT_EQ(newErrors(), (std::vector<std::string>{
                               "Bad window 5 x 2 in window message to video canvas.",
                               "Bad window -4 x 2 in window message to video canvas.",
                               "Bad window 8192 x 2 in window message to video canvas.",
                           }));
    EXPECT_EQ(picture().width, 16);
}

// A JPEG of ffmpeg's test pattern.
std::vector<uint8_t> jpeg(int width, int height) {
    // A missing ffmpeg is a test failure, not a skip. Callers must check for the empty result
    // before they use the bytes.
    if (!TestSupport::haveProgram("ffmpeg")) {
        ADD_FAILURE() << "ffmpeg is not installed";
        return {};
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string path = TestSupport::makeTempFolder("canvas") + "/pattern.jpg";
    // Asks for one full-range 4:2:0 picture. A failed run is already reported inside ffmpeg(), so
    // nothing more is added here.
    if (MiscTest::ffmpeg("-f lavfi -i testsrc2=size=" + size +
                         " -frames:v 1 -pix_fmt yuvj420p -f image2 " + path) != 0) {
        return {};
    }
    return TestSupport::readFile(path);
}

// Starts without a configure on purpose, as the canvas must have no surface for the first half.
TEST_F(VideoCanvas, ImageReplaceSizesABareCanvas) {
    const std::vector<uint8_t> picture_bytes = jpeg(64, 48);
    ASSERT_FALSE(picture_bytes.empty());
    // Without replace, a bare canvas drops the picture: nothing to send.
    ASSERT_EQ(send("image jpeg\nx 0\ny 0\n", picture_bytes), 0);
    // picture() can't be used here, since it reports a failure when the sink has no picture.
    // newErrors() does the waiting, so the empty list below is not just a matter of looking too
    // early.
    ASSERT_EQ(send("output"), 0);
    EXPECT_TRUE(newErrors().empty());
    EXPECT_TRUE(MiscTest::sinkFrames(sink).empty());

    ASSERT_EQ(send("image jpeg\nreplace\n", picture_bytes), 0);
    const SinkFrame f = picture();
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 48);
}

TEST_F(VideoCanvas, ImageDrawsIntoTheCanvasAtAnyPosition) {
    const std::vector<uint8_t> picture_bytes = jpeg(16, 16);
    ASSERT_FALSE(picture_bytes.empty());
    ASSERT_EQ(send("configure\nwidth 64\nheight 32\n"), 0);
    const SinkFrame black = picture();
    // The 16 x 16 picture covers x 8 to 23 and y 4 to 19, so the pixel (40, 24) must keep its
    // background value while the luma as a whole changes.
    ASSERT_EQ(send("image jpeg\nx 8\ny 4\n", picture_bytes), 0);
    const SinkFrame even = picture();
    EXPECT_EQ(even.width, 64);
    EXPECT_NE(even.luma, black.luma);
    EXPECT_EQ(luma(even, 40, 24), luma(black, 40, 24));  // outside the picture

    // Odd positions that also need clipping: the first picture sticks out on the left and at the
    // bottom, the second has only its first pixel on the canvas, in the corner (63, 31). Neither
    // reaches (40, 24).
    ASSERT_EQ(send("image jpeg\nx -3\ny 21\n", picture_bytes), 0);
    ASSERT_EQ(send("image jpeg\nx 63\ny 31\n", picture_bytes), 0);
    const SinkFrame odd = picture();
    EXPECT_EQ(luma(odd, 40, 24), luma(black, 40, 24));

    // Bytes that are no JPEG change nothing; no data is refused.
    ASSERT_EQ(send("image jpeg\nreplace\n", std::vector<uint8_t>(100, 0x42)), 0);
    ASSERT_EQ(send("image jpeg\nreplace\n"), 0);
    // Two messages but one error: data that can't be decoded is passed over in silence, and only
    // the message without data is refused.
    EXPECT_EQ(newErrors(), std::vector<std::string>{"Image message to video canvas with no data."});
    EXPECT_EQ(picture().luma, odd.luma);
}

TEST_F(VideoCanvas, CutOrOddJpegsAreSafe) {
    const std::vector<uint8_t> odd = jpeg(63, 47);
    ASSERT_FALSE(odd.empty());
    ASSERT_EQ(send("configure\nwidth 64\nheight 32\n"), 0);
    const SinkFrame before = picture();
    // Cut short anywhere: at most a picture, never a crash.
    for (size_t length : {size_t{2}, size_t{20}, odd.size() / 2, odd.size() - 2}) {
        ASSERT_EQ(send("image jpeg\nx 1\ny 1\n",
                       std::vector<uint8_t>(odd.begin(), odd.begin() + static_cast<long>(length))),
                  0);
    }
    EXPECT_TRUE(newErrors().empty());
    EXPECT_EQ(picture().width, before.width);
    // An odd-sized picture replaces the canvas at a size the chroma grid allows.
    ASSERT_EQ(send("image jpeg\nreplace\n", odd), 0);
    const SinkFrame replaced = picture();
    // 63 may be rounded to 62 or 64; the test accepts both as long as width and height come out
    // even.
    EXPECT_GE(replaced.width, 62);
    EXPECT_LE(replaced.width, 64);
    EXPECT_EQ(replaced.width % 2, 0);
    EXPECT_EQ(replaced.height % 2, 0);
}

// An unknown message gives two texts, while an unknown parameter gives one and names itself and
// its message. The known parameter `enabled` brings no error.
TEST_F(VideoCanvas, AnswersUnknownMessagesAndTrace) {
    ASSERT_EQ(send("paint\nx 1\n"), 0);
    ASSERT_EQ(send("trace\nenabled yes\nverbose 1\n"), 0);
    ASSERT_EQ(send("output\nnow 1\n"), 0);
    EXPECT_EQ(newErrors(), (std::vector<std::string>{
                               "Unrecognised message paint to video_canvas.",
                               "Unrecognised video canvas message.",
                               "Unrecognised parameter verbose in trace to video_canvas.",
                               "Unrecognised parameter now in output to video_canvas.",
                           }));
}

// Doesn't use the fixture, whose SetUp connects the sink at once; here the canvas must first run
// without a consumer.
TEST(VideoCanvasObject, SendsNothingWithoutConsumer) {
    const mf_object_handle_t canvas = MfTestClient::newHandle();
    const mf_object_handle_t sink = MfTestClient::newHandle();
    ASSERT_EQ(MfTestClient::create(canvas, "video_canvas"), 0);
    ASSERT_EQ(MfTestClient::create(sink, "video_test_sink"), 0);
    ASSERT_EQ(MfTestClient::send(canvas, "configure\nwidth 16\nheight 8\n"), 0);
    ASSERT_EQ(MfTestClient::send(canvas, "output"), 0);
    // The flush makes sure the output request has been carried out before the sink is found empty.
    ASSERT_TRUE(MfTestClient::flush(canvas, "video_canvas"));
    EXPECT_TRUE(MiscTest::sinkFrames(sink).empty());
    // Connected, the periodic run sends the picture by itself.
    ASSERT_EQ(MfTestClient::connect(canvas, sink), 0);
    // No further output message is sent, so two pictures can only come from the canvas's own
    // periodic run.
    EXPECT_TRUE(MiscTest::waitSinkFrames(sink, 2));
    ASSERT_EQ(MfTestClient::disconnect(canvas, sink), 0);
    ASSERT_EQ(MfTestClient::destroy(canvas), 0);
    ASSERT_EQ(MfTestClient::destroy(sink), 0);
}

}  // namespace
