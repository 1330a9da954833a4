// The message board of one call conference: the board's node
// (management/conferences "/" conference GUID "/messageBoard") on the
// conference's pubsub service, one message per item, and posts of the
// user's messages to the same node. Items from any sender but that pubsub
// service are ignored with one line; an item without a message element is
// dropped.
//
// Owner: the message board model makes the wall with createConferenceWall
// and deletes it (the destructor unsubscribes and releases the publisher).
// The handler and the stream outlive the wall. The handler is called on the
// XMPP receive thread; setLowTraffic and post on the owner's thread.
#pragma once

#include <cstdint>

#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {

class ConferenceWallInterface {
public:
    // Unsubscribes (with an unsubscribe request) and releases the publisher.
    virtual ~ConferenceWallInterface() = default;
    // Called only when the value changes: true ends the subscription, false
    // subscribes again asking for the latest 20 items.
    virtual void setLowTraffic(bool on) = 0;
    // Publishes "<message from=... timestamp=...>" with the text escaped in
    // pieces of at most 1024 characters; false (nothing sent) when no
    // publish can be started.
    virtual bool post(const vn_guid& sender, const char* text) = 0;
};

// Implemented by the message board model.
class ConferenceWallEventHandler {
public:
    virtual ~ConferenceWallEventHandler() = default;
    // sender: null when the message named none; itemId NUL-terminated;
    // timestamp in seconds since 1970 as the sender wrote it.
    virtual void messageReceived(const vn_guid& sender, const char* itemId, int64_t timestamp,
                                 const char* text) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
