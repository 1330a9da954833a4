// Service discovery (disco#info / disco#items), entity capabilities and ping
// of one XMPP stream. The stream embeds the service discovery; these are the
// interfaces its users implement or receive.
//
// Feature providers are called with the discovery's lock held (receive thread
// or any sender's thread) and must not add or remove providers from inside.
// Query replies arrive on the stream's receive thread, failures and time-outs
// possibly on the housekeeping thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Xmpp {

class IqResponseHandler;
class ServiceDiscoveryInterface;
class TextSink;

enum CLIENT_TYPE : uint32_t {
    CLIENT_TYPE_UNKNOWN = 0,
    CLIENT_TYPE_PHONE = 1,
    CLIENT_TYPE_HANDHELD = 2,
    CLIENT_TYPE_WEB = 3,
    CLIENT_TYPE_PC = 4,
};

// One identity as read from a disco#info reply (NUL-terminated fields).
struct DiscoIdentity {
    char category[32];
    char type[32];
    char name[128];
    uint32_t clientType;  // CLIENT_TYPE
};

CLIENT_TYPE clientTypeFromIdentity(const DiscoIdentity* identity);

// Gathers or writes the features that providers offer; opaque to providers.
struct FeatureCollector;

class ServiceDiscoveryInterface {
public:
    virtual ~ServiceDiscoveryInterface() = default;
    // Offers one feature (NUL-terminated); pass back the collector given.
    virtual void addFeature(const char* feature, FeatureCollector* collector) = 0;
};

class ServiceDiscoveryFeatureProvider {
public:
    virtual ~ServiceDiscoveryFeatureProvider() = default;
    virtual void provideFeatures(ServiceDiscoveryInterface* discovery,
                                 FeatureCollector* collector) = 0;
};

// Replies to sendDiscoInfoQuery / sendDiscoItemsQuery.
class ServiceDiscoveryResponseHandler {
public:
    virtual ~ServiceDiscoveryResponseHandler() = default;
    // features: array of 128-byte NUL-terminated names.
    virtual void infoReceived(const char* from, size_t fromLength, const char* node,
                              size_t nodeLength, const DiscoIdentity* identities,
                              uint32_t identityCount, const char (*features)[128],
                              uint32_t featureCount) = 0;
    // Absent attributes are null with length 0.
    virtual void itemReceived(const char* from, size_t fromLength, const char* node,
                              size_t nodeLength, const char* itemJid, size_t itemJidLength,
                              const char* itemName, size_t itemNameLength, const char* itemNode,
                              size_t itemNodeLength) = 0;
    // An error answer, no answer in time, or the reply was cut off.
    virtual void queryFailed() = 0;
    virtual void itemsComplete(const char* from, size_t fromLength, const char* node,
                               size_t nodeLength) = 0;
};

// The general verification-string hash of XEP-0115 (hash kind 1 = SHA-1 is
// the only one computed; other kinds leave the digest untouched).
// features: 128-byte NUL-terminated names. At most 16 identities and 64
// features are used.
void computeCapsHash(uint8_t digest[20], uint32_t hashKind, const DiscoIdentity* identities,
                     uint32_t identityCount, const char (*features)[128], uint32_t featureCount);

// Sends XMPP pings (XEP-0199). Made by CommonInterface::createPing; the
// caller deletes it.
class PingerInterface {
public:
    virtual ~PingerInterface() = default;
    // to null = the account's server. handler may be null.
    virtual bool sendPing(const char* to, IqResponseHandler* handler) = 0;
};

}  // namespace Xmpp
