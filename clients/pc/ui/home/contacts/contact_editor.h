// The contacts tab's editor pane: a form for one of the user's contacts, or
// for a new one, with its names, job, one XMPP address and any number of
// SIP addresses, phone numbers and e-mail addresses, each labelled. Saving
// writes the whole form into the contact model in one update (the server
// hears of it once) and makes a new contact one of the user's contacts;
// deleting removes an existing contact after a confirmation. Cancel, and a
// lost connection, drop the edits. GUI thread only.
#pragma once

#include <QList>
#include <QScrollArea>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "client_core/models/contact.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/home/internal/home_screen_info_pane.h"

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Desko {
namespace Models {
class Contact;
}  // namespace Models
namespace Ui {

class ContactLineEditor;
class RowLabelWidget;

class ContactEditor : public QScrollArea,
                      public HomeScreenInfoPane,
                      public ClientCore::Models::ContactMethodEnumerator {
    Q_OBJECT

public:
    // contact: the contact edited (the editor holds a reference on it while
    // it keeps it), or null for a new contact.
    explicit ContactEditor(Models::Contact* contact, QWidget* parent = nullptr);
    ~ContactEditor() override;

    void destroyLater() override;
    bool isEditor() override { return true; }
    Models::Contact* contact() override { return m_contact; }

    // The contact's methods: the walk (under the tree lock) copies them; the
    // form is filled from the copies after it.
    void visit(const ClientCore::Models::ContactMethod& method) override;

    // The method kinds of the form's sections.
    enum KIND { KIND_SIP = 0, KIND_PHONE = 1, KIND_EMAIL = 2 };
    // What the form shows, for the tab and the tests.
    QLineEdit* nameField(int index) const;  // 0 first, 1 last, 2 display, 3 job, 4 organisation
    QLineEdit* xmppField() const { return m_xmppAddress; }
    QLabel* xmppErrorLabel() const { return m_duplicateLabel; }
    QPushButton* saveButton() const { return m_saveButton; }
    ContactLineEditor* addLine(KIND kind) const { return m_sections[kind].addLine; }
    QList<ContactLineEditor*> rows(KIND kind) const { return m_sections[kind].rows; }
    // The row's label cell (the section title shows in the first row's).
    RowLabelWidget* labelCell(ContactLineEditor* line) const;

signals:
    void showContact(Models::Contact* contact);
    void discardContactPressed();

public slots:
    void closePressed();
    void deletePressed();
    void savePressed();
    void tavrinEdited();
    void newPhoneEntered(QString label, QString address);
    void phoneCleared(ContactLineEditor* line);
    void newEmailEntered(QString label, QString address);
    void emailCleared(ContactLineEditor* line);
    void newSipEntered(QString label, QString address);
    void sipCleared(ContactLineEditor* line);
    void setSaveButtonState();

private:
    struct Section {
        uint32_t labelMask = 0;
        bool phone = false;
        QString title;
        ContactLineEditor* addLine = nullptr;   // child of m_body
        ContactLineEditor* firstRow = nullptr;  // the row that shows the title
        QList<ContactLineEditor*> rows;         // children of m_body, in row order
    };

    void addFormRows();
    void addSection(KIND kind, uint32_t labelMask, bool phone, const QString& title,
                    const QString& placeholder);
    void addButtonRow();
    void addSeparator();
    void addRow(KIND kind, const QString& label, const QString& address);
    void removeRow(KIND kind, ContactLineEditor* line);
    void showTitle(ContactLineEditor* line, bool shown);
    // duplicate: the duplicate text, else the invalid one.
    void showXmppError(bool duplicate);
    // The contact the form is saved into, or null (an error is shown).
    Models::Contact* contactToSave(const std::string& address);
    void writeForm(Models::Contact* contact);
    void forgetContact();

    QFormLayout* m_form;
    SolidBackgroundWidget* m_body;  // the scroll area's widget
    QLineEdit* m_firstName;
    QLineEdit* m_lastName;
    QLineEdit* m_displayName;
    QLineEdit* m_jobTitle;
    QLineEdit* m_organisation;
    QLineEdit* m_xmppAddress;
    QLabel* m_duplicateLabel;
    Section m_sections[3];
    QPushButton* m_saveButton = nullptr;
    Models::Contact* m_contact;  // referenced while kept; null for a new contact
    std::vector<ClientCore::Models::ContactMethod> m_visited;  // during the walk only
};

}  // namespace Ui
}  // namespace Desko
