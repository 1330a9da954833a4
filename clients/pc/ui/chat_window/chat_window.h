// The scrolling conversation pane: one row per message (an avatar and a
// text bubble), kept in time order (or board index order), with a time
// header where more than ten minutes or a date change lie between two
// messages and the author's name where the author changes. Scrolling to
// the top asks the form for older messages; the entry field below sends on
// Return. Forms: the one-to-one chat with a contact (ContactChatWindow) and
// the message board of a call or huddlet (CallMessageBoard), each in the
// narrow sidebar form or the wide form.
//
// Ownership: the window owns its records (ChatMessage) and their widgets;
// a record holds a reference on its author contact. GUI thread only.
#pragma once

#include <QDate>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/vn_random/vn_guid.h"

class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace Desko {
namespace Models {
class Contact;
}  // namespace Models

namespace Ui {

class ChatWindow;

// One shown row and what it is grouped by.
struct ChatMessage {
    Models::Contact* author = nullptr;  // referenced by the window while held, or null
    QString name;                       // the author's name when there is no author contact
    int64_t timestamp = 0;              // seconds since 1970 (UTC)
    QWidget* row = nullptr;
    vn_guid guid{};      // nil: none
    uint64_t index = 0;  // position on a message board; 0: none
    QWidget* timeHeader = nullptr;
    QWidget* nameRow = nullptr;
};

// Which records a removal takes, and what its notice says.
class MessageMatch {
public:
    virtual ~MessageMatch() = default;
    virtual bool matches(const ChatMessage& message) const = 0;
    virtual int64_t timestamp() const = 0;
    // The deleter's name; null: none.
    virtual QString deleterName() const = 0;
};

// The scroll area's content: says when its size changed.
class ScrollingArea : public QWidget {
    Q_OBJECT

public:
    explicit ScrollingArea(QWidget* parent = nullptr);

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The entry field: Return (without Shift) is returnPressed; Shift+Return
// and the keypad's Enter are typed.
class MessageBoardTextEdit : public QTextEdit {
    Q_OBJECT

public:
    explicit MessageBoardTextEdit(QWidget* parent = nullptr);

signals:
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// An author's picture or name that opens the author's popup when pressed
// (the popup belongs to the home screen, which installs its opener).
class ClickableUserItem : public QLabel {
    Q_OBJECT

public:
    // at: the global point under the item's bottom-left corner plus offset.
    using PopupOpener = std::function<void(Models::Contact* contact, const QPoint& at)>;
    static void setPopupOpener(PopupOpener opener);

    ClickableUserItem(Models::Contact* contact, QObject* context, int offset,
                      QWidget* parent = nullptr);
    Models::Contact* contact() const { return m_contact; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Models::Contact* m_contact;  // the record's author, referenced by the window
    QObject* m_context;          // the form's popup context, or null
    int m_offset;
};

class ClickableUserLabel : public ClickableUserItem {
    Q_OBJECT

public:
    ClickableUserLabel(Models::Contact* contact, QObject* context, QWidget* parent = nullptr)
        : ClickableUserItem(contact, context, 24, parent) {}
};

class ClickableUserPicture : public ClickableUserItem {
    Q_OBJECT

public:
    ClickableUserPicture(Models::Contact* contact, QObject* context, QWidget* parent = nullptr)
        : ClickableUserItem(contact, context, 40, parent) {}
};

class ChatWindow : public QWidget {
    Q_OBJECT

public:
    // Seconds between two messages beyond which the later gets a time header.
    static constexpr int64_t kHeaderGapSeconds = 600;
    // Messages asked for each time the view reaches the top.
    static constexpr uint32_t kOlderMessagesPage = 10;

    ChatWindow(bool postingAllowed, bool sidebarForm, bool clickableAuthors,
               QWidget* parent = nullptr);
    ~ChatWindow() override;

    bool isSidebarForm() const { return m_sidebarForm; }
    // The records in shown order (tests and the forms).
    const std::vector<ChatMessage*>& messages() const { return m_messages; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    MessageBoardTextEdit* entryField() const { return m_entry; }
    QLabel* readOnlyNotice() const { return m_notice; }
    QLabel* spinner() const { return m_spinner; }
    // The row widgets, time headers and name rows in shown order.
    std::vector<QWidget*> shownRows() const;
    // Whether the view shows the last row.
    bool atBottom() const;
    void scrollToBottom();

public slots:
    void messageRequestCompleted();
    void sendPressed();
    void contentsResized();
    void scrollBarChanged(int value);
    void xmppConnected();
    void xmppDisconnected();

protected:
    // false: nothing older is coming (no spinner).
    virtual bool requestOlderMessages(uint32_t maximum);
    // The context author popups are opened with (none here).
    virtual QObject* authorPopupContext() { return nullptr; }
    // Sends text (not empty after trimming); true when it went, and then the
    // sent sound plays and the view scrolls down. False keeps the text in the
    // entry field.
    virtual bool sendMessage(const QString& text) = 0;

    // Places message among the records (the window takes it, and a
    // reference on its author); true when it became the first.
    bool addMessages(ChatMessage* message);
    // Gives message (placed) and the record after it their time headers and
    // name rows.
    void addMessage(ChatMessage* message);
    QWidget* createMessageRow(Models::Contact* author, const QString& text);
    QWidget* createNamedMessageRow(const QString& name, const QString& text);
    QWidget* createCallStartedRow(bool incoming);
    QWidget* createCallEndedRow(int64_t durationSeconds);
    QWidget* createMissedCallRow(bool incoming);
    // name null: the notice names nobody.
    void addDeletedNotice(const QString& name, int64_t timestamp);
    void removeMatchingMessages(const MessageMatch& match);
    ChatMessage* findMessageByGuid(const vn_guid& guid) const;
    void setPostingAllowed(bool allowed);

    void resizeEvent(QResizeEvent* event) override;

private slots:
    void nextSpinnerFrame();

private:
    void buildInput(bool postingAllowed);
    QWidget* makeAvatar(Models::Contact* author, const QPixmap& picture, int size);
    QWidget* makeCentredRow(const QString& text, const char* objectName, bool wrap);
    QWidget* makeTimeHeader(int64_t timestamp, bool withDate);
    QWidget* makeNameRow(const ChatMessage& message);
    int rowPosition(const QWidget* row) const;
    void insertAbove(QWidget* widget, const QWidget* row);
    // Into the rows' layout at index, shown.
    void insertRow(int index, QWidget* widget);
    void regroup(size_t position);
    // The local date of a time (the day of the last one asked is
    // remembered while a batch is placed).
    QDate localDate(int64_t timestamp);
    void dropRecord(ChatMessage* message);
    void dropRow(QWidget* row);

    const bool m_sidebarForm;
    const bool m_clickableAuthors;
    std::vector<ChatMessage*> m_messages;  // owned
    QVBoxLayout* m_content = nullptr;      // rows, then the final stretch
    QScrollArea* m_scrollArea = nullptr;
    ScrollingArea* m_area = nullptr;
    QWidget* m_input = nullptr;
    QLabel* m_notice = nullptr;
    MessageBoardTextEdit* m_entry = nullptr;
    QLabel* m_spinner = nullptr;
    std::vector<QPixmap> m_frames;
    QHash<QString, QPixmap> m_namedAvatars;  // by author name
    int m_frame = 0;
    QTimer* m_spinnerTimer = nullptr;
    bool m_atBottom = true;
    bool m_busy = false;
    const ChatMessage* m_anchor = nullptr;  // compared only
    bool m_anchorPending = false;
    bool m_dateKnown = false;
    int64_t m_dayFrom = 0;  // the seconds of m_date known to be on it
    int64_t m_dayTo = 0;
    QDate m_date;
};

}  // namespace Ui
}  // namespace Desko
