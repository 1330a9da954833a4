// Follows the information node the service publishes for one conference
// (owner, numeric id, dial-in and web addresses, passcode, times, flags) and
// hands every published version to the call model that asked for it. The
// node is "<base>/management/configured_conferences/<GUID>/info" for a
// configured conference, else "<base>/management/conferences/<GUID>/info".
// Only items published after the subscription arrive (no stored items), and
// only items from the named pubsub service are read.
//
// Ownership: createConferenceInfoReceiver's caller, which ends it with
// destroyConferenceInfoReceiver.
// Threads: the handler is called on the XMPP receive thread with the
// receiver's lock held (the record is valid during the call only);
// setLowTraffic and destruction run on the models' thread WITHOUT the model
// lock. Destruction waits for a report in progress to end, so the handler
// must not destroy the receiver.
#pragma once

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

namespace ClientCore {
namespace VnControl {

class ConferenceInfoEventHandler {
public:
    virtual ~ConferenceInfoEventHandler() = default;
    virtual void conferenceInfoReceived(const VnManagementClientMessages::ConferenceInfo& info) = 0;
};

class ConferenceInfoReceiverInterface {
public:
    virtual ~ConferenceInfoReceiverInterface() = default;
    // true ends the subscription; false subscribes again to the same node
    // when not subscribed. A repeat changes nothing.
    virtual void setLowTraffic(bool lowTraffic) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
