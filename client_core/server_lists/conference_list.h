// Makes the conference list; the interfaces it shares with the user models are in
// client_core/session_api/conference_list_interface.h.
#pragma once

#include "client_core/session_api/conference_list_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

ConferenceListInterface* createConferenceList(ConferenceListEventHandler* handler,
                                              ::Xmpp::CommonInterface* xmpp);

}  // namespace VnControl
}  // namespace ClientCore
