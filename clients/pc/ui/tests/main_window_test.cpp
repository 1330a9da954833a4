#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/dialogs.h"
#include "clients/pc/ui/login_widget.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/ui_events.h"
#include "clients/pc/ui/user_menu.h"
#include "clients/pc/ui/video_display/video_display_window.h"
#include "tools/test_support/wait_for.h"

using namespace Desko::Ui;
namespace Models = Desko::Models;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
        setDebug(false);
    }
    static std::unique_ptr<MainWindow> make(std::vector<std::string> start = {"desko"}) {
        std::vector<char*> argv;
        static std::vector<std::string> kept;
        kept = std::move(start);
        for (auto& s : kept) argv.push_back(s.data());
        return std::make_unique<MainWindow>(static_cast<int>(argv.size()), argv.data());
    }
    static void process() { QCoreApplication::processEvents(); }
};

}  // namespace

TEST_F(MainWindowTest, StartsHiddenBehindTheSignInWindowAndShowsWhenABridgeIsFound) {
    auto window = make({"desko", "?url=first"});
    EXPECT_EQ(window->launchQuery(), "?url=first");
    EXPECT_FALSE(window->isVisible());
    QPointer<LoginWidget> login = window->loginWidget();
    ASSERT_FALSE(login.isNull());
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(window->screen(), MainWindow::ScreenNone);
    EXPECT_FALSE(window->signOutAction()->isVisible());

    // A later start hands its arguments over and raises the sign-in window.
    QSignalSpy relaunched(window.get(), &MainWindow::relaunched);
    std::string second[] = {"desko", "?url=room&pin=1"};
    char* texts[] = {second[0].data(), second[1].data()};
    QCoreApplication::postEvent(window.get(), new EventProcessRestarted(2, texts));
    ASSERT_TRUE(TestSupport::waitFor([&] {
        process();
        return relaunched.count() == 1;
    }));
    EXPECT_EQ(window->launchQuery(), "?url=room&pin=1");

    emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        process();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return login.isNull();
    }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->loginWidget(), nullptr);
    EXPECT_TRUE(window->signOutAction()->isVisible());
    EXPECT_TRUE(window->restoreAction()->isVisible());
    EXPECT_FALSE(window->serverLost());

    // Connected: the home screen; an orderly disconnect goes back to a new
    // sign-in window and hides this one.
    window->xmppConnected();
    EXPECT_EQ(window->screen(), MainWindow::ScreenHome);
    EXPECT_TRUE(window->homeScreen()->isVisible());
    window->xmppDisconnected(::Xmpp::DISCONNECT_ORDERLY);
    EXPECT_FALSE(window->isVisible());
    ASSERT_NE(window->loginWidget(), nullptr);
    EXPECT_TRUE(window->loginWidget()->isVisible());
    EXPECT_FALSE(window->signOutAction()->isVisible());
}

TEST_F(MainWindowTest, LostConnectionShowsTheBannerUntilTheBridgeIsBack) {
    auto window = make();
    emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
    process();
    window->xmppConnected();
    window->resize(1000, 700);
    window->resizeStuff();
    EXPECT_EQ(window->homeScreen()->geometry(), QRect(0, 44, 1000, 656));
    window->xmppDisconnected(::Xmpp::DISCONNECT_CONNECTION_REFUSED);
    EXPECT_TRUE(window->connectionLost());
    EXPECT_EQ(window->loginWidget(), nullptr);  // no return to sign-in
    EXPECT_TRUE(window->homeQualityBar()->isVisibleTo(window.get()));
    EXPECT_EQ(window->homeQualityBar()->geometry(), QRect(0, 44, 1000, 35));
    EXPECT_EQ(window->homeScreen()->geometry(), QRect(0, 79, 1000, 621));
    emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
    process();
    EXPECT_FALSE(window->connectionLost());
    EXPECT_FALSE(window->homeQualityBar()->isVisibleTo(window.get()));
    window->systemTrayQuitSelected();
}

TEST_F(MainWindowTest, ScreensAndLayoutNumbers) {
    auto window = make();
    window->show();
    window->setScreen(MainWindow::ScreenHome);
    // A small window is laid out as if it were 800 x 600.
    window->setMinimumSize(0, 0);
    window->resize(600, 400);
    window->resizeStuff();
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    EXPECT_EQ(window->homeBar()->geometry(), QRect(0, 0, 800, 44));
    EXPECT_EQ(window->homeScreen()->geometry(), QRect(0, 44, 800, 556));
    EXPECT_TRUE(window->homeBar()->isVisible());
    EXPECT_FALSE(window->inCallBar()->isVisible());
    // The side panel lies over the home screen's right edge.
    window->resize(1000, 700);
    window->homeBar()->settingsButton()->click();
    EXPECT_TRUE(window->homeSidePanel()->isVisible());
    EXPECT_EQ(window->homeSidePanel()->geometry(), QRect(730, 44, 270, 656));
    // The settings button's panel is the user menu with the call devices.
    auto* menu = window->homeSidePanel()->findChild<UserMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_NE(menu->findChild<CallSettings*>(), nullptr);
    // It fills the side panel, flush with the bar and the window's edges, so
    // that its scroll bar stays inside the window.
    EXPECT_EQ(menu->geometry(), QRect(0, 0, 270, 656));
    window->homeBar()->connectDeviceButton()->click();  // exclusive with settings
    EXPECT_FALSE(window->homeBar()->settingsButton()->isChecked());
    EXPECT_TRUE(window->homeSidePanel()->isVisible());
    EXPECT_FALSE(menu->isVisible());
    window->homeBar()->settingsButton()->click();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(window->homeSidePanel()->findChildren<UserMenu*>().size(), 1);
    window->homeBar()->settingsButton()->click();
    EXPECT_FALSE(window->homeSidePanel()->isVisible());
    window->homeBar()->settingsButton()->click();
    window->homeBar()->connectDeviceButton()->click();
    window->homeBar()->connectDeviceButton()->click();
    EXPECT_FALSE(window->homeSidePanel()->isVisible());

    window->setScreen(MainWindow::ScreenStartingCall);
    EXPECT_TRUE(window->startingCallWindow()->isVisible());
    EXPECT_TRUE(window->inCallBar()->isVisible());
    EXPECT_FALSE(window->inCallBar()->toggle(TOOLBAR_BUTTON_PARTICIPANTS)->isEnabled());
    EXPECT_EQ(window->startingCallWindow()->geometry(), QRect(0, 44, 1000, 656));

    window->setScreen(MainWindow::ScreenInCall);
    EXPECT_EQ(window->minimumSize(), QSize(650, 400));
    EXPECT_TRUE(window->videoDisplay()->isVisible());
    EXPECT_TRUE(window->inCallBar()->toggle(TOOLBAR_BUTTON_PARTICIPANTS)->isEnabled());
    EXPECT_EQ(window->videoDisplay()->geometry(), QRect(0, 44, 1000, 656));
    EXPECT_FALSE(window->homeScreen()->isVisible());

    QSignalSpy back(window.get(), &MainWindow::backButtonPressed);
    window->inCallBar()->backButton()->click();
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(window->screen(), MainWindow::ScreenHome);
    window->systemTrayQuitSelected();
}

TEST_F(MainWindowTest, FullScreenHidesTheBarAndEscapeLeaves) {
    auto window = make();
    window->show();
    window->setScreen(MainWindow::ScreenInCall);
    window->fullscreenPressed();
    EXPECT_TRUE(window->isFullScreenMode());
    EXPECT_TRUE(window->inCallBar()->fullscreenButton()->isChecked());
    // 3 s without activity hide the bar.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        process();
        return window->toolbarsHidden();
    }));
    EXPECT_FALSE(window->inCallBar()->isVisible());
    EXPECT_EQ(window->videoDisplay()->contentsMargins().top(), 0);
    // A key press of Tab brings it back.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &tab);
    EXPECT_FALSE(window->toolbarsHidden());
    EXPECT_TRUE(window->inCallBar()->isVisible());
    EXPECT_EQ(window->videoDisplay()->contentsMargins().top(), 44);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &escape);
    EXPECT_FALSE(window->isFullScreenMode());
    EXPECT_FALSE(window->inCallBar()->fullscreenButton()->isChecked());
    window->systemTrayQuitSelected();
}

TEST_F(MainWindowTest, GeometryIsCentredFirstThenRestored) {
    {
        auto window = make();
        window->show();
        EXPECT_EQ(window->size(), QSize(800, 600));
        window->move(40, 30);
        window->resize(900, 650);
        window->hide();
    }
    EXPECT_TRUE(QSettings().contains(QStringLiteral("mainWindowGeometry")));
    auto window = make();
    window->show();
    EXPECT_EQ(window->size(), QSize(900, 650));
    window->systemTrayQuitSelected();
}

TEST_F(MainWindowTest, CloseMinimisesOrHidesAndQuitCloses) {
    auto window = make();
    window->show();
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    QSettings().setValue(QStringLiteral("general/stayInTaskbar"), false);
    window->showNormal();
    window->close();
    EXPECT_FALSE(window->isVisible());
    window->show();
    // Quitting while signed out closes at once and saves the geometry.
    QSettings().remove(QStringLiteral("mainWindowGeometry"));
    window->systemTrayQuitSelected();
    EXPECT_TRUE(window->isQuitting());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->trayIcon()->isVisible());
    EXPECT_TRUE(QSettings().contains(QStringLiteral("mainWindowGeometry")));
}

// A click on the tray icon minimises a window in front of everything and
// brings back a minimised, hidden or full-screen one; while the sign-in
// window is up it does nothing. (Whether another program's window covers it
// is asked of the X desktop; offscreen nothing does.)
TEST_F(MainWindowTest, TrayClickMinimisesAWindowInFrontAndBringsBackAnyOther) {
    auto window = make();
    // Signing in: the sign-in window stays alone.
    ASSERT_NE(nullptr, window->loginWidget());
    window->systemTrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    // Signed in once the management server is found (again, should an
    // earlier session's end bring the sign-in window back meanwhile).
    ASSERT_TRUE(TestSupport::waitFor([&] {
        if (window->loginWidget()) {
            emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
        }
        process();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window->loginWidget() == nullptr && window->isVisible();
    }));
    ASSERT_EQ(nullptr, Desko::Models::getPresentedLocalSource());
    window->showNormal();
    window->systemTrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isMinimized());
    window->systemTrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    window->hide();
    window->systemTrayRestoreSelected();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    window->showFullScreen();
    window->systemTrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_FALSE(window->isMinimized());
    window->systemTrayQuitSelected();
}

TEST_F(MainWindowTest, InCallTogglesAreExclusive) {
    InCallMenuBar bar;
    QSignalSpy participants(&bar, &InCallMenuBar::participantsButtonPressed);
    QSignalSpy control(&bar, &InCallMenuBar::controlCentrePressed);
    bar.toggle(TOOLBAR_BUTTON_PARTICIPANTS)->click();
    EXPECT_TRUE(bar.toggle(TOOLBAR_BUTTON_PARTICIPANTS)->isChecked());
    bar.toggle(TOOLBAR_BUTTON_CONTROL_CENTRE)->click();
    EXPECT_FALSE(bar.toggle(TOOLBAR_BUTTON_PARTICIPANTS)->isChecked());
    EXPECT_TRUE(bar.toggle(TOOLBAR_BUTTON_CONTROL_CENTRE)->isChecked());
    ASSERT_EQ(participants.count(), 1);
    EXPECT_TRUE(participants.at(0).at(0).toBool());
    ASSERT_EQ(control.count(), 1);
    bar.setFullscreen(true);
    EXPECT_EQ(bar.fullscreenButton()->toolTip(), QStringLiteral("lan_toolbar_exit_fullscreen"));

    HomeScreenMenuBar home;
    QSignalSpy tabs(&home, &HomeScreenMenuBar::homeScreenTabChosen);
    home.tab(HOME_TAB_CONTACTS)->click();
    EXPECT_TRUE(home.tab(HOME_TAB_CONTACTS)->isChecked());
    EXPECT_FALSE(home.tab(HOME_TAB_NEW_CALL)->isChecked());
    home.reset();
    EXPECT_TRUE(home.tab(HOME_TAB_NEW_CALL)->isChecked());
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.at(0).at(0).toInt(), HOME_TAB_CONTACTS);
    EXPECT_EQ(tabs.at(1).at(0).toInt(), HOME_TAB_NEW_CALL);
}

// The bars' connect-device buttons show the installed panel in their side
// panel (made once), and the other panels of the side panel hide it.
QWidget* g_connectDevicePanel = nullptr;
std::function<void(bool)> g_connectDeviceAvailable;
QWidget* testConnectDevicePanel(QWidget* parent,
                                std::function<void(const Models::CallParameters&)>,
                                std::function<void(bool)> available) {
    g_connectDevicePanel = new QWidget(parent);
    g_connectDeviceAvailable = available;
    return g_connectDevicePanel;
}

TEST_F(MainWindowTest, TheConnectDeviceButtonsShowTheInstalledPanel) {
    setConnectDevicePanelFactory(&testConnectDevicePanel);
    auto window = make();
    window->show();
    window->setScreen(MainWindow::ScreenHome);
    ToolbarButton* connect = window->homeBar()->connectDeviceButton();
    // The home panel is there from the start (its availability counts), hidden.
    ASSERT_NE(g_connectDevicePanel, nullptr);
    QWidget* homePanel = g_connectDevicePanel;
    EXPECT_EQ(homePanel->parent(), window->homeSidePanel());
    EXPECT_FALSE(homePanel->isVisible());
    connect->click();
    EXPECT_TRUE(homePanel->isVisible());
    window->homeBar()->settingsButton()->click();
    EXPECT_FALSE(homePanel->isVisible());
    connect->click();
    EXPECT_TRUE(homePanel->isVisible());
    EXPECT_EQ(g_connectDevicePanel, homePanel);  // made once
    g_connectDeviceAvailable(false);
    EXPECT_FALSE(connect->isEnabled());
    g_connectDeviceAvailable(true);
    EXPECT_TRUE(connect->isEnabled());

    window->setScreen(MainWindow::ScreenInCall);
    window->inCallBar()->toggle(TOOLBAR_BUTTON_CONNECT_DEVICE)->click();
    ASSERT_NE(window->inCallSidePanel(), nullptr);
    ASSERT_NE(g_connectDevicePanel, homePanel);
    EXPECT_EQ(g_connectDevicePanel->parent(), window->inCallSidePanel());
    EXPECT_TRUE(g_connectDevicePanel->isVisible());
    window->inCallBar()->toggle(TOOLBAR_BUTTON_PARTICIPANTS)->click();
    EXPECT_FALSE(g_connectDevicePanel->isVisible());
    EXPECT_TRUE(window->inCallSidePanel()->isVisible());
    window.reset();
    setConnectDevicePanelFactory(nullptr);
    g_connectDevicePanel = nullptr;
    g_connectDeviceAvailable = nullptr;
}

// A dialog opens centred over the window the user sees, never at the
// screen's corner behind a hidden main window, and shows English texts.
TEST_F(MainWindowTest, CertificateDialogOpensOverTheSignInWindowInWords) {
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    auto window = make();
    QPointer<LoginWidget> login = window->loginWidget();
    ASSERT_FALSE(login.isNull());
    ASSERT_TRUE(login->isVisible());
    ASSERT_FALSE(window->isVisible());

    // Seen when shown: an earlier quit of this process may end the dialog's
    // own event loop at once.
    struct ShowWatch : QObject {
        QRect opened;
        QStringList texts;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* dialog = qobject_cast<BadCertificateDialog*>(watched);
            // After its show event, which places it.
            if (dialog && event->type() == QEvent::ShowToParent) {
                opened = dialog->geometry();
                for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
                for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
                    texts << button->text();
                texts << dialog->windowTitle();
                QTimer::singleShot(0, dialog, &QDialog::reject);
            }
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    window->xmppCertificateFailure(static_cast<Ssl::hostnameValidationResult>(0),
                                   static_cast<Ssl::certificateStatus>(14));
    qApp->removeEventFilter(&watch);
    const QRect& opened = watch.opened;
    const QStringList& texts = watch.texts;
    QCoreApplication::removeTranslator(&english);

    ASSERT_TRUE(opened.isValid());
    const QPoint offset = opened.center() - login->geometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << "dialog at " << opened.x() << "," << opened.y()
                                           << " over " << login->x() << "," << login->y();
    ASSERT_GE(texts.size(), 5);
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QLatin1String("lan_"))) << text.toStdString();
    }
    EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(QLatin1String("not trusted")))
        << texts.join(QLatin1Char('\n')).toStdString();
}

// Where no OpenGL context can be made (the offscreen platform without an X
// server) the main window keeps its plain in-call panel, and a video display
// made anyway stays a plain widget: with a GL child the window's flushes
// turned to GL, and Qt left the deleted window as the active one, which the
// next activation used.
TEST_F(MainWindowTest, WithoutOpenGlTheDisplayStaysPlainAndItsWindowGoesCleanly) {
    if (QOpenGLContext().create()) GTEST_SKIP() << "OpenGL contexts can be made here";
    auto window = make();
    EXPECT_EQ(qobject_cast<VideoDisplayWindow*>(window->videoDisplay()), nullptr);
    window.reset();

    auto top = std::make_unique<QWidget>();
    auto* display = new VideoDisplayWindow(false, top.get());
    display->resize(320, 240);
    top->resize(320, 240);
    top->show();
    top->activateWindow();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        process();
        return top->isActiveWindow();
    }));
    EXPECT_EQ(display->displayType(), ClientCore::QtUi::VideoDisplayWindow::DISPLAY_TYPE_USELESS);
    EXPECT_TRUE(top->findChildren<QOpenGLWidget*>().isEmpty());
    const QWidget* gone = top.get();
    top.reset();
    EXPECT_NE(QApplication::activeWindow(), gone);

    QWidget next;
    next.resize(100, 100);
    next.show();
    next.activateWindow();
    EXPECT_TRUE(TestSupport::waitFor([&] {
        process();
        return QApplication::activeWindow() == &next;
    }));
}

// Nothing internal reaches the user: the screens that stand in for views
// still to come show words or nothing, never their object names.
TEST_F(MainWindowTest, PlaceholderScreensShowNoObjectNames) {
    auto window = make();
    for (QWidget* screen :
         {window->homeScreen(), window->startingCallWindow(), window->videoDisplay(),
          window->homeQualityBar(), window->inCallQualityBar(), window->homeSidePanel()}) {
        ASSERT_FALSE(screen->objectName().isEmpty());
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(screen->objectName()))
                << screen->objectName().toStdString();
        }
    }
    window->systemTrayQuitSelected();
}

// What a dialog opens over: the shown sign-in window, else the shown main
// window, else nothing (the middle of the screen); never a hidden window.
TEST_F(MainWindowTest, DialogsOpenOverTheShownWindowOrTheScreen) {
    auto window = make();
    QPointer<LoginWidget> login = window->loginWidget();
    ASSERT_FALSE(login.isNull());
    EXPECT_EQ(dialogParent(), login.data());
    login->hide();
    EXPECT_EQ(dialogParent(), nullptr);
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_EQ(dialogParent(), window.get());
    window->showMinimized();
    EXPECT_EQ(dialogParent(), nullptr);
    window->systemTrayQuitSelected();
}

// Without a call view nothing takes part in the call, so the display may
// sleep (the call view's participation decides, see the call view cases);
// a session locked during a call switches the call's local media off.
TEST_F(MainWindowTest, SleepsWithoutACallViewAndStopsLocalMediaOnLockOnlyDuringACall) {
    static std::vector<bool> wishes;
    wishes.clear();
    setKeepAwakeFunction([](bool awake) { wishes.push_back(awake); });
    auto window = make();
    QSignalSpy stop(window.get(), &MainWindow::localMediaStopRequested);
    window->sessionLocked();
    EXPECT_EQ(stop.count(), 0) << "no call, no local media";

    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);

    window->activeCallChanged(call, true);
    EXPECT_EQ(wishes, std::vector<bool>{false});
    window->sessionLocked();
    window->sessionUnlocked();
    EXPECT_EQ(stop.count(), 1);
    window->callDestroyed();
    EXPECT_EQ(wishes, (std::vector<bool>{false, false}));

    setKeepAwakeFunction(nullptr);
    Desko::Models::Testing::endCall(call, this);
    window->systemTrayQuitSelected();
}

// The debug size entry asks width, then height, in two dialogs; a cancelled
// dialog ends it there.
TEST_F(MainWindowTest, TheDesiredSizeIsAskedWidthThenHeight) {
    auto window = make();
    const auto shownDialog = []() -> QInputDialog* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (dialog && dialog->isVisible()) return dialog;
        }
        return nullptr;
    };
    struct Case {
        const char* what;
        std::vector<bool> accepts;  // the answer of each dialog shown, in order
        QStringList asked;
    };
    const Case cases[] = {
        {"both entered", {true, true}, {"Enter desired size/Width", "Enter desired size/Height"}},
        {"the width cancelled", {false}, {"Enter desired size/Width"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->resizeDisplaySelected();
        QStringList asked;
        for (size_t i = 0; i < 3; ++i) {
            QInputDialog* dialog = shownDialog();
            if (!dialog) break;
            asked << dialog->windowTitle() + "/" + dialog->labelText();
            EXPECT_EQ(dialog->intMinimum(), 0);
            dialog->setIntValue(640);
            if (i < c.accepts.size() && c.accepts[i]) {
                dialog->accept();
            } else {
                dialog->reject();
            }
        }
        EXPECT_EQ(asked, c.asked);
    }
    window->systemTrayQuitSelected();
}

// A resource shown outside a call keeps the in-call screen through its view
// (made once, the viewed resource) until it goes offline.
TEST_F(MainWindowTest, AShownResourceKeepsTheInCallScreenUntilItGoesOffline) {
    auto window = make();
    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::ResourceCreateRequest request;
    request.name = "Room";
    snprintf(request.sip.uri, sizeof request.sip.uri, "%s", "room@example.test");
    ClientCore::Models::Resource* resource = user->createResource(request);
    ASSERT_NE(resource, nullptr);
    Desko::Models::Resource* adapter = Desko::Models::resourceAdapter(resource);
    ASSERT_NE(adapter, nullptr);

    window->showResource(adapter);
    EXPECT_EQ(window->screen(), MainWindow::ScreenInCall);
    ResourceView* view = window->resourceView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->resource(), adapter);
    EXPECT_EQ(Desko::Models::getViewedResource(), resource);
    window->showResource(adapter);
    EXPECT_EQ(window->resourceView(), view) << "the same resource keeps its view";

    // The activation attempt passed through creating and failed.
    Desko::Models::ServerObjectEventRecord record;
    record.kind = Desko::Models::ServerObjectEventRecord::KIND_STATE;
    record.state = ClientCore::Models::Resource::RESOURCE_STATE_INACTIVE;
    record.oldState = ClientCore::Models::Resource::RESOURCE_STATE_CREATING;
    adapter->emitEvent(record);
    EXPECT_EQ(window->resourceView(), nullptr);
    EXPECT_EQ(window->screen(), MainWindow::ScreenHome) << "nothing is left to show";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ClientCore::Models::TreeLock tree(*user);
    resource->signalDestroy();
}
