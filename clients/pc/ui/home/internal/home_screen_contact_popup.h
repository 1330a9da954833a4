// The small popup about one contact: its picture with presence and its name
// over a chat button and a call button (each only when the contact can be
// chatted with, respectively called; both enabled only while the XMPP
// connection is up). A call goes into the contact's existing call when
// there is one (ContactCallFinder), else a new call to the contact. The
// owner makes it on the stack and runs it with QMenu::exec. GUI thread only.
#pragma once

#include <QMenu>
#include <QString>

#include "client_core/models/server_object_list.h"
#include "clients/pc/models/call_parameters.h"

class QAction;
class QLabel;
class QPushButton;

namespace Desko {
namespace Models {
class Call;
class Contact;
}  // namespace Models
namespace Ui {

class HomeScreenCallButton;

// Run over the call list: the last call whose single remote participant
// (a call of no huddlet) is the contact.
class ContactCallFinder : public ClientCore::Models::ServerObjectListEnumerator {
public:
    explicit ContactCallFinder(Models::Contact* contact) : m_contact(contact) {}
    void visit(ClientCore::Models::ServerObject* object) override;
    Models::Call* foundCall() const { return m_foundCall; }

private:
    Models::Contact* m_contact;  // the caller's
    Models::Call* m_foundCall = nullptr;
};

// The contact's call in the call list (null: none).
Models::Call* findContactCall(Models::Contact* contact);

class HomeScreenContactPopupWindow : public QMenu {
    Q_OBJECT

public:
    // subText: a second line under the name (empty: none).
    HomeScreenContactPopupWindow(Models::Contact* contact, const QString& subText,
                                 QWidget* parent = nullptr);
    ~HomeScreenContactPopupWindow() override;

    QLabel* avatarLabel() const { return m_avatarLabel; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QPushButton* chatButton() const { return m_chatButton; }
    HomeScreenCallButton* callButton() const { return m_callButton; }

signals:
    void popupClosing();

public slots:
    void chatPressed();
    void callPressed(Desko::Models::CallParameters parameters);
    void actionTriggered();
    void presenceChanged();
    void displayNameChanged();
    void connectionStatusChanged();
    void contactReleased();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap avatar() const;
    QString contactName() const;

    Models::Contact* m_contact;  // referenced while shown
    QLabel* m_avatarLabel;
    QLabel* m_nameLabel;
    QPushButton* m_chatButton = nullptr;
    HomeScreenCallButton* m_callButton = nullptr;
    QAction* m_closeAction;
};

}  // namespace Ui
}  // namespace Desko
