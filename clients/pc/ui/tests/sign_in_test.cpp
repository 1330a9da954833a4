/*
 * Exercises the sign-in form, the window around it and the address, password and key helpers they
 * rely on, without a real service. Cases fill the fields, press the connect button and read the
 * result from the labels, the button state and the stored settings. Reports of a lost connection
 * are mostly delivered by calling connectionFailed directly, so the outcome does not depend on the
 * network. Settings, branding, the debug flag and the key file outlive a form, and a later form or
 * window picks up what an earlier one stored. The fixture therefore resets them before a case and
 * ends running attempts after it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "client_core/branding/branding.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/login_widget.h"
#include "clients/pc/ui/protected_data.h"
#include "clients/pc/ui/sign_in_widget.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "tools/test_support/wait_for.h"

using namespace Desko::Ui;

namespace {

// Each case starts with empty settings, default branding, debug off and its
// own key file.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        QSettings().sync();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
        setDebug(false);
        // The path is the same in the whole run, so a key left by an earlier case has to go. The
        // case on unreadable passwords leaves its key with mode 0644, and protectData refuses such
        // a key, so later cases that store a password would fail.
        QFile::remove(keyPath());
        setProtectionKeyPath(keyPath());
    }
    // Attempts started by a case end before the next case begins.
    void TearDown() override {
        // The debug flag is not tied to a form, so a case that turned it on would otherwise change
        // the window height and the server field of whatever is built next.
        setDebug(false);
        EXPECT_TRUE(DeskoTest::endSignIn());
    }
    // The key lies in the folder of the settings file, so it follows wherever the test stack puts
    // the settings.
    static QString keyPath() {
        return QFileInfo(QSettings().fileName()).absolutePath() + QStringLiteral("/test.key");
    }
    // Gives the raw bytes on disk rather than values read through QSettings, so a search for a
    // readable password covers the whole file. The sync comes first because QSettings may still
    // hold changes in memory.
    static QByteArray settingsFile() {
        QSettings().sync();
        QFile file(QSettings().fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
};

}  // namespace

// The result tells whether there is a host; the port is written in both cases, as ":5223" fails
// and still gives 5223. A missing port means 5222. One that is no number or does not fit 16 bits,
// such as 70000, gives 0, as does an empty one after the colon. With two colons, as in "a:1:2",
// the host is what precedes the first and the port falls back to 5222.
TEST_F(SignIn, ServerAddressGivesHostAndPort) {
    struct Case {
        const char* text;
        bool passed;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"xmpp.example.com", true, "xmpp.example.com", 5222},
        {"xmpp.example.com:5223", true, "xmpp.example.com", 5223},
        {"xmpp.example.com:word", true, "xmpp.example.com", 0},
        {"xmpp.example.com:70000", true, "xmpp.example.com", 0},
        {":5223", false, "", 5223},
        {"", false, "", 5222},
        {"a:1:2", true, "a", 5222},
        {"127.0.0.1:", true, "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        QByteArray host;
        // No case expects 1, so a port that parseServerAddress left unwritten shows up as a
        // failure.
        uint16_t port = 1;
        EXPECT_EQ(parseServerAddress(QString::fromLatin1(c.text), &host, &port), c.passed)
            << c.text;
        if (c.passed) {
            EXPECT_EQ(host, QByteArray(c.host)) << c.text;
        }
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST_F(SignIn, AddressMustBeBareAfterTheForwardRewrite) {
    ClientCore::Branding::BrandingOptions branding;
    // A bare user name becomes an address of the brand's domain.
    branding.forwardMangling.push_back({"/^([^@]+)$/$1@brand.example/", false});
    setBrandingOptions(branding);
    struct Case {
        const char* address;
        const char* password;
        const char* failure;  // null: the attempt starts
    } cases[] = {
        {"alice@example.com", "pw", nullptr},
        {"alice", "pw", nullptr},  // valid only after the rewrite
        {"alice@example.com/desk", "pw", "lan_login_enter_username_form"},
        {"@example.com", "pw", "lan_login_enter_username_form"},
        {"", "pw", "lan_login_enter_username_form"},
        {"alice@example.com", "", "lan_login_enter_password"},
    };
    for (const Case& c : cases) {
        // A case that starts an attempt stores xmpp/jid. Without clearing it, the check that a
        // refused address stores nothing would find the value of the case before.
        QSettings().clear();
        SignInWidget form(false);
        form.addressField()->setText(QString::fromUtf8(c.address));
        form.passwordField()->setText(QString::fromUtf8(c.password));
        form.connectPressed();
        if (c.failure) {
            EXPECT_FALSE(form.isConnecting()) << c.address;
            EXPECT_EQ(form.failureLabel()->text(), QString::fromLatin1(c.failure)) << c.address;
            EXPECT_FALSE(QSettings().contains(QStringLiteral("xmpp/jid"))) << c.address;
            // A refused form goes straight back to a usable button, since no attempt exists whose
            // end it would have to wait for.
            EXPECT_EQ(form.connectButton()->state(), ConnectButton::Ready);
        } else {
            EXPECT_TRUE(form.isConnecting()) << c.address;
            EXPECT_TRUE(form.failureLabel()->text().isEmpty());
            // The address is kept as typed, not as rewritten.
            EXPECT_EQ(QSettings().value(QStringLiteral("xmpp/jid")).toString(),
                      QString::fromUtf8(c.address));
            // While an attempt runs, the same button serves to cancel it and the address is
            // locked.
            EXPECT_EQ(form.connectButton()->state(), ConnectButton::Cancellable);
            EXPECT_FALSE(form.addressField()->isEnabled());
            // A second press cancels and waits for the disconnect.
            form.connectPressed();
            EXPECT_EQ(form.connectButton()->state(), ConnectButton::Waiting);
            EXPECT_FALSE(form.connectButton()->isEnabled());
            // Stands in for the disconnect report the form waits for after a cancel. It is this
            // report, not the second press, that takes the button from Waiting to Ready and
            // unlocks the fields.
            form.connectionFailed(::Xmpp::DISCONNECT_LOCAL);
            EXPECT_FALSE(form.isConnecting());
            EXPECT_EQ(form.connectButton()->state(), ConnectButton::Ready);
            EXPECT_TRUE(form.addressField()->isEnabled());
        }
    }
}

// A hidden server field still feeds the form from the settings but must not write back. "other"
// set in the hidden field leaves "stored:5223" in place, while "other:1" in the shown field
// replaces it.
TEST_F(SignIn, ServerFieldIsWrittenOnlyWhenShown) {
    QSettings().setValue(QStringLiteral("xmpp/serverAddress"), QStringLiteral("stored:5223"));
    {
        SignInWidget form(false);
        EXPECT_EQ(form.serverField()->text(), QStringLiteral("stored:5223"));  // read even hidden
        EXPECT_FALSE(form.serverField()->isVisibleTo(&form));
        form.addressField()->setText(QStringLiteral("a@b.c"));
        form.passwordField()->setText(QStringLiteral("pw"));
        form.serverField()->setText(QStringLiteral("other"));
        form.connectPressed();
        EXPECT_EQ(QSettings().value(QStringLiteral("xmpp/serverAddress")).toString(),
                  QStringLiteral("stored:5223"));
        form.connectionFailed(::Xmpp::DISCONNECT_LOCAL);
    }
    ClientCore::Branding::BrandingOptions branding;
    // This option shows the field without debug mode, which the fixture has turned off.
    branding.showConnectionAddress = true;
    setBrandingOptions(branding);
    SignInWidget form(false);
    EXPECT_TRUE(form.serverField()->isVisibleTo(&form));
    form.addressField()->setText(QStringLiteral("a@b.c"));
    form.passwordField()->setText(QStringLiteral("pw"));
    form.serverField()->setText(QStringLiteral("other:1"));
    form.connectPressed();
    EXPECT_EQ(QSettings().value(QStringLiteral("xmpp/serverAddress")).toString(),
              QStringLiteral("other:1"));
    form.connectionFailed(::Xmpp::DISCONNECT_LOCAL);
}

// Follows a remembered password from typing to disk and back. Ticking the box stores just the wish
// to remember; the password itself is written in protected form when the sign-in starts, and the
// failed connection afterwards does not remove it.
TEST_F(SignIn, RememberedPasswordIsNeverStoredInClear) {
    const QString password = QStringLiteral("s3cret-Pässword");
    {
        SignInWidget form(false);
        form.rememberBox()->setChecked(true);
        EXPECT_TRUE(QSettings().value(QStringLiteral("xmpp/rememberPassword")).toBool());
        EXPECT_FALSE(QSettings().contains(QStringLiteral("xmpp/password")));  // not before sign-in
        form.addressField()->setText(QStringLiteral("alice@example.com"));
        form.passwordField()->setText(password);
        form.connectPressed();
        form.connectionFailed(::Xmpp::DISCONNECT_LOCAL);
    }
    EXPECT_TRUE(QSettings().value(QStringLiteral("xmpp/passwordCrypt")).toBool());
    const QByteArray file = settingsFile();
    EXPECT_FALSE(file.contains(password.toUtf8()));
    // QSettings may write the non-ASCII letter of the password in escaped form, so the search for
    // the full UTF-8 text could miss a readable password. The plain ASCII part would still be
    // found.
    EXPECT_FALSE(file.contains("s3cret"));
    struct stat info;
    // Storing the password has created the key file, as the fixture removed it beforehand. The
    // mask 0777 drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    ASSERT_EQ(stat(QFile::encodeName(keyPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    {
        // A new form reads it back; clearing the box drops both keys at once.
        SignInWidget form(false);
        EXPECT_TRUE(form.rememberBox()->isChecked());
        // The comparison covers the non-ASCII letter too, so the text encoding has to survive
        // protecting and unprotecting.
        EXPECT_EQ(form.passwordField()->text(), password);
        form.rememberBox()->setChecked(false);
        EXPECT_FALSE(QSettings().contains(QStringLiteral("xmpp/password")));
        EXPECT_FALSE(QSettings().contains(QStringLiteral("xmpp/passwordCrypt")));
        EXPECT_FALSE(QSettings().value(QStringLiteral("xmpp/rememberPassword")).toBool());
    }
}

// Covers a damaged value, a value that was not protected at all and a key file with too open
// permissions. In these cases the helpers report failure, and the form treats that as having no
// stored password instead of showing odd bytes.
TEST_F(SignIn, UnreadableProtectedPasswordsLeaveTheFieldEmpty) {
    QByteArray protectedForm;
    // The round trip comes first for two reasons: it proves the value good before it is damaged,
    // so the later refusals come from the damage, and it creates the key file that chmod needs
    // below.
    ASSERT_TRUE(protectData("pw", &protectedForm));
    QByteArray clear;
    ASSERT_TRUE(unprotectData(protectedForm, &clear));
    EXPECT_EQ(clear, QByteArray("pw"));

    QByteArray changed = protectedForm;
    // Flipping one bit of the last byte keeps the length and the rest intact, so the refusal shows
    // that the content itself is checked.
    changed[changed.size() - 1] = static_cast<char>(changed[changed.size() - 1] ^ 1);
    EXPECT_FALSE(unprotectData(changed, &clear));
    EXPECT_FALSE(unprotectData(QByteArray("pw"), &clear));
    // A key file others can read is not trusted, and nothing is protected
    // with it either.
    ASSERT_EQ(chmod(QFile::encodeName(keyPath()).constData(), 0644), 0);
    EXPECT_FALSE(unprotectData(protectedForm, &clear));
    EXPECT_FALSE(protectData("pw", &protectedForm));

    QSettings settings;
    settings.setValue(QStringLiteral("xmpp/rememberPassword"), true);
    settings.setValue(QStringLiteral("xmpp/passwordCrypt"), true);
    // The damaged value is stored together with passwordCrypt, so the form has to try to unprotect
    // it. The key file is still at mode 0644 here as well.
    settings.setValue(QStringLiteral("xmpp/password"), changed);
    settings.sync();
    SignInWidget form(false);
    EXPECT_TRUE(form.passwordField()->text().isEmpty());
    // Protection failing at sign-in: the sign-in goes on, nothing is kept.
    form.addressField()->setText(QStringLiteral("alice@example.com"));
    form.passwordField()->setText(QStringLiteral("typed"));
    form.connectPressed();
    EXPECT_TRUE(form.isConnecting());
    // The damaged value stored above must be gone too, not just the new password left out.
    // Otherwise the next form would again meet an entry it cannot read.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("xmpp/password")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("xmpp/passwordCrypt")));
    EXPECT_FALSE(settingsFile().contains("typed"));
    form.connectionFailed(::Xmpp::DISCONNECT_LOCAL);
}

// The missing passwordCrypt entry marks the stored password as readable. Building the form is
// enough to rewrite it in protected form; no sign-in is needed, and the field still shows the
// password.
TEST_F(SignIn, ReadablePasswordFromOlderDataIsProtectedAtOnce) {
    QSettings settings;
    settings.setValue(QStringLiteral("xmpp/rememberPassword"), true);
    settings.setValue(QStringLiteral("xmpp/password"), QStringLiteral("oldclear"));
    settings.sync();
    SignInWidget form(false);
    EXPECT_EQ(form.passwordField()->text(), QStringLiteral("oldclear"));
    EXPECT_TRUE(QSettings().value(QStringLiteral("xmpp/passwordCrypt")).toBool());
    EXPECT_FALSE(settingsFile().contains("oldclear"));
}

TEST_F(SignIn, FailureTextsByReason) {
    SignInWidget form(false);
    const struct {
        uint32_t reason;
        const char* text;
    } disconnects[] = {
        {1, "lan_login_failed_no_network"},        {2, "lan_login_failed_check_user"},
        {3, "lan_login_failed_unable_to_connect"}, {4, "lan_login_failed_tls"},
        {5, "lan_login_failed_connection_error"},  {6, "lan_login_failed_connection_error"},
        {7, "lan_login_failed_authentication"},    {8, "lan_login_failed_unknown"},
        {9, "lan_login_failed_unknown"},           {0, ""},
    };
    // One form takes the reasons in turn, so a text has to replace the one before it. Reason 0
    // comes last to show that it empties the label that 9 had filled.
    for (const auto& c : disconnects) {
        form.connectionFailed(static_cast<::Xmpp::DISCONNECT_REASON>(c.reason));
        EXPECT_EQ(form.failureLabel()->text(), QString::fromLatin1(c.text)) << c.reason;
    }
    const struct {
        uint32_t reason;
        const char* text;
    } servers[] = {
        {0, "lan_login_failed_system_maintenance"}, {1, "lan_login_failed_cluster_failure"},
        {2, "lan_login_failed_client_too_old"},     {3, "lan_login_failed_system_maintenance"},
        {4, "lan_login_failed_system_maintenance"},  // unchanged from the one before
    };
    // The order of this table matters: 4 leaves the label alone and so expects the text that 3
    // set. Placed after 2, it would find the text about the old client instead.
    for (const auto& c : servers) {
        form.showNoManagementServer(c.reason);
        EXPECT_EQ(form.failureLabel()->text(), QString::fromLatin1(c.text)) << c.reason;
    }
    // The orderly disconnect that follows a server failure keeps its text;
    // editing clears it and the next orderly disconnect clears the label.
    form.connectionFailed(::Xmpp::DISCONNECT_ORDERLY);
    EXPECT_EQ(form.failureLabel()->text(), QStringLiteral("lan_login_failed_system_maintenance"));
    // Called directly in place of typing. It also makes the form forget that the text came from a
    // server failure, which is why the same disconnect now clears the label.
    form.passwordEdited();
    form.connectionFailed(::Xmpp::DISCONNECT_ORDERLY);
    EXPECT_TRUE(form.failureLabel()->text().isEmpty());
}

TEST_F(SignIn, EditingTheAddressForgetsTheCertificateChoice) {
    QSettings().setValue(QStringLiteral("xmpp/ignoreBadCertificate"), true);
    SignInWidget form(false);
    // Puts a text on the label first, so that its clearing by the edit can be seen.
    form.showNoManagementServer(1);
    // A key event is needed here, as QLineEdit does not report setText as an edit by the user.
    QTest::keyClick(form.addressField(), Qt::Key_A);
    EXPECT_FALSE(QSettings().value(QStringLiteral("xmpp/ignoreBadCertificate")).toBool());
    EXPECT_TRUE(form.failureLabel()->text().isEmpty());
}

TEST_F(SignIn, ButtonStatesAndSpinner) {
    SignInWidget form(false);
    ConnectButton* button = form.connectButton();
    const struct {
        bool enabled, allowCancel;
        int state;
        bool buttonEnabled, spinner, arrow;
        const char* text;
        int minimumWidth;
    } cases[] = {
        {true, false, 0, true, false, true, "lan_login_sign_in", 70},
        {false, true, 1, true, true, false, "lan_button_cancel", 79},
        {true, true, 1, true, true, false, "lan_button_cancel", 79},
        {false, false, 2, false, true, false, "lan_login_wait_for_disconnect", 127},
    };
    // Allowing cancel decides the button's look: with it, the button is Cancellable whether or not
    // the fields are enabled. Without it, enabled means Ready and disabled means Waiting. The
    // fields follow the first argument alone. The last row leaves the spinner shown, which the
    // frame check below relies on.
    for (const auto& c : cases) {
        form.enableControls(c.enabled, c.allowCancel);
        EXPECT_EQ(button->state(), c.state);
        EXPECT_EQ(button->isEnabled(), c.buttonEnabled);
        EXPECT_EQ(button->spinner()->isVisibleTo(button), c.spinner);
        EXPECT_EQ(button->arrow()->isVisibleTo(button), c.arrow);
        EXPECT_EQ(button->textLabel()->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(button->minimumWidth(), c.minimumWidth);
        EXPECT_EQ(form.passwordField()->isEnabled(), c.enabled);
        EXPECT_EQ(form.rememberBox()->isEnabled(), c.enabled);
    }
    // The spinner runs 0..8 and starts again at 0.
    const int start = button->frame();
    std::vector<int> seen;
    // Records the frame whenever it changes, running the event loop so that the spinner can
    // advance. Eleven entries mean ten steps, more than the nine frames of a round, so the return
    // from 8 to 0 is among them wherever the recording began.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        if (seen.empty() || seen.back() != button->frame()) seen.push_back(button->frame());
        return seen.size() >= 11;
    }));
    for (size_t i = 1; i < seen.size(); ++i) {
        // The remainder by 9 covers the restart: after 7 comes 8, and after 8 comes (8 + 1) % 9 =
        // 0.
        EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 9) << i;
    }
    (void)start;
    // Pressing restyles the button through its object name.
    form.enableControls(true, false);
    // The button has to be Ready again for this, since the last table row left it disabled and a
    // disabled widget does not react to the mouse.
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(button->objectName(), QStringLiteral("pressed"));
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_TRUE(button->objectName().isEmpty());
}

TEST_F(SignIn, SmartCardFormHasNoRememberBoxAndNeverConnectsByItself) {
    ClientCore::Branding::BrandingOptions branding;
    branding.commonAccessCard = true;
    setBrandingOptions(branding);
    QSettings().setValue(QStringLiteral("xmpp/jid"), QStringLiteral("alice@example.com"));
    // Automatic sign-in is asked for, an address is stored and the hidden password field is not
    // empty, yet no attempt may start.
    SignInWidget form(true);
    // Code that uses the remember box has to allow for null, as this form has none.
    EXPECT_EQ(form.rememberBox(), nullptr);
    EXPECT_FALSE(form.passwordField()->isVisibleTo(&form));
    EXPECT_FALSE(form.passwordField()->text().isEmpty());
    EXPECT_FALSE(form.isConnecting());
}

// The first form leaves address, remembered flag and protected password in the settings, and the
// failed attempt does not remove them. With the same settings, the constructor argument alone then
// decides: true starts an attempt at once, false just fills the form.
TEST_F(SignIn, StoredCredentialsSignInAtConstruction) {
    {
        SignInWidget form(false);
        form.rememberBox()->setChecked(true);
        form.addressField()->setText(QStringLiteral("alice@example.com"));
        form.passwordField()->setText(QStringLiteral("pw"));
        form.connectPressed();
        form.connectionFailed(::Xmpp::DISCONNECT_LOCAL);
    }
    SignInWidget automatic(true);
    EXPECT_TRUE(automatic.isConnecting());
    automatic.connectionFailed(::Xmpp::DISCONNECT_LOCAL);
    SignInWidget manual(false);
    EXPECT_FALSE(manual.isConnecting());
}

// ---------------------------------------------------------------- window

TEST_F(SignIn, WindowHeightsAndPages) {
    // Debug mode outranks the address option: the height is 460 with it whatever the option says.
    // Without it, showing the server address raises the height from 360 to 400.
    const struct {
        bool debug, showAddress;
        int height;
    } cases[] = {{false, false, 360}, {false, true, 400}, {true, false, 460}, {true, true, 460}};
    for (const auto& c : cases) {
        ClientCore::Branding::BrandingOptions branding;
        branding.showConnectionAddress = c.showAddress;
        setBrandingOptions(branding);
        setDebug(c.debug);
        // Made on the heap because close() at the end of the loop deletes it. The windows that
        // other cases keep on the stack are left to their scope and not closed.
        auto* window = new LoginWidget(false);
        EXPECT_EQ(window->size(), QSize(320, c.height));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->pages()->count(), 3);
        // Page 0 is the start page, 1 the page for joining a call and 2 the sign-in form; going
        // back from the form leads to page 0.
        EXPECT_EQ(window->pages()->currentIndex(), 0);  // no stored address
        window->joinCallPressed();
        EXPECT_EQ(window->pages()->currentIndex(), 1);
        window->signInPressed();
        EXPECT_EQ(window->pages()->currentIndex(), 2);
        window->backPressed();
        EXPECT_EQ(window->pages()->currentIndex(), 0);
        window->close();  // deletes itself
    }
}

TEST_F(SignIn, WindowWithoutSignInShowsOnlyTheJoinPage) {
    ClientCore::Branding::BrandingOptions branding;
    branding.disallowSignIn = true;
    setBrandingOptions(branding);
    // Automatic sign-in is requested, but without a sign-in page there is nothing to wait for, so
    // the window is visible at once.
    LoginWidget window(true);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.signInPage(), nullptr);
    EXPECT_EQ(window.pages()->count(), 1);
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("backButton")), nullptr);
    // With a single page and a null signInPage, sign-in requests and failure reports must pass
    // without effect or crash.
    window.signInPressed();
    EXPECT_EQ(window.pages()->currentIndex(), 0);
    window.connectionFailed(7);  // nothing to tell
    window.showNoManagementServer(1);
}

TEST_F(SignIn, WindowStaysHiddenDuringAnAutomaticSignIn) {
    QSettings().setValue(QStringLiteral("xmpp/jid"), QStringLiteral("alice@example.com"));
    {
        // This window serves to store the address and the remembered password, which let the next
        // one sign in by itself.
        LoginWidget window(false);
        EXPECT_EQ(window.pages()->currentIndex(), 2);  // a stored address opens the form
        EXPECT_TRUE(window.isVisible());
        window.signInPage()->rememberBox()->setChecked(true);
        window.signInPage()->passwordField()->setText(QStringLiteral("pw"));
        window.signInPage()->connectPressed();
        window.signInPage()->connectionFailed(::Xmpp::DISCONNECT_LOCAL);
    }
    auto* window = new LoginWidget(true);
    // Becomes null when the window is destroyed, which lets the end of the case observe the
    // deletion without touching a dangling pointer.
    QPointer<LoginWidget> alive(window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->revealTimerRunning());
    EXPECT_TRUE(window->signInPage()->isConnecting());
    // A failure shows it at once.
    window->signInPage()->connectionFailed(static_cast<::Xmpp::DISCONNECT_REASON>(7));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->signInPage()->failureLabel()->text(),
              QStringLiteral("lan_login_failed_authentication"));
    // A call bridge found closes (and deletes) the window.
    emit Desko::Models::getModelEventHandler()->signalManagementServerDiscovered(0);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        // Deferred deletes are sent explicitly because Qt does not run them from a plain
        // processEvents call outside a running event loop; the wait would not see the window go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alive.isNull();
    }));
}

TEST_F(SignIn, HiddenWindowShowsItselfAfterThreeSeconds) {
    // A server that takes the connection and never answers keeps the
    // automatic sign-in running past the reveal delay.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, which lets the system pick a free one.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing here calls accept. The system completes the connection from the listen queue, so the
    // client is connected but waits in vain for an answer.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    // Reads back the port the system picked. It is in network byte order, hence the ntohs where
    // the server address is stored.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    setDebug(true);  // shows the server field
    QSettings settings;
    settings.setValue(QStringLiteral("xmpp/jid"), QStringLiteral("alice@example.com"));
    settings.setValue(QStringLiteral("xmpp/serverAddress"),
                      QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port)));
    settings.setValue(QStringLiteral("xmpp/rememberPassword"), true);
    QByteArray protectedForm;
    // Stores the password in the form a remembered sign-in would leave, with passwordCrypt set to
    // match. The window can then start its attempt during construction.
    ASSERT_TRUE(protectData("pw", &protectedForm));
    settings.setValue(QStringLiteral("xmpp/password"), protectedForm);
    settings.setValue(QStringLiteral("xmpp/passwordCrypt"), true);
    settings.sync();
    {
        LoginWidget window(true);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(window.signInPage()->isConnecting());
        ASSERT_TRUE(TestSupport::waitFor([&] {
            QCoreApplication::processEvents();
            return window.isVisible();
        }));
        EXPECT_FALSE(window.revealTimerRunning());
        // The attempt is still running, so it was the reveal delay and not a failure that showed
        // the window.
        EXPECT_TRUE(window.signInPage()->isConnecting());
        // The silent server would not end the attempt, so it is ended here, and the wait below
        // lets the disconnect finish.
        Desko::Xmpp::disconnect();
    }
    ASSERT_TRUE(TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        return !Desko::Xmpp::isConnecting();
    }));
    // Closed after the attempt has ended, so that the listener's end cannot be what breaks the
    // connection.
    close(listener);
}

// The mode must give group and others no access: 0600 and 0400 pass, 0640 and 0644 do not. The
// password is the first line without its line ending, CR LF included. An empty first line and a
// file of 2000 bytes without a line break are refused.
TEST_F(SignIn, PasswordFileGivesItsFirstLineOnlyWhenPrivate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    const struct {
        const char* name;
        QByteArray content;
        mode_t mode;
        bool read;
        const char* password;
    } cases[] = {
        {"plain", "s3cret\n", 0600, true, "s3cret"},
        {"crlf", "s3cret\r\nsecond line\n", 0400, true, "s3cret"},
        {"others", "s3cret\n", 0644, false, ""},
        {"group", "s3cret\n", 0640, false, ""},
        {"empty", "\n", 0600, false, ""},
        {"huge", QByteArray(2000, 'x'), 0600, false, ""},
    };
    for (const auto& c : cases) {
        const QString path = folder + QStringLiteral("/password-") + QString::fromLatin1(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        // Set after writing, because a file of mode 0400 could not be opened for writing, and
        // because the mode at creation depends on the umask.
        ASSERT_EQ(0, chmod(QFile::encodeName(path).constData(), c.mode));
        QString password;
        EXPECT_EQ(c.read, readPasswordFile(QFile::encodeName(path).constData(), &password))
            << c.name;
        if (c.read) {
            EXPECT_EQ(QString::fromLatin1(c.password), password) << c.name;
        }
        QFile::remove(path);
    }
    QString password;
    EXPECT_FALSE(readPasswordFile("/nonexistent/password", &password));
    // Nothing was given on the command line: the form gets nothing.
    EXPECT_TRUE(takeStartupPassword().isEmpty());
}
