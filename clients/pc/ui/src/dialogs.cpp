/*
 * Builds two dialogs whose answer is the QDialog result: one shows a notice read from the
 * program's resources, the other explains why a server certificate was refused. Their buttons are
 * wired straight to accept and reject, so a caller needs nothing but that result. The certificate
 * dialog turns two validation codes into one translated reason and also closes itself when the
 * XMPP connection ends. Its wish to skip later warnings is held in memory while the dialog is open
 * and is written to the settings as it finishes.
 */
#include "clients/pc/ui/dialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "clients/pc/models/ui_event_cannon.h"

namespace Desko {
namespace Ui {

namespace {

// CustomizeWindowHint switches off the platform's default title bar buttons, so the bar gets just
// the title and close button listed here.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                         Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowCloseButtonHint;

// reasonKey indexes this table with the numeric certificateStatus, so the entries must stay in the
// order of that enum's values: 9, for example, gives the expired text. Entry 0 is empty because
// zero means that the certificate itself raised no complaint.
const char* const kCertificateReasons[] = {
    "",
    "lan_login_bad_certificate_no_store",
    "lan_login_bad_certificate_store_error",
    "lan_login_bad_certificate_no_cert",
    "lan_login_bad_certificate_self_signed",
    "lan_login_bad_certificate_unable_to_get_issuer_certificate",
    "lan_login_bad_certificate_unable_to_decrypt_cert_signature",
    "lan_login_bad_certificate_unable_to_decode_issuer_public_key",
    "lan_login_bad_certificate_signature_failed",
    "lan_login_bad_certificate_expired",
    "lan_login_bad_certificate_not_yet_valid",
    "lan_login_bad_certificate_not_before_error",
    "lan_login_bad_certificate_not_after_error",
    "lan_login_bad_certificate_invalid_chain",
    "lan_login_bad_certificate_ca_not_found",
    "lan_login_bad_certificate_invalid_purpose",
    "lan_login_bad_certificate_invalid_ca",
    "lan_login_bad_certificate_rejected",
    "lan_login_bad_certificate_untrusted",
    "lan_login_bad_certificate_chain_too_long",
    "lan_login_bad_certificate_other_reason",
};

// Indexed by hostnameValidationResult in the same way: 2 gives the no_san_present text, and 0 has
// no text.
const char* const kHostnameReasons[] = {
    "",
    "lan_login_bad_certificate_not_found",
    "lan_login_bad_certificate_no_san_present",
    "lan_login_bad_certificate_malformed_certificate",
    "lan_login_bad_certificate_certificate_error",
};

}  // namespace

LoginWarning::LoginWarning(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setFixedSize(600, 500);
    setWindowTitle(tr("lan_main_window_title"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QTextEdit(this);
    m_text->setReadOnly(true);
    layout->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->setContentsMargins(20, 5, 20, 20);
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("lan_button_cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_continue = new QPushButton(tr("lan_button_continue"), this);
    m_continue->setObjectName(QStringLiteral("acceptButtonGreen"));
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(m_continue);
    layout->addLayout(buttons);

    QFile notice(QStringLiteral(":/federal_warning.txt"));
    if (notice.open(QIODevice::ReadOnly)) {
        const QString content = QString::fromUtf8(notice.readAll());
        // Plain text passed to setHtml would lose its line breaks, so the content decides which
        // setter is used.
        if (Qt::mightBeRichText(content)) {
            m_text->setHtml(content);
        } else {
            m_text->setPlainText(content);
        }
    } else {
        // Without the notice nobody may go on.
        m_text->setPlainText(tr("lan_login_warning_federal"));
        // A disabled button emits no clicked signal, which leaves the ways out that reject:
        // Cancel, Escape and the close button.
        m_continue->setEnabled(false);
    }
}

// A certificate failure outranks a host name failure. Status 9 with host name result 2 yields the
// expired key; status 0 with result 2 yields no_san_present. The returned pointer is never null
// and points to static text, so the caller neither checks nor frees it.
const char* BadCertificateDialog::reasonKey(Ssl::hostnameValidationResult validationResult,
                                            Ssl::certificateStatus certificateStatus) {
    const auto status = static_cast<uint32_t>(certificateStatus);
    // A nonzero status beyond the table gives an empty key and does not fall through to the host
    // name. The unsigned cast turns a negative value into a large one, so the single upper bound
    // covers both ends.
    if (status != 0) {
        return status < sizeof kCertificateReasons / sizeof *kCertificateReasons
                   ? kCertificateReasons[status]
                   : "";
    }
    const auto hostname = static_cast<uint32_t>(validationResult);
    return hostname < sizeof kHostnameReasons / sizeof *kHostnameReasons
               ? kHostnameReasons[hostname]
               : "";
}

BadCertificateDialog::BadCertificateDialog(Ssl::hostnameValidationResult validationResult,
                                           Ssl::certificateStatus certificateStatus,
                                           QWidget* parent)
    : QDialog(parent, kDialogFlags) {
    setWindowTitle(tr("lan_login_cert_failure"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    auto* body = new QLabel(tr("lan_login_invalid_connecting_certificate"), this);
    body->setObjectName(QStringLiteral("bodyTextLabel"));
    body->setWordWrap(true);
    layout->addWidget(body);
    const char* key = reasonKey(validationResult, certificateStatus);
    // An empty key leaves the label blank instead of being passed to tr.
    m_reason = new QLabel(*key ? tr(key) : QString(), this);
    m_reason->setObjectName(QStringLiteral("bodyTextLabel"));
    m_reason->setWordWrap(true);
    layout->addWidget(m_reason);
    auto* dontShow = new QCheckBox(tr("lan_login_dont_show_warning"), this);
    dontShow->setObjectName(QStringLiteral("dialogCheckbox"));
    connect(dontShow, &QCheckBox::stateChanged, this,
            &BadCertificateDialog::dontShowWarningStateChanged);
    layout->addWidget(dontShow, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("lan_login_cancel_connection"), this);
    cancel->setObjectName(QStringLiteral("greyButton"));
    cancel->setFixedSize(172, 32);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* anyway = new QPushButton(tr("lan_login_connect_anyway"), this);
    anyway->setObjectName(QStringLiteral("greenButton"));
    anyway->setFixedSize(172, 32);
    connect(anyway, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(anyway);
    layout->addLayout(buttons);
    layout->setAlignment(buttons, Qt::AlignHCenter);
    // The instance may be null, and the dialog then works without this link. Losing the connection
    // counts as a cancel, so done() receives Rejected and leaves the setting alone.
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &QDialog::reject);
    }
}

// The wish not to be warned counts only for a certificate the user chose to
// trust: a cancelled connection must not make later ones pass silently.
void BadCertificateDialog::dontShowWarningStateChanged(int state) {
    m_dontShow = state == Qt::Checked;
}

// accept() and reject() both end in done(), so this one override covers the buttons, Escape and a
// lost connection. Accepting with the box unticked writes false and so replaces an earlier true.
// The value is written before the base class hides the dialog and emits its signals, so receivers
// already find the new setting.
void BadCertificateDialog::done(int result) {
    if (result == QDialog::Accepted) {
        QSettings().setValue(QStringLiteral("xmpp/ignoreBadCertificate"), m_dontShow);
    }
    QDialog::done(result);
}

}  // namespace Ui
}  // namespace Desko
