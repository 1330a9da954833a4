// The main window sends every join and start of a call through its
// starting-call screen (made by the installed factory), leaves screen 2 to
// the screen's hand-over, and enters the call the screen started.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/active_call_indicator.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/starting_call_interface.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/ui_events.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "tools/test_support/local_service.h"

using namespace Desko::Ui;

namespace {

std::vector<std::string> g_screenAsked;  // what the screen was asked, in order
StartingCallHost* g_startingHost = nullptr;

class FakeStartingCallScreen : public QWidget, public StartingCallInterface {
public:
    FakeStartingCallScreen(StartingCallHost* host, QWidget* parent) : QWidget(parent) {
        g_startingHost = host;
        host->connectBackButton(this, [] { g_screenAsked.push_back("back"); });
    }
    QWidget* widget() override { return this; }
    void startCall(Desko::Models::Call*, const Desko::Models::CallParameters&) override {
        g_screenAsked.push_back("start");
    }
    void startCallWithInvitees(Desko::Models::Call*, const Desko::Models::CallParameters&,
                               Desko::Models::CallParticipation* const*, uint32_t count) override {
        g_screenAsked.push_back("invite " + std::to_string(count));
    }
    void joinByUri(const LookupRecord&, const QString& uri, const QString& passcode,
                   const Desko::Models::CallParameters& p) override {
        g_screenAsked.push_back("uri " + uri.toStdString() + " " + passcode.toStdString() +
                                (p.shareScreen ? " share" : ""));
    }
    void joinByCallId(const LookupRecord&, const QString& id, const QString&,
                      const Desko::Models::CallParameters&) override {
        g_screenAsked.push_back("id " + id.toStdString());
    }
    void joinByGuid(const vn_guid&, const Desko::Models::CallParameters&) override {
        g_screenAsked.push_back("guid");
    }
    void showLinkLookup(const QString& address) override {
        g_screenAsked.push_back("link " + address.toStdString());
    }
    void linkLookupFailed() override { g_screenAsked.push_back("link failed"); }
    void showSignInFailure(const QString& address, bool refused) override {
        g_screenAsked.push_back("sign-in failed " + address.toStdString() +
                                (refused ? " refused" : ""));
    }
    void cancel() override { g_screenAsked.push_back("cancel"); }
    void reset() override { g_screenAsked.push_back("reset"); }
    Desko::Models::Call* startingCall() const override { return nullptr; }
};

class MainWindowStartingCall : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
        g_screenAsked.clear();
        setStartingCallFactory(
            [](StartingCallHost* host, QWidget* parent) -> StartingCallInterface* {
                return new FakeStartingCallScreen(host, parent);
            });
    }
    void TearDown() override {
        setStartingCallFactory(nullptr);
        g_startingHost = nullptr;
    }
};

}  // namespace

TEST_F(MainWindowStartingCall, JoinsGoThroughTheScreenWhichHandsOverToTheCall) {
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    ASSERT_NE(window->startingCallScreen(), nullptr);
    EXPECT_EQ(window->startingCallWindow(), window->startingCallScreen()->widget());
    ASSERT_NE(g_startingHost, nullptr);

    Desko::Models::CallParameters share;
    share.shareScreen = true;
    window->joinCallByUri(StartingCallInterface::LookupRecord{}, QStringLiteral("room@x.test"),
                          QStringLiteral("42"), share);
    EXPECT_EQ(window->screen(), MainWindow::ScreenStartingCall);
    EXPECT_EQ(g_screenAsked, std::vector<std::string>{"uri room@x.test 42 share"});

    // The back button reaches the screen; leaving screen 2 forgets its call.
    g_screenAsked.clear();
    window->backPressed();
    EXPECT_EQ(window->screen(), MainWindow::ScreenHome);
    EXPECT_EQ(g_screenAsked, (std::vector<std::string>{"back", "reset"}));

    // The screen started a call: it is entered with full participation, and
    // its becoming the active call leaves screen 2 to the screen.
    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);
    window->joinCallByCallId(StartingCallInterface::LookupRecord{}, QStringLiteral("4711"),
                             QString(), Desko::Models::CallParameters{});
    g_screenAsked.clear();
    call->holdMedia();  // an earlier participation held it
    g_startingHost->enterCall(adapter, false);
    EXPECT_EQ(adapter->participationMode(), Desko::Models::PARTICIPATION_MODE_MICROPHONE);
    EXPECT_FALSE(call->isMaintainingOnHold()) << "what the hold kept is let go on entering";
    window->activeCallChanged(call, true);
    EXPECT_EQ(window->screen(), MainWindow::ScreenStartingCall);
    EXPECT_EQ(window->callView(), adapter);
    g_startingHost->showInCallScreen();
    EXPECT_EQ(window->screen(), MainWindow::ScreenInCall);
    EXPECT_EQ(g_screenAsked, std::vector<std::string>{"reset"});

    window->activeCallChanged(nullptr, true);
    Desko::Models::Testing::endCall(call, this);
}

// The home bar's way back: shown while there is an active call, and a click
// starts that call again through the starting-call screen.
TEST_F(MainWindowStartingCall, TheActiveCallIndicatorStartsItsCallAgain) {
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    ActiveCallIndicator* indicator = window->homeBar()->activeCallIndicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->isVisibleTo(window->homeBar()));
    EXPECT_EQ(indicator->findChild<QLabel*>()->text(), QStringLiteral("Return to call"));

    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);
    const int references = adapter->referenceCount();

    emit Desko::Models::getModelEventHandler()->signalActiveCallChanged(call, true);
    EXPECT_TRUE(indicator->isVisibleTo(window->homeBar()));
    EXPECT_TRUE(indicator->isEnabled());
    EXPECT_EQ(indicator->call(), adapter);
    EXPECT_EQ(adapter->referenceCount(), references + 1);
    char callName[256];
    call->getName(callName, sizeof callName);
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Return to %1").arg(QString::fromUtf8(callName)));

    // Pressed, the arrow points down; released, the call is started again.
    g_screenAsked.clear();
    window->setScreen(MainWindow::ScreenHome);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(indicator, &press);
    EXPECT_EQ(indicator->arrowPicture(), QStringLiteral(":/arrow-right-down.png"));
    EXPECT_EQ(indicator->objectName(), QStringLiteral("pressed"));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(indicator, &release);
    EXPECT_EQ(indicator->arrowPicture(), QStringLiteral(":/arrow-right.png"));
    EXPECT_TRUE(indicator->objectName().isEmpty());
    EXPECT_EQ(g_screenAsked, std::vector<std::string>{"start"});
    EXPECT_EQ(window->screen(), MainWindow::ScreenStartingCall);

    // No active call: hidden, and the call is let go.
    emit Desko::Models::getModelEventHandler()->signalActiveCallChanged(nullptr, true);
    EXPECT_FALSE(indicator->isVisibleTo(window->homeBar()));
    EXPECT_EQ(indicator->call(), nullptr);
    EXPECT_EQ(adapter->referenceCount(), references);
    Desko::Models::Testing::endCall(call, this);
    QCoreApplication::removeTranslator(&english);
}

// A guest's link at the start whose sign-in fails (nothing listens where the
// service should be): the window comes up on the starting-call screen at
// once with the link's progress, then says that the sign-in failed, without
// trying again behind the user's back. Trying again and a relaunch with the
// link each make one more attempt, shown the same way; giving the link up
// ends the program, as the end of a guest session does.
TEST_F(MainWindowStartingCall, AGuestWhoseSignInFailsIsToldAndChoosesWhatNext) {
    const int port = TestSupport::freeLoopbackPort();
    ASSERT_GT(port, 0);
    Desko::Xmpp::setServerAddress("127.0.0.1", static_cast<uint16_t>(port));
    std::string texts[] = {"desko",
                           "?guestJid=guest%40example.test&guestPw=secret&url=room%40example.test"};
    char* argv[] = {texts[0].data(), texts[1].data()};
    auto window = std::make_unique<MainWindow>(2, argv);
    EXPECT_EQ(window->loginWidget(), nullptr);
    EXPECT_TRUE(window->guestSignInPending());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->screen(), MainWindow::ScreenStartingCall);
    EXPECT_EQ(g_screenAsked, std::vector<std::string>{"link room@example.test"});

    const std::string failed = "sign-in failed room@example.test";
    auto failures = [&] { return std::count(g_screenAsked.begin(), g_screenAsked.end(), failed); };
    auto told = [&] {
        std::string all;
        for (const std::string& asked : g_screenAsked) all += asked + "|";
        return all;
    };
    ASSERT_TRUE(DeskoTest::waitProcessing([&] { return failures() == 1; }, 30000)) << told();
    EXPECT_EQ(g_screenAsked.back(), failed);
    EXPECT_FALSE(window->connectionLost()) << "the failure is not retried silently";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->screen(), MainWindow::ScreenStartingCall);

    // Try again: the progress, then the same failure.
    g_startingHost->retrySignIn();
    EXPECT_EQ(g_screenAsked.back(), "link room@example.test");
    ASSERT_TRUE(DeskoTest::waitProcessing([&] { return failures() == 2; }, 30000)) << told();
    EXPECT_FALSE(window->connectionLost());

    // The link clicked again while the failure shows.
    char* again[] = {texts[0].data(), texts[1].data()};
    QCoreApplication::postEvent(window.get(), new EventProcessRestarted(2, again));
    ASSERT_TRUE(DeskoTest::waitProcessing([&] { return failures() == 3; }, 30000)) << told();
    EXPECT_EQ(std::count(g_screenAsked.begin(), g_screenAsked.end(), "link room@example.test"), 3)
        << told();

    g_startingHost->giveUpSignIn();
    EXPECT_TRUE(window->isQuitting());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->guestSignInPending());
    EXPECT_TRUE(DeskoTest::endSignIn());
    Desko::Xmpp::setServerAddress("", 0);
}
