/*
 * Shows one message board in a chat window and passes typed text back to it. Cached messages
 * arrive through visit() during construction and live ones through the messageReceived overloads.
 * Both paths end in showMessage, which drops a GUID already on show, so history and live delivery
 * may overlap. Huddlet messages carry a GUID and an index; call messages carry neither, so they
 * are not deduplicated and never start a request for older ones. The pane holds a reference on the
 * board from constructor to destructor and parks unsent text there whenever it is hidden or
 * destroyed.
 */
#include "clients/pc/ui/call_message_board/call_message_board.h"

#include <QScrollArea>
#include <QScrollBar>
#include <cstring>

#include "clients/pc/models/contact_adapters.h"

namespace Desko {
namespace Ui {

namespace {

ClientCore::Models::MessageBoard* coreOf(Models::MessageBoard* board) {
    return dynamic_cast<ClientCore::Models::MessageBoard*>(board);
}

// Takes the board as an argument because the constructor calls it for the base class, before
// m_board is set. A board without a core side counts as read-only.
bool canPost(Models::MessageBoard* board) {
    ClientCore::Models::MessageBoard* core = coreOf(board);
    return core && core->canPost();
}

// The contact's name (up to 256 bytes); null for no contact or no name.
QString deleterName(ClientCore::Models::Contact* contact) {
    if (!contact) return QString();
    char name[256] = {};
    contact->getName(name, sizeof name);
    // The bounded length keeps the read inside the buffer even if a name fills all 256 bytes
    // without a terminator.
    const size_t length = strnlen(name, sizeof name);
    return length ? QString::fromUtf8(name, static_cast<int>(length)) : QString();
}

}  // namespace

MessageRangeMatch::MessageRangeMatch(uint64_t first, uint64_t end, int64_t timestamp,
                                     const QString& deleter)
    : m_first(first), m_end(end), m_timestamp(timestamp), m_deleter(deleter) {}

bool MessageRangeMatch::matches(const ChatMessage& message) const {
    // The range is half open and an end of 0 means no upper limit: 5 to 9 matches 5, 6, 7 and 8,
    // while 5 to 0 matches 5 and everything above.
    return m_first <= message.index && (message.index < m_end || m_end == 0);
}

CallMessageBoard::CallMessageBoard(Models::MessageBoard* board, bool sidebarForm,
                                   QWidget* parent)
    : ChatWindow(canPost(board), sidebarForm, true, parent), m_board(board) {
    m_board->reference(this, __FILE__, __LINE__);
    // Replays the cached messages into visit() before any signal is connected. Inside this block
    // board is the core object, not the parameter.
    if (ClientCore::Models::MessageBoard* board = core())
        board->enumerateMessagesOldestFirst(this);
    entryField()->setPlainText(m_board->unsentMessage());
    using Board = Models::MessageBoard;
    using Self = CallMessageBoard;
    // signalMessage is overloaded on two points, with or without GUID and index, and sender as
    // contact or as plain name, so each of the four connections must spell out its signature.
    connect(board, qOverload<int64_t, bool, Models::Contact*, QString>(&Board::signalMessage),
            this, qOverload<int64_t, bool, Models::Contact*, QString>(&Self::messageReceived));
    connect(board, qOverload<int64_t, bool, QString, QString>(&Board::signalMessage), this,
            qOverload<int64_t, bool, QString, QString>(&Self::messageReceived));
    connect(board,
            qOverload<const vn_guid*, uint64_t, int64_t, bool, Models::Contact*, QString>(
                &Board::signalMessage),
            this,
            qOverload<const vn_guid*, uint64_t, int64_t, bool, Models::Contact*, QString>(
                &Self::messageReceived));
    connect(board,
            qOverload<const vn_guid*, uint64_t, int64_t, bool, QString, QString>(
                &Board::signalMessage),
            this,
            qOverload<const vn_guid*, uint64_t, int64_t, bool, QString, QString>(
                &Self::messageReceived));
    connect(board, &Board::signalMessageRangeDeleted, this, &Self::messageRangeDeleted);
    connect(board, &Board::signalPermissionsChanged, this, &Self::permissionsChanged);
    connect(board, &Board::signalOldMessageRequestComplete, this,
            &ChatWindow::messageRequestCompleted);
}

CallMessageBoard::~CallMessageBoard() {
    // The text has to be stored while the reference is still held; after release() the board may
    // no longer be used here.
    m_board->setUnsentMessage(entryField()->toPlainText());
    m_board->release(this, __FILE__, __LINE__);
}

ClientCore::Models::MessageBoard* CallMessageBoard::core() const {
    return coreOf(m_board);
}

// A range marker becomes a deletion notice instead of a message. Other nodes are shown according
// to the board's kind, and a board that is neither a call's nor a huddlet's shows nothing.
void CallMessageBoard::visit(const ClientCore::Models::MessageBoard::Node* node) {
    using Node = ClientCore::Models::MessageBoard::Node;
    ClientCore::Models::MessageBoard* board = core();
    if (node->kind == Node::KIND_RANGE_MARKER) {
        addDeletedNotice(deleterName(node->from), node->timestamp);
        return;
    }
    const QString text = QString::fromUtf8(node->text.data(), static_cast<int>(node->text.size()))
                             .trimmed();
    Models::Contact* author = Models::contactAdapter(node->from);
    const QString name = QString::fromUtf8(node->senderName.data(),
                                           static_cast<int>(node->senderName.size()));
    if (board->isCallBoard()) {
        showMessage(nullptr, 0, node->timestamp, author, name, text);
    } else if (board->isHuddletBoard()) {
        showMessage(&node->guid, node->index, node->timestamp, author, name, text);
    }
}

void CallMessageBoard::showMessage(const vn_guid* guid, uint64_t index, int64_t timestamp,
                            Models::Contact* author, const QString& name, const QString& text) {
    // Only messages with a GUID can be recognised as repeats; two equal call messages both stay.
    if (guid && findMessageByGuid(*guid)) return;
    auto* message = new ChatMessage;
    message->author = author;
    message->name = author ? QString() : name;
    message->timestamp = timestamp;
    message->row = author ? createMessageRow(author, text) : createNamedMessageRow(name, text);
    if (guid) {
        message->guid = *guid;
        message->index = index;
    }
    const bool first = addMessages(message);
    addMessage(message);
    // m_oldest is where the next request for older messages starts. With 11 to 40 on show it is
    // the GUID of 11, and once 5 lands on top it is that of 5.
    if (guid && first) m_oldest = *guid;
    markSeenIfShown();
}

// Messages arriving while the pane is hidden or its window inactive stay unseen. The replay in the
// constructor marks nothing either, as the widget is not visible yet.
void CallMessageBoard::markSeenIfShown() {
    QWidget* top = window();
    if (isVisible() && top && top->isActiveWindow()) core()->markAllSeen();
}

void CallMessageBoard::messageReceived(int64_t timestamp, bool, Models::Contact* from,
                                       QString message) {
    showMessage(nullptr, 0, timestamp, from, QString(), message);
}

void CallMessageBoard::messageReceived(int64_t timestamp, bool, QString from, QString message) {
    showMessage(nullptr, 0, timestamp, nullptr, from, message);
}

void CallMessageBoard::messageReceived(const vn_guid* guid, uint64_t index, int64_t timestamp,
                                       bool, Models::Contact* from, QString message) {
    if (guid) showMessage(guid, index, timestamp, from, QString(), message);
}

void CallMessageBoard::messageReceived(const vn_guid* guid, uint64_t index, int64_t timestamp,
                                       bool, QString from, QString message) {
    if (guid) showMessage(guid, index, timestamp, nullptr, from, message);
}

void CallMessageBoard::messageRangeDeleted(uint64_t startIndex, uint64_t endIndex,
                                           int64_t timestamp, Models::Contact* from) {
    removeMatchingMessages(MessageRangeMatch(startIndex, endIndex, timestamp, deleterName(from)));
}

void CallMessageBoard::permissionsChanged() {
    setPostingAllowed(core()->canPost());
}

// m_oldest is null until a message with a GUID has been shown, so an empty board and a call board
// stop here without asking the core.
bool CallMessageBoard::requestOlderMessages(uint32_t maximum) {
    if (vn_guid_null(&m_oldest)) return false;
    return core()->requestOlderMessages(&m_oldest, maximum);
}

// Trims only the copy that is sent. The result tells the chat window whether the post was taken;
// on false the entry field keeps its text.
bool CallMessageBoard::sendMessage(const QString& text) {
    return core()->postMessage(text.trimmed().toUtf8().constData());
}

void CallMessageBoard::showEvent(QShowEvent* event) {
    ChatWindow::showEvent(event);
    entryField()->setPlainText(m_board->unsentMessage());
    ClientCore::Models::MessageBoard* board = core();
    // A call board's permission comes with the conference's information,
    // which may have changed while the pane was hidden.
    setPostingAllowed(board->canPost());
    // Must be asked before markAllSeen(), which would wipe out the answer.
    if (!board->isNewestMessageSeen()) scrollToBottom();
    board->markAllSeen();
    // A position of 0 also occurs when the content is too short to scroll, where no scrolling by
    // the user could trigger the request.
    if (scrollArea()->verticalScrollBar()->value() == 0) requestOlderMessages(kOlderMessagesPage);
}

void CallMessageBoard::hideEvent(QHideEvent* event) {
    m_board->setUnsentMessage(entryField()->toPlainText());
    ChatWindow::hideEvent(event);
}

}  // namespace Ui
}  // namespace Desko

namespace Desko {
namespace Ui {

QWidget* makeCallMessageBoardPanel(QWidget* parent, Models::MessageBoard* board) {
    return board ? new CallMessageBoard(board, true, parent) : nullptr;
}

}  // namespace Ui
}  // namespace Desko
