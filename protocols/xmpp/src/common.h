// Xmpp::Common: one XMPP connection's stream core. Receives the server's XML
// stream as parser events, tracks the stanza being received, dispatches IQs,
// presence, messages and pubsub events, keeps the IQ request pool and writes
// stanzas to its transport (an Xmpp::Network it owns).
//
// The client session derives from it and supplies the negotiation hooks and
// the account's JIDs. Threads: the transport's receive thread runs input()
// and every parser, handler and receiver callback; the process-wide
// housekeeping thread runs time-outs and the keep-alive; any thread may send.
//
// Lock order: "m_handlerMutex" before "m_currentMutex" before
// "m_responseMutex"; the process-wide "xmppObjectsMutex" before
// "m_responseMutex". All are re-entrant, so a callback run under one of them
// may send new requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/xml/xml_parser.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/src/iq_request_pool.h"
#include "protocols/xmpp/src/service_discovery_impl.h"
#include "protocols/xmpp/src/stanza_readers.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

class Ping;
class PubSubReceiverRegistration;
class PubSubSender;

struct IqHandlerRegistration {
    const char* ns;  // the caller's string
    IqRequestHandler* handler;
    IqHandlerRegistration* previous;
    IqHandlerRegistration* next;
};

// What state() reports: the connection's state (0-7), or, on an
// established stream while a stanza is being read, that stanza's parse
// state (8-23). The stream keeps the two as separate values.
enum ReceiveState : uint32_t {
    RS_IDLE = 0,
    RS_FAILED = 1,
    RS_CLOSING = 2,
    RS_CONNECTING = 3,
    RS_TLS_REQUESTED = 4,
    RS_CERTIFICATE_WAIT = 5,
    RS_NEGOTIATING = 6,
    RS_ESTABLISHED = 7,
    RS_IQ = 8,
    RS_IQ_ERROR = 9,
    RS_IQ_ERROR_TEXT = 10,
    RS_PRESENCE = 11,
    RS_PRESENCE_SHOW = 12,
    RS_PRESENCE_STATUS = 13,
    RS_PRESENCE_PRIORITY = 14,
    RS_MESSAGE = 15,
    RS_MESSAGE_DELAY = 16,
    RS_MESSAGE_BODY = 17,
    RS_MESSAGE_SUBJECT = 18,
    RS_MESSAGE_THREAD = 19,
    RS_EVENT = 20,
    RS_EVENT_ITEMS = 21,
    RS_EVENT_ITEM = 22,
    RS_STREAM_ERROR = 23,
};

// Where the reading of the current stanza stands (receive thread); only
// meaningful on an established stream.
enum StanzaState : uint32_t {
    SS_NONE = 0,  // between stanzas
    SS_IQ,
    SS_IQ_ERROR,
    SS_IQ_ERROR_TEXT,
    SS_PRESENCE,
    SS_PRESENCE_SHOW,
    SS_PRESENCE_STATUS,
    SS_PRESENCE_PRIORITY,
    SS_MESSAGE,
    SS_MESSAGE_DELAY,
    SS_MESSAGE_BODY,
    SS_MESSAGE_SUBJECT,
    SS_MESSAGE_THREAD,
    SS_EVENT,
    SS_EVENT_ITEMS,
    SS_EVENT_ITEM,
    SS_STREAM_ERROR,
};

inline bool isIqState(uint32_t s) {
    return s == SS_IQ || s == SS_IQ_ERROR || s == SS_IQ_ERROR_TEXT;
}
inline bool isPresenceState(uint32_t s) {
    return s == SS_PRESENCE || s == SS_PRESENCE_SHOW || s == SS_PRESENCE_STATUS ||
           s == SS_PRESENCE_PRIORITY;
}
// A message, its children and a pubsub event inside it.
inline bool isMessageState(uint32_t s) {
    switch (s) {
        case SS_MESSAGE:
        case SS_MESSAGE_DELAY:
        case SS_MESSAGE_BODY:
        case SS_MESSAGE_SUBJECT:
        case SS_MESSAGE_THREAD:
        case SS_EVENT:
        case SS_EVENT_ITEMS:
        case SS_EVENT_ITEM:
            return true;
        default:
            return false;
    }
}

// What one peer may make a stream hold: the stanza being received, the
// depth of open elements and a token still open (an attribute value that
// never ends). Larger input ends the stream with a stream error.
constexpr size_t kMaxStanzaBytes = 1024 * 1024;
constexpr size_t kMaxOpenTokenBytes = 1024 * 1024;
constexpr uint32_t kMaxStreamDepth = 128;
// input() parses at most this much at once, so that a limit is seen early.
constexpr size_t kInputPiece = 64 * 1024;

// Namespace of the stream's own elements (stream, features, error).
constexpr char kStreamNs[] = "http://etherx.jabber.org/streams";

class Common : public Xml::XmlParserClient, public virtual CommonInterface {
public:
    // poolSize: IQ request records (the program uses 3000). factory makes the
    // transport; the allocator is handed to it.
    Common(CommonEventHandler* events, MemoryAllocator* allocator, uint32_t poolSize,
           NetworkFactory factory);

    // CommonInterface
    void destroy() override;
    bool certificateDecision(bool accept) override;
    void setNetworkLogger(NetworkLogger* logger) override;
    void dropNetwork() override;
    void setLogger(LoggingInterface* logger) override;
    void setValidateOutgoing(bool on) override;
    void setDnsTrace(bool on) override;
    void setRequestTimeout(uint64_t milliseconds) override;
    void log(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void setDscp(uint32_t ipv4, uint32_t ipv6) override;
    IpAddress* getServerAddress(IpAddress* out) override;
    bool sendIqToServer(const char* id, size_t idLength, uint32_t type, const char* payload,
                        size_t payloadLength, IqResponseHandler* handler,
                        uintptr_t requestValue) override;
    bool sendIq(const char* to, size_t toLength, const char* id, size_t idLength, uint32_t type,
                const char* payload, size_t payloadLength, IqResponseHandler* handler,
                uintptr_t requestValue) override;
    bool sendIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                    const char* id, size_t idLength, uint32_t type, const char* payload,
                    size_t payloadLength, IqResponseHandler* handler,
                    uintptr_t requestValue) override;
    uint32_t startIqToServer(const char* id, size_t idLength, uint32_t type,
                             IqResponseHandler* handler, uintptr_t requestValue) override;
    uint32_t startIqRequest(const char* to, size_t toLength, const char* id, size_t idLength,
                            uint32_t type, IqResponseHandler* handler,
                            uintptr_t requestValue) override;
    uint32_t startIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                         const char* id, size_t idLength, uint32_t type, IqResponseHandler* handler,
                         uintptr_t requestValue) override;
    bool writeIqPayload(uint32_t handle, const char* text, size_t length) override;
    bool endIq(uint32_t handle) override;
    bool sendIqError(const char* from, size_t fromLength, const char* to, size_t toLength,
                     const char* id, size_t idLength, uint32_t condition) override;
    bool sendPresence(const char* to, size_t toLength, const char* id, size_t idLength,
                      const char* type) override;
    bool sendPresenceProbe(const char* to, size_t toLength, const char* id,
                           size_t idLength) override;
    bool sendPresenceSubscribe(const char* to, size_t toLength, const char* id,
                               size_t idLength) override;
    bool sendPresenceSubscribed(const char* to, size_t toLength, const char* id, size_t idLength,
                                bool accept) override;
    bool setQueueEnabled(bool enabled) override;
    bool flushQueue() override;
    void setKeepalivePing(bool enabled) override;
    bool networkChanged() override;
    PubSubSenderInterface* createPubSubSender(const char* server, const char* node,
                                              const PubSubNodeConfig* config,
                                              bool reconfigureIfExists,
                                              bool alwaysRecreate) override;
    PubSubSenderInterface* createPubSubSenderOn(const char* node, const PubSubNodeConfig* config,
                                                bool reconfigureIfExists, bool alwaysRecreate,
                                                const char* server) override;
    IqHandlerRegistration* registerIqRequestHandler(IqRequestHandler* handler,
                                                    const char* ns) override;
    void unregisterIqRequestHandler(IqHandlerRegistration* registration) override;
    uint64_t addService(const char* ns, bool listed) override;
    uint64_t matchServices(const char (*names)[128], uint32_t count) override;
    FeatureProviderRegistration* addFeatureProvider(ServiceDiscoveryFeatureProvider* provider,
                                                    bool announceNow) override;
    void removeFeatureProvider(FeatureProviderRegistration* handle, bool announceNow) override;
    bool sendDiscoInfoQuery(const char* to, size_t toLength, const char* node, size_t nodeLength,
                            ServiceDiscoveryResponseHandler* handler) override;
    bool sendDiscoItemsQuery(const char* to, size_t toLength, const char* node, size_t nodeLength,
                             ServiceDiscoveryResponseHandler* handler) override;
    void getCurrentStanza(const char** from, size_t* fromLength, const char** to, size_t* toLength,
                          uint32_t* type, const char** id, size_t* idLength) override;
    void setPresenceEventHandler(PresenceEventHandler* handler) override;
    void setPresenceStatus(uint32_t show, const char* status) override;
    bool sendPresenceStatus() override;
    bool sendUnavailablePresence() override;
    void setMessageEventHandler(MessageEventHandler* handler) override;
    PubSubReceiverRegistrationInterface* subscribePubSub(PubSubReceiverHandler* receiver,
                                                         const char* node, const char* server,
                                                         int32_t maximumItems) override;
    void unsubscribePubSub(PubSubReceiverRegistrationInterface* registration,
                           bool sendUnsubscribe) override;
    ComponentLookupInterface* startComponentLookup(ComponentLookupResponseHandler* handler,
                                                   const char* category, const char* type,
                                                   const char* feature) override;
    PingerInterface* createPing() override;
    void getNetworkStats(NetworkStatistics* out) override;

    // Parser client: the receive machine.
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;

    // Hooks of the client session.
    virtual void startStream() = 0;
    virtual void resetNegotiation() = 0;
    virtual void negotiationStartElement(const char* ns, int nsLength, const char* name,
                                         int nameLength, const Xml::XmlAttribute* attributes,
                                         int attributeCount) = 0;
    virtual void negotiationCharacters(const char* text, int length) {
        (void)text;
        (void)length;
    }
    virtual void negotiationEndElement(const char* ns, int nsLength, const char* name,
                                       int nameLength) {
        (void)ns;
        (void)nsLength;
        (void)name;
        (void)nameLength;
    }

    // Called by the transport on its threads.
    bool input(const char* data, size_t length);
    void notifyConnect();
    void notifyTlsNegotiationComplete(uint32_t validation, uint32_t status);
    void transportClosed(uint32_t reason);
    void setInflateFailed();
    void resetParser();
    void reportInvalidStanza(const char* text);
    NetworkLogger* networkLogger() const { return m_networkLogger.load(); }

    // Called by the client session.
    void connectTransport(bool tlsFirst);
    void startTls();
    bool startCompression();
    bool sendRaw(const char* text, size_t length, uint32_t kind);
    bool sendStreamEnd();
    void closeTransport();
    void streamEstablished();
    void handshakeFailed(uint32_t reason);
    bool isNegotiating() const { return m_connection.load() > RS_CLOSING; }
    bool isEstablished() const { return m_connection.load() > RS_NEGOTIATING; }
    uintptr_t sendIqCore(const char* from, size_t fromLength, const char* to, size_t toLength,
                         const char* id, size_t idLength, uint32_t type, IqResponseHandler* handler,
                         uintptr_t requestValue, bool complete, bool force);
    bool sendMessage(const char* from, size_t fromLength, const char* to, size_t toLength,
                     uint32_t messageType, const char* body, size_t bodyLength);

    // Housekeeping (also driven directly by tests with their own clock).
    void timeoutScan(uint64_t now);
    void keepaliveTick();
    // Clock of deadlines; tests replace it.
    typedef uint64_t (*Clock)(void* context);
    void setClock(Clock clock, void* context);
    uint64_t now() const { return m_clock(m_clockContext); }

    uint32_t state() const {
        uint32_t connection = m_connection.load();
        uint32_t stanza = m_stanza.load();
        return connection == RS_ESTABLISHED && stanza != SS_NONE ? RS_ESTABLISHED + stanza
                                                                 : connection;
    }
    uint32_t connectionState() const { return m_connection.load(); }
    uint32_t disconnectReason() const { return m_disconnectReason.load(); }
    ServiceDiscovery& serviceDiscovery() { return m_discovery; }
    Network* network() const { return m_network; }
    // Pending requests (diagnostics and tests).
    uint32_t pendingRequestCount();
    void dumpRequestPool();

protected:
    ~Common() override;
    // The 'from' of every stanza sent without one: a component must address
    // its stanzas itself. Set by the constructor of a derived stream, before
    // the transport runs; empty (a client's server fills it in) by default.
    void setStanzaFrom(const std::string& address) { m_stanzaFrom = address; }

private:
    friend class PubSubReceiverRegistration;
    friend class PubSubSender;
    friend class ServiceDiscovery;

    class PingResponseHandler : public IqResponseHandler {
    public:
        explicit PingResponseHandler(Common* stream) : m_stream(stream) {}
        void responseComplete() override;

    private:
        Common* m_stream;  // owner
    };

    // The answer to a pending request, taken out of the pool (idHash: what
    // the pool's prefetch gave for this id).
    bool matchResponse(const char* id, size_t idLength, uint32_t idHash, const char* from,
                       size_t fromLength, IqResponseHandler** handler, uintptr_t* value);
    // Takes the request the answer being read answers (m_answerPending) and
    // starts its handler; "m_currentMutex" held by the receive thread. An
    // answer's start only computes its id's hash and starts loading the
    // request's slots; the request is taken at the answer's next event (its
    // first child, or its end), at the latest when this input chunk is
    // parsed (releaseCurrent), so the memory's latency hides behind the
    // reading of the rest of its start tag and the next.
    void takeAnswer();
    bool fromAccountOrServer(const char* from, size_t fromLength);
    static bool responseSenderOk(void* context, const char* to, size_t toLength);

    // Receive machine parts.
    void startIq(const Xml::XmlAttribute* attributes, int count);
    void iqChildStart(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count);
    void startPresence(const Xml::XmlAttribute* attributes, int count);
    void startMessage(const Xml::XmlAttribute* attributes, int count);
    void eventStart(const char* ns, int nsLength, const char* name, int nameLength,
                    const Xml::XmlAttribute* attributes, int count);
    // The end of an element inside a stanza, by the stanza's kind.
    void iqEnd(const char* ns, int nsLength, const char* name, int nameLength);
    void presenceEnd();
    void messageEnd();
    void eventEnd(const char* ns, int nsLength, const char* name, int nameLength);
    void deliverPresence();
    void deliverMessage();
    void abortCurrent();
    void reportPendingError();  // m_currentMutex held
    void logParseFailure(const char* data, size_t length, int code, int offset);
    // Queues a stream error with this condition and the stream's end, and
    // makes input() fail (the transport closes after sending it).
    bool endStreamWithError(const char* condition, const char* why);

    // "m_currentMutex" held by the receive thread across the callbacks of an
    // IQ payload (re-entering it is cheap) and on from one IQ to the next in
    // the same input chunk, so that a run of answers takes it once; let go
    // at the end of each input chunk, at the start of any stanza other than
    // an IQ, when the stream negotiates, and before anything that takes
    // "m_handlerMutex".
    // Held conditionally from one callback to the next: outside what the
    // static lock analysis can follow.
    void holdCurrent() VN_NO_THREAD_SAFETY_ANALYSIS {
        if (m_currentHeld) return;
        m_currentMutex.lock();
        m_currentHeld = true;
    }
    void releaseCurrent() VN_NO_THREAD_SAFETY_ANALYSIS {
        if (!m_currentHeld) return;
        if (m_answerPending) takeAnswer();  // it may let go itself
        if (!m_currentHeld) return;
        m_currentHeld = false;
        m_currentMutex.unlock();
    }

    bool writeOwnPresence();
    bool sendWhole(const char* text, size_t length);

    // The receive thread's stanza state. Others only read it for state(),
    // so a plain store will do (a sequentially consistent one is a locked
    // exchange, several per stanza).
    void setStanza(uint32_t state) { m_stanza.store(state, std::memory_order_release); }

    // A new connection state ends any stanza being read.
    void setConnection(uint32_t state) {
        m_stanza = SS_NONE;
        m_connection = state;
    }

    std::atomic<uint32_t> m_connection{RS_IDLE};  // RS_IDLE .. RS_ESTABLISHED
    std::atomic<uint32_t> m_stanza{SS_NONE};      // written on the receive thread
    int32_t m_depth = 0;
    size_t m_stanzaBytes = 0;    // input fed while the current stanza is open
    bool m_badIqLogged = false;  // per stream (receive thread)
    uint32_t m_streamErrorKind = 0;
    std::atomic<uint32_t> m_disconnectReason{DISCONNECT_LOCAL};

    // Lists (m_handlerMutex).
    IqHandlerRegistration* m_handlers VN_GUARDED_BY(m_handlerMutex) = nullptr;
    PubSubReceiverRegistration* m_receivers VN_GUARDED_BY(m_handlerMutex) = nullptr;
    PubSubSender* m_senders VN_GUARDED_BY(m_handlerMutex) = nullptr;

    std::atomic<uint64_t> m_requestTimeout{15000};

    IqRequestPool m_requests;

    Detail::NamedMutex m_handlerMutex VN_ACQUIRED_BEFORE(m_currentMutex){"m_handlerMutex"};
    // Guards m_currentParser and m_currentEvent; the receive thread holds it
    // across an IQ payload's callbacks (holdCurrent), which the static
    // analysis cannot follow, so those two fields carry no annotation.
    Detail::NamedMutex m_currentMutex{"m_currentMutex"};

    MemoryAllocator* m_allocator;  // not owned
    ServiceDiscovery m_discovery;
    std::atomic<NetworkLogger*> m_networkLogger{nullptr};  // not owned
    std::atomic<LoggingInterface*> m_logger{nullptr};      // not owned

    // Own presence: set from any thread (the application's, or the receive
    // thread when the stream comes up) and sent again whenever the features
    // change. Held while a presence is built and queued, so that the last one
    // set is the last one sent.
    Detail::NamedMutex m_presenceMutex{"m_presenceMutex"};
    uint32_t m_show VN_GUARDED_BY(m_presenceMutex) = SHOW_NONE;
    char m_status[256] VN_GUARDED_BY(m_presenceMutex) = {};
    bool sendOwnPresence() VN_REQUIRES(m_presenceMutex);

    // Current IQ.
    Xml::XmlParserClient* m_currentParser = nullptr;  // m_currentMutex
    bool m_currentHeld = false;                       // receive thread
    IqResponseHandler* m_currentResponse = nullptr;
    uintptr_t m_currentValue = 0;
    uint32_t m_iqType = IQ_GET;
    uint32_t m_errorType = 0;
    uint32_t m_errorCondition = 0;
    // An error reply matched to a request whose handler has not had setError
    // yet: its end, or the stream breaking off inside it, still reports one.
    bool m_errorPending = false;
    char m_errorText[512] = {};
    size_t m_errorTextLength = 0;
    char m_iqFrom[322] = {};
    size_t m_iqFromLength = 0;
    // The last IQ sender that passed validation (receive thread): answers
    // mostly come from one address, which is then compared, not parsed.
    char m_validIqFrom[322] = {};
    size_t m_validIqFromLength = 0;
    char m_iqTo[322] = {};
    size_t m_iqToLength = 0;
    char m_iqId[kMaxIqIdLength + 1] = {};
    size_t m_iqIdLength = 0;
    bool m_iqValid = false;
    // An answer's start was read and its request not yet taken (receive
    // thread, under "m_currentMutex"; see takeAnswer).
    bool m_answerPending = false;
    uint32_t m_answerHash = 0;
    std::string m_stanzaFrom;  // constant once the transport runs

    // The presence or message being read (receive thread).
    PresenceReader m_presence{this};
    MessageReader m_message{this};
    PubSubReceiverRegistration* m_currentEvent = nullptr;  // m_currentMutex
    // Receive thread: it may have stored a receiver in m_currentEvent since
    // it last cleared it. Other threads only ever clear m_currentEvent, so
    // while this is false a message start need not take the lock to clear it.
    bool m_eventMaybeSet = false;

    std::unique_ptr<Xml::XmlParser> m_parser;
    // A reconnect resets the parser on the caller's thread while the ended
    // connection's receiving thread may still be resetting it after reporting
    // the loss; resets are serialised. Only ever held around reset().
    VnStdMutex m_parserResetMutex;
    Network* m_network = nullptr;  // owned until release()
    PingResponseHandler m_pingResponse{this};
    Ping* m_ping = nullptr;
    std::atomic<bool> m_keepalive{false};
    std::atomic<uint32_t> m_keepalivePasses{0};

    CommonEventHandler* m_events;                                   // not owned
    std::atomic<PresenceEventHandler*> m_presenceHandler{nullptr};  // not owned
    std::atomic<MessageEventHandler*> m_messageHandler{nullptr};    // not owned

    Clock m_clock;
    void* m_clockContext = nullptr;
};

}  // namespace Xmpp
