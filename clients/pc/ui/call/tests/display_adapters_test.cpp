// The program's call view on the real desktop display window, joined by the
// display adapters: the view's video drives the window (stream or lobby)
// and the window's pane input and hiding reach the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/call/display_adapters.h"
#include "clients/pc/ui/call/tests/call_test_support.h"
#include "clients/pc/ui/video_call_display.h"
#include "clients/pc/ui/video_display/video_display_window.h"

using namespace Desko::Ui;
using DeskoCallTest::stream;
namespace Core = ClientCore::Models;

namespace {

class DisplayAdaptersTest : public DeskoCallTest::CallTest {
protected:
    void TearDown() override {
        display.reset();
        view.reset();
        CallTest::TearDown();
    }
    // A call in call with these streams, its view made as the program makes
    // it, and the display window the main window shows it on.
    bool start(uint32_t n, const std::vector<Core::MediaStreamDescriptor>& video) {
        Desko::Models::Call* call = invitation(n, video, true);
        if (!call || !makeActive(call)) return false;
        view.reset(dynamic_cast<CallView*>(makeCallView(call)));
        if (!view) return false;
        view->setParticipationMode(2);
        view->updateLocalParticipation();
        display = std::make_unique<VideoDisplayWindow>(false, nullptr);
        callDisplay = std::make_unique<VideoCallDisplay>(display.get());
        // As the main window does on the view's word.
        QObject::connect(view.get(), &CallViewInterface::videoAvailable, [this] {
            if (Desko::Models::VideoStream* s = view->mainVideoStream()) {
                callDisplay->showStream(s, view.get());
            } else {
                callDisplay->showLobby(view.get());
            }
        });
        return true;
    }
    // Runs f while the menu the view opens is up, then closes it; answers
    // whether a pane menu was shown (and whether it offered the pop row).
    static bool withPaneMenu(const std::function<void()>& f, bool* popOffered = nullptr) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<PopupMenu*>(w);
                if (menu && menu->isVisible()) {
                    seen = true;
                    if (popOffered) *popOffered = menu->popEntry() != nullptr;
                    menu->close();
                }
            }
        });
        f();
        return seen;
    }

    std::unique_ptr<CallView> view;
    std::unique_ptr<VideoDisplayWindow> display;
    std::unique_ptr<VideoCallDisplay> callDisplay;
};

}  // namespace

TEST_F(DisplayAdaptersTest, TheViewsVideoDrivesTheRealDisplayAndItsPanesReachTheView) {
    ASSERT_TRUE(start(20, {stream(101, 0x60)}));
    DisplayCallView* side = displayCallView(view.get());
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->call(), view->call());
    EXPECT_EQ(side->participationMode(), Desko::Models::PARTICIPATION_MODE_MICROPHONE);

    emit view->videoAvailable(true);
    ASSERT_NE(view->mainVideoStream(), nullptr);
    EXPECT_EQ(display->shownStream(), view->mainVideoStream());
    EXPECT_EQ(display->callView(), side);
    EXPECT_TRUE(callDisplay->hasStream());

    // The window's pane click, pointer and hiding reach the view.
    QSignalSpy highlighted(view.get(), &CallViewInterface::participantHighlighted);
    QSignalSpy hidden(view.get(), &CallViewInterface::displayHidden);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(120, 80), QPointF(300, 200),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(withPaneMenu([&] { emit display->paneClicked(&release, 0, true, true); }));
    emit display->paneMouseOut(0, false);
    EXPECT_EQ(highlighted.count(), 1);
    emit display->displayHidden();
    EXPECT_EQ(hidden.count(), 1);

    // A click on a popped-out presentation: the pane menu, popped, pop offered.
    bool popOffered = false;
    EXPECT_TRUE(withPaneMenu(
        [&] { side->presentationPaneClicked(display.get(), &release, true); }, &popOffered));
    EXPECT_TRUE(popOffered);

    callDisplay->clearDisplay();
    EXPECT_FALSE(callDisplay->hasStream());
    EXPECT_EQ(display->callView(), nullptr);
}

TEST_F(DisplayAdaptersTest, WithoutAStreamTheDisplayShowsTheViewsLobby) {
    ASSERT_TRUE(start(21, {}));
    emit view->videoAvailable(false);
    EXPECT_FALSE(display->hasStream());
    EXPECT_EQ(display->callView(), displayCallView(view.get()));
    EXPECT_EQ(displayCallView(nullptr), nullptr);
}

// The menu of a popped-out presentation runs modally from the display's
// click; its window or the call view goes while it is up: the menu closes
// and nothing of either is touched after it returns.
TEST_F(DisplayAdaptersTest, ThePresentationMenuTouchesNothingWhenItsOwnerGoesUnderIt) {
    struct Case {
        const char* what;
        uint32_t call;
        bool viewGoes;  // else the window goes
    };
    const Case cases[] = {{"the call ends", 22, true}, {"the window closes", 23, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start(c.call, {stream(c.call * 10 + 1, 0x60)}));
        emit view->videoAvailable(true);
        DisplayCallView* side = displayCallView(view.get());
        ASSERT_NE(side, nullptr);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(120, 80), QPointF(300, 200),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<PopupMenu*>(w);
                seen = seen || (menu && menu->isVisible());
            }
            if (c.viewGoes) {
                view.reset();
            } else {
                display.reset();
            }
        });
        side->presentationPaneClicked(display.get(), &release, true);
        EXPECT_TRUE(seen);
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<PopupMenu*>(w), nullptr) << "the menu was left behind";
        display.reset();
        view.reset();
    }
}
