// The contacts tab: the contacts list on the left and one pane on the
// right (empty, a contact's details, a contact's editor, or the draft of a
// new contact, which the tab keeps while other contacts are looked at).
// GUI thread only.
#pragma once

#include <QWidget>

class QHBoxLayout;

namespace Desko {
namespace Models {
class Contact;
}  // namespace Models
namespace Ui {

class ContactEditor;
class ContactsList;
class DirectorySearchService;
class HomeScreenInfoPane;

class ContactsScreen : public QWidget {
    Q_OBJECT

public:
    // service: the list's directory search (null: the program's).
    explicit ContactsScreen(QWidget* parent = nullptr, DirectorySearchService* service = nullptr);

    // Whether the pane shows contact (its details or its editor).
    bool showsContact(Models::Contact* contact) const;

    ContactsList* list() const { return m_list; }
    HomeScreenInfoPane* pane() const { return m_pane; }
    QWidget* paneWidget() const { return m_paneWidget; }
    ContactEditor* draft() const { return m_newContactEditor; }

signals:
    void contactAddedToMeeting(Models::Contact* contact);

public slots:
    void contactChosen(Models::Contact* contact);
    void contactEdited(Models::Contact* contact);
    void viewNewContact();
    void newContactPressed();
    void newContactDiscarded();
    void newContactSaved(Models::Contact* contact);

private:
    // pane (widget) replaces the current one, which is destroyed later
    // unless it is the draft.
    void setPane(HomeScreenInfoPane* pane, QWidget* widget);
    void dropDraft();

    QHBoxLayout* m_layout;
    ContactsList* m_list;
    ContactEditor* m_newContactEditor = nullptr;
    HomeScreenInfoPane* m_pane = nullptr;
    QWidget* m_paneWidget = nullptr;
};

}  // namespace Ui
}  // namespace Desko
