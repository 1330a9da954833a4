// The message board of a call or huddlet as a chat pane: the board's cached
// messages, then each message and deletion as the board reports it. A
// huddlet board's message seen twice (history and live) shows once; a call
// board's messages carry no GUID and are all shown. Scrolling to the top
// of a huddlet board fetches older messages ten at a time; a call board
// never fetches. Posting follows the board's permission.
//
// Holds a reference on the board for its lifetime. GUI thread only.
#pragma once

#include <QString>
#include <cstdint>

#include "client_core/models/message_board.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/chat_window/chat_window.h"

namespace Desko {
namespace Ui {

// Board records with an index in [first, end), or from first on when end
// is 0 (unsigned comparisons).
class MessageRangeMatch : public MessageMatch {
public:
    MessageRangeMatch(uint64_t first, uint64_t end, int64_t timestamp, const QString& deleter);
    bool matches(const ChatMessage& message) const override;
    int64_t timestamp() const override { return m_timestamp; }
    QString deleterName() const override { return m_deleter; }

private:
    uint64_t m_first;
    uint64_t m_end;
    int64_t m_timestamp;
    QString m_deleter;  // null: none
};

class CallMessageBoard : public ChatWindow, public ClientCore::Models::MessageBoard::Enumerator {
    Q_OBJECT

public:
    // board must not be null.
    CallMessageBoard(Models::MessageBoard* board, bool sidebarForm, QWidget* parent = nullptr);
    ~CallMessageBoard() override;

    Models::MessageBoard* board() const { return m_board; }
    const vn_guid& oldestGuid() const { return m_oldest; }

    // A cached message or deletion (construction).
    void visit(const ClientCore::Models::MessageBoard::Node* node) override;

public slots:
    void messageReceived(int64_t timestamp, bool seen, Desko::Models::Contact* from,
                         QString message);
    void messageReceived(int64_t timestamp, bool seen, QString from, QString message);
    void messageReceived(const vn_guid* guid, uint64_t index, int64_t timestamp, bool seen,
                         Desko::Models::Contact* from, QString message);
    void messageReceived(const vn_guid* guid, uint64_t index, int64_t timestamp, bool seen,
                         QString from, QString message);
    void messageRangeDeleted(uint64_t startIndex, uint64_t endIndex, int64_t timestamp,
                             Desko::Models::Contact* from);
    void permissionsChanged();

protected:
    bool requestOlderMessages(uint32_t maximum) override;
    // Posts the trimmed text; the answer is the board's (a refused post
    // keeps the text in the entry field).
    bool sendMessage(const QString& text) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ClientCore::Models::MessageBoard* core() const;
    // guid null: a call board's message (never suppressed as a duplicate).
    void showMessage(const vn_guid* guid, uint64_t index, int64_t timestamp, Models::Contact* author,
              const QString& name, const QString& text);
    void markSeenIfShown();

    Models::MessageBoard* m_board;  // referenced
    vn_guid m_oldest{};
};

}  // namespace Ui
}  // namespace Desko

namespace Desko {
namespace Ui {

// The in-call side panel's board pane (the main window's maker): board in
// the sidebar form.
QWidget* makeCallMessageBoardPanel(QWidget* parent, Models::MessageBoard* board);

}  // namespace Ui
}  // namespace Desko
