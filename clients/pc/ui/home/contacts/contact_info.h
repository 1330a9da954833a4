// The contacts tab's pane for one contact: a header (picture with presence,
// name, the address it will be called by with a menu of its other callable
// addresses, buttons for details, editing or adding, and calling) over the
// chat with the contact. The details area unfolds below the header and is
// made again whenever the contact changes. The address to call is kept as
// a copy and found again by its type and address whenever the contact
// changes (a save replaces the contact's methods other than its account
// address); when it is gone the preferred address takes its place. GUI
// thread only.
#pragma once

#include <QList>
#include <QWidget>
#include <optional>
#include <vector>

#include "client_core/models/contact.h"
#include "clients/pc/models/call_parameters.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/home/internal/home_screen_info_pane.h"

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidgetAction;

namespace Desko {
namespace Models {
class Contact;
}  // namespace Models
namespace Ui {

class ContactExtraInfo;
class HomeScreenCallButton;
class SlightlyDroopyMenu;

class ContactHeader : public QWidget, public ClientCore::Models::ContactMethodEnumerator {
    Q_OBJECT

public:
    // contact: the pane's (it holds the reference).
    explicit ContactHeader(Models::Contact* contact, QWidget* parent = nullptr);

    // One callable method: the walk (under the tree lock) notes a copy; the
    // address menu's rows are made after the walk.
    void visit(const ClientCore::Models::ContactMethod& method) override;

    // What the header shows, for the pane and the tests.
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* subLabel() const { return m_subLabel; }
    QPushButton* arrowButton() const { return m_arrowButton; }
    QToolButton* infoButton() const { return m_infoButton; }
    QToolButton* editButton() const { return m_editButton; }
    HomeScreenCallButton* callButton() const { return m_callButton; }
    ContactExtraInfo* extraInfo() const { return m_extraInfo; }
    // The address chosen to call by (the header's copy), null: none chosen.
    const ClientCore::Models::ContactMethod* chosenMethod() const {
        return m_chosenMethod ? &*m_chosenMethod : nullptr;
    }
    // What a call is placed by: a copy of the chosen address as the contact
    // has it now (taken under the tree lock); false: the call model chooses.
    bool methodToCall(ClientCore::Models::ContactMethod* method) const;
    // The address menu's rows and which of them are marked.
    QStringList menuTitles() const;
    QStringList checkedMenuTitles() const;

signals:
    void contactEdited(Models::Contact* contact);

public slots:
    void contactMethodChosen(const ClientCore::Models::ContactMethod& method);
    void infoPressed(bool checked);
    void editPressed();
    void callPressed(Models::CallParameters callParameters);
    void updateCallButton();
    void contactInfoChanged();
    void contactPresenceChanged();
    void xmppConnected();
    void xmppDisconnected();

private:
    void fillMethodMenu();
    void choosePreferredMethod();
    void findChosenMethodAgain();
    void markMenuRows();
    void makeExtraInfo();
    void drawAvatar();

    QLabel* m_avatarLabel;
    QLabel* m_titleLabel;
    QLabel* m_subLabel;
    SlightlyDroopyMenu* m_methodMenu;
    QPushButton* m_arrowButton;
    QList<QWidgetAction*> m_methodActions;  // rows of m_methodMenu
    QToolButton* m_infoButton = nullptr;
    QToolButton* m_editButton = nullptr;
    HomeScreenCallButton* m_callButton = nullptr;
    QFrame* m_line = nullptr;
    ContactExtraInfo* m_extraInfo = nullptr;
    QVBoxLayout* m_layout;
    Models::Contact* m_contact;                                       // the pane's
    std::optional<ClientCore::Models::ContactMethod> m_chosenMethod;  // a copy
    std::vector<ClientCore::Models::ContactMethod> m_visited;  // copies, during the walk only
};

class ContactInfo : public SolidBackgroundWidget, public HomeScreenInfoPane {
    Q_OBJECT

public:
    // Holds a reference on contact while it lives.
    explicit ContactInfo(Models::Contact* contact, QWidget* parent = nullptr);
    ~ContactInfo() override;

    void destroyLater() override;
    Models::Contact* contact() override { return m_contact; }
    ContactHeader* header() const { return m_header; }

signals:
    void contactEdited(Models::Contact* contact);
    void addContactToMeeting(Models::Contact* contact);

private:
    Models::Contact* m_contact;
    ContactHeader* m_header;
};

}  // namespace Ui
}  // namespace Desko
