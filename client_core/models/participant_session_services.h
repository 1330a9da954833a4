// The participant models' requests over the account's XMPP stream: the
// session layer's participant list, "addConferenceParticipant" and
// "disconnectedCallInfo" to the user models' management server (read at
// each send, so a later hello's bridge is used).
//
// Ownership: whoever wires the calls (one per user models); the stream and
// the user models outlive it. Called without the tree lock.
#pragma once

#include "client_core/models/participant_call.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Models {

class UserModels;

class SessionParticipantServices : public ParticipantServices {
public:
    SessionParticipantServices(UserModels* user, ::Xmpp::CommonInterface* xmpp)
        : m_user(user), m_xmpp(xmpp) {}

    VnControl::ParticipantListInterface* createParticipantList(
        VnControl::ParticipantListEventHandler* handler, const vn_guid& instanceGuid,
        const char* pubsubServer, bool lowTraffic) override;
    // False, sending nothing, while no management server is known.
    bool sendAddConferenceParticipant(
        const vn_guid& instanceGuid, uint32_t invitationType, const char* address,
        VnControl::ParticipantInviteResponseHandler* handler) override;
    bool requestDisconnectInfo(const vn_guid& participationGuid,
                               VnControl::DisconnectInfoResponseHandler* handler) override;

private:
    UserModels* const m_user;
    ::Xmpp::CommonInterface* const m_xmpp;
};

}  // namespace Models
}  // namespace ClientCore
