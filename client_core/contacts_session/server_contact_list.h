// Makes the server contact list; the interfaces it shares with the user models are in
// client_core/session_api/server_contact_list_interface.h.
#pragma once

#include "client_core/session_api/server_contact_list_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Subscribes at once. handler and xmpp must outlive the list; the caller
// deletes it (which unsubscribes). Null on failure.
ContactListInterface* createContactList(ContactListEventHandler* handler,
                                        ::Xmpp::CommonInterface* xmpp);

}  // namespace VnControl
}  // namespace ClientCore
