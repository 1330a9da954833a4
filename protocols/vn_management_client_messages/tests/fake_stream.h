// A stream stand-in for tests: records the IQs sent through it and the pubsub
// subscriptions made on it; every other operation is inert.
#pragma once

#include <string>
#include <vector>

#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"

// Nothing here calls back into the code under test: handlers for IQs are only stored, and those
// for presence, messages and pubsub are dropped. A test that wants a reply delivered has to call
// the handler kept in sent itself. The inert operations answer false, 0 or null, so code under
// test that depends on one of them takes its failure path.
class FakeStream : public Xmpp::CommonInterface {
public:
    // The texts are copies and outlive the buffers passed to the send call. The handler is a plain
    // pointer that is not owned here, so it must still exist when a test uses it. The uintptr_t
    // argument of the send call is not kept.
    struct SentIq {
        // Empty for an IQ sent through sendIqToServer, which has no addressee argument.
        std::string to;
        std::string id;
        uint32_t type;
        std::string payload;
        Xmpp::IqResponseHandler* handler;
    };
    std::vector<SentIq> sent;
    // Set to false to make sendIqToServer and sendIq refuse. The check comes before the push, so a
    // refused IQ leaves no entry in sent.
    bool acceptSends = true;
    int subscriptions = 0;
    int unsubscriptions = 0;
    // Holds the node of the latest subscription only; an earlier one is overwritten.
    std::string subscribedNode;

    void destroy() override {}
    bool certificateDecision(bool) override { return false; }
    void setNetworkLogger(Xmpp::NetworkLogger*) override {}
    void dropNetwork() override {}
    void setLogger(LoggingInterface*) override {}
    void setValidateOutgoing(bool) override {}
    void setDnsTrace(bool) override {}
    void setRequestTimeout(uint64_t) override {}
    void log(const char*, ...) override {}
    void setDscp(uint32_t, uint32_t) override {}
    // The JID and domain getters return 0 and leave the buffer unwritten, so a caller must not
    // read it as text afterwards.
    size_t getBareJid(char*, size_t) override { return 0; }
    size_t getFullJid(char*, size_t) override { return 0; }
    size_t getDomain(char*, size_t) override { return 0; }
    IpAddress* getServerAddress(IpAddress* out) override { return out; }
    bool sendIqToServer(const char* id, size_t idLength, uint32_t type, const char* payload,
                        size_t payloadLength, Xmpp::IqResponseHandler* handler,
                        uintptr_t) override {
        if (!acceptSends) return false;
        // Both texts are built from pointer and length, so neither needs a terminating zero and a
        // wrong length passed by the caller shows up in the recorded text.
        sent.push_back(
            {"", std::string(id, idLength), type, std::string(payload, payloadLength), handler});
        return true;
    }
    bool sendIq(const char* to, size_t toLength, const char* id, size_t idLength, uint32_t type,
                const char* payload, size_t payloadLength, Xmpp::IqResponseHandler* handler,
                uintptr_t) override {
        if (!acceptSends) return false;
        sent.push_back({std::string(to, toLength), std::string(id, idLength), type,
                        std::string(payload, payloadLength), handler});
        return true;
    }
    bool sendIqFrom(const char*, size_t, const char*, size_t, const char*, size_t, uint32_t,
                    const char*, size_t, Xmpp::IqResponseHandler*, uintptr_t) override {
        return false;
    }
    // The piecewise route (start, writeIqPayload, endIq) is not recorded: starting gives 0 and the
    // later steps give false. Only IQs sent whole through sendIqToServer or sendIq reach sent.
    uint32_t startIqToServer(const char*, size_t, uint32_t, Xmpp::IqResponseHandler*,
                             uintptr_t) override {
        return 0;
    }
    uint32_t startIqRequest(const char*, size_t, const char*, size_t, uint32_t,
                            Xmpp::IqResponseHandler*, uintptr_t) override {
        return 0;
    }
    uint32_t startIqFrom(const char*, size_t, const char*, size_t, const char*, size_t, uint32_t,
                         Xmpp::IqResponseHandler*, uintptr_t) override {
        return 0;
    }
    bool writeIqPayload(uint32_t, const char*, size_t) override { return false; }
    bool endIq(uint32_t) override { return false; }
    bool sendIqError(const char*, size_t, const char*, size_t, const char*, size_t,
                     uint32_t) override {
        return false;
    }
    bool sendPresence(const char*, size_t, const char*, size_t, const char*) override {
        return false;
    }
    bool sendPresenceProbe(const char*, size_t, const char*, size_t) override { return false; }
    bool sendPresenceSubscribe(const char*, size_t, const char*, size_t) override { return false; }
    bool sendPresenceSubscribed(const char*, size_t, const char*, size_t, bool) override {
        return false;
    }
    bool setQueueEnabled(bool) override { return false; }
    bool flushQueue() override { return false; }
    void setKeepalivePing(bool) override {}
    bool networkChanged() override { return false; }
    Xmpp::PubSubSenderInterface* createPubSubSender(const char*, const char*,
                                                    const Xmpp::PubSubNodeConfig*, bool,
                                                    bool) override {
        return nullptr;
    }
    Xmpp::PubSubSenderInterface* createPubSubSenderOn(const char*, const Xmpp::PubSubNodeConfig*,
                                                      bool, bool, const char*) override {
        return nullptr;
    }
    Xmpp::IqHandlerRegistration* registerIqRequestHandler(Xmpp::IqRequestHandler*,
                                                          const char*) override {
        return nullptr;
    }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration*) override {}
    uint64_t addService(const char*, bool) override { return 0; }
    uint64_t matchServices(const char (*)[128], uint32_t) override { return 0; }
    Xmpp::FeatureProviderRegistration* addFeatureProvider(Xmpp::ServiceDiscoveryFeatureProvider*,
                                                          bool) override {
        return nullptr;
    }
    void removeFeatureProvider(Xmpp::FeatureProviderRegistration*, bool) override {}
    bool sendDiscoInfoQuery(const char*, size_t, const char*, size_t,
                            Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    bool sendDiscoItemsQuery(const char*, size_t, const char*, size_t,
                             Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    // The output arguments are left untouched, so the caller sees whatever it put there before the
    // call.
    void getCurrentStanza(const char**, size_t*, const char**, size_t*, uint32_t*, const char**,
                          size_t*) override {}
    void setPresenceEventHandler(Xmpp::PresenceEventHandler*) override {}
    void setPresenceStatus(uint32_t, const char*) override {}
    bool sendPresenceStatus() override { return false; }
    bool sendUnavailablePresence() override { return false; }
    void setMessageEventHandler(Xmpp::MessageEventHandler*) override {}
    // Succeeds on each call and hands out the same registration object, so two subscriptions
    // cannot be told apart by pointer. The node must not be null, since it is assigned to a
    // std::string.
    Xmpp::PubSubReceiverRegistrationInterface* subscribePubSub(Xmpp::PubSubReceiverHandler*,
                                                               const char* node, const char*,
                                                               int32_t maximumItems) override {
        ++subscriptions;
        subscribedNode = node;
        lastMaximumItems = maximumItems;
        return &m_registration;
    }
    // Counts only the pointer that subscribePubSub gave out; null or a foreign registration
    // changes nothing. There is no check that a subscription is still open, so giving the same
    // pointer back twice counts 2.
    void unsubscribePubSub(Xmpp::PubSubReceiverRegistrationInterface* registration, bool) override {
        if (registration == &m_registration) ++unsubscriptions;
    }
    Xmpp::ComponentLookupInterface* startComponentLookup(Xmpp::ComponentLookupResponseHandler*,
                                                         const char*, const char*,
                                                         const char*) override {
        return nullptr;
    }
    Xmpp::PingerInterface* createPing() override { return nullptr; }
    void getNetworkStats(Xmpp::NetworkStatistics*) override {}
    // Keeps -2 until the first subscribePubSub call, then the limit passed in the latest one.
    int32_t lastMaximumItems = -2;

private:
    // Lives inside the stream, so the pointer handed out is valid only as long as the FakeStream
    // and must not be deleted by its receiver. fetchItems reports success but delivers no items.
    class Registration : public Xmpp::PubSubReceiverRegistrationInterface {
    public:
        bool fetchItems(int32_t) override { return true; }
    } m_registration;
};
