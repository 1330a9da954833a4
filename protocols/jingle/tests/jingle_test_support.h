// Two in-process Jingle stacks joined by an in-memory stand-in of the XMPP
// stream: IQ sets and gets sent by one are delivered to the other's request
// handler on a delivery thread, as the stream's receive thread would.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocols/jingle/jingle_stack.h"

namespace JingleTest {

struct SentIq {
    std::string from, to, id;
    uint32_t type;
    std::string payload;
    uint32_t errorCondition;  // for sendIqError
};

class MemoryStream : public Xmpp::CommonInterface {
public:
    explicit MemoryStream(const std::string& jid);
    ~MemoryStream() override;
    void connectTo(MemoryStream* peer) { m_peer = peer; }
    // Delivers a request to this stream's handler as if it came from `from`.
    void deliver(const std::string& from, const std::string& to, const std::string& id,
                 uint32_t type, const std::string& payload);
    std::vector<SentIq> sent();
    // Waits until the predicate over the sent list holds (deadline 10 s).
    bool waitSent(const std::function<bool(const std::vector<SentIq>&)>& predicate);
    // Waits until every queued delivery was handled.
    bool waitIdle();
    const std::string& jid() const { return m_jid; }
    Xmpp::IqRequestHandler* handler() { return m_handler; }

    // CommonInterface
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
    bool sendIqToServer(const char*, size_t, uint32_t, const char*, size_t,
                        Xmpp::IqResponseHandler*, uintptr_t) override {
        return false;
    }
    bool sendIq(const char*, size_t, const char*, size_t, uint32_t, const char*, size_t,
                Xmpp::IqResponseHandler*, uintptr_t) override {
        return false;
    }
    bool sendIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                    const char* id, size_t idLength, uint32_t type, const char* payload,
                    size_t payloadLength, Xmpp::IqResponseHandler* handler,
                    uintptr_t requestValue) override;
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
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration*) override;
    uint64_t addService(const char* ns, bool listed) override;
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
    void getCurrentStanza(const char** from, size_t* fromLength, const char** to, size_t* toLength,
                          uint32_t* type, const char** id, size_t* idLength) override;
    void setPresenceEventHandler(Xmpp::PresenceEventHandler*) override {}
    void setPresenceStatus(uint32_t, const char*) override {}
    bool sendPresenceStatus() override { return false; }
    bool sendUnavailablePresence() override { return false; }
    void setMessageEventHandler(Xmpp::MessageEventHandler*) override {}
    Xmpp::PubSubReceiverRegistrationInterface* subscribePubSub(Xmpp::PubSubReceiverHandler*,
                                                               const char*, const char*,
                                                               int32_t) override {
        return nullptr;
    }
    void unsubscribePubSub(Xmpp::PubSubReceiverRegistrationInterface*, bool) override {}
    Xmpp::ComponentLookupInterface* startComponentLookup(Xmpp::ComponentLookupResponseHandler*,
                                                         const char*, const char*,
                                                         const char*) override {
        return nullptr;
    }
    Xmpp::PingerInterface* createPing() override { return nullptr; }
    void getNetworkStats(Xmpp::NetworkStatistics*) override {}

    std::vector<std::string> services;

private:
    void run();

    std::string m_jid;
    MemoryStream* m_peer = nullptr;
    Xmpp::IqRequestHandler* m_handler = nullptr;
    std::string m_namespace;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SentIq> m_sent;
    std::deque<SentIq> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    SentIq m_current{};  // the request being dispatched (delivery thread)
    std::thread m_thread;
};

// Records the stack's calls into the client models.
class RecordingProvider : public Xmpp::Jingle::CallControlProvider {
public:
    bool incomingCall(uint32_t callHandle, ClientCore::Jingle::CallChanges** owner) override;
    void callAccepted(ClientCore::Jingle::CallChanges* owner) override;
    void newSessionDescription(ClientCore::Jingle::CallChanges* owner,
                               SessionDescription* d) override;
    void callInformationChanged(ClientCore::Jingle::CallChanges* owner) override;
    void callEnded(ClientCore::Jingle::CallChanges* owner, uint32_t reason) override;
    bool isPeerAllowed(const char* jid, size_t length) override;

    // Waits until the event list holds this event (deadline 10 s).
    bool waitFor(const std::string& event, size_t times = 1);
    std::vector<std::string> events();
    uint32_t lastIncomingHandle();
    uint32_t lastMediaCount();

    std::vector<std::string> allowedPeers;
    bool acceptIncoming = true;
    // When set, incomingCall waits until releaseIncoming() (the receive
    // thread then holds the call).
    bool holdIncoming = false;
    void releaseIncoming();
    ClientCore::Jingle::CallChanges* ownerToken =
        reinterpret_cast<ClientCore::Jingle::CallChanges*>(0x1234);

private:
    void add(const std::string& event);
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    uint32_t m_lastHandle = 0;
    uint32_t m_lastMediaCount = 0;
    bool m_released = false;
};

}  // namespace JingleTest
