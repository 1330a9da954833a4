// The main window runs its in-call screen through a call view made per
// shown call: the view's video goes to the call display (stream or lobby),
// its session failure to the failure dialog, a locked session to its local
// media; while this computer presents, the shown stream moves into the tiny
// video window.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "client_core/models/message_board.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/control_centre/control_centre.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/side_panel_interface.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/toolbar_button.h"

using namespace Desko::Ui;

namespace {

std::vector<std::string> g_seen;  // what the fakes were asked, in order

class FakeCallView : public CallViewInterface {
public:
    explicit FakeCallView(Desko::Models::Call* call) : m_call(call) {}
    Desko::Models::Call* call() const override { return m_call; }
    uint32_t participationMode() const override { return m_mode; }
    void setParticipationMode(uint32_t mode) override {
        m_mode = mode;
        g_seen.push_back("mode " + std::to_string(mode));
    }
    void updateLocalParticipation() override { g_seen.push_back("update"); }
    bool localAudio() const override { return audio; }
    bool localVideo() const override { return video; }
    void setLocalVideo(bool on) override {
        video = on;
        g_seen.push_back(on ? "video on" : "video off");
    }
    void suspendLocalMedia() override { g_seen.push_back("suspend"); }
    Desko::Models::VideoStream* mainVideoStream() const override { return stream; }
    bool hasVideoStreams() const override { return false; }
    MagicMenuWidget* createLeaveDialog(bool* endsCall) override {
        if (endsCall) *endsCall = leaveEnds;
        return leaveOptions ? new MagicMenuWidget : nullptr;
    }
    MagicMenuWidget* createSharePanel() override {
        ++sharePanels;
        return new MagicMenuWidget;
    }
    QWidget* createLayoutPicker(bool inMiniBar, QWidget* parent) override {
        g_seen.push_back(inMiniBar ? "mini bar picker" : "picker");
        auto* picker = new QWidget(parent);
        picker->setObjectName(QStringLiteral("layoutPicker"));
        return picker;
    }
    void displayPaneMouseOver(uint32_t, bool) override {}
    void displayPaneMouseOut(uint32_t, bool) override {}
    void displayPaneClicked(QMouseEvent*, uint32_t, bool, bool) override {}

    bool audio = false;
    bool video = false;
    // The received main stream (the display only passes it on).
    Desko::Models::VideoStream* stream = nullptr;
    // What createLeaveDialog answers: a content (more than one way out) or
    // none, and whether the one way out ends the call.
    bool leaveOptions = false;
    bool leaveEnds = false;
    int sharePanels = 0;  // share panels made

private:
    Desko::Models::Call* m_call;
    uint32_t m_mode = 0;
};

class FakeDisplay : public CallDisplayInterface {
public:
    void showStream(Desko::Models::VideoStream*, CallViewInterface*) override {
        g_seen.push_back("stream");
        streamShown = true;
    }
    void showLobby(CallViewInterface* view) override {
        g_seen.push_back(view ? "lobby" : "lobby without view");
        streamShown = false;
    }
    void clearDisplay() override {
        g_seen.push_back("clear");
        streamShown = false;
    }
    bool hasStream() const override { return streamShown; }
    bool streamShown = false;
    QSize displaySize() const override { return QSize(640, 360); }
    void toggleZoom(const QPoint&) override {}
    void setDisplayDebug(bool on) override { g_seen.push_back(on ? "debug on" : "debug off"); }
};

class MainWindowCallView : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
        g_seen.clear();
        setCallViewFactory([](Desko::Models::Call* call) -> CallViewInterface* {
            g_seen.push_back("made");
            return new FakeCallView(call);
        });
    }
    void TearDown() override { setCallViewFactory(nullptr); }
};

}  // namespace

namespace {

// A call made active in the window, shown by a fake view over a fake
// display.
struct ShownCall {
    ShownCall(MainWindow* window, FakeDisplay* display) : window(window) {
        window->setCallDisplay(display);
        user = Desko::Models::getUserModels();
        core = user ? user->createCall(ClientCore::Models::CallParameters{}) : nullptr;
        adapter = core ? Desko::Models::callAdapter(core) : nullptr;
        if (!adapter) return;
        adapter->reference(this, __FILE__, __LINE__);
        window->activeCallChanged(core, true);
        view = dynamic_cast<FakeCallView*>(window->inCallView());
    }
    // The call is given up as the program gives one up, and is gone before
    // the next case.
    ~ShownCall() {
        if (adapter) Desko::Models::Testing::endCall(core, this);
    }
    MainWindow* window;
    ClientCore::Models::UserModels* user = nullptr;
    ClientCore::Models::Call* core = nullptr;
    Desko::Models::Call* adapter = nullptr;
    FakeCallView* view = nullptr;
};

// Only the pointers' presence matters to the window and the fake display.
int g_token = 0;
auto* const kSource = reinterpret_cast<ClientCore::Models::LocalVideoSource*>(&g_token);
auto* const kStream = reinterpret_cast<Desko::Models::VideoStream*>(&g_token);

// A window whose call bridge was found: shown, and no sign-in stands in
// for it (only then does it come back by itself).
std::unique_ptr<MainWindow> signedInWindow() {
    QCoreApplication::processEvents();  // what earlier windows left posted
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
    QCoreApplication::processEvents();
    return window;
}

void present(ClientCore::Models::LocalVideoSource* source) {
    emit Desko::Models::getModelEventHandler()->signalLocalSourcePresented(source);
}

}  // namespace

// Presenting hides the window behind the mini bar; once the call's stream
// is shown the display moves into the tiny window (the lobby hides it), and
// stopping brings display and window back and the tiny window goes.
TEST_F(MainWindowCallView, PresentingMovesTheCallsStreamIntoTheTinyWindowUntilSharingStops) {
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    struct Uninstall {
        QTranslator* translator;
        ~Uninstall() { QCoreApplication::removeTranslator(translator); }
    } uninstall{&english};
    auto window = signedInWindow();
    FakeDisplay display;
    ShownCall shown(window.get(), &display);
    ASSERT_NE(shown.view, nullptr);
    ASSERT_TRUE(window->isVisible());
    QWidget* videoDisplay = window->videoDisplay();
    QWidget* home = videoDisplay->parentWidget();

    // No stream yet: the mini bar alone.
    present(kSource);
    ASSERT_NE(window->miniBar(), nullptr);
    EXPECT_TRUE(window->miniBar()->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->tinyVideoWindow(), nullptr);

    // The call's stream arrives: shown on the display, which the tiny
    // window now holds; always on top, a title bar without buttons.
    shown.view->stream = kStream;
    g_seen.clear();
    emit shown.view->videoAvailable(true);
    EXPECT_EQ(g_seen, std::vector<std::string>{"stream"});
    QPointer<QWidget> tiny = window->tinyVideoWindow();
    ASSERT_NE(tiny, nullptr);
    EXPECT_TRUE(tiny->isVisible());
    EXPECT_TRUE(tiny->isWindow());
    EXPECT_EQ(videoDisplay->parentWidget(), tiny.data());
    EXPECT_TRUE(videoDisplay->isVisibleTo(tiny));
    EXPECT_TRUE(tiny->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(tiny->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(tiny->size(), QSize(416, 234));
    EXPECT_EQ(tiny->windowTitle(), QStringLiteral("Desko"));

    // The stream goes (the lobby): the tiny window hides; it comes back
    // with the stream, the same window.
    shown.view->stream = nullptr;
    emit shown.view->videoAvailable(false);
    EXPECT_FALSE(tiny->isVisible());
    shown.view->stream = kStream;
    emit shown.view->videoAvailable(true);
    EXPECT_EQ(window->tinyVideoWindow(), tiny.data());
    EXPECT_TRUE(tiny->isVisible());
    present(kSource);  // again: still one mini bar and one tiny window
    EXPECT_EQ(window->tinyVideoWindow(), tiny.data());

    // Sharing stops: the window and its display are back.
    present(nullptr);
    EXPECT_EQ(window->miniBar(), nullptr);
    EXPECT_EQ(window->tinyVideoWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(videoDisplay->parentWidget(), home);
    EXPECT_TRUE(DeskoTest::waitProcessing([&] { return tiny.isNull(); }));
    window->systemTrayQuitSelected();
}

// The tiny window shows its call: it goes when the call goes (the display
// back in the window) and when the window goes; the display is never lost.
TEST_F(MainWindowCallView, NoTinyWindowOutlivesItsCallOrTheWindow) {
    struct Case {
        const char* what;
        bool windowGoes;  // else the call goes
    };
    for (const Case c : {Case{"the window goes", true}, Case{"the call goes", false}}) {
        SCOPED_TRACE(c.what);
        auto window = signedInWindow();
        FakeDisplay display;
        QPointer<QWidget> tiny;
        QPointer<QWidget> videoDisplay = window->videoDisplay();
        {
            ShownCall shown(window.get(), &display);
            ASSERT_NE(shown.view, nullptr);
            shown.view->stream = kStream;
            emit shown.view->videoAvailable(true);
            present(kSource);
            tiny = window->tinyVideoWindow();
            ASSERT_NE(tiny, nullptr) << "the stream was shown before presenting";
            EXPECT_EQ(videoDisplay->parentWidget(), tiny.data());
            if (c.windowGoes) {
                window.reset();
            } else {
                window->callDestroyed();
            }
        }
        EXPECT_TRUE(DeskoTest::waitProcessing([&] { return tiny.isNull(); }));
        if (c.windowGoes) {
            EXPECT_TRUE(videoDisplay.isNull()) << "gone with the window, not left over";
            continue;
        }
        EXPECT_EQ(window->inCallView(), nullptr);
        EXPECT_EQ(window->tinyVideoWindow(), nullptr);
        EXPECT_EQ(videoDisplay->window(), window.get());
        // Sharing ends afterwards: the window is back, nothing else to do.
        present(nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->miniBar(), nullptr);
        window->systemTrayQuitSelected();
    }
}

TEST_F(MainWindowCallView, TheShownCallsViewDrivesTheDisplayTheDialogAndTheLock) {
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    FakeDisplay display;
    window->setCallDisplay(&display);
    EXPECT_EQ(window->inCallView(), nullptr);

    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);

    window->activeCallChanged(call, true);
    auto* view = dynamic_cast<FakeCallView*>(window->inCallView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->call(), adapter);

    // No stream received: the lobby.
    g_seen.clear();
    emit view->videoAvailable(false);
    EXPECT_EQ(g_seen, std::vector<std::string>{"lobby"});

    // The session failed after it connected: the failure dialog.
    emit view->showSessionFailedDialog();
    auto* dialog = window->findChild<DiagnosticsWindow*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();

    // Locked with local audio: local media stop; with video only: video off.
    g_seen.clear();
    view->audio = true;
    window->sessionLocked();
    view->audio = false;
    view->video = true;
    window->sessionLocked();
    EXPECT_EQ(g_seen, (std::vector<std::string>{"suspend", "video off"}));

    // The call goes: the display is cleared and the view goes later.
    QPointer<CallViewInterface> gone(view);
    g_seen.clear();
    window->callDestroyed();
    EXPECT_EQ(window->inCallView(), nullptr);
    EXPECT_EQ(g_seen.front(), "clear");
    EXPECT_TRUE(DeskoTest::waitProcessing([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));

    Desko::Models::Testing::endCall(call, this);
    window->systemTrayQuitSelected();
}

// The in-call bar's control-centre button shows the side panel with the
// control centre, whose layouts page is the shown call view's picker in
// its full form; the participants button puts it away; another call's view
// gets a centre of its own.
TEST_F(MainWindowCallView, TheControlCentreButtonShowsTheViewsLayoutPicker) {
    setControlCentreFactory(&makeControlCentre);
    auto window = signedInWindow();
    FakeDisplay display;
    std::unique_ptr<ShownCall> shown = std::make_unique<ShownCall>(window.get(), &display);
    ASSERT_NE(shown->view, nullptr);
    g_seen.clear();
    emit window->inCallBar()->controlCentrePressed(true);
    auto* centre = qobject_cast<ControlCentre*>(window->controlCentre());
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->callView(), shown->view);
    ASSERT_NE(centre->layoutPicker(), nullptr);
    EXPECT_EQ(centre->layoutPicker()->objectName(), QStringLiteral("layoutPicker"));
    EXPECT_EQ(g_seen, std::vector<std::string>{"picker"});
    EXPECT_TRUE(window->inCallSidePanel()->property("shown").toBool());
    EXPECT_FALSE(centre->isHidden());

    emit window->inCallBar()->participantsButtonPressed(true);
    EXPECT_TRUE(centre->isHidden());
    emit window->inCallBar()->controlCentrePressed(true);
    EXPECT_EQ(window->controlCentre(), centre) << "the same view's centre again";
    EXPECT_FALSE(centre->isHidden());
    emit window->inCallBar()->controlCentrePressed(false);
    EXPECT_FALSE(window->inCallSidePanel()->property("shown").toBool());

    // Another call: its view gets a new centre.
    QPointer<ControlCentre> old(centre);
    shown.reset();
    shown = std::make_unique<ShownCall>(window.get(), &display);
    ASSERT_NE(shown->view, nullptr);
    emit window->inCallBar()->controlCentrePressed(true);
    EXPECT_TRUE(old.isNull());
    centre = qobject_cast<ControlCentre*>(window->controlCentre());
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->callView(), shown->view);
    shown.reset();
    window->systemTrayQuitSelected();
    setControlCentreFactory(nullptr);
}

// The chat button's panel: the maker's pane for the call's board fills the
// side panel, gives way to the control centre, and goes with its call; the
// in-call bar counts that board's messages.
TEST_F(MainWindowCallView, TheChatButtonShowsTheCallsBoardPane) {
    static Desko::Models::MessageBoard* g_madeFor = nullptr;
    setMessageBoardPanelFactory([](QWidget* parent, Desko::Models::MessageBoard* board) {
        g_madeFor = board;
        auto* pane = new QWidget(parent);
        pane->setObjectName(QStringLiteral("boardPane"));
        return pane;
    });
    auto window = signedInWindow();
    FakeDisplay display;
    std::unique_ptr<ShownCall> shown = std::make_unique<ShownCall>(window.get(), &display);
    ASSERT_NE(shown->view, nullptr);
    Desko::Models::MessageBoard* board =
        Desko::Models::messageBoardAdapter(shown->core->getMessageBoard());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(window->inCallBar()->messageBoard(), board);

    emit window->inCallBar()->messageBoardButtonPressed(true);
    QPointer<QWidget> pane = window->messageBoardPanel();
    ASSERT_FALSE(pane.isNull());
    EXPECT_EQ(g_madeFor, board);
    EXPECT_EQ(pane->parentWidget(), window->inCallSidePanel());
    EXPECT_FALSE(pane->isHidden());
    EXPECT_TRUE(window->inCallSidePanel()->property("shown").toBool());
    emit window->inCallBar()->controlCentrePressed(true);
    EXPECT_TRUE(pane->isHidden());
    emit window->inCallBar()->messageBoardButtonPressed(true);
    EXPECT_EQ(window->messageBoardPanel(), pane.data()) << "the same board's pane again";
    EXPECT_FALSE(pane->isHidden());
    emit window->inCallBar()->messageBoardButtonPressed(false);
    EXPECT_FALSE(window->inCallSidePanel()->property("shown").toBool());

    // The call goes: its pane goes, and the bar counts no board.
    shown.reset();
    EXPECT_TRUE(pane.isNull());
    EXPECT_EQ(window->inCallBar()->messageBoard(), nullptr);
    setMessageBoardPanelFactory(nullptr);
    window->systemTrayQuitSelected();
}

// The machine stays awake exactly while this computer takes part in the
// shown call, as the call view tells its participation.
TEST_F(MainWindowCallView, KeepsAwakeWhileThisComputerTakesPartInTheCall) {
    static std::vector<bool> wishes;
    wishes.clear();
    setKeepAwakeFunction([](bool awake) { wishes.push_back(awake); });
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);

    window->activeCallChanged(call, true);
    auto* view = dynamic_cast<FakeCallView*>(window->inCallView());
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(wishes.empty());
    EXPECT_FALSE(wishes.back()) << "shown, but not yet taking part";

    struct Step {
        const char* what;
        uint32_t mode;
        bool awake;
    };
    const Step steps[] = {
        {"full participation", 2, true},
        {"stopped participating (another device took over)", 0, false},
        {"presentation only", 1, true},
        {"left", 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        view->setParticipationMode(s.mode);
        emit view->localParticipationChanged(s.mode, false, false);
        EXPECT_EQ(wishes.back(), s.awake);
    }
    view->setParticipationMode(2);
    emit view->localParticipationChanged(2, true, true);
    window->callDestroyed();
    EXPECT_FALSE(wishes.back()) << "no call shown";

    setKeepAwakeFunction(nullptr);
    Desko::Models::Testing::endCall(call, this);
    window->systemTrayQuitSelected();
}

// The leave button offers what the shown call's view hands out: the arrow
// and its menu only with more than one way out, the tool tip by whether the
// one way out ends the call; without a view it is back to cancelling.
// A call in call that goes is reported as ended by the service, unless the
// user chose to leave or end it from the leave options first.
TEST_F(MainWindowCallView, ACallLeftThroughTheLeaveOptionsIsNoDrop) {
    auto window = signedInWindow();
    FakeDisplay display;
    auto endedMessage = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("callEndedMessage") && w->isVisible()) return w;
        return static_cast<QWidget*>(nullptr);
    };
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "left through the options" : "dropped");
        ShownCall shown(window.get(), &display);
        ASSERT_NE(shown.view, nullptr);
        window->callStateChanged(ClientCore::Models::CALL_STATE_IN_CALL,
                                 ClientCore::Models::CALL_STATE_ACTIVE);
        if (chosen) emit shown.view->callLeaveDialogOptionClicked();
        window->callStateChanged(ClientCore::Models::CALL_STATE_ENDED,
                                 ClientCore::Models::CALL_STATE_IN_CALL);
        QWidget* message = endedMessage();
        EXPECT_EQ(message != nullptr, !chosen);
        if (message) message->close();
        DeskoTest::waitProcessing([&] { return !endedMessage(); });
    }
}

TEST_F(MainWindowCallView, LeaveButtonFollowsTheViewsLeaveOptions) {
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);
    window->activeCallChanged(call, true);
    auto* view = dynamic_cast<FakeCallView*>(window->inCallView());
    ASSERT_NE(view, nullptr);
    InCallMenuBar* bar = window->inCallBar();
    CallLeaveButton* leave = bar->leaveButton();
    ASSERT_NE(leave, nullptr);

    // The view's share panel is the share button's drop-down.
    ToolbarButton* share = bar->shareButton();
    EXPECT_EQ(view->sharePanels, 1);
    ASSERT_NE(bar->shareMenu()->content(), nullptr);
    EXPECT_EQ(share->menu(), bar->shareMenu());
    for (bool disabled : {true, false}) {
        bar->setButtonsDisabled(disabled);
        EXPECT_EQ(share->isEnabled(), !disabled);
    }

    const QString leaveTip = CallLeaveButton::tr("lan_leave_call_button_tooltip_leave");
    const QString endTip = CallLeaveButton::tr("lan_leave_call_button_tooltip_end");
    const struct {
        const char* name;
        bool options, ends;
        bool arrow;
        QString tip;
    } cases[] = {
        {"may only leave", false, false, false, leaveTip},
        {"leaving ends it", false, true, false, endTip},
        {"several ways out", true, false, true, leaveTip},
        {"back to one", false, false, false, leaveTip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->leaveOptions = c.options;
        view->leaveEnds = c.ends;
        emit view->leaveOptionsChanged();
        EXPECT_EQ(leave->arrowButton()->isVisibleTo(leave), c.arrow);
        EXPECT_EQ(leave->arrowButton()->menu() != nullptr, c.arrow);
        EXPECT_EQ(leave->menu()->content() != nullptr, c.arrow);
        EXPECT_EQ(leave->mainButton()->toolTip(), c.tip);
    }
    EXPECT_EQ(view->sharePanels, 1);  // made once for the view
    EXPECT_EQ(leave->menu()->objectName(), QStringLiteral("endCallMenu"));
    EXPECT_EQ(leave->arrowButton()->objectName(), QStringLiteral("endCallIcon"));

    // The open options keep the bars; the content closes its menu.
    view->leaveOptions = true;
    emit view->leaveOptionsChanged();
    leave->menu()->popup(QPoint(100, 100));
    ASSERT_TRUE(DeskoTest::waitProcessing([&] { return leave->menu()->isVisible(); }));
    EXPECT_TRUE(bar->isMenuOpen());
    emit leave->menu()->content()->trigger();
    EXPECT_FALSE(bar->isMenuOpen());

    // A click on the arrow leaves nothing (without its menu here: the menu
    // would run modally).
    leave->setEnabled(true);
    QSignalSpy arrowLeaves(leave, &CallLeaveButton::endCallClicked);
    leave->arrowButton()->setMenu(nullptr);
    leave->arrowButton()->click();
    leave->arrowButton()->setMenu(leave->menu());
    EXPECT_EQ(arrowLeaves.count(), 0);

    // A call not yet in call keeps the cancel text.
    emit bar->updateLeaveButtonText();
    EXPECT_EQ(leave->mainButton()->text(), CallLeaveButton::tr("lan_leave_call_button_cancel"));

    // The main button leaves (enabled by hand above: the program's window
    // enables it, which this test window is not; the bar's tests cover that).
    QSignalSpy clicked(leave, &CallLeaveButton::endCallClicked);
    leave->mainButton()->click();
    EXPECT_EQ(clicked.count(), 1);

    // The call goes: no options, the cancel text again.
    window->callDestroyed();
    EXPECT_EQ(bar->shareMenu()->content(), nullptr);
    EXPECT_FALSE(share->isEnabled());
    EXPECT_FALSE(leave->arrowButton()->isVisibleTo(leave));
    EXPECT_EQ(leave->menu()->content(), nullptr);
    EXPECT_EQ(leave->mainButton()->text(), CallLeaveButton::tr("lan_leave_call_button_cancel"));

    Desko::Models::Testing::endCall(call, this);
    window->systemTrayQuitSelected();
}

TEST(CallLeaveButtonText, TurnsToLeaveOnlyInCallWhenConnectedOrAHuddletsCall) {
    const struct {
        uint32_t state, outgoing;
        bool huddlet;
        bool leave;
    } cases[] = {
        {5, 2, false, false},  // an invitee ringing: still cancelling
        {5, 3, false, true},   // connected
        {5, 1, false, false},  // calling
        {5, 0, true, true},    // a huddlet's call
        {4, 3, false, false},  // not yet in call
        {6, 3, true, false},   // on hold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallLeaveButton::readsLeave(c.state, c.outgoing, c.huddlet), c.leave)
            << c.state << " " << c.outgoing << " " << c.huddlet;
    }
}

namespace {

// A side panel that records the page slots the main window calls and
// answers what the window asks of it as told.
class FakeSidePanel : public SidePanelInterface {
public:
    using SidePanelInterface::SidePanelInterface;
    void setShown(bool shown) override { m_shown = shown; }
    bool isShown() const override { return m_shown; }
    bool isMessageBoardShown() const override { return m_shown && boardPage; }
    int participantsNumber() const override { return participants; }
    void participantsButtonPressed(bool checked) override { pressed("participants", checked); }
    void messageBoardButtonPressed(bool checked) override {
        pressed("board", checked);
        if (checked) boardPage = true;
    }
    void connectDeviceButtonPressed(bool checked) override { pressed("device", checked); }
    void userMenuButtonPressed(bool checked) override { pressed("user menu", checked); }
    void controlCentreButtonPressed(bool checked) override {
        pressed("centre", checked);
        if (checked) boardPage = false;
    }

    bool boardPage = false;
    int participants = 2;

private:
    void pressed(const char* page, bool checked) {
        g_seen.push_back(std::string(page) + (checked ? " on" : " off"));
    }
    bool m_shown = false;
};

FakeSidePanel* g_sidePanel = nullptr;  // the last one made

}  // namespace

// With a maker installed, each call view gets its side panel at once (its
// participant count on the in-call bar's badge); the bar's five toggles
// reach the panel's page slots and show or hide it; whether the call's
// board is visible asks the panel; the panel goes with its call.
TEST_F(MainWindowCallView, TheInCallBarsTogglesOpenTheSidePanelsPages) {
    setInCallSidePanelFactory([](CallViewInterface*, QWidget* parent) -> SidePanelInterface* {
        return g_sidePanel = new FakeSidePanel(parent);
    });
    auto window = signedInWindow();
    FakeDisplay display;
    auto shown = std::make_unique<ShownCall>(window.get(), &display);
    ASSERT_NE(shown->view, nullptr);
    QPointer<FakeSidePanel> panel(g_sidePanel);
    ASSERT_FALSE(panel.isNull());
    EXPECT_EQ(window->inCallSidePanel(), panel.data());
    EXPECT_TRUE(panel->isHidden());
    ToolbarButton* participants = window->inCallBar()->toggle(TOOLBAR_BUTTON_PARTICIPANTS);
    EXPECT_TRUE(participants->isBadgeShown());
    EXPECT_EQ(participants->badgeValue(), 2);
    emit panel->participantsNumberChanged(5);
    EXPECT_EQ(participants->badgeValue(), 5);
    emit panel->participantsNumberChanged(0);
    EXPECT_FALSE(participants->isBadgeShown());

    InCallMenuBar* bar = window->inCallBar();
    const struct {
        void (InCallMenuBar::*toggle)(bool);
        const char* page;
    } toggles[] = {{&InCallMenuBar::participantsButtonPressed, "participants"},
                   {&InCallMenuBar::messageBoardButtonPressed, "board"},
                   {&InCallMenuBar::connectDevicePressed, "device"},
                   {&InCallMenuBar::userMenuPressed, "user menu"},
                   {&InCallMenuBar::controlCentrePressed, "centre"}};
    for (const auto& t : toggles) {
        for (bool checked : {true, false}) {
            g_seen.clear();
            emit(bar->*t.toggle)(checked);
            EXPECT_EQ(g_seen,
                      std::vector<std::string>{std::string(t.page) + (checked ? " on" : " off")});
            EXPECT_EQ(panel->isShown(), checked) << t.page;
            EXPECT_EQ(window->inCallSidePanel()->property("shown").toBool(), checked) << t.page;
        }
    }

    // Visible only on the in-call screen, with the panel on its board page,
    // and for the board of the shown call.
    Desko::Models::MessageBoard* board =
        Desko::Models::messageBoardAdapter(shown->core->getMessageBoard());
    ASSERT_NE(board, nullptr);
    auto* otherBoard = reinterpret_cast<Desko::Models::MessageBoard*>(&g_token);
    const struct {
        int screen;
        bool boardOpen;
        Desko::Models::MessageBoard* asked;
        bool visible;
    } cases[] = {{MainWindow::ScreenInCall, true, board, true},
                 {MainWindow::ScreenInCall, true, otherBoard, false},
                 {MainWindow::ScreenInCall, true, nullptr, false},
                 {MainWindow::ScreenInCall, false, board, false},
                 {MainWindow::ScreenHome, true, board, false},
                 {MainWindow::ScreenStartingCall, true, board, false}};
    for (const auto& c : cases) {
        window->setScreen(c.screen);
        if (c.boardOpen)
            emit bar->messageBoardButtonPressed(true);
        else
            emit bar->controlCentrePressed(true);
        EXPECT_EQ(window->isMessageBoardVisible(c.asked), c.visible)
            << c.screen << " " << c.boardOpen << " " << (c.asked == board);
    }
    emit bar->messageBoardButtonPressed(false);
    EXPECT_FALSE(window->isMessageBoardVisible(board)) << "the panel put away";

    // The call goes: its panel goes with it, and the badge is cleared.
    emit panel->participantsNumberChanged(3);
    shown.reset();
    EXPECT_TRUE(DeskoTest::waitProcessing([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel.isNull();
    }));
    EXPECT_EQ(window->inCallSidePanel(), nullptr);
    EXPECT_FALSE(participants->isBadgeShown());
    EXPECT_FALSE(window->isMessageBoardVisible(board));
    setInCallSidePanelFactory(nullptr);
    window->systemTrayQuitSelected();
}
