// What the main window wires together: a service link handed over by a later
// start ends in a join on the call bridge, the debug menus of both bars open
// their windows, and the active call moves the window between its screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTranslator>
#include <cstdlib>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/shell/start_up.h"
#include "clients/pc/ui/debug_windows.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/ui_events.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/wait_for.h"

using namespace Desko::Ui;
using DeskoTest::waitProcessing;

namespace {

// Set DESKO_SCREENSHOT_DIR to keep pictures of the windows.
void keepPicture(QWidget* widget, const char* name) {
    if (const char* folder = std::getenv("DESKO_SCREENSHOT_DIR"))
        widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
}

QAction* menuAction(MenuBar* bar, const QString& text) {
    for (QAction* action : bar->debugMenu()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class MainWindowWiring : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
    }
    void TearDown() override { setDebug(false); }
};

}  // namespace

TEST_F(MainWindowWiring, ServiceLinkOnALaterStartIsJoinedOnTheBridge) {
    ASSERT_TRUE(DeskoTest::endSignIn());
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();

    // The English texts, for the window title.
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    struct Uninstall {
        QTranslator* translator;
        ~Uninstall() { QCoreApplication::removeTranslator(translator); }
    } uninstall{&english};
    char name[] = "desko";
    char* argv[] = {name};
    MainWindow window(1, argv);
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(waitProcessing([&] {
        return window.isVisible() && window.screen() == MainWindow::ScreenHome;
    })) << service.log();

    // A second start with a link in the service's own scheme: main rewrites
    // it into a launch query before handing it over.
    std::string link = "tavrin:weekly@example.test?passcode=1357";
    char* second[] = {name, link.data()};
    launch_link_rewrite(2, second);
    ASSERT_STREQ(second[1], "?url=weekly@example.test&passcode=1357");
    QCoreApplication::postEvent(&window, new EventProcessRestarted(2, second));

    // Looked up, joined with the passcode, then the bridge makes it the
    // active call: the in-call screen.
    ASSERT_TRUE(waitProcessing([&] { return window.screen() == MainWindow::ScreenInCall; }))
        << "screen " << window.screen() << "\n"
        << service.log();
    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ASSERT_NE(window.callView(), nullptr);
    // The in-call title; the call's name fills it once the models know it.
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Desko \u2013 ")))
        << window.windowTitle().toStdString();
    keepPicture(&window, "main-in-call.png");
    EXPECT_FALSE(window.shareRequested());
    EXPECT_TRUE(window.launchLinks()->query().passcode.isEmpty());
    EXPECT_TRUE(window.launchLinks()->query().url.isEmpty());

    // Leaving ends the participation; the bridge withdraws the active call
    // and the window goes home.
    auto* call = dynamic_cast<ClientCore::Models::Call*>(user->getActiveCall());
    ASSERT_NE(call, nullptr);
    call->leave();
    ASSERT_TRUE(waitProcessing([&] { return window.screen() == MainWindow::ScreenHome; }))
        << service.log();
    EXPECT_EQ(window.callView(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Desko"));
    Desko::Xmpp::disconnect();
    EXPECT_TRUE(waitProcessing([] { return !Desko::Xmpp::isConnected(); }));
    // Signing out ends the models, the left call among them.
    EXPECT_TRUE(waitProcessing([] { return Desko::Models::hasSignalledDestroyed(); })) << [] {
        static char text[16384];
        TextBuffer<char> dump(text, sizeof text);
        Desko::Models::dumpModels(&dump);
        return std::string(dump.text());
    }();
    // The ended connection's threads are joined before the window goes.
    EXPECT_TRUE(DeskoTest::endSignIn());
}

namespace {

// The message a link left on screen, or null.
QWidget* linkMessage() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("linkMessage")) return w;
    return nullptr;
}

QString textOf(QWidget* message) {
    QStringList texts;
    for (QLabel* label : message->findChildren<QLabel*>()) texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

// How often the bridge noted text.
int noted(const TestSupport::BridgeSimFixture& service, const std::string& text) {
    const std::string log = service.log();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

}  // namespace

// What a link does is seen: an unknown conference gets a message; a numeric
// id's call is titled with the conference's name; a link while in another
// call gives that call up for the link's; signing out in a call leaves it.
TEST_F(MainWindowWiring, LinksAreSeenToLeadSomewhere) {
    ASSERT_TRUE(DeskoTest::endSignIn());
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    struct Uninstall {
        QTranslator* translator;
        ~Uninstall() { QCoreApplication::removeTranslator(translator); }
    } uninstall{&english};
    char name[] = "desko";
    char* argv[] = {name};
    MainWindow window(1, argv);
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(waitProcessing([&] {
        return window.isVisible() && window.screen() == MainWindow::ScreenHome;
    })) << service.log();
    const auto handOver = [&](std::string link) {
        char* second[] = {name, link.data()};
        launch_link_rewrite(2, second);
        QCoreApplication::postEvent(&window, new EventProcessRestarted(2, second));
    };

    handOver("tavrin:nosuch@example.test");
    ASSERT_TRUE(waitProcessing([] { return linkMessage() != nullptr; })) << service.log();
    EXPECT_EQ(textOf(linkMessage()),
              QStringLiteral("No conference was found for the link nosuch@example.test."));
    EXPECT_EQ(window.screen(), MainWindow::ScreenHome);
    linkMessage()->close();

    handOver("tavrin:?numericId=4711");
    ASSERT_TRUE(waitProcessing([&] { return window.screen() == MainWindow::ScreenInCall; }))
        << service.log();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Desko \u2013 Weekly planning"));
    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    const void* first = user->getActiveCall();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(noted(service, "resourceCancel from"), 0);

    handOver("tavrin:design@example.test?passcode=2468");
    ASSERT_TRUE(waitProcessing([&] {
        return window.windowTitle() == QStringLiteral("Desko \u2013 Design review room") &&
               window.screen() == MainWindow::ScreenInCall;
    })) << window.windowTitle().toStdString()
        << "\n"
        << service.log();
    EXPECT_NE(user->getActiveCall(), first);
    EXPECT_TRUE(waitProcessing([&] { return noted(service, "resourceCancel from") == 1; }))
        << service.log();

    // Signing out in a call leaves it before the session ends.
    window.systemTraySignOutSelected();
    EXPECT_TRUE(waitProcessing([&] { return noted(service, "resourceCancel from") == 2; }))
        << service.log();
    ASSERT_TRUE(waitProcessing([] { return !Desko::Xmpp::isConnected(); }));
    // The models end after the call's media have stopped: slow under a
    // thread sanitizer on a loaded machine (over 10 s in a CI run).
    EXPECT_TRUE(waitProcessing([] { return Desko::Models::hasSignalledDestroyed(); }, 60000));
    EXPECT_TRUE(DeskoTest::endSignIn());
}

TEST_F(MainWindowWiring, DebugMenusOfBothBarsOpenTheirWindows) {
    // The diagnostics window's dump file goes to a folder of this case's own.
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    TestSupport::ScopedEnv tmpdir("TMPDIR", temporary.path().toLocal8Bit().constData());
    setDebug(true);
    char name[] = "desko";
    char* argv[] = {name};
    MainWindow window(1, argv);
    for (MenuBar* bar :
         {static_cast<MenuBar*>(window.homeBar()), static_cast<MenuBar*>(window.inCallBar())}) {
        ASSERT_NE(bar->debugMenu(), nullptr);
        const struct {
            const char* text;
            std::function<QWidget*()> window;
        } cases[] = {
            {"&Network debug", [&] { return window.networkDebugWindow(); }},
            {"&Media sessions", [&] { return window.mediaSessionsWindow(); }},
            {"&Jingle sessions", [&] { return window.jingleSessionsWindow(); }},
            {"Models", [&] { return window.modelsWindow(); }},
            {"Send MF Debug", [&] { return window.mediaDebugWindow(); }},
            {"&Dump diagnostic information", [&] { return window.diagnosticsWindow(); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            QAction* action = menuAction(bar, QString::fromLatin1(c.text));
            ASSERT_NE(action, nullptr);
            if (QWidget* open = c.window()) open->hide();
            action->trigger();
            QCoreApplication::processEvents();
            ASSERT_NE(c.window(), nullptr);
            EXPECT_TRUE(c.window()->isVisible());
            EXPECT_EQ(c.window()->parentWidget(), nullptr) << "never keeps the program running";
        }
    }
    // The bars' buttons carry their pictures from the resources.
    for (int kind = TOOLBAR_BUTTON_PARTICIPANTS; kind <= TOOLBAR_BUTTON_CONTROL_CENTRE; ++kind)
        EXPECT_FALSE(window.inCallBar()->toggle(kind)->icon().isNull()) << kind;
    EXPECT_FALSE(window.inCallBar()->fullscreenButton()->icon().isNull());
    EXPECT_FALSE(window.homeBar()->connectDeviceButton()->icon().isNull());
    EXPECT_FALSE(window.homeBar()->settingsButton()->icon().isNull());
    keepPicture(window.networkDebugWindow(), "debug-network.png");
    keepPicture(window.diagnosticsWindow(), "debug-diagnostics.png");
    // One window of each kind, filled by its dump.
    DebugWindow* network = window.networkDebugWindow();
    window.networkDebugSelected();
    EXPECT_EQ(window.networkDebugWindow(), network);
    EXPECT_FALSE(network->output()->toPlainText().isEmpty());
    EXPECT_TRUE(window.jingleSessionsWindow()->output()->toPlainText().contains(
        QStringLiteral("No jingle sessions")));

    // The console echoes a typed line even when no media framework runs.
    MediaDebugWindow* console = window.mediaDebugWindow();
    console->commandLine()->setText(QStringLiteral("debug 1"));
    console->commandEntered();
    EXPECT_TRUE(console->output()->toPlainText().contains(QStringLiteral("debug 1")));

    // The diagnostics window deletes itself when closed; the next choice
    // makes a new one.
    QPointer<DiagnosticsWindow> diagnostics = window.diagnosticsWindow();
    diagnostics->close();
    ASSERT_TRUE(waitProcessing([&] { return diagnostics.isNull(); }));
    EXPECT_EQ(window.diagnosticsWindow(), nullptr);
    window.dumpDiagnosticsSelected();
    ASSERT_NE(window.diagnosticsWindow(), nullptr);
    EXPECT_TRUE(window.diagnosticsWindow()->isVisible());
}

TEST_F(MainWindowWiring, PresentingTheScreenHidesTheWindowBehindTheMiniBar) {
    char name[] = "desko";
    char* argv[] = {name};
    MainWindow window(1, argv);
    emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
    QCoreApplication::processEvents();
    window.xmppConnected();
    ASSERT_TRUE(window.isVisible());
    auto* models = Desko::Models::getModelEventHandler();
    // Only the pointer's presence matters to the window.
    int fake = 0;
    auto* source = reinterpret_cast<ClientCore::Models::LocalVideoSource*>(&fake);
    emit models->signalLocalSourcePresented(source);
    ASSERT_NE(window.miniBar(), nullptr);
    EXPECT_TRUE(window.miniBar()->isVisible());
    EXPECT_FALSE(window.isVisible());
    emit models->signalLocalSourcePresented(source);  // still one mini bar
    emit models->signalLocalSourcePresented(nullptr);
    EXPECT_EQ(window.miniBar(), nullptr);
    EXPECT_TRUE(window.isVisible());

    // No active call: the home screen stays and the title names no call.
    emit models->signalActiveCallChanged(nullptr, false);
    EXPECT_EQ(window.screen(), MainWindow::ScreenHome);
    EXPECT_EQ(window.callView(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("lan_main_window_title"));
    window.systemTrayQuitSelected();
}

TEST_F(MainWindowWiring, BoardMessagesReachTheTrayAndItsBalloonLeadsToTheBoard) {
    char name[] = "desko";
    char* argv[] = {name};
    MainWindow window(1, argv);
    auto* models = Desko::Models::getModelEventHandler();
    // The window only passes the board on; it never reads it.
    int fake = 0;
    auto* board = reinterpret_cast<Desko::Models::MessageBoard*>(&fake);
    QSignalSpy leads(&window, &MainWindow::boardRequested);

    // Seen messages make no balloon.
    emit models->signalHuddletMessage(board, 5000, true, QStringLiteral("Bob"),
                                      QStringLiteral("seen"));
    EXPECT_EQ(window.trayNotifier()->lastKind(), TrayNotifier::KIND_NONE);

    emit models->signalHuddletMessage(board, 9000, false, QStringLiteral("Bob"),
                                      QStringLiteral("hello"));
    EXPECT_EQ(window.trayNotifier()->lastKind(), TrayNotifier::KIND_BOARD_MESSAGE);
    EXPECT_EQ(window.trayNotifier()->lastObject(), static_cast<void*>(board));
    EXPECT_EQ(window.trayNotifier()->count(), 1);

    emit window.trayIcon()->messageClicked();
    ASSERT_EQ(leads.count(), 1);
    EXPECT_EQ(leads.at(0).at(0).value<void*>(), static_cast<void*>(board));
    EXPECT_TRUE(window.isVisible()) << "the balloon brings the window to the front";
}
