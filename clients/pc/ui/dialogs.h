// The two modal dialogs of signing in: the notice that must be accepted
// before the service may be used, and the question whether to go on with a
// server whose certificate failed its checks. GUI thread only.
#pragma once

#include <QDialog>

#include "common/vn_ssl/vn_ssl.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace Desko {
namespace Ui {

class LoginWarning : public QDialog {
    Q_OBJECT

public:
    explicit LoginWarning(QWidget* parent = nullptr);
    QTextEdit* text() const { return m_text; }
    QPushButton* continueButton() const { return m_continue; }

private:
    QTextEdit* m_text;
    QPushButton* m_continue;
};

class BadCertificateDialog : public QDialog {
    Q_OBJECT

public:
    BadCertificateDialog(Ssl::hostnameValidationResult validationResult,
                         Ssl::certificateStatus certificateStatus, QWidget* parent = nullptr);
    // The reason's text key for a failed check ("" when none applies).
    static const char* reasonKey(Ssl::hostnameValidationResult validationResult,
                                 Ssl::certificateStatus certificateStatus);
    QLabel* reasonLabel() const { return m_reason; }

    // Writes "xmpp/ignoreBadCertificate" when the connection is accepted.
    void done(int result) override;

public slots:
    void dontShowWarningStateChanged(int state);

private:
    QLabel* m_reason;
    bool m_dontShow = false;
};

}  // namespace Ui
}  // namespace Desko
