// UserModels: the requests that belong to the account as a whole.
#include <cstring>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/message_board.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace ClientCore {
namespace Models {

void UserModels::setLowTraffic(bool lowTraffic) {
    std::vector<Call*> calls;
    std::vector<Huddlet*> huddlets;
    std::vector<MessageBoard*> boards;
    {
        // The huddlet list follows it under the lock; calls, huddlets and
        // the huddlets' boards reach their receivers' streams and take the
        // lock themselves.
        TreeLock tree(*this);
        m_lowTraffic = lowTraffic;
        if (m_huddletList) m_huddletList->setLowTraffic(lowTraffic);
        for (const auto& entry : m_huddlets) {
            auto* huddlet = dynamic_cast<Huddlet*>(entry.second);
            if (!huddlet) continue;
            huddlets.push_back(huddlet);
            if (MessageBoard* board = huddlet->getMessageBoard()) boards.push_back(board);
        }
        for (ServerObject* object : m_calls) {
            if (auto* call = dynamic_cast<Call*>(object)) calls.push_back(call);
        }
    }
    // GUI thread: the models are deleted only here, so those collected stay.
    for (Call* call : calls) call->setLowTraffic(lowTraffic);
    for (Huddlet* huddlet : huddlets) huddlet->setLowTraffic(lowTraffic);
    for (MessageBoard* board : boards) board->setLowTraffic(lowTraffic);
    m_services->setLowTraffic(lowTraffic);
    if (m_xmppClient) m_xmppClient->sendPresenceStatus();
    m_services->setKeepaliveInterval(lowTraffic ? 0 : kKeepalivePeriod);
}

bool UserModels::queryHuddletUriHint(const char* text, const vn_guid* huddlet,
                                     ::Xmpp::IqResponseHandler* handler) {
    return queryHuddletUriAs(true, text, huddlet, handler);
}

bool UserModels::queryHuddletUri(const char* text, const vn_guid* huddlet,
                                 ::Xmpp::IqResponseHandler* handler) {
    return queryHuddletUriAs(false, text, huddlet, handler);
}

bool UserModels::queryHuddletUriAs(bool hint, const char* text, const vn_guid* huddlet,
                                   ::Xmpp::IqResponseHandler* handler) {
    if (!m_xmppClient || !text) return false;
    VnHuddletMessages::UriQuery query{};
    if (huddlet) query.huddlet = *huddlet;
    query.count = 1;
    // A cut address would ask about another huddlet's address.
    const size_t length = strnlen(text, sizeof query.entries[0].uri);
    if (length >= sizeof query.entries[0].uri) return false;
    memcpy(query.entries[0].uri, text, length);
    query.entries[0].uriIsHint = hint;

    // Escaping can make the element longer than the address: a payload cut
    // short would be malformed, so it is not sent.
    FixedTextBuffer<512> payload;
    VnHuddletMessages::writeUriQuery(payload, query);
    if (payload.truncated()) return false;

    char server[kServerTextSize];
    {
        TreeLock tree(*this);
        memcpy(server, m_managementServer, sizeof server);
    }
    if (server[0] == '\0') return false;
    char id[::Xmpp::kIqIdLength];
    ::Xmpp::generateIqId(id, sizeof id);
    return m_xmppClient->sendIq(server, strlen(server), id, sizeof id, ::Xmpp::IQ_GET,
                                payload.text(), payload.usedLength(), handler, 0);
}

}  // namespace Models
}  // namespace ClientCore
