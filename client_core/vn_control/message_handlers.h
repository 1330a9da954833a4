// Handlers of the IQs the service starts: the registration of the
// session layer's request handlers on the XMPP client, and the
// management-client handler, which takes the second phase of the two-phase
// lookups (conference URI, branding resource, directory) and hands it to
// the lookup that waits for it.
//
// A second-phase result is taken only from the bridge the first phase was
// sent to: a pending lookup names that bridge, and a result from anyone else
// is answered like one for a lookup nobody waits for (item-not-found).
//
// Threads: register and unregister on the thread that makes or destroys the
// user models; the handler runs on the XMPP receive thread; the lookup
// registry may be used from any thread (its own lock, never held while a
// lookup's callback runs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

// A lookup waiting for its second phase (implemented by the lookup modules).
class PendingLookup {
public:
    virtual ~PendingLookup() = default;
    virtual void uriLookupResult(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& result) {
        (void)result;
    }
    virtual void brandingLookupResult(
        const VnManagementClientMessages::BrandingResourceLocationLookupResult& result) {
        (void)result;
    }
    virtual void directoryHeader(const VnManagementClientMessages::DirectoryResultsHeader& header) {
        (void)header;
    }
    virtual void directoryRecord(const VnManagementClientMessages::DirectoryServiceRecord& record) {
        (void)record;
    }
    // The end of one directoryResults batch (aborted: the stream dropped it).
    virtual void directoryResultsEnded(bool aborted) { (void)aborted; }
};

enum LOOKUP_KIND : uint32_t {
    LOOKUP_KIND_URI = 0,
    LOOKUP_KIND_BRANDING = 1,
    LOOKUP_KIND_DIRECTORY = 2,
};

// The lookup waits for the result of session from bridgeJid. lookup is not
// owned and stays valid until removePendingLookup has returned.
void addPendingLookup(LOOKUP_KIND kind, const vn_guid& session, const char* bridgeJid,
                      PendingLookup* lookup);
void removePendingLookup(PendingLookup* lookup);

// Hand a second-phase result to its lookup; false when none of that kind
// waits for the session from that sender.
bool conferenceUriLookupResultReceived(
    const VnManagementClientMessages::ConferenceUriLookupResultRequest& result, const char* from,
    size_t fromLength);
bool brandingUriLookupResultReceived(
    const VnManagementClientMessages::BrandingResourceLocationLookupResult& result,
    const char* from, size_t fromLength);

struct MessageHandlers;

// Announces the media namespace and registers the session layer's request
// handlers (management-client namespace). Null on failure.
MessageHandlers* registerMessageHandlers(::Xmpp::CommonInterface* client);
// Unregisters and deletes them; null is fine.
void unregisterMessageHandlers(MessageHandlers* handlers);

}  // namespace VnControl
}  // namespace ClientCore
