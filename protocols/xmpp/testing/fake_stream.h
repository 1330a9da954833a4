// An in-memory XMPP stream (Xmpp::CommonInterface) for the tests
// of the modules above the stream. It records what its user sends (IQs with
// their handlers and request values, IQ errors), registers and subscribes,
// and lets the test play the other end: answer a recorded IQ with a result,
// an error or a time-out, hand a get or set to the registered request
// handler, and deliver pubsub items, retractions and purges to a subscribed
// receiver. Everything else it does not model is inert (false, 0 or null).
//
// Owner: the test; it must outlive every user of the stream. Sends,
// registrations and the accessors may be called from any thread. The
// deliver* calls run the user's callbacks on the calling thread (as the
// stream's receive thread would), one delivery at a time, holding no lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/xmpp_network.h"

namespace XmppTesting {

// One IQ as its user handed it to the stream.
struct SentIq {
    std::string from;  // empty unless given (sendIqFrom, startIqFrom, sendIqError)
    std::string to;    // empty: the account's server
    std::string id;
    uint32_t type = 0;                // Xmpp::IqType; IQ_ERROR for sendIqError
    std::string payload;              // for a started IQ: its pieces joined
    std::vector<std::string> pieces;  // writeIqPayload texts of a started IQ
    Xmpp::IqResponseHandler* handler = nullptr;
    uintptr_t requestValue = 0;
    uint32_t errorCondition = 0;  // sendIqError's condition
    bool ended = true;            // false from startIq... until endIq
    bool answered = false;        // a deliverResult/Error/Timeout completed it
};

// One subscribePubSub; stays listed (and owned by the stream) after it ended.
struct Subscription : Xmpp::PubSubReceiverRegistrationInterface {
    bool fetchItems(int32_t) override { return true; }
    bool active() const { return unsubscribes == 0; }

    Xmpp::PubSubReceiverHandler* receiver = nullptr;  // owned by the subscriber
    std::string node;
    std::string server;  // empty: none named
    int32_t maximumItems = 0;
    int unsubscribes = 0;  // unsubscribePubSub calls for it
    bool sentUnsubscribe = false;
};

class FakeStream : public Xmpp::CommonInterface {
public:
    FakeStream();
    ~FakeStream() override;
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    // ---- What the user did ----
    std::vector<SentIq> sent() const;  // IQs in the order sent (a copy)
    // Waits until the predicate over sent() holds; false after 10 s.
    bool waitSent(const std::function<bool(const std::vector<SentIq>&)>& predicate);
    std::vector<std::string> services() const;  // addService namespaces; bit i = entry i
    std::string requestNamespace() const;       // of the registered request handler
    size_t subscriptionCount() const;
    Subscription& subscription(size_t index);  // in subscription order
    // Features the registered providers offer now, in provider order.
    std::vector<std::string> features();
    size_t providerCount() const;  // registered and not removed
    // Provider number `index` in registration order; null once removed.
    Xmpp::ServiceDiscoveryFeatureProvider* provider(size_t index) const;
    // removeFeatureProvider calls, those it ignored (a handle removed before
    // or never given out) included: a test can tell a double removal apart.
    size_t providerRemovals() const;

    // ---- Failures to inject ----
    // While false every send is refused (false, or handle 0) and not recorded.
    void setAcceptSends(bool accept);
    // After this many more writeIqPayload calls, every further one fails
    // (-1: never).
    void failPayloadWritesAfter(int writes);

    // ---- Playing the other end ----
    // Answer sent IQ number `index` (of sent()) once, as the stream would:
    // resultReceived, the payload through the parser slots, endDocument; or
    // setError then endDocument; or timedOut. False when that IQ has no
    // handler or was answered before.
    bool deliverResult(size_t index, const std::string& payload = std::string());
    bool deliverError(size_t index, uint32_t condition,
                      uint32_t errorType = Xmpp::STANZA_ERROR_TYPE_CANCEL,
                      const char* text = nullptr);
    bool deliverTimeout(size_t index);
    // A get or set for the registered request handler (whatever the payload's
    // namespace): requestStarted, the payload, endDocument; getCurrentStanza
    // answers its addressing meanwhile. False when none is registered.
    bool deliverRequest(const std::string& from, const std::string& to, const std::string& id,
                        uint32_t type, const std::string& payload);
    // Pubsub events for an active subscription: itemStart (id null when
    // empty), the payload, endDocument; the same cut after `bytes` bytes and
    // ended with parseAborted; itemRetracted; nodeRemoved. deliverItem is
    // also false when the payload is not well-formed XML (the receiver got
    // the events before the fault, then endDocument): a mistyped test item
    // shows.
    bool deliverItem(Subscription& s, const std::string& id, const std::string& payload);
    bool deliverCutItem(Subscription& s, const std::string& id, const std::string& payload,
                        size_t bytes);
    bool deliverRetraction(Subscription& s, const std::string& id);
    bool deliverPurge(Subscription& s);

    // ---- Xmpp::CommonInterface ----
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
    size_t getBareJid(char*, size_t) override { return 0; }
    size_t getFullJid(char*, size_t) override { return 0; }
    size_t getDomain(char*, size_t) override { return 0; }
    IpAddress* getServerAddress(IpAddress* out) override { return out; }
    bool sendIqToServer(const char* id, size_t idLength, uint32_t type, const char* payload,
                        size_t payloadLength, Xmpp::IqResponseHandler* handler,
                        uintptr_t requestValue) override;
    bool sendIq(const char* to, size_t toLength, const char* id, size_t idLength, uint32_t type,
                const char* payload, size_t payloadLength, Xmpp::IqResponseHandler* handler,
                uintptr_t requestValue) override;
    bool sendIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                    const char* id, size_t idLength, uint32_t type, const char* payload,
                    size_t payloadLength, Xmpp::IqResponseHandler* handler,
                    uintptr_t requestValue) override;
    uint32_t startIqToServer(const char* id, size_t idLength, uint32_t type,
                             Xmpp::IqResponseHandler* handler, uintptr_t requestValue) override;
    uint32_t startIqRequest(const char* to, size_t toLength, const char* id, size_t idLength,
                            uint32_t type, Xmpp::IqResponseHandler* handler,
                            uintptr_t requestValue) override;
    uint32_t startIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                         const char* id, size_t idLength, uint32_t type,
                         Xmpp::IqResponseHandler* handler, uintptr_t requestValue) override;
    bool writeIqPayload(uint32_t handle, const char* text, size_t length) override;
    bool endIq(uint32_t handle) override;
    bool sendIqError(const char* from, size_t fromLength, const char* to, size_t toLength,
                     const char* id, size_t idLength, uint32_t condition) override;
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
    Xmpp::IqHandlerRegistration* registerIqRequestHandler(Xmpp::IqRequestHandler* handler,
                                                          const char* ns) override;
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration* registration) override;
    uint64_t addService(const char* ns, bool listed) override;
    uint64_t matchServices(const char (*)[128], uint32_t) override { return 0; }
    Xmpp::FeatureProviderRegistration* addFeatureProvider(
        Xmpp::ServiceDiscoveryFeatureProvider* provider, bool announceNow) override;
    void removeFeatureProvider(Xmpp::FeatureProviderRegistration* handle,
                               bool announceNow) override;
    bool sendDiscoInfoQuery(const char*, size_t, const char*, size_t,
                            Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    bool sendDiscoItemsQuery(const char*, size_t, const char*, size_t,
                             Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    void getCurrentStanza(const char** from, size_t* fromLength, const char** to, size_t* toLength,
                          uint32_t* type, const char** id, size_t* idLength) override;
    void setPresenceEventHandler(Xmpp::PresenceEventHandler*) override {}
    void setPresenceStatus(uint32_t, const char*) override {}
    bool sendPresenceStatus() override { return false; }
    bool sendUnavailablePresence() override { return false; }
    void setMessageEventHandler(Xmpp::MessageEventHandler*) override {}
    Xmpp::PubSubReceiverRegistrationInterface* subscribePubSub(
        Xmpp::PubSubReceiverHandler* receiver, const char* node, const char* server,
        int32_t maximumItems) override;
    void unsubscribePubSub(Xmpp::PubSubReceiverRegistrationInterface* registration,
                           bool sendUnsubscribe) override;
    Xmpp::ComponentLookupInterface* startComponentLookup(Xmpp::ComponentLookupResponseHandler*,
                                                         const char*, const char*,
                                                         const char*) override {
        return nullptr;
    }
    Xmpp::PingerInterface* createPing() override { return nullptr; }
    void getNetworkStats(Xmpp::NetworkStatistics*) override {}

private:
    uint32_t record(SentIq iq);  // handle (index + 1), 0 when refused
    Xmpp::IqResponseHandler* takeForAnswer(size_t index, uintptr_t* value);

    mutable VnStdMutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SentIq> m_sent VN_GUARDED_BY(m_mutex);
    bool m_acceptSends VN_GUARDED_BY(m_mutex) = true;
    int m_payloadWritesLeft VN_GUARDED_BY(m_mutex) = -1;
    std::vector<std::string> m_services VN_GUARDED_BY(m_mutex);
    // Owned by the registrant.
    Xmpp::IqRequestHandler* m_requestHandler VN_GUARDED_BY(m_mutex) = nullptr;
    std::string m_requestNamespace VN_GUARDED_BY(m_mutex);
    // Null once removed.
    std::vector<Xmpp::ServiceDiscoveryFeatureProvider*> m_providers VN_GUARDED_BY(m_mutex);
    size_t m_providerRemovals VN_GUARDED_BY(m_mutex) = 0;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions VN_GUARDED_BY(m_mutex);
    SentIq m_current;  // the request being delivered (delivering thread only)
};

// A fake stream whose end the test plays: the registered request handlers
// hear streamDown, as on a real stream.
class DroppableStream : public FakeStream {
public:
    Xmpp::IqHandlerRegistration* registerIqRequestHandler(Xmpp::IqRequestHandler* handler,
                                                          const char* ns) override {
        Xmpp::IqHandlerRegistration* made = FakeStream::registerIqRequestHandler(handler, ns);
        VnStdLock hold(m_dropMutex);
        m_registered.emplace_back(made, handler);
        return made;
    }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration* registration) override {
        {
            VnStdLock hold(m_dropMutex);
            for (size_t i = 0; i < m_registered.size(); ++i) {
                if (m_registered[i].first == registration) {
                    m_registered.erase(m_registered.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
        FakeStream::unregisterIqRequestHandler(registration);
    }
    // The request handler registered first; null when none.
    Xmpp::IqRequestHandler* firstHandler() {
        VnStdLock hold(m_dropMutex);
        return m_registered.empty() ? nullptr : m_registered.front().second;
    }
    void drop() {
        std::vector<std::pair<Xmpp::IqHandlerRegistration*, Xmpp::IqRequestHandler*>> handlers;
        {
            VnStdLock hold(m_dropMutex);
            handlers = m_registered;
        }
        for (auto& h : handlers) h.second->streamDown(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    }

private:
    VnStdMutex m_dropMutex;
    std::vector<std::pair<Xmpp::IqHandlerRegistration*, Xmpp::IqRequestHandler*>> m_registered
        VN_GUARDED_BY(m_dropMutex);
};

}  // namespace XmppTesting
