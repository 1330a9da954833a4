// Feeds what the account's own-account receivers report about the active
// call and the active endpoint to the user models, which resolve the GUIDs
// to their calls and endpoints. Participations and message-board read
// positions are not followed here.
// Threads: as ClientStateEventHandler (the stream's receive thread, the
// client state's mutex released); each call takes the tree lock.
#pragma once

#include "client_core/client_state/client_state.h"
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace VnControl {

class ClientStateModels : public ::ClientCore::Xmpp::ClientStateEventHandler {
public:
    // user outlives this.
    explicit ClientStateModels(Models::UserModels* user) : m_user(user) {}

    void activeEndpointChanged(const ::ClientCore::Xmpp::ActiveEndpoint& endpoint) override {
        m_user->activeEndpointChanged(endpoint.guid, endpoint.setBy.c_str());
    }
    void activeCallRemoved(const vn_guid& conference, const char* setBy) override {
        m_user->activeCallRemoved(conference, setBy);
    }
    void activeCallAdded(const vn_guid& conference, const char* setBy) override {
        m_user->activeCallAdded(conference, setBy);
    }
    void activeCallUpdated(const vn_guid& conference, const char* setBy) override {
        m_user->activeCallUpdated(conference, setBy);
    }
    void participationRemoved(const ::ClientCore::Xmpp::Participation&) override {}
    void participationAdded(const ::ClientCore::Xmpp::Participation&) override {}
    void participationChanged(const ::ClientCore::Xmpp::Participation&) override {}
    void huddletMessageBoardTimestamp(const vn_guid&, int64_t) override {}
    void conferenceMessageBoardTimestamp(const vn_guid&, int64_t) override {}

private:
    Models::UserModels* const m_user;
};

}  // namespace VnControl
}  // namespace ClientCore
