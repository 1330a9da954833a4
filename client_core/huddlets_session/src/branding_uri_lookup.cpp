#include "client_core/huddlets_session/branding_uri_lookup.h"

#include <cstring>
#include <set>
#include <string>

#include "client_core/vn_control/message_handlers.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

class BrandingUriLookup : public Mc::BrandingResourceLocationLookupResponseHandler,
                          public PendingLookup {
public:
    BrandingUriLookup(BrandingUriRequestResponseHandler* handler, const char* server,
                      ::Xmpp::CommonInterface* xmpp)
        : m_handler(handler), m_server(server), m_xmpp(xmpp) {}

    // First answer (receive or housekeeping thread).
    void responseComplete() override;
    // The result, from the management message handler (receive thread).
    void brandingLookupResult(const Mc::BrandingResourceLocationLookupResult& result) override {
        removePendingLookup(this);
        vn_stdout_printf("Branding URI lookup %s\n", result.found ? "succeeded" : "failed");
        if (result.found) {
            m_handler->brandingUriReceived(result.location);
        } else {
            m_handler->brandingUriFailed();
        }
        delete this;
    }
    // The result cannot come any more (stream down, or none in time); the
    // registry has forgotten the lookup and calls this once.
    void secondPhaseEnded() override {
        vn_stdout_printf("Branding URI lookup failed: no result\n");
        m_handler->brandingUriFailed();
        delete this;
    }

private:
    BrandingUriRequestResponseHandler* const m_handler;  // outlives the lookup
    const std::string m_server;                          // the only sender of the result
    ::Xmpp::CommonInterface* const m_xmpp;               // the stream it was asked on
};

namespace {

// Lookups sent and not yet answered ("uriLookupMutex" of the branding
// lookups; the second phase is kept by the management message handler).
struct AwaitingFirstAnswer {
    VnStdMutex mutex;
    std::set<BrandingUriLookup*> lookups VN_GUARDED_BY(mutex);
};

AwaitingFirstAnswer& awaiting() {
    static AwaitingFirstAnswer* state = new AwaitingFirstAnswer();
    return *state;
}

}  // namespace

void BrandingUriLookup::responseComplete() {
    {
        VnStdLock hold(awaiting().mutex);
        awaiting().lookups.erase(this);
    }
    vn_guid session{};
    uint32_t code = getResult(&session);
    if (code != 0 || vn_guid_null(&session)) {
        vn_stdout_printf("Branding URI lookup failed\n");
        m_handler->brandingUriFailed();
        delete this;
        return;
    }
    // The result comes on this same thread after this answer, so it cannot
    // overtake the registration.
    addPendingLookup(LOOKUP_KIND_BRANDING, session, m_server.c_str(), this, m_xmpp);
}

BrandingUriLookup* startBrandingUriLookup(const vn_guid& brandingId,
                                          BrandingUriRequestResponseHandler* handler,
                                          ::Xmpp::CommonInterface* xmpp,
                                          const char* managementServer) {
    if (!handler || !xmpp || !managementServer || !managementServer[0]) return nullptr;
    Mc::BrandingResourceLocationLookupRequest request{};
    request.id = brandingId;
    request.type = Mc::BRANDING_RESOURCE_HUDDLET;
    VnMessages::RequestBuffer<Mc::kBrandingResourceLookupBufferSize> payload;
    Mc::writeBrandingResourceLookup(payload, request);
    auto* lookup = new BrandingUriLookup(handler, managementServer, xmpp);
    {
        VnStdLock hold(awaiting().mutex);
        awaiting().lookups.insert(lookup);
    }
    if (VnMessages::sendRequest(*xmpp, managementServer, strlen(managementServer), ::Xmpp::IQ_GET,
                                payload, "brandingResourceLookup",
                                lookup) != VnMessages::VNMSG_OK) {
        {
            VnStdLock hold(awaiting().mutex);
            awaiting().lookups.erase(lookup);
        }
        delete lookup;
        return nullptr;
    }
    return lookup;
}

}  // namespace VnControl
}  // namespace ClientCore
