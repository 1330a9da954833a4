// The main window's tray icon over sessions that come and go: one icon for
// the life of the window, whose icon and tooltip follow the session.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;

namespace {

std::unique_ptr<MainWindow> makeWindow() {
    static std::string name = "desko";
    char* argv[] = {name.data()};
    return std::make_unique<MainWindow>(1, argv);
}

TEST(MainWindowTray, OneIconWithATooltipThroughSignInsAndLosses) {
    DeskoTest::signInStack();
    QSettings().clear();
    setBrandingOptions(ClientCore::Branding::BrandingOptions());
    auto window = makeWindow();
    QSystemTrayIcon* tray = window->trayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());
    const QString signedOut = tray->toolTip();
    EXPECT_FALSE(signedOut.isEmpty());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        window->managementServerDiscovered();
        EXPECT_NE(tray->toolTip(), signedOut);  // says the account is signed in
        window->xmppConnected();
        EXPECT_FALSE(tray->toolTip().isEmpty());
        // A lost connection that comes back, then a sign-out.
        window->xmppDisconnected(::Xmpp::DISCONNECT_CONNECTION_REFUSED);
        window->managementServerDiscovered();
        EXPECT_FALSE(window->connectionLost());
        window->xmppDisconnected(::Xmpp::DISCONNECT_ORDERLY);
        EXPECT_EQ(tray->toolTip(), signedOut);
        EXPECT_EQ(window->findChildren<QSystemTrayIcon*>().size(), 1);
        EXPECT_EQ(window->trayIcon(), tray);
    }
    window->systemTrayQuitSelected();
}

}  // namespace
