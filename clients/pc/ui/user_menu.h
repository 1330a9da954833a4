// The user menu: the settings panel in the main window's side bar, at home
// and during a call. It shows who is signed in and offers sign-out, the call
// devices, a self view outside calls, online help, diagnostics, the about
// box and the more-settings window. What it needs of the session goes
// through UserMenuServices (the program's by default). GUI thread only.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include "clients/pc/ui/common_widgets.h"

class QLabel;

namespace Desko {
namespace Ui {

class CallSettings;

class UserMenuServices {
public:
    virtual ~UserMenuServices() = default;
    // The signed-in user's own contact: name (UTF-8 text) and picture.
    virtual QString ownName() = 0;
    virtual QPixmap ownAvatar(const QSize& size) = 0;
    // The signed-in bare address as shown (reverse-mangled).
    virtual QString ownAddress() = 0;
    // Ends an active call, then disconnects.
    virtual void signOut() = 0;
    // The live self view (outside calls).
    virtual QWidget* makeSelfView(QWidget* parent) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    // Run modally with parent.
    virtual void runDiagnostics(QWidget* parent) = 0;
    virtual void runMoreSettings(QWidget* parent) = 0;
    virtual void runAbout(QWidget* parent) = 0;
};

UserMenuServices* programUserMenuServices();

// The program's version text ("unknown" when none was configured).
QString programVersion();

class UserMenuButton : public QToolButton {
    Q_OBJECT

public:
    UserMenuButton(const QString& iconPath, const QString& toolTip, const QString& text,
                   QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_text;
};

class UserInformation : public QWidget {
    Q_OBJECT

public:
    explicit UserInformation(UserMenuServices* services, QWidget* parent = nullptr);
    QLabel* nameLabel() const { return m_name; }
    QLabel* addressLabel() const { return m_address; }

public slots:
    void xmppConnected();

private:
    UserMenuServices* m_services;
    QLabel* m_avatar;
    QLabel* m_name;
    QLabel* m_address;
};

class UserMenuContent : public QScrollArea {
    Q_OBJECT

public:
    UserMenuContent(bool inCall, UserMenuServices* services, QWidget* parent = nullptr);
    UserInformation* information() const { return m_information; }
    QWidget* selfView() const { return m_selfView; }
    CallSettings* callSettings() const { return m_callSettings; }

public slots:
    void disconnectSelected();
    void moreSettingsHasBeenClicked();
    void onlineHelpClicked();
    void diagnosticInfoClicked();
    void aboutClicked();

private:
    UserMenuServices* m_services;
    UserInformation* m_information;
    QWidget* m_selfView = nullptr;
    CallSettings* m_callSettings;
};

class UserMenu : public SolidBackgroundWidget {
    Q_OBJECT

public:
    // services: null for the program's.
    UserMenu(bool inCall, QWidget* parent = nullptr, UserMenuServices* services = nullptr);
    UserMenuContent* content() const { return m_content; }

private:
    UserMenuContent* m_content;
};

class AboutBox : public QDialog {
    Q_OBJECT

public:
    explicit AboutBox(QWidget* parent = nullptr);
    QLabel* body() const { return m_body; }

private:
    QLabel* m_body;
};

}  // namespace Ui
}  // namespace Desko
