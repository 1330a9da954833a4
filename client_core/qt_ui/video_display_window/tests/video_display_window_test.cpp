/*
 * Checks the video window through what it shows to the outside: the chosen display type, flags,
 * log lines, upload counts and pixels of the grabbed back buffer. Tests that set manualTicks drive
 * it in two steps, where tickForTest draws and queues a present, and processEvents then delivers
 * that present along with any recreation asked for. The display type is chosen while the window is
 * constructed, so configuration and faults meant to steer that choice are set first. The padding,
 * packing, self view fit and pane shading tests call plain functions and need no window or
 * display.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "client_core/qt_ui/video_display_window/src/video_display_renderer.h"
#include "client_core/qt_ui/video_display_window/src/video_display_upload.h"
#include "client_core/qt_ui/video_display_window/tests/video_display_test_support.h"
#include "media/media_common/media_config.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "platform/display/gl_scene.h"
#include "tools/test_support/wait_for.h"

namespace {

using ClientCore::QtUi::VideoDisplayWindow;
using VdTest::TestWindow;

class VideoDisplayWindowTest : public VdTest::DisplayFixture {};

// Used as Faults::editCaps. Without r8 the planar technique is ruled out, so the choice moves on
// to stretchrect.
void noR8(GlDisplay::Caps* caps, void*) {
    caps->r8 = false;
}
// With packed422 gone as well, the YUV technique is out too, and a failing stretchrect leads
// straight to RGB.
void noR8NoPacked(GlDisplay::Caps* caps, void*) {
    caps->r8 = false;
    caps->packed422 = false;
}

// With no displaytype configured the window goes down the list planar, stretchrect, YUV, RGB,
// fallback and takes the first that works. A configured type is tried alone: if it fails, the
// window is useless instead of moving on to the next.
TEST_F(VideoDisplayWindowTest, ChoosesTheFirstTechniqueTheDriverAndDisplayTypeAllow) {
    struct Case {
        const char* displaytype;  // null: not configured
        void (*editCaps)(GlDisplay::Caps*, void*);
        bool failStretch, failYuv, failRgb, failShaders;
        int expected;
    };
    // Whether the driver offers packed 4:2:2 depends on the machine, so the two expectations that
    // hang on it are worked out from the real capabilities and not fixed in the table.
    const bool packed = realCaps().packed422;
    const int yuvOrRgb =
        packed ? VideoDisplayWindow::DISPLAY_TYPE_YUV : VideoDisplayWindow::DISPLAY_TYPE_RGB;
    // In the fifth case r8 is missing and the probes of stretchrect, YUV and RGB fail, which
    // leaves the fallback. In the sixth r8 is present but no shader can be made, and the result is
    // the fallback again, so that technique must work without shaders.
    const Case cases[] = {
        {nullptr, nullptr, false, false, false, false, VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV},
        {nullptr, noR8, false, false, false, false, VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT},
        {nullptr, noR8, true, false, false, false, yuvOrRgb},
        {nullptr, noR8NoPacked, true, false, false, false, VideoDisplayWindow::DISPLAY_TYPE_RGB},
        {nullptr, noR8, true, true, true, false,
         VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK},
        {nullptr, nullptr, false, false, false, true,
         VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK},
        {"planar", nullptr, false, false, false, false,
         VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV},
        {"stretchrect", nullptr, false, false, false, false,
         VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT},
        {"yuv", nullptr, false, false, false, false,
         packed ? VideoDisplayWindow::DISPLAY_TYPE_YUV : VideoDisplayWindow::DISPLAY_TYPE_USELESS},
        {"rgb", nullptr, false, false, false, false, VideoDisplayWindow::DISPLAY_TYPE_RGB},
        {"rgb", noR8, true, false, true, false, VideoDisplayWindow::DISPLAY_TYPE_USELESS},
        {"fallback", nullptr, false, false, false, false,
         VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK},
        {"none", nullptr, false, false, false, false, VideoDisplayWindow::DISPLAY_TYPE_USELESS},
    };
    for (const Case& c : cases) {
        writeConfig(c.displaytype ? std::string("displaytype = ") + c.displaytype + "\n" : "");
        // The environment points at this one object for the whole test, so faults of the previous
        // case would carry over without the reset. They are set before the window is made because
        // its constructor already probes the techniques.
        faults = GlDisplay::Faults{};
        faults.editCaps = c.editCaps;
        faults.probeFail[GlDisplay::TECHNIQUE_STRETCHRECT] = c.failStretch;
        faults.probeFail[GlDisplay::TECHNIQUE_YUV] = c.failYuv;
        faults.probeFail[GlDisplay::TECHNIQUE_RGB] = c.failRgb;
        faults.shadersFail = c.failShaders;
        TestWindow w;
        const std::string label = std::string(c.displaytype ? c.displaytype : "-") + " case " +
                                  std::to_string(&c - cases);
        EXPECT_EQ(w.displayType(), c.expected) << label;
        EXPECT_EQ(w.displayTypeConfigured(), c.displaytype != nullptr) << label;
        const bool useless = c.expected == VideoDisplayWindow::DISPLAY_TYPE_USELESS;
        // The flag has to agree with the type in both directions: set when no technique was found,
        // and clear for every usable one, the fallback included.
        EXPECT_EQ((w.takeFlags() & VideoDisplayWindow::FLAG_NO_DISPLAY_TYPE) != 0, useless)
            << label;
        EXPECT_NE(w.diagnosticText().find(useless ? "(useless)" : "qual=med"), std::string::npos)
            << label << ": " << w.diagnosticText();
    }
}

// A recognised csc setting overrides the constructor's argument, and an unknown word such as maybe
// leaves the argument in force. Recording has the last word: csc = on together with recording =
// true still gives false.
TEST_F(VideoDisplayWindowTest, CompositorSwitchFollowsCscAndRecording) {
    struct Case {
        bool constructor;
        const char* config;
        bool expected;
    };
    const Case cases[] = {
        {true, "", true},
        {false, "", false},
        {false, "csc = on\n", true},
        {true, "csc = off\n", false},
        {true, "csc = maybe\n", true},
        {false, "csc = on\nrecording = true\n", false},
        {true, "recording = yes\n", false},
        {true, "recording = no\n", true},
    };
    for (const Case& c : cases) {
        writeConfig(c.config);
        TestWindow w(c.constructor);
        EXPECT_EQ(w.cscEnabled(), c.expected) << c.constructor << " " << c.config;
    }
}

TEST_F(VideoDisplayWindowTest, WithoutGlTheWindowIsUselessAndShowsItsBackground) {
    faults.noContext = true;
    TestWindow w;
    EXPECT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_USELESS);
    EXPECT_NE(w.takeFlags() & VideoDisplayWindow::FLAG_CONTEXT_FAILED, 0u);
    w.resize(200, 100);
    w.show();
    // QWidget::grab paints the widget itself, so this sees the background the window draws without
    // GL. The back buffer is a separate matter and has nothing to give here.
    const QImage shown = w.grab().toImage();
    ASSERT_FALSE(shown.isNull());
    // QImage::pixel returns alpha in the top byte, while kBackground holds only the three colour
    // bytes, so alpha is masked off before comparing.
    EXPECT_EQ(shown.pixel(100, 50) & 0xFFFFFFu, VdTest::kBackground);
    EXPECT_TRUE(w.grabBackBuffer().isNull());
}

// A device that cannot be made leaves the window useless with its flag; the
// renders that follow ask for it again until it can be made.
TEST_F(VideoDisplayWindowTest, DeviceFaultsLeaveTheWindowUselessUntilItCanBeMadeAgain) {
    environment.manualTicks = true;
    // Each case names its fault by a pointer to member, so the loop can set and clear exactly one
    // switch while the others stay at their defaults.
    const struct {
        bool GlDisplay::Faults::*fault;
        uint32_t flag;
        const char* line;
    } cases[] = {
        {&GlDisplay::Faults::noContext, VideoDisplayWindow::FLAG_CONTEXT_FAILED,
         "DDirect3DCreate9 failed\n"},
        {&GlDisplay::Faults::capsFail, VideoDisplayWindow::FLAG_CAPS_FAILED,
         "D3D GetDeviceCaps failed error=1\n"},
        {&GlDisplay::Faults::framebufferFail, VideoDisplayWindow::FLAG_DEVICE_FAILED,
         "D3D CreateDevice failed flags=44 error=1\n"},
    };
    for (const auto& c : cases) {
        faults = GlDisplay::Faults{};
        faults.*c.fault = true;
        clearLines();
        TestWindow w;
        EXPECT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_USELESS) << c.line;
        EXPECT_NE(w.takeFlags() & c.flag, 0u) << c.line;
        // The lines were cleared just before the window was made, so one match means the
        // constructor tried once and did not repeat the failing step.
        EXPECT_EQ(countLines(c.line), 1) << c.line;
        EXPECT_NE(w.diagnosticText().find("(useless)"), std::string::npos) << c.line;
        w.resize(320, 240);
        w.show();
        w.setRunning(true);
        // The fault is still in place for this tick, so the attempt to make the device again fails
        // and the window must stay useless.
        w.tickForTest();
        QApplication::processEvents();
        EXPECT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_USELESS) << c.line;
        faults.*c.fault = false;
        w.tickForTest();  // queues the recreation
        // The recreation runs from the event loop and not inside the tick, so the type can only
        // change once events have been processed.
        QApplication::processEvents();
        EXPECT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV) << c.line;
        w.setRunning(false);
    }
}

TEST_F(VideoDisplayWindowTest, BackBufferGrowsIn128StepsAndLogsEachResize) {
    TestWindow w;
    w.resize(300, 200);
    w.show();
    // Each side is rounded up by itself: 300 needs three steps of 128 and gives 384, 200 needs two
    // and gives 256.
    EXPECT_EQ(w.backBufferSize(), QSize(384, 256));
    clearLines();
    w.resize(380, 250);  // 80 pixels more, same step: nothing is remade
    EXPECT_EQ(w.backBufferSize(), QSize(384, 256));
    EXPECT_EQ(countLines("display 'test': backbuffer resize"), 0);
    // 390 passes 384, so the width moves to the next step, 512, while a height of 250 still fits
    // in 256. One side crossing its step is enough to remake the buffer, and it must be logged
    // once.
    w.resize(390, 250);
    EXPECT_EQ(w.backBufferSize(), QSize(512, 256));
    EXPECT_EQ(countLines("display 'test': backbuffer resize 384x256->512x256\n"), 1);
}

TEST_F(VideoDisplayWindowTest, RenderingIsThinnedByTheRate) {
    environment.manualTicks = true;
    // The table sits on both sides of each threshold. Below 25 every fourth tick renders, so 8
    // ticks give 2; from 25 to 49 every second one does, giving 4; from 50 up none is left out.
    const struct {
        int rate;
        int renders;  // of 8 ticks
    } cases[] = {{24, 2}, {25, 4}, {49, 4}, {50, 8}, {100, 8}};
    for (const auto& c : cases) {
        rate = c.rate;
        TestWindow w;
        w.resize(320, 240);
        w.show();
        w.setRunning(true);
        // The present caused by showing the window must be out of the way before counting, or it
        // would make the first tick skip its draw.
        QApplication::processEvents();  // the first present at the shown size
        const int before = w.surfaceCalls.load();
        for (int i = 0; i < 8; ++i) {
            w.tickForTest();
            // Delivered after each tick, because a present still queued would suppress the next
            // draw as well and the count would no longer show the effect of the rate alone.
            QApplication::processEvents();  // the present
        }
        EXPECT_EQ(w.surfaceCalls.load() - before, c.renders) << "rate " << c.rate;
        w.setRunning(false);
    }
}

TEST_F(VideoDisplayWindowTest, AQueuedPresentSkipsTheNextDraw) {
    environment.manualTicks = true;
    TestWindow w;
    // Settling leaves no present outstanding, so the first tick below is sure to draw. No surface
    // is set, yet surfaceCalls still counts the renders, because the window asks for a surface and
    // gets null.
    VdTest::startShown(w, 320, 240, 0);
    const int before = w.surfaceCalls.load();
    w.tickForTest();
    EXPECT_EQ(w.presentsQueued(), 1);
    // Two further ticks while the present waits: neither may ask for a surface or queue a second
    // present, so both counters stay at 1 until the event loop runs.
    w.tickForTest();
    w.tickForTest();
    EXPECT_EQ(w.surfaceCalls.load() - before, 1);
    EXPECT_EQ(w.presentsQueued(), 1);
    QApplication::processEvents();
    EXPECT_EQ(w.presentsQueued(), 0);
    w.tickForTest();
    EXPECT_EQ(w.surfaceCalls.load() - before, 2);
    w.setRunning(false);
}

TEST_F(VideoDisplayWindowTest, UselessIsReportedOnceAfter3000msAndWithdrawnOnRecovery) {
    environment.manualTicks = true;
    writeConfig("displaytype = none\n");
    TestWindow w;
    ASSERT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_USELESS);
    w.setRunning(true);
    // The first tick, at 1000, starts the period. At 4000 exactly 3000 ms have passed, which is
    // not enough; at 4001 it is 3001 and the report is due.
    for (uint64_t t : {1000u, 2500u, 4000u}) {
        clock = t;
        w.tickForTest();
        QApplication::processEvents();
    }
    EXPECT_TRUE(w.uselessReports.empty()) << "3000 ms are not yet more than 3000 ms";
    // The ticks at 5000 and 9000 find the window still useless but must stay silent, so the list
    // ends with a single true.
    for (uint64_t t : {4001u, 5000u, 9000u}) {
        clock = t;
        w.tickForTest();
        QApplication::processEvents();
    }
    ASSERT_EQ(w.uselessReports, std::vector<bool>{true});
    writeConfig("displaytype = planar\n");
    // Making the objects again reads the configuration anew, which is how the window recovers
    // here. The withdrawal is not sent at this point but by the next tick, once its events are
    // processed.
    w.createObjects(false);
    ASSERT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV);
    w.tickForTest();
    QApplication::processEvents();
    EXPECT_EQ(w.uselessReports, (std::vector<bool>{true, false}));
    w.setRunning(false);
}

TEST_F(VideoDisplayWindowTest, LostContextChoosesAgainFromPlanar) {
    environment.manualTicks = true;
    TestWindow w;
    w.resize(320, 240);
    w.show();
    ASSERT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV);
    w.setRunning(true);
    // The fault is raised after the window has a working type, so the loss is met in use and not
    // during construction.
    faults.lostContext = true;
    w.tickForTest();
    QApplication::processEvents();  // the present finds the context lost
    EXPECT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_USELESS);
    w.tickForTest();  // asks for the recreation, which fails while the context stays lost
    QApplication::processEvents();
    EXPECT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_USELESS);
    faults.lostContext = false;
    // Clears the lines of the first choice and of the failed attempt, so the count below covers
    // only the recreation that succeeds.
    clearLines();
    w.tickForTest();
    QApplication::processEvents();
    EXPECT_EQ(w.displayType(), VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV);
    // The log line proves that the choice started again from the top of the list and did not
    // simply restore the type held before the loss.
    EXPECT_EQ(countLines("Display trying planar YUV\n"), 1);
    w.setRunning(false);
}

// Runs on the real timer, since manualTicks is left unset. Each round starts twice and stops
// twice, with a render in progress for much of the time, so a stop that waited for a lock the tick
// needs would hang here.
TEST_F(VideoDisplayWindowTest, StartingTwiceMakesOneTimerAndStoppingNeverWaitsForever) {
    TestWindow w;
    w.resize(320, 240);
    w.show();
    w.surfaceDelayMs = 5;  // ticks hold the display lock for a while
    for (int round = 0; round < 10; ++round) {
        w.setRunning(true);
        w.setRunning(true);
        const int before = w.surfaceCalls.load();
        // Bounds only a failing wait: under ThreadSanitizer on a loaded
        // machine a render took seconds.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] {
                // Events have to be processed inside the wait, because a present left in the queue
                // stops the following ticks from drawing and the count would never reach two more.
                QApplication::processEvents();
                return w.surfaceCalls.load() >= before + 2;
            },
            std::chrono::seconds(120)));
        w.setQuality(round % 3);  // takes the display lock while a tick may wait for it
        w.setRunning(false);
        w.setRunning(false);
    }
    // Ten rounds leave 20 such lines, two a round, although each round calls setRunning four
    // times. The repeated start and the repeated stop therefore add none.
    EXPECT_EQ(countLines("d3d display 'test'/"), 20);
}

// A YUV420 picture of one colour, its identity stamp given.
videosurface* flatPicture(int w, int h, uint64_t id, uint8_t y = 120) {
    // The caller owns the result and destroys it. Rows are filled one by one because a stride may
    // be larger than the width, and w and h should be even, as the chroma planes take half of
    // each.
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    for (int r = 0; r < h; ++r) std::memset(s->y + r * s->stride_y, y, size_t(w));
    for (int r = 0; r < h / 2; ++r) {
        std::memset(s->u + r * s->stride_uv, 110, size_t(w / 2));
        std::memset(s->v + r * s->stride_uv, 150, size_t(w / 2));
    }
    // The window tells surfaces apart by this stamp: a new picture under an old id would not be
    // uploaded. Tests recognise the picture on screen by its luma, since with this chroma 200
    // gives a green above 150 and 60 one below it.
    s->origin_time = id;
    return s;
}

TEST_F(VideoDisplayWindowTest, EachSurfaceIsUploadedOnceAndPaddedToMultiplesOf16) {
    environment.manualTicks = true;
    TestWindow w(false);
    // The self view is hidden because a picture of its own would be counted by uploads too.
    VdTest::startShown(w, 640, 480, VdTest::SHOW_VIDEO | VdTest::HIDE_SELF_VIEW);
    videosurface* first = flatPicture(642, 482, 7);
    w.setSurface(first);
    const int before = w.uploads();
    for (int i = 0; i < 5; ++i) {
        w.tickForTest();
        QApplication::processEvents();
    }
    EXPECT_EQ(w.uploads() - before, 1) << "the same surface id is uploaded once";
    // 642 rounds up to 656 = 41 * 16 and 482 to 496 = 31 * 16. The chroma plane is halved first,
    // to 321 x 241, and then rounded to 336 x 256, so it is not simply half of the padded luma.
    EXPECT_EQ(w.lastUploadSize(0), QSize(656, 496));
    EXPECT_EQ(w.lastUploadSize(1), QSize(336, 256));
    // Same size but a new id, so exactly one more upload is due, and the brighter luma shows that
    // the new content reached the screen.
    videosurface* second = flatPicture(642, 482, 8, 200);
    w.setSurface(second);
    w.tickForTest();
    QApplication::processEvents();
    EXPECT_EQ(w.uploads() - before, 2);
    const QImage shown = w.grabBackBuffer();
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(qGreen(shown.pixel(320, 240)), 150) << "the new picture is drawn";
    videosurface_destroy(first);
    videosurface_destroy(second);
}

// The padding of a 642 x 482 picture's planes (656 x 496 luma, 336 x 256
// chroma): received video repeats its last column and row, the self view
// fills with dark grey (51) in Y and neutral (127) in U and V.
TEST(VideoDisplayUpload, PlanesArePaddedTo16ByRepeatingTheEdgeOrByTheFill) {
    const struct {
        int w, h;
        bool constant;
        uint8_t fill;
    } cases[] = {
        {642, 482, false, 51}, {642, 482, true, 51}, {321, 241, false, 127}, {321, 241, true, 127}};
    for (const auto& c : cases) {
        // The stride is 5 bytes more than the width, so code that took one for the other would
        // read shifted rows and fail.
        const int stride = c.w + 5, tw = ClientCore::QtUi::roundUp16(c.w),
                  th = ClientCore::QtUi::roundUp16(c.h);
        std::vector<uint8_t> plane(size_t(stride) * size_t(c.h));
        // The value moves by 7 per column and 13 per row, so neighbouring pixels differ and an
        // edge taken one column or row off is noticed.
        auto at = [&](int x, int y) { return uint8_t((x * 7 + y * 13) & 0xFF); };
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) plane[size_t(y * stride + x)] = at(x, y);
        std::vector<uint8_t> out;
        ClientCore::QtUi::padPlane(plane.data(), stride, c.w, c.h, tw, th, c.constant, c.fill,
                                   &out);
        const std::string label =
            std::to_string(c.w) + "x" + std::to_string(c.h) + (c.constant ? " fill" : " repeat");
        ASSERT_EQ(out.size(), size_t(tw) * size_t(th)) << label;
        // Mismatches are added up and checked once, since a check per pixel could print up to 656
        // * 496 messages for a single mistake.
        int wrong = 0;
        for (int y = 0; y < th; ++y) {
            for (int x = 0; x < tw; ++x) {
                const bool inside = x < c.w && y < c.h;
                // In repeat mode the coordinates are clamped to the picture: at width 642, column
                // 650 takes the value of column 641, and the corner takes the last pixel of the
                // last row. In fill mode everything outside is the fill value.
                const uint8_t expected =
                    inside || !c.constant ? at(std::min(x, c.w - 1), std::min(y, c.h - 1)) : c.fill;
                wrong += out[size_t(y * tw + x)] != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << label;
    }
    EXPECT_EQ(QSize(ClientCore::QtUi::roundUp16(642), ClientCore::QtUi::roundUp16(482)),
              QSize(656, 496));
    EXPECT_EQ(QSize(ClientCore::QtUi::roundUp16(642 / 2), ClientCore::QtUi::roundUp16(482 / 2)),
              QSize(336, 256));
}

// Packed 4:2:2 rows beyond the picture are dark grey (Y 0x33, chroma 0x80)
// in the target's byte order; halving takes chroma c to (c + 129) / 2.
TEST(VideoDisplayUpload, PackedRowsArePaddedWithDarkGreyAndHalveChromaOnRequest) {
    videosurface* s = flatPicture(18, 6, 1, 100);  // U 110, V 150
    // The first order is Y U Y V and the second U Y V Y. With halving, U 110 becomes (110 + 129) /
    // 2 = 119 and V 150 becomes 279 / 2 = 139. The padding looks the same either way, as (128 +
    // 129) / 2 is 128 again, and luma is untouched.
    const struct {
        bool uyvy, halve;
        uint8_t inside[4], outside[4];
    } cases[] = {
        {false, false, {100, 110, 100, 150}, {0x33, 0x80, 0x33, 0x80}},
        {true, false, {110, 100, 150, 100}, {0x80, 0x33, 0x80, 0x33}},
        {false, true, {100, 119, 100, 139}, {0x33, 0x80, 0x33, 0x80}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        // The target is 32 x 16 at two bytes a pixel, so a row takes 64 bytes. The 18 x 6 picture
        // leaves room both to its right and below it, and each area is sampled once.
        ClientCore::QtUi::packYuv422(s, 32, 16, c.uyvy, c.halve, &out);
        ASSERT_EQ(out.size(), size_t(32 * 16 * 2));
        const uint8_t* firstPair = out.data();
        const uint8_t* pastWidth = out.data() + 9 * 4;        // pair 9: columns 18 and 19
        const uint8_t* pastHeight = out.data() + 6 * 32 * 2;  // row 6
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(firstPair[i], c.inside[i]) << c.uyvy << c.halve << " byte " << i;
            EXPECT_EQ(pastWidth[i], c.outside[i]) << c.uyvy << c.halve << " byte " << i;
            EXPECT_EQ(pastHeight[i], c.outside[i]) << c.uyvy << c.halve << " byte " << i;
        }
    }
    videosurface_destroy(s);
}

TEST_F(VideoDisplayWindowTest, WrongFormatSurfaceIsReportedAndThePreviousFrameStays) {
    environment.manualTicks = true;
    TestWindow w(false);
    VdTest::startShown(w, 320, 240, VdTest::SHOW_VIDEO | VdTest::HIDE_SELF_VIEW);
    videosurface* good = flatPicture(320, 240, 1, 200);
    w.setSurface(good);
    w.tickForTest();
    QApplication::processEvents();
    const QImage before = w.grabBackBuffer();
    // Takes away the flags gathered during start-up and the good frame, so the check below
    // concerns the RGB surface.
    w.takeFlags();
    videosurface* rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 320, 240, 0);
    // It needs an id of its own, or the window would take it for the picture already uploaded and
    // never look at its format.
    rgb->origin_time = 2;
    w.setSurface(rgb);
    clearLines();
    w.tickForTest();
    QApplication::processEvents();
    w.tickForTest();  // the flags of a render are reported by the next
    QApplication::processEvents();
    EXPECT_NE(w.takeFlags() & VideoDisplayWindow::FLAG_WRONG_FORMAT, 0u);
    // At least one and not exactly one, because both ticks meet the same surface and each may
    // report it.
    EXPECT_GE(countLines("d3d display: wrong fmt 2 req 1\n"), 1);
    const QImage after = w.grabBackBuffer();
    EXPECT_EQ(after.pixel(160, 120), before.pixel(160, 120));
    videosurface_destroy(good);
    videosurface_destroy(rgb);
}

TEST_F(VideoDisplayWindowTest, FailedUploadsSetTheirFlagsAndNothingElseBreaks) {
    environment.manualTicks = true;
    // Each technique is failed at the step it depends on: planar through the upload, stretchrect
    // and fallback through staging. The flag expected differs accordingly.
    struct Case {
        const char* displaytype;
        bool upload, staging;
        uint32_t flag;
    } cases[] = {
        {"planar", true, false, VideoDisplayWindow::FLAG_UPLOAD_FAILED},
        {"stretchrect", false, true, VideoDisplayWindow::FLAG_STAGING_FAILED},
        {"fallback", false, true, VideoDisplayWindow::FLAG_STAGING_FAILED},
    };
    for (const Case& c : cases) {
        writeConfig(std::string("displaytype = ") + c.displaytype + "\n");
        faults = GlDisplay::Faults{};
        TestWindow w(false);
        // The self view's grey stand-in picture, due a few seconds after the
        // start, would count as an upload too.
        VdTest::startShown(w, 320, 240, VdTest::HIDE_SELF_VIEW | VdTest::SHOW_VIDEO);
        // This picture goes up before the faults are switched on, so there is a bright frame that
        // must survive the failures.
        videosurface* bright = flatPicture(320, 240, 2, 200);
        w.setSurface(bright);
        w.tickForTest();
        QApplication::processEvents();
        ASSERT_EQ(w.uploads(), 1) << c.displaytype;
        faults.uploadFail = c.upload;
        faults.stagingFail = c.staging;
        videosurface* s = flatPicture(320, 240, 3, 60);
        w.setSurface(s);
        // Two ticks, because the flags of one render are only reported by the next. The failed
        // attempts must not raise the upload count.
        for (int i = 0; i < 2; ++i) {
            w.tickForTest();
            QApplication::processEvents();
        }
        EXPECT_NE(w.takeFlags() & c.flag, 0u) << c.displaytype;
        EXPECT_EQ(w.uploads(), 1) << c.displaytype;
        const QImage kept = w.grabBackBuffer();
        ASSERT_FALSE(kept.isNull()) << c.displaytype;
        EXPECT_GT(qGreen(kept.pixel(160, 120)), 150) << c.displaytype << ": the last picture stays";
        // The surface stays the same, so the next tick uploads it only if the failed attempt did
        // not mark its id as done.
        faults.uploadFail = faults.stagingFail = false;
        clearLines();
        w.tickForTest();
        QApplication::processEvents();
        // A late resize of the back buffer on a busy machine releases the
        // textures, as a reset does, and the present after it uploads the
        // surface again: once more per resize, never more.
        const int resizes = countLines("display 'test': backbuffer resize");
        EXPECT_GE(w.uploads(), 2) << c.displaytype << ": the next tick tries again";
        EXPECT_LE(w.uploads(), 2 + resizes) << c.displaytype << ": " << resizes << " resizes";
        EXPECT_LT(qGreen(w.grabBackBuffer().pixel(160, 120)), 150) << c.displaytype;
        videosurface_destroy(bright);
        videosurface_destroy(s);
    }
}

TEST_F(VideoDisplayWindowTest, MouseEventsBecomeGesturesAndOnlyUnclaimedReleasesAreForwarded) {
    environment.manualTicks = true;
    // Hands the surface code the functions that reference and release a layout, so that a surface
    // can hold the layout attached to it below.
    static const videosurface_attachment_ops ops = {
        nullptr, nullptr, [](layout_info* li) { layout_info_reference(li); },
        [](layout_info* li) { layout_info_release(li); }, nullptr};
    videosurface_set_attachment_ops(&ops);
    // One participant's pane over the middle half of the window's height.
    layout_info* li = layout_info_create(1);
    ASSERT_NE(li, nullptr);
    li->flags = LAYOUT_FLAG_CLIENT_SIDE_COMPOSE;
    li->size_hint_w = 640;
    li->size_hint_h = 240;
    li->num_panes = 1;
    li->panes[0] = layout_pane{};
    li->panes[0].uid = 7;
    li->panes[0].w = 640;
    li->panes[0].h = 240;
    li->panes[0].flags =
        LAYOUT_PANE_FLAG_SIGNIFICANT | LAYOUT_PANE_FLAG_HAS_UID | LAYOUT_PANE_FLAG_CONTENT;
    // Hashed after the pane and the size hints are filled in, so that the hash covers them.
    layout_info_hash(li, true);
    videosurface* s = flatPicture(640, 240, 11);
    // The surface gets a reference of its own. The test keeps the first one and releases it at the
    // end, after the surface is destroyed.
    s->layout = layout_info_reference(li);

    TestWindow w(true);
    w.resize(640, 480);
    w.show();
    w.setSelfViewVisible(false);
    w.setVideoShown(true);
    w.setRunning(true);
    w.setSurface(s);
    // The layout is 640 x 240 in a window of 640 x 480, so it covers rows 120 to 360. Row 240
    // falls on the pane and row 20 in the empty strip above it.
    const QPoint pane(320, 240), outside(320, 20);
    client_side_compose_hit_result hit{};
    // The pane can only be hit once a render has laid it out, so the test ticks until hitTest
    // finds it and does not rely on a fixed number of frames.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        w.tickForTest();
        QApplication::processEvents();
        w.hitTest(pane.x(), pane.y(), &hit);
        return hit.kind == 1 && hit.has_uid && hit.zoomable;
    })) << "the pane is laid out";
    w.hitTest(outside.x(), outside.y(), &hit);
    ASSERT_EQ(hit.kind, 0) << "nothing lies above the pane";

    // NOTHING means no input even after the click timer, PENDING means input only once the timer
    // runs out, and FORWARDED means input straight from the event.
    enum Expect { NOTHING, PENDING, FORWARDED };
    // The steps form one sequence on one window and cannot be reordered: the release that is
    // dropped, for instance, is dropped only because a double click came just before it.
    const struct Step {
        QEvent::Type type;
        Qt::MouseButton button;
        QPoint at;
        Expect expect;
        uint16_t flags;  // of the forwarded or pending click
        const char* why;
    } steps[] = {
        {QEvent::MouseButtonPress, Qt::LeftButton, pane, NOTHING, 0, "a press is a gesture"},
        {QEvent::MouseMove, Qt::NoButton, pane + QPoint(3, 0), NOTHING, 0, "a move pans"},
        {QEvent::MouseButtonRelease, Qt::LeftButton, pane, PENDING, 0x1000,
         "a click on a zoomable pane waits for a second one"},
        {QEvent::MouseButtonDblClick, Qt::LeftButton, pane, NOTHING, 0,
         "the double click toggles the zoom and is consumed"},
        {QEvent::MouseButtonRelease, Qt::LeftButton, pane, NOTHING, 0,
         "the release after a double click is dropped (count <= 2)"},
        {QEvent::MouseButtonPress, Qt::LeftButton, pane, NOTHING, 0, "the next click's press"},
        {QEvent::MouseButtonRelease, Qt::LeftButton, pane, PENDING, 0x1000,
         "the next single click is deferred again"},
        {QEvent::MouseButtonPress, Qt::RightButton, outside, NOTHING, 0, "another button pans"},
        {QEvent::MouseButtonRelease, Qt::RightButton, outside, FORWARDED, 0x2000,
         "a release nothing claims is forwarded at once"},
        {QEvent::MouseButtonRelease, Qt::MiddleButton, outside, FORWARDED, 0x4000, "middle"},
        {QEvent::MouseButtonRelease, Qt::XButton1, outside, FORWARDED, 1, "first extra"},
        {QEvent::MouseButtonRelease, Qt::XButton2, outside, FORWARDED, 2, "second extra"},
        {QEvent::MouseButtonPress, Qt::LeftButton, QPoint(-1, 5), NOTHING, 0, "grabbed press"},
        {QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(-1, 5), NOTHING, 0,
         "(-1, 5) read unsigned lies outside the window"},
    };
    for (const Step& step : steps) {
        w.inputs.clear();
        // Qt leaves the released button out of the set of held buttons, while a press includes its
        // own, so the made-up events follow that.
        const Qt::MouseButtons held =
            step.type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(step.button);
        QMouseEvent event(step.type, QPointF(step.at), step.button, held, Qt::NoModifier);
        // sendEvent calls the window's handlers before it returns, so inputs can be checked at
        // once without running the event loop.
        QApplication::sendEvent(&w, &event);
        if (step.expect == FORWARDED) {
            ASSERT_EQ(w.inputs.size(), 1u) << step.why;
            EXPECT_EQ(w.inputs[0].flags, step.flags) << step.why;
            EXPECT_EQ(QPoint(w.inputs[0].x, w.inputs[0].y), step.at) << step.why;
            continue;
        }
        EXPECT_TRUE(w.inputs.empty()) << step.why;
        // Called after each step that is not forwarded at once, which also shows that a NOTHING
        // step left no click waiting. A pending click is thus already gone when the next step
        // begins.
        w.clickTimerFired();  // what the click timer does when it runs out
        if (step.expect == PENDING) {
            ASSERT_EQ(w.inputs.size(), 1u) << step.why << ": forwarded when the timer fires";
            EXPECT_EQ(w.inputs[0].flags, step.flags) << step.why;
        } else {
            EXPECT_TRUE(w.inputs.empty()) << step.why << ": nothing pending";
        }
    }
    // The window is stopped and lets go of the surface before the test drops its own references.
    w.setRunning(false);
    w.setSurface(nullptr);
    videosurface_destroy(s);
    layout_info_release(li);
}

TEST(VideoDisplaySelfViewFit, TheSecondStyleKeepsTheAspectWithBarsAndACropNarrowsU) {
    using Renderer = ClientCore::QtUi::VideoDisplayRenderer;
    // A 16:9 picture covers 3/4 of a 4:3 rectangle's height (and a square
    // one 3/4 of its width): the range runs 1/6 beyond each edge.
    constexpr float kA = 1.0f / 6;
    // The u and v values are the picture coordinates at the rectangle's edges, and what lies
    // outside 0 to 1 becomes a bar. A 16:9 picture fills 90 of 120 rows, so v spans 120 / 90 =
    // 4/3, which is 1/6 too much at either end.
    const struct {
        bool keepAspect;
        float rectW, rectH, picW, picH;
        // The amounts cut on the left and right, then the width they are measured against: 64 of
        // 640 on both sides gives u from 0.1 to 0.9. Cuts of 400 and 400 leave nothing of 640, so
        // that crop is ignored.
        Renderer::SelfViewCrop crop;
        float u0, u1, v0, v1;
        uint8_t bars;
        const char* why;
    } cases[] = {
        {false, 160, 120, 1280, 720, {}, 0, 1, 0, 1, 0, "the first style stretches"},
        {true, 160, 120, 640, 480, {}, 0, 1, 0, 1, 0, "same aspect: no bars"},
        {true,
         160,
         120,
         1280,
         720,
         {},
         0,
         1,
         -kA,
         1 + kA,
         GlDisplay::BORDER_V,
         "wider: bars above and below"},
        {true,
         160,
         120,
         480,
         480,
         {},
         -kA,
         1 + kA,
         0,
         1,
         GlDisplay::BORDER_U,
         "taller: bars left and right"},
        {false, 160, 120, 640, 480, {64, 64, 640}, 0.1f, 0.9f, 0, 1, 0, "the crop narrows u"},
        {true,
         160,
         120,
         1280,
         720,
         {160, 160, 1280},
         0.125f,
         0.875f,
         0,
         1,
         0,
         "a 16:9 picture cropped to 4:3 fills a 4:3 rectangle"},
        // The left half of a square: 1:2 covers 3/8 of the width; the right
        // half fills in beside it, bars only beyond the picture's left edge.
        {true,
         160,
         120,
         480,
         480,
         {0, 320, 640},
         -5.0f / 12,
         11.0f / 12,
         0,
         1,
         GlDisplay::BORDER_U,
         "the part shown keeps its aspect"},
        {false, 160, 120, 640, 480, {400, 400, 640}, 0, 1, 0, 1, 0, "a crop of everything: none"},
        {true, 0, 120, 640, 480, {}, 0, 1, 0, 1, 0, "an empty rectangle"},
    };
    for (const auto& c : cases) {
        // For the half square, u 0 to 0.5 covers 3/8 of the width, so the whole width spans 0.5 /
        // (3/8) = 4/3. Around the middle at 0.25 that runs from -5/12 to 11/12. A rectangle of
        // width 0 has no aspect and keeps the full range.
        const Renderer::SelfViewFit f =
            Renderer::selfViewFit(c.keepAspect, c.rectW, c.rectH, c.picW, c.picH, c.crop);
        EXPECT_NEAR(f.range[0][0], c.u0, 1e-4) << c.why;
        EXPECT_NEAR(f.range[0][1], c.u1, 1e-4) << c.why;
        EXPECT_NEAR(f.range[1][0], c.v0, 1e-4) << c.why;
        EXPECT_NEAR(f.range[1][1], c.v1, 1e-4) << c.why;
        EXPECT_EQ(f.bars, c.bars) << c.why;
    }
}

TEST(VideoDisplayPaneShading, PanesFrom099UpAreOpaqueAndBelowAreBlended) {
    using Renderer = ClientCore::QtUi::VideoDisplayRenderer;
    // Opacity becomes a byte by cutting off the fraction and is repeated in all four: 0.98 * 255 =
    // 249.9 gives F9, and 0.5 * 255 = 127.5 gives 7F. From 0.99 up the colour is plain white, so
    // 0.995 does not leave a trace of transparency.
    const struct {
        float opacity;
        // For planar panes hq alone picks between pixel shaders 4 and 5, whether or not the pane
        // is blended.
        bool planar, hq;
        bool blend;
        // A vertex shader of -1 stands for none and occurs only with opaque RGB panes; a blended
        // RGB pane uses shader 0 for both stages.
        int vertexShader, pixelShader;
        uint32_t colour;
    } cases[] = {
        // RGB kinds: opaque through the fixed-function stand-in (pixel shader 10).
        {0.995f, false, false, false, -1, 10, 0xFFFFFFFFu},
        {1.0f, false, false, false, -1, 10, 0xFFFFFFFFu},
        {0.98f, false, false, true, 0, 0, 0xF9F9F9F9u},
        // Planar: shader 4, or 5 where the cubic luma filter is allowed.
        {0.995f, true, false, false, 2, 4, 0xFFFFFFFFu},
        {0.995f, true, true, false, 2, 5, 0xFFFFFFFFu},
        {0.98f, true, false, true, 2, 4, 0xF9F9F9F9u},
        {0.5f, true, true, true, 2, 5, 0x7F7F7F7Fu},
    };
    for (const auto& c : cases) {
        const Renderer::PaneShading s = Renderer::paneShading(c.opacity, c.planar, c.hq, false);
        const std::string label = std::to_string(c.opacity) + (c.planar ? " planar" : " rgb");
        EXPECT_EQ(s.blend, c.blend) << label;
        EXPECT_EQ(s.vertexShader, c.vertexShader) << label;
        EXPECT_EQ(s.pixelShader, c.pixelShader) << label;
        EXPECT_EQ(s.colour, c.colour) << label;
    }
}

}  // namespace
