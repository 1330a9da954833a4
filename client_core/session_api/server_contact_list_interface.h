// The session-layer side of the contact list the service keeps in the
// account's contacts node: receives the contact items, reports each change
// to the user models, remembers which contacts it reported so that it can
// report their removal when the node is emptied, and sends the addContact,
// modifyContact and removeContact requests to the management server.
//
// Threads: reports on the XMPP receive thread; requests on their caller's
// thread. The server address is guarded by the list's own mutex.
#pragma once

#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_contact_messages/contact_messages.h"

namespace Xmpp {
class IqResponseHandler;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

class ContactListInterface {
public:
    virtual ~ContactListInterface() = default;
    // Copies at most 127 characters; null or empty clears it.
    virtual void setServerAddress(const char* jid) = 0;
    virtual void setLowTraffic(bool lowTraffic) = 0;
    // Each answers whether the request was sent; nothing is sent while no
    // server address is set. handler receives the addContact answer.
    virtual bool addContact(const VnManagementClientMessages::ContactDetails& details,
                            ::Xmpp::IqResponseHandler* handler) = 0;
    virtual bool modifyContact(const VnManagementClientMessages::ContactEntry& entry) = 0;
    virtual bool removeContact(const vn_guid& guid) = 0;
};

// The user models' side (XMPP receive thread).
class ContactListEventHandler {
public:
    virtual ~ContactListEventHandler() = default;
    virtual void contactChanged(const VnManagementClientMessages::ContactEntry& entry) = 0;
    virtual void contactRemoved(const vn_guid& guid) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
