// The rows of the add-participant panel and the chooser of a contact's (or
// a directory record's) ways to be reached. Each row sends its invitation
// itself, into the call of the current call view, one (contact, method) pair
// at a time, and then emits invited() so that the panel clears its search.
//
// A chosen method is kept as its type and address and looked up on the
// contact again when it is used: the contact's methods may be replaced
// meanwhile (a save deletes and adds them again).
//
// Contact rows and freshly invited entries hold a reference on their model
// while they keep it and forget it when the model goes. GUI thread only.
#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "client_core/models/contact.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

class QMouseEvent;

namespace Desko {
namespace Models {
class CallParticipation;
class Contact;
}  // namespace Models

namespace Ui {

class MagicMenu;

// Invites contact into the current call view's call with its method of
// type and address (type 0: no method). A method that is gone meanwhile
// sends nothing when methodRequired, else the invitation goes without one.
// True when an invitation went.
bool inviteIntoCurrentCall(ClientCore::Models::Contact* contact, uint32_t type,
                           const std::string& address, bool methodRequired);

// One way to reach someone: icon by type, the address over its label.
class ParticipantListContactMethod : public ListDialogItem {
    Q_OBJECT

public:
    ParticipantListContactMethod(uint32_t type, const QString& address, const QString& label,
                                 QWidget* parent = nullptr);
    uint32_t methodType() const { return m_type; }
    const QString& address() const { return m_address; }

signals:
    void chosen(uint32_t type, QString address);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    uint32_t m_type;
    QString m_address;
};

// The ways to reach a contact (no e-mail), or those of a directory record:
// its XMPP address, SIP address, phone and mobile, in that order.
class ParticipantListContactMethodChooser : public MagicMenuWidget,
                                            public ClientCore::Models::ContactMethodEnumerator {
    Q_OBJECT

public:
    ParticipantListContactMethodChooser(Models::Contact* contact, QWidget* parent = nullptr);
    ParticipantListContactMethodChooser(
        const VnManagementClientMessages::DirectoryServiceRecord& record,
        QWidget* parent = nullptr);

    // ClientCore::Models::ContactMethodEnumerator (tree lock held).
    void visit(const ClientCore::Models::ContactMethod& method) override;

    const QList<ParticipantListContactMethod*>& methods() const { return m_methods; }

signals:
    void methodChosen(uint32_t type, QString address);

public slots:
    void methodClicked(uint32_t type, QString address);

private:
    void addMethod(uint32_t type, const QString& address, const QString& label);

    QList<ParticipantListContactMethod*> m_methods;
    // Copies taken while enumerating, made into rows afterwards.
    std::vector<ClientCore::Models::ContactMethod> m_found;
};

// A contact of the recent or contacts section.
class ParticipantListContact : public ListDialogItemWithButton {
    Q_OBJECT

public:
    // contact: null shows an empty row that invites nobody.
    explicit ParticipantListContact(Models::Contact* contact, QWidget* parent = nullptr);
    ~ParticipantListContact() override;

    Models::Contact* contact() const { return m_contact; }
    QPushButton* methodButton() const { return m_methodButton; }
    MagicMenu* chooserMenu() const { return m_menu; }
    ParticipantListContactMethodChooser* chooser() const { return m_chooser; }

signals:
    void invited();

public slots:
    void methodChosen(uint32_t type, QString address);
    void contactPresenceChanged();
    void contactReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void invite(bool methodRequired);

    Models::Contact* m_contact;  // referenced while held
    uint32_t m_chosenType = 0;
    std::string m_chosenAddress;
    QPushButton* m_methodButton = nullptr;
    ParticipantListContactMethodChooser* m_chooser = nullptr;
    MagicMenu* m_menu = nullptr;
};

// A directory record; invites the record's contact, found or made.
class ParticipantListSearchResult : public ListDialogItemWithButton {
    Q_OBJECT

public:
    explicit ParticipantListSearchResult(
        const VnManagementClientMessages::DirectoryServiceRecord& record,
        QWidget* parent = nullptr);

    const VnManagementClientMessages::DirectoryServiceRecord& record() const { return m_record; }
    bool isPresent() const { return m_present; }
    void setPresent(bool present) { m_present = present; }
    QString title() const { return text(); }
    MagicMenu* chooserMenu() const { return m_menu; }
    ParticipantListContactMethodChooser* chooser() const { return m_chooser; }

signals:
    void invited();

public slots:
    void methodChosen(uint32_t type, QString address);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void invite();

    VnManagementClientMessages::DirectoryServiceRecord m_record;  // terminated copy
    uint32_t m_chosenType = 0;
    std::string m_chosenAddress;
    bool m_present = false;
    ParticipantListContactMethodChooser* m_chooser = nullptr;
    MagicMenu* m_menu = nullptr;
};

// The typed text as an address; shown while the trimmed text is not empty.
class ParticipantListTypedContact : public ListDialogItem {
    Q_OBJECT

public:
    ParticipantListTypedContact(SearchBox* searchBox, QWidget* parent = nullptr);

signals:
    void visibilityChanged();

public slots:
    void searchBoxTextChanged(QString text);
    void invitePressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    SearchBox* m_searchBox;  // the panel's; outlives the row
};

// Someone this client has just invited: a spinner and a cancel button
// while the invitation runs; after a failure, the chooser of the
// participant's contact to try another way.
class FreshlyInvitedParticipant : public ListDialogItemWithButton {
    Q_OBJECT

public:
    explicit FreshlyInvitedParticipant(Models::CallParticipation* participation,
                                       QWidget* parent = nullptr);
    ~FreshlyInvitedParticipant() override;

    Models::CallParticipation* participation() const { return m_participation; }
    // The cancel was pressed: the entry goes when the participant does.
    bool isDone() const { return m_done; }
    void showFailed();

    QLabel* statusLabel() const { return m_subText; }
    QLabel* spinnerLabel() const { return m_icon; }
    QPushButton* methodButton() const { return m_methodButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    MagicMenu* chooserMenu() const { return m_menu; }
    ParticipantListContactMethodChooser* chooser() const { return m_chooser; }

signals:
    void invited();

public slots:
    void cancelPressed();
    void methodChosen(uint32_t type, QString address);
    void participationReleased();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Models::CallParticipation* m_participation;  // referenced until released
    Models::Contact* m_contact = nullptr;        // its contact; referenced
    bool m_done = false;
    QPushButton* m_methodButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    ParticipantListContactMethodChooser* m_chooser = nullptr;
    MagicMenu* m_menu = nullptr;
    QList<QPixmap> m_frames;
    uint8_t m_frame = 0;
    int m_timer = 0;
};

}  // namespace Ui
}  // namespace Desko
