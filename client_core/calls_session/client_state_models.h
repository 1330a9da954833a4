// Feeds what the account's own-account receivers report about the active
// call, the active endpoint and the account's participations to the user
// models, which resolve the GUIDs to their calls and endpoints. Message-board
// read positions are not followed here.
// Threads: as ClientStateEventHandler (the stream's receive thread, the
// client state's mutex released); each call takes the tree lock.
#pragma once

#include "client_core/client_state/client_state.h"
#include "client_core/models/server_object.h"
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
    void participationRemoved(const ::ClientCore::Xmpp::Participation& p) override {
        report(Models::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED, p);
    }
    void participationAdded(const ::ClientCore::Xmpp::Participation& p) override {
        report(Models::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, p);
    }
    void participationChanged(const ::ClientCore::Xmpp::Participation& p) override {
        report(Models::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_MODIFIED, p);
    }
    void huddletMessageBoardTimestamp(const vn_guid&, int64_t) override {}
    void conferenceMessageBoardTimestamp(const vn_guid&, int64_t) override {}

private:
    void report(uint32_t kind, const ::ClientCore::Xmpp::Participation& p) {
        m_user->callParticipationReported(kind, p.conference, p.jid.c_str(), p.phone, p.mainAudio,
                                          p.mainVideo, p.presenting);
    }

    Models::UserModels* const m_user;
};

}  // namespace VnControl
}  // namespace ClientCore
