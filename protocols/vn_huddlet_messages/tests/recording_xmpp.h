// An in-process stand-in of the XMPP stream for message tests: records the
// subscriptions, feature providers and IQs its users ask for, and lets a
// test drive a subscribed receiver as the stream's receive thread would
// (item, retraction, purge), with the item payload parsed by our XML reader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xml_parser.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/service_discovery.h"

namespace TestXmpp {

// Keeps what the code under test asks of the stream in plain public records that a test can
// inspect. subscribePubSub creates a Subscription, and the delivery helpers of RecordingXmpp use
// the receiver stored in it to play items back synchronously on the calling thread. IQs arrive
// either whole or in steps (start, writeIqPayload, endIq), where the handle is the one-based
// position in iqs. IQ handlers are noted as present or absent but not called, so a test has to
// drive an answer itself. Calls that are not recorded do nothing and return false, zero, null or
// their own argument.
struct Subscription : Xmpp::PubSubReceiverRegistrationInterface {
    // Claims success but delivers nothing; items reach the receiver through deliverItem and
    // deliverCutItem.
    bool fetchItems(int32_t) override { return true; }
    // Borrowed: it is not deleted with the subscription and must stay alive for as long as a test
    // delivers through it.
    Xmpp::PubSubReceiverHandler* receiver = nullptr;
    std::string node;
    std::string server;  // empty: none named
    int32_t maximumItems = 0;
    bool active = false;
    // Holds the flag given to unsubscribePubSub. False also means "not unsubscribed yet", so read
    // it together with active.
    bool sentUnsubscribe = false;
};

// Filled by position in the braces of the send and start methods, so a reordered field must be
// reordered there too.
struct Iq {
    uint32_t type;
    std::string to;  // empty: the account's server
    std::string payload;
    // True from the beginning for an IQ sent whole. A started one gets it from endIq, after which
    // writeIqPayload and endIq refuse the handle.
    bool ended = false;
    bool withHandler = false;
};

// Collects features offered by a provider.
class FeatureList : public Xmpp::ServiceDiscoveryInterface {
public:
    // Copies the name and keeps call order and duplicates, so a test can detect a feature that is
    // offered twice.
    void addFeature(const char* feature, Xmpp::FeatureCollector*) override {
        features.push_back(feature);
    }
    std::vector<std::string> features;
};

class RecordingXmpp : public Xmpp::CommonInterface {
public:
    // The second run after an explicit destroy() is harmless, because destroy empties the list it
    // deletes from.
    ~RecordingXmpp() override { destroy(); }

    // Pubsub delivery to the subscription's receiver (must be active).
    void deliverItem(Subscription& s, const std::string& id, const std::string& payload) {
        ASSERT_TRUE(s.active);
        // 11 is the length of "pubsub.test" and must change with it. An empty id is passed as a
        // null pointer with length 0, which stands for an item without an id.
        s.receiver->itemStart(&s, "pubsub.test", 11, id.empty() ? nullptr : id.c_str(), id.size());
        Xml::XmlParser parser;
        parser.setClient(s.receiver);
        // The final flag is set, so the payload has to be one complete document; anything else
        // fails the test and prints the payload.
        ASSERT_TRUE(parser.parse(payload.data(), static_cast<int>(payload.size()), true))
            << payload;
    }
    // An item whose stream dropped after `cut` characters of its payload.
    void deliverCutItem(Subscription& s, const std::string& id, const std::string& payload,
                        size_t cut) {
        ASSERT_TRUE(s.active);
        s.receiver->itemStart(&s, "pubsub.test", 11, id.c_str(), id.size());
        Xml::XmlParser parser;
        parser.setClient(s.receiver);
        // Not final, so the parser accepts an unfinished document and the result is of no
        // interest. With "<a>hi</a>" and a cut of 4 the receiver sees "<a>h" and then the abort.
        // cut must not exceed the payload's size.
        parser.parse(payload.data(), static_cast<int>(cut), false);
        s.receiver->parseAborted();
    }
    // Unlike the item helpers, this does not require an active subscription, so it can also play a
    // retraction that arrives after unsubscribing.
    void retract(Subscription& s, const std::string& id) {
        s.receiver->itemRetracted(&s, id.c_str(), id.size());
    }
    void purge(Subscription& s) { s.receiver->nodeRemoved(&s); }

    std::vector<Subscription*> subscriptions;  // owned
    // Borrowed pointers. A removed provider leaves a null slot, which keeps the handles of the
    // others valid.
    std::vector<Xmpp::ServiceDiscoveryFeatureProvider*> providers;
    int providersRemoved = 0;
    // Handles index into this list, so clearing it while a started IQ is still open would make
    // that handle point at nothing or at another IQ.
    std::vector<Iq> iqs;
    // Makes whole sends return false and starts return handle 0, with nothing recorded. IQs
    // already started can still be written and ended.
    bool refuseIq = false;
    int refusePayloadAfter = -1;  // writeIqPayload calls accepted before refusing

    // CommonInterface
    void destroy() override {
        // Every Subscription pointer handed out so far dangles after this, including the
        // registrations held by the code under test.
        for (Subscription* s : subscriptions) delete s;
        subscriptions.clear();
    }
    bool certificateDecision(bool) override { return false; }
    void setNetworkLogger(Xmpp::NetworkLogger*) override {}
    void dropNetwork() override {}
    void setLogger(LoggingInterface*) override {}
    void setValidateOutgoing(bool) override {}
    void setDnsTrace(bool) override {}
    void setRequestTimeout(uint64_t) override {}
    void log(const char*, ...) override {}
    void setDscp(uint32_t, uint32_t) override {}
    size_t getBareJid(char*, size_t) override { return 0; }
    size_t getFullJid(char*, size_t) override { return 0; }
    size_t getDomain(char*, size_t) override { return 0; }
    IpAddress* getServerAddress(IpAddress* out) override { return out; }
    bool sendIqToServer(const char*, size_t, uint32_t type, const char* payload, size_t length,
                        Xmpp::IqResponseHandler* handler, uintptr_t) override {
        if (refuseIq) return false;
        iqs.push_back(Iq{type, "", std::string(payload, length), true, handler != nullptr});
        return true;
    }
    bool sendIq(const char* to, size_t toLength, const char*, size_t, uint32_t type,
                const char* payload, size_t length, Xmpp::IqResponseHandler* handler,
                uintptr_t) override {
        if (refuseIq) return false;
        iqs.push_back(Iq{type, std::string(to, toLength), std::string(payload, length), true,
                         handler != nullptr});
        return true;
    }
    bool sendIqFrom(const char*, size_t, const char* to, size_t toLength, const char* id,
                    size_t idLength, uint32_t type, const char* payload, size_t length,
                    Xmpp::IqResponseHandler* handler, uintptr_t value) override {
        // The sender address is dropped, and refuseIq applies through sendIq.
        return sendIq(to, toLength, id, idLength, type, payload, length, handler, value);
    }
    uint32_t startIqToServer(const char*, size_t, uint32_t type, Xmpp::IqResponseHandler* handler,
                             uintptr_t) override {
        if (refuseIq) return 0;
        iqs.push_back(Iq{type, "", "", false, handler != nullptr});
        // The size after the push is the handle, so 0 stays free to mean failure. IQs sent whole
        // take positions too: one sendIq followed by one start gives handle 2.
        return static_cast<uint32_t>(iqs.size());
    }
    uint32_t startIqRequest(const char* to, size_t toLength, const char*, size_t, uint32_t type,
                            Xmpp::IqResponseHandler* handler, uintptr_t) override {
        if (refuseIq) return 0;
        iqs.push_back(Iq{type, std::string(to, toLength), "", false, handler != nullptr});
        return static_cast<uint32_t>(iqs.size());
    }
    uint32_t startIqFrom(const char*, size_t, const char* to, size_t toLength, const char* id,
                         size_t idLength, uint32_t type, Xmpp::IqResponseHandler* handler,
                         uintptr_t value) override {
        return startIqRequest(to, toLength, id, idLength, type, handler, value);
    }
    bool writeIqPayload(uint32_t handle, const char* text, size_t length) override {
        // Starting from 2, two calls pass this check and lower the counter to 0, and every later
        // call is refused until a test resets it. Negative values are not counted down, so -1 sets
        // no limit. A call with a bad handle uses up one of the count as well.
        if (refusePayloadAfter == 0) return false;
        if (refusePayloadAfter > 0) --refusePayloadAfter;
        if (handle == 0 || handle > iqs.size() || iqs[handle - 1].ended) return false;
        iqs[handle - 1].payload.append(text, length);
        pieces.push_back(std::string(text, length));
        return true;
    }
    bool endIq(uint32_t handle) override {
        if (handle == 0 || handle > iqs.size() || iqs[handle - 1].ended) return false;
        iqs[handle - 1].ended = true;
        return true;
    }
    // The chunks of all IQs in the order written, so a test can see how a payload was split;
    // Iq::payload holds only the joined text.
    std::vector<std::string> pieces;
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
    Xmpp::FeatureProviderRegistration* addFeatureProvider(
        Xmpp::ServiceDiscoveryFeatureProvider* provider, bool) override {
        providers.push_back(provider);
        // The handle is a one-based position dressed up as a pointer: the first provider gets 1,
        // which keeps it distinct from null. It must not be dereferenced.
        return reinterpret_cast<Xmpp::FeatureProviderRegistration*>(providers.size());
    }
    void removeFeatureProvider(Xmpp::FeatureProviderRegistration* handle, bool) override {
        size_t index = reinterpret_cast<size_t>(handle);
        ASSERT_TRUE(index >= 1 && index <= providers.size());
        // Catches a second removal through the same handle, since the first one nulled the slot.
        ASSERT_NE(nullptr, providers[index - 1]);
        providers[index - 1] = nullptr;
        ++providersRemoved;
    }
    bool sendDiscoInfoQuery(const char*, size_t, const char*, size_t,
                            Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    bool sendDiscoItemsQuery(const char*, size_t, const char*, size_t,
                             Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    // The output arguments stay untouched, so a caller sees whatever it had put in them.
    void getCurrentStanza(const char**, size_t*, const char**, size_t*, uint32_t*, const char**,
                          size_t*) override {}
    void setPresenceEventHandler(Xmpp::PresenceEventHandler*) override {}
    void setPresenceStatus(uint32_t, const char*) override {}
    bool sendPresenceStatus() override { return false; }
    bool sendUnavailablePresence() override { return false; }
    void setMessageEventHandler(Xmpp::MessageEventHandler*) override {}
    Xmpp::PubSubReceiverRegistrationInterface* subscribePubSub(
        Xmpp::PubSubReceiverHandler* receiver, const char* node, const char* server,
        int32_t maximumItems) override {
        // Each call adds a new record, even for a node that is already subscribed, so repeated
        // subscriptions stay visible to a test.
        Subscription* s = new Subscription;
        s->receiver = receiver;
        // std::string cannot be built from a null pointer, so null is stored as empty and the two
        // look the same afterwards.
        s->node = node ? node : "";
        s->server = server ? server : "";
        s->maximumItems = maximumItems;
        s->active = true;
        subscriptions.push_back(s);
        return s;
    }
    void unsubscribePubSub(Xmpp::PubSubReceiverRegistrationInterface* registration,
                           bool sendUnsubscribe) override {
        // The downcast is valid only for registrations that came from subscribePubSub.
        Subscription* s = static_cast<Subscription*>(registration);
        ASSERT_TRUE(s->active);
        // The record is marked and kept, not deleted, so that a test can still examine it; destroy
        // frees it.
        s->active = false;
        s->sentUnsubscribe = sendUnsubscribe;
    }
    Xmpp::ComponentLookupInterface* startComponentLookup(Xmpp::ComponentLookupResponseHandler*,
                                                         const char*, const char*,
                                                         const char*) override {
        return nullptr;
    }
    Xmpp::PingerInterface* createPing() override { return nullptr; }
    void getNetworkStats(Xmpp::NetworkStatistics*) override {}
};

}  // namespace TestXmpp
