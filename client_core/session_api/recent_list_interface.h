// The user's call history: one recent call per item of the own account's
// recent-calls node. The receiver keeps nothing; it fetches the latest 20
// items when it subscribes (and at every new session) and hands each call
// record with its item id to the handler, which drops ids it already holds.
//
// Owner: the user models; switch it to low traffic (which ends the
// subscription) before deleting it. Handler calls run on the XMPP receive
// thread; setLowTraffic on the caller's thread (the GUI thread).
#pragma once

#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace ClientCore {
namespace VnControl {

class RecentListInterface {
public:
    virtual ~RecentListInterface() = default;
    // On: ends the subscription (no request) and withdraws the feature; off:
    // subscribes again, which fetches the latest items.
    virtual void setLowTraffic(bool on) = 0;
};

class RecentListEventHandler {
public:
    virtual ~RecentListEventHandler() = default;
    // itemId NUL-terminated; both valid only during the call.
    virtual void recentCallReceived(const char* itemId,
                                    const VnManagementClientMessages::RecentInvitation& call) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
