// The main window sends every join and start of a call through its
// starting-call screen (made by the installed factory), leaves screen 2 to
// the screen's hand-over, and enters the call the screen started.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTranslator>
#include <QWidget>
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
