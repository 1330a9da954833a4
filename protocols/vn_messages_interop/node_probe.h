// Waits until a publish-subscribe node holds an item, as a subscriber on
// another stream sees it. A node that another client creates with its first
// publish exists only once the server has handled that publish, and a
// subscription to a node that does not exist yet is refused for good; so the
// probe subscribes, asks for the stored items, waits a little for the item
// with a deadline, unsubscribes and tries again until the overall deadline.
//
// Call on a test thread; the stream's callbacks reach the probe on the
// receive thread and end before waitForItem returns.
#pragma once

#include <cstdint>

#include "protocols/xmpp/common_interface.h"

namespace VnInterop {

// server: the pubsub server's JID (null: the account's own); NUL-terminated
// texts. True once the item with itemId was fetched.
bool waitForItem(Xmpp::CommonInterface& xmpp, const char* server, const char* node,
                 const char* itemId, int timeoutMs = 20000);

// Sends a service-discovery query to the server and waits for its answer (of
// any kind). The server handles one stream's requests in order, so once the
// answer is in, everything this stream sent before (a subscription) has been
// handled too. True when an answer came in time.
bool roundTrip(Xmpp::CommonInterface& xmpp, const char* server, int timeoutMs = 20000);

}  // namespace VnInterop
