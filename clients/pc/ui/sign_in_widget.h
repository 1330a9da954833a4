// The sign-in form (the sign-in window's account page) and its connect
// button. The form validates the typed address after the branding's forward
// rewrite, hands the credentials to the XMPP glue, remembers the address and,
// on request, the password in protected form, and shows why a sign-in failed.
//
// GUI thread only; XMPP and model events arrive as queued signals.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "protocols/xmpp/xmpp_network.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace Desko {
namespace Ui {

// Splits a server text "host[:port]". Port 5222 unless there are exactly two
// parts, then the second read as a decimal 16-bit number (0 when it is not
// one). False (nothing to pass) when the host part is empty.
bool parseServerAddress(const QString& text, QByteArray* host, uint16_t* port);

class ConnectButton : public QPushButton {
    Q_OBJECT

public:
    enum State { Ready = 0, Cancellable = 1, Waiting = 2 };

    explicit ConnectButton(QWidget* parent = nullptr);
    void setState(int state, bool enabled);
    int state() const { return m_state; }
    int frame() const { return m_frame; }
    QLabel* textLabel() const { return m_text; }
    QLabel* spinner() const { return m_spinner; }
    QLabel* arrow() const { return m_arrow; }

protected:
    void timerEvent(QTimerEvent* event) override;

public slots:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap arrowImage(const QString& name) const;

    QLabel* m_spinner;
    int m_frame = 0;
    int m_timerId = 0;
    QPixmap m_frames[9];
    QLabel* m_arrow;
    QLabel* m_text;
    int m_state = Ready;
};

class SignInWidget : public QWidget {
    Q_OBJECT

public:
    SignInWidget(bool autoConnect, QWidget* parent = nullptr);
    ~SignInWidget() override;

    void enableControls(bool enabled, bool allowCancel);
    void showNoManagementServer(uint32_t reason);
    void storePassword();

    // What the tests and the sign-in window look at.
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* serverField() const { return m_server; }
    QCheckBox* rememberBox() const { return m_remember; }
    QLabel* failureLabel() const { return m_failure; }
    ConnectButton* connectButton() const { return m_connect; }
    bool isConnecting() const { return m_connecting; }
    // The address of the local client certificate the form signs in with,
    // or empty when it takes a typed address.
    QString certificateAddress() const { return m_certificateAddress; }

signals:
    void modelsSelected();
    void backPressed();

public slots:
    void connectPressed();
    void connectionFailed(::Xmpp::DISCONNECT_REASON reason);
    void allModelsDestroyed();
    void rememberPasswordChanged(int state);
    void connectAutomaticallyChanged(int state);
    void jidEdited();
    void passwordEdited();
    void noManagementServer(uint32_t reason);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The style sheet gives a placeholder the text's own colour; a fainter
    // one tells it apart from typed text.
    void dimPlaceholders();
    void setFailure(const char* key);
    void showParent();
    void setWaitCursor(bool on);

    QLineEdit* m_address;
    QLineEdit* m_password;
    QLineEdit* m_server;
    QCheckBox* m_remember = nullptr;
    QLabel* m_failure;
    ConnectButton* m_connect;
    QPushButton* m_modelDebug = nullptr;
    bool m_connecting = false;
    bool m_keepFailure = false;
    bool m_waitCursor = false;
    bool m_commonAccessCard = false;
    QString m_certificateAddress;
};

}  // namespace Ui
}  // namespace Desko
