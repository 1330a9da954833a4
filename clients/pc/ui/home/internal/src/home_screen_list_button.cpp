/*
 * Keeps and draws a row for an activity item, a contact or a huddlet, along with the call, message
 * board and participant list that belong to it. Model signals reach handlers that recompute the
 * affected parts, store them in the row and ask for a repaint; painting then uses what is stored.
 * Each adapter sits in a slot run by hold, which pairs references with releases but connects only
 * the release signal, so connectModels must follow a change of slots. Title and icon come from the
 * huddlet, else the contact, else the call, else the item.
 */
#include "clients/pc/ui/home/internal/home_screen_list_button.h"

#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextDocument>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "client_core/models/activity_list_item.h"
#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/message_board.h"
#include "client_core/models/participant_list.h"
#include "clients/pc/models/activity_adapters.h"
#include "clients/pc/models/avatars.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/home/internal/row_text.h"
#include "clients/pc/ui/toolbar_badge.h"
#include "common/data_structures/vn_utf8.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

// The models' name buffers as the row reads them.
constexpr size_t kTitleBytes = 128;

// One query shared by all rows, created at first use and empty until it is set.
HomeScreenListButton::SidebarBoardQuery& sidebarQuery() {
    static HomeScreenListButton::SidebarBoardQuery query;
    return query;
}

// Gives null both for a missing adapter and for one whose core object is of another type, so
// callers need a single test.
template <typename CoreModel>
CoreModel* coreOf(Models::ModelBase* adapter) {
    return adapter ? dynamic_cast<CoreModel*>(adapter->coreModel()) : nullptr;
}

// The user's clock if there is a user, else the system's; the call subtitle is worked out against
// it.
int64_t wallSeconds() {
    Core::UserModels* user = Models::getUserModels();
    return user ? user->clock().wallSeconds() : static_cast<int64_t>(std::time(nullptr));
}

// Copies kind and text during the visit, so that no pointer to the node is kept afterwards.
class LatestBoardMessage : public Core::MessageBoard::Enumerator {
public:
    void visit(const Core::MessageBoard::Node* node) override {
        kind = node->kind;
        text = QString::fromStdString(node->text);
    }
    uint32_t kind = 0;
    QString text;
};

class LatestContactMessage : public Core::ContactMessageEnumerator {
public:
    void visit(const Core::ContactMessage& message) override { latest = message; }
    Core::ContactMessage latest;
};

// Range markers are left out of the count, whether or not they are marked as seen.
class UnseenBoardMessages : public Core::MessageBoard::Enumerator {
public:
    void visit(const Core::MessageBoard::Node* node) override {
        if (node->kind != Core::MessageBoard::Node::KIND_RANGE_MARKER && !node->seen) ++count;
    }
    int count = 0;
};

class UnreadContactMessages : public Core::ContactMessageEnumerator {
public:
    void visit(const Core::ContactMessage& message) override {
        if (!message.read) ++count;
    }
    int count = 0;
};

Models::MessageBoard* boardOf(Core::Huddlet* huddlet) {
    return huddlet ? Models::messageBoardAdapter(huddlet->getMessageBoard()) : nullptr;
}

QFont boldPixels(int pixels) {
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

}  // namespace

// While the query answers true for a board, new messages on it do not raise the unread count; an
// empty query exempts no board.
void HomeScreenListButton::setSidebarBoardQuery(SidebarBoardQuery query) {
    sidebarQuery() = std::move(query);
}

HomeScreenListButton::HomeScreenListButton(QWidget* parent) : QPushButton(parent) {
    setIconSize(QSize(32, 32));
    setFixedWidth(269);
    setFixedHeight(56);
    setCheckable(true);
    // The cast picks the slot without arguments among the overloads of pressed.
    connect(this, &QPushButton::clicked, this,
            static_cast<void (HomeScreenListButton::*)()>(&HomeScreenListButton::pressed));
}

// Only the item is held here; itemInfoChanged fetches its contact, huddlet, call and board, then
// refreshes and connects.
HomeScreenListButton::HomeScreenListButton(Models::ActivityListItem* item, QWidget* parent)
    : HomeScreenListButton(parent) {
    hold(m_activityListItem, item, __LINE__);
    itemInfoChanged();
}

HomeScreenListButton::HomeScreenListButton(Models::Contact* contact, QWidget* parent)
    : HomeScreenListButton(parent) {
    hold(m_contact, contact, __LINE__);
    connectModels();
    refreshAll();
}

HomeScreenListButton::HomeScreenListButton(Models::Huddlet* huddlet, QWidget* parent)
    : HomeScreenListButton(parent) {
    hold(m_huddlet, huddlet, __LINE__);
    Core::Huddlet* core = coreOf<Core::Huddlet>(huddlet);
    // The board and call slots are filled before connectModels, which connects only what is held
    // at that moment.
    setBoard(boardOf(core));
    if (core) setCall(Models::callAdapter(core->findCall()));
    connectModels();
    refreshAll();
}

HomeScreenListButton::~HomeScreenListButton() {
    // Going through setCall also stops the timer and lets the participant list go.
    setCall(nullptr);
    setBoard(nullptr);
    hold(m_huddlet, static_cast<Models::Huddlet*>(nullptr), __LINE__);
    hold(m_contact, static_cast<Models::Contact*>(nullptr), __LINE__);
    hold(m_activityListItem, static_cast<Models::ActivityListItem*>(nullptr), __LINE__);
}

// Swaps the adapter in a slot. The old one loses its connections to the row and its reference; the
// new one gains a reference and the release connection. The same adapter again changes nothing, so
// existing connections survive, and null just empties the slot.
template <typename Adapter>
void HomeScreenListButton::hold(Adapter*& slot, Adapter* adapter, int line) {
    if (slot == adapter) return;
    if (slot) {
        disconnect(slot, nullptr, this, nullptr);
        slot->release(this, __FILE__, static_cast<unsigned>(line));
    }
    slot = adapter;
    if (!slot) return;
    slot->reference(this, __FILE__, static_cast<unsigned>(line));
    connect(slot, &Models::ModelBase::signalReleased, this, &HomeScreenListButton::modelReleased);
}

// Replaces the call together with what depends on it: the old timer and participant list go first,
// so that neither outlives its call. The caller must run connectModels afterwards to hear the new
// call's changes.
void HomeScreenListButton::setCall(Models::Call* call) {
    if (call == m_call) return;
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    hold(m_participantList, static_cast<Models::ParticipantList*>(nullptr), __LINE__);
    hold(m_call, call, __LINE__);
    if (!m_call) return;
    if (Core::Call* core = coreOf<Core::Call>(m_call)) {
        // A list of another type casts to null, which leaves the slot empty.
        hold(m_participantList, dynamic_cast<Models::ParticipantList*>(core->getParticipantList()),
             __LINE__);
    }
    // The call's subtitle depends on the current time, so it is worked out anew every second while
    // a call is held.
    m_timerId = startTimer(1000, Qt::CoarseTimer);
}

void HomeScreenListButton::setBoard(Models::MessageBoard* board) {
    hold(m_messageBoard, board, __LINE__);
}

// The models let an adapter go: the row forgets it (and what hangs on it).
void HomeScreenListButton::modelReleased() {
    // sender() is only valid in a slot run by a signal, so this must not be called directly. Each
    // slot is compared with it, and only a match is emptied.
    QObject* gone = sender();
    if (gone == m_call) setCall(nullptr);
    if (gone == m_participantList) {
        hold(m_participantList, static_cast<Models::ParticipantList*>(nullptr), __LINE__);
    }
    if (gone == m_messageBoard) setBoard(nullptr);
    if (gone == m_huddlet) hold(m_huddlet, static_cast<Models::Huddlet*>(nullptr), __LINE__);
    if (gone == m_contact) hold(m_contact, static_cast<Models::Contact*>(nullptr), __LINE__);
    if (gone == m_activityListItem) {
        hold(m_activityListItem, static_cast<Models::ActivityListItem*>(nullptr), __LINE__);
    }
    update();
}

// Removes every connection from the held models to the row, which takes the release connection
// with it; that one is put back at once, as the row must still learn when an adapter goes.
void HomeScreenListButton::disconnectModels() {
    const QObject* held[] = {m_activityListItem, m_contact,        m_huddlet, m_call,
                             m_messageBoard,     m_participantList};
    for (const QObject* model : held) {
        if (!model) continue;
        disconnect(model, nullptr, this, nullptr);
        connect(static_cast<const Models::ModelBase*>(model), &Models::ModelBase::signalReleased,
                this, &HomeScreenListButton::modelReleased);
    }
}

void HomeScreenListButton::connectModels() {
    using Button = HomeScreenListButton;
    // Starting from none means this can run any number of times without a handler being called
    // twice for one signal.
    disconnectModels();
    if (m_activityListItem) {
        connect(m_activityListItem, &Models::ActivityListItem::signalInfoChanged, this,
                &Button::itemInfoChanged);
        connect(m_activityListItem, &Models::ActivityListItem::signalTimestampChanged, this,
                &Button::itemTimestampChanged);
    }
    if (m_contact) {
        connect(m_contact, &Models::Contact::signalMessageSent, this, &Button::contactMessageSent);
        connect(m_contact, &Models::Contact::signalMessageReceived, this,
                &Button::contactMessageReceived);
        connect(m_contact, &Models::Contact::signalPresenceChanged, this,
                &Button::contactPresenceChanged);
        connect(m_contact, &Models::Contact::signalLastReadChanged, this,
                &Button::contactLastReadChanged);
        connect(m_contact, &Models::Contact::signalInfoChanged, this, &Button::contactInfoChanged);
        connect(m_contact, &Models::Contact::signalDisplayNameChanged, this,
                &Button::contactInfoChanged);
        connect(m_contact, &Models::Contact::signalRecentCall, this, &Button::refreshSubTitle);
    }
    if (m_huddlet) {
        connect(m_huddlet, &Models::Huddlet::signalInfoChanged, this, &Button::huddletInfoChanged);
        // A call coming or going is a change of what the huddlet shows too.
        connect(m_huddlet, &Models::Huddlet::signalCallAdded, this, &Button::huddletInfoChanged);
        connect(m_huddlet, &Models::Huddlet::signalCallRemoved, this, &Button::huddletInfoChanged);
    }
    if (m_call) connect(m_call, &Models::Call::signalInfoChanged, this, &Button::callInfoChanged);
    if (m_participantList) {
        const auto list = m_participantList;
        connect(list, &Models::ParticipantList::signalParticipantAdded, this,
                &Button::participantsChanged);
        connect(list, &Models::ParticipantList::signalParticipantRemoved, this,
                &Button::participantsChanged);
        connect(list, &Models::ParticipantList::signalParticipantJoined, this,
                &Button::participantsChanged);
        connect(list, &Models::ParticipantList::signalParticipantLeft, this,
                &Button::participantsChanged);
    }
    if (m_messageBoard) connectBoard();
}

// The board's message signal has four overloads, with or without a guid and with the sender as a
// contact or as text. They are led to two slots, which take only the leading arguments; Qt drops
// the rest.
void HomeScreenListButton::connectBoard() {
    using Board = Models::MessageBoard;
    using Button = HomeScreenListButton;
    using WithGuid = void (Button::*)(const vn_guid*, uint64_t, int64_t, bool);
    using WithoutGuid = void (Button::*)(int64_t, bool);
    const WithGuid withGuid = &Button::messageBoardMessageReceived;
    const WithoutGuid withoutGuid = &Button::messageBoardMessageReceived;
    connect(m_messageBoard,
            qOverload<const vn_guid*, uint64_t, int64_t, bool, Models::Contact*, QString>(
                &Board::signalMessage),
            this, withGuid);
    connect(
        m_messageBoard,
        qOverload<const vn_guid*, uint64_t, int64_t, bool, QString, QString>(&Board::signalMessage),
        this, withGuid);
    connect(m_messageBoard,
            qOverload<int64_t, bool, Models::Contact*, QString>(&Board::signalMessage), this,
            withoutGuid);
    connect(m_messageBoard, qOverload<int64_t, bool, QString, QString>(&Board::signalMessage), this,
            withoutGuid);
    connect(m_messageBoard, &Board::signalLastReadChanged, this,
            &Button::messageBoardLastReadChanged);
    connect(m_messageBoard, &Board::signalMessageDeleted, this,
            &Button::messageBoardMessageDeleted);
    connect(m_messageBoard, &Board::signalMessageRangeDeleted, this,
            &Button::messageBoardMessageRangeDeleted);
}

// Ignores case. Negative if this row's text comes first; a missing row gives 1.
int HomeScreenListButton::compareText(HomeScreenListButton* other) {
    return other ? text().compare(other->text(), Qt::CaseInsensitive) : 1;
}

// Negative when this row is the newer one, so sorting by it puts recent rows first: timestamps 160
// here and 100 there give 100 - 160 = -60. Rows without an activity item compare as equal.
int64_t HomeScreenListButton::compareTimestamp(HomeScreenListButton* other) {
    if (!other || !m_activityListItem || !other->m_activityListItem) return 0;
    return other->m_activityListItem->getTimestamp() - m_activityListItem->getTimestamp();
}

bool HomeScreenListButton::matchesSearch(const QString& text) {
    return matchesSearchUtf8(text.toUtf8());
}

// The first model held, in the order item, contact, huddlet, answers for the row. An empty search
// matches without asking any, and a row with none of the three does not match.
bool HomeScreenListButton::matchesSearchUtf8(const QByteArray& utf8) {
    if (utf8.isEmpty()) return true;
    if (m_activityListItem) return m_activityListItem->matchesSearch(utf8.constData());
    if (m_contact) return m_contact->matchesSearch(utf8.constData());
    if (Core::Huddlet* huddlet = coreOf<Core::Huddlet>(m_huddlet)) {
        return huddlet->matchesSearch(utf8.constData());
    }
    return false;
}

// The title comes before presence and badge, because their tooltip is built from the row's text.
void HomeScreenListButton::refreshAll() {
    refreshIcon();
    refreshTitle();
    refreshSubTitle();
    refreshPresence();
    refreshBadge();
}

void HomeScreenListButton::pressed() {
    // Same precedence as the title, so the signal carries the model the row is named after; the
    // item is sent only when nothing else is held.
    if (m_huddlet) {
        emit pressed(m_huddlet);
    } else if (m_contact) {
        emit pressed(m_contact);
    } else if (m_call) {
        emit pressed(m_call);
    } else {
        emit pressed(m_activityListItem);
    }
}

// Fetches the item's contact, huddlet and call again and swaps only the slots that changed. The
// first call, from the constructor, fills them all.
void HomeScreenListButton::itemInfoChanged() {
    Core::ActivityListItem* item = m_activityListItem;
    if (!item) return;
    hold(m_contact, Models::contactAdapter(item->getContact()), __LINE__);
    Models::Huddlet* huddlet = Models::huddletAdapter(item->getHuddlet());
    if (huddlet != m_huddlet) {
        // The board belonged to the old huddlet, or to a call if there was none, so it goes before
        // the new huddlet's board is set.
        setBoard(nullptr);
        hold(m_huddlet, huddlet, __LINE__);
        setBoard(boardOf(coreOf<Core::Huddlet>(m_huddlet)));
    }
    Models::Call* call = Models::callAdapter(item->getCall());
    if (call != m_call) {
        // Without a huddlet the board came from the old call and goes with it; a huddlet's board
        // stays when just the call changes.
        if (!m_huddlet) setBoard(nullptr);
        setCall(call);
        Core::Call* core = coreOf<Core::Call>(m_call);
        // The call's own board is used only when the huddlet has supplied none.
        if (core && !m_messageBoard) setBoard(Models::messageBoardAdapter(core->getMessageBoard()));
    }
    refreshAll();
    // Needed after the swaps above, since hold connects only the release signal.
    connectModels();
    // The owner rebuilds the pane of the changed item.
    if (isChecked()) click();
}

void HomeScreenListButton::itemTimestampChanged() {
    emit timestampChanged(this);
}

// Looks the call up again, as this also runs when a call is added or removed. Connections are
// rebuilt only if the call is a different one.
void HomeScreenListButton::huddletInfoChanged() {
    if (Core::Huddlet* huddlet = coreOf<Core::Huddlet>(m_huddlet)) {
        Models::Call* call = Models::callAdapter(huddlet->findCall());
        if (call != m_call) {
            setCall(call);
            connectModels();
        }
    }
    refreshIcon();
    refreshTitle();
    updateToolTip();
}

void HomeScreenListButton::callInfoChanged() {
    // Contact and huddlet rows take title and icon from those models, so a change in the call's
    // info does not alter them.
    if (isContactRow() || isHuddletRow()) return;
    refreshTitle();
    refreshIcon();
}

// Title and icon are redone only for rows that take them from the call.
void HomeScreenListButton::participantsChanged() {
    if (!isContactRow() && !isHuddletRow()) {
        refreshTitle();
        refreshIcon();
    }
    refreshSubTitle();
    // With a contact held, the participant count is left alone here.
    if (!m_contact) refreshPresence();
}

void HomeScreenListButton::contactInfoChanged() {
    refreshIcon();
    refreshTitle();
    updateToolTip();
}

void HomeScreenListButton::contactMessageSent() {
    refreshSubTitle();
}

void HomeScreenListButton::contactMessageReceived() {
    countUnread();
    refreshSubTitle();
}

void HomeScreenListButton::messageBoardMessageReceived(const vn_guid*, uint64_t, int64_t timestamp,
                                                       bool seen) {
    messageBoardMessageReceived(timestamp, seen);
}

// A message adds to the count unless it is already seen or the query claims its board; the
// subtitle is renewed either way, to show the latest message.
void HomeScreenListButton::messageBoardMessageReceived(int64_t, bool seen) {
    const SidebarBoardQuery& query = sidebarQuery();
    if (!seen && !(query && query(m_messageBoard))) countUnread();
    refreshSubTitle();
}

void HomeScreenListButton::countUnread() {
    // The selected row, while shown, gets no badge for new messages.
    if (isVisible() && isChecked()) return;
    addUnread();
}

// Counts the unseen messages again instead of subtracting one, because the deleted message may
// already have been seen.
void HomeScreenListButton::messageBoardMessageDeleted(const vn_guid*) {
    refreshBadge();
    refreshSubTitle();
}

void HomeScreenListButton::messageBoardMessageRangeDeleted(uint64_t, uint64_t, int64_t,
                                                           Models::Contact*) {
    refreshBadge();
    refreshSubTitle();
}

void HomeScreenListButton::contactLastReadChanged(int64_t) {
    refreshBadge();
}

void HomeScreenListButton::messageBoardLastReadChanged(int64_t) {
    refreshBadge();
}

void HomeScreenListButton::contactPresenceChanged(Core::PRESENCE_STATUS presence,
                                                  ::Xmpp::CLIENT_TYPE clientType) {
    setPresence(presence, clientType);
}

bool HomeScreenListButton::event(QEvent* event) {
    // What scrolls the row into sight repaints it then.
    if (event->type() == QEvent::UpdateLater && visibleRegion().isEmpty()) return true;
    return QPushButton::event(event);
}

// Only the row's own tick is handled here; the button's other timers must reach the base class.
void HomeScreenListButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timerId) {
        refreshSubTitle();
        return;
    }
    QPushButton::timerEvent(event);
}

// --- the texts -------------------------------------------------------------

void HomeScreenListButton::refreshTitle() {
    // Zero-filled, so that the title is empty when no model supplies a name.
    char name[kTitleBytes] = {};
    if (Core::Huddlet* huddlet = coreOf<Core::Huddlet>(m_huddlet)) {
        huddlet->getName(name, sizeof name);
    } else if (m_contact) {
        m_contact->getName(name, sizeof name);
    } else if (Core::Call* call = coreOf<Core::Call>(m_call)) {
        call->getName(name, sizeof name);
    } else if (m_activityListItem) {
        m_activityListItem->getLatestRecentCallName(name, sizeof name);
    }
    name[sizeof name - 1] = '\0';
    // A name cut at the buffer's end loses its broken last character.
    size_t length = std::strlen(name);
    size_t leading = 0, trailing = 0;
    // Only the cut end matters, so leading is not used. If 127 bytes were read and trailing is 2,
    // the first 125 are decoded.
    if (vn_utf8_trim_partial(&leading, &trailing, name, length)) length -= trailing;
    setText(QString::fromUtf8(name, static_cast<int>(length)));
    // Sent on each refresh, even when the text came out the same.
    emit textChanged(this);
}

// Follows the title's precedence. A call or a past call has no single picture of its own, so one
// is composed from its people; with no model the icon becomes empty.
void HomeScreenListButton::refreshIcon() {
    const QSize size(32, 32);
    QPixmap picture;
    if (m_huddlet) {
        picture = m_huddlet->avatarPixmap(size);
    } else if (m_contact) {
        picture = m_contact->avatarPixmap(size);
    } else if (Core::Call* call = coreOf<Core::Call>(m_call)) {
        const Core::CallAvatar avatar = call->getAvatar();
        Models::CallPictureRecord record;
        // A call with initials gets a picture in its colour; otherwise up to three contacts are
        // used, and one that is present is enough to choose the participants' picture.
        if (avatar.initials) {
            record.kind = Models::CallPictureRecord::KIND_NAMED;
            record.colour = QColor::fromRgba(avatar.colour);
        } else {
            for (int i = 0; i < 3; ++i) {
                record.participants[i] = Models::contactAdapter(avatar.contacts[i]);
                if (record.participants[i])
                    record.kind = Models::CallPictureRecord::KIND_PARTICIPANTS;
            }
        }
        picture = Models::fitPicture(Models::generatedCallPixmap(&record), size,
                                     Models::devicePixelRatio());
    } else if (m_activityListItem) {
        const Core::RecentCallAvatarContacts* people =
            m_activityListItem->getLatestRecentCallAvatarContacts();
        Models::AvatarSource* sources[3] = {};
        if (people) {
            sources[0] = Models::contactAdapter(people->first);
            sources[1] = Models::contactAdapter(people->second);
            sources[2] = Models::contactAdapter(people->third);
        }
        // Null instead of an array tells the function that there are no people at all, as opposed
        // to an array with empty places.
        picture = Models::conversationPixmap(people ? sources : nullptr, size,
                                             Models::devicePixelRatio());
    }
    setIcon(QIcon(picture));
}

// Tries the call, the board and the contact in that order. A call with nothing to say lets the
// next source speak, but a board ends the search even when it has no messages, which leaves the
// line empty.
void HomeScreenListButton::refreshSubTitle() {
    if (Core::Call* call = coreOf<Core::Call>(m_call)) {
        const VnManagementClientMessages::ConferenceInfo info = call->getConferenceInfo();
        const QString line = callSubTitle(call->isRinging(), info.hasStartTime,
                                          info.startTime.timeValue, wallSeconds());
        // Null, not merely empty, is the sign that the call has no line of its own.
        if (!line.isNull()) {
            setSubTitle(line);
            return;
        }
    }
    if (Core::MessageBoard* board = coreOf<Core::MessageBoard>(m_messageBoard)) {
        LatestBoardMessage latest;
        setSubTitle(board->getLatestMessage(&latest) ? boardSubTitle(latest.kind, latest.text)
                                                     : QString());
        return;
    }
    if (m_contact) {
        LatestContactMessage latest;
        if (!m_contact->getLatestMessage(&latest)) {
            setSubTitle(QString());
            return;
        }
        QString line;
        // When this answers false the previous subtitle stays.
        if (contactSubTitle(latest.latest, &line)) setSubTitle(line);
        return;
    }
    setSubTitle(QString());
}

void HomeScreenListButton::setSubTitle(const QString& text) {
    // Kept as the plain text it is; the row's document escapes it.
    m_subTitle = text;
    update();
}

// A contact row shows presence, a row with a call shows its number of active participants, and
// other rows show no indicator.
void HomeScreenListButton::refreshPresence() {
    if (isContactRow()) {
        m_presence = m_contact->getPresence();
        m_clientType = static_cast<::Xmpp::CLIENT_TYPE>(m_contact->getClientType());
        // Must be zero, as paintIndicator draws a number instead of the presence when the count is
        // above zero.
        m_participantCount = 0;
        m_indicatorShown = m_presence != Core::PRESENCE_STATUS_UNKNOWN;
        updateToolTip();
    } else if (m_call) {
        // No enumerator is passed, since only the returned count is needed.
        const uint32_t count =
            m_participantList ? m_participantList->enumerateActiveParticipants(nullptr) : 0;
        m_presence = Core::PRESENCE_STATUS_UNKNOWN;
        m_participantCount = static_cast<int>(count);
        m_indicatorShown = count != 0;
        updateToolTip();
        if (count == 0) setToolTip(QString());
    } else {
        m_indicatorShown = false;
        setToolTip(QString());
    }
    update();
}

// Counts afresh from the models, replacing whatever addUnread had reached. A board takes
// precedence over the contact's messages.
void HomeScreenListButton::refreshBadge() {
    int count = 0;
    if (Core::MessageBoard* board = coreOf<Core::MessageBoard>(m_messageBoard)) {
        UnseenBoardMessages unseen;
        board->enumerateMessagesNewestFirst(&unseen);
        count = unseen.count;
    } else if (m_contact) {
        UnreadContactMessages unread;
        m_contact->enumerateMessagesNewestFirst(&unread);
        count = unread.count;
    }
    m_badgeShown = count > 0;
    m_unreadCount = count;
    updateToolTip();
    update();
    emit badgeChanged();
}

// Builds the tooltip from stored values, so it must run after any of them changes. The call's text
// is a starting point that huddlet and contact rows replace. A huddlet named Ops with 3
// participants and unread messages gets "Ops (", the participants text, ", ", the unread text and
// ")".
void HomeScreenListButton::updateToolTip() {
    QString tip;
    const int participants = m_participantCount;
    if (m_call && participants > 0) {
        tip = tr("lan_calls_list_call_num_participants").arg(participants);
        if (m_unreadCount > 0) tip += QStringLiteral(", ") + tr("lan_calls_list_unread_messages");
    }
    const QString title = text();
    // Without a title the tooltip set earlier stays as it is.
    if (title.isEmpty()) return;
    if (isHuddletRow() && (participants > 0 || m_unreadCount > 0)) {
        tip = title + QStringLiteral(" (");
        if (participants > 0)
            tip += tr("lan_calls_list_huddlet_num_participants").arg(participants);
        if (participants > 0 && m_unreadCount > 0) tip += QStringLiteral(", ");
        if (m_unreadCount > 0) tip += tr("lan_calls_list_unread_messages");
        tip += QStringLiteral(")");
    } else if (isContactRow()) {
        // Indexed by presence, so the order must follow the enum's values. Entry 0 has no text,
        // and the range test below keeps it and values above 3 from being used.
        static const char* const kPresence[] = {nullptr, "lan_contacts_presence_offline_tooltip",
                                                "lan_contacts_presence_busy_tooltip",
                                                "lan_contacts_presence_online_tooltip"};
        if (m_presence >= 1 && m_presence <= 3) tip = tr(kPresence[m_presence]).arg(title);
    }
    // Titles come from other people, so the finished tip is made to show literally.
    setToolTip(plainToolTip(tip));
}

// --- direct setters ----------------------------------------------------------

void HomeScreenListButton::setUnreadCount(int count) {
    m_unreadCount = count;
    // Shown whatever the count; clearBadge and refreshBadge are the ways to hide it.
    m_badgeShown = true;
    updateToolTip();
    update();
    emit badgeChanged();
}

void HomeScreenListButton::addUnread() {
    // Builds on the stored count without asking the models; the next refreshBadge replaces it with
    // a real count.
    setUnreadCount(m_unreadCount + 1);
}

void HomeScreenListButton::clearBadge() {
    m_unreadCount = 0;
    m_badgeShown = false;
    updateToolTip();
    update();
    emit badgeChanged();
}

// The indicator shows either a count or a presence, so this resets the presence, just as
// setPresence resets the count.
void HomeScreenListButton::setParticipantCount(int count) {
    m_participantCount = count;
    m_presence = Core::PRESENCE_STATUS_UNKNOWN;
    m_indicatorShown = count != 0;
    updateToolTip();
    update();
}

void HomeScreenListButton::setPresence(Core::PRESENCE_STATUS presence,
                                       ::Xmpp::CLIENT_TYPE clientType) {
    m_presence = presence;
    m_clientType = clientType;
    m_participantCount = 0;
    m_indicatorShown = presence != Core::PRESENCE_STATUS_UNKNOWN;
    updateToolTip();
    update();
}

// --- painting ----------------------------------------------------------------

void HomeScreenListButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws only frame and state; icon and texts follow by hand, then the indicator and
    // badge on top of them.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QSize icon = iconSize();
    painter.drawPixmap(QRect(QPoint(10, 12), icon), this->icon().pixmap(icon));

    bool faded = false;
    const QPixmap texts = textPicture(&faded);
    // The texts start at 52: the icon's margin of 10, its width of 32 and a gap of 10.
    const int x = 20 + icon.width();
    if (faded) {
        // The picture's height is in device pixels and is divided by the ratio first: 80 pixels at
        // ratio 2 are 40 units, which in a row 56 high start at 8.
        painter.drawPixmap(QPointF(x, (height() - texts.height() / texts.devicePixelRatioF()) / 2),
                           texts);
    } else {
        painter.drawPixmap(x, 8, texts);
    }
    if (m_indicatorShown) paintIndicator(painter);
    if (m_badgeShown) paintBadge(painter);
}

// The two lines as drawn, faded at the right when too wide for their room,
// from the pixmap cache while the texts, the badge and the pixel ratio stay
// as they were: a keystroke repaints every row in sight, and laying out the
// row's document is most of a row's paint.
QPixmap HomeScreenListButton::textPicture(bool* faded) {
    const qreal ratio = devicePixelRatioF();
    const QString html = rowHtml(text(), m_subTitle);
    // Holds all that alters the picture: the badge, because it narrows the room, the pixel ratio,
    // and the document with both texts.
    const QString key = QStringLiteral("desko-home-row:%1:%2:").arg(m_badgeShown).arg(ratio) + html;
    QPixmap cached;
    // The pixmap cache is shared and may hold a picture another row made, but whether it was faded
    // is known only for this row's last key, so both must match. The cache may also have dropped
    // the entry, and then it is drawn again.
    if (key == m_textKey && QPixmapCache::find(key, &cached)) {
        *faded = m_textFaded;
        return cached;
    }
    QTextDocument document;
    document.setHtml(html);
    const QSizeF size = document.size();
    // Rounded up to whole device pixels, so that the last column and line are not cut off.
    QPixmap rendered(std::ceil(size.width() * ratio), std::ceil(size.height() * ratio));
    // Set before painting, so that the painter works in logical units at full resolution.
    rendered.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, and the row's background must show through around the
    // letters.
    rendered.fill(Qt::transparent);
    {
        // This painter must end before the pixmap is copied or cached, hence the block.
        QPainter documentPainter(&rendered);
        document.drawContents(&documentPainter);
    }
    // Room from the text's start at 52: with a badge it ends at 227, short of the badge's left
    // edge at 235; without one it ends at 257, inside the row's 269.
    const int available = m_badgeShown ? 175 : 205;
    *faded = size.width() > available;
    if (*faded) {
        // The copy is measured in device pixels: at ratio 2 a room of 205 keeps 410 columns, of
        // which the last 20 fade.
        QImage image = rendered.copy(0, 0, qRound(available * ratio), rendered.height())
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        fadeRightEdge(&image, qRound(10 * ratio));
        rendered = QPixmap::fromImage(image);
        rendered.setDevicePixelRatio(ratio);
    }
    // Key and flag are stored together, as the flag is only valid for this key.
    m_textKey = key;
    m_textFaded = *faded;
    QPixmapCache::insert(key, rendered);
    return rendered;
}

void HomeScreenListButton::paintIndicator(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int iconWidth = iconSize().width();
    // A 16 by 16 square from (36, 4), centred at (44, 12), so it lies over the upper right corner
    // of the icon, which spans 10 to 42 across and starts at 12.
    QRectF indicator(iconWidth + 4, 4, 16, 16);
    const bool participants = m_participantCount > 0;
    const QString count = Models::participantCountText(static_cast<uint32_t>(m_participantCount));
    if (participants) {
        // The text gets at least 12, plus 4 of padding below 100. A count whose text is 6 wide
        // gives 12 + 4 = 16, and centred on 40 the shape runs from 32 to 48.
        const int width = std::max(painter.fontMetrics().boundingRect(count).width(), 12) +
                          (m_participantCount < 100 ? 4 : 0);
        indicator = QRectF(iconWidth + 8 - width / 2.0, 4, width, 15);
    }
    // A rim 2 units wider on each side sets the indicator off from the icon; its colour depends on
    // whether the row is checked.
    painter.setBrush(isChecked() ? QColor(249, 250, 251) : QColor(232, 236, 241));
    painter.drawRoundedRect(indicator.adjusted(-2, -2, 2, 2), 10, 10);
    // Offline is a hollow outline and busy a red disc with a white bar; everything else,
    // participant counts included, is green.
    if (!participants && m_presence == Core::PRESENCE_STATUS_OFFLINE) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QColor(0, 0, 0, 128));
        painter.drawRoundedRect(indicator.adjusted(1, 1, -1, -1), 8, 8);
    } else if (!participants && m_presence == Core::PRESENCE_STATUS_BUSY) {
        painter.setBrush(QColor(255, 59, 48));
        painter.drawRoundedRect(indicator, 8, 8);
        const QPoint topLeft = indicator.topLeft().toPoint();
        // A QRect made from two points includes both, so the bar is 10 by 2 and lies in the middle
        // of the 16 by 16 disc, with 3 units left and right and 7 above and below.
        painter.fillRect(QRect(topLeft + QPoint(3, 7), topLeft + QPoint(12, 8)), Qt::white);
    } else {
        painter.setBrush(QColor(61, 189, 73));
        painter.drawRoundedRect(indicator, 8, 8);
    }
    if (participants) {
        painter.setPen(Qt::white);
        painter.setFont(boldPixels(11));
        painter.drawText(indicator, Qt::AlignCenter, count);
    }
    painter.restore();
}

void HomeScreenListButton::paintBadge(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    const int h = height();
    // Both corner points belong to the rectangle, so the disc is 18 by 18: from 235 to 252 across
    // and, in a row 56 high, from 18 to 35 down.
    const QRect disc(QPoint(235, h / 2 - 10), QPoint(252, h / 2 + 7));
    painter.drawEllipse(disc);
    painter.setPen(Qt::white);
    painter.setFont(boldPixels(11));
    painter.drawText(disc, Qt::AlignCenter, toolbarBadgeText(TOOLBAR_BUTTON_CHAT, m_unreadCount));
    painter.restore();
}

}  // namespace Ui
}  // namespace Desko
