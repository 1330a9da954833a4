// User-profile receiver: follows the user-profile node of the own account
// (items arrive as notifications, asked for by its "+notify" feature) and
// reports each profile item (the user's permissions) with every permission
// the item leaves out set to true.
//
// Only items carried by the account's own bare JID are taken: the profile
// decides what the user may do, so nobody else may set it. An item whose
// root is not a userProfile element is dropped without a report.
//
// Ownership: createUserProfileReceiver's caller; before deleting the
// receiver it calls setLowTraffic(true), which ends the subscription.
// Threads: callbacks on the XMPP receive thread; setLowTraffic and the
// destructor on the owner's thread.
#pragma once

#include "client_core/vn_control/vn_control.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

class UserProfileInterface {
public:
    virtual ~UserProfileInterface() = default;
    // true: unsubscribe (and leave the "+notify" feature out); false:
    // subscribe again. Repeating a state changes nothing.
    virtual void setLowTraffic(bool lowTraffic) = 0;
};

// Subscribes at once. handler and client outlive the receiver.
UserProfileInterface* createUserProfileReceiver(UserProfileEventHandler* handler,
                                                ::Xmpp::CommonInterface* client);

// Path of the user-profile node under the service's base URI.
constexpr const char* kUserProfileNodePath = "/management/user_profile";

}  // namespace VnControl
}  // namespace ClientCore
