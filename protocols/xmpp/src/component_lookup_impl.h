// A component lookup over the stream's disco queries. No lock of its own:
// all callbacks arrive on the thread delivering IQ responses and time-outs.
#pragma once

#include <cstdint>

#include "protocols/xmpp/component_lookup.h"
#include "protocols/xmpp/service_discovery.h"

namespace Xmpp {

class CommonInterface;

class ComponentLookup : public ServiceDiscoveryResponseHandler, public ComponentLookupInterface {
public:
    ComponentLookup(CommonInterface* stream, ComponentLookupResponseHandler* handler,
                    const char* category, const char* type, const char* feature);
    ~ComponentLookup() override;

    bool start() override;

    void infoReceived(const char* from, size_t fromLength, const char* node, size_t nodeLength,
                      const DiscoIdentity* identities, uint32_t identityCount,
                      const char (*features)[128], uint32_t featureCount) override;
    void itemReceived(const char* from, size_t fromLength, const char* node, size_t nodeLength,
                      const char* itemJid, size_t itemJidLength, const char* itemName,
                      size_t itemNameLength, const char* itemNode, size_t itemNodeLength) override;
    void queryFailed() override;
    void itemsComplete(const char* from, size_t fromLength, const char* node,
                       size_t nodeLength) override;

private:
    void requestDone();

    ComponentLookupResponseHandler* m_handler;  // not owned
    char m_category[32] = {};
    char m_type[32] = {};
    char m_feature[256] = {};
    CommonInterface* m_stream;  // outlives the lookup
    uint32_t m_requestsAwaiting = 0;
};

}  // namespace Xmpp
