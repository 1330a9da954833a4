/*
 * Shows one contact's conversation as rows in a chat window and sends what the user types. Rows
 * come from two sources: the constructor replays the stored messages through visit, then the
 * contact's signals add live messages and calls. Both paths end in place, which wraps a finished
 * row with its author and time. The window also keeps the contact's unsent text and read state in
 * step with being shown and hidden.
 */
#include "clients/pc/ui/chat_window/contact_chat_window.h"

#include "client_core/models/recent_call.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"

namespace Desko {
namespace Ui {

namespace {

Models::Contact* localContact() {
    ClientCore::Models::UserModels* user = Models::getUserModels();
    return user ? Models::contactAdapter(user->getLocalContact()) : nullptr;
}

}  // namespace

// The contact must not be null, since canChat is called on it before the body runs. History is
// replayed before the signals are connected, so stored rows come ahead of live ones.
ContactChatWindow::ContactChatWindow(Models::Contact* contact, QWidget* parent)
    : ChatWindow(contact->canChat(), false, false, parent), m_contact(contact) {
    m_contact->reference(this, __FILE__, __LINE__);
    m_contact->enumerateMessagesOldestFirst(this);
    entryField()->setPlainText(m_contact->unsentMessage());
    connect(contact, &Models::Contact::signalMessageReceived, this,
            &ContactChatWindow::messageReceived);
    connect(contact, &Models::Contact::signalMessageSent, this, &ContactChatWindow::messageSent);
    connect(contact, &Models::Contact::signalChatStateReceived, this,
            &ContactChatWindow::chatStateReceived);
    connect(contact, &Models::Contact::signalRecentCall, this, &ContactChatWindow::recentCall);
}

// The draft is saved first because release gives up the reference taken in the constructor, and
// m_contact should not be used after it.
ContactChatWindow::~ContactChatWindow() {
    m_contact->setUnsentMessage(entryField()->toPlainText());
    m_contact->release(this, __FILE__, __LINE__);
}

// Call rows pass a null author, so code that reads ChatMessage::author has to allow for null.
void ContactChatWindow::place(QWidget* row, Models::Contact* author, int64_t timestamp) {
    auto* message = new ChatMessage;
    message->author = author;
    message->timestamp = timestamp;
    message->row = row;
    addMessages(message);
    addMessage(message);
}

void ContactChatWindow::visit(const ClientCore::Models::ContactMessage& message) {
    using Message = ClientCore::Models::ContactMessage;
    switch (message.kind) {
        case Message::KIND_CHAT: {
            Models::Contact* author = message.incoming ? m_contact : localContact();
            // Stored text is trimmed here, whereas messageReceived and messageSent show the body
            // as it arrives.
            const QString text = QString::fromUtf8(message.text.c_str()).trimmed();
            place(createMessageRow(author, text), author, message.time);
            break;
        }
        case Message::KIND_CALL_STARTED:
            place(createCallStartedRow(message.incoming != 0), nullptr, message.time);
            break;
        case Message::KIND_CALL_ENDED:
            place(createCallEndedRow(message.duration), nullptr, message.time);
            break;
        case Message::KIND_CALL_MISSED:
            place(createMissedCallRow(message.incoming != 0), nullptr, message.time);
            break;
        // A kind without a case adds no row.
        default:
            break;
    }
}

void ContactChatWindow::messageReceived(time_t timestamp, ::Xmpp::CHAT_TYPE, QString body, QString,
                                        const ClientCore::Models::ConversationHandle* conversation) {
    place(createMessageRow(m_contact, body), m_contact, static_cast<int64_t>(timestamp));
    // Replies follow the conversation of the latest incoming message: sendMessage passes this
    // pointer on.
    m_conversation = conversation;
    // In a hidden window the messages stay unread until showEvent marks them.
    if (isVisible()) m_contact->markAllMessagesRead();
}

void ContactChatWindow::messageSent(time_t timestamp, ::Xmpp::CHAT_TYPE, QString body, QString,
                                    const ClientCore::Models::ConversationHandle*) {
    Models::Contact* author = localContact();
    place(createMessageRow(author, body), author, static_cast<int64_t>(timestamp));
}

void ContactChatWindow::chatStateReceived(time_t, ::Xmpp::CHAT_STATE) {}

void ContactChatWindow::recentCall(ClientCore::Models::RecentCall* call, bool pointToPoint) {
    if (!call || !pointToPoint) return;
    const bool incoming = call->getDirection() == 0;
    // An incoming call counts as held when it was answered, an outgoing one when any participant
    // connected. A call from 1000 to 1090 gives a started row at 1000 and an ended row of length
    // 90 at 1090; otherwise a single missed row stands at the start time.
    const bool tookPlace = incoming ? call->wasAnswered() : call->anyParticipantConnected();
    if (tookPlace) {
        place(createCallStartedRow(incoming), nullptr, call->getStartTime());
        place(createCallEndedRow(call->getEndTime() - call->getStartTime()), nullptr,
              call->getEndTime());
    } else {
        place(createMissedCallRow(incoming), nullptr, call->getStartTime());
    }
}

bool ContactChatWindow::sendMessage(const QString& text) {
    return m_contact->sendMessage(m_conversation, text);
}

void ContactChatWindow::showEvent(QShowEvent* event) {
    ChatWindow::showEvent(event);
    // Puts back the draft that hideEvent or the destructor stored, replacing whatever the field
    // holds.
    entryField()->setPlainText(m_contact->unsentMessage());
    m_contact->markAllMessagesRead();
}

void ContactChatWindow::hideEvent(QHideEvent* event) {
    m_contact->setUnsentMessage(entryField()->toPlainText());
    ChatWindow::hideEvent(event);
}

}  // namespace Ui
}  // namespace Desko
