// Makes the conference wall; the interfaces it shares with the user models are in
// client_core/session_api/conference_wall_interface.h.
#pragma once

#include "client_core/session_api/conference_wall_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Null when handler or xmpp is null.
ConferenceWallInterface* createConferenceWall(ConferenceWallEventHandler* handler,
                                              const vn_guid& conference,
                                              ::Xmpp::CommonInterface* xmpp,
                                              const char* pubsubServer, bool lowTraffic);

}  // namespace VnControl
}  // namespace ClientCore
