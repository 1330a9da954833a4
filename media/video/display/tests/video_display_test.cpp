/*
 * Checks where a display places a picture and what it draws, both in a real Qt window on a virtual
 * X server and on headless displays. The window tests share one server and one application object,
 * set up once for the suite. They send a synthetic picture through video_display_show and then
 * look at the grabbed pixels or at the window itself. The headless tests call show() directly with
 * hand-made frames to cover the placement arithmetic and the refusals.
 */
#include "media/video/display/video_display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/snr/snr.h"
#include "tools/test_support/xvfb.h"

extern "C" {
#include <libswscale/swscale.h>
}

// The session-bus library keeps a block past exit whose children the GL
// driver made. The application object is never destroyed, so the driver
// stays loaded and those children count as reached from the suppressed block.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its unmangled name, hence the C linkage.
    return "leak:libdbus-1.so\n";
}

namespace {

// A smooth moving picture whose frame number is coded in its phase.
videosurface* codedPicture(int w, int h, int frame) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    // Luma stays within 36 to 216, so the cast to a byte can't wrap. Each frame number shifts the
    // wave by 3 columns; frame 7 is shifted by 21.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>(
                126 + 90 * std::sin((c + 3 * frame) / 23.0) * std::cos(r / 17.0));
    // Chroma is a ramp from 64 to 191, U across and V down, so swapped or flipped planes would
    // show up in the comparison.
    for (int r = 0; r < h / 2; ++r) {
        for (int c = 0; c < w / 2; ++c) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(64 + (c * 128) / (w / 2));
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(64 + (r * 128) / (h / 2));
        }
    }
    return s;
}

// The picture scaled by libswscale (bilinear) to out_w x out_h RGB32.
std::vector<uint32_t> swscaleReference(const videosurface* s, int out_w, int out_h) {
    std::vector<uint32_t> rgb(size_t(out_w) * size_t(out_h));
    // AV_PIX_FMT_BGRA is the byte order of a 0xAARRGGBB word on a little-endian machine, the
    // layout of QImage::Format_RGB32. If no context can be made, the result is empty, which the
    // caller has to check.
    SwsContext* sws =
        sws_getContext(s->width, s->height, AV_PIX_FMT_YUV420P, out_w, out_h, AV_PIX_FMT_BGRA,
                       SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws) return {};
    const uint8_t* src[3] = {s->y, s->u, s->v};
    const int srcStride[3] = {s->stride_y, s->stride_uv, s->stride_uv};
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(rgb.data())};
    const int dstStride[1] = {out_w * 4};
    sws_scale(sws, src, srcStride, 0, s->height, dst, dstStride);
    sws_freeContext(sws);
    return rgb;
}

class VideoDisplayWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_xvfb = new TestSupport::Xvfb;
        ASSERT_TRUE(s_xvfb->start("1920x1080x24"));
        // The environment must be complete before QApplication is constructed, because the
        // platform plugin and the display are chosen there. The server has to be running first to
        // supply its display name.
        setenv("DISPLAY", s_xvfb->display().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "video_display_tests";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    static TestSupport::Xvfb* s_xvfb;
    static QApplication* s_app;
};

TestSupport::Xvfb* VideoDisplayWindow::s_xvfb = nullptr;
QApplication* VideoDisplayWindow::s_app = nullptr;

TEST_F(VideoDisplayWindow, FourThreePictureIsPillarboxedAndMatchesSwscale) {
    std::unique_ptr<DisplayInterface> display = createWidgetDisplay("display test", 1280, 720);
    ASSERT_NE(display->widget(), nullptr);
    display->widget()->show();
    videosurface* picture = codedPicture(640, 480, 7);
    ASSERT_TRUE(video_display_show(*display, picture));
    const QImage grabbed =
        display->widget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(grabbed.width(), 1280);
    ASSERT_EQ(grabbed.height(), 720);

    // 75 % wide, centred: columns 160..1119 hold the picture, the bars are black.
    const display_rect r = display->placement();
    // Height limits the scale: 720 / 480 = 1.5 gives 960 columns, and the remaining 320 split into
    // two bars of 160.
    EXPECT_EQ(r.x, 160);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 960);
    EXPECT_EQ(r.height, 720);
    // Columns 159 and 1120 must be black while 160 and 1119 must not, so a placement wrong by one
    // column fails. The mask drops the unused top byte of the pixel.
    for (int row : {0, 360, 719}) {
        for (int col : {0, 80, 159, 1120, 1200, 1279})
            EXPECT_EQ(grabbed.pixel(col, row) & 0xFFFFFFu, 0u) << col << "," << row;
        EXPECT_NE(grabbed.pixel(160, row) & 0xFFFFFFu, 0u);
        EXPECT_NE(grabbed.pixel(1119, row) & 0xFFFFFFu, 0u);
    }

    // The bars are cut off first; being equally black in both pictures, they would only raise the
    // PSNR.
    const QImage shown = grabbed.copy(160, 0, 960, 720);
    std::vector<uint32_t> reference = swscaleReference(picture, 960, 720);
    ASSERT_FALSE(reference.empty());
    // The row step is given in pixels, so QImage's byte count is divided by 4.
    videosurface* a = videosurface_create_rgb32_from_data(
        960, 720, reinterpret_cast<const uint32_t*>(shown.constBits()), shown.bytesPerLine() / 4,
        false, nullptr, nullptr);
    videosurface* b = videosurface_create_rgb32_from_data(960, 720, reference.data(), 960, false,
                                                          nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    float y = 0, u = 0, v = 0;
    videosurface_psnr(a, b, &y, &u, &v, 0);
    // For 8-bit samples 35 dB is a mean squared error of about 20.6, or roughly 4.5 levels. That
    // leaves room for rounding differences between the two scalers.
    EXPECT_GE(y, 35.0f);
    EXPECT_GE(u, 35.0f);
    EXPECT_GE(v, 35.0f);
    std::printf("display vs libswscale PSNR: Y %.2f U %.2f V %.2f dB\n", y, u, v);
    videosurface_destroy(a);
    videosurface_destroy(b);
    videosurface_destroy(picture);
}

TEST_F(VideoDisplayWindow, GuiThreadDisplayIsMadeAndFedFromAWorkerThread) {
    videosurface* picture = codedPicture(640, 480, 3);
    std::unique_ptr<DisplayInterface> display;
    bool shown = false;
    // Set last by the worker, it ends the event loop below. The plain variables display and shown
    // are read here only after join().
    std::atomic<bool> done{false};
    std::thread worker([&] {
        display = createGuiThreadDisplay("worker display", 320, 240);
        shown = display && video_display_show(*display, picture) &&
                video_display_show(*display, picture);
        done = true;
    });
    // The worker waits for the GUI thread to make the widget.
    while (!done) QApplication::processEvents();
    // Joining before the event loop had run would deadlock, as the worker would be waiting for
    // this thread.
    worker.join();
    EXPECT_TRUE(shown);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->widget(), nullptr);
    EXPECT_EQ(display->framesShown(), 2);
    const display_rect r = display->placement();
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    // This kind of display returns no widget, so its window is looked up by title among the
    // visible top-level ones.
    auto shownWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == "worker display" && w->isVisible()) return w;
        return static_cast<QWidget*>(nullptr);
    };
    QApplication::processEvents();  // the widget is made and fed on this thread
    QWidget* window = shownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(320, 240));
    // The window goes away on this thread, so events are processed once more before the check.
    display.reset();
    QApplication::processEvents();  // the widget's end
    EXPECT_EQ(shownWindow(), nullptr);
    videosurface_destroy(picture);
}

TEST(HeadlessDisplay, PlacesPicturesByTheirDisplayProportions) {
    struct Case {
        int width, height;
        unsigned par_num, par_den;
        int client_width, client_height;
        display_rect expected;
    };
    // In the third case zero pixel ratio and zero client size act as 1:1 and 1280x720. With 4:3
    // pixels, 640x480 becomes 2560:1440, which is 16:9 and fills the client. The last case scales
    // 642 by 1.5 to 963, and the odd remainder of 317 puts x at 158, rounded down.
    const Case cases[] = {
        {1280, 720, 1, 1, 1280, 720, {0, 0, 1280, 720}},
        {640, 480, 1, 1, 1280, 720, {160, 0, 960, 720}},
        {640, 480, 0, 0, 0, 0, {160, 0, 960, 720}},
        {1280, 720, 1, 1, 640, 480, {0, 60, 640, 360}},
        {640, 480, 4, 3, 1280, 720, {0, 0, 1280, 720}},
        {642, 480, 1, 1, 1280, 720, {158, 0, 963, 720}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DisplayInterface> d =
            createHeadlessDisplay(c.client_width, c.client_height);
        // One buffer of full luma size stands for all three planes, since the chroma planes need
        // fewer rows.
        std::vector<uint8_t> plane(size_t(c.width) * size_t(c.height), 128);
        const display_frame f{plane.data(), plane.data(), plane.data(), c.width,  c.width,
                              c.width,      c.height,     c.par_num,    c.par_den};
        ASSERT_TRUE(d->show(f));
        const display_rect r = d->placement();
        EXPECT_EQ(r.x, c.expected.x) << c.width << "x" << c.height;
        EXPECT_EQ(r.y, c.expected.y) << c.width << "x" << c.height;
        EXPECT_EQ(r.width, c.expected.width) << c.width << "x" << c.height;
        EXPECT_EQ(r.height, c.expected.height) << c.width << "x" << c.height;
        EXPECT_EQ(d->widget(), nullptr);
    }
}

TEST(HeadlessDisplay, RefusesPicturesWithoutPlanesOrOutOfRange) {
    std::unique_ptr<DisplayInterface> d = createHeadlessDisplay(0, 0);
    std::vector<uint8_t> plane(64 * 64, 0);
    // In order: no luma plane, zero width, a luma stride below the width, a chroma stride below
    // half the width, and a width of 8192. The last would run far past the 4096-byte buffer, so it
    // has to be refused before any pixel is read.
    const display_frame bad[] = {
        {nullptr, plane.data(), plane.data(), 64, 32, 64, 64, 1, 1},
        {plane.data(), plane.data(), plane.data(), 64, 32, 0, 64, 1, 1},
        {plane.data(), plane.data(), plane.data(), 32, 32, 64, 64, 1, 1},
        {plane.data(), plane.data(), plane.data(), 64, 16, 64, 64, 1, 1},
        {plane.data(), plane.data(), plane.data(), 8192, 4096, 8192, 64, 1, 1},
    };
    for (const display_frame& f : bad) EXPECT_FALSE(d->show(f)) << f.width << "x" << f.height;
    EXPECT_EQ(d->framesShown(), 0);
    EXPECT_FALSE(video_display_show(*d, nullptr));
}

}  // namespace
