// The sign-in window: the small top-level window shown while nobody is
// signed in. It offers joining a call by invitation link or signing in with
// an account (the sign-in form), and closes itself once a call bridge has
// been found for the new connection. GUI thread only.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <cstdint>

class QStackedLayout;

namespace Desko {
namespace Ui {

class SignInWidget;

class LoginOptionButton : public QPushButton {
    Q_OBJECT

public:
    LoginOptionButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class LoginOptions : public QWidget {
    Q_OBJECT

public:
    explicit LoginOptions(QWidget* parent = nullptr);

signals:
    void joinCallPressed();
    void signInPressed();
};

class JoinCallWidget : public QWidget {
    Q_OBJECT

public:
    JoinCallWidget(bool noBackButton, QWidget* parent = nullptr);

signals:
    void backPressed();
};

class LoginWidget : public QWidget {
    Q_OBJECT

public:
    LoginWidget(bool autoConnect, QWidget* parent = nullptr);

    // Forwarded to the sign-in page; nothing without one.
    void connectionFailed(uint32_t reason);
    void showNoManagementServer(uint32_t reason);

    QStackedLayout* pages() const { return m_pages; }
    SignInWidget* signInPage() const { return m_signIn; }
    bool revealTimerRunning() const { return m_revealTimer != 0; }

signals:
    void modelsSelected();

public slots:
    void backPressed();
    void joinCallPressed();
    void signInPressed();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QStackedLayout* m_pages;
    SignInWidget* m_signIn = nullptr;
    int m_revealTimer = 0;
};

}  // namespace Ui
}  // namespace Desko
