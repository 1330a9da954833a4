// The composed scene as the window draws it: bordered and plain panes, zoom
// scroll bars, overlays, the self view (and its plain form for the fallback
// technique), the debug thumbnail, bad input, and the screens per technique.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "client_core/qt_ui/video_display_window/tests/video_display_test_support.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/display/gl_scene.h"
#include "tools/test_support/wait_for.h"

namespace {

using ClientCore::QtUi::VideoDisplayWindow;
using VdTest::TestWindow;

class VideoDisplaySceneTest : public VdTest::DisplayFixture {
protected:
    static void SetUpTestSuite() {
        VdTest::DisplayFixture::SetUpTestSuite();
        static const videosurface_attachment_ops ops = {
            nullptr, nullptr, [](layout_info* li) { layout_info_reference(li); },
            [](layout_info* li) { layout_info_release(li); }, nullptr};
        videosurface_set_attachment_ops(&ops);
    }
};

struct Pane {
    int x, y, w, h;
    uint32_t flags;
    QRgb colour;
};

// One pixel of an RGB colour in BT.709 video range.
void toYuv(QRgb c, uint8_t* y, uint8_t* u, uint8_t* v) {
    const float r = float(qRed(c)) / 255, g = float(qGreen(c)) / 255, b = float(qBlue(c)) / 255;
    const float e = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    *y = uint8_t(16 + 219 * e + 0.5f);
    *u = uint8_t(128 + 224 * (b - e) / 1.8556f + 0.5f);
    *v = uint8_t(128 + 224 * (r - e) / 1.5748f + 0.5f);
}

// A picture of w x h whose panes have their colours (the rest dark grey),
// RGB32 or YUV420, with the layout of those panes when csc.
videosurface* panePicture(int w, int h, const std::vector<Pane>& panes, bool rgb, uint64_t id,
                          bool csc = true) {
    videosurface* s = videosurface_create(
        rgb ? VIDEOSURFACE_PIXEL_FORMAT_RGB32 : VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    auto colourAt = [&](int x, int y) {
        for (const Pane& p : panes)
            if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) return p.colour;
        return qRgb(40, 40, 40);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb c = colourAt(x, y);
            if (rgb) {
                s->rgb[y * s->stride_rgb + x] = 0xFF000000u | (c & 0xFFFFFFu);
                continue;
            }
            uint8_t yy, u, v;
            toYuv(c, &yy, &u, &v);
            s->y[y * s->stride_y + x] = yy;
            if (!(x & 1) && !(y & 1)) {
                s->u[(y / 2) * s->stride_uv + x / 2] = u;
                s->v[(y / 2) * s->stride_uv + x / 2] = v;
            }
        }
    }
    s->origin_time = id;
    s->source_width = uint16_t(w);
    s->source_height = uint16_t(h);
    // A camera picture counts from when it was taken: one from the future is
    // never stale however long the test runs.
    s->timestamp = media_time_90khz() + 90000u * 3600u;
    if (!csc) return s;
    layout_info* li = layout_info_create(int(panes.size()));
    li->flags = LAYOUT_FLAG_CLIENT_SIDE_COMPOSE;
    li->size_hint_w = uint16_t(w);
    li->size_hint_h = uint16_t(h);
    li->num_panes = uint8_t(panes.size());
    for (size_t i = 0; i < panes.size(); ++i) {
        layout_pane& p = li->panes[i];
        p = layout_pane{};
        p.uid = uint32_t(i + 1);
        p.x = uint16_t(panes[i].x), p.y = uint16_t(panes[i].y);
        p.w = uint16_t(panes[i].w), p.h = uint16_t(panes[i].h);
        p.flags = LAYOUT_PANE_FLAG_SIGNIFICANT | LAYOUT_PANE_FLAG_HAS_UID | panes[i].flags;
    }
    layout_info_hash(li, true);
    s->layout = layout_info_reference(li);
    layout_info_release(li);
    return s;
}

bool near(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int count(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += near(image.pixel(x, y), colour);
    return n;
}

// Pixels that differ between two images, and how many of them lie inside rect.
int differing(const QImage& a, const QImage& b, const QRect& rect, int* inside) {
    int n = 0;
    *inside = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!near(a.pixel(x, y), b.pixel(x, y), 8)) {
                ++n;
                *inside += rect.contains(x, y);
            }
    return n;
}

void tick(TestWindow& w, int n = 1) {
    for (int i = 0; i < n; ++i) {
        w.tickForTest();
        QApplication::processEvents();
    }
}

// Ticks until the back buffer passes the check. A tick of an 800 x 600
// scene took over a second under ThreadSanitizer on a loaded machine, and
// the self view waits a few seconds of the media clock for its camera: the
// deadline only bounds a failing wait.
bool tickUntil(TestWindow& w, const std::function<bool(const QImage&)>& check) {
    return TestSupport::waitFor(
        [&] {
            tick(w);
            const QImage shown = w.grabBackBuffer();
            return !shown.isNull() && check(shown);
        },
        std::chrono::seconds(120));
}

// A zoomed pane's bars over a dark picture: the horizontal one 8 pixels
// below the top, the vertical one 20 inside the right edge, both 12 thick.
bool showsScrollBars(const QImage& i) {
    int top = 0, right = 0;
    for (int x = 0; x < i.width(); ++x)
        for (int y = 8; y < 20; ++y) top += qRed(i.pixel(x, y)) > 120 && qBlue(i.pixel(x, y)) > 120;
    for (int y = 0; y < i.height(); ++y)
        for (int x = i.width() - 20; x < i.width() - 8; ++x)
            right += qRed(i.pixel(x, y)) > 120 && qBlue(i.pixel(x, y)) > 120;
    return top > 100 && right > 100;
}

// The zoom's scroll bars fade out by the wall clock about a second after
// the pane last moved, while the zoom itself moves by ticks: a slow machine
// may finish the zoom after the bars faded. Moving the picture by a few
// pixels, as a user does, shows them again.
void nudge(TestWindow& w, QPoint at) {
    const QPoint to = at + QPoint(3, 2);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QApplication::sendEvent(&w, &move);
    QApplication::sendEvent(&w, &release);
}

QImage opaqueImage(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

constexpr QRgb kRed = qRgb(200, 40, 40), kGreen = qRgb(40, 180, 60), kBlue = qRgb(40, 60, 200),
               kYellow = qRgb(230, 220, 30), kCyan = qRgb(40, 190, 200);

TEST_F(VideoDisplaySceneTest, BordersOverlaysSelfViewAndThumbnailAreDrawnAsTheTechniqueAllows) {
    environment.manualTicks = true;
    struct Case {
        const char* displaytype;
        bool borders;  // the fallback stretches panes without a frame
        bool thumbnail;
    } cases[] = {{"planar", true, true}, {"stretchrect", true, false}, {"fallback", false, false}};
    for (const Case& c : cases) {
        writeConfig(std::string("displaytype = ") + c.displaytype + "\n");
        TestWindow w(true);
        VdTest::startShown(w, 640, 480, VdTest::SHOW_VIDEO);
        videosurface* self = panePicture(160, 120, {{0, 0, 160, 120, 0, kBlue}}, false, 100, false);
        w.setSelfSurface(self);
        auto scene = [&](uint32_t flags, uint64_t id) {
            videosurface* s = panePicture(
                640, 240, {{0, 0, 320, 240, flags, kRed}, {320, 0, 320, 240, 0, kGreen}}, false,
                id);
            w.setSurface(s);
            videosurface_destroy(s);
            tick(w, 24);  // the panes' moves and fades are over
            return w.grabBackBuffer();
        };
        EXPECT_TRUE(tickUntil(w, [](const QImage& i) { return count(i, kBlue) > 2000; }))
            << c.displaytype << ": the self view shows the camera";
        const QImage plain = scene(0, 1);
        const QImage framed = scene(LAYOUT_PANE_FLAG_BORDER, 2);
        // Away from the self view, whose buttons fade by the wall clock.
        int inside = 0;
        const int changed = differing(plain, framed, QRect(0, 0, 280, 180), &inside) - inside;
        if (c.borders)
            EXPECT_GT(changed, 400) << c.displaytype << ": the bordered pane has its frame";
        else
            EXPECT_EQ(changed, 0) << c.displaytype;
        EXPECT_GT(count(framed, kRed), 10000) << c.displaytype;
        EXPECT_GT(count(framed, kGreen), 10000) << c.displaytype;

        w.setOverlayImage(0, opaqueImage(64, 64, kYellow));
        EXPECT_TRUE(tickUntil(w, [](const QImage& i) { return near(i.pixel(320, 240), kYellow); }))
            << c.displaytype << ": the overlay sits in the middle";
        w.clearOverlay(0);
        EXPECT_TRUE(tickUntil(w, [](const QImage& i) { return !near(i.pixel(320, 240), kYellow); }))
            << c.displaytype << ": a cleared overlay is not drawn";

        // Only the top right quarter counts: the self view's buttons fade
        // by the wall clock meanwhile. Under a slow sanitizer the panes may
        // still move: first two frames alike there.
        const QRect quarter(320, 0, 320, 240);
        QImage before;
        EXPECT_TRUE(tickUntil(w, [&](const QImage& i) {
            const bool settled =
                !before.isNull() && (differing(before, i, quarter, &inside), !inside);
            before = i;
            return settled;
        })) << c.displaytype;
        w.setDebugLevel(2);
        tick(w, 2);
        const QImage debug = w.grabBackBuffer();
        differing(before, debug, quarter, &inside);
        if (c.thumbnail)
            EXPECT_GT(inside, 5000) << c.displaytype << ": the thumbnail at the top right";
        else
            EXPECT_EQ(inside, 0) << c.displaytype << ": only the planar technique has one";
        EXPECT_EQ(w.takeFlags() & (VideoDisplayWindow::FLAG_DECORATION_NOT_READY |
                                   VideoDisplayWindow::FLAG_VERTEX_BUFFER_FAILED),
                  0u)
            << c.displaytype;
        videosurface_destroy(self);
    }
}

TEST_F(VideoDisplaySceneTest, AZoomedContentPaneShowsScrollBarsAndABorderedOneNone) {
    environment.manualTicks = true;
    TestWindow w(true);
    VdTest::startShown(w, 640, 480, VdTest::SHOW_VIDEO | VdTest::HIDE_SELF_VIEW);
    const QRgb dark = qRgb(50, 50, 50);
    videosurface* s =
        panePicture(640, 480, {{0, 0, 640, 480, LAYOUT_PANE_FLAG_CONTENT, dark}}, false, 1);
    w.setSurface(s);
    tick(w, 24);
    auto white = [](const QImage& i) {
        int n = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x) {
                const QRgb p = i.pixel(x, y);
                n += qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) > 150;
            }
        return n;
    };
    EXPECT_EQ(white(w.grabBackBuffer()), 0) << "no bars before the zoom";
    w.toggleZoom(QPoint(320, 240));
    tick(w, 12);
    nudge(w, QPoint(320, 240));
    EXPECT_TRUE(tickUntil(w, showsScrollBars)) << "both bars";
    EXPECT_EQ(w.takeFlags() & VideoDisplayWindow::FLAG_DECORATION_NOT_READY, 0u);
    videosurface_destroy(s);
}

TEST_F(VideoDisplaySceneTest, ImagesOutside1To4096SetNothing) {
    environment.manualTicks = true;
    TestWindow w(true);
    VdTest::startShown(w, 640, 480, VdTest::HIDE_SELF_VIEW);
    // Each would cover the middle of the window, where overlays sit.
    const QSize sizes[] = {QSize(0, 0), QSize(4097, 16), QSize(16, 4097)};
    for (const QSize& size : sizes) {
        const QImage image =
            size.isEmpty() ? QImage() : opaqueImage(size.width(), size.height(), kYellow);
        w.setOverlayImage(0, image);
        w.setSelfViewPlaceholder(image);
        w.setSelfViewButtonImage(0, 0, QPixmap::fromImage(image), 0xFF000000u, 0xFF000000u);
        tick(w, 4);
        EXPECT_FALSE(near(w.grabBackBuffer().pixel(320, 240), kYellow))
            << size.width() << "x" << size.height();
    }
    w.setOverlayImage(0, opaqueImage(4096, 16, kYellow));
    EXPECT_TRUE(tickUntil(w, [](const QImage& i) { return near(i.pixel(320, 240), kYellow); }))
        << "4096 is still a valid side";
}

TEST_F(VideoDisplaySceneTest, FeedbackOfAnUnknownTypeIsLoggedAndIgnored) {
    environment.manualTicks = true;
    TestWindow w(true);
    struct Case {
        int type;
        bool unknown;
        std::vector<bool> useless;
    } cases[] = {
        {5, false, {true}}, {6, false, {false}}, {0, true, {}}, {7, true, {}}, {-1, true, {}}};
    for (const Case& c : cases) {
        clearLines();
        w.uselessReports.clear();
        w.processFeedback(true, c.type, QByteArray("ab"));
        const std::string line = "d3d display feedback 1 " + std::to_string(c.type) + " 2\n";
        const std::string unknown =
            "unknown display feedback type " + std::to_string(c.type) + "\n";
        EXPECT_EQ(countLines(line.c_str()), 1) << c.type;
        EXPECT_EQ(countLines(unknown.c_str()), c.unknown ? 1 : 0) << c.type;
        EXPECT_EQ(w.uselessReports, c.useless) << c.type;
    }
}

TEST_F(VideoDisplaySceneTest, FailedSelfViewUploadsAndVertexBuffersSetTheirFlagsAndTheRestIsDrawn) {
    environment.manualTicks = true;
    TestWindow w(false);
    VdTest::startShown(w, 640, 480, VdTest::SHOW_VIDEO);
    videosurface* main = panePicture(640, 480, {{0, 0, 640, 480, 0, kRed}}, false, 1, false);
    w.setSurface(main);
    ASSERT_TRUE(tickUntil(w, [](const QImage& i) { return count(i, kRed) > 200000; }));
    w.takeFlags();
    faults.uploadFail = true;
    videosurface* self = panePicture(160, 120, {{0, 0, 160, 120, 0, kBlue}}, false, 2, false);
    w.setSelfSurface(self);
    tick(w, 3);  // the flags of a render are reported by the next
    EXPECT_NE(w.takeFlags() & VideoDisplayWindow::FLAG_SELF_UPLOAD_FAILED, 0u);
    EXPECT_GT(count(w.grabBackBuffer(), kRed), 200000) << "the received picture stays";
    faults.uploadFail = false;
    // A slot not used so far (an overlay's) cannot get its buffer; the
    // panes keep theirs.
    faults.vertexBufferFail = true;
    clearLines();
    w.setOverlayImage(1, opaqueImage(64, 64, kYellow));
    tick(w, 3);
    EXPECT_NE(w.takeFlags() & VideoDisplayWindow::FLAG_VERTEX_BUFFER_FAILED, 0u);
    EXPECT_GE(countLines("d3d display: vertex buffer 91 type 0 create failed\n"), 1);
    const QImage shown = w.grabBackBuffer();
    EXPECT_FALSE(near(shown.pixel(320, 240), kYellow));
    EXPECT_GT(count(shown, kRed), 200000) << "the panes are drawn";
    faults.vertexBufferFail = false;
    EXPECT_TRUE(tickUntil(w, [](const QImage& i) { return near(i.pixel(320, 240), kYellow); }))
        << "the next frame makes the buffer";
    videosurface_destroy(main);
    videosurface_destroy(self);
}

// A bordered pane's frame shows its picture through the same colour
// conversion as its centre, whatever texture the technique samples: the
// frame's band matches the planar technique's.
TEST_F(VideoDisplaySceneTest, ABorderedPanesFrameMatchesAcrossTechniques) {
    environment.manualTicks = true;
    auto frameOf = [&](const char* type) {
        writeConfig(std::string("displaytype = ") + type + "\n");
        TestWindow w(true);
        w.resize(640, 480);
        w.show();
        w.setSelfViewVisible(false);
        w.setVideoShown(true);
        w.setRunning(true);
        VdTest::settle(w);
        videosurface* s =
            panePicture(640, 480, {{0, 0, 640, 480, LAYOUT_PANE_FLAG_BORDER, kCyan}}, false, 1);
        w.setSurface(s);
        QImage shown;
        EXPECT_TRUE(tickUntil(w, [&](const QImage& i) {
            shown = i;
            return near(i.pixel(320, 240), kCyan);
        })) << type;
        tick(w, 24);  // the pane's fade is over
        shown = w.grabBackBuffer();
        videosurface_destroy(s);
        return shown;
    };
    const QImage planar = frameOf("planar");
    const bool packed = realCaps().packed422;
    for (const char* type : {"stretchrect", "yuv"}) {
        if (!packed && std::strcmp(type, "yuv") == 0) continue;
        const QImage other = frameOf(type);
        ASSERT_EQ(other.size(), planar.size()) << type;
        // The left band, clear of the corners.
        int differ = 0;
        for (int y = 100; y < 380; ++y)
            for (int x = 0; x < 24; ++x) differ += !near(other.pixel(x, y), planar.pixel(x, y), 6);
        EXPECT_EQ(differ, 0) << type;
    }
}

// In its second style the self view takes the window beside its buttons and
// keeps the camera's aspect ratio: a 16:9 picture in a 698 x 558 rectangle
// is 393 rows high, with dark grey bars above and below.
TEST_F(VideoDisplaySceneTest, TheSecondStyleSelfViewKeepsItsAspectWithDarkGreyBars) {
    environment.manualTicks = true;
    constexpr QRgb bar = qRgb(46, 46, 46);  // 0x33: 41 through the YUV matrix, 51 as RGB
    for (const char* type : {"planar", "rgb"}) {
        writeConfig(std::string("displaytype = ") + type + "\n");
        TestWindow w(true);
        w.resize(800, 600);
        w.show();
        w.setRunning(true);
        w.configureSelfView(1, 20, 60, 0, false);  // the rectangle 20..720 x 20..580, frame 1
        VdTest::settle(w);
        const bool rgb = std::strcmp(type, "rgb") == 0;
        videosurface* self = panePicture(320, 180, {{0, 0, 320, 180, 0, kBlue}}, rgb, 100, false);
        w.setSelfSurface(self);
        auto barred = [](const QImage& i) {
            return near(i.pixel(370, 300), kBlue) && near(i.pixel(370, 60), bar, 12) &&
                   near(i.pixel(370, 540), bar, 12);
        };
        EXPECT_TRUE(tickUntil(w, barred)) << type << ": the picture in the middle, bars around";
        const QImage shown = w.grabBackBuffer();
        int rows = 0, columns = 0;
        for (int y = 0; y < shown.height(); ++y) rows += near(shown.pixel(370, y), kBlue);
        for (int x = 0; x < shown.width(); ++x) columns += near(shown.pixel(x, 300), kBlue);
        EXPECT_NEAR(rows, 393, 4) << type;
        EXPECT_NEAR(columns, 698, 4) << type;
        const std::string file = runFolder() + "/video-display-self-view-second-style-" + type;
        EXPECT_TRUE(shown.save(QString::fromStdString(file + ".png"))) << file;
        videosurface_destroy(self);
    }
}

// A crop shows only the middle of the camera picture, and the view takes
// its shape: of red, blue and green stripes (40, 80 and 40 columns of 160 x
// 120) the blue one alone, in a view of 118 x 176 instead of 166 x 125.
TEST_F(VideoDisplaySceneTest, ACropShowsOnlyThePartOfTheCameraPictureInside) {
    environment.manualTicks = true;
    for (const char* type : {"planar", "rgb", "fallback"}) {
        writeConfig(std::string("displaytype = ") + type + "\n");
        TestWindow w(true);
        w.resize(640, 480);
        w.show();
        w.setRunning(true);
        VdTest::settle(w);
        const bool rgb = std::strcmp(type, "rgb") == 0;
        videosurface* self = panePicture(
            160, 120,
            {{0, 0, 40, 120, 0, kRed}, {40, 0, 80, 120, 0, kBlue}, {120, 0, 40, 120, 0, kGreen}},
            rgb, 100, false);
        w.setSelfSurface(self);
        EXPECT_TRUE(tickUntil(
            w, [](const QImage& i) { return count(i, kRed) > 1000 && count(i, kGreen) > 1000; }))
            << type << ": the whole picture first";
        w.setSelfViewCrop(40, 40, 160);
        EXPECT_TRUE(tickUntil(w,
                              [](const QImage& i) {
                                  return count(i, kRed) == 0 && count(i, kGreen) == 0 &&
                                         count(i, kBlue) > 15000;
                              }))
            << type << ": the blue stripe alone";
        // The view sits at the top left, 20 pixels in, inside its 8-pixel frame.
        const QImage shown = w.grabBackBuffer();
        int rows = 0, columns = 0;
        for (int y = 0; y < shown.height(); ++y) rows += near(shown.pixel(87, y), kBlue);
        for (int x = 0; x < shown.width(); ++x) columns += near(shown.pixel(x, 124), kBlue);
        EXPECT_NEAR(columns, 118, 4) << type;
        EXPECT_NEAR(rows, 176, 4) << type;
        videosurface_destroy(self);
    }
}

// White icons for the self view's buttons: an arrow (hide), a dot and a camera.
QPixmap buttonIcon(int button) {
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    if (button == 0) {
        painter.drawPolygon(QPolygonF({QPointF(14, 3), QPointF(5, 10), QPointF(14, 17)}));
    } else if (button == 1) {
        painter.drawEllipse(QPointF(10, 10), 5, 5);
    } else {
        painter.drawRoundedRect(QRectF(2, 6, 11, 9), 2, 2);
        painter.drawPolygon(QPolygonF({QPointF(13, 10), QPointF(18, 6), QPointF(18, 15)}));
    }
    painter.end();
    return QPixmap::fromImage(image);
}

void setButtonIcons(TestWindow& w) {
    for (int button = 0; button < 3; ++button)
        for (int state = 0; state < 7; ++state)
            w.setSelfViewButtonImage(button, state, buttonIcon(button),
                                     state == 2 || state == 5 ? 0xFF3070C0u : 0xFF707070u,
                                     state == 2 || state == 5 ? 0xFF204880u : 0xFF404040u);
}

// The screens the developer looks at, per technique the driver offers,
// saved in the run folder: four panes (two bordered), an overlay and the
// self view; then a zoomed content pane with its scroll bars.
TEST_F(VideoDisplaySceneTest, FourPaneScreensAreSavedPerTechnique) {
    environment.manualTicks = true;
    const GlDisplay::Caps caps = realCaps();
    struct Case {
        const char* displaytype;
        bool offered;
        int type;
    } cases[] = {{"planar", true, VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV},
                 {"stretchrect", true, VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT},
                 {"yuv", caps.packed422, VideoDisplayWindow::DISPLAY_TYPE_YUV},
                 {"rgb", true, VideoDisplayWindow::DISPLAY_TYPE_RGB},
                 {"fallback", true, VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK}};
    const std::vector<Pane> panes = {{0, 0, 320, 240, LAYOUT_PANE_FLAG_BORDER, kRed},
                                     {320, 0, 320, 240, 0, kGreen},
                                     {0, 240, 320, 240, LAYOUT_PANE_FLAG_BORDER, kCyan},
                                     {320, 240, 320, 240, LAYOUT_PANE_FLAG_CONTENT, kYellow}};
    for (const Case& c : cases) {
        if (!c.offered) continue;
        writeConfig(std::string("displaytype = ") + c.displaytype + "\n");
        TestWindow w(true);
        VdTest::startShown(w, 800, 600, VdTest::SHOW_VIDEO);
        const bool rgb = std::strcmp(c.displaytype, "rgb") == 0;
        videosurface* self = panePicture(160, 120, {{0, 0, 160, 120, 0, kBlue}}, rgb, 100, false);
        videosurface* s = panePicture(640, 480, panes, rgb, 1);
        w.setSelfSurface(self);
        w.setSurface(s);
        setButtonIcons(w);
        w.setSelfViewCameraAvailable(true);
        w.setSelfViewHideDelay(0);  // the buttons stay for the screen however long it takes
        w.setOverlayImage(0, opaqueImage(96, 48, qRgb(250, 250, 250)));
        EXPECT_TRUE(tickUntil(w, [](const QImage& i) { return count(i, kBlue) > 2000; }))
            << c.displaytype;
        tick(w, 24);
        const QImage panes4 = w.grabBackBuffer();
        ASSERT_FALSE(panes4.isNull()) << c.displaytype;
        EXPECT_EQ(w.displayType(), c.type) << c.displaytype;
        // A picture of one content pane, zoomed: the compositor zooms a pane
        // of a several-pane picture at its source instead.
        videosurface* content =
            panePicture(640, 480, {{0, 0, 640, 480, LAYOUT_PANE_FLAG_CONTENT, kYellow}}, rgb, 2);
        w.setSurface(content);
        tick(w, 24);
        w.toggleZoom(QPoint(500, 400));
        tick(w, 12);
        nudge(w, QPoint(500, 400));
        // The fallback stretches panes without bars.
        if (c.type != VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK) {
            EXPECT_TRUE(tickUntil(w, showsScrollBars)) << c.displaytype;
        }
        const QImage zoomed = w.grabBackBuffer();
        const std::string base = runFolder() + "/video-display-scene-" + c.displaytype;
        EXPECT_TRUE(panes4.save(QString::fromStdString(base + ".png"))) << base;
        EXPECT_TRUE(zoomed.save(QString::fromStdString(base + "-zoomed.png"))) << base;
        EXPECT_GT(count(panes4, kRed), 5000) << c.displaytype;
        EXPECT_GT(count(zoomed, kYellow), 800 * 600 * 8 / 10) << c.displaytype;
        videosurface_destroy(content);
        videosurface_destroy(s);
        videosurface_destroy(self);
    }
}

}  // namespace
