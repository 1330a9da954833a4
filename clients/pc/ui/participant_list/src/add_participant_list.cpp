/*
 * Builds the panel in which a user picks people to bring into the current call, by typed address,
 * recent contact, local contact or directory result. The search text drives it:
 * searchStringEntered filters the contact rows in place and starts the inherited directory search,
 * whose batches arrive in partialResultsReceived and end in searchComplete. Directory rows carry a
 * present mark that a batch sets, prune drops the unmarked rows, and the end of a search clears
 * the marks for the next one. Freshly invited entries follow the participant list's signals
 * instead and are hidden while there is search text.
 */
#include "clients/pc/ui/participant_list/add_participant_list.h"

#include <QLabel>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/home/member_list/src/member_list_text.h"
#include "clients/pc/ui/participant_list/src/participant_rows.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

namespace {

// Gives null for a null list and for one that is not the adapter class; the constructor then
// leaves that section empty and unconnected.
Models::ContactList* listAdapter(Core::ContactList* list) {
    return dynamic_cast<Models::ContactList*>(list);
}

// Records stand for the same person by their directory key; records
// without a key by their XMPP address.
bool sameKey(const Mc::DirectoryServiceRecord& a, const Mc::DirectoryServiceRecord& b) {
    // One key present is enough to compare by key: "k1" against an empty key differs even if both
    // records share an XMPP address. Two records with neither key nor address do not match, so
    // both get a row.
    if (!fieldEmpty(a.key) || !fieldEmpty(b.key)) return strcmp(a.key, b.key) == 0;
    return !fieldEmpty(a.jid) && strcmp(a.jid, b.jid) == 0;
}

// Rows go after the slot that asked: the row itself may be the sender.
void discard(QWidget* row) {
    // Hiding takes effect at once, while the deletion waits for the event loop. The callers also
    // take the row out of their own list, so nothing reaches it in between.
    row->hide();
    row->deleteLater();
}

bool hasAddress(const Mc::DirectoryServiceRecord& r) {
    return !fieldEmpty(r.jid) || !fieldEmpty(r.phone) || !fieldEmpty(r.mobile) ||
           !fieldEmpty(r.email) || !fieldEmpty(r.sip);
}

}  // namespace

// The widgets come first, because filling the sections and the first search pass both use them. A
// missing user model or contact list leaves its section empty, and without a participant list no
// invited entries appear.
AddParticipantList::AddParticipantList(Models::ParticipantList* participants, QWidget* parent,
                                       DirectorySearchService* service)
    : QWidget(parent), ContactSearch(service) {
    buildTree();
    connect(m_searchBox, &SearchBox::textChanged, this, &AddParticipantList::searchStringEntered);

    if (Core::UserModels* user = Models::getUserModels()) {
        if (Models::ContactList* recent = listAdapter(user->getRecentContactsList())) {
            fillSection(recent, 1);
            connect(recent, &Models::ContactList::signalContactAdded, this,
                    &AddParticipantList::recentContactAdded);
            connect(recent, &Models::ContactList::signalContactRemoved, this,
                    &AddParticipantList::recentContactRemoved);
        }
        if (Models::ContactList* local = listAdapter(user->getContactList())) {
            fillSection(local, 0);
            connect(local, &Models::ContactList::signalContactAdded, this,
                    &AddParticipantList::localContactAdded);
            connect(local, &Models::ContactList::signalContactRemoved, this,
                    &AddParticipantList::localContactRemoved);
        }
    }
    // The first pass with an empty text shows the headers of the sections that received rows;
    // buildTree left them hidden.
    searchStringEntered(QString());

    if (participants) {
        connect(participants, &Models::ParticipantList::signalParticipantInvitedLocally, this,
                &AddParticipantList::participantInvitedLocally);
        connect(participants, &Models::ParticipantList::signalInvitedParticipantRemoved, this,
                &AddParticipantList::invitedParticipantRemoved);
        connect(participants, &Models::ParticipantList::signalParticipantJoined, this,
                &AddParticipantList::participantJoined);
    }
}

AddParticipantList::~AddParticipantList() = default;

// The order of the calls that add to the column is the order on screen: typed address, invited
// entries, recent contacts, local contacts, directory, spinner.
void AddParticipantList::buildTree() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* searchArea = new QWidget(this);
    searchArea->setObjectName(QStringLiteral("participantListSearchWidget"));
    searchArea->setFixedHeight(44);
    auto* searchBox = new QVBoxLayout(searchArea);
    searchBox->setContentsMargins(8, 8, 8, 8);
    m_searchBox = new SearchBox(true, tr("lan_participant_list_searchbox_text"), searchArea);
    m_searchBox->setObjectName(QStringLiteral("sidebarSearchBox"));
    m_searchBox->resetMaxLength();
    searchBox->addWidget(m_searchBox);
    outer->addWidget(searchArea);

    auto* scroll = new ScrollArea(false, this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    auto* content = new SolidBackgroundWidget;
    content->setObjectName(QStringLiteral("participantWidget"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetMaximumSize);

    // The typed-address row connects itself to the search box, so the box has to exist by now.
    m_typedContact = new ParticipantListTypedContact(m_searchBox, content);
    m_typedContact->hide();
    column->addWidget(m_typedContact);
    m_invitedBox = new QVBoxLayout;
    m_invitedBox->setContentsMargins(0, 0, 0, 0);
    m_invitedBox->setSpacing(0);
    column->addLayout(m_invitedBox);
    // Makes a hidden header with an empty box below it and hands both back through the pointers.
    // Headers are shown later, once their section has something to list.
    auto section = [&](const char* key, QLabel** header, QVBoxLayout** box) {
        *header = new QLabel(tr(key).toUpper(), content);
        (*header)->setObjectName(QStringLiteral("header"));
        (*header)->hide();
        column->addWidget(*header);
        *box = new QVBoxLayout;
        (*box)->setContentsMargins(0, 0, 0, 0);
        (*box)->setSpacing(0);
        column->addLayout(*box);
    };
    section("lan_contacts_title_recent_contacts", &m_recentHeader, &m_recent.box);
    section("lan_contacts_title_local_contacts", &m_contactsHeader, &m_contacts.box);
    section("lan_contacts_title_remote_directory", &m_directoryHeader, &m_directoryBox);
    // A Section ties a header and a box to the row list it belongs to, so that insertContact and
    // filterSection can serve both contact sections.
    m_recent.header = m_recentHeader;
    m_recent.rows = &m_recentRows;
    m_contacts.header = m_contactsHeader;
    m_contacts.rows = &m_contactRows;
    m_spinner = new SpinnerLabel(QStringLiteral(":/preloader-black-000"), content);
    m_spinner->setObjectName(QStringLiteral("spinnerLabel"));
    m_spinner->setAlignment(Qt::AlignCenter);
    m_spinner->hide();
    column->addWidget(m_spinner);
    // Takes up the spare height, so that a few rows stay at the top instead of spreading out.
    column->addStretch(1);
    scroll->setWidget(content);
}

// --- contact sections ----------------------------------------------------------

void AddParticipantList::fillSection(Core::ContactList* list, int recent) {
    m_enumeratingRecent = recent;
    m_visited.clear();
    // The enumeration calls back into visit(), which collects the contacts in m_visited.
    list->enumerate(this);
    // The rows are made after the enumeration, outside the tree lock.
    const std::vector<Models::Contact*> visited = std::move(m_visited);
    // A moved-from vector has no guaranteed content, so it is emptied before the next enumeration.
    m_visited.clear();
    for (Models::Contact* contact : visited) insertContact(recent ? m_recent : m_contacts, contact);
}

// Runs inside the enumeration and therefore just notes the pointer. Contacts without an adapter
// get no row.
void AddParticipantList::visit(Core::Contact* contact) {
    if (Models::Contact* adapter = Models::contactAdapter(contact)) m_visited.push_back(adapter);
}

// Adds a row at its sorted place. With Anna, Bob and Carl listed, a second Bob passes Anna and
// Bob, stops at Carl and goes in at index 2. The comparison is by bytes, so "Zoe" comes before
// "anna".
void AddParticipantList::insertContact(Section& section, Models::Contact* contact) {
    auto* row = new ParticipantListContact(contact, this);
    connect(row, &ParticipantListContact::invited, this, &AddParticipantList::participantInvited);
    // Before the first greater name (bytes); equal names keep their arrival.
    const QByteArray name = contactName(contact);
    int at = 0;
    QList<ParticipantListContact*>& rows = *section.rows;
    while (at < rows.size()) {
        Models::Contact* other = rows[at]->contact();
        // A row whose contact has been released has no name to compare and is stepped over.
        if (other && contactName(other) > name) break;
        ++at;
    }
    // The list and the layout take the row at the same index; later insertions rely on the two
    // staying in step.
    rows.insert(at, row);
    section.box->insertWidget(at, row);
}

// The sections are built once; changes of the lists are only noted.
void AddParticipantList::localContactAdded(Models::Contact*) {
    fputs("\nContact Added\n", stderr);
}

void AddParticipantList::localContactRemoved(Models::Contact*) {
    fputs("\nContact removed\n", stderr);
}

void AddParticipantList::recentContactAdded(Models::Contact*) {
    fputs("\nContact Added\n", stderr);
}

void AddParticipantList::recentContactRemoved(Models::Contact*) {
    fputs("\nContact removed\n", stderr);
}

// Shows the rows that match and hides the header when none does. A row whose contact is gone stays
// visible only for an empty text.
void AddParticipantList::filterSection(Section& section, const QString& text) {
    int shown = 0;
    const QByteArray utf8 = text.toUtf8();
    for (ParticipantListContact* row : *section.rows) {
        Models::Contact* contact = row->contact();
        const bool show = text.isEmpty() || (contact && contact->matchesSearch(utf8.constData()));
        row->setVisible(show);
        if (show) ++shown;
    }
    section.shown = shown > 0;
    section.header->setVisible(section.shown);
}

void AddParticipantList::searchStringEntered(QString searchString) {
    // startSearch takes no argument, so the text has to be stored before it runs.
    setSearchText(searchString);
    const bool filtering = !searchString.isEmpty();
    for (FreshlyInvitedParticipant* entry : m_invited) entry->setVisible(!filtering);
    filterSection(m_recent, searchString);
    filterSection(m_contacts, searchString);
    // Results of the former text stay listed while the new lookup runs; prune later drops those
    // that it did not bring again.
    m_directoryHeader->setVisible(m_directoryCount != 0);
    // An empty text also drops a search that was waiting.
    startSearch();
    if (!filtering) clearDirectory();
    // Comes last: startSearch may have changed the state that the spinner shows, and
    // clearDirectory hides the spinner regardless of it.
    updateSpinner();
}

// Emptying the box runs searchStringEntered again through textChanged: the invited entries and the
// full contact sections come back and the directory rows go.
void AddParticipantList::participantInvited() {
    m_searchBox->clear();
}

// --- directory -----------------------------------------------------------------

bool AddParticipantList::listedAsContact(const Mc::DirectoryServiceRecord& r) const {
    // Rows hidden by the filter count too, so a person in either contact section is not offered a
    // second time from the directory.
    for (const auto* rows : {&m_recentRows, &m_contactRows}) {
        for (const ParticipantListContact* row : *rows) {
            const Models::Contact* contact = row->contact();
            if (contact && contact->hasJid(r)) return true;
        }
    }
    return false;
}

// Turns one record into a new row, or marks the row that already stands for the person. It works
// on a copy, so clearing the address below leaves the caller's batch unchanged.
void AddParticipantList::processRecord(Mc::DirectoryServiceRecord* record) {
    if (!record) return;
    // Read as the rows keep it: every field ended inside itself.
    Mc::DirectoryServiceRecord r = terminatedRecord(*record);
    if (!fieldEmpty(r.jid) && listedAsContact(r)) return;
    Core::UserModels* user = Models::getUserModels();
    const Core::Contact* self = user ? user->getLocalContact() : nullptr;
    // The user's own record only for its other addresses.
    if (self && !fieldEmpty(r.jid) && self->hasJid(r)) r.jid[0] = '\0';
    // The user's own record has lost its XMPP address by now: with a phone number it still gets a
    // row, with nothing else it ends here.
    if (!hasAddress(r)) return;
    // Shown before it is known whether a row is added; prune hides the header again if the list
    // ends up empty.
    m_directoryHeader->show();
    for (ParticipantListSearchResult* existing : m_directoryRows) {
        if (sameKey(existing->record(), r)) {
            // The mark carries the row through the next prune. The row keeps the record it was
            // made with.
            existing->setPresent(true);
            return;
        }
    }
    // Sorted by the bytes of the display name; a record with an equal name goes after those
    // already there.
    int at = 0;
    while (at < m_directoryRows.size() &&
           !(strcmp(m_directoryRows[at]->record().display, r.display) > 0))
        ++at;
    auto* row = new ParticipantListSearchResult(r, this);
    // Without the mark, the prune at the end of this same batch would remove the new row.
    row->setPresent(true);
    // The count has to change together with the row list, since searchStringEntered decides by it
    // whether the header shows.
    ++m_directoryCount;
    connect(row, &ParticipantListSearchResult::invited, this,
            &AddParticipantList::participantInvited);
    m_directoryRows.insert(at, row);
    m_directoryBox->insertWidget(at, row);
}

void AddParticipantList::partialResultsReceived(QList<Mc::DirectoryServiceRecord>* records) {
    // A batch of a lookup that a newer text overtook.
    if (isSearchPending() || !records) return;
    for (Mc::DirectoryServiceRecord& r : *records) processRecord(&r);
    // Pruned once per batch, after its records are in. With A and B left from an earlier text, a
    // batch of B and C marks B, adds C and drops A; a second batch with D keeps B and C, whose
    // marks last until searchComplete.
    prune();
}

void AddParticipantList::prune() {
    // Runs backwards, so that removing a row does not shift those still to be looked at.
    for (int i = m_directoryRows.size() - 1; i >= 0; --i) {
        ParticipantListSearchResult* row = m_directoryRows[i];
        if (row->isPresent()) continue;
        m_directoryRows.removeAt(i);
        discard(row);
        --m_directoryCount;
    }
    if (m_directoryRows.isEmpty()) m_directoryHeader->hide();
}

void AddParticipantList::searchComplete() {
    clearSearching();
    // Also needed when the search brought no batch, as old rows would otherwise stay. The marks
    // are cleared afterwards; the other way round this would remove the whole list.
    prune();
    for (ParticipantListSearchResult* row : m_directoryRows) row->setPresent(false);
    if (!m_searchBox->text().isEmpty()) {
        searchFinished();
    } else {
        clearDirectory();
    }
    updateSpinner();
}

// The header, the count and the rows are reset together, so that they keep agreeing with one
// another.
void AddParticipantList::clearDirectory() {
    m_directoryHeader->hide();
    m_directoryCount = 0;
    for (ParticipantListSearchResult* row : m_directoryRows) discard(row);
    m_directoryRows.clear();
    m_spinner->hide();
}

void AddParticipantList::updateSpinner() {
    // Turns both while a lookup waits to start and while it runs.
    m_spinner->setVisible(isSearching() || isSearchPending());
}

// --- freshly invited -------------------------------------------------------------

int AddParticipantList::indexOfInvited(Models::CallParticipation* participant) const {
    for (int i = 0; i < m_invited.size(); ++i) {
        if (m_invited[i]->participation() == participant) return i;
    }
    return -1;
}

void AddParticipantList::participantInvitedLocally(Models::CallParticipation* participant) {
    if (!participant) return;
    auto* entry = new FreshlyInvitedParticipant(participant, this);
    connect(entry, &FreshlyInvitedParticipant::invited, this,
            &AddParticipantList::participantInvited);
    m_invited.append(entry);
    m_invitedBox->addWidget(entry);
    // An entry made while text is in the box starts hidden; searchStringEntered shows it when the
    // box is emptied.
    entry->setVisible(m_searchBox->text().isEmpty());
}

void AddParticipantList::participantJoined(Models::CallParticipation* participant) {
    // The entry may be gone already, for instance after the panel was hidden; the index is then -1
    // and there is nothing to do.
    const int i = indexOfInvited(participant);
    if (i < 0) return;
    discard(m_invited.takeAt(i));
}

void AddParticipantList::invitedParticipantRemoved(Models::CallParticipation* participant) {
    const int i = indexOfInvited(participant);
    if (i < 0) return;
    // An entry marked done, as cancelPressed does, goes away. Otherwise the invitation failed and
    // the entry stays, so that the user can try another method.
    if (m_invited[i]->isDone()) {
        discard(m_invited.takeAt(i));
    } else {
        m_invited[i]->showFailed();
    }
}

// --- show and hide ---------------------------------------------------------------

void AddParticipantList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Lets the user type a search as soon as the panel appears.
    m_searchBox->setFocus(Qt::OtherFocusReason);
}

void AddParticipantList::hideEvent(QHideEvent* event) {
    // Failed entries go as well, so the next showing starts without leftovers. Signals that still
    // arrive for these participants find no entry and are ignored.
    for (FreshlyInvitedParticipant* entry : m_invited) discard(entry);
    m_invited.clear();
    setFixedSize(254, 10);
    if (parentWidget()) parentWidget()->setFixedSize(254, 10);
    QWidget::hideEvent(event);
}

}  // namespace Ui
}  // namespace Desko
