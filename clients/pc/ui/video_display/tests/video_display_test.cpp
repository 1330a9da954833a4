// The desktop displays on an X server of their own, over real user models,
// a real call with a received stream, and a call view and media layer that
// record what the windows ask of them: pane clicks and hover, clicks
// without a stream, the camera button, the lobby, showing a stream twice,
// the class-wide settings, the dump, the separate presentation window and
// the tiny window. Screenshots of each go to the run folder.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/video_display/separate_presentation_window.h"
#include "clients/pc/ui/video_display/tests/display_test_support.h"
#include "clients/pc/ui/video_display/tiny_video_window.h"
#include "clients/pc/ui/video_display/video_display_window.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"

namespace Desko {
namespace Ui {
namespace {

using DisplayTest::FakeCallView;
using Base = ClientCore::QtUi::VideoDisplayWindow;

constexpr uint32_t kParticipant = 7, kContent = 9;

class DeskoDisplayOnScreen : public DisplayTest::DisplayModelsTest {
protected:
    void SetUp() override {
        DisplayModelsTest::SetUp();
        environment.manualTicks = true;
        Base::setEnvironment(&environment);
    }
    void TearDown() override {
        Base::setEnvironment(nullptr);
        DisplayCallView::setMainCallView(nullptr);
        DisplayModelsTest::TearDown();
    }

    // Ticks until the compositor laid out the picture's panes.
    bool laidOut(Base& w) {
        return DisplayTest::runUntil([&] {
            w.tickForTest();
            client_side_compose_hit_result hit{};
            w.hitTest(w.width() / 2, w.height() / 2, &hit);
            return find(w, kParticipant, false) && find(w, 0, true);
        });
    }
    // A point over the pane of uid (content: over a content pane); the
    // gap: a point between the two panes over neither.
    // Rows from the middle outwards: the self view sits in a top corner.
    bool find(Base& w, uint32_t uid, bool content, QPoint* at = nullptr) {
        for (int step = 0; step < w.height(); ++step) {
            const int y = w.height() / 2 + (step % 2 ? -1 : 1) * (step / 2) * 20;
            if (y < 0 || y >= w.height()) continue;
            for (int x = 10; x < w.width(); x += 10) {
                client_side_compose_hit_result hit{};
                w.hitTest(x, y, &hit);
                const bool isContent = (hit.pane_flags & 0x10) != 0;
                if (hit.kind == 1 && isContent == content && (content || hit.uid == uid)) {
                    if (at) *at = QPoint(x, y);
                    return true;
                }
            }
        }
        return false;
    }
    QPoint gapBetween(Base& w, QPoint a, QPoint b) {
        for (int x = a.x(); x <= b.x(); ++x) {
            client_side_compose_hit_result hit{};
            w.hitTest(x, a.y(), &hit);
            if (hit.kind != 1) return QPoint(x, a.y());
        }
        return QPoint(-1, -1);
    }
    static void release(QWidget& w, Qt::MouseButton button, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(&w, &press);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), button, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(&w, &up);
    }
    static void move(QWidget& w, QPoint at) {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    }
    void screenshot(Base& w, const char* name) {
        for (int i = 0; i < 3; ++i) {
            w.tickForTest();
            QApplication::processEvents();
        }
        const QImage shot = w.grabBackBuffer();
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_TRUE(shot.save(QString::fromStdString(DisplayTest::runFolder() + "/" + name)));
    }
    // A call view over a new call whose stream shows two panes with a gap.
    Models::VideoStream* streamWithPanes(FakeCallView* view) {
        ClientCore::Models::Call* call = makeCall(0x2);
        if (!call) return nullptr;
        view->callAdapter = Models::callAdapter(call);
        videosurface* s = DisplayTest::panesPicture(
            640, 360, 11, {{kParticipant, 0, 300, false}, {kContent, 340, 300, true}});
        media->setPicture(s);
        videosurface_destroy(s);
        return firstStream(call);
    }

    // w shows the two panes' stream for view: points over each pane.
    void showPanes(VideoDisplayWindow& w, FakeCallView& view, QPoint* participant,
                   QPoint* content) {
        Models::VideoStream* stream = streamWithPanes(&view);
        ASSERT_NE(stream, nullptr);
        w.resize(640, 360);
        w.show();
        w.showStream(stream, &view);
        ASSERT_TRUE(w.hasStream());
        ASSERT_TRUE(laidOut(w));
        ASSERT_TRUE(find(w, kParticipant, false, participant));
        ASSERT_TRUE(find(w, 0, true, content));
    }

    ClientCore::QtUi::VideoDisplayEnvironment environment;
};

TEST_F(DeskoDisplayOnScreen, OnlyALeftReleaseOverAParticipantOrContentPaneIsAPaneClick) {
    FakeCallView view;
    VideoDisplayWindow w(false, nullptr);
    QPoint participant, content;
    ASSERT_NO_FATAL_FAILURE(showPanes(w, view, &participant, &content));
    const QPoint gap = gapBetween(w, participant, content);
    ASSERT_NE(gap, QPoint(-1, -1)) << "the panes stand apart";
    screenshot(w, "display-stream.png");
    int clicked = 0;
    std::vector<std::pair<uint32_t, bool>> panes;
    QObject::connect(&w, &VideoDisplayWindow::clicked, [&] { ++clicked; });
    QObject::connect(&w, &VideoDisplayWindow::paneClicked,
                     [&](QMouseEvent*, uint32_t uid, bool isContent, bool) {
                         panes.emplace_back(uid, isContent);
                     });
    const struct Step {
        Qt::MouseButton button;
        QPoint at;
        int panes;
        const char* why;
    } steps[] = {
        {Qt::LeftButton, participant, 1, "left over a participant"},
        {Qt::RightButton, participant, 0, "right over a participant"},
        {Qt::LeftButton, gap, 0, "left over the gap"},
        {Qt::RightButton, gap, 0, "right over the gap"},
        {Qt::LeftButton, content, 1, "left over the content"},
    };
    for (const Step& step : steps) {
        panes.clear();
        view.clicks.clear();
        release(w, step.button, step.at);
        w.clickTimerFired();  // a click on a zoomable pane waits for a second one
        ASSERT_EQ(int(panes.size()), step.panes) << step.why;
        EXPECT_EQ(int(view.clicks.size()), step.panes) << step.why << ": the call view hears it";
    }
    EXPECT_EQ(clicked, 0) << "with a stream no plain click";
    panes.clear();
    release(w, Qt::LeftButton, participant);
    w.clickTimerFired();
    ASSERT_EQ(panes.size(), 1u);
    EXPECT_EQ(panes[0], std::make_pair(kParticipant, false));
    release(w, Qt::LeftButton, content);
    w.clickTimerFired();
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_TRUE(panes[1].second) << "a content pane";
}

TEST_F(DeskoDisplayOnScreen, PointerMovesHighlightThePaneUnderThePointer) {
    FakeCallView view;
    VideoDisplayWindow w(false, nullptr);
    QPoint participant, content;
    ASSERT_NO_FATAL_FAILURE(showPanes(w, view, &participant, &content));
    const QPoint gap = gapBetween(w, participant, content);
    move(w, participant);
    move(w, participant + QPoint(2, 0));
    move(w, content);
    move(w, gap);
    ASSERT_EQ(view.hovers.size(), 4u);
    EXPECT_EQ(view.hovers[0], "over 7 0");
    EXPECT_EQ(view.hovers[1], "out 7 0") << "a change of pane: the old one's out first";
    EXPECT_EQ(view.hovers[2].substr(0, 5), "over ");
    EXPECT_EQ(view.hovers[2].back(), '1') << "then the content pane's over";
    EXPECT_EQ(view.hovers[3].substr(0, 4), "out ");
}

TEST_F(DeskoDisplayOnScreen, WithoutAStreamEveryLeftReleaseIsAClickAndTheLobbyDescribesTheCall) {
    ClientCore::Models::Call* call = makeCall(0x2);
    ASSERT_NE(call, nullptr);
    FakeCallView view;
    view.callAdapter = Models::callAdapter(call);
    VideoDisplayWindow w(false, nullptr);
    w.resize(640, 360);
    w.show();
    w.showLobby(&view);
    EXPECT_FALSE(w.hasStream());
    EXPECT_EQ(w.lobby().line.text, "Nobody else is here yet") << "fewer than two participants";
    int clicked = 0, panes = 0;
    QObject::connect(&w, &VideoDisplayWindow::clicked, [&] { ++clicked; });
    QObject::connect(&w, &VideoDisplayWindow::paneClicked, [&] { ++panes; });
    release(w, Qt::LeftButton, QPoint(320, 180));
    release(w, Qt::RightButton, QPoint(320, 180));
    release(w, Qt::MiddleButton, QPoint(20, 20));
    release(w, Qt::LeftButton, QPoint(20, 20));
    EXPECT_EQ(clicked, 2);
    EXPECT_EQ(panes, 0);
    view.mode = Models::PARTICIPATION_MODE_SCREEN;
    w.refreshLobby();
    EXPECT_EQ(w.lobby().picture.kind, LobbyOverlay::PRESENTATION_PICTURE);
    EXPECT_EQ(w.lobby().line.text, "Presentation only");
    EXPECT_EQ(w.lobby().secondLine.text, "Nobody is presenting yet");
    screenshot(w, "display-lobby.png");
}

TEST_F(DeskoDisplayOnScreen, ShowingTheSameStreamTwiceChangesNothing) {
    FakeCallView view;
    Models::VideoStream* stream = streamWithPanes(&view);
    ASSERT_NE(stream, nullptr);
    const int references = stream->referenceCount();
    VideoDisplayWindow w(false, nullptr);
    w.resize(640, 360);
    w.show();
    w.showStream(stream, &view);
    EXPECT_EQ(stream->referenceCount(), references + 1);
    const int before = view.disconnections;
    w.showStream(stream, &view);
    EXPECT_EQ(view.disconnections, before) << "nothing was cleared and connected again";
    EXPECT_EQ(stream->referenceCount(), references + 1);
    w.showLobby(&view);
    EXPECT_GT(view.disconnections, before) << "another show clears first";
    EXPECT_EQ(stream->referenceCount(), references) << "the stream is let go";
    EXPECT_FALSE(w.hasStream());
}

// The size asked of the shown stream by hand (the debug size entry) takes
// the settled size's road.
TEST_F(DeskoDisplayOnScreen, ARequestedSizeReachesTheShownStream) {
    FakeCallView view;
    Models::VideoStream* stream = streamWithPanes(&view);
    ASSERT_NE(stream, nullptr);
    VideoDisplayWindow w(false, nullptr);
    w.setRequestedStreamSize(320, 180);  // nothing shown: nothing asked
    w.resize(640, 360);
    w.show();
    w.showStream(stream, &view);
    w.setRequestedStreamSize(1280, 720);
    EXPECT_EQ(stream->displayWidth, 1280u);
    EXPECT_EQ(stream->displayHeight, 720u);
}

TEST_F(DeskoDisplayOnScreen, TheCameraButtonMutesAndUnmutesTheCamera) {
    VideoDisplayWindow w(false, nullptr);
    std::vector<bool> statuses;
    QObject::connect(&w, &VideoDisplayWindow::cameraStatusChanged,
                     [&](bool muted) { statuses.push_back(muted); });
    ASSERT_EQ(Models::getVideoMuteState(), ClientCore::Models::MUTE_STATE_NOT_MUTED);
    w.processFeedback(true, 1, QByteArray());  // the compositor's camera button
    EXPECT_TRUE(media->cameraMuted);
    EXPECT_TRUE(DisplayTest::runUntil(
        [] { return Models::getVideoMuteState() == ClientCore::Models::MUTE_STATE_MUTED; }));
    w.processFeedback(true, 1, QByteArray());
    EXPECT_FALSE(media->cameraMuted);
    EXPECT_TRUE(DisplayTest::runUntil(
        [] { return Models::getVideoMuteState() == ClientCore::Models::MUTE_STATE_NOT_MUTED; }));
    EXPECT_EQ(statuses, (std::vector<bool>{true, false}));
}

// The call display's self view (top left) by the participation and the
// camera: none (and no use of the camera) while this computer only watches
// or presents; while it takes full part, the self view, which without a
// camera shows a picture saying so (white letters) and a greyed camera
// button.
TEST_F(DeskoDisplayOnScreen, TheSelfViewFollowsTheParticipationAndSaysWhenThereIsNoCamera) {
    struct Case {
        const char* what;
        Models::PARTICIPATION_MODE mode;
        bool camera, muted;
        bool shown;  // the self view draws; else the corner is the display's ground
    };
    const Case cases[] = {
        {"not taking part", Models::PARTICIPATION_MODE_NONE, true, false, false},
        {"presenting only", Models::PARTICIPATION_MODE_SCREEN, true, false, false},
        {"no camera", Models::PARTICIPATION_MODE_MICROPHONE, false, false, true},
        {"camera muted", Models::PARTICIPATION_MODE_MICROPHONE, true, true, true},
    };
    const QRect corner(0, 0, 240, 140);
    const QRgb ground = 0xFF31373E;
    QImage shown[2];  // of the two cases that show it
    for (const Case& c : cases) {
        FakeCallView view;
        view.mode = c.mode;
        view.callAdapter = Models::callAdapter(makeCall(0x2));
        DisplayCallView::setMainCallView(&view);
        media->camera = c.camera;
        media->setCameraMuted(c.muted);
        ASSERT_TRUE(DisplayTest::runUntil([&] {
            return (Models::getVideoMuteState() == ClientCore::Models::MUTE_STATE_MUTED) == c.muted;
        })) << c.what;
        VideoDisplayWindow w(false, nullptr);
        w.resize(640, 360);
        w.show();
        w.showLobby(&view);
        // The corner's pixels not of the ground, and the white ones. A view
        // fades in over some ticks, and without a camera's picture the self
        // view waits up to three seconds of the clock for one before it shows
        // its own: the ticks go on, at the display's pace, until what a case
        // shows is there (at most a minute: a loaded machine under the thread
        // sanitizer took 20 s without the picture once) or, where nothing
        // may show, well past that wait.
        QImage shot;
        int other = 0, light = 0;
        const auto start = std::chrono::steady_clock::now();
        int tick = 0;
        for (;; ++tick) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const bool seen = other > 500 && (c.camera || light > 20);
            if (tick > 0 && (c.shown ? seen || elapsed > std::chrono::seconds(60)
                                     : tick >= 30 && elapsed > std::chrono::seconds(4)))
                break;
            if (tick > 0) std::this_thread::sleep_for(std::chrono::milliseconds(33));
            w.tickForTest();
            QApplication::processEvents();
            shot = w.grabBackBuffer().convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(shot.isNull()) << c.what;
            other = light = 0;
            for (int y = corner.top(); y <= corner.bottom(); ++y) {
                for (int x = corner.left(); x <= corner.right(); ++x) {
                    const QRgb p = shot.pixel(x, y);
                    other += p != ground;
                    light += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
                }
            }
        }
        shot.save(QString::fromStdString(DisplayTest::runFolder() + "/self-view-" +
                                         std::to_string(&c - cases) + ".png"));
        if (c.shown) {
            EXPECT_GT(other, 500) << c.what << " (after " << tick << " ticks in "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()
                                  << " ms)";
            if (!c.camera) {
                EXPECT_GT(light, 20) << c.what << ": no text in the self view";
            }
            shown[&c - cases - 2] = shot.copy(corner);
        } else {
            EXPECT_EQ(other, 0) << c.what;
            EXPECT_EQ(media->selfViewUses, 0) << c.what << ": the camera is not needed";
        }
        DisplayCallView::setMainCallView(nullptr);
    }
    // Without a camera its button is the greyed one, not the mute button.
    EXPECT_NE(shown[0], shown[1]);
}

TEST_F(DeskoDisplayOnScreen, QualityDebugAndDumpReachEveryDisplay) {
    FakeCallView view;
    Models::VideoStream* stream = streamWithPanes(&view);
    ASSERT_NE(stream, nullptr);
    VideoDisplayWindow a(false, nullptr), b(true, nullptr);
    VideoDisplayWindow::setQualityForAll(0);
    EXPECT_NE(a.diagnosticText().find("qual=low"), std::string::npos) << a.diagnosticText();
    EXPECT_NE(b.diagnosticText().find("qual=low"), std::string::npos);
    VideoDisplayWindow::setQualityForAll(2);
    EXPECT_NE(b.diagnosticText().find("qual=high"), std::string::npos);
    VideoDisplayWindow::setDisplayDebugForAll(true);
    EXPECT_NE(a.diagnosticText().find("debug level=2"), std::string::npos);
    {
        VideoDisplayWindow later(false, nullptr);
        EXPECT_NE(later.diagnosticText().find("debug level=2"), std::string::npos)
            << "windows made later take it";
    }
    VideoDisplayWindow::setDisplayDebugForAll(false);
    EXPECT_NE(b.diagnosticText().find("debug level=1"), std::string::npos);

    a.showStream(stream, &view);
    std::string dump;
    a.dump(&dump);
    char call[64], core[64];
    std::snprintf(call, sizeof call, "  Call: %p\n", static_cast<void*>(&view));
    std::snprintf(core, sizeof core, "  Video stream %p\n",
                  static_cast<void*>(stream->coreModel()));
    EXPECT_EQ(dump.rfind("Video display ", 0), 0u) << dump;
    EXPECT_NE(dump.find(call), std::string::npos) << dump;
    EXPECT_NE(dump.find(core), std::string::npos) << dump;
}

TEST_F(DeskoDisplayOnScreen, TheSeparateWindowShowsThePresentationAndHandsClicksToTheCallView) {
    FakeCallView view;
    Models::VideoStream* stream = streamWithPanes(&view);
    ASSERT_NE(stream, nullptr);
    DisplayCallView::setMainCallView(&view);
    const int references = stream->referenceCount();
    {
        SeparatePresentationWindow window(stream, nullptr);
        EXPECT_EQ(stream->referenceCount(), references + 1);
        EXPECT_EQ(window.windowTitle(), "Desko");
        window.resize(640, 360);
        window.show();
        ASSERT_TRUE(laidOut(window));
        QPoint participant, content;
        ASSERT_TRUE(find(window, kParticipant, false, &participant));
        ASSERT_TRUE(find(window, 0, true, &content));
        screenshot(window, "presentation-window.png");
        release(window, Qt::LeftButton, participant);
        window.clickTimerFired();
        EXPECT_TRUE(view.presentationClicks.empty()) << "only the content pane has a menu";
        release(window, Qt::RightButton, content);
        EXPECT_TRUE(view.presentationClicks.empty());
        release(window, Qt::LeftButton, content);
        window.clickTimerFired();
        ASSERT_EQ(view.presentationClicks.size(), 1u);
        EXPECT_EQ(view.presentationClicks[0].first, &window);
        QSignalSpy closing(&window, &SeparatePresentationWindow::presentationWindowClosing);
        emit stream->signalReleased();  // what the model says when the stream goes
        EXPECT_EQ(closing.count(), 1) << "the window closes with its stream";
        EXPECT_FALSE(window.isVisible());
    }
    EXPECT_EQ(stream->referenceCount(), references);
}

TEST_F(DeskoDisplayOnScreen, TheTinyWindowHoldsTheDisplayWithoutItsSelfView) {
    FakeCallView view;
    Models::VideoStream* stream = streamWithPanes(&view);
    ASSERT_NE(stream, nullptr);
    QWidget main;
    auto* display = new VideoDisplayWindow(false, &main);
    display->showStream(stream, &view);
    {
        TinyVideoWindow tiny(display);
        EXPECT_EQ(display->parentWidget(), &tiny);
        EXPECT_EQ(tiny.size(), QSize(416, 234));
        EXPECT_EQ(tiny.pos(), QPoint(100, 100));
        EXPECT_TRUE(tiny.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(tiny.windowTitle(), "Desko");
        tiny.show();
        ASSERT_TRUE(DisplayTest::runUntil([&] { return display->width() > 300; }));
        ASSERT_TRUE(laidOut(*display));
        screenshot(*display, "tiny-window.png");
        display->setParent(&main);  // the main window takes its display back
    }
    EXPECT_EQ(display->parentWidget(), &main) << "the display outlives the tiny window";
    // Back in its window it draws the stream again.
    main.resize(640, 400);
    display->setGeometry(0, 0, 640, 360);
    main.show();
    display->show();
    ASSERT_TRUE(DisplayTest::runUntil([&] { return display->isVisible(); }));
    ASSERT_TRUE(laidOut(*display));
}

// The self view of a call the user takes full part in shows in the main
// window's display; moved into the tiny window, the display shows it no
// more (the view was shown when it was hidden: it goes at once).
TEST_F(DeskoDisplayOnScreen, TheTinyWindowHidesTheSelfViewTheDisplayShowed) {
    FakeCallView view;
    view.mode = Models::PARTICIPATION_MODE_MICROPHONE;
    view.callAdapter = Models::callAdapter(makeCall(0x2));
    DisplayCallView::setMainCallView(&view);
    media->camera = false;  // the view's "No camera" text: white on grey
    Models::VideoStream* stream = streamWithPanes(&view);
    ASSERT_NE(stream, nullptr);
    QWidget main;
    main.resize(640, 400);
    auto* display = new VideoDisplayWindow(false, &main);
    display->setGeometry(0, 0, 640, 360);
    main.show();
    display->showStream(stream, &view);
    // The white pixels of the display's top left corner, after ticks
    // enough for a view to fade in.
    auto lightInCorner = [&] {
        QImage shot;
        for (int tick = 0; tick < 30; ++tick) {
            display->tickForTest();
            QApplication::processEvents();
            shot = display->grabBackBuffer().convertToFormat(QImage::Format_RGB32);
        }
        int light = 0;
        for (int y = 0; y < 100 && y < shot.height(); ++y) {
            for (int x = 0; x < 150 && x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                light += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
            }
        }
        return light;
    };
    EXPECT_GT(lightInCorner(), 20) << "the self view shows in the main window";
    main.hide();
    {
        TinyVideoWindow tiny(display);
        tiny.show();
        ASSERT_TRUE(DisplayTest::runUntil([&] { return display->width() > 300; }));
        EXPECT_EQ(lightInCorner(), 0) << "the self view shows in the tiny window";
        display->setParent(&main);
    }
    DisplayCallView::setMainCallView(nullptr);
}

}  // namespace
}  // namespace Ui
}  // namespace Desko
