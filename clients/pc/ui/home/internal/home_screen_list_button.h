// One row of a home-screen list: a conversation (activity-list item), a
// contact, a huddlet or a call. It shows an avatar, a title, a second line
// (the newest message, the call's state or a running call's duration), a
// presence or participant-count indicator over the avatar's corner and an
// unread-message badge, and keeps them current from the models' signals.
//
// The row's kind follows from which pointers are set, tested in the order
// huddlet, contact, call, else activity-list item; an activity-list row
// takes its contact, huddlet and call from its item. Every adapter kept is
// referenced while kept and forgotten when the models release it.
//
// Titles and subtitles are escaped before they reach the row's text
// document and tooltips are shown as plain text: names and messages come
// from other people. GUI thread only.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>

#include "client_core/models/contact.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/xmpp/service_discovery.h"

namespace Desko {
namespace Models {
class ActivityListItem;
class Call;
class Contact;
class Huddlet;
class MessageBoard;
class ModelBase;
class ParticipantList;
}  // namespace Models
namespace Ui {

class HomeScreenListButton : public QPushButton {
    Q_OBJECT

public:
    // Answers whether the main window shows board in its in-call sidebar; a
    // message there raises no badge. Null (the default): never.
    using SidebarBoardQuery = std::function<bool(Models::MessageBoard* board)>;
    static void setSidebarBoardQuery(SidebarBoardQuery query);

    // The second lines, translated (src/row_subtitles.cpp).
    // "lan_calls_list_hours_mins" (hours, minutes within the hour) from an
    // hour on, else "lan_calls_list_mins_secs" (minutes, seconds); a
    // negative duration counts as 0.
    static QString durationText(int64_t seconds);
    // A running call's line: ringing, else with a start time the time since
    // it (a start ahead of now, as clocks differ, counts as now); a null
    // text without a start time (the board or the contact decides then).
    static QString callSubTitle(bool ringing, bool hasStartTime, int64_t startTime, int64_t now);
    // The newest board message by kind (0 text, 1 call started, 2 call
    // ended, else an empty line).
    static QString boardSubTitle(uint32_t kind, const QString& text);
    // The newest chat record; false when its kind leaves the line as it was.
    static bool contactSubTitle(const ClientCore::Models::ContactMessage& message, QString* out);

    HomeScreenListButton(Models::ActivityListItem* item, QWidget* parent = nullptr);
    HomeScreenListButton(Models::Contact* contact, QWidget* parent = nullptr);
    HomeScreenListButton(Models::Huddlet* huddlet, QWidget* parent = nullptr);
    // For subclasses, which call refreshAll themselves.
    explicit HomeScreenListButton(QWidget* parent = nullptr);
    ~HomeScreenListButton() override;

    virtual Models::Contact* contact() { return m_contact; }
    // This row's text against other's, ignoring case.
    virtual int compareText(HomeScreenListButton* other);
    // 0 unless both rows have an item; else other's timestamp minus this
    // row's (positive: other is newer).
    virtual int64_t compareTimestamp(HomeScreenListButton* other);

    Models::Huddlet* huddlet() const { return m_huddlet; }
    Models::Call* call() const { return m_call; }
    Models::ActivityListItem* activityListItem() const { return m_activityListItem; }
    Models::MessageBoard* messageBoard() const { return m_messageBoard; }
    int badgeCount() const { return m_badgeShown ? m_unreadCount : 0; }
    bool isBadgeShown() const { return m_badgeShown; }
    bool isIndicatorShown() const { return m_indicatorShown; }
    int participantCount() const { return m_participantCount; }
    ClientCore::Models::PRESENCE_STATUS presence() const { return m_presence; }
    QString subTitle() const { return m_subTitle; }
    bool isTimerRunning() const { return m_timerId != 0; }

    // True for an empty text; otherwise the item's, the contact's or the
    // huddlet's search decides (a row with none of them does not match).
    bool matchesSearch(const QString& text);
    // The same with the text already in UTF-8: a list converts its search
    // text once for all its rows.
    bool matchesSearchUtf8(const QByteArray& utf8);
    void setSubTitle(const QString& text);
    void updateToolTip();
    void refreshAll();

    // For subclasses: each updates the tooltip and repaints; the badge
    // setters also emit badgeChanged.
    void setUnreadCount(int count);
    void addUnread();
    void clearBadge();
    void setParticipantCount(int count);
    void setPresence(ClientCore::Models::PRESENCE_STATUS presence, ::Xmpp::CLIENT_TYPE clientType);

    QSize sizeHint() const override { return QSize(255, 56); }

signals:
    void pressed(Models::Call* call);
    void pressed(Models::Contact* contact);
    void pressed(Models::Huddlet* huddlet);
    void pressed(Models::ActivityListItem* activityItem);
    void badgeChanged();
    void textChanged(HomeScreenListButton* button);
    void timestampChanged(HomeScreenListButton* button);

public slots:
    virtual void pressed();
    virtual void refreshIcon();
    virtual void refreshTitle();
    virtual void refreshSubTitle();
    virtual void refreshPresence();
    virtual void refreshBadge();
    void itemInfoChanged();
    void itemTimestampChanged();
    void callInfoChanged();
    void participantsChanged();
    void contactInfoChanged();
    void contactMessageSent();
    void contactMessageReceived();
    void contactPresenceChanged(ClientCore::Models::PRESENCE_STATUS presence,
                                ::Xmpp::CLIENT_TYPE clientType);
    void contactLastReadChanged(int64_t timestamp);
    void huddletInfoChanged();
    void messageBoardMessageReceived(const vn_guid* guid, uint64_t index, int64_t timestamp,
                                     bool seen);
    void messageBoardMessageReceived(int64_t timestamp, bool seen);
    void messageBoardMessageDeleted(const vn_guid* guid);
    void messageBoardMessageRangeDeleted(uint64_t startIndex, uint64_t endIndex, int64_t timestamp,
                                         Models::Contact* from);
    void messageBoardLastReadChanged(int64_t timestamp);

protected:
    // A row wholly out of sight drops the repaint its showing posted: a
    // list's column shows its rows all at once, and each repaint asked for
    // costs a look at every row above it, on screen or not.
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isContactRow() const { return !m_huddlet && m_contact; }
    bool isHuddletRow() const { return m_huddlet != nullptr; }
    // Holds adapter in slot (releasing and disconnecting the one held).
    template <typename Adapter>
    void hold(Adapter*& slot, Adapter* adapter, int line);
    void setCall(Models::Call* call);
    void setBoard(Models::MessageBoard* board);
    void connectModels();
    void connectBoard();
    void disconnectModels();
    // One more unread message (not while the row is visible and checked).
    void countUnread();
    void modelReleased();
    void paintIndicator(QPainter& painter);
    void paintBadge(QPainter& painter);
    // The title and subtitle as painted; faded: cut to the room left of
    // the badge and faded out at the right.
    QPixmap textPicture(bool* faded);

    Models::ActivityListItem* m_activityListItem = nullptr;
    Models::Contact* m_contact = nullptr;
    Models::Huddlet* m_huddlet = nullptr;
    Models::Call* m_call = nullptr;
    Models::MessageBoard* m_messageBoard = nullptr;
    Models::ParticipantList* m_participantList = nullptr;
    QString m_subTitle;
    int m_timerId = 0;
    bool m_badgeShown = false;
    int m_unreadCount = 0;
    bool m_indicatorShown = false;
    int m_participantCount = 0;
    ClientCore::Models::PRESENCE_STATUS m_presence = ClientCore::Models::PRESENCE_STATUS_UNKNOWN;
    ::Xmpp::CLIENT_TYPE m_clientType = ::Xmpp::CLIENT_TYPE_UNKNOWN;
    // The pixmap cache's key of the texts last painted, and whether they
    // were faded.
    QString m_textKey;
    bool m_textFaded = false;
};

}  // namespace Ui
}  // namespace Desko
