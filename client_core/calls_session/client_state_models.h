// Feeds what the account's own-account receivers report about the active
// call, the active endpoint and the account's participations to the user
// models, which resolve the GUIDs to their calls and endpoints. It also
// keeps the message boards' read positions on the account's state: the
// boards read the stored position when they bind to their wall, a board the
// user reads publishes every board's position, and a position another
// client of the account published reaches the board it names. As the
// huddlet models' services it passes their activity-list touches on.
// Threads: as ClientStateEventHandler (the stream's receive thread, the
// client state's mutex released); each call takes the tree lock. The
// services run as HuddletModelServices says.
#pragma once

#include <atomic>

#include "client_core/client_state/client_state.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/server_object.h"
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace VnControl {

class ClientStateModels : public ::ClientCore::Xmpp::ClientStateEventHandler,
                          public Models::HuddletModelServices {
public:
    // user outlives this.
    explicit ClientStateModels(Models::UserModels* user) : m_user(user) {}
    // Leaves the huddlet list's services when still registered.
    ~ClientStateModels() override;

    // Where the read positions are kept (null: nowhere); while one is set
    // this is the huddlet list's services. Any thread, no tree lock; the
    // state outlives this or is replaced first, and null is set before the
    // user models go.
    void setClientState(::ClientCore::Xmpp::ClientStateInterface* state);

    // --- Models::HuddletModelServices ---------------------------------------------
    void touchHuddlet(Models::Huddlet* huddlet) override;
    void touchCall(Models::Call* call) override;
    void mergeHuddletItems(Models::Huddlet* huddlet, Models::Call* call) override;
    void detachHuddlet(Models::Huddlet* huddlet) override;
    int64_t messageBoardTimestamp(const vn_guid& guid) override;
    void publishMessageBoardReadPositions() override;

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
    void huddletMessageBoardTimestamp(const vn_guid& huddlet, int64_t timestamp) override;
    void conferenceMessageBoardTimestamp(const vn_guid& conference, int64_t timestamp) override;

    // A call has just come from the device list: the participations the
    // state already holds for it (items naming its participation GUID or its
    // conference instance, which arrived while no call held them) reach it
    // as added. Any thread with no tree lock and no client-state lock held.
    void reportHeldParticipations(const vn_guid& participation, const vn_guid& instance);

    // The models' record of one item (no media-session GUID: items carry none).
    static Models::AddressParticipation recordOf(const ::ClientCore::Xmpp::Participation& p);

private:
    void report(uint32_t kind, const ::ClientCore::Xmpp::Participation& p) {
        m_user->callParticipationReported(kind, p.conference, recordOf(p));
    }

    Models::UserModels* const m_user;
    std::atomic<::ClientCore::Xmpp::ClientStateInterface*> m_state{nullptr};
    std::atomic<bool> m_registered{false};
};

}  // namespace VnControl
}  // namespace ClientCore
