/*
 * Shows the sign-in form and carries an attempt from stored settings to the XMPP connection. The
 * constructor fills the fields from a client certificate, QSettings or a startup password and may
 * connect at once. connectPressed checks the input, hands it to Xmpp and locks the fields, after
 * which the same button cancels. Discovery of a management server closes the form;
 * connectionFailed and noManagementServer report failure. Unlocking depends on the models of the
 * previous session being gone, so m_connecting, the button state and
 * Models::hasSignalledDestroyed() have to be read together.
 */
#include "clients/pc/ui/sign_in_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSettings>
#include <QShowEvent>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <string>

#include "client_core/branding/branding.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/protected_data.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/xmpp/jid.h"

namespace Desko {
namespace Ui {

namespace {

constexpr uint16_t kDefaultXmppPort = 5222;
// Fills a hidden password field so that the non-empty check passes when the
// credentials come from a certificate; never shown, never sent as a password.
const char kHiddenPassword[] = "certificatepw";

// Takes the first entry of a branding colour list. QColor::fromRgb ignores alpha, so the result is
// opaque.
QColor firstColour(const ClientCore::Branding::Colour& colour, const QColor& fallback) {
    if (colour.empty()) return fallback;
    return QColor::fromRgb(colour.front().colour);
}

QColor loginColour() {
    return firstColour(brandingOptions().styles.login.foreground, QColor(Qt::white));
}

// Falls back in steps: the sign-in button's own colour, then the login colour, then white. The
// empty fallback passed here is not reached, since the list was just found to be non-empty.
QColor arrowColour() {
    const auto& styles = brandingOptions().styles;
    if (!styles.signInButton.foreground.empty())
        return firstColour(styles.signInButton.foreground, {});
    return loginColour();
}

}  // namespace

// Splits "host" or "host:port". "chat" gives port 5222, "chat:443" gives 443, and "chat:70000" or
// "chat:abc" gives 0. The result speaks for the host alone: a bad port still returns true, and
// *port is written even when the result is false.
bool parseServerAddress(const QString& text, QByteArray* host, uint16_t* port) {
    const QStringList parts = text.split(QLatin1Char(':'));
    *port = kDefaultXmppPort;
    if (parts.size() == 2) {
        bool ok = false;
        const uint value = parts.at(1).toUInt(&ok, 10);
        *port = ok && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
    }
    // Empty text splits into one empty part, so an empty server field ends here and *host stays
    // untouched.
    if (parts.isEmpty() || parts.at(0).isEmpty()) return false;
    *host = parts.at(0).toLatin1();
    return true;
}

// ---------------------------------------------------------------- button

ConnectButton::ConnectButton(QWidget* parent) : QPushButton(parent) {
    // The content is three labels in a layout instead of the button's own text and icon, so
    // setState can show and hide the spinner and arrow separately.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The ratio is read once, at construction. The larger images are marked with ratio 2.0 so that
    // they take up the same logical size as the plain ones.
    const bool doubleDensity = devicePixelRatioF() >= 2.0;
    const QColor tint = loginColour();
    // File names count from 1 to 9, the array from 0 to 8.
    for (int i = 0; i < 9; ++i) {
        QPixmap frame;
        if (doubleDensity) {
            frame.load(QStringLiteral(":/preloader-white-000%1@2x.png").arg(i + 1));
            frame = tintPixmap(frame, tint);
            frame.setDevicePixelRatio(2.0);
        } else {
            frame.load(QStringLiteral(":/preloader-white-000%1.png").arg(i + 1));
            frame = tintPixmap(frame, tint);
        }
        m_frames[i] = frame;
    }
    m_spinner = new QLabel(this);
    m_spinner->setPixmap(m_frames[0]);
    m_spinner->hide();
    m_text = new QLabel(tr("lan_login_sign_in"), this);
    m_text->setObjectName(QStringLiteral("signIn"));
    m_arrow = new QLabel(this);
    m_arrow->setPixmap(arrowImage(QStringLiteral(":/arrow-right.png")));
    layout->addStretch();
    layout->addWidget(m_spinner);
    layout->addWidget(m_text);
    layout->addWidget(m_arrow);
    layout->addStretch();
    setMinimumHeight(20);
    // Nine frames at 125 ms make one turn in about 1.1 seconds. The timer also runs while the
    // spinner is hidden.
    m_timerId = startTimer(125, Qt::CoarseTimer);
}

QPixmap ConnectButton::arrowImage(const QString& name) const {
    return tintIcon(QIcon(name), QSize(12, 20), arrowColour());
}

// QAbstractButton has timers of its own, for instance for auto-repeat, so other ids must go on to
// the base class.
void ConnectButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timerId) {
        QPushButton::timerEvent(event);
        return;
    }
    m_frame = m_frame >= 8 ? 0 : m_frame + 1;
    m_spinner->setPixmap(m_frames[m_frame]);
}

// The enabled argument counts only in the default state: Cancellable is clickable regardless,
// since the click is what cancels, and Waiting is disabled regardless.
void ConnectButton::setState(int state, bool enabled) {
    m_state = state;
    switch (state) {
        case Cancellable:
            setMinimumWidth(79);
            m_text->setText(tr("lan_button_cancel"));
            m_spinner->show();
            m_arrow->hide();
            setEnabled(true);
            break;
        case Waiting:
            setMinimumWidth(127);
            m_text->setText(tr("lan_login_wait_for_disconnect"));
            m_spinner->show();
            m_arrow->setPixmap(arrowImage(QStringLiteral(":/arrow-right-disabled.png")));
            m_arrow->hide();
            setEnabled(false);
            break;
        default:
            setMinimumWidth(70);
            m_text->setText(tr("lan_login_sign_in"));
            m_spinner->hide();
            m_arrow->setPixmap(arrowImage(QStringLiteral(":/arrow-right.png")));
            m_arrow->show();
            setEnabled(enabled);
            break;
    }
}

void ConnectButton::mousePressEvent(QMouseEvent* event) {
    m_arrow->setPixmap(arrowImage(QStringLiteral(":/arrow-right-down.png")));
    setObjectName(QStringLiteral("pressed"));
    // Qt does not match style rules again when only the object name changes; setting a style sheet
    // makes it do so. The name therefore has to be set first.
    setStyleSheet(QStringLiteral("a"));
    QPushButton::mousePressEvent(event);
}

void ConnectButton::mouseReleaseEvent(QMouseEvent* event) {
    // The normal look returns before the base handler runs, because that handler emits clicked.
    // connectPressed may then choose another button state, which must not be overwritten
    // afterwards.
    m_arrow->setPixmap(arrowImage(QStringLiteral(":/arrow-right.png")));
    setObjectName(QString());
    setStyleSheet(QStringLiteral("a"));
    QPushButton::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------- form

SignInWidget::SignInWidget(bool autoConnect, QWidget* parent) : QWidget(parent) {
    const ClientCore::Branding::BrandingOptions& branding = brandingOptions();
    m_commonAccessCard = branding.commonAccessCard;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(tr("lan_login_sign_in"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("titleFrame"));
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);

    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("failureLabel"));
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    // A fixed height keeps the fields below from moving when a message appears or is cleared.
    m_failure->setFixedHeight(64);
    outer->addWidget(m_failure);

    auto* fields = new QVBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    m_address = new QLineEdit(this);
    m_address->setPlaceholderText(tr("lan_login_username_placeholder"));
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("lan_login_password_placeholder"));
    m_server = new QLineEdit(this);
    m_server->setPlaceholderText(tr("lan_login_server_address_placeholder"));
    fields->addWidget(m_address, 0, Qt::AlignHCenter);
    fields->addWidget(m_password, 0, Qt::AlignHCenter);
    fields->addWidget(m_server, 0, Qt::AlignHCenter);
    // Visibility decides more than looks: connectPressed saves and applies the server address only
    // when this field is not hidden.
    m_server->setVisible(isDebug() || branding.showConnectionAddress);
    outer->addLayout(fields);
    outer->addSpacing(8);

    // A client certificate that names an XMPP address signs in as that
    // address; the card or certificate supplies the credentials, so the
    // password field only carries a placeholder the empty check accepts.
    char certificateAddress[257] = {};
    if (Ssl::readClientCertificateXmppAddress(certificateAddress, sizeof certificateAddress)) {
        m_certificateAddress = QString::fromUtf8(certificateAddress);
        auto* heading = new QLabel(tr("lan_login_cert_JID"), this);
        heading->setObjectName(QStringLiteral("certificateHeading"));
        outer->addWidget(heading, 0, Qt::AlignHCenter);
        auto* address = new QLabel(m_certificateAddress, this);
        address->setObjectName(QStringLiteral("certificateAddress"));
        // The text comes from a certificate; a label left to detect the format itself could render
        // it as markup.
        address->setTextFormat(Qt::PlainText);
        outer->addWidget(address, 0, Qt::AlignHCenter);
        m_address->setText(m_certificateAddress);
        m_address->hide();
        m_password->hide();
        m_password->setText(QString::fromLatin1(kHiddenPassword));
    } else if (m_commonAccessCard) {
        // With a card but no certificate address, the user still supplies the address and the
        // placeholder gets past the empty-password check.
        m_password->hide();
        m_password->setText(QString::fromLatin1(kHiddenPassword));
        auto* card = new QLabel(tr("lan_login_using_cac_auth"), this);
        outer->addWidget(card, 0, Qt::AlignHCenter);
        // A stored address together with the placeholder would otherwise meet the conditions for
        // connecting automatically at the end of this constructor.
        autoConnect = false;
    }
    if (m_commonAccessCard) {
        outer->addSpacing(13);
    } else {
        // The box is not created in card mode, which is why other methods test m_remember before
        // using it.
        m_remember = new QCheckBox(tr("lan_login_sign_me_in"), this);
        m_remember->setObjectName(QStringLiteral("rememberPassword"));
        outer->addWidget(m_remember, 0, Qt::AlignHCenter);
    }
    outer->addStretch();
    m_connect = new ConnectButton(this);
    outer->addWidget(m_connect);
    if (isDebug()) {
        m_modelDebug = new QPushButton(QStringLiteral("Model debug"), this);
        m_modelDebug->hide();
        outer->addWidget(m_modelDebug, 0, Qt::AlignHCenter);
        connect(m_modelDebug, &QPushButton::clicked, this, &SignInWidget::modelsSelected);
    }

    // Models of an earlier session may still be shutting down. The form then starts locked, with
    // the button in Waiting, until allModelsDestroyed releases it.
    if (!Models::hasSignalledDestroyed()) {
        setWaitCursor(true);
        enableControls(false, false);
    }

    QSettings settings;
    // With a certificate address nothing stored applies.
    if (m_certificateAddress.isEmpty()) {
        m_address->setText(settings.value(QStringLiteral("xmpp/jid")).toString());
        m_server->setText(settings.value(QStringLiteral("xmpp/serverAddress")).toString());
    }
    // With a certificate address the box is neither loaded nor connected, so ticking it stores
    // nothing.
    if (m_remember && m_certificateAddress.isEmpty()) {
        m_remember->setChecked(
            settings.value(QStringLiteral("xmpp/rememberPassword"), false).toBool());
        if (m_remember->isChecked()) {
            // passwordCrypt tells which form xmpp/password has. If decryption fails, for example
            // because the key file is gone, the field stays empty and the user has to type the
            // password.
            if (settings.value(QStringLiteral("xmpp/passwordCrypt"), false).toBool()) {
                QByteArray clear;
                if (unprotectData(settings.value(QStringLiteral("xmpp/password")).toByteArray(),
                                  &clear)) {
                    m_password->setText(QString::fromUtf8(clear));
                }
            } else {
                // Stored data of the readable form: taken once, then stored
                // again protected so that no readable copy stays behind.
                m_password->setText(settings.value(QStringLiteral("xmpp/password")).toString());
                if (!m_password->text().isEmpty()) storePassword();
            }
        }
        // Connected after the stored state has been applied, so restoring the tick is not handled
        // as a change by the user.
        connect(m_remember, &QCheckBox::stateChanged, this, &SignInWidget::rememberPasswordChanged);
    }
    // The startup password is a last resort: a remembered password or the certificate placeholder
    // takes precedence.
    if (m_password->text().isEmpty()) m_password->setText(takeStartupPassword());

    outer->addStretch();
    auto* back = new QPushButton(tr("lan_login_back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    outer->addWidget(back);

    // textEdited fires for typing but not for setText, so filling fields from code does not run
    // the edit handlers.
    connect(m_address, &QLineEdit::textEdited, this, &SignInWidget::jidEdited);
    connect(m_address, &QLineEdit::returnPressed, this, &SignInWidget::connectPressed);
    connect(m_password, &QLineEdit::textEdited, this, &SignInWidget::passwordEdited);
    connect(m_password, &QLineEdit::returnPressed, this, &SignInWidget::connectPressed);
    // Server edits share the password handler because both need the same thing: the old failure
    // message cleared.
    connect(m_server, &QLineEdit::textEdited, this, &SignInWidget::passwordEdited);
    connect(m_server, &QLineEdit::returnPressed, this, &SignInWidget::connectPressed);
    connect(m_connect, &QPushButton::clicked, this, &SignInWidget::connectPressed);
    connect(back, &QPushButton::clicked, this, &SignInWidget::backPressed);

    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalAllModelsDestroyed, this,
            &SignInWidget::allModelsDestroyed);
    // This is the successful end of an attempt: the form closes once a management server is found.
    connect(models, &Models::ModelEventHandler::signalManagementServerDiscovered, this,
            &QWidget::close);
    connect(models, &Models::ModelEventHandler::signalNoManagementServer, this,
            &SignInWidget::noManagementServer);
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &SignInWidget::connectionFailed);
    }

    // Holding Shift at startup prevents the automatic sign-in, leaving time to change the account.
    // The keyboard is queried directly because no key event may have reached the application yet.
    const bool shiftHeld = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    if (!shiftHeld && autoConnect && !m_address->text().isEmpty() &&
        !m_password->text().isEmpty()) {
        // This stays last, since connectPressed uses the widgets, connections and stored values
        // set up above.
        connectPressed();
    }
}

SignInWidget::~SignInWidget() {
    // The override cursor belongs to the whole application and would outlive the form.
    setWaitCursor(false);
}

// The application's cursor stack gets at most one entry from this form.
void SignInWidget::setWaitCursor(bool on) {
    // Override cursors stack, so a second push would need a second restore. Returning when nothing
    // changes keeps the calls paired.
    if (on == m_waitCursor) return;
    m_waitCursor = on;
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void SignInWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dimPlaceholders();
}

// Gives placeholders the field's text colour at alpha 170 of 255, about two thirds opaque.
void SignInWidget::dimPlaceholders() {
    for (QLineEdit* field : {m_address, m_password, m_server}) {
        // Polishing applies the style first, so the palette read next holds the styled text
        // colour.
        field->ensurePolished();
        QPalette palette = field->palette();
        QColor colour = palette.color(QPalette::Text);
        colour.setAlpha(170);
        // Skips the palette change when the colour is already right, as on later shows of the
        // form.
        if (palette.color(QPalette::PlaceholderText) == colour) continue;
        palette.setColor(QPalette::PlaceholderText, colour);
        field->setPalette(palette);
    }
}

void SignInWidget::setFailure(const char* key) {
    m_failure->setText(tr(key));
}

void SignInWidget::showParent() {
    if (QWidget* window = parentWidget()) window->show();
}

// Serves the button and the Return key in all three fields. Outside an attempt it validates,
// stores and connects; during one it cancels.
void SignInWidget::connectPressed() {
    if (m_connecting) {
        // m_connecting stays set here. It is cleared when the disconnect or the end of the models
        // is reported, and until then the button shows Waiting.
        Xmpp::disconnect();
        enableControls(false, false);
        return;
    }
    const std::string typed = m_address->text().toUtf8().toStdString();
    const std::string mangled =
        ClientCore::Branding::mangleForward(typed, brandingOptions(), false);
    // Validation runs on the address after the branding rules, not on the typed text. It must be a
    // bare JID, that is, one without a resource part.
    if (::Xmpp::validateJidString(mangled.c_str(), true) != ::Xmpp::JID_BARE) {
        setFailure("lan_login_enter_username_form");
        update();
        return;
    }
    if (m_password->text().isEmpty()) {
        setFailure("lan_login_enter_password");
        update();
        return;
    }
    // Set together with the Cancellable state, because allModelsDestroyed needs both to recognise
    // a running attempt.
    m_connecting = true;
    enableControls(false, true);
    m_failure->clear();

    // Address, password and server have to be handed over before Xmpp::connect starts the attempt.
    Xmpp::setJid(mangled.c_str());
    Xmpp::setPassword(m_password->text().toUtf8().constData());
    // The certificate's placeholder is no password worth keeping.
    if (m_remember && m_remember->isChecked() && m_certificateAddress.isEmpty()) storePassword();

    QSettings settings;
    // The typed form is saved, not the mangled one, because the next start puts it back in the
    // field and mangles it again.
    settings.setValue(QStringLiteral("xmpp/jid"), m_address->text());
    // isVisibleTo ignores whether the form itself is on screen. During an automatic sign-in from
    // the constructor it is not shown yet, and isVisible would be false.
    if (m_server->isVisibleTo(this)) {
        settings.setValue(QStringLiteral("xmpp/serverAddress"), m_server->text());
        QByteArray host;
        uint16_t port = 0;
        // An empty field is still saved, but sets no server address.
        if (parseServerAddress(m_server->text(), &host, &port)) {
            printf("Using server address %s port %u\n", host.constData(), port);
            Xmpp::setServerAddress(host.constData(), port);
        }
    }
    settings.sync();
    Xmpp::connect(true);
    setWaitCursor(true);
    update();
}

void SignInWidget::storePassword() {
    QSettings settings;
    QByteArray protectedForm;
    if (protectData(m_password->text().toUtf8(), &protectedForm)) {
        // Value and flag are written together, since the constructor picks the way to read the
        // password by the flag.
        settings.setValue(QStringLiteral("xmpp/password"), protectedForm);
        settings.setValue(QStringLiteral("xmpp/passwordCrypt"), true);
    } else {
        printf("Could not protect the password; it is not remembered\n");
        // An older stored password goes too, so a failure does not leave an outdated one to be
        // loaded at the next start.
        settings.remove(QStringLiteral("xmpp/password"));
        settings.remove(QStringLiteral("xmpp/passwordCrypt"));
    }
}

void SignInWidget::showNoManagementServer(uint32_t reason) {
    // The disconnect that goes with this may be reported as reason 0, for which connectionFailed
    // would clear the message. The flag holds it until the user edits a field.
    m_keepFailure = true;
    showParent();
    switch (reason) {
        case 0:
        case 3:
            setFailure("lan_login_failed_system_maintenance");
            break;
        case 1:
            setFailure("lan_login_failed_cluster_failure");
            break;
        case 2:
            setFailure("lan_login_failed_client_too_old");
            break;
        default:
            break;
    }
    // A disabled button means Waiting. If it still offers cancel, or models remain, unlocking is
    // left to a later report.
    if (!m_connect->isEnabled() && Models::hasSignalledDestroyed()) {
        setWaitCursor(false);
        m_connecting = false;
        enableControls(true, false);
        printf("Enabling controls (enabled 1 allowCancel 0) from %s:%u\n",
               "Desko::Ui::SignInWidget::showNoManagementServer", __LINE__);
    }
    update();
}

void SignInWidget::noManagementServer(uint32_t reason) {
    // Reports outside a connection attempt are ignored, so they neither disconnect nor show a
    // message.
    if (!Xmpp::isConnecting()) return;
    Xmpp::disconnect();
    showNoManagementServer(reason);
}

// allowCancel outranks enabled when the button state is chosen: (false, true) gives Cancellable,
// (false, false) Waiting and (true, false) Ready.
void SignInWidget::enableControls(bool enabled, bool allowCancel) {
    m_address->setEnabled(enabled);
    m_password->setEnabled(enabled);
    m_server->setEnabled(enabled);
    if (m_remember) m_remember->setEnabled(enabled);
    // The debug button is visible only while models still exist.
    if (m_modelDebug) m_modelDebug->setVisible(!Models::hasSignalledDestroyed());
    if (allowCancel) {
        m_connect->setState(ConnectButton::Cancellable, true);
    } else if (!enabled) {
        m_connect->setState(ConnectButton::Waiting, false);
    } else {
        m_connect->setState(ConnectButton::Ready, true);
    }
}

void SignInWidget::connectionFailed(::Xmpp::DISCONNECT_REASON reason) {
    showParent();
    switch (static_cast<uint32_t>(reason)) {
        case 0:
            // Reason 0 brings no message of its own and clears the old one, unless
            // showNoManagementServer has just explained the failure.
            if (!m_keepFailure) m_failure->clear();
            break;
        case 1:
            setFailure("lan_login_failed_no_network");
            break;
        case 2:
            setFailure("lan_login_failed_check_user");
            break;
        case 3:
            setFailure("lan_login_failed_unable_to_connect");
            break;
        case 4:
            setFailure("lan_login_failed_tls");
            break;
        case 5:
        case 6:
            setFailure("lan_login_failed_connection_error");
            break;
        case 7:
            setFailure("lan_login_failed_authentication");
            m_password->setFocus(Qt::OtherFocusReason);
            m_password->selectAll();
            break;
        default:
            setFailure("lan_login_failed_unknown");
            break;
    }
    // While models remain, the fields stay locked even though the connection has ended.
    if (Models::hasSignalledDestroyed()) {
        setWaitCursor(false);
        m_connecting = false;
        enableControls(true, false);
    }
    update();
}

void SignInWidget::allModelsDestroyed() {
    // The end of the previous session can be reported after a new attempt
    // has started; that attempt keeps its cancellable state.
    if (m_connecting && m_connect->state() == ConnectButton::Cancellable) return;
    // An attempt the user has cancelled is in Waiting, not Cancellable, so it gets past the test
    // above and the form is released.
    setWaitCursor(false);
    enableControls(true, false);
    m_connecting = false;
}

// Unticking deletes the stored password at once. Ticking saves just the choice; the password
// itself is stored at the next connectPressed.
void SignInWidget::rememberPasswordChanged(int state) {
    QSettings settings;
    settings.setValue(QStringLiteral("xmpp/rememberPassword"), state == Qt::Checked);
    if (state != Qt::Checked) {
        settings.remove(QStringLiteral("xmpp/password"));
        settings.remove(QStringLiteral("xmpp/passwordCrypt"));
    }
}

void SignInWidget::connectAutomaticallyChanged(int state) {
    QSettings().setValue(QStringLiteral("xmpp/connectAutomatically"), state == Qt::Checked);
}

void SignInWidget::jidEdited() {
    // Permission to ignore a bad certificate was given for the previous address and must not carry
    // over to another account.
    QSettings().setValue(QStringLiteral("xmpp/ignoreBadCertificate"), false);
    m_failure->clear();
    m_keepFailure = false;
}

void SignInWidget::passwordEdited() {
    m_failure->clear();
    // With the flag cleared, a later disconnect with reason 0 can empty the message line again.
    m_keepFailure = false;
}

}  // namespace Ui
}  // namespace Desko
