// Pubsub receiver registrations and senders of one stream. Registrations
// are linked in the stream's list under "m_handlerMutex"; their receiver is
// read and cleared under "m_currentMutex".
#pragma once

#include <atomic>
#include <cstdint>

#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/pubsub.h"

namespace Xmpp {

class Common;

extern const char kPubSubNamespace[];

class PubSubReceiverRegistration : public IqResponseHandler,
                                   public PubSubReceiverRegistrationInterface {
public:
    PubSubReceiverRegistration(Common* stream, PubSubReceiverHandler* receiver, const char* node,
                               const char* server, int32_t maximumItems);

    bool fetchItems(int32_t maximumItems) override;
    void subscribe(bool unsubscribe);
    // At each establishment: subscribe again and fetch.
    void resubscribe();
    // The transport closed.
    void streamEnded(uint32_t reason);
    // Unlinked by unsubscribePubSub: freed once no items request is out.
    void release();
    // The stream is being destroyed: forget the receiver, free when idle.
    void detachFromStream();
    bool nodeIs(const char* node, size_t length) const;

    // Items reply.
    void resultReceived(uintptr_t value) override;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void parseAborted() override;
    void responseComplete() override;

    PubSubReceiverHandler* m_receiver;  // not owned; cleared when the registration ends
    PubSubReceiverRegistration* m_previous = nullptr;
    PubSubReceiverRegistration* m_next = nullptr;

private:
    ~PubSubReceiverRegistration() override = default;

    uint32_t m_parseState = 0;
    int32_t m_depth = 0;
    char m_node[256] = {};
    char m_server[257] = {};
    int32_t m_maximumItems;
    Common* m_stream;  // owner of the list this is on
    // Items requests out, plus one until release(): fetches come from any
    // thread while replies complete on the receive or housekeeping thread.
    std::atomic<uint32_t> m_references{1};
    void dropReference() {
        if (m_references.fetch_sub(1) == 1) delete this;
    }
};

class PubSubSender : public PubSubSenderInterface, public IqResponseHandler {
public:
    PubSubSender(Common* stream, const char* server, const char* node,
                 const PubSubNodeConfig* config, bool reconfigureIfExists, bool alwaysRecreate);

    bool publishItem(const char* payload, size_t payloadLength, const char* itemId) override;
    bool beginPublish(const char* itemId) override;
    bool writePublishPayload(const char* text, size_t length) override;
    bool endPublish() override;
    bool retractItem(const char* itemId, bool notify) override;
    bool purgeNode() override;
    void release() override;
    void releaseAndDeleteNode() override;
    bool configureNode(const PubSubNodeConfig* config) override;
    void getNodeConfig(PubSubNodeConfig* out) override;
    bool setAffiliation(const char* jid, bool mayPublish, bool isMember) override;
    bool removeAffiliation(const char* jid) override;

    void responseComplete() override;
    // Creates the node when not yet created and the stream is established.
    void createNodeIfDue();
    void start(bool alwaysRecreate);

    char m_node[256] = {};
    PubSubSender* m_next = nullptr;

private:
    ~PubSubSender() override = default;
    bool send(const char* payload, size_t length, bool tracked);
    bool sendDelete(bool tracked);

    Common* m_stream;  // outlives the sender
    char m_server[257] = {};
    PubSubNodeConfig m_config;
    bool m_reconfigureIfExists = false;
    bool m_created = false;
    bool m_recreatePending = false;
    // Tracked requests out, plus one until release() (as for receivers).
    std::atomic<uint32_t> m_references{1};
    void dropReference() {
        if (m_references.fetch_sub(1) == 1) delete this;
    }
    uint32_t m_sendHandle = 0;
};

}  // namespace Xmpp
