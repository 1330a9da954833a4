// Huddlet walls: the session-layer object behind one huddlet's message
// board. A wall follows the board's pubsub node (huddlet namespace "/" GUID
// "/messageBoard") on the huddlet's pubsub service, posts messages, deletes
// all messages and fetches older ones in two phases: getMessages is answered
// with a fetch session ("fetching"), and the messages come later in a
// "messages" request of the service's own, which the process-wide
// HuddletMessageHandler hands to the wall that asked.
//
// Ownership: the message board makes a wall with createHuddletWall and gives
// it up with destroy (unsubscribing) or release (locally); the wall deletes
// itself then, or, while a getMessages is outstanding, when that request
// ends. A fetch whose messages cannot come any more ends as failed: when
// the stream goes down (the messages handler hears of it) or when nothing
// has come for kSecondPhaseTimeoutMs (message_handlers.h). The event
// handler and the stream outlive the wall.
//
// Threads: construction and the wall operations on the GUI thread (destroy
// also on whatever thread releases a huddlet); pubsub items, answers and
// "messages" requests on the XMPP receive thread (time-outs on the
// housekeeping thread, ended fetches on the second-phase sweeper). The handler is called on those
// threads, inside "oldMessageRequestMutex" for fetched messages; it takes the model lock itself, so
// "oldMessageRequestMutex" comes before the model lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"

namespace Xmpp {
struct IqHandlerRegistration;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Implemented by the message board.
class HuddletWallEventHandler {
public:
    virtual ~HuddletWallEventHandler() = default;
    // One message, live or fetched; record and text are valid during the call.
    virtual void messageReceived(const VnHuddletMessages::HuddletMessage& record,
                                 const std::string& text) = 0;
    // The messages of a requestOlderMessages have all been reported (also
    // when the request failed: nothing more will come for it).
    virtual void oldMessageRequestComplete() = 0;
};

class HuddletWallInterface {
public:
    // Ends the subscription with an unsubscribe request, then deletes the
    // wall (deferred while a getMessages is outstanding).
    virtual void destroy() = 0;
    // The same without the unsubscribe request.
    virtual void release() = 0;
    // true: end the subscription (unsubscribe request); false: subscribe.
    virtual void setSubscription(bool end) = 0;
    virtual bool isFirstMessage(const vn_guid& message) = 0;
    // message null: from the newest. False (nothing sent) when message is the
    // board's first message, a request is outstanding or sending failed.
    virtual bool requestOlderMessages(const vn_guid* message, uint32_t maximum) = 0;
    // text: NUL-terminated UTF-8. True when the whole request was sent.
    virtual bool postMessage(const char* text) = 0;
    virtual bool unusedOperation(const void* argument) = 0;
    virtual bool deleteAllMessages() = 0;
    // Where getMessages, postRequest and deleteMessageRequest go.
    virtual void setServer(const char* server) = 0;

protected:
    virtual ~HuddletWallInterface() = default;
};

}  // namespace VnControl
}  // namespace ClientCore
