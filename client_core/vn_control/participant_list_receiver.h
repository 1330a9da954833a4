// Makes the participant-list receiver; the interfaces it shares with the user models are in
// client_core/session_api/participant_list_interface.h.
#pragma once

#include "client_core/session_api/participant_list_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Subscribes to the instance's participantList node on pubsubServer (all
// stored items) unless lowTraffic. handler and stream outlive the list.
// Null when pubsubServer is null or empty or the GUID is nil.
ParticipantListInterface* createParticipantList(ParticipantListEventHandler* handler,
                                                const vn_guid& instanceGuid,
                                                ::Xmpp::CommonInterface* stream,
                                                const char* pubsubServer, bool lowTraffic);

}  // namespace VnControl
}  // namespace ClientCore
