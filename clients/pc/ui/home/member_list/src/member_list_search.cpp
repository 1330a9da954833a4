/*
 * Offers people to add: sorted rows of recent and local contacts, results of a directory search,
 * and in call mode with a line edit a row for the typed text. A new text shows or hides the
 * contact rows at once and starts a directory search; its batches add rows, and rows that do not
 * turn up again are dropped. The body keeps a count of shown rows in step with these changes and
 * announces it, and the popup and the add-more list size themselves by it. The arrow keys move a
 * highlight over the shown rows, which decides the contact that Return takes.
 */
#include "clients/pc/ui/home/member_list/member_list_search.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "client_core/lookups/conference_lookups.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/src/member_list_text.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

namespace {

// Kept in m_enumerating during an enumeration, because visit() is not told which list a contact
// comes from.
constexpr int kLocalSection = 0;
constexpr int kRecentSection = 1;
constexpr int kRowHeight = 56;
// One directory search reports at most this many records, so no more rows
// are kept.
constexpr int kMaxDirectoryRows = static_cast<int>(ClientCore::VnControl::kMaxDirectoryEntries);

// Gives null for a missing list as well as for one of another class, and enumerateLists() leaves
// out that section.
Models::ContactList* listAdapter(Core::ContactList* list) {
    return dynamic_cast<Models::ContactList*>(list);
}

// Two records stand for the same person: the same directory key (at most
// 127 bytes), or without keys the same XMPP address.
bool sameRecord(const Mc::DirectoryServiceRecord& a, const Mc::DirectoryServiceRecord& b) {
    // One key is enough to decide: a record with a key and one without are different people, even
    // with equal XMPP addresses.
    if (!fieldEmpty(a.key) || !fieldEmpty(b.key)) return strncmp(a.key, b.key, 127) == 0;
    return !fieldEmpty(a.jid) && strncmp(a.jid, b.jid, sizeof a.jid) == 0;
}

}  // namespace

MemberListContactSearchBody::MemberListContactSearchBody(bool allowOnlyUsers, QLineEdit* edit,
                                                         HomeScreenMemberListWidget* memberList,
                                                         QWidget* parent)
    : SolidBackgroundWidget(parent), m_memberList(memberList), m_allowOnlyUsers(allowOnlyUsers) {
    setObjectName(QStringLiteral("memberListContactSearchBody"));
    initialiseMemberListResources();
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    // The typed text's row exists only with a line to type in and where more than users may be
    // chosen. It is the resting place of the highlight and counts as one shown row.
    if (edit && !m_allowOnlyUsers) {
        m_typedContact = new MemberListContactSearchTypedContact(edit, this);
        connect(m_typedContact, &MemberListContactSearchEntry::chosen, this,
                &MemberListContactSearchBody::chosen);
        column->addWidget(m_typedContact);
        m_highlighted = m_typedContact;
    }
    buildSections();
    loadSpinner();
    // Comes last: it inserts rows into the section boxes and, through filter(), uses the headers
    // and the spinner.
    enumerateLists();
}

MemberListContactSearchBody::~MemberListContactSearchBody() = default;

void MemberListContactSearchBody::buildSections() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Makes a hidden header followed by a box of its own, so rows inserted later stay under their
    // header. The order of the calls below is the order on screen, which walkOrder() has to match.
    auto section = [&](const char* key, QLabel** header, QVBoxLayout** box) {
        *header = new QLabel(tr(key).toUpper(), this);
        (*header)->setObjectName(QStringLiteral("header"));
        (*header)->hide();
        column->addWidget(*header);
        *box = new QVBoxLayout;
        (*box)->setSpacing(0);
        (*box)->setContentsMargins(0, 0, 0, 0);
        column->addLayout(*box);
    };
    section("lan_contacts_title_recent_contacts", &m_recentHeader, &m_recentLayout);
    section("lan_contacts_title_local_contacts", &m_localHeader, &m_localLayout);
    section("lan_contacts_title_remote_directory", &m_directoryHeader, &m_directoryLayout);
}

void MemberListContactSearchBody::loadSpinner() {
    m_spinner = new SpinnerLabel(QStringLiteral(":/preloader-black-000"), this);
    m_spinner->setObjectName(QStringLiteral("spinnerLabel"));
    m_spinner->setFixedWidth(300);
    m_spinner->setAlignment(Qt::AlignCenter);
    m_spinner->hide();
    layout()->addWidget(m_spinner);
}

void MemberListContactSearchBody::enumerateLists() {
    Core::UserModels* user = Desko::Models::getUserModels();
    if (!user) return;
    if (Models::ContactList* recent = listAdapter(user->getRecentContactsList())) {
        // Must be set before enumerate(), as visit() sorts the contacts into sections by it.
        m_enumerating = kRecentSection;
        recent->enumerate(this);
        connect(recent, &Models::ContactList::signalContactAdded, this,
                &MemberListContactSearchBody::addRecentContact);
        connect(recent, &Models::ContactList::signalContactRemoved, this,
                &MemberListContactSearchBody::removeRecentContact);
    }
    if (Models::ContactList* local = listAdapter(user->getContactList())) {
        m_enumerating = kLocalSection;
        local->enumerate(this);
        // Gives the rows just enumerated their first visibility and count.
        filter(QString());
        connect(local, &Models::ContactList::signalContactAdded, this,
                &MemberListContactSearchBody::addLocalContact);
        connect(local, &Models::ContactList::signalContactRemoved, this,
                &MemberListContactSearchBody::removeLocalContact);
    }
}

// --- contact sections ----------------------------------------------------

bool MemberListContactSearchBody::skips(Core::Contact* contact) const {
    // With users only, a contact that cannot be a member gets no row at all, rather than a hidden
    // one.
    return !contact || (m_allowOnlyUsers && !contact->canBeMember());
}

void MemberListContactSearchBody::visit(Core::Contact* contact) {
    if (skips(contact)) return;
    if (Models::Contact* adapter = Models::contactAdapter(contact))
        insertContact(m_enumerating, adapter);
}

void MemberListContactSearchBody::insertContact(int section, Models::Contact* contact) {
    auto& rows = section == kRecentSection ? m_recentEntries : m_localEntries;
    QVBoxLayout* box = section == kRecentSection ? m_recentLayout : m_localLayout;
    // Looks in this section only, so a contact that is both recent and local has a row in each.
    for (const MemberListContactSearchContact* row : rows) {
        if (row->heldContact() == contact) return;  // listed once
    }
    auto* row = new MemberListContactSearchContact(contact, this);
    connect(row, &MemberListContactSearchEntry::chosen, this, &MemberListContactSearchBody::chosen);
    // Before the first greater name (bytes); equal names keep their arrival.
    int at = 0;
    while (at < rows.size() && !(row->sortName() < rows[at]->sortName())) ++at;
    rows.insert(at, row);
    box->insertWidget(at, row);
}

void MemberListContactSearchBody::removeContact(int section, Models::Contact* contact) {
    auto& rows = section == kRecentSection ? m_recentEntries : m_localEntries;
    for (int i = 0; i < rows.size(); ++i) {
        MemberListContactSearchContact* row = rows[i];
        if (row->contact() != contact) continue;
        rows.removeAt(i);
        // Cleared because the row is about to be deleted, and the key handling would otherwise
        // follow a dangling pointer.
        if (m_highlighted == row) m_highlighted = nullptr;
        row->hide();
        // Deletion waits for the event loop, as the row may still be in use further up the call;
        // hiding it takes it off the screen until then.
        row->deleteLater();
        return;
    }
    // A contact never offered (skipped, or gone before it came) has no row.
}

void MemberListContactSearchBody::addRecentContact(Models::Contact* contact) {
    if (skips(contact)) return;
    insertContact(kRecentSection, contact);
    refilter();
}

void MemberListContactSearchBody::addLocalContact(Models::Contact* contact) {
    if (skips(contact)) return;
    insertContact(kLocalSection, contact);
    refilter();
}

void MemberListContactSearchBody::removeRecentContact(Models::Contact* contact) {
    removeContact(kRecentSection, contact);
    refilter();
}

void MemberListContactSearchBody::removeLocalContact(Models::Contact* contact) {
    removeContact(kLocalSection, contact);
    refilter();
}

// Without a member list nobody counts as a member.
bool MemberListContactSearchBody::isMember(const Models::Contact* contact) const {
    return m_memberList && m_memberList->containsContact(contact);
}

void MemberListContactSearchBody::updateHeaders() {
    auto anyShown = [](const QList<MemberListContactSearchContact*>& rows) {
        for (const auto* row : rows) {
            // isHidden() reads the row's own flag. isVisible() would be false for all rows while
            // the popup itself is hidden.
            if (!row->isHidden()) return true;
        }
        return false;
    };
    m_recentShown = anyShown(m_recentEntries);
    m_localShown = anyShown(m_localEntries);
    m_recentHeader->setVisible(m_recentShown);
    m_localHeader->setVisible(m_localShown);
    m_directoryHeader->setVisible(m_directoryCount != 0);
}

// Sets each contact row's visibility and recounts from scratch. Rows whose contact is gone and
// contacts already in the member list are hidden whatever the text.
void MemberListContactSearchBody::showSections(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    uint32_t shown = 0;
    for (auto* rows : {&m_recentEntries, &m_localEntries}) {
        for (MemberListContactSearchContact* row : *rows) {
            Models::Contact* c = row->contact();
            const bool show =
                c && !isMember(c) && (text.isEmpty() || c->matchesSearch(utf8.constData()));
            row->setVisible(show);
            if (show) ++shown;
        }
    }
    updateHeaders();
    // With 3 recent and 1 local row shown, 2 directory rows and the typed row, the count is 3 + 1
    // + 2 + 1 = 7.
    m_shownCount = shown + m_directoryCount + (m_typedContact ? 1 : 0);
}

// For changes in the lists rather than in the text: unlike filter(), it leaves the highlight, the
// directory rows and a running search alone.
void MemberListContactSearchBody::refilter() {
    showSections(searchText());
    emit numContactsShownChanged(m_shownCount);
}

void MemberListContactSearchBody::filter(const QString& text) {
    setSearchText(text);
    // The highlighted row may be hidden by the new text, so the highlight returns to the typed
    // row, or to none where there is no such row.
    if (m_highlighted) m_highlighted->setHighlighted(false);
    m_highlighted = m_typedContact;
    if (m_typedContact) m_typedContact->setHighlighted(true);
    showSections(text);
    // A cleared text also forgets a search that was waiting.
    startSearch();
    // With a text, the earlier results stay until the new search reports, and removeUnseen() then
    // sorts them out.
    if (text.isEmpty()) clearDirectory();
    updateSpinner();
    emit numContactsShownChanged(m_shownCount);
}

// --- directory section ---------------------------------------------------

bool MemberListContactSearchBody::offeredAsContact(const Mc::DirectoryServiceRecord& r) const {
    // Only shown rows count: a person whose contact row is hidden by the filter may still be
    // offered from the directory.
    for (const auto* rows : {&m_recentEntries, &m_localEntries}) {
        for (const MemberListContactSearchContact* row : *rows) {
            const Models::Contact* c = row->heldContact();
            if (c && !row->isHidden() && c->hasJid(r)) return true;
        }
    }
    return false;
}

bool MemberListContactSearchBody::dropsRecord(const Mc::DirectoryServiceRecord& r) const {
    Core::UserModels* user = Desko::Models::getUserModels();
    const Core::Contact* self = user ? user->getLocalContact() : nullptr;
    // The user's own record is dropped when choosing for a call. With users only it is dropped
    // just when the user is already a member.
    if (self && !fieldEmpty(r.jid) && self->hasJid(r)) {
        if (!m_allowOnlyUsers) return true;
        if (isMember(dynamic_cast<const Models::Contact*>(self))) return true;
    }
    // With users only, a record needs an XMPP address to be of use.
    if (m_allowOnlyUsers && fieldEmpty(r.jid)) return true;
    // A record without any address or number could not be reached.
    if (fieldEmpty(r.jid) && fieldEmpty(r.phone) && fieldEmpty(r.mobile) && fieldEmpty(r.email) &&
        fieldEmpty(r.sip))
        return true;
    if (m_memberList && m_memberList->containsDirectoryRecord(r)) return true;
    // Contacts are matched by XMPP address, so a record without one is never taken for a contact
    // already shown.
    return !fieldEmpty(r.jid) && offeredAsContact(r);
}

void MemberListContactSearchBody::processRecord(Mc::DirectoryServiceRecord* record) {
    if (!record) return;
    // Read as the rows keep it: every field ended inside itself.
    const Mc::DirectoryServiceRecord r = terminatedRecord(*record);
    if (dropsRecord(r)) return;
    m_directoryHeader->show();
    // A person already listed keeps the row, its place and its first record. Marking it seen saves
    // it from removeUnseen(), and the counts stay as they are.
    for (MemberListContactSearchDirectoryResult* existing : m_directoryEntries) {
        if (sameRecord(existing->record(), r)) {
            existing->setSeen(true);
            return;
        }
    }
    if (m_directoryEntries.size() >= kMaxDirectoryRows) return;
    auto* row = new MemberListContactSearchDirectoryResult(r, this);
    // Without this mark the removeUnseen() that ends the batch would take the new row away again.
    row->setSeen(true);
    connect(row, &MemberListContactSearchEntry::chosen, this, &MemberListContactSearchBody::chosen);
    m_directoryEntries.append(row);
    m_directoryLayout->addWidget(row);
    // Shown now: a child added to a visible body would show only later,
    // and the arrow keys skip hidden rows.
    row->show();
    // Both counts change together, as m_shownCount includes the directory rows; removeUnseen() and
    // clearDirectory() take them back the same way.
    ++m_directoryCount;
    ++m_shownCount;
    emit numContactsShownChanged(m_shownCount);
}

void MemberListContactSearchBody::partialResultsReceived(
    QList<Mc::DirectoryServiceRecord>* records) {
    // A batch of a lookup that a newer text overtook.
    if (isSearchPending() || !records) return;
    for (Mc::DirectoryServiceRecord& r : *records) processRecord(&r);
    // The first batch of a search drops the rows left from the one before. With A and B left over,
    // a batch of B and C keeps B, adds C and removes A; a later batch of D leaves B and C, which
    // are still marked.
    removeUnseen();
}

void MemberListContactSearchBody::searchComplete() {
    clearSearching();
    // Before the marks are reset below, or all rows would go. A search that ended without a batch
    // thus removes the old results here.
    removeUnseen();
    // The rows stay on screen but start the next search unseen, so that it has to confirm them.
    for (MemberListContactSearchDirectoryResult* row : m_directoryEntries) row->setSeen(false);
    if (!searchText().isEmpty()) {
        searchFinished();
    } else {
        // The text was cleared while the search ran, and an empty text shows no directory rows.
        clearDirectory();
    }
    updateSpinner();
}

void MemberListContactSearchBody::removeUnseen() {
    // Walks backwards, so that removing a row does not shift those still to be looked at.
    for (int i = m_directoryEntries.size() - 1; i >= 0; --i) {
        MemberListContactSearchDirectoryResult* row = m_directoryEntries[i];
        if (row->seen()) continue;
        m_directoryEntries.removeAt(i);
        if (m_highlighted == row) m_highlighted = nullptr;
        row->hide();
        row->deleteLater();
        --m_directoryCount;
        --m_shownCount;
    }
    if (m_directoryEntries.isEmpty()) m_directoryHeader->hide();
    emit numContactsShownChanged(m_shownCount);
}

void MemberListContactSearchBody::clearDirectory() {
    m_directoryHeader->hide();
    // Subtracted before the directory count is reset: 7 shown with 2 from the directory leaves 5.
    // A second call subtracts 0.
    m_shownCount -= m_directoryCount;
    m_directoryCount = 0;
    for (MemberListContactSearchDirectoryResult* row : m_directoryEntries) {
        if (m_highlighted == row) m_highlighted = nullptr;
        row->hide();
        row->deleteLater();
    }
    m_directoryEntries.clear();
    emit numContactsShownChanged(m_shownCount);
}

void MemberListContactSearchBody::updateSpinner() {
    // An empty text shows no search, even while its last lookup ends.
    m_spinner->setVisible(!searchText().isEmpty() && (isSearching() || isSearchPending()));
}

// --- keys ----------------------------------------------------------------

QList<MemberListContactSearchEntry*> MemberListContactSearchBody::walkOrder() const {
    // Follows the sections from top to bottom. The typed row is left out; the key handlers treat
    // it as the place above the first row.
    QList<MemberListContactSearchEntry*> order;
    for (auto* row : m_recentEntries) order.append(row);
    for (auto* row : m_localEntries) order.append(row);
    for (auto* row : m_directoryEntries) order.append(row);
    return order;
}

// entry must not be null. The signal lets the popup scroll the row into view.
void MemberListContactSearchBody::highlight(MemberListContactSearchEntry* entry) {
    if (m_highlighted) m_highlighted->setHighlighted(false);
    m_highlighted = entry;
    entry->setHighlighted(true);
    emit highlightChanged(entry);
}

void MemberListContactSearchBody::downPressed() {
    // Turns true once the walk has passed the highlighted row, and starts true when the highlight
    // is on the typed row or nowhere. With A highlighted, B hidden and C shown, A sets it, B is
    // skipped and C is highlighted. On the last shown row nothing changes.
    bool past = !m_highlighted || m_highlighted == m_typedContact;
    for (MemberListContactSearchEntry* row : walkOrder()) {
        if (!past) {
            past = row == m_highlighted;
            continue;
        }
        if (!row->isHidden()) {
            highlight(row);
            return;
        }
    }
}

// The same walk from the end. Above the first shown row the highlight goes to the typed row if
// there is one, and otherwise stays.
void MemberListContactSearchBody::upPressed() {
    if (!m_highlighted || m_highlighted == m_typedContact) return;
    const QList<MemberListContactSearchEntry*> order = walkOrder();
    bool past = false;
    for (int i = order.size() - 1; i >= 0; --i) {
        if (!past) {
            past = order[i] == m_highlighted;
            continue;
        }
        if (!order[i]->isHidden()) {
            highlight(order[i]);
            return;
        }
    }
    if (m_typedContact) highlight(m_typedContact);
}

// Null when nothing is highlighted, and MemberListEdit::pressedReturn() then goes by the typed
// text.
Models::Contact* MemberListContactSearchBody::highlightedContact() {
    return m_highlighted ? m_highlighted->contact() : nullptr;
}

// Worked out from the flags and counts instead of the layout, so these must be up to date before
// the count signal makes the popup ask for its size.
QSize MemberListContactSearchBody::sizeHint() const {
    int height = 0;
    if (m_recentShown) height += m_recentHeader->sizeHint().height();
    if (m_localShown) height += m_localHeader->sizeHint().height();
    if (!m_directoryEntries.isEmpty()) height += m_directoryHeader->sizeHint().height();
    if (!m_spinner->isHidden()) height += m_spinner->sizeHint().height();
    // Four shown rows add 4 * 56 = 224 to the height of the headers and the spinner.
    return QSize(300, height + kRowHeight * static_cast<int>(m_shownCount));
}

// --- popup and add-more list ---------------------------------------------

MemberListContactSearch::MemberListContactSearch(bool allowOnlyUsers, QLineEdit* edit,
                                                 HomeScreenMemberListWidget* memberList,
                                                 QWidget* popupParent)
    : ScrollArea(false, popupParent), m_edit(edit) {
    setObjectName(QStringLiteral("memberList"));
    // Without a parent it floats as a window that takes no focus.
    if (!popupParent) {
        setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    m_body = new MemberListContactSearchBody(allowOnlyUsers, edit, memberList);
    // The scroll area takes ownership of the body, which was made without a parent.
    setWidget(m_body);
    connect(m_body, &MemberListContactSearchBody::highlightChanged, this,
            &MemberListContactSearch::highlightChanged);
    connect(m_body, &MemberListContactSearchBody::chosen, this, &MemberListContactSearch::chosen);
    // Connected after the body has filled itself, so its first counts reach no one; the next
    // filter() brings the popup up to date.
    connect(m_body, &MemberListContactSearchBody::numContactsShownChanged, this,
            &MemberListContactSearch::maybeShow);
    hide();
}

// Allowing does not show anything yet: that takes the next count. Forbidding hides at once.
void MemberListContactSearch::setAllowed(bool allowed) {
    m_allowed = allowed;
    if (!allowed) hide();
}

QSize MemberListContactSearch::sizeHint() const {
    // The width always comes out as 300 and the height lies between 1 and 300. A body of 224 gives
    // 234; six rows of 56 give 336 + 10, are cut to 300 and scroll.
    return (m_body->sizeHint() + QSize(0, 10)).expandedTo(QSize(300, 1)).boundedTo(QSize(300, 300));
}

void MemberListContactSearch::maybeShow(uint32_t numContacts) {
    // All three must hold: the line has allowed the popup, there is a row to show, and there is
    // text. Runs on each count, so a popup already open is resized too.
    if (m_allowed && numContacts != 0 && !m_edit->text().isEmpty()) {
        resize(sizeHint());
        show();
        // As a child widget the popup could otherwise lie under its siblings.
        raise();
    } else {
        hide();
    }
}

void MemberListContactSearch::downPressed() {
    m_body->downPressed();
}

void MemberListContactSearch::upPressed() {
    m_body->upPressed();
}

void MemberListContactSearch::escapePressed() {
    // The permission stays, so the next change of the text can bring the popup back.
    hide();
}

void MemberListContactSearch::highlightChanged(MemberListContactSearchEntry* entry) {
    if (entry) ensureWidgetVisible(entry, 50, 50);
    // ensureWidgetVisible() may also scroll sideways, and with the horizontal bar switched off the
    // user could not scroll back.
    horizontalScrollBar()->setValue(0);
}

MemberListContactList::MemberListContactList(bool allowOnlyUsers,
                                             HomeScreenMemberListWidget* memberList,
                                             QWidget* parent)
    : MagicMenuWidget(parent), m_memberList(memberList), m_allowOnlyUsers(allowOnlyUsers) {
    setObjectName(QStringLiteral("memberList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ScrollArea(false, this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without a line edit there is no typed row, so no row is highlighted at first.
    m_body = new MemberListContactSearchBody(allowOnlyUsers, nullptr, memberList);
    scroll->setWidget(m_body);
    column->addWidget(scroll);
    connect(m_body, &MemberListContactSearchBody::chosen, this,
            &MemberListContactList::contactChosen);
    connect(m_body, &MemberListContactSearchBody::numContactsShownChanged, this,
            &MemberListContactList::numContactsShownChanged);
}

QSize MemberListContactList::sizeHint() const {
    // The body's hint is 300 wide, so it is cut to 290 and the 10 added make 300 again; the height
    // ends at 300.
    return m_body->sizeHint().boundedTo(QSize(290, 300)) + QSize(10, 0);
}

void MemberListContactList::menuShown() {
    // An empty filter at each opening hides people who became members since, and clears the old
    // directory rows and highlight.
    m_body->filter(QString());
}

void MemberListContactList::contactChosen(Models::Contact* contact) {
    emit chosen(contact);
    emit trigger();
}

void MemberListContactList::numContactsShownChanged(uint32_t numContacts) {
    // The list's own hint is built on the body's, so the body is resized before the parent is
    // asked for its hint.
    m_body->resize(m_body->sizeHint());
    if (parentWidget()) parentWidget()->resize(parentWidget()->sizeHint());
    emit childSizeChanged();
    emit hasAnyContacts(numContacts != 0);
}

}  // namespace Ui
}  // namespace Desko
