/*
 * Drives the certificate question and the login notice directly, without a real connection. The
 * labels are compared with the text keys themselves, which the dialogs show here in place of
 * translated text. The certificate cases go from a table of reasons to the buttons, whose lasting
 * effect is read back from QSettings, and then to a disconnect posted through UiEventCannon, which
 * has to be created before it is used. The login case depends on the resources built into the test
 * program.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextEdit>

#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/dialogs.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "tools/test_support/wait_for.h"

using namespace Desko::Ui;

TEST(BadCertificateDialog, ReasonByStatusThenHostName) {
    DeskoTest::application();
    // The enum values are written as plain numbers and cast below. Host name result 1 alone gives
    // the "not found" key, but with status 9 it gives "expired". Status 0 leaves the choice to the
    // host name, and an empty key stands for values without a text of their own.
    const struct {
        int hostname, status;
        const char* key;
    } cases[] = {
        {0, 1, "lan_login_bad_certificate_no_store"},
        {1, 9, "lan_login_bad_certificate_expired"},  // the status decides first
        {0, 4, "lan_login_bad_certificate_self_signed"},
        {0, 20, "lan_login_bad_certificate_other_reason"},
        {0, 21, ""},
        {1, 0, "lan_login_bad_certificate_not_found"},
        {2, 0, "lan_login_bad_certificate_no_san_present"},
        {4, 0, "lan_login_bad_certificate_certificate_error"},
        {5, 0, ""},
    };
    for (const auto& c : cases) {
        auto hostname = static_cast<Ssl::hostnameValidationResult>(c.hostname);
        auto status = static_cast<Ssl::certificateStatus>(c.status);
        // EXPECT_STREQ tells a null pointer from an empty string, so reasonKey must return "" and
        // not null when it has no reason.
        EXPECT_STREQ(BadCertificateDialog::reasonKey(hostname, status), c.key);
        BadCertificateDialog dialog(hostname, status);
        EXPECT_EQ(dialog.reasonLabel()->text(), QString::fromLatin1(c.key));
    }
}

TEST(BadCertificateDialog, DontWarnAgainIsKeptOnlyWhenAccepted) {
    DeskoTest::application();
    UiEventCannon::create();
    // Settings can outlast a test run, and a value left from before would make the first check
    // below fail.
    QSettings().remove(QStringLiteral("xmpp/ignoreBadCertificate"));
    auto status = static_cast<Ssl::certificateStatus>(4);
    auto hostname = static_cast<Ssl::hostnameValidationResult>(0);
    {
        BadCertificateDialog dialog(hostname, status);
        dialog.findChild<QCheckBox*>(QStringLiteral("dialogCheckbox"))->setChecked(true);
        dialog.findChild<QPushButton*>(QStringLiteral("greyButton"))->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // Looks for the key itself, because a stored false would also be a trace of the rejected
        // dialog.
        EXPECT_FALSE(QSettings().contains(QStringLiteral("xmpp/ignoreBadCertificate")));
    }
    {
        BadCertificateDialog dialog(hostname, status);
        dialog.findChild<QCheckBox*>(QStringLiteral("dialogCheckbox"))->setChecked(true);
        dialog.findChild<QPushButton*>(QStringLiteral("greenButton"))->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(QSettings().value(QStringLiteral("xmpp/ignoreBadCertificate")).toBool());
    }
    {
        // A connection lost while the question is open cancels it.
        BadCertificateDialog dialog(hostname, status);
        dialog.show();
        // The spy is connected before the event is posted, so the rejection cannot be missed.
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        UiEventCannon::postXmppDisconnected(::Xmpp::DISCONNECT_TLS_FAILED);
        ASSERT_TRUE(TestSupport::waitFor([&] {
            // The disconnect is delivered through the event loop, so the wait has to keep
            // processing events itself.
            QCoreApplication::processEvents();
            return rejected.count() == 1;
        }));
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(LoginWarning, WithoutTheNoticeOnlyCancelIsPossible) {
    DeskoTest::application();
    LoginWarning warning;
    EXPECT_EQ(warning.size(), QSize(600, 500));
    // The test brand carries no notice.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/federal_warning.txt")));
    EXPECT_FALSE(warning.continueButton()->isEnabled());
    // Without the notice the box shows the bare text key, and the disabled button keeps the user
    // from agreeing to a text that was not shown.
    EXPECT_EQ(warning.text()->toPlainText(), QStringLiteral("lan_login_warning_federal"));
}
