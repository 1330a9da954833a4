/*
 * Puts the contact list beside one pane that is blank, shows a contact or edits one. The list's
 * signals and the panes' own come back to the slots here, and each switch goes through setPane,
 * which retires the pane before. The editor for a new contact is the exception: it is kept hidden
 * while other panes show, so a draft survives until it is saved or discarded.
 */
#include "clients/pc/ui/home/contacts/contacts_screen.h"

#include <QHBoxLayout>

#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/ui/home/contacts/contact_editor.h"
#include "clients/pc/ui/home/contacts/contact_info.h"
#include "clients/pc/ui/home/contacts/contacts_list.h"
#include "clients/pc/ui/home/internal/home_screen_info_pane.h"

namespace Desko {
namespace Ui {

ContactsScreen::ContactsScreen(QWidget* parent, DirectorySearchService* service)
    : QWidget(parent), m_layout(new QHBoxLayout(this)), m_list(new ContactsList(service)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_list);
    connect(m_list, &HomeScreenList::newPressed, this, &ContactsScreen::newContactPressed);
    connect(m_list, &ContactsList::contactChosen, this, &ContactsScreen::contactChosen);
    connect(m_list, &ContactsList::editNewContactChosen, this, &ContactsScreen::viewNewContact);
    auto* blank = new BlankHomeScreenPane;
    setPane(blank, blank);
}

bool ContactsScreen::showsContact(Models::Contact* contact) const {
    return m_pane && contact && m_pane->contact() == contact;
}

// The callers pass one object twice, once as a pane and once as a widget.
void ContactsScreen::setPane(HomeScreenInfoPane* pane, QWidget* widget) {
    HomeScreenInfoPane* old = m_pane;
    QWidget* oldWidget = m_paneWidget;
    m_pane = pane;
    m_paneWidget = widget;
    m_layout->addWidget(widget, 1);
    widget->show();
    if (!oldWidget) return;
    m_layout->removeWidget(oldWidget);
    if (oldWidget == m_newContactEditor)
        oldWidget->hide();  // kept for later
    else
        old->destroyLater();
}

void ContactsScreen::contactChosen(Models::Contact* contact) {
    // Before the early return, as a contact already on show still needs its row checked.
    m_list->chooseContact(contact);
    // An editor that shows this contact stays too, so after saving it has to let go of its contact
    // to be replaced.
    if (showsContact(contact)) return;
    if (!contact) {
        auto* blank = new BlankHomeScreenPane;
        setPane(blank, blank);
        return;
    }
    auto* info = new ContactInfo(contact);
    connect(info, &ContactInfo::contactEdited, this, &ContactsScreen::contactEdited);
    connect(info, &ContactInfo::addContactToMeeting, this, &ContactsScreen::contactAddedToMeeting);
    setPane(info, info);
}

void ContactsScreen::contactEdited(Models::Contact* contact) {
    auto* editor = new ContactEditor(contact);
    connect(editor, &ContactEditor::showContact, this, &ContactsScreen::contactChosen);
    setPane(editor, editor);
}

void ContactsScreen::newContactPressed() {
    if (!m_newContactEditor) {
        m_newContactEditor = new ContactEditor(nullptr, this);
        m_newContactEditor->hide();
        connect(m_newContactEditor, &ContactEditor::discardContactPressed, this,
                &ContactsScreen::newContactDiscarded);
        connect(m_newContactEditor, &ContactEditor::showContact, this,
                &ContactsScreen::newContactSaved);
    }
    // The editor has to exist by now: this call comes back through editNewContactChosen to
    // viewNewContact, which shows it.
    m_list->setDraftShown(true);
}

void ContactsScreen::viewNewContact() {
    if (m_newContactEditor && m_paneWidget != m_newContactEditor)
        setPane(m_newContactEditor, m_newContactEditor);
}

void ContactsScreen::dropDraft() {
    ContactEditor* draft = m_newContactEditor;
    m_newContactEditor = nullptr;
    if (draft) draft->destroyLater();
    m_list->setDraftShown(false);
}

void ContactsScreen::newContactDiscarded() {
    // Moves to another pane while m_newContactEditor still names the draft, so setPane hides the
    // draft and leaves dropDraft to destroy it once.
    contactChosen(m_list->firstVisibleContact());
    dropDraft();
}

void ContactsScreen::newContactSaved(Models::Contact* contact) {
    contactChosen(contact);
    dropDraft();
}

}  // namespace Ui
}  // namespace Desko
