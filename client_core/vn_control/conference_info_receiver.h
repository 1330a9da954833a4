// Makes the conference-information receiver; the interfaces it shares with the user models are in
// client_core/session_api/conference_info_interface.h.
#pragma once

#include "client_core/session_api/conference_info_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Subscribes at once unless lowTraffic. handler and stream outlive the
// receiver. Null for a nil GUID, no stream or an empty server.
ConferenceInfoReceiverInterface* createConferenceInfoReceiver(
    const vn_guid& conferenceGuid, bool configured, ConferenceInfoEventHandler* handler,
    ::Xmpp::CommonInterface* stream, const char* pubsubServer, bool lowTraffic);
// Ends the subscription, then deletes the receiver (null is fine).
void destroyConferenceInfoReceiver(ConferenceInfoReceiverInterface* receiver);

}  // namespace VnControl
}  // namespace ClientCore
