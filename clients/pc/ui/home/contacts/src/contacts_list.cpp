/*
 * Shows the user's contacts and matching directory records as one searchable list. Contact rows
 * follow the contact list's add and remove signals; directory rows come from search results and
 * live until a later search no longer finds them or the search text is emptied. Both kinds are
 * kept in vectors whose order matches their layouts, so one index serves for both. A click leaves
 * as contactChosen, and the owner answers with chooseContact, which sets m_chosenContact and the
 * checked rows.
 */
#include "clients/pc/ui/home/contacts/contacts_list.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/common_widgets.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

namespace {

// A record field as bytes, up to its end or its terminator.
template <size_t N>
QByteArray field(const char (&text)[N]) {
    return QByteArray(text, static_cast<int>(strnlen(text, N)));
}

template <size_t N>
void terminate(char (&text)[N]) {
    text[N - 1] = '\0';
}

// Directory order: last name, then first name, then display name, byte
// by byte.
int compareRecords(const Mc::DirectoryServiceRecord& a, const Mc::DirectoryServiceRecord& b) {
    // Byte order puts capitals first: "Zimmer" comes before "adler", as Z is 0x5A and a is 0x61.
    if (int c = std::strcmp(a.last, b.last)) return c;
    if (int c = std::strcmp(a.first, b.first)) return c;
    return std::strcmp(a.display, b.display);
}

// Gathers the pointers first, so that rows are built after the enumeration has ended rather than
// during it. It takes no references.
class CollectContacts : public Core::ContactListEnumerator {
public:
    void visit(Core::Contact* contact) override { contacts.push_back(contact); }
    std::vector<Core::Contact*> contacts;
};

// Null without a user, or when the user's list is not the class that carries the signals used
// here.
Models::ContactList* contactListModel() {
    Core::UserModels* user = Models::getUserModels();
    return user ? dynamic_cast<Models::ContactList*>(user->getContactList()) : nullptr;
}

}  // namespace

// --- directory rows -----------------------------------------------------------

DirectoryResultButton::DirectoryResultButton(const Mc::DirectoryServiceRecord& record,
                                             QWidget* parent)
    : HomeScreenListButton(parent), m_record(record) {
    // Works on the row's own copy, before anything reads it as a terminated string.
    terminate(m_record.key);
    terminate(m_record.first);
    terminate(m_record.last);
    terminate(m_record.display);
    terminate(m_record.jid);
    refreshAll();
}

DirectoryResultButton::~DirectoryResultButton() {
    if (m_contact) m_contact->release(this, __FILE__, __LINE__);
}

// Looks for an existing contact before making one, so a record already known does not become a
// second contact. The result stays in m_contact, and later presses reuse it.
void DirectoryResultButton::pressed() {
    if (!m_contact) {
        Core::UserModels* user = Models::getUserModels();
        if (!user) return;
        Core::Contact* found = user->findContactForEntry(m_record);
        if (!found) found = user->createContactFromEntry(m_record);
        m_contact = Models::contactAdapter(found);
        if (!m_contact) return;
        // Held until the destructor releases it, so the contact outlives the row's use of it.
        m_contact->reference(this, __FILE__, __LINE__);
    }
    // Qualified, since this class's own pressed() hides the signal of that name in the base.
    emit HomeScreenListButton::pressed(m_contact);
}

void DirectoryResultButton::refreshIcon() {
    setIcon(QIcon(Models::directoryRecordAvatar(m_record, QSize(32, 32))));
}

void DirectoryResultButton::refreshTitle() {
    setText(QString::fromUtf8(field(m_record.display)));
    updateToolTip();
}

// --- the list -------------------------------------------------------------------

ContactsList::ContactsList(DirectorySearchService* service)
    : HomeScreenList(tr("lan_contacts_search_placeholder"), tr("lan_contacts_add_contact")),
      ContactSearch(service),
      m_draftTitle(new QLabel(tr("lan_management_view_title_draft").toUpper())),
      m_newContactButton(new HomeScreenNewButton(tr("lan_contacts_new_contact_menu_item"))),
      m_localTitle(new QLabel(tr("lan_contacts_title_local_contacts").toUpper())),
      m_localLayout(new QVBoxLayout),
      m_directoryTitle(new QLabel(tr("lan_contacts_title_remote_directory").toUpper())),
      m_directoryLayout(new QVBoxLayout),
      m_noResults(new QLabel(tr("lan_management_view_title_no_results").toUpper())),
      m_noContacts(new QLabel(tr("lan_contacts_no_contacts_in_list"))),
      m_spinner(new SpinnerLabel(QStringLiteral(":/preloader-black-000"))) {
    for (QLabel* title : {m_draftTitle, m_localTitle, m_directoryTitle, m_noResults, m_noContacts})
        title->setObjectName(QStringLiteral("titleLabel"));
    m_noContacts->setWordWrap(true);
    m_spinner->setObjectName(QStringLiteral("spinnerLabel"));
    m_spinner->setAlignment(Qt::AlignCenter);
    m_localLayout->setSpacing(1);
    m_directoryLayout->setSpacing(1);
    insertResultsWidget(m_draftTitle);
    insertResultsWidget(m_newContactButton);
    insertResultsWidget(m_localTitle);
    insertResultsLayout(m_localLayout);
    insertResultsWidget(m_directoryTitle);
    insertResultsWidget(m_noResults);
    insertResultsLayout(m_directoryLayout);
    insertResultsWidget(m_noContacts);
    insertResultsWidget(m_spinner);
    // All start hidden; searchStringEntered at the end of the constructor shows those that apply.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{m_draftTitle, m_newContactButton, m_localTitle,
                                         m_directoryTitle, m_noResults, m_noContacts, m_spinner})
        widget->hide();
    m_newContactButton->setCheckable(true);
    connect(m_newContactButton, &QPushButton::clicked, this, &ContactsList::editNewContactClicked);


    // Connected before the list is read; addContactRow turns away a contact it already has a row
    // for, so meeting one twice adds no second row.
    if (Models::ContactList* list = contactListModel()) {
        connect(list, &Models::ContactList::signalContactAdded, this, &ContactsList::contactAdded);
        connect(list, &Models::ContactList::signalContactRemoved, this,
                &ContactsList::contactRemoved);
        // Those listed already (the list announces only what comes later).
        CollectContacts collect;
        list->enumerate(&collect);
        for (Core::Contact* contact : collect.contacts)
            addContactRow(Models::contactAdapter(contact));
    }
    if (UiEventCannon* cannon = UiEventCannon::instance())
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &ContactsList::xmppDisconnected);
    // An empty search runs the ordinary path once, which shows the contact rows' title or the text
    // for an empty list.
    searchStringEntered(QString());
}

// Walks past rows that sort before or equal to the new one: among rows Ann, Bob, another Bob lands
// at index 2, after the first. The same index goes to the vector and the layout, which keeps them
// in step.
void ContactsList::insertSorted(HomeScreenListButton* row) {
    size_t at = 0;
    while (at < m_localButtons.size() && m_localButtons[at]->compareText(row) <= 0) ++at;
    m_localButtons.insert(m_localButtons.begin() + static_cast<std::ptrdiff_t>(at), row);
    m_localLayout->insertWidget(static_cast<int>(at), row);
    if (row->matchesSearch(searchText()))
        m_localTitle->show();
    else
        row->hide();
}

void ContactsList::addContactRow(Models::Contact* contact) {
    if (!contact) return;
    const bool listed =
        std::any_of(m_localButtons.begin(), m_localButtons.end(),
                    [&](HomeScreenListButton* r) { return r->contact() == contact; });
    if (listed) return;
    auto* row = new HomeScreenListButton(contact);
    connect(row, qOverload<Models::Contact*>(&HomeScreenListButton::pressed), this,
            &ContactsList::contactClicked);
    connect(row, &HomeScreenListButton::textChanged, this, &ContactsList::contactTextChanged);
    insertSorted(row);
}

void ContactsList::contactAdded(Models::Contact* contact) {
    if (!contact) return;
    addContactRow(contact);
    // Chosen again now that it has a row, so that chooseContact can check it.
    if (contact == m_chosenContact) emit contactChosen(contact);
    searchBox()->clear();
    m_noContacts->hide();
}

void ContactsList::contactRemoved(Models::Contact* contact) {
    auto found = std::find_if(m_localButtons.begin(), m_localButtons.end(),
                              [&](HomeScreenListButton* r) { return r->contact() == contact; });
    if (found == m_localButtons.end()) return;
    HomeScreenListButton* row = *found;
    // Out of the vector first, so neither the filter nor firstVisibleContact below counts it.
    m_localButtons.erase(found);
    m_localLayout->removeWidget(row);
    row->hide();
    if (!searchText().isEmpty())
        filterLocalRows();
    else
        m_localTitle->setVisible(!m_localButtons.empty());
    row->deleteLater();
    if (contact == m_chosenContact) emit contactChosen(firstVisibleContact());
}

// Moves a renamed row to its new place. insertSorted may hide it when the new text misses the
// current search, so the visibility it had is put back afterwards.
void ContactsList::contactTextChanged(HomeScreenListButton* row) {
    auto found = std::find(m_localButtons.begin(), m_localButtons.end(), row);
    if (found == m_localButtons.end()) return;
    const bool visible = row->isVisibleTo(this);
    m_localButtons.erase(found);
    m_localLayout->removeWidget(row);
    insertSorted(row);
    row->setVisible(visible);
}

void ContactsList::contactClicked(Models::Contact* contact) {
    emit contactChosen(contact);
}

void ContactsList::editNewContactClicked() {
    for (HomeScreenListButton* row : m_localButtons) row->setChecked(false);
    // The click itself toggles a checkable button, so a second click would otherwise uncheck it.
    m_newContactButton->setChecked(true);
    emit editNewContactChosen();
}

void ContactsList::chooseContact(Models::Contact* contact) {
    // A null choice unchecks the rows but keeps the last contact, which contactAdded and
    // contactRemoved still compare with.
    if (contact) m_chosenContact = contact;
    m_newContactButton->setChecked(false);
    for (HomeScreenListButton* row : m_localButtons) row->setChecked(row->contact() == contact);
    // A row that was not pressed yet has no contact; without the first test a null choice would
    // check every such row.
    for (DirectoryResultButton* row : m_directoryButtons)
        row->setChecked(contact && row->contact() == contact);
}

Models::Contact* ContactsList::firstVisibleContact() const {
    // isVisibleTo ignores whether the list itself is on screen, so this works while the window is
    // hidden.
    for (HomeScreenListButton* row : m_localButtons)
        if (row->isVisibleTo(this)) return row->contact();
    return nullptr;
}

void ContactsList::setDraftShown(bool shown) {
    m_newContactButton->setVisible(shown);
    m_draftTitle->setVisible(shown);
    // Stored before the search box is cleared, because searchStringEntered takes the draft row's
    // visibility from it.
    m_draftShown = shown;
    if (!shown) return;
    searchBox()->clear();
    editNewContactClicked();
}

int ContactsList::filterLocalRows() {
    const QString text = searchText();
    if (text.isEmpty()) {
        m_noContacts->hide();
        m_noResults->hide();
        changeRows([&] {
            for (HomeScreenListButton* row : m_localButtons) row->show();
        });
        m_localTitle->setVisible(!m_localButtons.empty());
        return static_cast<int>(m_localButtons.size());
    }
    showMatchingRows(m_localButtons, text);
    const int shown = static_cast<int>(
        std::count_if(m_localButtons.begin(), m_localButtons.end(),
                      [this](HomeScreenListButton* row) { return row->isVisibleTo(this); }));
    m_localTitle->setVisible(shown > 0);
    return shown;
}

void ContactsList::searchStringEntered(QString searchString) {
    setSearchText(searchString);
    if (searchString.isEmpty())
        removeAllDirectoryRows();
    else
        startSearch();
    const int shown = filterLocalRows();
    m_noContacts->setVisible(shown == 0 && searchString.isEmpty());
    // Stays hidden while the directory may still answer; removeStaleRows shows it once no row is
    // left.
    m_noResults->hide();
    m_draftTitle->setVisible(searchString.isEmpty() && m_draftShown);
    m_newContactButton->setVisible(searchString.isEmpty() && m_draftShown);
    m_spinner->setVisible(isSearchPending() || isSearching());
}

void ContactsList::xmppDisconnected() {
    HomeScreenList::xmppDisconnected();
    searchBox()->clear();
}

// Keeps out of the directory rows anyone with a contact row, and the user's own record.
bool ContactsList::listedAsContact(const Mc::DirectoryServiceRecord& record) const {
    for (HomeScreenListButton* row : m_localButtons) {
        Models::Contact* contact = row->contact();
        if (contact && contact->hasJid(record)) return true;
    }
    Core::UserModels* user = Models::getUserModels();
    const Core::Contact* self = user ? user->getLocalContact() : nullptr;
    return self && self->hasJid(record);
}

// Walks the sorted directory rows. A row met with the same key is marked current and kept;
// otherwise the walk stops at the first row that sorts after the record and inserts there: with
// Adams and Cole listed, Baker stops at Cole and gets index 1.
void ContactsList::processRecord(Mc::DirectoryServiceRecord* record) {
    if (!record || listedAsContact(*record)) return;
    m_noResults->hide();
    m_directoryTitle->show();
    const QByteArray key = field(record->key);
    size_t at = 0;
    for (; at < m_directoryButtons.size(); ++at) {
        DirectoryResultButton* row = m_directoryButtons[at];
        if (field(row->record().key) == key) {
            row->setCurrent(true);
            return;
        }
        if (compareRecords(row->record(), *record) > 0) break;
    }
    auto* row = new DirectoryResultButton(*record);
    row->setCurrent(true);
    connect(row, qOverload<Models::Contact*>(&HomeScreenListButton::pressed), this,
            &ContactsList::contactClicked);
    m_directoryButtons.insert(m_directoryButtons.begin() + static_cast<std::ptrdiff_t>(at), row);
    m_directoryLayout->insertWidget(static_cast<int>(at), row);
}

void ContactsList::partialResultsReceived(QList<Mc::DirectoryServiceRecord>* records) {
    if (isSearchPending() || !records) return;
    for (Mc::DirectoryServiceRecord& record : *records) processRecord(&record);
    // Marks from earlier parts of this search still stand, so the rows that go are those no part
    // has brought so far.
    removeStaleRows();
}

// The caller takes the row out of m_directoryButtons. If the row's contact was chosen, the choice
// is dropped with the row, unless the contact is a favourite, which stays chosen.
void ContactsList::dropDirectoryRow(DirectoryResultButton* row) {
    Models::Contact* contact = row->contact();
    if (contact && contact == m_chosenContact && !contact->isFavourite())
        emit contactChosen(nullptr);
    m_directoryLayout->removeWidget(row);
    row->hide();
    row->deleteLater();  // it may be the sender
}

void ContactsList::removeStaleRows() {
    std::vector<DirectoryResultButton*> kept;
    for (DirectoryResultButton* row : m_directoryButtons) {
        if (row->isCurrent())
            kept.push_back(row);
        else
            dropDirectoryRow(row);
    }
    m_directoryButtons.swap(kept);
    if (m_directoryButtons.empty() && !isSearchPending()) {
        m_directoryTitle->hide();
        m_noResults->show();
    } else {
        m_noResults->hide();
    }
}

void ContactsList::removeAllDirectoryRows() {
    m_directoryTitle->hide();
    m_noResults->hide();
    std::vector<DirectoryResultButton*> rows;
    // Swapped out first, so chooseContact, called back from contactChosen, finds no directory rows
    // half removed.
    rows.swap(m_directoryButtons);
    for (DirectoryResultButton* row : rows) dropDirectoryRow(row);
}

// Drops the rows this search did not bring, then clears the marks of the rest, so that the next
// search has to find them again to keep them.
void ContactsList::searchComplete() {
    clearSearching();
    removeStaleRows();
    for (DirectoryResultButton* row : m_directoryButtons) row->setCurrent(false);
    if (!searchText().isEmpty())
        searchFinished();
    else
        removeAllDirectoryRows();
    // Asked after searchFinished, so a search running by then keeps its spinner.
    if (!isSearching()) m_spinner->hide();
}

void ContactsList::showEvent(QShowEvent* event) {
    HomeScreenList::showEvent(event);
    const bool anyChecked = std::any_of(m_localButtons.begin(), m_localButtons.end(),
                                        [](HomeScreenListButton* row) { return row->isChecked(); });
    if (!anyChecked) emit contactChosen(firstVisibleContact());
}

}  // namespace Ui
}  // namespace Desko
