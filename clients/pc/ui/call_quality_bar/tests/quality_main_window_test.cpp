// The warnings in the main window: a lost connection makes the reconnecting
// object and shows the lost-connection message in the bar of the screen
// shown (the in-call bar at its own size, centred over the display), an
// interface change retries at once, and the bridge found again ends both.
// Then against the local service: prosody stopped, the retries follow the
// back-off, prosody started, desko is back; a report from the bar reaches
// the bridge simulator and the button reads sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/call_quality_bar/connection_lost_object.h"
#include "clients/pc/ui/call_quality_bar/quality_bar.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/scratch_folder.h"

namespace {

using namespace Desko::Ui;
using Desko::Models::Testing::runUntil;

// The list's texts and the bar's own.
QString text(const char* key) {
    const bool bars = QByteArray(key).contains("diagnostics");
    return QCoreApplication::translate(bars ? "Desko::Ui::QualityBar"
                                            : "Desko::Ui::QualityMessagesLists",
                                       key);
}

class QualityMainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The window keeps its settings in a folder of this program's own.
        static TestSupport::ScratchFolder folder("quality-bar-test");
        if (folder.made()) setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        Desko::Models::Testing::offscreenApplication<QApplication>(
            "desko_ui_call_quality_bar_tests");
        QCoreApplication::setOrganizationName(QStringLiteral("deskotest"));
        QCoreApplication::setApplicationName(QStringLiteral("qualitybar"));
        DeskoUiTesting::makeSignInStack();
        installQualityWarnings();
    }
    void SetUp() override {
        m_english = std::make_unique<DeskoTest::English>();
        ASSERT_TRUE(m_english->loaded());
        QSettings().clear();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
    }
    void TearDown() override {
        window.reset();
        m_english.reset();
    }
    void make() {
        static char name[] = "desko";
        static char* argv[] = {name, nullptr};
        window = std::make_unique<MainWindow>(1, argv);
    }
    QualityBar* homeBar() const { return qobject_cast<QualityBar*>(window->homeQualityBar()); }
    QualityBar* inCallBar() const {
        return qobject_cast<QualityBar*>(window->inCallQualityBar());
    }
    void found() {
        emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DeskoTest::English> m_english;
};

}  // namespace

TEST_F(QualityMainWindowTest, ALostConnectionIsToldAndRetriedUntilTheBridgeIsBack) {
    make();
    ASSERT_NE(homeBar(), nullptr);
    ASSERT_NE(inCallBar(), nullptr);
    ASSERT_NE(window->qualityWarnings(), nullptr);
    found();
    window->xmppConnected();
    window->resize(1000, 700);
    window->resizeStuff();
    EXPECT_FALSE(homeBar()->isVisibleTo(window.get()));
    EXPECT_EQ(homeBar()->label()->text(), "Everything is great!");

    window->xmppDisconnected(::Xmpp::DISCONNECT_CONNECTION_REFUSED);
    auto* lost = dynamic_cast<ConnectionLostObject*>(window->connectionLostObject());
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->retryDelayMs(), 500);
    EXPECT_TRUE(homeBar()->isVisibleTo(window.get()));
    EXPECT_EQ(homeBar()->geometry(), QRect(0, 44, 1000, 35));
    EXPECT_EQ(homeBar()->label()->text(), text("lan_notifications_lost_connection"));
    EXPECT_FALSE(homeBar()->sendButton()->isVisibleTo(homeBar()));
    // A second drop makes no second object.
    window->xmppDisconnected(::Xmpp::DISCONNECT_STREAM_ERROR);
    EXPECT_EQ(window->connectionLostObject(), lost);

    // On the in-call screen the bar takes its own size, centred, under the bar.
    window->setScreen(MainWindow::ScreenInCall);
    const QSize hint = inCallBar()->sizeHint();
    EXPECT_TRUE(inCallBar()->isVisibleTo(window.get()));
    EXPECT_EQ(inCallBar()->geometry(), QRect((1000 - hint.width()) / 2, 48, hint.width(),
                                             hint.height()));
    window->setScreen(MainWindow::ScreenHome);

    // The bridge found again ends the object and the message.
    found();
    EXPECT_EQ(window->connectionLostObject(), nullptr);
    EXPECT_EQ(homeBar()->label()->text(), "Everything is great!");
    EXPECT_FALSE(homeBar()->isVisibleTo(window.get()));

    // An orderly disconnect ends them too.
    window->xmppDisconnected(::Xmpp::DISCONNECT_STREAM_ERROR);
    ASSERT_NE(window->connectionLostObject(), nullptr);
    window->xmppDisconnected(::Xmpp::DISCONNECT_ORDERLY);
    EXPECT_EQ(window->connectionLostObject(), nullptr);
}

namespace {

// Signs the program's client in to the service (its certificates trusted)
// and waits for the bridge.
void signIn(TestSupport::BridgeSimFixture& service) {
    ASSERT_TRUE(DeskoUiTesting::endSignIn());
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(runUntil([] { return !DeskoUiTesting::managementServer().empty(); }, 20000))
        << "no call bridge found";
}

int prosody(TestSupport::BridgeSimFixture& service, const char* what) {
    return TestSupport::runCommand(TestSupport::sourceDir() +
                                   "/tools/local-service/prosody-restart.sh '" +
                                   service.folder() + "' " + what + " >/dev/null 2>&1");
}

}  // namespace

TEST_F(QualityMainWindowTest, AStoppedServerIsRetriedWithBackOffAndAReportReachesTheBridge) {
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();
    make();
    ASSERT_NO_FATAL_FAILURE(signIn(service));
    ASSERT_TRUE(runUntil([&] { return window->isVisible() && window->loginWidget() == nullptr; }));

    // The report from the bar: the blocks in order, no model block, no password.
    homeBar()->sendDiagnosticsClicked();
    ASSERT_TRUE(runUntil([&] {
        return homeBar()->sendButton()->text() == text("lan_notifications_sent_diagnostics");
    })) << homeBar()->sendButton()->text().toStdString();
    const std::string log = service.log();
    EXPECT_NE(log.find("blocks: User interface info, Media sessions info, Media info, XMPP "
                       "info, Network interfaces\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(service.password()), std::string::npos);

    // Every failed attempt is a disconnect; their times show the back-off.
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> drops;
    QObject::connect(UiEventCannon::instance(), &UiEventCannon::xmppDisconnected,
                     window.get(), [&](::Xmpp::DISCONNECT_REASON reason) {
                         if (reason != ::Xmpp::DISCONNECT_ORDERLY) drops.push_back(Clock::now());
                     });
    ASSERT_EQ(prosody(service, "stop"), 0);
    ASSERT_TRUE(runUntil([&] { return drops.size() >= 5; }, 30000)) << drops.size();
    auto* lost = dynamic_cast<ConnectionLostObject*>(window->connectionLostObject());
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(homeBar()->label()->text(), text("lan_notifications_lost_connection"));
    // The first retry 500 ms after the drop; after failed attempt k the next
    // waits 500 << (k - 1) ms.
    const int waits[] = {500, 500, 1000, 2000};
    for (size_t i = 0; i + 1 < 5; ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(drops[i + 1] - drops[i]);
        // A coarse timer may fire up to 5 % early.
        EXPECT_GE(gap.count(), waits[i] * 95 / 100) << "attempt " << i + 1;
        std::printf("failed attempt %zu: %lld ms after the one before (back-off %d ms)\n",
                    i + 2, static_cast<long long>(gap.count()), waits[i]);
    }
    EXPECT_GE(lost->failures(), 4u);

    ASSERT_EQ(prosody(service, "start"), 0);
    ASSERT_TRUE(runUntil([&] { return window->connectionLostObject() == nullptr; }, 90000))
        << "desko did not come back";
    EXPECT_TRUE(Desko::Xmpp::isConnected());
    EXPECT_EQ(homeBar()->label()->text(), "Everything is great!");
    EXPECT_FALSE(homeBar()->isVisibleTo(window.get()));
    EXPECT_TRUE(DeskoUiTesting::endSignIn());
}
