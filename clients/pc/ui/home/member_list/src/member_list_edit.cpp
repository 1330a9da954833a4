/*
 * A line edit for naming whom to call or invite, together with a search popup that it places,
 * filters and steers with the arrow and Escape keys. Return takes the popup's highlighted contact
 * if there is one; otherwise the text is resolved directly to an XMPP contact (users only) or sent
 * to a conference lookup. The lookup's answer arrives as a posted event, and when no conference
 * was found the text is tried as an address. The line is disabled while a lookup runs, and a
 * serial number ties each answer to the lookup that asked.
 */
#include "clients/pc/ui/home/member_list/member_list_edit.h"

#include <QKeyEvent>

#include "client_core/models/contact.h"
#include "client_core/models/user_models.h"
#include "client_core/qt_ui/post_event.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/uri_lookup.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

MemberListEdit::MemberListEdit(bool allowOnlyUsers, HomeScreenMemberListWidget* widget,
                               QWidget* popupParent, QWidget* parent)
    : QLineEdit(parent), m_allowOnlyUsers(allowOnlyUsers), m_widget(widget) {
    if (!m_allowOnlyUsers) setObjectName(QStringLiteral("placeholderText"));
    connect(this, &QLineEdit::textChanged, this, &MemberListEdit::editedText);
    connect(this, &QLineEdit::returnPressed, this, &MemberListEdit::pressedReturn);
    setPlaceholderKey(m_allowOnlyUsers ? "lan_huddlets_member_entry_placeholder"
                                       : "lan_new_call_entry_placeholder");
    // The popup belongs to popupParent, or to nobody when that is null, not to this line. It can
    // therefore go first, hence the null checks on m_search, and the destructor has to delete it.
    m_search = new MemberListContactSearch(m_allowOnlyUsers, this, widget, popupParent);
    connect(m_search.data(), &MemberListContactSearch::chosen, this,
            &MemberListEdit::searchContactChosen);
    connect(this, &MemberListEdit::downPressed, m_search.data(),
            &MemberListContactSearch::downPressed);
    connect(this, &MemberListEdit::upPressed, m_search.data(), &MemberListContactSearch::upPressed);
    connect(this, &MemberListEdit::escapePressed, m_search.data(),
            &MemberListContactSearch::escapePressed);
    m_search->setFocusProxy(this);
    connect(Desko::Models::getModelEventHandler(),
            &Desko::Models::ModelEventHandler::signalUserProfileReceived, this,
            &MemberListEdit::updateCallPermission);
    // The signal only reports later profiles, so the permission known now is read once by hand.
    updateCallPermission();
}

MemberListEdit::~MemberListEdit() {
    cancelLookup();
    delete m_search.data();
}

// Enables the line again because startLookup() disabled it. An answer already posted is still
// delivered, but event() drops it.
void MemberListEdit::cancelLookup() {
    if (!m_conferenceUriLookup) return;
    m_conferenceUriLookup->detachAndCancel();
    m_conferenceUriLookup.reset();
    setEnabled(true);
}

void MemberListEdit::setPlaceholderKey(const char* key) {
    setPlaceholderText(tr(key));
}

void MemberListEdit::keyPressEvent(QKeyEvent* event) {
    // Tested before the base class edits the text: with "a" in the line, the first Backspace only
    // deletes the letter and the next one removes a member.
    if (event->key() == Qt::Key_Backspace && text().isEmpty()) {
        emit deletePreviousMember();
    } else if (event->key() == Qt::Key_Down) {
        emit downPressed();
    } else if (event->key() == Qt::Key_Up) {
        emit upPressed();
    } else if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
    }
    // Each key still reaches QLineEdit, which also turns Return into the returnPressed signal that
    // pressedReturn() serves.
    QLineEdit::keyPressEvent(event);
}

bool MemberListEdit::popupMayShow() const {
    return !text().isEmpty() && (m_canCreateCall || m_allowOnlyUsers);
}

void MemberListEdit::placePopup() {
    if (!m_search) return;
    const QPoint below(0, height());
    QWidget* parent = m_search->parentWidget();
    const QPoint global = mapToGlobal(below);
    // As a child the popup is placed in its parent's coordinates, as a window in global ones.
    m_search->move(parent ? parent->mapFromGlobal(global) : global);
}

void MemberListEdit::editedText(const QString& text) {
    if (!m_allowOnlyUsers) {
        setObjectName(text.isEmpty() ? QStringLiteral("placeholderText")
                                     : QStringLiteral("inputText"));
        // Qt does not apply style sheet rules again by itself when an object name changes.
        restyle(this);
    }
    if (!m_search) return;
    placePopup();
    m_search->filter(text);
    // filter() has already reached maybeShow() through the body's count signal. This second call
    // passes 0, which hides the popup, when the text is empty or the user may neither create calls
    // nor is limited to users.
    m_search->maybeShow(popupMayShow() ? m_search->body()->shownCount() : 0);
}

// The popup may show while the line has the focus and the user may edit:
// typed into an empty line, too (allowed only with text, the usual way in,
// focusing the empty line and typing, would never show it).
void MemberListEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (!m_search || m_search->isVisible() || !(m_canCreateCall || m_allowOnlyUsers)) return;
    m_search->setAllowed(true);
    if (!popupMayShow()) return;
    placePopup();
    // No explicit show is needed: the count that filter() emits reaches maybeShow(), which may now
    // show the popup.
    m_search->filter(text());
}

void MemberListEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The popup takes no focus of its own (this line is its proxy).
    if (m_search) m_search->setAllowed(false);
}

void MemberListEdit::pressedReturn() {
    // Only a truly empty line makes the call. A line of blanks is not empty here but is empty once
    // trimmed, so it does nothing.
    if (text().isEmpty()) {
        emit makeCall();
        return;
    }
    const QString trimmed = text().trimmed();
    Models::Contact* highlighted = m_search ? m_search->highlightedContact() : nullptr;
    if (highlighted) {
        emit contactChosen(highlighted, nullptr);
    } else if (!trimmed.isEmpty()) {
        if (m_allowOnlyUsers) {
            Core::UserModels* user = Desko::Models::getUserModels();
            Core::Contact* found =
                user ? user->findOrCreateContactForAddress(trimmed.toUtf8().constData(), nullptr,
                                                           Core::CONTACT_METHOD_TYPE_XMPP)
                     : nullptr;
            if (Models::Contact* contact = Models::contactAdapter(found))
                emit contactChosen(contact, nullptr);
        } else {
            startLookup(trimmed);
        }
    }
    setFocus(Qt::OtherFocusReason);
}

// At most one lookup runs at a time. A service set on the line is used before the common one.
void MemberListEdit::startLookup(const QString& text) {
    cancelLookup();
    ConferenceLookupService* service = m_service ? m_service : conferenceLookupService();
    // The serial grows with each start, so an answer from a cancelled lookup 1 does not match
    // while lookup 2 runs.
    m_conferenceUriLookup = UriLookupHandler::start(service, this, text.toUtf8(), ++m_lookupSerial);
    if (!m_conferenceUriLookup) {
        // Nothing was sent, so no answer will come: taken as not found.
        lookupAnswered(false, Mc::ConferenceUriLookupResultRequest{});
        return;
    }
    // Keeps the user from changing the text, which lookupAnswered() reads back from the line
    // instead of from the answer. Not done when the start failed, as nothing would enable the line
    // again.
    setEnabled(false);
}

bool MemberListEdit::event(QEvent* event) {
    // Before anything of the event is read: the answer is posted from a
    // network thread.
    ClientCore::QtUi::receivedPostedEvent(event);
    if (event->type() != EventUriLookupReturned::eventType()) return QLineEdit::event(event);
    auto* answer = static_cast<EventUriLookupReturned*>(event);
    // An answer of a lookup given up meanwhile is not taken.
    if (!m_conferenceUriLookup || answer->serial != m_lookupSerial) return true;
    // Forgotten before the answer is acted on, so a slot that starts another lookup finds none
    // running.
    m_conferenceUriLookup.reset();
    lookupAnswered(answer->found, answer->details);
    return true;
}

void MemberListEdit::lookupAnswered(bool found,
                                    const Mc::ConferenceUriLookupResultRequest& details) {
    const QString trimmed = text().trimmed();
    // Must come before setFocus() below, since a disabled widget does not take the focus.
    setEnabled(true);
    emit conferenceFound(found);
    if (found) {
        // Copied into the member because the event goes after handling, while the signal hands out
        // a pointer. The next conference found overwrites it.
        m_conferenceDetails = details;
        // Lets the name be read as a C string whatever the answer held; a name that fills the
        // array loses its last byte.
        m_conferenceDetails.name[sizeof m_conferenceDetails.name - 1] = '\0';
        emit conferenceChosen(trimmed, &m_conferenceDetails);
    } else {
        chooseTypedAddress(trimmed);
    }
    emit lookupFinished();
    setFocus(Qt::OtherFocusReason);
}

void MemberListEdit::chooseTypedAddress(const QString& text) {
    Core::UserModels* user = Desko::Models::getUserModels();
    if (!user || text.isEmpty()) return;
    // Receives the type and address found for the text. The pointer handed on must be the
    // contact's own method, so it is looked up again from these two values below.
    Core::ContactMethod copy;
    Core::Contact* found = user->findOrCreateContactForAddress(text.toUtf8().constData(), &copy,
                                                               Core::CONTACT_METHOD_TYPE_NONE);
    Models::Contact* contact = Models::contactAdapter(found);
    if (!contact) return;
    // The user's own address adds nothing.
    if (contact->isLocalContact() && copy.type == Core::CONTACT_METHOD_TYPE_XMPP) return;
    const Core::ContactMethod* method = nullptr;
    if (copy.type != Core::CONTACT_METHOD_TYPE_MAILTO) {
        Core::TreeLock tree(*user);
        method = contact->findMethod(copy.type, copy.address.c_str());
    }
    // E-mail is never chosen from typed text: the preferred method calls.
    emit contactChosen(contact, method);
}

// A choice without a contact acts like Return, so the typed text is used.
void MemberListEdit::searchContactChosen(Models::Contact* c) {
    if (c) {
        emit contactChosen(c, nullptr);
    } else {
        pressedReturn();
    }
    setFocus(Qt::OtherFocusReason);
}

// In call mode the flag also decides whether the popup may show, not just which placeholder is
// used.
void MemberListEdit::updateCallPermission() {
    m_canCreateCall = Desko::Models::userMay(&Mc::UserProfile::canCreateCall);
    if (m_allowOnlyUsers) {
        setPlaceholderKey("lan_huddlets_member_entry_placeholder");
    } else {
        setPlaceholderKey(m_canCreateCall ? "lan_new_call_entry_placeholder"
                                          : "lan_new_call_entry_placeholder_join");
    }
}

void MemberListEdit::setNoPlaceholderText(bool emptyPlaceholder, int numMembers) {
    m_noPlaceholder = emptyPlaceholder;
    updatePlaceholderText(static_cast<uint>(numMembers));
}

// The first matching case wins: a suppressed placeholder, then a missing permission, then the
// member count. In call mode 0 members gives the plain key, 1 or more the non_empty one.
void MemberListEdit::updatePlaceholderText(uint numMembers) {
    if (m_noPlaceholder) {
        setPlaceholderText(QStringLiteral(" "));
    } else if (!m_canCreateCall && !m_allowOnlyUsers) {
        setPlaceholderKey("lan_new_call_entry_placeholder_join");
    } else if (m_allowOnlyUsers) {
        if (numMembers == 0) setPlaceholderKey("lan_huddlets_member_entry_placeholder");
    } else {
        setPlaceholderKey(numMembers ? "lan_new_call_entry_placeholder_non_empty"
                                     : "lan_new_call_entry_placeholder");
    }
}

}  // namespace Ui
}  // namespace Desko
