// Publish-subscribe (XEP-0060) on one XMPP stream.
//
// A receiver is subscribed to one node with CommonInterface::subscribePubSub;
// the stream calls it (on its receive thread) until unsubscribePubSub has
// returned for it, so every receiver unsubscribes before it is destroyed.
// subscriptionEnded runs on the receive thread when the transport closes; the
// registration stays and resubscribes at the next establishment.
//
// A sender (CommonInterface::createPubSubSender) creates, configures,
// publishes to, retracts from, purges and deletes one node; it is handed back
// with release() or releaseAndDeleteNode(), never deleted by its user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/xml/xml_parser.h"

namespace Xmpp {

class PubSubReceiverRegistrationInterface {
public:
    // Asks for the node's items again (0 none, -1 all, else that many).
    virtual bool fetchItems(int32_t maximumItems) = 0;

protected:
    virtual ~PubSubReceiverRegistrationInterface() = default;
};

// An item's payload reaches the receiver through the parser-client slots:
// startElement/characters/endElement, endDocument when the item is complete,
// parseAborted when it was cut off.
class PubSubReceiverHandler : public Xml::XmlParserClient {
public:
    ~PubSubReceiverHandler() override = default;
    // id null with length 0 when the item has none.
    virtual void itemStart(PubSubReceiverRegistrationInterface* registration, const char* from,
                           size_t fromLength, const char* id, size_t idLength) = 0;
    // End of a fetched items list.
    virtual void itemsComplete() {}
    // The stream went down (DISCONNECT_REASON).
    virtual void subscriptionEnded(uint32_t reason) { (void)reason; }
    virtual void itemRetracted(PubSubReceiverRegistrationInterface* registration, const char* id,
                               size_t idLength) {
        (void)registration;
        (void)id;
        (void)idLength;
    }
    virtual void nodeRemoved(PubSubReceiverRegistrationInterface* registration) {
        (void)registration;
    }
};

enum PubSubAccessModel : uint32_t {
    PUBSUB_ACCESS_OPEN = 0,
    PUBSUB_ACCESS_PRESENCE = 1,
    PUBSUB_ACCESS_ROSTER = 2,
    PUBSUB_ACCESS_WHITELIST = 3,
};

enum PubSubSendLastItem : uint32_t {
    PUBSUB_SEND_LAST_NEVER = 0,
    PUBSUB_SEND_LAST_ON_SUB = 1,
    PUBSUB_SEND_LAST_ON_SUB_AND_PRESENCE = 2,
};

struct PubSubNodeConfig {
    uint32_t accessModel = PUBSUB_ACCESS_OPEN;
    uint32_t maximumItems = 1;
    bool purgeOffline = false;
    bool destroyOffline = false;
    uint32_t sendLastPublishedItem = PUBSUB_SEND_LAST_ON_SUB_AND_PRESENCE;
    bool deleteNodeOnRelease = true;
    bool notifyRetract = true;
};

class PubSubSenderInterface {
public:
    // itemId NUL-terminated or null.
    virtual bool publishItem(const char* payload, size_t payloadLength,
                             const char* itemId) = 0;   // 0
    virtual bool beginPublish(const char* itemId) = 0;  // 1
    // length 0 = text is NUL-terminated.
    virtual bool writePublishPayload(const char* text, size_t length) = 0;             // 2
    virtual bool endPublish() = 0;                                                     // 3
    virtual bool retractItem(const char* itemId, bool notify) = 0;                     // 4
    virtual bool purgeNode() = 0;                                                      // 5
    virtual void release() = 0;                                                        // 6
    virtual void releaseAndDeleteNode() = 0;                                           // 7
    virtual bool configureNode(const PubSubNodeConfig* config) = 0;                    // 8
    virtual void getNodeConfig(PubSubNodeConfig* out) = 0;                             // 9
    virtual bool setAffiliation(const char* jid, bool mayPublish, bool isMember) = 0;  // 10
    virtual bool removeAffiliation(const char* jid) = 0;                               // 11

protected:
    virtual ~PubSubSenderInterface() = default;
};

}  // namespace Xmpp
