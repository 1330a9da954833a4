// The service discovery embedded in each stream: answers disco#info requests,
// computes the caps verification string, gathers provider features and reads
// replies to disco#info / disco#items queries. "m_mutex" guards the service
// table, the identity and the provider list; replies are read one at a time
// on the receive thread.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/service_discovery.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

class Common;

extern const char kCapsNamespace[];
extern const char kDiscoInfoNamespace[];
extern const char kDiscoItemsNamespace[];
extern const char kCapsNode[];

struct FeatureProviderRegistration {
    ServiceDiscoveryFeatureProvider* provider;
    FeatureProviderRegistration* previous;
    FeatureProviderRegistration* next;
};

struct FeatureCollector {
    char* scratch;
    size_t scratchLeft;
    char (*entries)[128];
    const char** names;
    uint32_t capacity;
    uint32_t count;
    Detail::StanzaBuffer* writer;
};

class ServiceDiscovery : public IqRequestHandler,
                         public IqResponseHandler,
                         public ServiceDiscoveryInterface {
public:
    explicit ServiceDiscovery(Common* stream);
    ~ServiceDiscovery() override;

    // Registers the disco#info request handler (after the stream's locks exist).
    void registerHandler();
    void unregisterHandler();

    void addIdentity(const char* category, const char* type, const char* name);
    uint64_t addService(const char* ns, bool listed);
    uint64_t matchServices(const char (*names)[128], uint32_t count);
    FeatureProviderRegistration* addFeatureProvider(ServiceDiscoveryFeatureProvider* provider);
    void removeFeatureProvider(FeatureProviderRegistration* handle);
    // Writes the caps element of the own presence.
    void writeCapsElement(Detail::StanzaBuffer& writer);
    // The current verification string (28 characters), empty without identity.
    std::string currentVer();
    bool sendQuery(bool items, const char* to, size_t toLength, const char* node, size_t nodeLength,
                   ServiceDiscoveryResponseHandler* handler);

    // ServiceDiscoveryInterface
    void addFeature(const char* feature, FeatureCollector* collector) override;

    // IqRequestHandler
    void requestStarted() override;
    // IqResponseHandler
    void resultReceived(uintptr_t requestValue) override;
    void setError(uintptr_t requestValue, uint32_t errorType, uint32_t condition,
                  const char* text) override;
    void timedOut(uintptr_t requestValue) override;
    void responseComplete() override {}
    // Shared parser side.
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endDocument() override;
    void parseAborted() override;

private:
    struct Service {
        uint64_t bit;
        const char* ns;
        bool listed;
    };
    // Caller holds m_mutex. Returns false without exactly one identity.
    bool computeVer(char out[29]) VN_REQUIRES(m_mutex);
    uint32_t gatherFeatures(FeatureCollector& collector) VN_REQUIRES(m_mutex);
    void answerInfo(const Xml::XmlAttribute* attributes, int count);

    Common* m_stream;  // owner
    Service m_services[64] VN_GUARDED_BY(m_mutex) = {};
    uint32_t m_serviceCount VN_GUARDED_BY(m_mutex) = 0;
    const char* m_identityCategory = nullptr;
    const char* m_identityType = nullptr;
    const char* m_identityName = nullptr;
    uint32_t m_identityCount = 0;

    uint32_t m_state = 0;
    ServiceDiscoveryResponseHandler* m_current = nullptr;
    char m_queryNode[128] = {};
    DiscoIdentity m_identities[4] = {};
    uint32_t m_replyIdentityCount = 0;
    char m_features[24][128] = {};
    uint32_t m_featureCount = 0;

    IqHandlerRegistration* m_registration = nullptr;
    FeatureProviderRegistration* m_providers VN_GUARDED_BY(m_mutex) = nullptr;
    Detail::NamedMutex m_mutex{"m_mutex"};
};

}  // namespace Xmpp
