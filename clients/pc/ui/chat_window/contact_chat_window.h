// The one-to-one chat with a contact, shown in the contact details pane of
// the home screen: the contact's stored messages and calls, then each
// message received or sent while it is open. Replies go to the
// conversation of the last message received.
//
// Holds a reference on the contact for its lifetime. GUI thread only.
#pragma once

#include <ctime>

#include "client_core/models/contact.h"
#include "clients/pc/ui/chat_window/chat_window.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace Models {
class RecentCall;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Ui {

class ContactChatWindow : public ChatWindow, public ClientCore::Models::ContactMessageEnumerator {
    Q_OBJECT

public:
    explicit ContactChatWindow(Models::Contact* contact, QWidget* parent = nullptr);
    ~ContactChatWindow() override;

    Models::Contact* contact() const { return m_contact; }

    // A stored message (construction).
    void visit(const ClientCore::Models::ContactMessage& message) override;

public slots:
    void messageReceived(time_t timestamp, ::Xmpp::CHAT_TYPE type, QString body, QString subject,
                         const ClientCore::Models::ConversationHandle* conversation);
    void messageSent(time_t timestamp, ::Xmpp::CHAT_TYPE type, QString body, QString subject,
                     const ClientCore::Models::ConversationHandle* conversation);
    void chatStateReceived(time_t timestamp, ::Xmpp::CHAT_STATE state);
    void recentCall(ClientCore::Models::RecentCall* call, bool pointToPoint);

protected:
    bool sendMessage(const QString& text) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void place(QWidget* row, Models::Contact* author, int64_t timestamp);

    Models::Contact* m_contact;  // referenced
    const ClientCore::Models::ConversationHandle* m_conversation = nullptr;  // the contact's
};

}  // namespace Ui
}  // namespace Desko
