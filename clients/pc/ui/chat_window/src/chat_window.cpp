/*
 * Builds the conversation pane and keeps its records and their widgets in step. A row from one of
 * the create functions goes into a record, which is handed first to addMessages, to find its place
 * and insert the row, and then to addMessage, to give it and its follower their time headers and
 * name rows. The layout holds the spinner, the rows and a final stretch, in the same order as
 * m_messages. Layout and painting are held back while a batch is placed and resume from zero-delay
 * timers, so sizes are not right until the event loop has run. The scroll position is therefore
 * noted beforehand and restored in contentsResized.
 */
#include "clients/pc/ui/chat_window/chat_window.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/chat_window/message_label.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/sounds.h"
#include "clients/pc/xmpp/desko_xmpp.h"

namespace Desko {
namespace Ui {

namespace {

// The frame number fills a single digit in the picture names, so this cannot go past 9. One turn
// of the spinner takes 9 * 125 = 1125 ms.
constexpr int kSpinnerFrames = 9;
constexpr int kSpinnerTickMs = 125;
// Pixels kept free around a widget that is scrolled into view.
constexpr int kVisibleMargin = 50;

ClickableUserItem::PopupOpener& popupOpener() {
    static ClickableUserItem::PopupOpener opener;
    return opener;
}

QDateTime localTime(int64_t timestamp) {
    return QDateTime::fromSecsSinceEpoch(timestamp, Qt::LocalTime);
}

// The test for a null contact comes first, so a row without an author contact never counts as the
// local user's.
bool isLocalContact(const Models::Contact* contact) {
    ClientCore::Models::UserModels* user = Models::getUserModels();
    return contact && user && user->getLocalContact() == contact;
}

// The buffer is zeroed and strnlen stops at its end, so a name that fills all 256 bytes without a
// terminator is still read within bounds.
QString contactName(Models::Contact* contact) {
    char name[256] = {};
    contact->getName(name, sizeof name);
    return QString::fromUtf8(name, static_cast<int>(strnlen(name, sizeof name)));
}

}  // namespace

// ------------------------------------------------------------ small widgets

ScrollingArea::ScrollingArea(QWidget* parent) : QWidget(parent) {}

// The signal goes out after the base class has handled the event, because contentsResized scrolls
// by the new size.
void ScrollingArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized();
}

MessageBoardTextEdit::MessageBoardTextEdit(QWidget* parent) : QTextEdit(parent) {
    setPlaceholderText(tr("lan_chat_enter_message_placeholder"));
    setAcceptRichText(false);
}

void MessageBoardTextEdit::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter is Qt::Key_Enter: typed like Shift+Return.
    if (event->key() == Qt::Key_Return && !(event->modifiers() & Qt::ShiftModifier)) {
        // The key is not passed on, so no line break is typed; sendPressed decides whether the
        // field is cleared.
        emit returnPressed();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// One opener serves all the items; an empty one makes presses open nothing.
void ClickableUserItem::setPopupOpener(PopupOpener opener) {
    popupOpener() = std::move(opener);
}

ClickableUserItem::ClickableUserItem(Models::Contact* contact, QObject* context, int offset,
                                     QWidget* parent)
    : QLabel(parent), m_contact(contact), m_context(context), m_offset(offset) {
    setCursor(Qt::PointingHandCursor);
}

void ClickableUserItem::mousePressEvent(QMouseEvent* event) {
    (void)m_context;
    // The point is measured down from the item's top-left corner: a picture's offset of 40 lies 3
    // pixels below a contact's 37-pixel avatar.
    if (m_contact && popupOpener()) popupOpener()(m_contact, mapToGlobal(QPoint(0, m_offset)));
    QLabel::mousePressEvent(event);
}

// ------------------------------------------------------------ the window

ChatWindow::ChatWindow(bool postingAllowed, bool sidebarForm, bool clickableAuthors,
                       QWidget* parent)
    : QWidget(parent),
      m_sidebarForm(sidebarForm),
      m_clickableAuthors(clickableAuthors && !sidebarForm) {
    setObjectName(sidebarForm ? QStringLiteral("sidebar") : QStringLiteral("NOTSidebar"));
    setStyleSheet(QString());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (sidebarForm) {
        auto* title = new TitleWidget(tr("lan_management_view_chat_button"), false, this);
        title->setObjectName(QStringLiteral("titleSidebar"));
        title->setMinimumHeight(44);
        outer->addWidget(title);
    }
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area = new ScrollingArea(m_scrollArea);
    m_content = new QVBoxLayout(m_area);
    // Only a ratio of exactly 2 takes the double-size frames; marking them with that ratio below
    // keeps their shown size the same as the plain ones.
    const bool doubled = qApp && qApp->devicePixelRatio() == 2.0;
    for (int n = 1; n <= kSpinnerFrames; ++n) {
        QPixmap frame(doubled ? QStringLiteral(":/preloader-black-000%1@2x.png").arg(n)
                              : QStringLiteral(":/preloader-black-000%1.png").arg(n));
        if (doubled) frame.setDevicePixelRatio(2.0);
        m_frames.push_back(frame);
    }
    m_spinner = new QLabel(m_area);
    m_spinner->setAlignment(Qt::AlignCenter);
    m_spinner->setPixmap(m_frames.front());
    m_spinner->hide();
    m_content->addWidget(m_spinner, 0, Qt::AlignHCenter);
    // Takes up the spare height, so a few rows stay at the top. It must remain the last item, as
    // addMessages inserts new last rows at count() - 1.
    m_content->addStretch(1);
    m_scrollArea->setWidget(m_area);
    outer->addWidget(m_scrollArea, 1);
    // Creates m_input and m_entry, so it has to come before the lines below that use them.
    buildInput(postingAllowed);
    outer->addWidget(m_input);

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setTimerType(Qt::CoarseTimer);
    m_spinnerTimer->setInterval(kSpinnerTickMs);
    connect(m_spinnerTimer, &QTimer::timeout, this, &ChatWindow::nextSpinnerFrame);
    // Runs for the window's whole life; nextSpinnerFrame leaves the picture alone while the
    // spinner is hidden.
    m_spinnerTimer->start();

    connect(m_entry, &MessageBoardTextEdit::returnPressed, this, &ChatWindow::sendPressed);
    connect(m_area, &ScrollingArea::resized, this, &ChatWindow::contentsResized);
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ChatWindow::scrollBarChanged);
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this, &ChatWindow::xmppConnected);
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &ChatWindow::xmppDisconnected);
    }
    // The two signals report changes only, so the present state is read once here.
    m_entry->setEnabled(Xmpp::isConnected());
}

ChatWindow::~ChatWindow() {
    // Only the records and the author references are given up here; the row widgets are children
    // of the scroll area's content and are deleted with it.
    for (ChatMessage* message : m_messages) {
        if (message->author) message->author->release(this, __FILE__, __LINE__);
        delete message;
    }
}

void ChatWindow::buildInput(bool postingAllowed) {
    auto* input = new SolidBackgroundWidget(this);
    input->setObjectName(QStringLiteral("input"));
    auto* box = new QVBoxLayout(input);
    m_notice = new QLabel(tr("lan_chat_messages_disabled_for_conversation"), input);
    m_notice->setObjectName(QStringLiteral("messageDisable"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_entry = new MessageBoardTextEdit(input);
    if (m_sidebarForm) {
        box->setContentsMargins(8, 8, 8, 8);
        // The entry field and the notice get the same height in each form, so swapping one for the
        // other does not shrink the input strip.
        m_entry->setFixedHeight(28);
        m_notice->setMinimumHeight(28);
    } else {
        box->setContentsMargins(64, 12, 64, 12);
        m_entry->setFixedHeight(50);
        m_notice->setMinimumHeight(50);
    }
    box->addWidget(m_notice);
    box->addWidget(m_entry);
    m_input = input;
    setPostingAllowed(postingAllowed);
}

// Visibility carries the permission to post and the enabled state carries the connection
// (xmppConnected), so neither setting overwrites the other.
void ChatWindow::setPostingAllowed(bool allowed) {
    m_entry->setVisible(allowed);
    m_notice->setVisible(!allowed);
}

std::vector<QWidget*> ChatWindow::shownRows() const {
    std::vector<QWidget*> rows;
    for (int i = 0; i < m_content->count(); ++i) {
        QWidget* widget = m_content->itemAt(i)->widget();
        // The final stretch is an item without a widget, and the spinner is no row.
        if (widget && widget != m_spinner) rows.push_back(widget);
    }
    return rows;
}

bool ChatWindow::atBottom() const {
    const QScrollBar* bar = m_scrollArea->verticalScrollBar();
    // Content that fits the view has a maximum of 0 and so counts as being at the bottom.
    return bar->value() == bar->maximum();
}

void ChatWindow::scrollToBottom() {
    QScrollBar* bar = m_scrollArea->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// ------------------------------------------------------------ slots

void ChatWindow::messageRequestCompleted() {
    // m_anchor stays set; addMessages works out for each message whether it landed above it.
    m_spinner->hide();
}

void ChatWindow::sendPressed() {
    const QString text = m_entry->toPlainText();
    // Trimming only serves this test: text of nothing but white space is dropped, and other text
    // is sent with its spaces and line breaks as typed.
    if (text.trimmed().isEmpty()) {
        m_entry->clear();
        return;
    }
    // A refused message stays in the field to be sent again, and no sound
    // says it went.
    if (!sendMessage(text)) return;
    playSound(SOUND_MESSAGE_TX);
    m_entry->clear();
    scrollToBottom();
}

void ChatWindow::contentsResized() {
    // m_atBottom was noted before the content grew. Asking atBottom() here would fail, since the
    // maximum has already moved on.
    if (m_atBottom) scrollToBottom();
    if (m_anchor && m_anchorPending) {
        // ensureWidgetVisible scrolls no further than it must. Coming from the bottom, it stops
        // with the anchor near the top of the view, just below the older messages; coming from the
        // top, it would leave the anchor at the lower edge.
        scrollToBottom();
        m_scrollArea->ensureWidgetVisible(m_anchor->row, kVisibleMargin, kVisibleMargin);
        m_anchorPending = false;
    }
    setUpdatesEnabled(true);
}

void ChatWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new window height changes the bar's maximum, so a view that was at the end is moved to the
    // new end.
    if (m_atBottom) scrollToBottom();
}

void ChatWindow::scrollBarChanged(int value) {
    // m_busy keeps a bar movement caused by placing a row from counting as the reader reaching the
    // top, which would ask for yet another page.
    if (!m_busy && value == 0 && requestOlderMessages(kOlderMessagesPage)) {
        // The first record of the moment marks the reader's place: older messages go in above it,
        // and contentsResized brings it back into view. With no records there is no place to keep,
        // and no spinner shows.
        m_anchor = m_messages.empty() ? nullptr : m_messages.front();
        if (m_anchor) {
            m_spinner->show();
            m_scrollArea->ensureWidgetVisible(m_spinner, kVisibleMargin, kVisibleMargin);
        }
    }
    m_atBottom = atBottom();
}

void ChatWindow::xmppConnected() {
    m_entry->setEnabled(true);
}

void ChatWindow::xmppDisconnected() {
    m_entry->setEnabled(false);
}

void ChatWindow::nextSpinnerFrame() {
    // Counts on while hidden, from 8 back to 0.
    m_frame = (m_frame + 1) % kSpinnerFrames;
    if (m_spinner->isVisible()) m_spinner->setPixmap(m_frames[static_cast<size_t>(m_frame)]);
}

bool ChatWindow::requestOlderMessages(uint32_t) {
    return false;
}

// ------------------------------------------------------------ placing

bool ChatWindow::addMessages(ChatMessage* message) {
    const QScrollBar* bar = m_scrollArea->verticalScrollBar();
    // Updates come back once the content has its new size (contentsResized),
    // or at the latest when the loop runs again.
    if (bar->maximum() != bar->minimum() && updatesEnabled()) {
        // Done once per batch, as updatesEnabled() is false for the messages that follow. The
        // timer is tied to this window and never fires after its deletion.
        setUpdatesEnabled(false);
        QTimer::singleShot(0, this, [this] { setUpdatesEnabled(true); });
    }
    // The rows are laid out once, when the loop runs again: each row shown
    // would otherwise lay out all the others (a thousand messages placed at
    // once took seconds).
    // Rows not placed yet all sit at the content's corner: not painted there
    // (a thousand rows painted over each other took a sixth of the time).
    if (m_content->isEnabled()) {
        // The layout's enabled state doubles as the mark of a batch under way: only the first
        // message of a batch gets here and sets the timer.
        m_content->setEnabled(false);
        // Switching off the window's updates above also switches off the area's. In that case
        // updates is false, and the area's updates come back with the window's instead of through
        // this timer.
        const bool updates = m_area->updatesEnabled();
        if (updates) m_area->setUpdatesEnabled(false);
        QTimer::singleShot(0, this, [this, updates] {
            // Laid out now: a layout re-enabled asks for no layout of its
            // own, so the rows would keep their places (or none) until the
            // next resize; the area's new height reaches the scroll area.
            m_content->setEnabled(true);
            m_dateKnown = false;
            m_content->invalidate();
            m_content->activate();
            m_area->updateGeometry();
            if (updates) m_area->setUpdatesEnabled(true);
        });
    }
    m_busy = true;
    // Must be read before the row goes in, as contentsResized needs to know where the view stood
    // beforehand.
    m_atBottom = atBottom();
    // Matched by the release in dropRecord or in the destructor.
    if (message->author) message->author->reference(this, __FILE__, __LINE__);
    // Assumes the message lands above the anchor; the loop below takes this back if it passes the
    // anchor on the way to the message's place.
    m_anchorPending = m_anchor != nullptr;
    size_t position = 0;
    for (; position < m_messages.size(); ++position) {
        const ChatMessage* shown = m_messages[position];
        // Equal times do not stop the search, so messages of the same second keep the order they
        // came in: with records at 100, 200 and 200, a new one at 200 goes to position 3. Records
        // without a board index all hold 0, which leaves the time to decide.
        if (shown->timestamp > message->timestamp || shown->index > message->index) break;
        if (shown == m_anchor) m_anchorPending = false;
    }
    if (position < m_messages.size()) {
        // The row lands between the later record's headers and that record's own row. addMessage
        // must follow: it drops those headers and makes them anew in the right place.
        insertAbove(message->row, m_messages[position]->row);
    } else {
        // Just before the final stretch.
        insertRow(m_content->count() - 1, message->row);
    }
    m_messages.insert(m_messages.begin() + static_cast<std::ptrdiff_t>(position), message);
    m_busy = false;
    return position == 0;
}

int ChatWindow::rowPosition(const QWidget* row) const {
    return m_content->indexOf(const_cast<QWidget*>(row));
}

void ChatWindow::insertAbove(QWidget* widget, const QWidget* row) {
    // The given row must already be in the layout. For an unknown one the position is -1, which
    // the layout takes as the end, behind the final stretch.
    insertRow(rowPosition(row), widget);
}

void ChatWindow::insertRow(int index, QWidget* widget) {
    // The index counts layout items, with the spinner, headers and name rows among them, and is no
    // position in m_messages. The first message of an empty pane goes to 1, between spinner and
    // stretch.
    m_content->insertWidget(index, widget);
    // Shown now, while the layout is held back (addMessages), as the layout
    // would show it later (a row hidden on purpose stays hidden): a row shown
    // once the layout is back lays out all the others.
    if (!(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)))
        widget->show();
}

void ChatWindow::addMessage(ChatMessage* message) {
    // A record's headers depend only on itself and the record before it, so a new record can
    // change its own and its follower's and no others. A message that is not among the records is
    // ignored.
    for (size_t position = 0; position < m_messages.size(); ++position) {
        if (m_messages[position] != message) continue;
        regroup(position);
        if (position + 1 < m_messages.size()) regroup(position + 1);
        return;
    }
}

void ChatWindow::regroup(size_t position) {
    ChatMessage* message = m_messages[position];
    const ChatMessage* previous = position > 0 ? m_messages[position - 1] : nullptr;
    // Old headers go first and are made again from scratch, so regrouping the same record
    // repeatedly never doubles them.
    dropRow(message->timeHeader);
    message->timeHeader = nullptr;
    dropRow(message->nameRow);
    message->nameRow = nullptr;
    // A record without a time (a deletion notice) carries its own.
    if (message->timestamp != 0) {
        // The previous record's date first: it is the one the last call
        // remembered when records come in order.
        const QDate before = previous && previous->timestamp != 0
                                 ? localDate(previous->timestamp) : QDate();
        // Without a previous record, or after one without a time, before is invalid and the date
        // counts as new. The gap test below is then skipped, which is why it can use previous
        // without a null check.
        const bool newDate = !before.isValid() || before != localDate(message->timestamp);
        // Exactly 600 seconds apart gives no header; 601 does.
        if (newDate || message->timestamp - previous->timestamp > kHeaderGapSeconds) {
            message->timeHeader = makeTimeHeader(message->timestamp, newDate);
            insertAbove(message->timeHeader, message->row);
        }
    }
    const bool header = message->timeHeader != nullptr;
    bool named = false;
    if (message->author) {
        // A time header always brings the name back, even when the author is the same as before.
        named = header || !previous || previous->author != message->author;
    } else if (!message->name.isEmpty()) {
        named = header || !previous || previous->name != message->name;
    }
    if (named) {
        message->nameRow = makeNameRow(*message);
        // Both are inserted directly above the row, so the time header, made first, ends up over
        // the name.
        insertAbove(message->nameRow, message->row);
    }
}

QDate ChatWindow::localDate(int64_t timestamp) {
    // The conversion to local time reads the time zone each time: the day
    // of the last one asked is remembered, from its first second to its
    // last, while the records of one turn of the loop are placed (the
    // held-back layout's turn forgets it, and a change of time zone with
    // it).
    if (!m_dateKnown || timestamp < m_dayFrom || timestamp > m_dayTo) {
        m_date = localTime(timestamp).date();
        // Starts with a range of this one second, and widens it to the whole day only if the
        // checks below hold. In a zone equal to UTC, 90000 falls on 2 January 1970 and the range
        // becomes 86400 to 172799.
        m_dayFrom = m_dayTo = timestamp;
        const int64_t from = QDateTime(m_date, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
        const int64_t next =
            QDateTime(m_date.addDays(1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
        // A midnight the clocks skip or repeat: only this time is known.
        if (from <= timestamp && timestamp < next && localTime(from).date() == m_date &&
            localTime(next - 1).date() == m_date) {
            m_dayFrom = from;
            m_dayTo = next - 1;
        }
        m_dateKnown = true;
    }
    return m_date;
}

// ------------------------------------------------------------ rows

QWidget* ChatWindow::makeCentredRow(const QString& text, const char* objectName, bool wrap) {
    auto* row = new QWidget(m_area);
    row->setObjectName(QLatin1String(objectName));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* label = new QLabel(text, row);
    // The text can hold a deleter's name, so it must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(wrap);
    box->addStretch(1);
    box->addWidget(label);
    box->addStretch(1);
    return row;
}

QWidget* ChatWindow::makeTimeHeader(int64_t timestamp, bool withDate) {
    const QString format = withDate ? tr("lan_chat_timestamp_format_date_and_time_no_seconds")
                                    : tr("lan_chat_timestamp_format_time_no_seconds");
    return makeCentredRow(QLocale().toString(localTime(timestamp), format), "header", true);
}

QWidget* ChatWindow::makeNameRow(const ChatMessage& message) {
    auto* row = new QWidget(m_area);
    row->setObjectName(QStringLiteral("name"));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    QLabel* label = m_clickableAuthors && message.author
                        ? new ClickableUserLabel(message.author, authorPopupContext(), row)
                        : new QLabel(row);
    // Set before the text, so that a name which looks like HTML is shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(message.author ? contactName(message.author) : message.name);
    label->setWordWrap(true);
    const bool local = isLocalContact(message.author);
    // The stretch takes the free side: the local user's name sits at the right, over their
    // bubbles, and other names at the left.
    if (local) box->addStretch(1);
    box->addWidget(label);
    if (!local) box->addStretch(1);
    return row;
}

QWidget* ChatWindow::makeAvatar(Models::Contact* author, const QPixmap& picture, int size) {
    // Made without a parent, so the caller has to put it into a row. The picture counts only when
    // there is no author; with neither, an empty label still holds the space.
    QLabel* avatar = m_clickableAuthors && author
                         ? new ClickableUserPicture(author, authorPopupContext(), nullptr)
                         : new QLabel();
    avatar->setFixedSize(size, size);
    if (author) {
        avatar->setPixmap(author->avatarPixmap(QSize(size, size)));
    } else if (!picture.isNull()) {
        avatar->setPixmap(picture);
    }
    return avatar;
}

QWidget* ChatWindow::createMessageRow(Models::Contact* author, const QString& text) {
    const bool local = isLocalContact(author);
    auto* row = new QWidget(m_area);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(m_sidebarForm ? 12 : 8);
    QWidget* avatar = makeAvatar(author, QPixmap(), 37);
    avatar->setParent(row);
    auto* bubble = new MessageLabel(text, local, this, row);
    // The local user's rows mirror the others: bubble and then avatar at the right edge, against
    // avatar and then bubble at the left.
    if (local) {
        box->addStretch(1);
        box->addWidget(bubble, 1, Qt::AlignRight | Qt::AlignTop);
        box->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        box->addWidget(avatar, 0, Qt::AlignTop);
        box->addWidget(bubble, 1, Qt::AlignLeft | Qt::AlignTop);
        box->addStretch(1);
    }
    return row;
}

QWidget* ChatWindow::createNamedMessageRow(const QString& name, const QString& text) {
    auto* row = new QWidget(m_area);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(m_sidebarForm ? 12 : 8);
    // Initials made from the name, or the program's icon for no name; made
    // once per name (a board's authors write many messages).
    QPixmap& picture = m_namedAvatars[name];
    // picture refers into m_namedAvatars, so what is assigned here is kept for the name's next
    // message. Nothing may be added to the hash while the reference is in use.
    if (picture.isNull() && name.isEmpty()) {
        picture = QPixmap(QStringLiteral(":/brand/icon.png"))
                      .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else if (picture.isNull()) {
        VnManagementClientMessages::DirectoryServiceRecord record{};
        // One byte is held back and the record starts zeroed, so a long name is cut and display
        // still ends in a null.
        const QByteArray utf8 = name.toUtf8().left(static_cast<int>(sizeof record.display) - 1);
        std::memcpy(record.display, utf8.constData(), static_cast<size_t>(utf8.size()));
        picture = Models::directoryRecordAvatar(record, QSize(32, 32));
    }
    QWidget* avatar = makeAvatar(nullptr, picture, 32);
    avatar->setParent(row);
    box->addWidget(avatar, 0, Qt::AlignTop);
    box->addWidget(new MessageLabel(text, false, this, row), 1, Qt::AlignLeft | Qt::AlignTop);
    box->addStretch(1);
    return row;
}

QWidget* ChatWindow::createCallStartedRow(bool incoming) {
    const QString text = incoming ? tr("lan_chat_incoming_call") : tr("lan_chat_outgoing_call");
    return makeCentredRow(text.toUpper(), "header", false);
}

QWidget* ChatWindow::createCallEndedRow(int64_t duration) {
    QString text = tr("lan_chat_call_ended").toUpper();
    // A call of zero or negative length gets the bare text without a duration.
    if (duration > 0) {
        const int64_t hours = duration / 3600;
        const int64_t minutes = (duration / 60) % 60;
        const int64_t seconds = duration % 60;
        // From one hour up the seconds are dropped: 3725 seconds gives 1 hour and 2 minutes, while
        // 125 gives 2 minutes and 5 seconds.
        text += hours ? tr("lan_chat_hours_mins").arg(hours).arg(minutes)
                      : tr("lan_chat_mins_secs").arg(minutes).arg(seconds);
    }
    return makeCentredRow(text, "header", false);
}

QWidget* ChatWindow::createMissedCallRow(bool incoming) {
    const QString text = incoming ? tr("lan_chat_missed_call") : tr("lan_chat_unanswered_call");
    return makeCentredRow(text.toUpper(), "failedHeader", false);
}

// ------------------------------------------------------------ removal

void ChatWindow::addDeletedNotice(const QString& name, int64_t timestamp) {
    const QString when = QLocale().toString(localTime(timestamp),
                                            tr("lan_chat_timestamp_format_date_and_time"));
    // Only a null name takes the nameless text; an empty one does not. Passing name and when in
    // one arg call fills both places at once, so a "%2" inside a name is not taken for a
    // placeholder.
    const QString text = name.isNull() ? tr("lan_chat_messages_deleted_api").arg(when)
                                       : tr("lan_chat_messages_deleted").arg(name, when);
    QWidget* row = makeCentredRow(text, "deletedLabel", true);
    // The timestamp stays 0, which places the notice above the first record that has a time or a
    // board index and keeps regroup from giving it a time header.
    auto* notice = new ChatMessage;
    notice->row = row;
    addMessages(notice);
    addMessage(notice);
}

void ChatWindow::dropRow(QWidget* row) {
    // Out of the layout first: a layout held back (addMessages) does not
    // hear of its widgets' deletion.
    if (!row) return;
    m_content->removeWidget(row);
    // Deleted at once, so the caller must clear or discard its pointer to the row.
    delete row;
}

void ChatWindow::dropRecord(ChatMessage* message) {
    // contentsResized reads the anchor's row, so the anchor must not outlive its record.
    if (m_anchor == message) {
        m_anchor = nullptr;
        m_anchorPending = false;
    }
    dropRow(message->nameRow);
    dropRow(message->timeHeader);
    dropRow(message->row);
    // Released after the widgets are gone, because clickable names and avatars hold the author
    // without a reference of their own.
    if (message->author) message->author->release(this, __FILE__, __LINE__);
    delete message;
}

void ChatWindow::removeMatchingMessages(const MessageMatch& match) {
    long firstRemoved = -1;
    std::vector<ChatMessage*> kept;
    kept.reserve(m_messages.size());
    for (size_t position = 0; position < m_messages.size(); ++position) {
        ChatMessage* message = m_messages[position];
        if (!match.matches(*message)) {
            kept.push_back(message);
            continue;
        }
        // All records before the first removed one are kept, so their positions are the same in
        // kept as in m_messages.
        if (firstRemoved < 0) firstRemoved = static_cast<long>(position);
        dropRecord(message);
    }
    // Until this swap m_messages still lists deleted records, so nothing called from the loop may
    // walk it.
    m_messages.swap(kept);
    if (firstRemoved < 0) return;
    if (firstRemoved == 0) {
        // The notice goes to the top and regroups the new first record.
        addDeletedNotice(match.deleterName(), match.timestamp());
    } else {
        // Regroups the last record before the removal and the one that now follows it: with 3 and
        // 4 removed, that is position 2 and the former 5, now at 3.
        addMessage(m_messages[static_cast<size_t>(firstRemoved - 1)]);
    }
}

ChatMessage* ChatWindow::findMessageByGuid(const vn_guid& guid) const {
    // Records without a guid all hold nil, so a search for nil would return some unrelated row.
    if (vn_guid_null(&guid)) return nullptr;
    for (ChatMessage* message : m_messages) {
        if (std::memcmp(&message->guid, &guid, sizeof guid) == 0) return message;
    }
    return nullptr;
}

}  // namespace Ui
}  // namespace Desko
