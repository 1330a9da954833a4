// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/session_api/request_handlers.h"

#include "client_core/models/participant_session_services.h"

#include "client_core/models/user_models.h"
#include "client_core/session_api/participant_list_interface.h"

namespace ClientCore {
namespace Models {

// The caller names the pubsub server here, so unlike the two requests below no management server
// is looked up. The session is given m_xmpp to work over.
VnControl::ParticipantListInterface* SessionParticipantServices::createParticipantList(
    VnControl::ParticipantListEventHandler* handler, const vn_guid& instanceGuid,
    const char* pubsubServer, bool lowTraffic) {
    return m_user->session().createParticipantList(handler, instanceGuid, m_xmpp, pubsubServer,
                                                   lowTraffic);
}

// False means the session was never asked, so the handler was not passed on. Otherwise the result
// is the session's own.
bool SessionParticipantServices::sendAddConferenceParticipant(
    const vn_guid& instanceGuid, uint32_t invitationType, const char* address,
    VnControl::ParticipantInviteResponseHandler* handler) {
    char server[UserModels::kServerTextSize];
    m_user->getManagementServer(server, sizeof server);
    // An empty text means no management server is known, so there is nowhere to send.
    if (!server[0]) return false;
    return m_user->session().sendAddConferenceParticipant(instanceGuid, invitationType, address,
                                                          handler, m_xmpp, server);
}

// Follows the same pattern as sendAddConferenceParticipant: look up the management server first,
// and give up with false before the handler is handed over if there is none.
bool SessionParticipantServices::requestDisconnectInfo(
    const vn_guid& participationGuid, VnControl::DisconnectInfoResponseHandler* handler) {
    char server[UserModels::kServerTextSize];
    m_user->getManagementServer(server, sizeof server);
    if (!server[0]) return false;
    return m_user->session().requestDisconnectInfo(participationGuid, handler, m_xmpp, server);
}

}  // namespace Models
}  // namespace ClientCore
