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
// A second phase that cannot come any more ends: when the stream the lookup
// was sent on goes down (the management handler hears of it), or when no
// result has come for kSecondPhaseTimeoutMs (swept about once a second on
// a thread of the registry's own, started with the first pending lookup).
// The lookup then gets secondPhaseEnded, once, and reports its failure.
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
    // No result will come (stream down, or none within the bound). The
    // registry has already forgotten the lookup; it reports its failure
    // unless it was cancelled meanwhile. Called at most once.
    virtual void secondPhaseEnded() {}
};

// How long a second phase may wait for its result (the service answers
// within seconds).
constexpr uint64_t kSecondPhaseTimeoutMs = 60000;
// How often the waiting second phases are swept.
constexpr uint64_t kSecondPhaseSweepMs = 1000;

enum LOOKUP_KIND : uint32_t {
    LOOKUP_KIND_URI = 0,
    LOOKUP_KIND_BRANDING = 1,
    LOOKUP_KIND_DIRECTORY = 2,
};

// The lookup waits for the result of session from bridgeJid, asked on
// client (null: ended when any stream goes down). lookup is not owned and
// stays valid until removePendingLookup has returned or secondPhaseEnded
// has been called.
void addPendingLookup(LOOKUP_KIND kind, const vn_guid& session, const char* bridgeJid,
                      PendingLookup* lookup, ::Xmpp::CommonInterface* client = nullptr);
// Forgets the lookup; waits for a call to it in progress on another thread.
void removePendingLookup(PendingLookup* lookup);

// Ends every second phase asked on client (and those of no stream); the
// management handler calls it when its stream goes down.
void endPendingLookups(::Xmpp::CommonInterface* client);

// Other second phases (a huddlet wall's older-messages fetch) are swept with
// the lookups: sweep(now) is called on the sweeping thread, no registry lock
// held, about every kSecondPhaseSweepMs. Added once, kept for the process.
typedef void (*SecondPhaseSweep)(uint64_t now);
void addSecondPhaseSweep(SecondPhaseSweep sweep);
// The registry's clock, milliseconds; tests may inject one (null: the
// process clock).
typedef uint64_t (*SecondPhaseClock)(void* context);
void setSecondPhaseClock(SecondPhaseClock clock, void* context);
uint64_t secondPhaseNow();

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
