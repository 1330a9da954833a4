// Branding URI lookup: where the branding resources of a huddlet lie. Two
// phases: "brandingResourceLookup" is answered at once with a lookup session,
// and the location comes later in a "brandingResourceLookupResult" request
// of the management server, which the management message handler hands to
// the lookup waiting for that session from that server.
//
// Ownership: a lookup deletes itself after its one report. There is no
// cancel: the handler must stay valid until it has had its report, which
// comes at the latest when the stream goes down or, the bridge silent,
// kSecondPhaseTimeoutMs (message_handlers.h) after the first answer
// (brandingUriFailed).
// Threads: start on the caller's thread; reports on the XMPP receive thread
// (a time-out on the housekeeping thread or on the second-phase sweeper).
#pragma once

#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {

class BrandingUriRequestResponseHandler {
public:
    virtual ~BrandingUriRequestResponseHandler() = default;
    // location: NUL-terminated, possibly empty.
    virtual void brandingUriReceived(const char* location) = 0;
    virtual void brandingUriFailed() = 0;
};

class BrandingUriLookup;

}  // namespace VnControl
}  // namespace ClientCore
