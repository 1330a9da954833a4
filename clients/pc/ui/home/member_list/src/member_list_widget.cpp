/*
 * Shows members as entry widgets that wrap over rows, either read-only and sorted or editable with
 * an entry line and a menu for adding more. The order lives in m_entries; layoutRows derives the
 * rows from it, and each entry remembers its row and column so that only moved ones are
 * reinserted. Choices from the line or the menu arrive as signals, change m_entries, lead to a new
 * layout and are then announced to listeners. A meeting chosen by the user replaces the other
 * members, and a contact chosen later replaces the meeting. Heights follow from the number of
 * rows.
 */
#include "clients/pc/ui/home/member_list/member_list_widget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "client_core/models/contact.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/src/member_list_text.h"

namespace Desko {
namespace Ui {

namespace Mc = VnManagementClientMessages;

namespace {

// In pixels. applyHeights reserves this much for each row, but the row layouts are not told of it,
// so entries and the entry line have to fit.
constexpr int kRowHeight = 33;
constexpr int kSideRoom = 60;      // the buttons beside the rows
constexpr int kEntryPadding = 15;  // room around an entry in its row
constexpr int kEditMinimum = 120;  // the entry line starts a new row below this

}  // namespace

// An editable list starts expanded and shows all its entries; a read-only one starts with a single
// row and offers the expand button when the entries need more.
HomeScreenMemberListWidget::HomeScreenMemberListWidget(bool allowOnlyUsers, bool editable,
                                                       QWidget* popupParent, QWidget* parent)
    : SolidBackgroundWidget(parent),
      m_allowOnlyUsers(allowOnlyUsers),
      m_editable(editable),
      m_expanded(editable) {
    initialiseMemberListResources();
    auto* outer = new QHBoxLayout(this);
    const int margin = editable ? 0 : 12;
    outer->setContentsMargins(4, margin, 4, margin);
    outer->setSpacing(0);
    auto* scroll = new ScrollArea(false, this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent because the scroll area takes ownership in setWidget.
    m_scrollingWidget = new QWidget;
    m_scrollingWidget->setObjectName(QStringLiteral("scrollingWidget"));
    m_rowsLayout = new QVBoxLayout(m_scrollingWidget);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_scrollingWidget);
    outer->addWidget(scroll, 1);
    // Needs the outer layout and m_scrollingWidget, so it cannot run earlier. Running before the
    // expand button is added puts the add button to the left of it.
    if (editable) buildEditing(popupParent);

    m_expandButton = new QPushButton(this);
    m_expandButton->setIcon(QIcon(QStringLiteral(":/more-small.png")));
    m_expandButton->setIconSize(QSize(21, 5));
    m_expandButton->setToolTip(tr("lan_management_view_member_list_expand_tooltip"));
    m_expandButton->setObjectName(QStringLiteral("expandButton"));
    m_expandButton->setFixedSize(45, 24);
    m_expandButton->setCheckable(true);
    m_expandButton->hide();
    connect(m_expandButton, &QPushButton::clicked, this,
            &HomeScreenMemberListWidget::expandButtonPressed);
    outer->addWidget(m_expandButton, 0, Qt::AlignTop);

    // The profile may arrive or change after construction, so the permission is read now and again
    // on each signal.
    connect(Desko::Models::getModelEventHandler(),
            &Desko::Models::ModelEventHandler::signalUserProfileReceived, this,
            &HomeScreenMemberListWidget::userProfileReceived);
    readCallPermission();
    if (m_moreButton) m_moreButton->setVisible(mayEdit());
    // Even an empty list needs this pass: it creates the first row, puts the entry line into it
    // and sets the heights.
    layoutRows();
}

HomeScreenMemberListWidget::~HomeScreenMemberListWidget() {
    // The lookup goes before the line: no answer may reach a line being
    // destroyed.
    if (m_edit) m_edit->cancelLookup();
    // The entries' rows go with the layouts; the entries with their parent.
    m_entries.clear();
}

void HomeScreenMemberListWidget::buildEditing(QWidget* popupParent) {
    setObjectName(QStringLiteral("canEdit"));
    m_edit = new MemberListEdit(m_allowOnlyUsers, this, popupParent, m_scrollingWidget);
    setFocusProxy(m_edit);
    m_moreButton = new QToolButton(this);
    m_moreButton->setIcon(QIcon(QStringLiteral(":/add-person-normal.png")));
    m_moreButton->setIconSize(QSize(16, 16));
    m_moreButton->setObjectName(QStringLiteral("moreButton"));
    m_moreButton->setToolTip(tr("lan_management_view_button_add_more"));
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    m_moreList = new MemberListContactList(m_allowOnlyUsers, this);
    m_moreMenu = new MagicMenu(m_moreList, m_moreButton, m_moreButton);
    m_moreMenu->setObjectName(QStringLiteral("moreMenu"));
    m_moreButton->setMenu(m_moreMenu);
    // The cast holds because the constructor installs a QHBoxLayout before it calls this method.
    static_cast<QHBoxLayout*>(layout())->addWidget(m_moreButton, 0, Qt::AlignBottom);

    // contactAdded has two forms, so qOverload picks one: the line also passes the chosen contact
    // method, the menu further down only the contact.
    connect(m_edit, &MemberListEdit::contactChosen, this,
            qOverload<Models::Contact*, const ClientCore::Models::ContactMethod*>(
                &HomeScreenMemberListWidget::contactAdded));
    connect(m_edit, &MemberListEdit::conferenceChosen, this,
            &HomeScreenMemberListWidget::conferenceAdded);
    connect(this, &HomeScreenMemberListWidget::showNoPlaceholderText, m_edit,
            &MemberListEdit::setNoPlaceholderText);
    connect(m_edit, &MemberListEdit::deletePreviousMember, this,
            &HomeScreenMemberListWidget::deletePreviousMember);
    connect(m_edit, &MemberListEdit::lookupFinished, this,
            &HomeScreenMemberListWidget::lookupFinished);
    connect(m_edit, &QLineEdit::textChanged, this, &HomeScreenMemberListWidget::textChanged);
    connect(m_edit, &MemberListEdit::makeCall, this, &HomeScreenMemberListWidget::makeCall);
    // One signal is passed on as another, so listeners of this widget need not know the entry
    // line.
    connect(m_edit, &MemberListEdit::conferenceFound, this,
            &HomeScreenMemberListWidget::conferenceFound);
    // Both the line and the menu's list are told of each new member count, which is why code that
    // changes m_entries has to emit membersChanged.
    connect(this, &HomeScreenMemberListWidget::membersChanged, m_edit,
            &MemberListEdit::updatePlaceholderText);
    connect(this, &HomeScreenMemberListWidget::membersChanged, m_moreList,
            &MemberListContactList::menuShown);
    connect(m_moreMenu, &QMenu::aboutToShow, this, &HomeScreenMemberListWidget::moreButtonClicked);
    connect(m_moreMenu, &QMenu::aboutToHide, this, &HomeScreenMemberListWidget::moreButtonClicked);
    connect(m_moreList, &MemberListContactList::chosen, this,
            qOverload<Models::Contact*>(&HomeScreenMemberListWidget::contactAdded));
    connect(m_moreList, &MemberListContactList::hasAnyContacts, this,
            &HomeScreenMemberListWidget::contactListHasContacts);
}

void HomeScreenMemberListWidget::readCallPermission() {
    m_canCreateCall = Desko::Models::userMay(&Mc::UserProfile::canCreateCall);
}

MemberListEntry* HomeScreenMemberListWidget::createEntry(
    Models::Contact* contact, const ClientCore::Models::ContactMethod* method) {
    // The scrolling widget owns the entry as its parent; m_entries holds plain pointers and frees
    // nothing.
    return new MemberListEntry(contact, method, m_scrollingWidget);
}

// Refuses only a duplicate. Unlike contactAdded, it does not ask mayEdit, clear the line or drop a
// listed meeting.
void HomeScreenMemberListWidget::addMember(Models::Contact* contact) {
    if (!containsContact(contact)) addEntry(createEntry(contact, nullptr));
}

void HomeScreenMemberListWidget::addEntry(MemberListEntry* entry) {
    if (!entry) return;
    // These connections last until dropEntry cuts them, so an entry must be added only once.
    connect(entry, &MemberListEntry::removeChosen, this, &HomeScreenMemberListWidget::deleteMember);
    // A new name may change the entry's width and, read-only, its place.
    connect(entry, &MemberListEntry::renamed, this, [this] {
        if (m_editable) {
            layoutRows();
        } else {
            resort();
        }
    });
    entry->setEditable(m_editable, !m_allowOnlyUsers);
    if (m_editable) {
        m_entries.append(entry);
    } else {
        // Kept sorted: the new entry goes after the ones not greater.
        auto at = std::upper_bound(
            m_entries.begin(), m_entries.end(), entry,
            [](const MemberListEntry* a, const MemberListEntry* b) { return a->lessThan(b); });
        m_entries.insert(at, entry);
    }
    // The layout comes before the signal, so listeners that ask for sizes get the new ones.
    layoutRows();
    emit membersChanged(static_cast<uint>(m_entries.size()));
}

// Takes the entry out of the list and its row without hiding, disconnecting or deleting it;
// dropEntry is the one that also disposes of it. An entry that is not listed changes nothing and
// emits nothing.
void HomeScreenMemberListWidget::removeEntry(MemberListEntry* entry) {
    if (!m_entries.removeOne(entry)) return;
    takeOutOfRow(entry);
    layoutRows();
    emit membersChanged(static_cast<uint>(m_entries.size()));
}

void HomeScreenMemberListWidget::resort() {
    // An editable list keeps the order in which members were added.
    if (m_editable) return;
    // lessThan has to be a strict order, false for equal entries, as both this sort and the
    // upper_bound in addEntry require.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const MemberListEntry* a, const MemberListEntry* b) { return a->lessThan(b); });
    layoutRows();
}

// Lets a caller add many members at the cost of one layout: while disabled, layoutRows returns at
// once, and enabling runs a single pass for all the changes.
void HomeScreenMemberListWidget::setLayoutEnabled(bool enabled) {
    if (enabled == m_layoutEnabled) return;
    m_layoutEnabled = enabled;
    if (enabled) layoutRows();
}

bool HomeScreenMemberListWidget::containsContact(const Models::Contact* contact) const {
    // An entry may have no contact, so without this check a null argument could match it.
    if (!contact) return false;
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [contact](const MemberListEntry* e) { return e->contact() == contact; });
}

bool HomeScreenMemberListWidget::containsDirectoryRecord(
    const Mc::DirectoryServiceRecord& r) const {
    // Records are matched by address alone; one without an address counts as not listed.
    if (fieldEmpty(r.jid)) return false;
    return std::any_of(m_entries.begin(), m_entries.end(), [&r](const MemberListEntry* e) {
        return e->contact() && e->contact()->hasJid(r);
    });
}

// Returns the number of entries even when no visitor is given.
uint32_t HomeScreenMemberListWidget::enumerateMembers(MemberListEnumerator* enumerator) const {
    if (enumerator) {
        // The contact's methods may change on a network thread: the visitor
        // gets a copy made under the tree lock.
        for (const MemberListEntry* e : m_entries) {
            // A local copy, so the pointer handed to the visitor is valid only during that visit.
            // It is null when the entry has no chosen method.
            ClientCore::Models::ContactMethod method;
            const bool hasMethod = e->copyChosenMethod(&method);
            enumerator->visit(e->contact(), hasMethod ? &method : nullptr);
        }
    }
    return static_cast<uint32_t>(m_entries.size());
}

bool HomeScreenMemberListWidget::conferenceDetails(Mc::ConferenceUriLookupResultRequest* out,
                                                   QString* uri) const {
    // A meeting stands alone in its list, so with any other number of entries there are no details
    // to give.
    if (m_entries.size() != 1) return false;
    return m_entries.front()->conferenceDetails(out, uri);
}

// True means that no lookup is pending and the members can be used. False means that one is still
// running, perhaps started just now by pressedReturn, or that the list has no entry line.
bool HomeScreenMemberListWidget::commitTypedText() {
    if (!m_edit) return false;
    // A running lookup is waited for, not asked again.
    if (!m_edit->lookupRunning() && !m_edit->text().isEmpty()) m_edit->pressedReturn();
    return !m_edit->lookupRunning();
}

QSize HomeScreenMemberListWidget::sizeHint() const {
    // Builds on the height set by applyHeights: two editable rows give 2 * 33 + 5 = 71, plus 23
    // makes 94.
    return m_scrollingWidget->size() + QSize(20, m_editable ? 23 : 18);
}

// --- members -------------------------------------------------------------

void HomeScreenMemberListWidget::dropEntry(MemberListEntry* entry) {
    // Only removes the entry. Laying out the rows and emitting the signals is left to the caller,
    // so several entries can be dropped before one layout.
    m_entries.removeOne(entry);
    takeOutOfRow(entry);
    entry->hide();
    // Until its deletion the entry could still emit renamed or removeChosen; cutting the
    // connections keeps those away from a list that no longer holds it.
    disconnect(entry, nullptr, this, nullptr);
    // Deletion is deferred because the entry's own removeChosen signal can lead here, and the
    // entry must outlive that call.
    entry->deleteLater();
}

void HomeScreenMemberListWidget::clearEntries() {
    // dropEntry shortens m_entries, so the loop runs over a copy.
    const QList<MemberListEntry*> gone = m_entries;
    for (MemberListEntry* e : gone) dropEntry(e);
}

void HomeScreenMemberListWidget::contactAdded(Models::Contact* contact,
                                              const ClientCore::Models::ContactMethod* method) {
    if (!mayEdit()) return;
    // Clearing a filled line triggers textChanged, which reports somethingEntered(false) while the
    // list is empty. The somethingEntered(true) at the end therefore has to come later.
    if (m_edit) m_edit->clear();
    // A member is never listed twice.
    if (containsContact(contact)) return;
    // A meeting is always alone in its list.
    const QList<MemberListEntry*> current = m_entries;
    // Here the meeting goes without a question, while conferenceAdded asks before it replaces
    // members.
    for (MemberListEntry* e : current) {
        if (e->isMeeting()) {
            dropEntry(e);
            emit conferenceStateChanged(false);
            clearEntries();
            // clearEntries has dropped the remaining entries of the copy as well, so going on
            // would handle them twice.
            break;
        }
    }
    addEntry(createEntry(contact, method));
    emit showNoPlaceholderText(false, m_entries.size());
    emit somethingEntered(true);
}

void HomeScreenMemberListWidget::contactAdded(Models::Contact* contact) {
    contactAdded(contact, nullptr);
}

bool HomeScreenMemberListWidget::confirmMeetingReplaces(const QString& meetingName) {
    TavrinDialogBox box(tr("lan_new_call_huddlet_confirmation_title").arg(meetingName),
                        tr("lan_new_call_huddlet_confirmation_body"), tr("lan_button_cancel"),
                        tr("lan_button_continue"), 1, this);
    // exec waits in an event loop of its own, so other events are handled while the question is
    // open. Closing the box in any way other than accepting it counts as no.
    return box.exec() == QDialog::Accepted;
}

// Does not clear the list itself; conferenceAdded calls it only once the list is empty.
void HomeScreenMemberListWidget::addMeeting(const QString& uri,
                                            const Mc::ConferenceUriLookupResultRequest& details) {
    addEntry(new MemberListEntry(uri, details, m_scrollingWidget));
    emit conferenceStateChanged(true);
    emit somethingEntered(true);
    emit showNoPlaceholderText(true, m_entries.size());
}

void HomeScreenMemberListWidget::conferenceAdded(
    QString uri, const Mc::ConferenceUriLookupResultRequest* details) {
    // The line is cleared even when no details came or the user then declines the replacement.
    if (m_edit) m_edit->clear();
    if (!details) return;
    const Mc::ConferenceUriLookupResultRequest record = *details;  // the sender's may change
    if (m_entries.isEmpty()) {
        addMeeting(uri, record);
        return;
    }
    // Asked before anything is dropped, so declining leaves the current members as they were.
    if (!confirmMeetingReplaces(fieldText(record.name))) return;
    clearEntries();
    addMeeting(uri, record);
}

void HomeScreenMemberListWidget::deleteMember(MemberListEntry* entry) {
    // Ignores an entry that has already been dropped.
    if (!m_entries.contains(entry)) return;
    dropEntry(entry);
    // Typed text counts as something entered too, so false is sent only when both the list and the
    // line are empty.
    if (m_entries.isEmpty() && (!m_edit || m_edit->text().isEmpty())) emit somethingEntered(false);
    layoutRows();
    emit showNoPlaceholderText(false, m_entries.size());
    emit membersChanged(static_cast<uint>(m_entries.size()));
}

void HomeScreenMemberListWidget::deletePreviousMember() {
    if (!m_entries.isEmpty()) {
        MemberListEntry* last = m_entries.back();
        if (last->isMeeting()) emit conferenceStateChanged(false);
        // An entry that may not be removed stays in place; the count sent below is then unchanged.
        if (last->isRemovable()) {
            dropEntry(last);
            layoutRows();
        }
        emit showNoPlaceholderText(false, m_entries.size());
    }
    if (m_entries.isEmpty()) emit somethingEntered(false);
    emit membersChanged(static_cast<uint>(m_entries.size()));
    if (m_edit) m_edit->setFocus(Qt::OtherFocusReason);
}

void HomeScreenMemberListWidget::dialogAccepted() {
    if (!m_entries.isEmpty()) {
        // Drops the last entry without asking isRemovable, unlike deletePreviousMember.
        dropEntry(m_entries.back());
        layoutRows();
        if (m_entries.isEmpty()) emit somethingEntered(false);
        emit membersChanged(static_cast<uint>(m_entries.size()));
    }
    if (m_edit) m_edit->setFocus(Qt::OtherFocusReason);
}

void HomeScreenMemberListWidget::textChanged(const QString& text) {
    // With members listed something is entered already, whatever the line holds, so only an empty
    // list follows the text.
    if (m_entries.isEmpty()) emit somethingEntered(!text.isEmpty());
    emit conferenceFound(true);
}

void HomeScreenMemberListWidget::userProfileReceived() {
    // The permission is refreshed before mayEdit is asked, so that the button follows the new
    // profile.
    readCallPermission();
    if (m_moreButton) m_moreButton->setVisible(mayEdit() && m_anyContacts);
}

void HomeScreenMemberListWidget::contactListHasContacts(bool anyContacts) {
    // Remembered for userProfileReceived, which has to decide on the button again without a new
    // signal from the list.
    m_anyContacts = anyContacts;
    if (m_moreButton) m_moreButton->setVisible(anyContacts && m_editable && mayEdit());
}

void HomeScreenMemberListWidget::expandButtonPressed() {
    m_expanded = !m_expanded;
    // m_expanded is the real state, and the button's checked state is set to match it.
    m_expandButton->setChecked(m_expanded);
    m_expandButton->setToolTip(m_expanded ? tr("lan_management_view_member_list_close_tooltip")
                                          : tr("lan_management_view_member_list_expand_tooltip"));
    layoutRows();
}

// Connected to both aboutToShow and aboutToHide, so it flips the state instead of being told it.
// It relies on the two signals alternating.
void HomeScreenMemberListWidget::moreButtonClicked() {
    m_moreMenuOpen = !m_moreMenuOpen;
    m_moreButton->setIcon(QIcon(m_moreMenuOpen ? QStringLiteral(":/add-person-active.png")
                                               : QStringLiteral(":/add-person-normal.png")));
}

void HomeScreenMemberListWidget::hideEvent(QHideEvent* event) {
    SolidBackgroundWidget::hideEvent(event);
    // Emits the line's own signal, so that whatever listens for Escape also reacts when the list
    // is hidden.
    if (m_edit) emit m_edit->escapePressed();
}

void HomeScreenMemberListWidget::resizeEvent(QResizeEvent* event) {
    SolidBackgroundWidget::resizeEvent(event);
    // Wrapping depends on the width alone. Height changes are ignored, as applyHeights causes them
    // itself.
    if (event->size().width() != event->oldSize().width()) layoutRows();
}

// --- rows ----------------------------------------------------------------

QHBoxLayout* HomeScreenMemberListWidget::rowAt(int index) {
    // Creates all rows up to the index. Each one starts with a stretch; entries are inserted
    // before it by column, which keeps them to the left.
    while (m_rows.size() <= index) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addStretch(1);
        m_rowsLayout->addLayout(row);
        m_rows.append(row);
    }
    return m_rows[index];
}

void HomeScreenMemberListWidget::takeOutOfRow(MemberListEntry* entry) {
    // An entry not yet placed has row -1 and is in no layout. Resetting the place afterwards makes
    // placeEntries insert it anew.
    if (entry->row() >= 0 && entry->row() < m_rows.size())
        m_rows[entry->row()]->removeWidget(entry);
    entry->setPlace(-1, -1);
}

void HomeScreenMemberListWidget::placeEntries(int available, int* current, int* used,
                                              bool* overflow) {
    // Fills rows from left to right. With 340 available and three entries of 135 each, padding
    // included, two use 270; the 70 left are too few, so the third opens row 1 and used restarts
    // at 135.
    int column = 0;
    for (MemberListEntry* e : m_entries) {
        // Once one entry has overflowed, all later ones are hidden too, even narrow ones that
        // would still fit, so the visible part is the unbroken start of the list.
        if (*overflow) {
            e->hide();
            takeOutOfRow(e);
            continue;
        }
        const int width = e->sizeHint().width() + kEntryPadding;
        // An entry wider than a row gets one of its own, never an empty row.
        if (column > 0 && available - *used < width) {
            // Shown for an expanded list as well, since the same button collapses it again.
            if (!m_editable) m_expandButton->show();
            if (!m_editable && !m_expanded) {
                *overflow = true;
                e->hide();
                takeOutOfRow(e);
                continue;
            }
            ++*current;
            *used = 0;
            column = 0;
        }
        // Entries that keep their place are left alone, which spares needless layout work on each
        // pass.
        if (e->row() != *current || e->column() != column) {
            takeOutOfRow(e);
            rowAt(*current)->insertWidget(column, e);
        }
        e->setPlace(*current, column);
        e->show();
        ++column;
        *used += width;
    }
}

void HomeScreenMemberListWidget::layoutRows() {
    // Placing entries and setting heights can cause a resize that leads back here; the flag stops
    // that nested pass from changing rows in the middle of this one.
    if (m_inRelayout || !m_layoutEnabled) return;
    m_inRelayout = true;
    // Updates only: hiding would take the focus from the entry line.
    setUpdatesEnabled(false);
    if (m_edit) {
        // The line's row is not recorded, so every row is asked to let go of it. It is added again
        // once the entries are placed.
        for (QHBoxLayout* row : m_rows) row->removeWidget(m_edit);
    }
    // Can be negative while the widget is narrower than 60 pixels; each entry then gets its own
    // row.
    const int available = width() - kSideRoom;
    int current = 0;
    int used = 0;
    bool overflow = false;
    // Guarantees a first row even without entries, so the line has a place and the row count is at
    // least one.
    rowAt(0);
    // Hidden first, because placeEntries only ever shows it; otherwise it would stay after the
    // entries fit one row again.
    m_expandButton->hide();
    placeEntries(available, &current, &used, &overflow);
    if (m_edit) {
        // With 340 available and 250 used, 90 are left, less than 120, so the line moves to the
        // next row. Without entries it stays in the first row, however narrow.
        if (!overflow && available - used < kEditMinimum && !m_entries.isEmpty()) ++current;
        // The factor 100 against the row's stretch of 1 gives the line nearly all the free width.
        rowAt(current)->addWidget(m_edit, 100);
    }
    // Rows after the last used one are left over from a longer list. removeItem does not free the
    // layout, hence the delete; the widgets belong to their parent widget and are not touched by
    // it.
    while (m_rows.size() > current + 1) {
        QHBoxLayout* row = m_rows.takeLast();
        m_rowsLayout->removeItem(row);
        delete row;
    }
    setUpdatesEnabled(true);
    applyHeights(m_rows.size());
    m_inRelayout = false;
}

// The scrolled widget gets its full height while the maximum limits the visible part. Five
// editable rows need 170 but show at most 137 when not only users are allowed, so the rest is
// reached by scrolling.
void HomeScreenMemberListWidget::applyHeights(int rows) {
    m_scrollingWidget->setFixedHeight(kRowHeight * rows + (m_editable ? 5 : 0));
    int maximum = kRowHeight * rows + (m_editable ? 5 : 24);
    if (m_allowOnlyUsers) {
        // Eight editable rows need 269 and keep that maximum; nine would need 302 and get 300.
        if (maximum > 280) maximum = 300;
    } else if (rows >= 4) {
        emit numberRowsChanged(3);
        maximum = m_editable ? 137 : 132;
    } else {
        // Reports the rows beyond the first: one row gives 0, three give 2, and from four on the
        // branch above stays at 3.
        emit numberRowsChanged(rows - 1);
    }
    setMaximumHeight(maximum);
    // setFixedHeight above also set the minimum height, so this keeps the new height and adapts
    // the width, which must not become negative.
    m_scrollingWidget->resize(std::max(0, width() - kSideRoom), m_scrollingWidget->minimumHeight());
}

}  // namespace Ui
}  // namespace Desko
