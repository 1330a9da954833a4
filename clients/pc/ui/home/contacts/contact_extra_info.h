// The details area of a contact's pane: the contact's names and job and
// every one of its addresses, section by section (account, video, phone,
// e-mail), each address a button; pressing a callable one chooses it as
// the address to call, which the area marks. It shows the contact as it
// was when made: the header makes a new one whenever the contact changes.
// The buttons and rows hold copies of the methods, taken during the walk
// under the tree lock: the contact's own methods may be replaced (a save, a
// network update) on another thread before the GUI hears of it. GUI thread
// only.
#pragma once

#include <QScrollArea>
#include <QSet>
#include <vector>

#include "client_core/models/contact.h"
#include "clients/pc/ui/common_widgets.h"

class QFormLayout;
class QHBoxLayout;
class QFrame;
class QLabel;

namespace Desko {
namespace Models {
class Contact;
}  // namespace Models
namespace Ui {

class RowLabelWidget;

// One address of the details: its text and, when chosen, a check mark.
class ContactMethodButton : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit ContactMethodButton(const ClientCore::Models::ContactMethod& method,
                                 QWidget* parent = nullptr);

    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    const ClientCore::Models::ContactMethod& method() const { return m_method; }
    QString text() const;

signals:
    void pushed(const ClientCore::Models::ContactMethod& method);

public slots:
    void mousePressEvent(QMouseEvent* event) override;

private:
    const ClientCore::Models::ContactMethod m_method;  // a copy
    QLabel* m_text;
    QLabel* m_checkLabel;
    bool m_checked = false;
};

// One callable address of the header's address menu.
class ContactMethodAction : public ListDialogItem {
    Q_OBJECT

public:
    explicit ContactMethodAction(const ClientCore::Models::ContactMethod& method,
                                 QWidget* parent = nullptr);
    const ClientCore::Models::ContactMethod& method() const { return m_method; }
    QString title() const { return text(); }

signals:
    void contactMethodChosen(const ClientCore::Models::ContactMethod& method);

public slots:
    void selfClicked();

private:
    const ClientCore::Models::ContactMethod m_method;  // a copy
};

class ContactExtraInfo : public QScrollArea, public ClientCore::Models::ContactMethodEnumerator {
    Q_OBJECT

public:
    explicit ContactExtraInfo(Models::Contact* contact, QWidget* parent = nullptr);

    // The buttons of method (by type and address) are checked; null: those
    // of the contact's preferred method.
    void setChosenMethod(const ClientCore::Models::ContactMethod* method);
    QSize sizeHint() const override;

    // One address: the walk (under the tree lock) notes it; the form is
    // filled after the walk.
    void visit(const ClientCore::Models::ContactMethod& method) override;

    // The address buttons in form order, for the header and the tests.
    QList<ContactMethodButton*> buttonsInOrder() const;

signals:
    void contactEdited(Models::Contact* contact);
    void contactMethodChosen(const ClientCore::Models::ContactMethod& method);

public slots:
    void methodButtonPressed(const ClientCore::Models::ContactMethod& method);

private:
    enum SECTION { SECTION_XMPP = 0, SECTION_SIP = 1, SECTION_PHONE = 2, SECTION_EMAIL = 3 };
    struct Section {
        RowLabelWidget* cell = nullptr;  // the section row's label cell
        QWidget* field = nullptr;        // the section row's field column
        QHBoxLayout* fieldLayout = nullptr;
        QFrame* separator = nullptr;  // above the section
    };

    void addValueRow(const char* key, QLabel* value, RowLabelWidget** cell);
    void addSection(SECTION section, const QString& title);
    void fill();
    void addMethod(const ClientCore::Models::ContactMethod& method);

    SolidBackgroundWidget* m_body;
    QFormLayout* m_form;
    RowLabelWidget* m_jobTitleCell = nullptr;
    RowLabelWidget* m_organisationCell = nullptr;
    QLabel* m_firstName;
    QLabel* m_lastName;
    QLabel* m_jobTitle;
    QLabel* m_organisation;
    Section m_sections[4];
    QSet<ContactMethodButton*> m_buttons;
    Models::Contact* m_contact;  // the pane's (it holds the reference)
    std::vector<ClientCore::Models::ContactMethod> m_visited;  // copies, during the walk only
};

}  // namespace Ui
}  // namespace Desko
