// The sign-in form with a local client certificate: a certificate whose
// subjectAltName carries an xmppAddr signs in as that address (shown in a
// label, the address and password fields hidden, nothing stored read); one
// without it leaves the ordinary form. The certificates are made with the
// openssl tool in a temporary folder. Each form is built in a child process,
// as the TLS library is set up once per process with its certificate folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "client_core/branding/branding.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/sign_in_widget.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/test_support/scratch_folder.h"

using namespace Desko::Ui;

namespace {

// cacert.pem and privkey.pem in folder; san: the subjectAltName, or empty.
bool makeCertificate(const QString& folder, const QString& san) {
    QStringList arguments = {QStringLiteral("req"),
                             QStringLiteral("-x509"),
                             QStringLiteral("-newkey"),
                             QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"),
                             QStringLiteral("-nodes"),
                             QStringLiteral("-keyout"),
                             QStringLiteral("privkey.pem"),
                             QStringLiteral("-out"),
                             QStringLiteral("cacert.pem"),
                             QStringLiteral("-days"),
                             QStringLiteral("1"),
                             QStringLiteral("-subj"),
                             QStringLiteral("/CN=desko test")};
    if (!san.isEmpty())
        arguments << QStringLiteral("-addext") << QStringLiteral("subjectAltName=") + san;
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

#define CHILD_CHECK(condition)                                      \
    do {                                                            \
        if (!(condition)) {                                         \
            std::fprintf(stderr, "check failed: %s\n", #condition); \
            return 1;                                               \
        }                                                           \
    } while (0)

struct Stored {
    Stored() {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("xmpp/jid"), QStringLiteral("stored@example.test"));
        settings.setValue(QStringLiteral("xmpp/serverAddress"), QStringLiteral("stored.test"));
        settings.setValue(QStringLiteral("xmpp/rememberPassword"), true);
        settings.setValue(QStringLiteral("xmpp/passwordCrypt"), false);
        settings.setValue(QStringLiteral("xmpp/password"), QStringLiteral("readable"));
        settings.sync();
    }
};

// The form of a process whose TLS set-up names folder (child side; 0 when
// every check held).
int certificateForm(const QByteArray& folder) {
    Ssl::initialise(false, false, folder.constData());
    char address[257] = {};
    CHILD_CHECK(Ssl::readClientCertificateXmppAddress(address, sizeof address));
    CHILD_CHECK(QString::fromUtf8(address) == QStringLiteral("carol@example.test"));
    Stored stored;
    SignInWidget form(false);
    CHILD_CHECK(form.certificateAddress() == QStringLiteral("carol@example.test"));
    CHILD_CHECK(form.addressField()->text() == QStringLiteral("carol@example.test"));
    CHILD_CHECK(!form.addressField()->isVisibleTo(&form));
    CHILD_CHECK(!form.passwordField()->isVisibleTo(&form));
    // A placeholder passes the empty check; the stored password is not
    // read, nor is the remember box loaded from the settings.
    CHILD_CHECK(!form.passwordField()->text().isEmpty());
    CHILD_CHECK(form.passwordField()->text() != QStringLiteral("readable"));
    CHILD_CHECK(form.serverField()->text().isEmpty());
    CHILD_CHECK(form.rememberBox() != nullptr);
    CHILD_CHECK(!form.rememberBox()->isChecked());
    auto* label = form.findChild<QLabel*>(QStringLiteral("certificateAddress"));
    CHILD_CHECK(label && label->text() == QStringLiteral("carol@example.test"));
    auto* heading = form.findChild<QLabel*>(QStringLiteral("certificateHeading"));
    CHILD_CHECK(heading && heading->text() == QStringLiteral("lan_login_cert_JID"));
    // The box is not connected: changing it writes nothing.
    form.rememberBox()->setChecked(true);
    form.rememberBox()->setChecked(false);
    QSettings settings;
    CHILD_CHECK(settings.value(QStringLiteral("xmpp/password")).toString() ==
                QStringLiteral("readable"));
    CHILD_CHECK(settings.value(QStringLiteral("xmpp/rememberPassword")).toBool());
    return 0;
}

int ordinaryForm(const QByteArray& folder) {
    Ssl::initialise(false, false, folder.constData());
    char address[257] = {};
    CHILD_CHECK(!Ssl::readClientCertificateXmppAddress(address, sizeof address));
    Stored stored;
    SignInWidget form(false);
    CHILD_CHECK(form.certificateAddress().isEmpty());
    CHILD_CHECK(form.addressField()->text() == QStringLiteral("stored@example.test"));
    CHILD_CHECK(form.addressField()->isVisibleTo(&form));
    CHILD_CHECK(form.passwordField()->isVisibleTo(&form));
    CHILD_CHECK(form.rememberBox() && form.rememberBox()->isChecked());
    CHILD_CHECK(!form.findChild<QLabel*>(QStringLiteral("certificateAddress")));
    return 0;
}

#undef CHILD_CHECK

// The TLS library is set up once per process: each form is checked in a
// fresh run of this test program (the thread-safe death-test style
// re-executes it), which sets it up with the test's folder first.
class SignInCertificate : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::application();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
        setDebug(false);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

}  // namespace

TEST_F(SignInCertificate, XmppAddressOfTheCertificateIsTheSignInAddress) {
    // The program's run for the death test makes one too: in the same
    // scratch root, which this run removes at its end.
    TestSupport::ScratchFolder scratch("certificate");
    ASSERT_TRUE(scratch.made());
    const QString folder = QString::fromStdString(scratch.path());
    ASSERT_TRUE(makeCertificate(
        folder, QStringLiteral("DNS:host.example.test,"
                               "otherName:1.3.6.1.5.5.7.8.5;UTF8:carol@example.test")))
        << "openssl could not make the certificate";
    EXPECT_EXIT(std::_Exit(certificateForm(folder.toLocal8Bit())), ::testing::ExitedWithCode(0),
                "");
}

TEST_F(SignInCertificate, WithoutAnXmppAddressTheFormIsTheOrdinaryOne) {
    const struct {
        const char* name;
        QString san;  // "-": no certificate file at all
    } cases[] = {
        {"no subjectAltName", QString()},
        {"names without xmppAddr", QStringLiteral("DNS:host.example.test,email:c@example.test")},
        {"no certificate file", QStringLiteral("-")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::ScratchFolder scratch("certificate");
        ASSERT_TRUE(scratch.made());
        const QString folder = QString::fromStdString(scratch.path());
        if (c.san != QLatin1String("-")) {
            ASSERT_TRUE(makeCertificate(folder, c.san));
        }
        EXPECT_EXIT(std::_Exit(ordinaryForm(folder.toLocal8Bit())), ::testing::ExitedWithCode(0),
                    "");
    }
}
