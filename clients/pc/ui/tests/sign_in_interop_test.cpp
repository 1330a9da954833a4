// The sign-in window's form against the local service (prosody and the
// call-bridge simulator): a certificate question cancelled, a wrong
// password, then a real sign-in that ends with the main window shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <cstdlib>
#include <string>
#include "clients/pc/models/ui_event_cannon.h"

#include "client_core/branding/branding.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/dialogs.h"
#include "clients/pc/ui/login_widget.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/sign_in_widget.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"

using namespace Desko::Ui;
using DeskoTest::waitProcessing;

namespace {

void signIn(SignInWidget* form, const QString& address, const QString& password,
            const QString& server) {
    form->addressField()->setText(address);
    form->passwordField()->setText(password);
    form->serverField()->setText(server);
    form->connectPressed();
}

}  // namespace

TEST(SignInInterop, CertificateQuestionWrongPasswordThenSignedIn) {
    DeskoTest::signInStack();
    // Whatever an earlier case of this process left running ends first.
    ASSERT_TRUE(DeskoTest::endSignIn());
    TestSupport::BridgeSimFixture service;
    // Not trusted yet: the certificate question is part of the case.
    ASSERT_TRUE(service.startDefault(nullptr)) << service.error();
    const QString address = QString::fromStdString(service.userJid());
    const QString password = QString::fromStdString(service.password());
    const QString server = QStringLiteral("127.0.0.1:%1").arg(service.clientPort());

    QSettings().clear();
    setBrandingOptions(ClientCore::Branding::BrandingOptions());
    setDebug(true);  // the server field
    char name[] = "desko";
    char* argv[] = {name};
    MainWindow window(1, argv);
    QPointer<LoginWidget> login = window.loginWidget();
    ASSERT_FALSE(login.isNull());
    SignInWidget* form = login->signInPage();

    // The service's certificate is not trusted yet: the question comes up
    // and cancelling it fails the sign-in.
    int questions = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<BadCertificateDialog*>(QApplication::activeModalWidget())) {
            ++questions;
            EXPECT_FALSE(dialog->reasonLabel()->text().isEmpty());
            dialog->findChild<QPushButton*>(QStringLiteral("greyButton"))->click();
        }
    });
    answer.start(20);
    std::vector<uint32_t> disconnects;
    // The window is the receiver, so the connection ends with this case.
    QObject::connect(UiEventCannon::instance(), &UiEventCannon::xmppDisconnected, &window,
                     [&](::Xmpp::DISCONNECT_REASON reason) { disconnects.push_back(reason); });
    signIn(form, address, password, server);
    ASSERT_TRUE(waitProcessing([&] { return questions == 1 && !Desko::Xmpp::isConnecting(); }));
    ASSERT_TRUE(waitProcessing([&] { return !form->isConnecting(); }));
    EXPECT_FALSE(form->failureLabel()->text().isEmpty());
    EXPECT_FALSE(QSettings().value(QStringLiteral("xmpp/ignoreBadCertificate")).toBool());
    EXPECT_FALSE(window.isVisible());

    ASSERT_TRUE(XmppTest::trustCertificates(service.value("CA_FILE")));
    signIn(form, address, QStringLiteral("wrong") + password, server);
    ASSERT_TRUE(waitProcessing([&] { return !form->isConnecting(); }));
    EXPECT_EQ(form->failureLabel()->text(), QStringLiteral("lan_login_failed_authentication"));
    EXPECT_TRUE(form->passwordField()->hasSelectedText());

    signIn(form, address, password, server);
    ASSERT_TRUE(waitProcessing([&] { return login.isNull() && window.isVisible(); }))
        << form->failureLabel()->text().toStdString();
    EXPECT_EQ(window.screen(), MainWindow::ScreenHome);
    EXPECT_TRUE(Desko::Xmpp::isConnected());
    EXPECT_EQ(QSettings().value(QStringLiteral("xmpp/jid")).toString(), address);
    EXPECT_EQ(questions, 1);

    // Signing out brings a sign-in window back and hides the main window.
    window.systemTraySignOutSelected();
    ASSERT_TRUE(waitProcessing([&] { return window.loginWidget() != nullptr; }));
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(waitProcessing([&] { return Desko::Models::hasSignalledDestroyed(); }));
    setDebug(false);
    EXPECT_TRUE(DeskoTest::endSignIn());
}
