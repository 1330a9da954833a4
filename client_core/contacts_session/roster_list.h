// Makes the roster list; the interfaces it shares with the user models are in
// client_core/session_api/roster_list_interface.h.
#pragma once

#include "client_core/session_api/roster_list_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace Xmpp {

// handler and xmpp must outlive the list; store may be null. Null on failure.
RosterListInterface* createRosterList(RosterListEventHandler* handler,
                                      ::Xmpp::CommonInterface* xmpp, RosterListDataStore* store);

}  // namespace Xmpp
}  // namespace ClientCore
