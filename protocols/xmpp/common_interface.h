// Public face of one XMPP connection's stream core (Xmpp::Common).
//
// Owner: whoever created the stream; it ends it with destroy(). Any thread may
// call the operations that send, register or subscribe. Every handler and
// receiver callback runs on the transport's receive thread (IQ time-outs on
// the XMPP housekeeping thread). Texts are pointer and length, not
// NUL-terminated unless said; received fields are valid only during the
// callback. Outgoing attribute values and texts are XML-escaped here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/xmpp_network.h"

struct IpAddress;
class LoggingInterface;

namespace Xmpp {

class NetworkLogger;
class PubSubReceiverHandler;
class PubSubReceiverRegistrationInterface;
class PubSubSenderInterface;
struct PubSubNodeConfig;
class ServiceDiscoveryFeatureProvider;
class ServiceDiscoveryResponseHandler;
class ComponentLookupInterface;
class ComponentLookupResponseHandler;
class PingerInterface;
struct FeatureProviderRegistration;

// Own presence show values.
enum PresenceShow : uint32_t {
    SHOW_NONE = 0,
    SHOW_XA = 1,
    SHOW_AWAY = 2,
    SHOW_DND = 3,
    SHOW_AVAILABLE = 4,
    SHOW_CHAT = 5,
};

enum CHAT_TYPE : uint32_t {
    CHAT_TYPE_NORMAL = 0,
    CHAT_TYPE_CHAT = 1,
    CHAT_TYPE_ERROR = 2,
    CHAT_TYPE_GROUPCHAT = 3,
    CHAT_TYPE_HEADLINE = 4,
};

enum CHAT_STATE : uint32_t {
    CHAT_STATE_NONE = 0,
    CHAT_STATE_ACTIVE = 1,
    CHAT_STATE_INACTIVE = 2,
    CHAT_STATE_GONE = 3,
    CHAT_STATE_COMPOSING = 4,
    CHAT_STATE_PAUSED = 5,
};

// Longest body, subject or thread delivered; longer ones are cut at a UTF-8
// character boundary (and the cut is logged).
constexpr size_t kMaxMessageTextBytes = 64 * 1024;

struct PresenceDetails {
    uint32_t show;  // PresenceShow, 0 for unavailable
    int8_t priority;
    const char* status;  // NUL-terminated
};

struct CapsInfo {
    bool hashIsSha1;
    const char* node;  // NUL-terminated
    const char* ver;   // NUL-terminated
};

class CommonEventHandler {
public:
    virtual ~CommonEventHandler() = default;
    virtual void connectionUp() = 0;
    virtual void connectionDown(uint32_t reason) = 0;  // DISCONNECT_REASON
    // Ssl::hostnameValidationResult and Ssl::certificateStatus values; the
    // stream waits for certificateDecision().
    virtual void certificateFailure(uint32_t validation, uint32_t status) = 0;
    virtual void invalidStanzaSent(const char* text) { (void)text; }
};

class PresenceEventHandler {
public:
    virtual ~PresenceEventHandler() = default;
    virtual void subscriptionRequest(const char* from, size_t fromLength, const char* id,
                                     size_t idLength) = 0;
    // Resource null with length 0 when the from has none.
    virtual void presenceReceived(const char* bareJid, size_t bareJidLength, const char* resource,
                                  size_t resourceLength, const PresenceDetails* details,
                                  const CapsInfo* caps) = 0;
};

class MessageEventHandler {
public:
    virtual ~MessageEventHandler() = default;
    // The handler takes ownership of body, subject and thread (free() them);
    // each may be null with length 0. timeStamp: seconds since 1970 UTC.
    virtual void messageReceived(const char* from, size_t fromLength, const char* to,
                                 size_t toLength, const char* id, size_t idLength,
                                 uint32_t messageType, char* body, size_t bodyLength, char* subject,
                                 size_t subjectLength, char* thread, size_t threadLength,
                                 int64_t timeStamp) = 0;
    virtual void chatStateReceived(const char* from, size_t fromLength, uint32_t chatState) = 0;
};

// Seconds since 1970 UTC of an XEP-0082 date-time; 0 when it does not parse.
int64_t parseDelayStamp(const char* text, size_t length);

class CommonInterface {
public:
    virtual void destroy() = 0;                                 // 0
    virtual bool certificateDecision(bool accept) = 0;          // 1
    virtual void setNetworkLogger(NetworkLogger* logger) = 0;   // 2
    virtual void dropNetwork() = 0;                             // 3
    virtual void setLogger(LoggingInterface* logger) = 0;       // 4
    virtual void setValidateOutgoing(bool on) = 0;              // 5
    virtual void setDnsTrace(bool on) = 0;                      // 6
    virtual void setRequestTimeout(uint64_t milliseconds) = 0;  // 7
    // C printf conversions; one line of at most 255 characters.
    virtual void log(const char* format, ...) = 0;                               // 8
    virtual void setDscp(uint32_t ipv4, uint32_t ipv6) = 0;                      // 9
    virtual size_t getBareJid(char* buffer, size_t size) = 0;                    // 10
    virtual size_t getFullJid(char* buffer, size_t size) = 0;                    // 11
    virtual size_t getDomain(char* buffer, size_t size) = 0;                     // 12
    virtual IpAddress* getServerAddress(IpAddress* out) = 0;                     // 13
    virtual bool sendIqToServer(const char* id, size_t idLength, uint32_t type,  // 14
                                const char* payload, size_t payloadLength,
                                IqResponseHandler* handler, uintptr_t requestValue) = 0;
    virtual bool sendIq(const char* to, size_t toLength, const char* id,  // 15
                        size_t idLength, uint32_t type, const char* payload, size_t payloadLength,
                        IqResponseHandler* handler, uintptr_t requestValue) = 0;
    virtual bool sendIqFrom(const char* from, size_t fromLength, const char* to,  // 16
                            size_t toLength, const char* id, size_t idLength, uint32_t type,
                            const char* payload, size_t payloadLength, IqResponseHandler* handler,
                            uintptr_t requestValue) = 0;
    // Writer handles: 0 on failure.
    virtual uint32_t startIqToServer(const char* id, size_t idLength, uint32_t type,  // 17
                                     IqResponseHandler* handler, uintptr_t requestValue) = 0;
    virtual uint32_t startIqRequest(const char* to, size_t toLength, const char* id,  // 18
                                    size_t idLength, uint32_t type, IqResponseHandler* handler,
                                    uintptr_t requestValue) = 0;
    virtual uint32_t startIqFrom(const char* from, size_t fromLength, const char* to,  // 19
                                 size_t toLength, const char* id, size_t idLength, uint32_t type,
                                 IqResponseHandler* handler, uintptr_t requestValue) = 0;
    virtual bool writeIqPayload(uint32_t handle, const char* text, size_t length) = 0;  // 20
    virtual bool endIq(uint32_t handle) = 0;                                            // 21
    virtual bool sendIqError(const char* from, size_t fromLength, const char* to,       // 22
                             size_t toLength, const char* id, size_t idLength,
                             uint32_t condition) = 0;
    virtual bool sendPresence(const char* to, size_t toLength, const char* id,  // 23
                              size_t idLength, const char* type) = 0;
    virtual bool sendPresenceProbe(const char* to, size_t toLength, const char* id,  // 24
                                   size_t idLength) = 0;
    virtual bool sendPresenceSubscribe(const char* to, size_t toLength, const char* id,  // 25
                                       size_t idLength) = 0;
    virtual bool sendPresenceSubscribed(const char* to, size_t toLength, const char* id,  // 26
                                        size_t idLength, bool accept) = 0;
    virtual bool setQueueEnabled(bool enabled) = 0;   // 27
    virtual bool flushQueue() = 0;                    // 28
    virtual void setKeepalivePing(bool enabled) = 0;  // 29
    virtual bool networkChanged() = 0;                // 30
    // Node and server JID NUL-terminated; server null or empty = the account's server.
    virtual PubSubSenderInterface* createPubSubSender(const char* server, const char* node,  // 31
                                                      const PubSubNodeConfig* config,
                                                      bool reconfigureIfExists,
                                                      bool alwaysRecreate) = 0;
    virtual PubSubSenderInterface* createPubSubSenderOn(const char* node,  // 32
                                                        const PubSubNodeConfig* config,
                                                        bool reconfigureIfExists,
                                                        bool alwaysRecreate,
                                                        const char* server) = 0;
    // The namespace string is not copied: it must outlive the registration.
    virtual IqHandlerRegistration* registerIqRequestHandler(IqRequestHandler* handler,  // 33
                                                            const char* ns) = 0;
    virtual void unregisterIqRequestHandler(IqHandlerRegistration* registration) = 0;  // 34
    // The namespace string is not copied. Returns the service's bit, 0 when full.
    virtual uint64_t addService(const char* ns, bool listed) = 0;                  // 35
    virtual uint64_t matchServices(const char (*names)[128], uint32_t count) = 0;  // 36
    virtual FeatureProviderRegistration* addFeatureProvider(                       // 37
        ServiceDiscoveryFeatureProvider* provider, bool announceNow) = 0;
    virtual void removeFeatureProvider(FeatureProviderRegistration* handle,  // 38
                                       bool announceNow) = 0;
    virtual bool sendDiscoInfoQuery(const char* to, size_t toLength, const char* node,  // 39
                                    size_t nodeLength,
                                    ServiceDiscoveryResponseHandler* handler) = 0;
    virtual bool sendDiscoItemsQuery(const char* to, size_t toLength, const char* node,  // 40
                                     size_t nodeLength,
                                     ServiceDiscoveryResponseHandler* handler) = 0;
    // Addressing of the IQ being dispatched; only inside a handler callback.
    virtual void getCurrentStanza(const char** from, size_t* fromLength, const char** to,  // 41
                                  size_t* toLength, uint32_t* type, const char** id,
                                  size_t* idLength) = 0;
    virtual void setPresenceEventHandler(PresenceEventHandler* handler) = 0;  // 42
    virtual void setPresenceStatus(uint32_t show, const char* status) = 0;    // 43
    virtual bool sendPresenceStatus() = 0;                                    // 44
    virtual bool sendUnavailablePresence() = 0;                               // 45
    virtual void setMessageEventHandler(MessageEventHandler* handler) = 0;    // 46
    // maximumItems: 0 none, -1 all, else that many.
    virtual PubSubReceiverRegistrationInterface* subscribePubSub(  // 47
        PubSubReceiverHandler* receiver, const char* node, const char* server,
        int32_t maximumItems) = 0;
    virtual void unsubscribePubSub(PubSubReceiverRegistrationInterface* registration,  // 48
                                   bool sendUnsubscribe) = 0;
    virtual ComponentLookupInterface* startComponentLookup(  // 49
        ComponentLookupResponseHandler* handler, const char* category, const char* type,
        const char* feature) = 0;
    virtual PingerInterface* createPing() = 0;                 // 50
    virtual void getNetworkStats(NetworkStatistics* out) = 0;  // 51

protected:
    virtual ~CommonInterface() = default;  // 52
};

}  // namespace Xmpp
